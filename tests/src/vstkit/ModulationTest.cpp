// Live modulation links: the arithmetic of the link types, what a control
// tick writes, the once flag, and tearing links down from either side.
#include "src/vstkit/Modulation.h"
#include "src/vstkit/ModulationDoubles.h"
#include "support/AllocationCounter.h"
#include "support/LockRecord.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <iterator>
#include <memory>
#include <vector>

using namespace Corvane;
using TestSupport::FakeSource;
using TestSupport::FakeTarget;

namespace {

// A link on parameter 0 with the given properties.
ModulationLink* link(FakeSource& s, FakeTarget& t, LinkType type, float amount = 1.0f, float lo = 0.0f,
                     float hi = 1.0f, int parameter = 0, int output = 0) {
    auto* l = new ModulationLink(&s, &t, parameter, output, "");
    l->linkType = type;
    l->amount = amount;
    l->minimum = lo;
    l->maximum = hi;
    return l;
}

struct TypeCase {
    const char* what;
    LinkType type;
    float base, v, global;
    bool bipolar;
    float amount, lo, hi;
    float expected;
};

// Single links; the numbers follow the formulas of each type by hand.
const TypeCase kTypeCases[] = {
    {"0 halves at v=0.5", kLinkTypeScaleToZero, 0.8f, 0.5f, 1, false, 1, 0, 1, 0.4f},
    {"0 with amount 0.5", kLinkTypeScaleToZero, 0.8f, 0.5f, 1, false, 0.5f, 0, 1, 0.6f},
    {"0 at v=1 keeps base", kLinkTypeScaleToZero, 0.8f, 1.0f, 1, false, 1, 0, 1, 0.8f},
    {"0 with global amount 0.5", kLinkTypeScaleToZero, 0.8f, 0.0f, 0.5f, false, 1, 0, 1, 0.4f},
    {"0 with range 0.5..1", kLinkTypeScaleToZero, 0.8f, 0.0f, 1, false, 1, 0.5f, 1, 0.4f},
    {"1 adds +0.5", kLinkTypeBipolarOffset, 0.3f, 0.75f, 1, false, 1, 0, 1, 0.8f},
    {"1 subtracts below 0", kLinkTypeBipolarOffset, 0.3f, 0.25f, 1, false, 1, 0, 1, 0.0f},
    {"1 clamps above 1", kLinkTypeBipolarOffset, 0.8f, 1.0f, 1, false, 1, 0, 1, 1.0f},
    {"2 halves the distance from 0.5", kLinkTypeScaleAroundHalf, 0.8f, 0.5f, 1, false, 1, 0, 1, 0.65f},
    {"2 with g*h=0 gives 0.5", kLinkTypeScaleAroundHalf, 0.8f, 0.0f, 1, false, 1, 0, 1, 0.5f},
    {"2 with g*h=0 gives 0.5 from 0.1", kLinkTypeScaleAroundHalf, 0.1f, 0.0f, 1, false, 1, 0, 1, 0.5f},
    {"3 halves the distance from 1", kLinkTypeScaleFromOne, 0.8f, 0.5f, 1, false, 1, 0, 1, 0.9f},
    {"3 with g*h=0 gives 1", kLinkTypeScaleFromOne, 0.2f, 0.0f, 1, false, 1, 0, 1, 1.0f},
    {"bipolar mode, global 0.5: 0 keeps base", kLinkTypeScaleToZero, 0.8f, 0.3f, 0.5f, true, 1, 0, 1, 0.8f},
    {"bipolar mode, global 0.5: 1 keeps base", kLinkTypeBipolarOffset, 0.8f, 0.3f, 0.5f, true, 1, 0, 1, 0.8f},
    {"bipolar mode, global 0.5: 2 pulls to 0.5", kLinkTypeScaleAroundHalf, 0.8f, 0.3f, 0.5f, true, 1, 0, 1, 0.5f},
    {"bipolar mode, global 0.5: 3 pulls to 1", kLinkTypeScaleFromOne, 0.2f, 0.3f, 0.5f, true, 1, 0, 1, 1.0f},
    {"bipolar mode, global 1: h=(v+1)/2", kLinkTypeBipolarOffset, 0.8f, -0.5f, 1, true, 1, 0, 1, 0.3f},
    {"bipolar mode, global 0: inverted", kLinkTypeBipolarOffset, 0.3f, -0.5f, 0, true, 1, 0, 1, 0.8f},
    {"type 4 contributes nothing", static_cast<LinkType>(4), 0.8f, 0.0f, 1, false, 1, 0, 1, 0.8f},
    {"type -1 contributes nothing", static_cast<LinkType>(-1), 0.8f, 0.0f, 1, false, 1, 0, 1, 0.8f},
};

}  // namespace

TEST(ModulationLinkTypes, EachTypeOnOneParameter) {
    for (const TypeCase& c : kTypeCases) {
        SCOPED_TRACE(c.what);
        FakeSource s(c.v);
        s.globalAmount = c.global;
        s.bipolar = c.bipolar;
        FakeTarget t(2, c.base);
        link(s, t, c.type, c.amount, c.lo, c.hi);
        t.applyModulations();
        EXPECT_NEAR(t.value(0), c.expected, 1e-6f);
        // The one-value form follows the same arithmetic.
        EXPECT_NEAR(t.applyModulations(0, c.base), c.expected, 1e-6f);
    }
}

TEST(ModulationLinkTypes, FactorsMultiplyAndOffsetsAddOverTheLinksOfAParameter) {
    // Types 0 and 1 from base 0.8, both sources at 1: F = 1, O = 1, clamped to 1.
    {
        FakeSource a(1.0f), b(1.0f);
        FakeTarget t(2, 0.8f);
        link(a, t, kLinkTypeScaleToZero);
        link(b, t, kLinkTypeBipolarOffset);
        t.applyModulations();
        EXPECT_FLOAT_EQ(t.value(0), 1.0f);
    }
    // Type 2 then type 0 at v = 0.5: F = 0.5 * 0.5, O = 0.25; the later factor
    // does not scale the earlier offset: 0.8 * 0.25 + 0.25.
    {
        FakeSource a(0.5f), b(0.5f);
        FakeTarget t(2, 0.8f);
        link(a, t, kLinkTypeScaleAroundHalf);
        link(b, t, kLinkTypeScaleToZero);
        t.applyModulations();
        EXPECT_NEAR(t.value(0), 0.45f, 1e-6f);
    }
}

TEST(ModulationLinkTypes, ModulateAloneIsTheTypeStep) {
    float f = 1.0f, o = 0.0f;
    ModulationTarget::modulate(f, o, 0.5f, 0.4f, kLinkTypeScaleFromOne);
    EXPECT_FLOAT_EQ(f, 0.2f);
    EXPECT_FLOAT_EQ(o, 0.8f);
    ModulationTarget::modulate(f, o, 1.0f, 0.75f, kLinkTypeBipolarOffset);
    EXPECT_FLOAT_EQ(f, 0.2f);
    EXPECT_FLOAT_EQ(o, 1.3f);
    ModulationTarget::modulate(f, o, 1.0f, 0.0f, static_cast<LinkType>(7));
    EXPECT_FLOAT_EQ(f, 0.2f);
    EXPECT_FLOAT_EQ(o, 1.3f);
}

TEST(ModulationTarget, ATickWritesOnlyLinkedParametersAndReadsEachBaseOnce) {
    FakeSource s(0.5f);
    FakeTarget t(4, 0.8f);
    link(s, t, kLinkTypeScaleToZero, 1, 0, 1, 2);
    link(s, t, kLinkTypeScaleToZero, 1, 0, 1, 2);
    link(s, t, kLinkTypeScaleToZero, 1, 0, 1, 2);
    t.writes = 0;
    t.baseReads = 0;
    {
        TestSupport::ScopedAllocationCounter allocations;
        t.applyModulations();
        EXPECT_EQ(allocations.count(), 0u);
    }
    EXPECT_EQ(t.writes.load(), 1);
    EXPECT_EQ(t.baseReads.load(), 1);
    EXPECT_NEAR(t.value(2), 0.8f * 0.125f, 1e-6f);
    EXPECT_FLOAT_EQ(t.value(0), 0.0f);
    EXPECT_EQ(t.getNumModulations(2), 3u);
    EXPECT_EQ(t.getNumModulations(0), 0u);
    // Without links the one-value form only clamps.
    EXPECT_FLOAT_EQ(t.applyModulations(1, 1.5f), 1.0f);
    EXPECT_FLOAT_EQ(t.applyModulations(1, 0.25f), 0.25f);
}

TEST(ModulationTarget, ATickWritesEachLinkedParameterOfEveryWindowAndNoOther) {
    // Linked parameters at both ends of the windows of 64 and past them,
    // each with its own base, filed out of order.
    FakeSource s(0.5f);
    FakeTarget t(140, 0.0f);
    const int linked[] = {139, 0, 64, 5, 63, 100, 65};
    for (int p : linked) {
        t.setBase(p, 0.01f * float(p + 1));
        link(s, t, kLinkTypeScaleToZero, 1, 0, 1, p);
    }
    t.writes = 0;
    t.applyModulations();
    EXPECT_EQ(t.writes.load(), int(std::size(linked)));
    for (int p = 0; p < 140; ++p) {
        const bool isLinked = std::find(std::begin(linked), std::end(linked), p) != std::end(linked);
        EXPECT_FLOAT_EQ(t.value(p), isLinked ? 0.005f * float(p + 1) : 0.0f) << "parameter " << p;
    }
}

TEST(ModulationTarget, InactiveSourcesAndDisabledLinksContributeNothingButTheBaseIsStillWritten) {
    FakeSource s(0.25f);
    FakeTarget t(2, 0.8f);
    ModulationLink* l = link(s, t, kLinkTypeScaleToZero);
    // The one walk answers whether a link acts, as hasActiveModulations
    // does, and where one does the value over the links (here a quarter of
    // it, held to 0..1); where none does, the value untouched, out of
    // range or not, and applyModulations holds it to 0..1.
    auto oneWalkAgrees = [&t](int parameter, float factor) {
        for (const float x : {0.6f, 1.7f, 4.5f, -0.0f}) {
            bool active = !t.hasActiveModulations(parameter);
            const float value = t.applyActiveModulations(parameter, x, active);
            EXPECT_EQ(active, t.hasActiveModulations(parameter)) << x;
            const float over = std::min(1.0f, std::max(0.0f, x * factor));
            EXPECT_EQ(value, active ? over : x) << x;
            EXPECT_EQ(t.applyModulations(parameter, x), std::min(1.0f, std::max(0.0f, x * factor + 0.0f))) << x;
        }
    };
    t.applyModulations();
    EXPECT_FLOAT_EQ(t.value(0), 0.2f);
    EXPECT_TRUE(t.hasActiveModulations(0));
    oneWalkAgrees(0, 0.25f);
    oneWalkAgrees(1, 1.0f);

    s.setActive(false);
    EXPECT_FALSE(t.hasActiveModulations(0));
    oneWalkAgrees(0, 1.0f);
    t.setBase(0, 1.7f);
    t.applyModulations();
    EXPECT_FLOAT_EQ(t.value(0), 1.0f);  // the clamped base

    s.setActive(true);
    l->enabled = false;
    EXPECT_FALSE(t.hasActiveModulations(0));
    oneWalkAgrees(0, 1.0f);
    t.setBase(0, 0.6f);
    t.applyModulations();
    EXPECT_FLOAT_EQ(t.value(0), 0.6f);
}

TEST(ModulationTarget, RemovingTheLastLinkRestoresTheBaseValueAtOnce) {
    FakeSource a(0.0f), b(0.0f);
    FakeTarget t(2, 0.8f);
    link(a, t, kLinkTypeScaleToZero);
    link(b, t, kLinkTypeScaleAroundHalf);
    t.applyModulations();
    EXPECT_FLOAT_EQ(t.value(0), 0.5f);

    // One of two: the value stays until the next tick.
    a.removeModulationLink(uint64_t(0));
    EXPECT_FLOAT_EQ(t.value(0), 0.5f);
    EXPECT_EQ(t.getNumModulations(0), 1u);
    // The last one: back to the base at once.
    b.removeModulationLink(uint64_t(0));
    EXPECT_FLOAT_EQ(t.value(0), 0.8f);
    EXPECT_EQ(t.getNumModulations(0), 0u);
    // With no link left a tick leaves the parameter alone.
    t.setBase(0, 0.3f);
    t.applyModulations();
    EXPECT_FLOAT_EQ(t.value(0), 0.8f);
}

// A thread that makes many operations on links in a row counts itself in
// once for all of them inside a reading, however deep the operations nest;
// and it may let go of links inside it: they are freed once the reading
// ends (a reading of its own is no one else's look).
TEST(ModulationReading, OperationsInsideCountTheThreadInOnceAndLinksLetGoOfAreFreedAtItsEnd) {
    FakeSource s(0.5f);
    auto t = std::make_unique<FakeTarget>(2, 0.8f);
    link(s, *t, kLinkTypeScaleToZero);
    const std::uint64_t before = ModulationReading::timesCountedIn();
    for (int i = 0; i < 10; ++i) (void)t->applyModulations(0, 0.8f);
    EXPECT_EQ(ModulationReading::timesCountedIn() - before, 10u);
    {
        ModulationReading reading;
        const std::uint64_t inside = ModulationReading::timesCountedIn();
        for (int i = 0; i < 10; ++i) {
            EXPECT_TRUE(t->hasActiveModulations(0));
            EXPECT_FLOAT_EQ(t->applyModulations(0, 0.8f), 0.4f);
        }
        {
            ModulationReading nested;
            t->applyModulations();
        }
        EXPECT_EQ(ModulationReading::timesCountedIn(), inside);
        // The target goes, and its link with it: kept while the reading
        // lasts, not waited for.
        t.reset();
        EXPECT_EQ(s.getNumModulationLinks(), 0u);
    }
    EXPECT_EQ(ModulationReading::timesCountedIn() - before, 11u);
    EXPECT_EQ(ModulationLink::retiredCount(), 0u);
}

TEST(ModulationTarget, ParameterIndexesOutsideTheValuesAreIgnored) {
    FakeTarget t(2, 0.5f);
    t.setModulatedParameterValue(2, 0.7f);
    t.setModulatedParameterValue(-1, 0.7f);
    EXPECT_FLOAT_EQ(t.getModulatedParameterValue(2), 0.0f);
    EXPECT_FLOAT_EQ(t.getModulatedParameterValue(-1), 0.0f);
    // A link aimed beyond the parameters is applied without writing anywhere.
    FakeSource s(0.5f);
    link(s, t, kLinkTypeScaleToZero, 1, 0, 1, 9);
    t.applyModulations();
    EXPECT_FLOAT_EQ(t.value(0), 0.0f);
    EXPECT_FLOAT_EQ(t.value(1), 0.0f);
}

TEST(ModulationLinkOnce, ActsOnceAndAgainAfterReEnabling) {
    FakeSource s(0.0f);
    FakeTarget t(2, 0.8f);
    ModulationLink* l = link(s, t, kLinkTypeScaleToZero);
    ModulationLink::LinkProperties once(kLinkTypeScaleToZero);
    once.once = true;
    s.setModulationLinkProperties(0, once);

    t.applyModulations();
    EXPECT_FLOAT_EQ(t.value(0), 0.0f);
    EXPECT_FALSE(l->enabled.load());
    t.applyModulations();
    EXPECT_FLOAT_EQ(t.value(0), 0.8f);

    s.setModulationLinkProperties(0, once);  // enabled again
    t.applyModulations();
    EXPECT_FLOAT_EQ(t.value(0), 0.0f);
    t.applyModulations();
    EXPECT_FLOAT_EQ(t.value(0), 0.8f);

    // An unknown type adds nothing, and its once flag still disables it.
    ModulationLink::LinkProperties odd(static_cast<LinkType>(5));
    odd.once = true;
    s.setModulationLinkProperties(0, odd);
    t.applyModulations();
    EXPECT_FLOAT_EQ(t.value(0), 0.8f);
    EXPECT_FALSE(l->enabled.load());
}

TEST(ModulationLinkLifecycle, UnlinkingFromEitherSide) {
    // The source removes by position: the target loses the link too.
    {
        FakeSource s(0.0f);
        FakeTarget t(2, 0.8f);
        link(s, t, kLinkTypeScaleToZero);
        s.removeModulationLink(uint64_t(0));
        EXPECT_EQ(s.getNumModulationLinks(), 0u);
        EXPECT_EQ(t.getNumModulations(0), 0u);
    }
    // The target deletes all: every source loses its links.
    {
        FakeSource a(0.0f), b(0.0f);
        FakeTarget t(2, 0.8f);
        link(a, t, kLinkTypeScaleToZero, 1, 0, 1, 0);
        link(b, t, kLinkTypeScaleToZero, 1, 0, 1, 1);
        link(a, t, kLinkTypeScaleToZero, 1, 0, 1, 1);
        t.deleteAllModulationLinks();
        EXPECT_EQ(a.getNumModulationLinks(), 0u);
        EXPECT_EQ(b.getNumModulationLinks(), 0u);
        EXPECT_EQ(t.getNumModulations(0) + t.getNumModulations(1), 0u);
    }
    // Destroying the source takes its links out of the target, and the
    // parameter goes back to its base.
    {
        FakeTarget t(2, 0.8f);
        {
            FakeSource s(0.0f);
            link(s, t, kLinkTypeScaleToZero);
            t.applyModulations();
            EXPECT_FLOAT_EQ(t.value(0), 0.0f);
        }
        EXPECT_EQ(t.getNumModulations(0), 0u);
        EXPECT_FLOAT_EQ(t.value(0), 0.8f);
    }
    // Destroying the target empties the source's list.
    {
        FakeSource s(0.0f);
        {
            FakeTarget t(2, 0.8f);
            link(s, t, kLinkTypeScaleToZero);
        }
        EXPECT_EQ(s.getNumModulationLinks(), 0u);
    }
    // A link owned and deleted by hand unlinks itself; unlinking twice is harmless.
    {
        FakeSource s(0.0f);
        FakeTarget t(2, 0.8f);
        auto owned = std::make_unique<ModulationLink>(&s, &t, 0, 0, "");
        owned->unlink();
        owned->unlink();
        EXPECT_EQ(owned->source.load(), nullptr);
        EXPECT_EQ(owned->target.load(), nullptr);
        EXPECT_FALSE(owned->enabled.load());
        EXPECT_EQ(s.getNumModulationLinks(), 0u);
        owned = std::make_unique<ModulationLink>(&s, &t, 0, 0, "");
        owned.reset();
        EXPECT_EQ(s.getNumModulationLinks(), 0u);
        EXPECT_EQ(t.getNumModulations(0), 0u);
    }
}

TEST(ModulationLinkLifecycle, PositionsFollowRemovalAndOutOfRangeIndexesDoNothing) {
    FakeSource s(0.0f);
    FakeTarget t(4, 0.8f);
    ModulationLink* l0 = link(s, t, kLinkTypeScaleToZero, 1, 0, 1, 0);
    ModulationLink* l1 = link(s, t, kLinkTypeScaleToZero, 1, 0, 1, 1);
    ModulationLink* l2 = link(s, t, kLinkTypeScaleToZero, 1, 0, 1, 2);
    (void)l0;
    s.removeModulationLink(uint64_t(0));
    ModulationLink::LinkProperties p(kLinkTypeBipolarOffset);
    p.amount = 0.25f;
    s.setModulationLinkProperties(0, p);  // former link 1
    EXPECT_EQ(l1->linkType.load(), kLinkTypeBipolarOffset);
    EXPECT_FLOAT_EQ(l1->amount.load(), 0.25f);
    EXPECT_EQ(l2->linkType.load(), kLinkTypeScaleToZero);

    s.removeModulationLink(uint64_t(2));
    s.setModulationLinkProperties(2, p);
    EXPECT_EQ(s.getNumModulationLinks(), 2u);
    EXPECT_EQ(l2->linkType.load(), kLinkTypeScaleToZero);
}

TEST(ModulationLinkLifecycle, RegistrationIsPerSideAndOnlyOnce) {
    FakeSource s(0.0f), other(0.0f);
    FakeTarget t(2, 0.8f), otherTarget(2, 0.8f);
    ModulationLink* l = link(s, t, kLinkTypeScaleToZero);
    // Foreign sides refuse the link; the own sides hold it once.
    other.addModulationLink(l);
    otherTarget.addModulation(l);
    s.addModulationLink(l);
    t.addModulation(l);
    EXPECT_EQ(other.getNumModulationLinks(), 0u);
    EXPECT_EQ(otherTarget.getNumModulations(0), 0u);
    EXPECT_EQ(s.getNumModulationLinks(), 1u);
    EXPECT_EQ(t.getNumModulations(0), 1u);
    // Taken out of the source's list only, then registered again.
    s.removeModulationLink(l);
    EXPECT_EQ(s.getNumModulationLinks(), 0u);
    EXPECT_EQ(t.getNumModulations(0), 1u);
    l->storeLinkInSourceAndTarget();
    EXPECT_EQ(s.getNumModulationLinks(), 1u);
    EXPECT_EQ(t.getNumModulations(0), 1u);
}

TEST(ModulationLinkConstruction, DefaultsAndRows) {
    FakeSource s;
    FakeTarget t(4, 0.5f);
    t.bipolarParameter = 3;
    ModulationLink* unipolar = new ModulationLink(&s, &t, 2, 1, "x");
    ModulationLink* bipolar = new ModulationLink(&s, &t, 3, 0, "x");
    EXPECT_EQ(unipolar->linkType.load(), kLinkTypeScaleToZero);
    EXPECT_EQ(bipolar->linkType.load(), kLinkTypeBipolarOffset);
    EXPECT_TRUE(unipolar->enabled.load());
    EXPECT_FLOAT_EQ(unipolar->amount.load(), 1.0f);
    EXPECT_FLOAT_EQ(unipolar->minimum.load(), 0.0f);
    EXPECT_FLOAT_EQ(unipolar->maximum.load(), 1.0f);
    EXPECT_FALSE(unipolar->once.load());
    EXPECT_EQ(unipolar->targetParameter, 2);
    EXPECT_EQ(unipolar->sourceOutput, 1);

    ModulationLinksModel model;
    const uint64_t row = model.addLink();
    model.setTargetParameter(row, 1);
    model.setSourceIndex(row, 3);
    model.setAmount(row, 0.5f);
    model.setMin(row, 0.25f);
    model.setMax(row, 0.75f);
    model.setLinkType(row, kLinkTypeScaleFromOne);
    model.setEnabled(row, false);
    model.setOnce(row, true);
    ModulationLink* fromRow = new ModulationLink(&s, &t, model, row, "x");
    EXPECT_EQ(fromRow->targetParameter, 1);
    EXPECT_EQ(fromRow->sourceOutput, 3);
    EXPECT_FLOAT_EQ(fromRow->amount.load(), 0.5f);
    EXPECT_FLOAT_EQ(fromRow->minimum.load(), 0.25f);
    EXPECT_FLOAT_EQ(fromRow->maximum.load(), 0.75f);
    EXPECT_EQ(fromRow->linkType.load(), kLinkTypeScaleFromOne);
    EXPECT_FALSE(fromRow->enabled.load());
    EXPECT_TRUE(fromRow->once.load());
    EXPECT_EQ(s.getNumModulationLinks(), 3u);
    EXPECT_EQ(t.getNumModulations(1), 1u);

    // The properties of a row as one value.
    const ModulationLink::LinkProperties p(model, row);
    EXPECT_EQ(p.linkType, kLinkTypeScaleFromOne);
    EXPECT_FALSE(p.enabled);
    EXPECT_TRUE(p.once);

    // A stored parameter beyond the 32-bit range does not wrap onto a real one.
    model.setTargetParameter(row, (uint64_t(1) << 32) + 1);
    ModulationLink* far = new ModulationLink(&s, &t, model, row, "x");
    EXPECT_EQ(far->targetParameter, INT32_MAX);
}

// What a layer voice does on the audio thread at note-on and voice end:
// links made between voices built earlier, applied, then dropped from the
// target's side. Nothing allocates or locks, links on several parameters keep
// their order per parameter, and every slot goes back to the pool.
TEST(ModulationLinkPool, MakingApplyingAndDroppingVoiceLinksAllocatesNothingAndTakesNoLock) {
    FakeSource s(0.5f);
    FakeSource other(0.25f);
    FakeTarget t(4, 0.8f);
    const std::size_t freeBefore = ModulationLink::poolFreeCount();
    for (int round = 0; round < 3; ++round) {
        TestSupport::ScopedAllocationCounter allocations;
        TestSupport::ScopedLockRecord locks;
        // Filed out of parameter order, as the rows of several modulators come.
        link(s, t, kLinkTypeScaleToZero, 1, 0, 1, 2);
        link(other, t, kLinkTypeBipolarOffset, 0.5f, 0, 1, 0);
        link(s, t, kLinkTypeScaleToZero, 1, 0, 1, 3);
        link(other, t, kLinkTypeScaleToZero, 1, 0, 1, 2);
        for (int i = 0; i < 12; ++i) link(s, t, kLinkTypeScaleToZero, 1, 0, 1, 1);
        EXPECT_EQ(ModulationLink::poolFreeCount(), freeBefore - 16);
        t.applyModulations();
        EXPECT_EQ(t.getNumModulations(2), 2u);
        EXPECT_EQ(t.getNumModulations(1), 12u);
        EXPECT_NEAR(t.value(2), 0.8f * 0.5f * 0.25f, 1e-6f);
        EXPECT_NEAR(t.value(0), 0.8f + 0.5f * (2 * 0.25f - 1), 1e-6f);
        EXPECT_NEAR(t.value(3), 0.8f * 0.5f, 1e-6f);
        t.deleteAllModulationLinks();
        EXPECT_EQ(allocations.count(), 0u) << "round " << round;
        EXPECT_EQ(locks.count(), 0u) << locks.describe();
        EXPECT_EQ(s.getNumModulationLinks(), 0u);
        EXPECT_EQ(other.getNumModulationLinks(), 0u);
        EXPECT_EQ(ModulationLink::poolFreeCount(), freeBefore);
    }
}

// Links beyond the pool's slots come from the heap and are still deleted
// the right way; the pool is whole again afterwards.
TEST(ModulationLinkPool, LinksBeyondThePoolStillWork) {
    FakeSource s(1.0f);
    const std::size_t freeBefore = ModulationLink::poolFreeCount();
    std::vector<std::unique_ptr<FakeTarget>> targets;
    const std::size_t count = freeBefore + 8;
    for (std::size_t i = 0; i < count; i += 8) {
        targets.push_back(std::make_unique<FakeTarget>(1, 0.5f));
        for (int k = 0; k < 8; ++k) link(s, *targets.back(), kLinkTypeScaleToZero);
    }
    EXPECT_EQ(ModulationLink::poolFreeCount(), 0u);
    targets.front()->applyModulations();
    EXPECT_FLOAT_EQ(targets.front()->value(0), 0.5f);
    targets.clear();
    EXPECT_EQ(s.getNumModulationLinks(), 0u);
    EXPECT_EQ(ModulationLink::poolFreeCount(), freeBefore);
}
