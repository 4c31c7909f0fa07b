/*
 * Picks the regions that sound for a note and sets their gains. selectRegions filters the
 * multisample's regions, sorts the candidates into runs of one group name, lets nextIndex pick one
 * from each named group and then fades the chosen ones against each other. What carries over
 * between notes is held by the caller: the tracker's last regions and a single ping-pong
 * direction. mostRegionsPerEvent applies the same filter and group rule over keys and velocities
 * without choosing anything, so the two must change together.
 */
#include "src/products/vykEngine/sampler/RegionSelection.h"

#include "src/vstkit/audioDsp/PolynomialSine.h"
#include "src/vstkit/audioDsp/RandomGenerator.h"

#include <algorithm>
#include <vector>

namespace Vyk {
namespace Sampler {

const Region* RoundRobinTracker::last(const std::string& group) const {
    auto it = _last.find(group);
    return it == _last.end() ? nullptr : it->second.load(std::memory_order_relaxed);
}

// Looks the entry up rather than inserting one, so a note never allocates here; a group that was
// not entered stays without a last region.
void RoundRobinTracker::played(const std::string& group, const Region* region) {
    auto it = _last.find(group);
    if (it != _last.end()) it->second.store(region, std::memory_order_relaxed);
}

// Scales a byte to 0..n−1: with a shifted value of 200 and n = 3, 600 >> 8 gives 2. Above n = 256
// the mask would wrap the result.
int getRandomNumber(int n) { return int((int64_t(RandomGenerator::step() >> 24) * n) >> 8) & 0xff; }

namespace {

bool isNoGroup(const std::string& group) { return group.empty() || group == RoundRobinList::kNone; }

// The index to play among n candidates of a group whose last region is at
// `k` (−1 when unknown), and the direction the group leaves behind.
size_t nextIndex(int32_t type, size_t n, long k, bool goingUp, bool& direction) {
    direction = true;
    // Leaves before PingPong, whose n − 2 would wrap below zero for a single candidate.
    if (n == 1) return 0;
    switch (type) {
    case RoundRobinList::Forward:
        return k < 0 ? 0 : (size_t(k) + 1 < n ? size_t(k) + 1 : 0);
    case RoundRobinList::Backward:
        return k < 0 ? n - 1 : (k > 0 ? size_t(k) - 1 : n - 1);
    case RoundRobinList::PingPong: {
        // With three candidates the indices run 0, 1, 2, 1, 0, 1: a turn steps back from the end
        // instead of repeating it. An unknown last region (k = −1) also turns, giving n − 2 when
        // going up and 1 when going down.
        direction = goingUp;
        if (goingUp) {
            const size_t next = k < 0 ? n : size_t(k) + 1;
            if (next < n) return next;
            direction = false;
            return n - 2;
        }
        if (k > 0) return size_t(k) - 1;
        direction = true;
        return 1;
    }
    case RoundRobinList::Random:
        return size_t(getRandomNumber(int(n)));
    default:
        return k < 0 ? 0 : size_t(k);
    }
}

void crossfade(Selection& out, int value, bool byVelocity) {
    for (size_t i = 0; i < out.count; ++i) {
        for (size_t j = i + 1; j < out.count; ++j) {
            const Region& a = *out.regions[i];
            const Region& b = *out.regions[j];
            if (!(byVelocity ? a.velocitiesOverlap(b) : a.keyrangesOverlap(b))) continue;
            const int aLow = byVelocity ? a.lowVelocity.get() : a.lowKey.get();
            const int bLow = byVelocity ? b.lowVelocity.get() : b.lowKey.get();
            const size_t upper = aLow > bLow ? i : j;
            const size_t lower = upper == i ? j : i;
            const Region& u = *out.regions[upper];
            const Region& l = *out.regions[lower];
            const int upperLow = byVelocity ? u.lowVelocity.get() : u.lowKey.get();
            const int lowerHigh = byVelocity ? l.highVelocity.get() : l.highKey.get();
            // For ranges 0..80 and 60..127, a value of 70 gives x = 10 / 20 = 0.5. Straddling
            // ranges have upperLow below lowerHigh, so the divisor is above zero.
            const float x = float(value - upperLow) / float(lowerHigh - upperLow);
            const float s = Corvane::Dsp::sinePoly3Norm(x);
            const float k = s * s;
            // Factors multiply, so a region that straddles two others is faded by both.
            out.gains[upper] *= k;
            out.gains[lower] *= 1.0f - k;
        }
    }
}

}  // namespace

void selectRegions(const MultiSample& multiSample, int key, int velocity, int triggerType, RoundRobinTracker& tracker,
                   bool& pingPongGoingUp, Selection& out) {
    out.count = 0;
    // Candidates in multisample order, then grouped by name (a stable
    // insertion sort: the lists are short and nothing is allocated).
    std::array<const Region*, Selection::kCapacity> candidates;
    size_t n = 0;
    for (const Region& r : multiSample.regions) {
        // Capping the candidates also bounds out, since at most one entry is written per
        // candidate.
        if (n == candidates.size()) break;
        if (r.triggerType == triggerType && r.isActionable(key, velocity)) candidates[n++] = &r;
    }
    for (size_t i = 1; i < n; ++i) {
        const Region* r = candidates[i];
        size_t j = i;
        // The strict comparison keeps equal names in multisample order, which is the order Forward
        // and Backward step through.
        while (j > 0 && r->roundRobinGroup < candidates[j - 1]->roundRobinGroup) {
            candidates[j] = candidates[j - 1];
            --j;
        }
        candidates[j] = r;
    }
    for (size_t first = 0; first < n;) {
        const std::string& group = candidates[first]->roundRobinGroup;
        size_t end = first + 1;
        while (end < n && candidates[end]->roundRobinGroup == group) ++end;
        if (isNoGroup(group)) {
            for (size_t i = first; i < end; ++i) out.regions[out.count++] = candidates[i];
        } else {
            const size_t count = end - first;
            const Region* last = tracker.last(group);
            // k counts among this note's candidates, not the whole group: a last region that does
            // not answer this note leaves −1.
            long k = -1;
            for (size_t i = first; i < end; ++i)
                if (candidates[i] == last) k = long(i - first);
            bool direction = true;
            const size_t index = nextIndex(multiSample.roundRobinList.typeOf(group), count, k, pingPongGoingUp,
                                           direction);
            const Region* chosen = candidates[first + index];
            out.regions[out.count++] = chosen;
            tracker.played(group, chosen);
            pingPongGoingUp = direction;
        }
        first = end;
    }
    // The crossfades multiply into the gains, so values left from the previous note must be reset
    // first.
    for (size_t i = 0; i < out.count; ++i) out.gains[i] = 1.0f;
    if (multiSample.crossfadeVelocities) crossfade(out, velocity, true);
    if (multiSample.crossfadeNotes) crossfade(out, key, false);
}

size_t mostRegionsPerEvent(const MultiSample& multiSample, int triggerType, int& key,
                           const std::vector<bool>* counted) {
    size_t most = 0;
    key = -1;
    std::vector<const Region*> onKey;
    const size_t regions = multiSample.regions.size();
    for (int k = 0; k <= 127; ++k) {
        onKey.clear();
        for (size_t i = 0; i < regions; ++i) {
            const Region& r = multiSample.regions[i];
            if (counted && (i >= counted->size() || !(*counted)[i])) continue;
            if (r.triggerType == triggerType && r.lowKey.get() <= k && k <= r.highKey.get()) onKey.push_back(&r);
        }
        if (onKey.size() <= most) continue;  // cannot select more than it holds
        // Grouped by name, so that each group counts once per velocity.
        std::stable_sort(onKey.begin(), onKey.end(),
                         [](const Region* a, const Region* b) { return a->roundRobinGroup < b->roundRobinGroup; });
        for (int velocity = 0; velocity <= 127; ++velocity) {
            size_t count = 0;
            const std::string* lastGroup = nullptr;
            for (const Region* r : onKey) {
                if (!r->isActionable(k, velocity)) continue;
                // Comparing with the previous group name is enough because the list is sorted: two
                // "None" regions and three of a group "A" that answer count as 2 + 1 = 3.
                if (isNoGroup(r->roundRobinGroup)) {
                    ++count;
                } else if (!lastGroup || *lastGroup != r->roundRobinGroup) {
                    ++count;
                    lastGroup = &r->roundRobinGroup;
                }
            }
            // Strictly greater, so a later key with an equal count does not replace the first.
            if (count > most) {
                most = count;
                key = k;
            }
        }
    }
    return most;
}

}  // namespace Sampler
}  // namespace Vyk
