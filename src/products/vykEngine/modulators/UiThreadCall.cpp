#include "src/products/vykEngine/modulators/UiThreadCall.h"

#include "patterns/CaughtFailure.h"
#include "patterns/ThreadIdentity.h"
#include "src/vstkit/GlobalEventsQueue.h"

#include <Poco/Runnable.h>

#include <utility>

namespace Vyk {

// One post through the global queue: delivers like a drained ring message.
class UiThreadCall::Post : public Poco::Runnable {
public:
    Post(UiThreadCall* call, std::intptr_t argument) : call(call), argument(argument) {}
    void run() override {
        void* value = reinterpret_cast<void*>(argument);
        call->notify(nullptr, value);
    }

private:
    UiThreadCall* call;
    std::intptr_t argument;
};

bool UiThreadCall::post(Corvane::LocalEvents* hub, std::intptr_t argument) {
    if (!accepting()) return false;
    if (Corvane::UiThreadRunnableChecker()()) {
        run(argument);
        return true;
    }
    Corvane::AudioToUiQueue* ring = hub ? hub->audioToUiQueue() : nullptr;
    if (!ring) return false;
    countPost();
    if (Corvane::AudioThreadRunnableChecker()()) {
        // The ring has one writer: the audio thread. A full ring drops the
        // call rather than make the audio thread wait.
        if (ring->post(this, Corvane::selfReleasingSender(), reinterpret_cast<void*>(argument))) return true;
    } else {
        // Any other thread (a host worker, a second thread of the host)
        // takes the global queue, which has room for many writers.
        try {
            // A full queue gives the call up rather than make this thread
            // wait.
            if (Corvane::GlobalEventsQueue::instance().callRunnableAsync(new Post(this, argument))) return true;
        } catch (...) {
            Corvane::logCaughtFailure("Posting a call to the UI thread");
        }
    }
    uncountPost();
    return false;
}

}  // namespace Vyk
