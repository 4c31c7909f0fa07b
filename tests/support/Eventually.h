#pragma once
// Waits for something another thread makes happen (a job run, a read done,
// a thread gone), looking every millisecond:
//
//     ASSERT_TRUE(TestSupport::eventually([&] { return worker.served() >= 3; }))
//         << "the worker never served the third job";
//
// The bound is a hang guard only, never what a test measures: it is far
// longer than anything a test waits for takes on a starved machine (a
// sanitizer build on two cores kept busy by other work), so a test fails by
// it only when the event never comes.

#include <chrono>
#include <thread>

namespace TestSupport {

constexpr std::chrono::seconds kHangGuard{60};

// How many steps of `step` the hang guard holds, for loops that poll at a
// pace of their own (a step of the UI loop, an X round trip).
constexpr int hangGuardSteps(std::chrono::milliseconds step) { return int(kHangGuard / step); }

// Whether pred() held within the hang guard (or `limit`).
template <class Pred>
bool eventually(Pred pred, std::chrono::steady_clock::duration limit = kHangGuard) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return pred();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace TestSupport
