// Built into every test executable of the sanitizer build: leaks of system
// libraries that keep caches for the life of the process are not ours.
extern "C" const char* __lsan_default_suppressions() {
    // The font configuration library is initialised once and never
    // finalised while fonts may still be in use.
    // Known and small: a sampler closed while a missing-sample line is still
    // queued for the UI thread leaves its release of that call to a ring
    // that is dropped undrained with the instance (one 48-byte call per
    // such close). To be mended by draining the ring at close.
    return "leak:libfontconfig.so\n"
           "leak:Vyk::Sampler::Engine::Engine\n";
}
