/*
 * Provides a modulator with a predictable output and the means to link it to target modules. Its
 * voices count control ticks and turn the count into a value using two fields of their module, so
 * a test can work out the expected modulation by hand. Links are added and removed through hub
 * notifications, and tick() then advances modulator and target together.
 */
#pragma once
// A small modulator for the modulator-base tests, and a fixture with an
// engine hub, a project and a module registry.
//
// TestModulator's voices output `first + step * ticks` (ticks counted since
// the voice started) on output 0 and that value halved on output 1; both
// are set per module. Its class record allows levels 0 and 1.

#include "src/products/vykEngine/PluginEvents.h"
#include "src/products/vykEngine/VykModulator.h"
#include "src/products/vykEngine/VykProject.h"

#include "ContentFixture.h"
#include "ModuleFixture.h"
#include "support/TestPluginHost.h"

#include <memory>
#include <string>

namespace EngineTest {

class TestModulator : public Vyk::VykModulator {
public:
    // Only declared here, because its body reads TestModulator's fields and needs the complete
    // class. The members that use Voice are defined after it for the same reason.
    class Voice;

    TestModulator(Corvane::InternalPluginRegistry* registry, const std::string& uid) : VykModulator(registry, uid) {}

    const Vyk::VykPluginInfo& getPluginInfo() const override { return info; }
    std::string getPath() const override { return info.tag; }
    std::string getName() const override { return info.name; }
    Corvane::IVoiceManager* createVoiceManager() override;
    int getNumModulatorOutputs() const override { return 2; }
    float getDefaultModulationValue(int output) const override { return output == 0 ? 0.125f : 0.0f; }

    Voice& poolVoice(std::size_t i) const;
    // Gives -1 when there is no voice manager, which a test can tell apart from 0, a manager with
    // no voice playing.
    int playing() const { return getVoiceManager() ? getVoiceManager()->getNumPlayingVoices() : -1; }

    // A member of each object and not a static, so a test can change one module's record without
    // touching others.
    Vyk::VykPluginInfo info{"tMOD", "Test modulator", "Tests",
                            Vyk::VykPluginInfo::kAllowsLevelVoice | Vyk::VykPluginInfo::kAllowsLevelLayer};
    float first = 0.0f;
    float step = 0.0f;
};

class TestModulator::Voice : public Vyk::VykModulator::ModulatorVoice {
public:
    explicit Voice(Corvane::InternalSynth* module) : ModulatorVoice(module) {}

    float getModulationValue(int output) override {
        const auto& m = static_cast<const TestModulator&>(*getModulator());
        // With first = 0.2 and step = 0.1, three ticks give 0.5 on output 0 and 0.25 on output 1;
        // further outputs give 0.
        const float v = m.first + m.step * static_cast<float>(ticks);
        return output == 0 ? v : (output == 1 ? v * 0.5f : 0.0f);
    }
    void tick() override { ++ticks; }
    void started() override {
        ModulatorVoice::started();
        // Pool voices can be started again, so the count has to restart or a new note would
        // continue the old ramp.
        ticks = 0;
    }

    int ticks = 0;
};

inline Corvane::IVoiceManager* TestModulator::createVoiceManager() { return newVoiceManager<Voice>(); }

inline TestModulator::Voice& TestModulator::poolVoice(std::size_t i) const {
    return *static_cast<Voice*>(getVoiceManager()->getPoolVoice(i));
}

// A module with one bipolar parameter ("Colour", 4).
class BipolarTarget : public TestModule {
public:
    using TestModule::TestModule;
    bool isParameterBipolar(int index) const override { return index == kColour || TestModule::isParameterBipolar(index); }
};

class ModulatorTest : public ContentTest {
protected:
    std::unique_ptr<TestModulator> modulator(const std::string& uid, Vyk::ProcessingLevel level = Vyk::kPreFaderLevel,
                                             bool start = true) {
        auto m = std::make_unique<TestModulator>(&registry, uid);
        // The level is set before start(), so the module starts at its final level. With `start`
        // false the test must call start() itself.
        m->setProcessingLevel(level);
        if (start) m->start(&hub);
        return m;
    }
    template <class T = TestModule>
    std::unique_ptr<T> target(const std::string& uid, Vyk::ProcessingLevel level = Vyk::kPreFaderLevel) {
        auto t = std::make_unique<T>(&registry, uid);
        t->setProcessingLevel(level);
        t->start(&hub);
        return t;
    }
    void addLink(Vyk::VykModulator* m, Vyk::VykPlugin* t, int parameter, int output = 0) {
        // The request lives on the stack, so it is valid only until notify() returns.
        Vyk::PluginEvents::ModulationLinkRequest request(m, t, parameter, output);
        hub.addModulationLink.notify(this, request);
    }
    void removeLink(Vyk::VykModulator* m, unsigned link) {
        Vyk::PluginEvents::ModulationLinkIndex request(m, link);
        hub.removeModulationLink.notify(this, request);
    }
    // One control tick of the modulator, then of the target.
    static void tick(Vyk::VykPlugin& m, Vyk::VykPlugin& t) {
        // The modulator goes first, so what it updates in this tick is in place when the target
        // runs.
        m.krateProcessing();
        t.krateProcessing();
    }

    TestSupport::TestPluginHost host{48000.0f, 256};
    Vyk::PluginEvents hub{host.plugin()};
    Vyk::VykProject project{&hub};
    Corvane::InternalPluginRegistry registry;
};

}  // namespace EngineTest
