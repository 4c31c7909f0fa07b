/*
 * Runs a call directly on the UI thread or wraps it in a runnable for the queue.
 */
#include "src/products/vykEngine/ui/vykCustomFrontEndItems/UiThreadRelay.h"

#include "patterns/ThreadIdentity.h"
#include "src/vstkit/GlobalEventsQueue.h"

#include <Poco/Runnable.h>

namespace Vyk {

namespace {

class RelayedCall : public Poco::Runnable {
public:
    RelayedCall(std::shared_ptr<std::atomic<bool>> open, std::function<void()> call)
        : open(std::move(open)), call(std::move(call)) {}
    void run() override {
        // Checked when the call runs, not when it is posted, so a close() in between drops it.
        // Shared ownership keeps the flag valid after the relay is destroyed.
        if (open->load())
            call();
    }

private:
    std::shared_ptr<std::atomic<bool>> open;
    std::function<void()> call;
};

}  // namespace

UiThreadRelay::UiThreadRelay() : open(std::make_shared<std::atomic<bool>>(true)) {}

UiThreadRelay::~UiThreadRelay() { close(); }

void UiThreadRelay::run(std::function<void()> call) {
    if (!open->load())
        return;
    if (Corvane::UiThreadRunnableChecker()()) {
        call();
        return;
    }
    Corvane::GlobalEventsQueue::instance().callRunnableAsync(new RelayedCall(open, std::move(call)));
}

}  // namespace Vyk
