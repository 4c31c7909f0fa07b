#pragma once
// The base of the engine's effect modules and of the per-voice filters: a
// module with a stereo input and output that processes the signal already
// present in its output buffers.
//
// Every effect has five common parameters: the three of every module, then
//   3 "Dry/Wet"  default 1   how much of the processed signal is heard
//   4 "unused"   default 0
// and a concrete effect appends its own from index 5 on:
//
//     class MyDrive : public Vyk::VykEffect {
//     public:
//         static const Vyk::VykPluginInfo _pluginInfo;  // {"@Drive", "Drive", "Effects", 0x1e}
//         MyDrive(Corvane::InternalPluginRegistry* registry, const std::string& uid)
//             : VykEffect(registry, uid) {}
//         const Vyk::VykPluginInfo& getPluginInfo() const override { return _pluginInfo; }
//         std::string getPath() const override { return _pluginInfo.tag; }
//         std::string getName() const override { return _pluginInfo.name; }
//         Corvane::IVoiceManager* createVoiceManager() override { return newVoiceManager<Voice>(); }
//         int getNumParameters() const override { return kNumEffectParameters + 1; }
//         std::string getParameterName(int i) const override;   // VykEffect's below 5
//         float getDefaultParameterValue(int i) const override;  // VykEffect's below 5
//
//         class Voice : public Vyk::VykPlugin::VykVoice {
//         public:
//             explicit Voice(Corvane::InternalSynth* module) : VykVoice(module) {}
//             void handleParameterChange(int index, float value) override;  // VykVoice's for 0
//             int getNumOutputs() const override { return 2; }
//             // Reads in[ch][offset + i], writes out[ch][offset + i] (the two may be the
//             // same buffers): out = dry + (wet - dry) * getModulatedParameterValue(3).
//             bool renderMix(float** in, float** out, int offset, int frames) override;
//         };
//     };
//
// render() mixes through the voice manager (renderMix), so an effect never
// clears the buffers that carry its input: its voices read the input and
// overwrite the output themselves.
//
// Effects that process in fixed blocks derive their voice from
// EffectVoiceWithLatency; effects whose bypass must not click derive from
// VykEffectWithSmoothedMute.
//
// Threads: as the module base (VykPlugin.h): structure and state on the UI
// thread, setParameter (bypass included) on any thread without a lock,
// renderMix and krateProcessing on the audio thread inside the instrument's
// lock.

#include "src/products/vykEngine/VykPlugin.h"
#include "src/vstkit/InternalPluginRack.h"
#include "src/vstkit/audioDsp/Dezipper.h"

#include <memory>
#include <string>

namespace Vyk {

class VykEffect : public VykPlugin {
public:
    class EffectVoiceWithLatency;
    template <class Base>
    class VoiceWithDryWetDezipper;

    // The common effect parameters after the module base's three.
    static constexpr int kDryWetParameter = 3;
    static constexpr int kUnusedEffectParameter = 4;
    static constexpr int kNumEffectParameters = 5;

    // An effect rack (the racks of a parallel effect chain hold these).
    using Rack = Corvane::InternalPluginRack<VykEffect>;

    VykEffect(Corvane::InternalPluginRegistry* registry, const std::string& uid);
    ~VykEffect() override;

    // Stereo in, stereo out.
    int getNumInputs() const override;
    int getNumOutputs() const override;
    // 5: "Bypass", "Tempo sync", "Unused", "Dry/Wet", "unused", with defaults
    // 1, 0, 0, 1, 0.
    int getNumParameters() const override;
    std::string getParameterName(int index) const override;
    float getDefaultParameterValue(int index) const override;
    // renderMix with the same arguments: the voices process what the output
    // buffers hold.
    void render(float** inputs, float** outputs, int offset, int frames) override;
    // Asks the owner to move the effect: the hub's effect-processing-level
    // event with the module's uid and the level (nothing without the engine's
    // hub). The owning layer moves it to the rack of that level.
    void scriptSetProcessingLevel(int level) override;

    // The rack of the parallel effect chain that holds the effect, or null.
    Rack* getChainRack() const { return chainRack; }
    void setChainRack(Rack* rack) { chainRack = rack; }

protected:
    Rack* chainRack = nullptr;
};

// An effect whose bypass fades: going bypassed, the gain falls from 1 to 0
// over the fade length (16 control ticks: 2048 frames at the default control
// rate) while the voices keep running, and the module reports bypassed only
// after the last tick; running again, the bypassed flag clears at once and
// the gain rises from 0 to 1 over the same length. Concrete voices multiply
// their output (usually the wet part) by getMuteGain().
//
// A request to run again during a fade-out is ignored (the flag is still
// false): the fade-out completes and the effect ends bypassed.
//
// The fade members are plain values, written by setBypass on the thread that
// sets parameter 0 or applies the bypass modulation and by krateProcessing on
// the audio thread.
class VykEffectWithSmoothedMute : public VykEffect {
public:
    static constexpr int kDefaultFadeLength = 16;

    VykEffectWithSmoothedMute(Corvane::InternalPluginRegistry* registry, const std::string& uid);
    ~VykEffectWithSmoothedMute() override;

    // Starts a fade-out (bypass) or a fade-in (run), see above. True only
    // when a fade-in starts. A fade length of 0 or less switches at once.
    bool setBypass(bool bypass) override;
    // The module base's tick, then one step of a running fade; the fade-out's
    // last step marks the module bypassed, tells every playing voice
    // bypassChanged(true) and asks for an editor refresh.
    void krateProcessing() override;

    // The gain the voices apply: 1 running, 0 bypassed, in between while
    // fading.
    float getMuteGain() const { return currentGain; }
    float getTargetGain() const { return targetGain; }
    // Control ticks left in the running fade (0: none).
    int getRemainingFadeTicks() const { return remainingTicks; }
    int getFadeLength() const { return fadeLength; }

protected:
    float targetGain = 1.0f;
    float gainStep = 0.0f;
    float currentGain = 1.0f;
    int remainingTicks = 0;
    int fadeLength = kDefaultFadeLength;
};

// The voice base of effects that process in fixed blocks of a power-of-two
// length L (the latency). renderMix collects the input into the input rings;
// each full block goes to renderWetBlock, which processes it into the output
// rings; every output frame is the dry input mixed with the wet signal of the
// block completed before, by the voice's "Dry/Wet" value:
//
//     out = dry + (wet - dry) * dryWet
//
// so the wet path is L frames late and the dry path is not (unless
// alsoDelayDrySignal(true): then the dry path is L frames late too).
//
//     class Voice : public Vyk::VykEffect::EffectVoiceWithLatency {
//     public:
//         explicit Voice(Corvane::InternalSynth* module) : EffectVoiceWithLatency(module) {
//             setLatencyBits(10);   // blocks of 1024 frames (allocates: not on the audio thread)
//         }
//         int getNumOutputs() const override { return 2; }
//         bool renderWetBlock(float** in, float** out, int frames) override;  // frames == L
//     };
//
// The rings are allocated only by setLatencyBits and setLatency, never while
// rendering. Until the first setLatencyBits the voice has no rings and its
// wet signal is silence.
class VykEffect::EffectVoiceWithLatency : public VykPlugin::VykVoice {
public:
    explicit EffectVoiceWithLatency(Corvane::InternalSynth* module);
    ~EffectVoiceWithLatency() override;

    // Going bypassed clears the rings, so the first block after running again
    // mixes silence as wet signal.
    void bypassChanged(bool bypassed) override;
    // All sound off: the rings cleared (position 0), then the base's.
    void clearSound() override;
    // Processes one full block: in are the input rings (left, right), out the
    // output rings, frames the block length. The result becomes renderMix's.
    virtual bool renderWetBlock(float** in, float** out, int frames) = 0;
    // Collects, mixes and hands full blocks on, see above. The result is
    // renderWetBlock's when the call completes a block, else true (also for 0
    // frames).
    bool renderMix(float** in, float** out, int offset, int frames) override;
    // Writes frames frames of out from offset: the dry input mixed with the
    // output rings from the current position. Overwrites, does not add. In
    // the delayed-dry mode it also stores the input into the input rings (it
    // reads the block before from them first).
    virtual void applyDryWetMix(float** in, float** out, int offset, int frames);

    // New zeroed rings of 2^bits frames; position 0. Bits from 0 to 24.
    void setLatencyBits(int bits);
    // Rings of the largest power of two not above frames, when frames differs
    // from the current length. Fewer than one frame changes nothing.
    void setLatency(int frames);
    // Zeroes every ring; position 0.
    void resetLatencyBuffers();
    // Delays the dry path by one block as well.
    void alsoDelayDrySignal(bool delay) { delayDrySignal = delay; }

    // The block length L (0 until the first setLatencyBits).
    int getLatency() const { return length; }
    // Frames collected in the current block.
    int getPosition() const { return position; }
    bool isDryDelayed() const { return delayDrySignal; }

protected:
    int position = 0;
    bool delayDrySignal = false;
    // The four rings share one length and mask.
    std::unique_ptr<float[]> inputLeft;
    std::unique_ptr<float[]> inputRight;
    std::unique_ptr<float[]> outputLeft;
    std::unique_ptr<float[]> outputRight;
    int length = 0;
    int mask = 0;
};

// The voice base of effects whose "Dry/Wet" glides instead of jumping. It
// holds the smoother; a concrete voice sets its target when "Dry/Wet"
// changes, resets it when it starts, when its settings change and when it
// goes bypassed, and steps it once per frame:
//
//     void handleParameterChange(int index, float value) override {
//         if (index == kDryWetParameter) dryWet.setTarget(value);
//         ...
//     }
//     bool renderMix(float** in, float** out, int offset, int frames) override {
//         for (...) { const float m = dryWet.next(); out = in + (wet - in) * m; }
//     }
//
// A fresh voice's smoother rests at 0. Audio thread only (the module's
// parameter changes reach the voice on the thread that sets them).
template <class Base>
class VykEffect::VoiceWithDryWetDezipper : public Base {
public:
    explicit VoiceWithDryWetDezipper(Corvane::InternalSynth* module) : Base(module) {}

    float getDryWet() const { return dryWet.current; }
    float getDryWetTarget() const { return dryWet.target; }
    bool isDryWetSettled() const { return dryWet.isDone(); }
    // The mix at its target, then the base's.
    void settleSmoothing() override {
        dryWet.snap();
        Base::settleSmoothing();
    }

protected:
    // The smoothing time in ms at the module's processing rate, and the
    // smoother at rest on the voice's modulated "Dry/Wet".
    void resetDryWetDezipper(float milliseconds) {
        dryWet.setTime(milliseconds, this->getModule()->getOversampledSampleRate());
        dryWet.jumpTo(this->getModulatedParameterValue(kDryWetParameter));
    }

    Corvane::Dsp::Dezipper<float> dryWet;
};

}  // namespace Vyk
