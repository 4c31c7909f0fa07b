#pragma once
// The fast sine LFO "lFSLFO": a sine LFO with two outputs a quarter cycle
// apart, computed without trigonometric calls per tick. Each voice turns a
// unit vector (x, y) by a fixed angle once per control tick and pulls its
// length back to 1 with one correction step; cosine and sine are computed
// only when the rate changes. It runs at level 1 unless moved.
//
// Outputs: 0 "Sine" = Min + (Max - Min) (x + 1) / 2 and 1 "Cos" =
// Min + (Max - Min) (y + 1) / 2, with Min and Max the voice's modulated
// values. A voice starts at x = 1, y = 0: "Sine" at its top, "Cos" at its
// middle and rising. Other output indices give 0.
//
// Parameters beyond the modulator's rows 0 to 6 (all 0..1, unipolar):
//    7 "Unused" 0.0   8 "Min" 0.0   9 "Max" 1.0
//   10 "Speed"  0.25  synced: the tempo division; else "%.2f Hz"
//   11 "Speed x" 0.5  "/16" ... "x16"
// Rate as the LFO's: f = minFreq + (maxFreq - minFreq) "Speed"^4 Hz (or the
// tempo division's frequency), m the multiplier; the angle per tick is
// 2 pi K f m / R (K frames per tick, R the processing rate), capped as the
// LFO's increment is at half a turn per tick: past pi the vector would in
// effect turn backwards at the wrong rate. The cap is the largest float
// below pi, so that the vector at the cap still turns forwards.
//
// Settings ("pluginSettings"): "minFreq" 0.1 and "maxFreq" 20, numbers in
// Hz. An angle that is not finite (settings far out of their sense) counts
// as 0: the vector stands instead of becoming NaN; so does a negative one,
// as in the LFO.

#include "src/products/vykEngine/VykModulator.h"
#include "src/products/vykEngine/modulators/ModulatorSettings.h"

#include <string>

namespace Vyk {

class VykFastSineLFO : public VykModulator {
public:
    class Voice;

    static const VykPluginInfo _pluginInfo;  // "lFSLFO", "Fast Sine LFO", "LFOs", 0x1e

    static constexpr int kUnusedOwnParameter = 7;
    static constexpr int kMinParameter = 8;
    static constexpr int kMaxParameter = 9;
    static constexpr int kSpeedParameter = 10;
    static constexpr int kSpeedMultiplierParameter = 11;
    static constexpr int kNumParameters = 12;

    static constexpr int kSineOutput = 0;
    static constexpr int kCosOutput = 1;
    static constexpr int kNumOutputs = 2;

    class VykFastSineLfoSettings : public ModulatorSettings {
    public:
        VykFastSineLfoSettings();

        float minFreq;
        float maxFreq;
    };

    VykFastSineLFO(Corvane::InternalPluginRegistry* registry, const std::string& uid);
    ~VykFastSineLFO() override;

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
    int getNumModulatorOutputs() const override;
    // "Sine", "Cos"; "" for other indices.
    std::string getModulatorOutputName(int output) const override;

    // Hz: the tempo division's frequency when synced, else
    // minFreq + (maxFreq - minFreq) value^4.
    float getLfoBaseFrequency(float value) const;
    // The angle per control tick in radians (double precision, rounded to
    // float): 2 pi K f m / R; 0 when not finite.
    float getAnglePerTick(float frequency, float multiplier) const;

    const VykFastSineLfoSettings& getFastSineSettings() const { return *sineSettings; }
    VykFastSineLfoSettings& getFastSineSettings() { return *sineSettings; }

private:
    VykFastSineLfoSettings* sineSettings;  // owned through the module's settings
};

class VykFastSineLFO::Voice : public VykModulator::ModulatorVoice {
public:
    explicit Voice(Corvane::InternalSynth* module);
    ~Voice() override;

    float getModulationValue(int output) override;
    // Turns the vector by the angle, corrects its length, updates the
    // outputs.
    void tick() override;
    void handleParameterChange(int index, float value) override;
    // The frame's start (the angle from the parameters), then the vector at
    // (1, 0).
    void started() override;
    void tempoChanged(float bpm) override;
    void tempoSyncChanged(bool synced) override;

    float getX() const { return x; }
    float getY() const { return y; }
    // The rotation's cosine and sine.
    float getCos() const { return a; }
    float getSin() const { return b; }

private:
    VykFastSineLFO* getSineLFO() const { return static_cast<VykFastSineLFO*>(getModule()); }
    // The rotation from the voice's modulated "Speed" value and a "Speed x"
    // value.
    void updateRotation(float speed, float multiplier);

    float a = 1.0f;
    float b = 0.0f;
    float x = 1.0f;
    float y = 0.0f;
    float o0 = 1.0f;
    float o1 = 0.0f;
};

}  // namespace Vyk
