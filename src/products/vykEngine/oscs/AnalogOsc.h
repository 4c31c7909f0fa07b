#pragma once
// The analog oscillator ("@Anlg", "Analog Osc"): per layer voice, four
// feedback-FM sub-oscillators running from a saw-like (Shape 0) to a
// square-like (Shape 1) wave, with a pulse-width warp, a gap, brightness,
// four unison layouts with detuning, an octave shift and optional random
// start phases. Their mean passes a 20 Hz DC blocker and is panned
// (equal power) into two channels.
//
// Own parameters (all unipolar):
//  11 "Brightness"     0.5  feedback smoothing of all four sub-oscillators
//  12 "Unison mode"    0.0  int(3x): "-.-.4", "-.1.3", "-.2.2", "1.1.2"
//                           (sub-oscillators two octaves down, one octave
//                           down, at pitch)
//  13 "Unison detune"  0.5  spread of the detuned sub-oscillators
//  14 "Shape"          1.0  feedback shape
//  15 "PW"             0.0  pulse-width warp
//  16 "Sub"            0.0  int(3x + 0.5) octaves down: "0" to "-3"
//  17 "Random Phase"   0.0  "OFF"/"ON": random start phases at note-on
//  18 "Gap"            0.0  flat part of the period, factor 1 to 20
//
// Tuning: the base increment is F = portamento x bend x pitch shift x n x
// fine tune x octave, n = note frequency / rate; a period spans 2 units of
// phase, so note 69 with every factor at 1 sounds at 220 Hz. No increment
// exceeds 0.5 (a quarter of the rate).
//
// Settings ("pluginSettings"): the oscillator settings plus
//   "legacyDetuning"  boolean  true   the older, narrower detune curve;
//                                     read at each "Unison detune" change
//   "hiq"             boolean  false  fifth-order waveshaping; read at each
//                                     note-on
// A key of another JSON type counts as missing.
//
// Not started, the module renders at its own sample rate; started, at the
// instance's processing rate. A voice's DC blocker, brightness cubic and note
// ratio follow that rate: a rate change recomputes them in every voice,
// playing or pooled, so a sounding note keeps its pitch in Hz.

#include "src/products/vykEngine/VykOsc.h"
#include "src/products/vykEngine/oscs/AnalogOscCommon.h"
#include "src/vstkit/SampleProvider.h"
#include "src/vstkit/audioDsp/AnalogFmSawSqrPWOscillator.h"

#include <string>

namespace Vyk {
namespace Osc {

class AnalogOsc : public VykOsc, public Corvane::ISampleDataProviderInterface {
public:
    class VykAnalogOscSettings;
    class Voice;

    static constexpr int kBrightnessParameter = 11;
    static constexpr int kUnisonModeParameter = 12;
    static constexpr int kUnisonDetuneParameter = 13;
    static constexpr int kShapeParameter = 14;
    static constexpr int kPulseWidthParameter = 15;
    static constexpr int kSubParameter = 16;
    static constexpr int kRandomPhaseParameter = 17;
    static constexpr int kGapParameter = 18;
    static constexpr int kNumParameters = 19;

    // "@Anlg", "Analog Osc", no category, level 0 only.
    static const VykPluginInfo _pluginInfo;

    AnalogOsc(Corvane::InternalPluginRegistry* registry, const std::string& uid);
    ~AnalogOsc() override;

    std::string getPath() const override;
    std::string getName() const override;
    int getNumParameters() const override { return kNumParameters; }
    std::string getParameterName(int index) const override;
    float getDefaultParameterValue(int index) const override;
    std::string getParameterDisplay(int index, float value) const override;
    // Mixes the playing voices into the outputs.
    void render(float** inputs, float** outputs, int offset, int frames) override;
    // Every voice, playing or pooled, takes the new processing rate.
    void updateSampleRate(float sampleRate) override;
    // 96 voices at level 0, 1 at any other.
    Corvane::IVoiceManager* createVoiceManager() override;
    const VykPluginInfo& getPluginInfo() const override;

    // One waveform: a single sub-oscillator with the module's own Brightness,
    // Shape, PW and Gap, `count` values over `cycles` periods (at most one
    // period per 4 values), after one settling run.
    Corvane::SampleProvider* getWaveformProvider(int index, int count, int cycles) override;
    // The program name, whatever the index.
    std::string getWaveformName(int index) override;
    int getNumWaveforms() override;

    bool useLegacyDetuning() const;
    bool useHiQuality() const;
    VykAnalogOscSettings& getAnalogSettings() const;
};

class AnalogOsc::VykAnalogOscSettings : public VykPlugin::Settings {
public:
    static const char* const kLegacyDetuningKey;  // "legacyDetuning"
    static const char* const kHiqKey;             // "hiq"

    using VykPlugin::Settings::getState;
    using VykPlugin::Settings::setState;

    // Writes both keys into `state`.
    void getState(picojson::value& state) override;
    // Both back to their defaults, then each key present; true.
    bool setState(const picojson::value& state) override;
    void reset() override;

    bool legacyDetuning = true;
    bool hiq = false;
};

class AnalogOsc::Voice : public VykOsc::OscVoice {
public:
    explicit Voice(Corvane::InternalSynth* module);
    ~Voice() override;

    // Clears the DC blocker, the note ratio and the octave, then the base
    // start (every parameter applied).
    void started() override;
    void handleParameterChange(int index, float value) override;
    void bendChanged(float ratio) override;
    // Latches "hiq", the base note-on, start phases, note ratio, increments.
    // The feedback states start at rest, the phases at 0 or at random.
    void noteOn(char channel, unsigned char note, unsigned char velocity) override;
    void noteOff(char channel, unsigned char note, unsigned char velocity) override;
    void oscFineTuneChanged(float ratio) override;
    void oscPitchShiftChanged(float ratio) override;
    void updatePortamento(float ratio) override;
    // Adds `frames` frames from `offset` into outputs 0 and 1; true.
    bool renderMix(float** inputs, float** outputs, int offset, int frames) override;
    // This voice into `mine` and another voice of the module into `others`,
    // as renderMix gives each, in one pass (false, nothing done, when the
    // two do not share their quality setting).
    bool renderMixTogether(VykPlugin::VykVoice& other, float** mine, float** others, int frames) override;
    // The same for four voices, where the processor has AVX (false, nothing
    // done, without it or when their quality settings differ).
    bool renderMixFour(VykPlugin::VykVoice* const others[3], float** const buffers[4], int frames) override;

    // Recomputes what depends on the module's processing rate (DC blocker,
    // brightness, the note ratio of a sounding note) when that rate is not
    // the one the voice last took. Allocates nothing.
    void followProcessingRate();

    AnalogOsc* getAnalogModule() const { return static_cast<AnalogOsc*>(getModule()); }
    const DcBlocker& getDcBlocker() const { return dcBlocker; }
    // The processing rate the voice's constants belong to.
    float getRate() const { return rate; }
    const Corvane::Dsp::AnalogFmSawSqrPWLayerOscillator<float>& getOscillator() const { return oscillator; }
    float getNoteRatio() const { return noteRatio; }
    float getOctaveFactor() const { return octaveFactor; }

private:
    // F from the given factors and the stored note ratio and octave, then the
    // four increments.
    void updateFrequencies(float fineTune, float pitchShift, float portamento, float bend);
    void updateDetuning(float x);
    template <bool HiQuality>
    void renderFrames(float* left, float* right, int frames, float leftGain, float rightGain);
    // As renderFrames with the gains of a ramp under way, sample by sample.
    template <bool HiQuality>
    void renderFramesRamped(float* left, float* right, int frames);
    // This voice and `other` in one pass; Ramped: their gains step sample
    // by sample as renderFramesRamped steps them.
    template <bool HiQuality, bool Ramped>
    void renderFramesWith(Voice& other, float** mine, float** others, int frames);

    Corvane::Dsp::AnalogFmSawSqrPWLayerOscillator<float> oscillator;
    DcBlocker dcBlocker;
    BrightnessCompensation brightness;
    float rate = 0.0f;
    // The key-tracked note number of the last note-on, for the note ratio.
    float keyTrackedNote = 0.0f;
    float noteRatio = 0.0f;
    float octaveFactor = 1.0f;
    bool hiQuality = false;
};

}  // namespace Osc
}  // namespace Vyk
