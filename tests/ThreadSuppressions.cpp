// Built into every test executable and test host of the ThreadSanitizer build
// (the plug-ins they load are not asked): reports that the sanitizer makes
// inside libraries it cannot follow, or about a lock order that cannot close.
extern "C" const char* __tsan_default_suppressions() {
    // The text layout library matches fonts on a worker thread of its own
    // and hands the result over through the (uninstrumented) GLib
    // primitives, so the sanitizer sees the font configuration library's
    // strings written there and read on the UI thread without an order; the
    // drawing library reads the same strings when it makes a font face.
    return "race:libfontconfig.so\n"
           "race:libpangoft2-1.0.so\n"
           "race:libcairo.so\n"
           // A framework delegate holds a mutex of its own while it calls its
           // target, and removing a delegate takes the event's mutex and then
           // the delegate's. A target that adds or removes a listener of the
           // event that is calling it (a layer stopping a modulator whose
           // level changed, an item unsubscribing when a load replaces it)
           // therefore orders the two mutexes both ways on one thread. It
           // could only deadlock if a second thread removed that delegate at
           // that moment. The listeners that do so here handle events of the
           // UI context (level changes, state loads, script runs), which the
           // UI lock keeps to one thread at a time.
           // Where the delegate's disable is inlined (an optimised build),
           // its frame is named only "disable": the strategy's remove that
           // calls it names the same removal.
           "deadlock:Poco::Delegate*::disable\n"
           "deadlock:Poco::PriorityDelegate*::disable\n"
           "deadlock:Poco::DefaultStrategy*::remove\n"
           "deadlock:Poco::PriorityStrategy*::remove\n";
}
