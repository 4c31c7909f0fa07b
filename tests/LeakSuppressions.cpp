// Built into every test executable of the sanitizer build: leaks of system
// libraries that keep caches for the life of the process are not ours.
extern "C" const char* __lsan_default_suppressions() {
    // The font configuration library is initialised once and never
    // finalised while fonts may still be in use.
    return "leak:libfontconfig.so\n";
}
