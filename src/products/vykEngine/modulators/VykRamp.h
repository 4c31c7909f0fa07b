#pragma once
// The ramp "@Ramp": a one-shot modulator. When restarted, each voice moves
// from "Min" to "Max" along the shaping curve (ShapingCurve.h) over the time
// "Time" sets, then holds "Max". "Retrigger" restarts it; with the setting
// "triggerAtStartup" so do every note on that reaches a voice (at level 1
// the one the module's start sends) and every settings change. It runs at
// level 1 unless moved. A new voice stands at the end of its ramp.
//
// Parameters beyond the modulator's rows 0 to 6 (all 0..1, unipolar):
//    7 "Min"       0.0  default display
//    8 "Max"       1.0  default display
//    9 "Shape"     0.5  default display; s = 2 "Shape" - 1 bends the curve
//   10 "Time"      0.5  synced: the tempo division; else the duration
//                       ("%.2f ms" below a second, else "%.2f s")
//   11 "Retrigger" 0.0  "OFF" at exactly 0, else "ON"; restarts the ramp
//                       whenever it changes to 0.5 or above
// Duration of "Time" x: the tempo division's time when synced, else
// (minTime + (maxTime - minTime) x^2) / 1000 s. In control ticks:
// n = trunc(R T), R = processing rate / K ticks per second, bounded to
// 0..INT_MAX (a negative or non-finite time gives 0 ticks). A restarted
// ramp of 0 ticks, shorter than one tick, runs as a ramp of one: it reaches
// "Max" at the next tick.
//
// Per tick: with k of n ticks run the position is k / n (exactly 1 at the
// end); the output is Min + S(position, 2 Shape - 1) (Max - Min) with the
// voice's modulated values, recomputed every tick, also at the end.
//
// A change of "Time", of the tempo or of tempo sync stretches a running
// ramp from where it stands: the rest of the way, 1 - position, takes the
// share of the new duration it stands for, round(n (1 - position)) ticks
// and at least one, so the ramp goes on at the pace of the new duration
// without a jump and lands on exactly "Max" when the count runs out. A ramp
// at its end stays there.
//
// Settings ("pluginSettings"): "minTime" 10 and "maxTime" 10000 (numbers,
// ms), "triggerAtStartup" false.

#include "src/products/vykEngine/VykModulator.h"
#include "src/products/vykEngine/modulators/ModulatorPreview.h"
#include "src/products/vykEngine/modulators/ModulatorSettings.h"
#include "src/vstkit/SampleProvider.h"

#include <cstdint>
#include <string>

namespace Vyk {

class VykRamp : public VykModulator, public Corvane::ISampleDataProviderInterface {
public:
    class Voice;
    class Preview;

    static const VykPluginInfo _pluginInfo;  // "@Ramp", "Ramp", "Envelopes", 0x1e

    static constexpr int kMinParameter = 7;
    static constexpr int kMaxParameter = 8;
    static constexpr int kShapeParameter = 9;
    static constexpr int kTimeParameter = 10;
    static constexpr int kRetriggerParameter = 11;
    static constexpr int kNumParameters = 12;

    class VykRampSettings : public ModulatorSettings {
    public:
        VykRampSettings();

        float minTime;
        float maxTime;
        bool triggerAtStartup;
    };

    VykRamp(Corvane::InternalPluginRegistry* registry, const std::string& uid);
    ~VykRamp() override;

    std::string getPath() const override;
    std::string getName() const override;
    int getNumParameters() const override;
    std::string getParameterName(int index) const override;
    float getDefaultParameterValue(int index) const override;
    std::string getParameterDisplay(int index, float value) const override;
    // Renders nothing: the voices work per control tick.
    void render(float** inputs, float** outputs, int offset, int frames) override;
    Corvane::IVoiceManager* createVoiceManager() override;
    bool canBeSyncedToTempo() const override;
    const VykPluginInfo& getPluginInfo() const override;
    bool canBeUsedAsLayerMasterEnv() const override;

    // Preview: one curve, named after the module.
    int getNumWaveforms() override;
    Corvane::SampleProvider* getWaveformProvider(int index, int count, int cycles) override;
    std::string getWaveformName(int index) override;

    // The duration of a "Time" value in seconds.
    float getTotalTime(float value) const;
    // The same in control ticks (see above).
    std::int32_t getTotalTicks(float value) const;

    const VykRampSettings& getRampSettings() const { return *rampSettings; }
    VykRampSettings& getRampSettings() { return *rampSettings; }

private:
    VykRampSettings* rampSettings;  // owned through the module's settings
};

class VykRamp::Voice : public VykModulator::ModulatorVoice {
public:
    explicit Voice(Corvane::InternalSynth* module);
    ~Voice() override;

    float getModulationValue(int output) override;
    void tick() override;
    // The frame's start (a "Retrigger" at 0.5 or above restarts, "Time"
    // recomputes), then the output from where the ramp stands.
    void started() override;
    // Note bookkeeping; a restart with "triggerAtStartup".
    void noteOn(char channel, unsigned char note, unsigned char velocity) override;
    // No ticks left.
    bool isDone() const override;
    // A restart with "triggerAtStartup".
    void pluginSettingsChanged() override;
    void handleParameterChange(int index, float value) override;
    void tempoChanged(float bpm) override;
    void tempoSyncChanged(bool synced) override;

    // From "Min" again over the voice's modulated "Time".
    void retrigger();
    // The output from the position and the voice's modulated "Min", "Max",
    // "Shape".
    void updateCurrentValue();

    float getPosition() const { return position; }
    std::int32_t getRemaining() const { return remaining; }
    std::int32_t getTotal() const { return total; }

private:
    VykRamp* getRamp() const { return static_cast<VykRamp*>(getModule()); }
    // Stretches what is left of the ramp over a new duration in ticks.
    void recompute(std::int32_t ticks);

    float target = 1.0f;
    float step = 0.0f;
    float position = 1.0f;
    std::int32_t remaining = 0;
    std::int32_t total = 0;
    float value = 0.0f;
};

// The curve of the module's own "Min", "Max" and "Shape": value i is
// Min + (Max - Min) S(i cycles / count, 2 Shape - 1), the position kept
// within 0..1. Its values lie in 0..1.
class VykRamp::Preview : public ModulatorPreview {
public:
    Preview(const VykRamp* module, int count, int cycles);

    int getValuesRange() const override;

protected:
    void compute() override;

private:
    const VykRamp* module;
    int cycles;
};

}  // namespace Vyk
