#pragma once
// Process-wide objects of this program image that are built on first use
// and must outlive every other static object of the image (the run loop and
// its clock, the UI lock, the script binding's tables, ...) are released
// here when the image goes: when a host unloads the plug-in library, or at
// exit. A host that rescans plug-ins loads and unloads the library many
// times; what is not released then is lost for good at each unload.
//
//     LoopState& loop() {
//         static LoopState* state = [] {
//             auto* s = new LoopState;
//             platform::releaseAtImageTeardown(&releaseLoop, s);
//             return s;
//         }();
//         return *state;
//     }
//
// Each release function runs after every other static object of the image
// has been destroyed, the last registered first, and decides for itself
// whether its object may go: an object that a thread may still use (the
// message thread of a host that quits without closing its instances) stays.
// Release functions must not throw, nor use another object of this list
// (it may be gone already). Any thread may register.

namespace platform {

// At most 32 registrations per image; beyond that the object is kept.
void releaseAtImageTeardown(void (*release)(void*), void* object);

}  // namespace platform
