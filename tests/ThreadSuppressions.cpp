// Built into every test executable of the ThreadSanitizer build: races that
// the sanitizer sees inside system libraries it cannot follow are not ours.
extern "C" const char* __tsan_default_suppressions() {
    // The text layout library matches fonts on a worker thread of its own
    // and hands the result over through the (uninstrumented) GLib
    // primitives, so the sanitizer sees the font configuration library's
    // strings written there and read on the UI thread without an order.
    return "race:libfontconfig.so\n"
           "race:libpangoft2-1.0.so\n";
}
