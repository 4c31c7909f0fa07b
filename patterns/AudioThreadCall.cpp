/*
 * Runs the handler at once when already on the audio thread, otherwise hands the call to the ring.
 */
#include "patterns/AudioThreadCall.h"

#include "patterns/ThreadIdentity.h"

namespace Corvane {

bool AudioThreadCall::post(UiToAudioQueue* ring, std::intptr_t argument) {
    if (!accepting()) return false;
    if (AudioThreadRunnableChecker()()) {
        run(argument);
        return true;
    }
    if (!ring) return false;
    // Counted first, because the audio thread may run the call before ring->post returns.
    countPost();
    if (ring->post(this, selfReleasingSender(), reinterpret_cast<void*>(argument))) return true;
    uncountPost();
    return false;
}

}  // namespace Corvane
