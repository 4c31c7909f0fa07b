#pragma once
// Installs, for its lifetime, a uid clock whose waiting moves time on at
// once, so that tests that create many modules without saved uids do not wait
// a real second for each.

#include "src/vstkit/ObjectWithUID.h"

#include <Poco/DateTime.h>
#include <Poco/Timestamp.h>

namespace EngineTest {

class InstantUidClock : public Corvane::UIDClock {
public:
    InstantUidClock() : now(Poco::DateTime(2024, 5, 1, 12, 0, 0).timestamp()) { Corvane::UIDClock::install(this); }
    ~InstantUidClock() override { Corvane::UIDClock::install(nullptr); }
    InstantUidClock(const InstantUidClock&) = delete;
    InstantUidClock& operator=(const InstantUidClock&) = delete;

    Poco::Timestamp utcNow() override { return now; }
    void sleepMilliseconds(long ms) override { now += Poco::Timestamp::TimeDiff(ms) * 1000; }

private:
    Poco::Timestamp now;
};

}  // namespace EngineTest
