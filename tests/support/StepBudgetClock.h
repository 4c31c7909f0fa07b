#pragma once
// Script time counted, not timed: installed for its lifetime as the clocks of
// the interpreter's budgets, shares and load times (platform/dukglue/dukglue.h),
// it moves on by a fixed step at each reading, of either clock, and by a
// script's sleep instead of waiting (a sleep moves the wall clock only, and
// the budget charges it to the script). The interpreter reads it when a call
// starts and ends and at each budget check, every few instructions, so a
// budget of N ms is spent after about N / step checks, however fast or busy
// the machine is:
//
//     TestSupport::StepBudgetClock clock;       // 1 ms a reading
//     dukglue_set_exec_budget_ms(100);
//     host->run("while (true) {}");             // stopped at the 100th check
//
// Code that waits for the network against what is left of a budget waits
// in real time: tests of it keep the monotonic clock.

#include "platform/dukglue/dukglue.h"

#include <atomic>

namespace TestSupport {

class StepBudgetClock : public DukglueBudgetClock {
public:
    explicit StepBudgetClock(double stepMs = 1.0) : _stepNs(toNs(stepMs)) { dukglue_set_budget_clock(this); }
    ~StepBudgetClock() override { dukglue_set_budget_clock(nullptr); }
    StepBudgetClock(const StepBudgetClock&) = delete;
    StepBudgetClock& operator=(const StepBudgetClock&) = delete;

    long long nowNs() noexcept override {
        const long long step = _stepNs.load();
        _processorNs.fetch_add(step);
        return _ns.fetch_add(step) + step;
    }
    long long processorNs() noexcept override {
        const long long step = _stepNs.load();
        _ns.fetch_add(step);
        return _processorNs.fetch_add(step) + step;
    }
    void sleepMs(int ms) override {
        _ns.fetch_add(toNs(ms));
        _slept.fetch_add(ms);
    }
    // Work of `ms` done on the calling thread (a long native call): both
    // clocks move.
    void workMs(int ms) {
        _processorNs.fetch_add(toNs(ms));
        _ns.fetch_add(toNs(ms));
    }

    void setStepMs(double stepMs) { _stepNs.store(toNs(stepMs)); }
    // The time since it was installed, in ms, without moving it.
    double elapsedMs() const { return double(_ns.load() - kStartNs) / 1e6; }
    // What scripts slept in all, in ms.
    long long sleptMs() const { return _slept.load(); }

private:
    static long long toNs(double ms) { return static_cast<long long>(ms * 1e6); }
    // Far ahead of the monotonic clock, so that nothing measured on it
    // before (a heap's share) counts against what is measured here.
    static constexpr long long kStartNs = 1000000000000000000LL;

    std::atomic<long long> _stepNs;
    std::atomic<long long> _ns{kStartNs};
    std::atomic<long long> _processorNs{0};
    std::atomic<long long> _slept{0};
};

}  // namespace TestSupport
