// Host automation reaches the modules on the audio thread, whatever its
// parameter table maps a host parameter to: any parameter of any module
// class the factories make (tempo sync and bypass included), each property
// of a modulation link, several targets at once, and macros over them. None
// of it may allocate, or take a lock by a call that waits, on that thread.
// The instrument holds one module of every class, notes play, and every host
// parameter is set to generated values (seeded; the seed is printed) that
// cross the switches' thresholds both ways, each followed by the block that
// applies it.

#include "src/products/vykEngine/EngineVst.h"
#include "src/products/vykEngine/PluginFactory.h"
#include "src/products/vykEngine/VykEffect.h"
#include "src/products/vykEngine/VykInstrument.h"
#include "src/products/vykEngine/VykModulator.h"
#include "src/products/vykEngine/VykOsc.h"
#include "src/products/vykEngine/VykProject.h"
#include "src/products/vykEngine/VykProjectParameters.h"

#include "EngineFixture.h"
#include "PresetContent.h"
#include "support/AllocationCounter.h"
#include "support/LockRecord.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace EngineProductTest;

namespace {

// Parameters mapped for each module: more than any module class has (the
// test checks that).
constexpr int kParametersPerModule = 64;

template <class Kind>
std::vector<std::string> tagsOf() {
    std::vector<std::string> tags;
    for (const auto& entry : Kind::FactoryType::instance().entries()) tags.push_back(entry.first);
    return tags;
}

struct Module {
    std::string uid, tag;
};

// One layer holding a module of every class the factories make, at each
// class's default level; an LFO at the layer's level drives the first
// effect's parameter 3 through link 0.
struct EveryModule {
    std::vector<Module> modules;
    std::string preset;
};

EveryModule everyModule() {
    Vyk::PluginFactory::instance();
    EveryModule made;
    auto entries = [&](const std::vector<std::string>& tags, const char* prefix) {
        std::string list;
        for (size_t i = 0; i < tags.size(); ++i) {
            const std::string uid = prefix + std::to_string(i);
            made.modules.push_back({uid, tags[i]});
            if (!list.empty()) list += ",";
            list += R"({"path":")" + tags[i] + R"(","uid":")" + uid + "\"";
            // A group of effects holds one of its own, driven by one of its
            // own modulators.
            if (tags[i] == "@ParallelChain") {
                list += R"(,"fxs":[{"path":"@Pan","uid":"groupPan"}],)"
                        R"("mods":[{"path":"lLFO","uid":"groupLfo","processingLevel":1,)"
                        R"("links":[{"uid":"groupPan","p":3,"s":0,"k":0.5,"t":1,"e":true}]}])";
                made.modules.push_back({"groupPan", "@Pan"});
                made.modules.push_back({"groupLfo", "lLFO"});
            }
            list += "}";
        }
        return list;
    };
    const std::string oscs = entries(tagsOf<Vyk::PluginFactory::Oscillators>(), "osc");
    const std::string fxs = entries(tagsOf<Vyk::PluginFactory::Effects>(), "fx");
    const std::string mods = entries(tagsOf<Vyk::PluginFactory::Modulators>(), "mod");
    made.modules.push_back({"linkSource", "lLFO"});
    made.modules.push_back({"layer1", "@VykLayer"});
    made.modules.push_back({"Instrument", "@VykInstrument"});
    made.preset = std::string(R"({"path":"@VykInstrument","uid":"Instrument","templateVersion":"1","layers":[)") +
                  R"({"path":"@VykLayer","uid":"layer1","oscs":[)" + oscs + R"(],"fxs":{"a":[)" + fxs +
                  R"(]},"mods":[)" + mods +
                  R"(,{"path":"lLFO","uid":"linkSource","processingLevel":1,"links":[{"uid":"fx0","p":3,"s":0,)"
                  R"("k":0.5,"m":0.0,"M":1.0,"t":0,"e":true}]}]}]})";
    return made;
}

// Every kind of mapping the table reads: each parameter of each module, each
// property of link 0, two targets in one mapping, a value window, and macros
// over the tempo sync switches and the link.
std::string tableFor(const std::vector<Module>& modules) {
    std::string table = "[";
    int n = 0;
    auto add = [&](const std::string& entry) {
        table += (n ? ",\n" : "\n") + entry;
        ++n;
    };
    for (const Module& m : modules)
        for (int p = 0; p < kParametersPerModule; ++p)
            add(R"({"n":"P)" + std::to_string(n) + R"(","id":")" + m.uid + "." + std::to_string(p) +
                R"(","m":{"t":")" + m.uid + R"(","p":)" + std::to_string(p) + "}}");
    for (int property = 0; property < 4; ++property)
        add(R"({"n":"Link)" + std::to_string(property) + R"(","id":"link.)" + std::to_string(property) +
            R"(","m":{"t":"linkSource","ml":0,"p":)" + std::to_string(property) + "}}");
    std::string syncTargets;
    for (const Module& m : modules) syncTargets += (syncTargets.empty() ? "\"" : ",\"") + m.uid + "\"";
    add(R"({"n":"Every sync","id":"everySync","m":{"t":[)" + syncTargets + R"(],"p":1}})");
    add(R"({"n":"Window","id":"window","m":[{"t":"fx0","p":1,"x1":0.25,"x2":0.75,"l":0.0,"h":1.0},)"
        R"({"t":"linkSource","ml":0,"p":0,"x1":0.25,"x2":0.75,"l":0.0,"h":1.0}]})");
    add(R"({"n":"Macro","id":"macro","M":["everySync","link.0","link.3","window"]})");
    return table + "\n]";
}

// What the audio thread did for one host parameter.
struct Found {
    int parameter;
    float value;
    std::size_t allocations;
    std::vector<TestSupport::ScopedLockRecord::Lock> locks;
};

class AutomationMappings : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        copyFolderContent();
        made = everyModule();
        writeMain({{"parameters.json", tableFor(made.modules)}, {"presets/Every Module.vykp", made.preset}});
        e = create();
        start(e);
        engine = engineOf(e);
        requestPreset(engine, "Every Module.vykp");
    }
    void TearDown() override {
        close(e);
        EngineTest::TearDown();
    }

    EveryModule made;
    AEffect* e = nullptr;
    Vyk::EngineVst* engine = nullptr;
};

}  // namespace

TEST_F(AutomationMappings, NoMappingAllocatesOrWaitsOnTheAudioThread) {
    ASSERT_EQ(engine->getCurrentInstrument()->getProgramName(), "Every Module");
    for (const Module& m : made.modules) {
        SCOPED_TRACE(m.uid + " " + m.tag);
        Corvane::InternalPlugin* module = engine->findInternalPlugin(m.uid);
        ASSERT_NE(module, nullptr) << "the preset's module is missing";
        EXPECT_LE(module->getNumParameters(), kParametersPerModule) << "the table leaves parameters out";
    }
    auto* source = dynamic_cast<Vyk::VykModulator*>(engine->findInternalPlugin("linkSource"));
    ASSERT_NE(source, nullptr);
    ASSERT_EQ(source->getLinksModel().getNumberOfLinks(), 1u);

    // A fixed seed, or the one the environment names (to repeat a run).
    unsigned seed = 1;
    if (const char* named = std::getenv("PLUMROSE_AUTOMATION_SEED")) seed = unsigned(std::strtoul(named, nullptr, 10));
    std::printf("AutomationMappings seed %u (PLUMROSE_AUTOMATION_SEED)\n", seed);
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> anyValue(0.0f, 1.0f);
    const int parameters = e->numParams;
    std::vector<Found> found;
    std::thread audio([&] {
        constexpr int kFrames = 64;
        float left[kFrames] = {}, right[kFrames] = {};
        float* outputs[2] = {left, right};
        auto block = [&] { e->processReplacing(e, nullptr, outputs, kFrames); };
        MidiBatch chord;
        chord.add(0x90, 48, 100).add(0x90, 55, 100).add(0x90, 60, 90).send(e);
        for (int b = 0; b < 8; ++b) block();
        // What a block takes without automation is the blocks' own business
        // (and their own tests'): only what automation adds counts here.
        std::set<const void*> ownLocks;
        {
            TestSupport::ScopedLockRecord locks;
            for (int b = 0; b < 8; ++b) block();
            for (const auto& lock : locks.locks()) ownLocks.insert(lock.object);
        }
        // Every switch the first time both ways, then a few values anywhere.
        std::vector<float> values = {1.0f, 0.0f, 0.75f, 0.25f, 0.5f, 0.49f};
        for (int k = 0; k < 3; ++k) values.push_back(anyValue(random));
        for (int p = 0; p < parameters; ++p) {
            for (float value : values) {
                std::size_t allocations = 0;
                std::vector<TestSupport::ScopedLockRecord::Lock> taken;
                {
                    TestSupport::ScopedAllocationCounter counter;
                    TestSupport::ScopedLockRecord locks;
                    e->setParameter(e, p, value);
                    block();
                    allocations = counter.count();
                    // (Read after the watched calls: reading allocates.)
                    if (locks.count() > locks.tries()) taken = locks.locks();
                }
                std::vector<TestSupport::ScopedLockRecord::Lock> waited;
                for (const auto& lock : taken)
                    if ((lock.blocking || lock.wait) && !lock.inheritsPriority && !ownLocks.count(lock.object))
                        waited.push_back(lock);
                if (allocations || !waited.empty()) found.push_back({p, value, allocations, waited});
            }
        }
        MidiBatch off;
        off.add(0x80, 48, 0).add(0x80, 55, 0).add(0x80, 60, 0).send(e);
        block();
    });
    audio.join();
    clock.advance(200);
    for (const Found& f : found) {
        ADD_FAILURE() << "host parameter " << f.parameter << " ("
                      << engine->getProject()->getParameters().getParameterId(f.parameter) << ") set to " << f.value << ": "
                      << f.allocations << " allocations, locks waited for:\n"
                      << TestSupport::ScopedLockRecord::describe(f.locks);
    }
}

// Solo set by automation is told to the instrument (on the UI thread, once
// the UI has drained what the audio thread posted), on and off again.
TEST_F(AutomationMappings, SoloSetOnTheAudioThreadReachesTheInstrument) {
    int solo = -1;
    {
        VSTGUI::UIContext::Guard ui;
        solo = engine->getProject()->getParameters().findParameterById("layer1.5");
    }
    ASSERT_GE(solo, 0);
    Vyk::VykInstrument* instrument = engine->getCurrentInstrument();
    ASSERT_EQ(instrument->getSoloCount(), 0);
    for (float value : {1.0f, 0.0f, 0.75f}) {
        std::thread audio([&] {
            float left[64] = {}, right[64] = {};
            float* outputs[2] = {left, right};
            e->setParameter(e, solo, value);
            e->processReplacing(e, nullptr, outputs, 64);
        });
        audio.join();
        clock.advance(200);
        EXPECT_EQ(instrument->getSoloCount(), value >= 0.5f ? 1 : 0) << "after Solo " << value;
    }
}
