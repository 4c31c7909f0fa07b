#pragma once
// The random modulator "lRAND": a sample-and-hold of uniform noise at
// control rate. Its one output holds Min + (Max - Min) r, with r drawn from
// the process-wide RandomGenerator (65536 levels in [0, 1)), and takes a new
// r at a steady rate, free or synced to the tempo. It runs at level 1 unless
// moved: one value stream for the layer; at level 0 every note starts with
// its own value.
//
// Parameters beyond the modulator's rows 0 to 6 (all 0..1, unipolar):
//    7 "Min"          0.5   default display
//    8 "Max"          1.0   default display
//    9 "Change speed" 0.0   synced: the tempo division; else "%.2f Hz"
// Frequency of "Change speed" x: the tempo division's when synced; else
// 0 Hz at exactly 0 (the value never changes), 19.9 x^4 + 0.1 Hz otherwise.
// Min and Max are neither clamped nor ordered: Min above Max inverts.
//
// Each tick the countdown falls by step = K f / R (K frames per tick, R the
// processing rate); when it goes below 0 it gains 1 and a new r is drawn,
// so new values come every 1 / step ticks on average. A step above 1 (a
// rate above one value per tick) draws a value every tick and keeps the
// countdown at 0 rather than letting it run off.

#include "src/products/vykEngine/VykModulator.h"

#include <string>

namespace Vyk {

class VykRandomModulator : public VykModulator {
public:
    class Voice;

    static const VykPluginInfo _pluginInfo;  // "lRAND", "Random", "Math", 0x1e

    static constexpr int kMinParameter = 7;
    static constexpr int kMaxParameter = 8;
    static constexpr int kChangeSpeedParameter = 9;
    static constexpr int kNumParameters = 10;

    VykRandomModulator(Corvane::InternalPluginRegistry* registry, const std::string& uid);
    ~VykRandomModulator() override;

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

    // Hz of a "Change speed" value (see above).
    float getRandomFrequency(float value) const;
    // The countdown's decrease per tick for a "Change speed" value.
    float getCountdownStep(float value) const;
};

class VykRandomModulator::Voice : public VykModulator::ModulatorVoice {
public:
    explicit Voice(Corvane::InternalSynth* module);
    ~Voice() override;

    // Min + (Max - Min) r for every output index.
    float getModulationValue(int output) override;
    void tick() override;
    // A new r and a full countdown, then the frame's start (which sets the
    // step).
    void started() override;
    void handleParameterChange(int index, float value) override;
    void tempoChanged(float bpm) override;
    void tempoSyncChanged(bool synced) override;

    float getValue() const { return value; }
    float getCountdown() const { return countdown; }
    float getStep() const { return step; }

private:
    VykRandomModulator* getRandom() const { return static_cast<VykRandomModulator*>(getModule()); }

    float countdown = 1.0f;
    float step = 0.5f;
    float value = 1.0f;
};

}  // namespace Vyk
