#include "src/vstkit/ObjectWithUID.h"

#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/Thread.h>

#include <algorithm>
#include <atomic>

namespace Corvane {

namespace {

class SystemUIDClock : public UIDClock {
public:
    Poco::Timestamp utcNow() override { return Poco::Timestamp(); }
    void sleepMilliseconds(long ms) override { Poco::Thread::sleep(ms); }
};

std::atomic<UIDClock*> installedClock{nullptr};

}  // namespace

UIDClock& UIDClock::current() {
    static SystemUIDClock systemClock;
    UIDClock* clock = installedClock.load();
    return clock ? *clock : systemClock;
}

void UIDClock::install(UIDClock* clock) { installedClock.store(clock); }

std::string newUniqueID() {
    std::string& last = UIDTracker<int>::_lastAllocatedUID;
    for (;;) {
        UIDClock& clock = UIDClock::current();
        std::string uid =
            Poco::DateTimeFormatter::format(clock.utcNow(), Poco::DateTimeFormat::SORTABLE_FORMAT);
        for (char c : {'-', ':', ' '})
            uid.erase(std::remove(uid.begin(), uid.end(), c), uid.end());
        if (uid != last) {
            last = uid;
            return uid;
        }
        clock.sleepMilliseconds(500);
    }
}

}  // namespace Corvane
