#pragma once
// Which regions of a multisample answer a note: by trigger type, key and
// velocity, then one region per round-robin group, then the crossfade gains
// of regions whose velocity (or key) ranges overlap.
//
//     Vyk::Sampler::Selection chosen;          // made once, reused per note
//     Vyk::Sampler::selectRegions(multisample, key, velocity, Vyk::Region::NoteOn,
//                                 tracker, pingPongGoingUp, chosen);
//     for (size_t i = 0; i < chosen.size(); ++i) play(*chosen.regions[i], chosen.gains[i]);
//
// Groups are taken in ascending byte order of their names. Regions of the
// group "None" (or of no group) all play. In any other group one candidate
// plays: Fixed the last one again, Forward the next, Backward the one
// before, PingPong up and down (one direction flag for all groups, which
// every group that is not a ping-pong of two or more candidates sets back
// to up), Random any; a group whose last region is unknown (no tracker
// entry, or a region that is not among the candidates) starts at the first
// (Fixed, Forward), the last (Backward), or turns (PingPong). The tracker
// remembers the last region only of the groups entered into it.
//
// Crossfades: for two chosen regions whose ranges straddle (lower.low <
// upper.low < lower.high < upper.high), x = (velocity − upper.low) /
// (lower.high − upper.low) and K = sinePoly3Norm(x)²; the upper region's
// gain is multiplied by K and the lower's by 1 − K.
//
// Audio thread: no allocation (the selection has a fixed capacity; the
// candidates beyond it are not considered), no lock.

#include "src/products/vykEngine/sampler/MultiSample.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <map>
#include <string>

namespace Vyk {
namespace Sampler {

// The last region played in each round-robin group entered into it. Groups
// are entered on the UI thread before notes use the tracker; the audio
// thread then only moves the last regions (atomically, so that the UI
// thread may read them while it builds the next set).
class RoundRobinTracker {
public:
    using Entries = std::map<std::string, std::atomic<const Region*>>;

    void clear() { _last.clear(); }
    // Enters a group with no last region (UI thread, before notes use it).
    void enter(const std::string& group) { _last.emplace(group, nullptr); }
    bool has(const std::string& group) const { return _last.find(group) != _last.end(); }
    const Region* last(const std::string& group) const;
    // Records the region for a group that has an entry; nothing otherwise.
    void played(const std::string& group, const Region* region);
    size_t size() const { return _last.size(); }
    const Entries& entries() const { return _last; }

private:
    Entries _last;
};

// The chosen regions of one event and their crossfade gains.
struct Selection {
    static constexpr size_t kCapacity = 128;
    std::array<const Region*, kCapacity> regions{};
    std::array<float, kCapacity> gains{};
    size_t count = 0;
    size_t size() const { return count; }
};

// An integer below n (n up to 256) from the process-wide random generator.
int getRandomNumber(int n);

void selectRegions(const MultiSample& multiSample, int key, int velocity, int triggerType, RoundRobinTracker& tracker,
                   bool& pingPongGoingUp, Selection& out);

// The most regions one event of `triggerType` selects, over every key and
// velocity (a region of no group each, one per round-robin group), and the
// first key where it does (−1 when none selects any). With `counted`, only
// the regions i with counted[i] count. UI thread (it sizes the pools and
// tells of regions a note cannot start).
size_t mostRegionsPerEvent(const MultiSample& multiSample, int triggerType, int& key,
                           const std::vector<bool>* counted = nullptr);

}  // namespace Sampler
}  // namespace Vyk
