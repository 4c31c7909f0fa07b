#pragma once
// Small effects for the effect-base tests, and a hub to start them on.
//
// TestEffect: a VykEffect whose voice inverts and halves its input, mixed
// with the dry input by the voice's "Dry/Wet" (out = dry + (wet - dry) * mix).
// MutedEffect: a VykEffectWithSmoothedMute whose voice adds its input times
// the mute gain (out = in * (1 + gain)).
// LatencyEffect: a VykEffect whose voice is an EffectVoiceWithLatency of
// 2^latencyBits frames (none when negative); each block's wet signal is its input doubled, and the
// voice counts its blocks.

#include "src/products/vykEngine/PluginEvents.h"
#include "src/products/vykEngine/VykEffect.h"

#include "support/TestPluginHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace EngineTest {

class TestEffect : public Vyk::VykEffect {
public:
    static inline const Vyk::VykPluginInfo _pluginInfo{"@TestFx", "Test effect", "Tests", 0x1e};

    TestEffect(Corvane::InternalPluginRegistry* registry, const std::string& uid) : VykEffect(registry, uid) {}
    const Vyk::VykPluginInfo& getPluginInfo() const override { return _pluginInfo; }
    std::string getPath() const override { return _pluginInfo.tag; }
    std::string getName() const override { return _pluginInfo.name; }
    Corvane::IVoiceManager* createVoiceManager() override { return newVoiceManager<Voice>(); }

    class Voice : public Vyk::VykPlugin::VykVoice {
    public:
        explicit Voice(Corvane::InternalSynth* module) : VykVoice(module) {}
        int getNumOutputs() const override { return 2; }
        bool renderMix(float** in, float** out, int offset, int frames) override {
            const float mix = getModulatedParameterValue(Vyk::VykEffect::kDryWetParameter);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = offset; i < offset + frames; ++i) {
                    const float dry = in[ch][i];
                    out[ch][i] = dry + (-0.5f * dry - dry) * mix;
                }
            return true;
        }
    };
};

class MutedEffect : public Vyk::VykEffectWithSmoothedMute {
public:
    static inline const Vyk::VykPluginInfo _pluginInfo{"@TestMuted", "Muted effect", "Tests", 0x1e};

    MutedEffect(Corvane::InternalPluginRegistry* registry, const std::string& uid)
        : VykEffectWithSmoothedMute(registry, uid) {}
    const Vyk::VykPluginInfo& getPluginInfo() const override { return _pluginInfo; }
    std::string getPath() const override { return _pluginInfo.tag; }
    std::string getName() const override { return _pluginInfo.name; }
    Corvane::IVoiceManager* createVoiceManager() override { return newVoiceManager<Voice>(); }

    class Voice : public Vyk::VykPlugin::VykVoice {
    public:
        explicit Voice(Corvane::InternalSynth* module) : VykVoice(module) {}
        int getNumOutputs() const override { return 2; }
        void bypassChanged(bool bypassed) override {
            bypassCalls.push_back(bypassed);
            VykVoice::bypassChanged(bypassed);
        }
        bool renderMix(float** in, float** out, int offset, int frames) override {
            const float gain = static_cast<MutedEffect*>(getModule())->getMuteGain();
            for (int ch = 0; ch < 2; ++ch)
                for (int i = offset; i < offset + frames; ++i) out[ch][i] = in[ch][i] * (1.0f + gain);
            return true;
        }
        std::vector<bool> bypassCalls;
    };

    Voice& voice() const { return *static_cast<Voice*>(getVoiceManager()->getPlayingVoice(0)); }
    void setFadeLength(int ticks) { fadeLength = ticks; }
};

class LatencyEffect : public Vyk::VykEffect {
public:
    static inline const Vyk::VykPluginInfo _pluginInfo{"@TestLatency", "Latency effect", "Tests", 0x1e};

    LatencyEffect(Corvane::InternalPluginRegistry* registry, const std::string& uid) : VykEffect(registry, uid) {}
    const Vyk::VykPluginInfo& getPluginInfo() const override { return _pluginInfo; }
    std::string getPath() const override { return _pluginInfo.tag; }
    std::string getName() const override { return _pluginInfo.name; }
    Corvane::IVoiceManager* createVoiceManager() override { return newVoiceManager<Voice>(); }

    class Voice : public Vyk::VykEffect::EffectVoiceWithLatency {
    public:
        explicit Voice(Corvane::InternalSynth* module) : EffectVoiceWithLatency(module) {
            const int bits = static_cast<LatencyEffect*>(module)->latencyBits;
            if (bits >= 0) setLatencyBits(bits);
        }
        int getNumOutputs() const override { return 2; }
        bool renderWetBlock(float** in, float** out, int frames) override {
            ++blocks;
            blockLengths.push_back(frames);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < frames; ++i) out[ch][i] = 2.0f * in[ch][i];
            return true;
        }
        int blocks = 0;
        std::vector<int> blockLengths;
    };

    Voice& voice() const { return *static_cast<Voice*>(getVoiceManager()->getPlayingVoice(0)); }

    // Negative: the voices get no rings.
    int latencyBits = 10;
};

// A started effect's hub: a plug-in object at 48 kHz with 256-frame blocks,
// no project (control rate 128).
class EffectTest : public ::testing::Test {
protected:
    template <class Effect>
    std::unique_ptr<Effect> started(const std::string& uid, Vyk::ProcessingLevel level = Vyk::kPreFaderLevel) {
        auto effect = std::make_unique<Effect>(&registry, uid);
        effect->setProcessingLevel(level);
        effect->start(&hub);
        return effect;
    }

    // Two channels of a sine (amplitude 0.5) of n frames.
    static std::vector<std::vector<float>> sine(int n, double hz = 1000.0, double rate = 48000.0) {
        std::vector<std::vector<float>> channels(2, std::vector<float>(static_cast<std::size_t>(n)));
        for (int i = 0; i < n; ++i) {
            const float x = 0.5f * static_cast<float>(std::sin(2.0 * M_PI * hz * i / rate));
            channels[0][static_cast<std::size_t>(i)] = x;
            channels[1][static_cast<std::size_t>(i)] = -x;
        }
        return channels;
    }

    TestSupport::TestPluginHost host{48000.0f, 256};
    Vyk::PluginEvents hub{host.plugin()};
    Corvane::InternalPluginRegistry registry;
};

// Channel pointers of a two-channel buffer.
struct Channels {
    explicit Channels(std::vector<std::vector<float>>& b) : p{b[0].data(), b[1].data()} {}
    float* p[2];
    operator float**() { return p; }
};

}  // namespace EngineTest
