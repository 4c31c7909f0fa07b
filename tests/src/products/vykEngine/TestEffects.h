#pragma once
// Two small effects for the stack and bus tests, registered with the effect
// factory: "@TestScale" multiplies its input by 4 x parameter 5 (default
// 0.5: x2), "@TestOffset" adds parameter 5 (default 1). Both run once for
// their owner by default, process in place and count the controller
// messages and control ticks they get. Also a stand-in instrument key for
// bus lists (bus lists never look inside it).

#include "src/products/vykEngine/PluginFactory.h"
#include "src/products/vykEngine/VykEffect.h"
#include "src/products/vykEngine/VykInstrument.h"

#include <string>

namespace EngineTest {

template <class Derived>
class TestEffect : public Vyk::VykEffect {
public:
    static constexpr int kAmount = 5;

    using VykEffect::VykEffect;

    static void registerClass() { Vyk::PluginFactory::registerModule<Vyk::VykEffect, Derived>(); }

    const Vyk::VykPluginInfo& getPluginInfo() const override { return Derived::_pluginInfo; }
    std::string getPath() const override { return Derived::_pluginInfo.tag; }
    std::string getName() const override { return Derived::_pluginInfo.name; }
    int getNumParameters() const override { return kNumEffectParameters + 1; }
    std::string getParameterName(int index) const override {
        return index == kAmount ? "Amount" : VykEffect::getParameterName(index);
    }
    float getDefaultParameterValue(int index) const override {
        return index == kAmount ? Derived::kDefaultAmount : VykEffect::getDefaultParameterValue(index);
    }
    Corvane::IVoiceManager* createVoiceManager() override { return newVoiceManager<Voice>(); }
    void midiCC(char channel, unsigned char controller, unsigned char value) override {
        (void)channel;
        (void)controller;
        (void)value;
        ++controllers;
    }
    void krateProcessing() override {
        ++ticks;
        VykEffect::krateProcessing();
    }

    int controllers = 0;
    int ticks = 0;
    // Frames its voices rendered.
    long renderedFrames = 0;

    class Voice : public Vyk::VykPlugin::VykVoice {
    public:
        explicit Voice(Corvane::InternalSynth* module) : VykVoice(module) {}
        int getNumOutputs() const override { return 2; }
        bool renderMix(float** in, float** out, int offset, int frames) override {
            static_cast<Derived*>(getModule())->renderedFrames += frames;
            const float amount = getModulatedParameterValue(kAmount);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = offset; i < offset + frames; ++i) out[ch][i] = Derived::apply(in[ch][i], amount);
            return true;
        }
    };
};

class TestScale : public TestEffect<TestScale> {
public:
    static inline const Vyk::VykPluginInfo _pluginInfo{"@TestScale", "Test scale", "Tests",
                                                       Vyk::VykPluginInfo::kAllowsLevelLayer};
    static constexpr float kDefaultAmount = 0.5f;
    static float apply(float x, float amount) { return x * 4.0f * amount; }
    using TestEffect::TestEffect;
};

class TestOffset : public TestEffect<TestOffset> {
public:
    static inline const Vyk::VykPluginInfo _pluginInfo{"@TestOffset", "Test offset", "Tests",
                                                       Vyk::VykPluginInfo::kAllowsLevelLayer};
    static constexpr float kDefaultAmount = 1.0f;
    static float apply(float x, float amount) { return x + amount; }
    using TestEffect::TestEffect;
};

inline void registerTestEffects() {
    TestScale::registerClass();
    TestOffset::registerClass();
}

// The instrument the bus tests' modules play in: a real one (a module
// that goes asks it to let its voices go between blocks), never started,
// whose own bus list gives way to the test's (made after it, under the same
// instrument).
struct InstrumentKey {
    Vyk::VykInstrument owner{"BusTests"};
    Vyk::VykInstrument* get() { return &owner; }
};

}  // namespace EngineTest
