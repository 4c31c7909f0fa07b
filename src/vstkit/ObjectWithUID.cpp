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
    // The UTC second as 14 digits; further ids within the same second get
    // "-1", "-2", ... after it, so a burst of new units never waits for the
    // clock. The last id made says which second and suffix were used.
    std::string& last = UIDTracker<int>::_lastAllocatedUID;
    std::string second =
        Poco::DateTimeFormatter::format(UIDClock::current().utcNow(), Poco::DateTimeFormat::SORTABLE_FORMAT);
    for (char c : {'-', ':', ' '})
        second.erase(std::remove(second.begin(), second.end(), c), second.end());
    const bool sameSecond = last == second || (last.size() > second.size() + 1 &&
                                               last.compare(0, second.size(), second) == 0 &&
                                               last[second.size()] == '-');
    if (!sameSecond) {
        last = second;
        return last;
    }
    unsigned long used = 0;
    if (last.size() > second.size() + 1) {
        try {
            used = std::stoul(last.substr(second.size() + 1));
        } catch (...) {
            used = 0;
        }
    }
    last = second + "-" + std::to_string(used + 1);
    return last;
}

}  // namespace Corvane
