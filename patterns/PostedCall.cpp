/*
 * Counts a call's posts down as they leave the ring, running the handler for each one still
 * accepted.
 */
#include "patterns/PostedCall.h"

#include "patterns/CaughtFailure.h"

#include <utility>

namespace Corvane {

PostedCall::PostedCall(Handler handler) : handler(std::move(handler)) {}

PostedCall::~PostedCall() = default;

void PostedCall::release(PostedCall* call) {
    if (!call) return;
    call->released.store(true);
    if (call->pendingCount.load() == 0) delete call;
}

bool PostedCall::notify(const void* sender, void*& argument) {
    (void)sender;
    // The pointer's value is itself the integer argument; it is cast back, not dereferenced.
    if (accepting()) run(reinterpret_cast<std::intptr_t>(argument));
    // The last post of a released call: nobody else holds it.
    if (pendingCount.fetch_sub(1) == 1 && released.load()) delete this;
    // The call may be deleted by now, so no member may be touched here.
    return true;
}

bool PostedCall::equals(const Poco::AbstractDelegate<void*>& other) const { return other.unwrap() == this; }

void PostedCall::disable() { disabled.store(true); }

void PostedCall::uncountPost() {
    // fetch_sub returns the count before subtracting: 1 means none remain, 2 leaves one pending.
    if (pendingCount.fetch_sub(1) == 1 && released.load()) delete this;
}

void PostedCall::run(std::intptr_t argument) {
    // Invoking an empty std::function would throw std::bad_function_call.
    if (!handler) return;
    try {
        handler(argument);
    } catch (...) {
        logCaughtFailure("A posted call's handler");
    }
}

}  // namespace Corvane
