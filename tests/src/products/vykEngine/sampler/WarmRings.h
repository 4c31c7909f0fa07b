#pragma once
// The warm rings the store wants, warmed on the test's thread. The cache
// warmer that warms them runs at idle priority: a busy machine leaves it no
// time at all, so a test that waited for it would wait on the machine, not
// on the code. The test takes the warmer's step itself (a ring the warmer
// began meanwhile is waited for).

#include "src/products/vykEngine/sampler/sampleStreamer.h"
#include "support/Eventually.h"

namespace SamplerRings {

// Whether the store holds (or has handed out) as many warm rings as its
// demand; false only past the hang guard.
inline bool warmTheWantedRings(Vyk::WarmRingStore& store) {
    return TestSupport::eventually([&] {
        // As the warmer would, once the demand has stood for a moment.
        while (store.warmOne(Vyk::WarmRingStore::clock() + Vyk::WarmRingStore::kWarmAfterSeconds)) {
        }
        return store.stored() + store.taken() >= store.demand();
    });
}

}  // namespace SamplerRings
