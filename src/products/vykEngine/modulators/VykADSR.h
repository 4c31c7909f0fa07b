#pragma once
// The envelope modulator "@ADSR": delay, attack, hold, decay, sustain and
// release, with a curve for the rise and one for the falls. It is the one
// modulator that can be its layer's main envelope.
//
// Outputs: 0 "Env" (0..1), 1 "Stage" (the current point / 5: 0 delay, 0.2
// attack, 0.4 hold, 0.6 decay, 0.8 sustain, 1 release), 2 "Inverted"
// (1 - "Env").
//
// Parameters beyond the modulator's rows 0 to 6 (all 0..1, unipolar):
//    7 "Attack" 0.1   8 "Hold" 0.5    9 "Decay" 0.5   10 "Sustain" 0.5
//   11 "Release" 0.25 12 "Curve1" 0.5 13 "Curve2" 0.5  14 "Retrigger" 0.0
//   15 "Delay" 0.0
// "Sustain" and the curves take values outside 0..1 as the nearer end.
// A time row maps its value v through x = v^3: attack, hold, decay and
// release take min + x (max - min) milliseconds of their settings pair, the
// delay x * "maxDelayTime"; in control ticks that is trunc(rate * t / K)
// (rate: the processing rate, K: frames per control tick).
//
// Each voice runs a six-point segment envelope, advanced once per control
// tick:
//   point   level      ticks        curve
//   0       0          "Delay"      0
//   1       1          "Attack"     "Curve1"
//   2       1          "Hold"       0
//   3       "Sustain"  "Decay"      "Curve2"
//   4       "Sustain"  1            0        (held while the gate is on)
//   5       0          "Release"    "Curve2"
// At processing level 0 note-on triggers it (always from 0) and note-off
// releases it (from its present value, whatever the stage); at any level
// "Retrigger" crossing 0.5 upward triggers and downward releases. At level 1
// notes change nothing.
//
// Settings ("pluginSettings", numbers in milliseconds): "maxDelayTime" 5000,
// "minAttackTime" 0.25, "maxAttackTime" 15000, "minHoldTime" 0,
// "maxHoldTime" 15000, "minDecayTime" 1, "maxDecayTime" 25000,
// "minReleaseTime" 1, "maxReleaseTime" 25000. A change reaches a voice at
// its next change of that time row or its next start.
//
// Stage lengths are counted in control ticks at the processing rate: when
// that rate changes, every voice counts its stages again, and a segment
// under way keeps the time it has left.
//
// Displays: one waveform, the envelope's shape drawn from the module's own
// (unmodulated) values over the points asked for; the sustain, which has no
// fixed length, takes 0.2 x (the other stages' seconds + 1):
//
//     std::unique_ptr<Corvane::SampleProvider> shape(adsr->getWaveformProvider(0, 200, 1));
//     shape->reloadValues();   // after the times changed

#include "src/products/vykEngine/VykModulator.h"
#include "src/products/vykEngine/modulators/ModulatorSettings.h"
#include "src/vstkit/SampleProvider.h"
#include "src/vstkit/audioDsp/MSEG.h"

#include <string>

namespace Vyk {

class VykADSR : public VykModulator, public Corvane::ISampleDataProviderInterface {
public:
    class Voice;

    static const VykPluginInfo _pluginInfo;  // "@ADSR", "Envelope", "Envelopes", 0x1e

    static constexpr int kAttackParameter = 7;
    static constexpr int kHoldParameter = 8;
    static constexpr int kDecayParameter = 9;
    static constexpr int kSustainParameter = 10;
    static constexpr int kReleaseParameter = 11;
    static constexpr int kCurve1Parameter = 12;
    static constexpr int kCurve2Parameter = 13;
    static constexpr int kRetriggerParameter = 14;
    static constexpr int kDelayParameter = 15;
    static constexpr int kNumParameters = 16;

    // Outputs.
    static constexpr int kEnvOutput = 0;
    static constexpr int kStageOutput = 1;
    static constexpr int kInvertedOutput = 2;
    static constexpr int kNumOutputs = 3;

    // The preview's attack, hold, decay and release time for a value of
    // exactly 0, in seconds.
    static constexpr float kShortestPreviewTime = 0.0002f;

    class AdsrSettings : public ModulatorSettings {
    public:
        AdsrSettings();

        float maxDelayTime;
        float minAttackTime;
        float maxAttackTime;
        float minHoldTime;
        float maxHoldTime;
        float minDecayTime;
        float maxDecayTime;
        float minReleaseTime;
        float maxReleaseTime;
    };

    VykADSR(Corvane::InternalPluginRegistry* registry, const std::string& uid);
    ~VykADSR() override;

    std::string getPath() const override;
    std::string getName() const override;
    int getNumParameters() const override;
    std::string getParameterName(int index) const override;
    float getDefaultParameterValue(int index) const override;
    // Time rows: "0.00 ms" at exactly 0, else the mapped time ("%.2f ms"
    // below a second, else "%.2f s"); "Retrigger": "OFF" below 0.5, else
    // "ON"; "Sustain" and the curves the default display.
    std::string getParameterDisplay(int index, float value) const override;
    // The decay falls to the sustain level: at full sustain it has nowhere
    // to go and is out of effect. Every other parameter is in effect.
    bool isParameterInEffect(int index) const override;
    bool isParameterInEffectHolding(int index, const HeldValues& held) const override;
    // Renders nothing: the voices work per control tick.
    void render(float** inputs, float** outputs, int offset, int frames) override;
    Corvane::IVoiceManager* createVoiceManager() override;
    // 0: one envelope per layer voice.
    ProcessingLevel getDefaultProcessingLevel() const override;
    const VykPluginInfo& getPluginInfo() const override;
    int getNumModulatorOutputs() const override;
    // "Env", "Stage", "Inverted"; "" for other indices.
    std::string getModulatorOutputName(int output) const override;
    // True.
    bool canBeUsedAsLayerMasterEnv() const override;
    // At a processing level other than 0 every MIDI event is ignored.
    void handleEvent(char* midiData) override;
    // Every voice, playing or pooled, counts its stages at the new rate.
    void updateSampleRate(float sampleRate) override;
    // 1.
    int getNumWaveforms() override;
    // The shape (whatever the index) over `count` points; the cycles are
    // not used. The provider reads this module, which must outlive it.
    Corvane::SampleProvider* getWaveformProvider(int index, int count, int cycles) override;
    // The module's program name.
    std::string getWaveformName(int index) override;

    // The time in seconds of a time row's value (0 for other rows).
    float getEnvelopeTime(int parameter, float value) const;
    // The same time in control ticks at the module's processing and control
    // rates (0 without control ticks).
    int getEnvelopeTicks(int parameter, float value) const;
    const AdsrSettings& getAdsrSettings() const { return *adsrSettings; }
    AdsrSettings& getAdsrSettings() { return *adsrSettings; }

    // What a preview draws, from the module's own (unmodulated) values:
    // delay, attack, hold, decay, sustain (-1: no fixed length) and release
    // in seconds; a zero delay is 0, a zero attack, hold, decay or release
    // kShortestPreviewTime.
    void getPreviewTimes(float* times) const;
    // The rising shape (curve "Curve1") and the falling one ("Curve2").
    float previewUpShape(float x) const;
    float previewDownShape(float x) const;
    float getPreviewSustain() const;

private:
    AdsrSettings* adsrSettings;  // owned through the module's settings
};

class VykADSR::Voice : public VykModulator::ModulatorVoice {
public:
    // The segment curve: (1 - k) e + k (1 - (1 - e)^9), computed through
    // u = 1 - (1 - e)^3 as (1 - k) e + k (u^3 - 3u^2 + 3u).
    static float variableShaper(float e, float k);

    using Envelope = Corvane::Dsp::MSEG<6, float, &variableShaper>;
    static constexpr int kNumPoints = 6;
    static constexpr int kSustainPoint = 4;
    static constexpr int kReleasePoint = 5;

    explicit Voice(Corvane::InternalSynth* module);
    ~Voice() override;

    float getModulationValue(int output) override;
    // The output becomes the envelope's next value.
    void tick() override;
    void handleParameterChange(int index, float value) override;
    // The frame's start, then the output is the level reached from point 0
    // through segments of no length.
    void started() override;
    // Note bookkeeping; at level 0 also trigger / release.
    void noteOn(char channel, unsigned char note, unsigned char velocity) override;
    void noteOff(char channel, unsigned char note, unsigned char velocity) override;
    // The release has ended.
    bool isDone() const override;

    // Starts the envelope from 0 with the gate on.
    void trigger();
    // Gate off; a segment from the present value to 0 over "Release".
    void release();
    // The stage lengths in ticks at the module's processing rate; a segment
    // under way keeps what it has left in time. Allocates nothing.
    void followProcessingRate();

    const Envelope& getEnvelope() const { return envelope; }
    float getOutput() const { return output; }
    bool isGateOn() const { return envelope.hold; }

private:
    VykADSR* getADSR() const { return static_cast<VykADSR*>(getModule()); }
    // A new length for one point; a running segment toward it stretches
    // from where it is.
    void setPointLength(int point, int ticks);
    // The value a release starts from.
    float presentValue() const;

    Envelope envelope;
    float output = 0.0f;
};

}  // namespace Vyk
