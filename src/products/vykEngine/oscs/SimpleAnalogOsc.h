#pragma once
// The simple analog oscillator ("@SAnlg", "Analog Osc (Simple)"): one
// feedback-FM sub-oscillator of the analog oscillator's kind per layer
// voice, without unison, with hard sync to a hidden master oscillator.
//
// The master runs at the base increment M (the analog oscillator's F); the
// heard slave at min(M x 8^SlavePitch, 0.5), 0 to 3 octaves above. With
// sync on, every master period restarts the slave, so the sound keeps the
// master's period while Slave Pitch moves its partials.
//
// Own parameters (all unipolar):
//  11 "Brightness"    0.5  feedback smoothing
//  12 "Shape"         1.0  feedback shape, saw-like (0) to square-like (1)
//  13 "PW"            0.0  pulse-width warp
//  14 "Sub"           0.0  int(3x + 0.5) octaves down: "0" to "-3"
//  15 "Random Phase"  0.0  "OFF"/"ON": a random start phase at note-on
//  16 "Slave Pitch"   0.0  slave ratio 8^x
//  17 "Unused"        0.5
//  18 "Master Sync"   0.0  shown "ON" for any non-zero value; syncs from 0.5
//  19 "Gap"           0.0  flat part of the period, factor 1 to 20
//
// Settings ("pluginSettings"): the oscillator settings plus
//   "hiq"  boolean  false  fifth-order waveshaping; read at each note-on
//
// As in the analog oscillator, a change of the processing rate reaches every
// voice: DC blocker, brightness and the increments of a sounding note follow
// it.

#include "src/products/vykEngine/VykOsc.h"
#include "src/products/vykEngine/oscs/AnalogOscCommon.h"
#include "src/vstkit/SampleProvider.h"
#include "src/vstkit/audioDsp/AnalogFmSawSqrPWOscillator.h"

#include <string>

namespace Vyk {
namespace Osc {

class SimpleAnalogOsc : public VykOsc, public Corvane::ISampleDataProviderInterface {
public:
    class VykSimpleAnalogOscSettings;
    class Voice;

    static constexpr int kBrightnessParameter = 11;
    static constexpr int kShapeParameter = 12;
    static constexpr int kPulseWidthParameter = 13;
    static constexpr int kSubParameter = 14;
    static constexpr int kRandomPhaseParameter = 15;
    static constexpr int kSlavePitchParameter = 16;
    static constexpr int kUnusedOscParameter = 17;
    static constexpr int kMasterSyncParameter = 18;
    static constexpr int kGapParameter = 19;
    static constexpr int kNumParameters = 20;

    // "@SAnlg", "Analog Osc (Simple)", no category, level 0 only.
    static const VykPluginInfo _pluginInfo;

    SimpleAnalogOsc(Corvane::InternalPluginRegistry* registry, const std::string& uid);
    ~SimpleAnalogOsc() override;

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

    // One waveform of the slave, synced as the module's own Master Sync and
    // Slave Pitch say: `count` values over `cycles` slave periods (at most
    // one per 4 values), after one free-running settling run.
    Corvane::SampleProvider* getWaveformProvider(int index, int count, int cycles) override;
    // The program name, whatever the index.
    std::string getWaveformName(int index) override;
    int getNumWaveforms() override;

    bool useHiQuality() const;
};

class SimpleAnalogOsc::VykSimpleAnalogOscSettings : public VykPlugin::Settings {
public:
    static const char* const kHiqKey;  // "hiq"

    using VykPlugin::Settings::getState;
    using VykPlugin::Settings::setState;

    void getState(picojson::value& state) override;
    // Back to the default, then the key when present; true.
    bool setState(const picojson::value& state) override;
    void reset() override;

    bool hiq = false;
};

class SimpleAnalogOsc::Voice : public VykOsc::OscVoice {
public:
    explicit Voice(Corvane::InternalSynth* module);
    ~Voice() override;

    // Clears the DC blocker, note ratio, octave, master phase (-1), M and
    // sync, then the base start (every parameter applied).
    void started() override;
    void handleParameterChange(int index, float value) override;
    void bendChanged(float ratio) override;
    // Latches "hiq", the base note-on, the start phase (slave and master
    // alike) with the feedback cleared, note ratio, increments.
    void noteOn(char channel, unsigned char note, unsigned char velocity) override;
    void noteOff(char channel, unsigned char note, unsigned char velocity) override;
    void oscFineTuneChanged(float ratio) override;
    void oscPitchShiftChanged(float ratio) override;
    void updatePortamento(float ratio) override;
    // Adds `frames` frames from `offset` into outputs 0 and 1; true.
    bool renderMix(float** inputs, float** outputs, int offset, int frames) override;
    // This voice into `mine` and another voice of the module into `others`,
    // as renderMix gives each, in one loop (false, nothing done, when their
    // quality or sync settings differ).
    bool renderMixTogether(VykPlugin::VykVoice& other, float** mine, float** others, int frames) override;

    // Recomputes what depends on the module's processing rate (DC blocker,
    // brightness, the increments of a sounding note) when that rate is not
    // the one the voice last took. Allocates nothing.
    void followProcessingRate();

    SimpleAnalogOsc* getSimpleModule() const { return static_cast<SimpleAnalogOsc*>(getModule()); }
    const DcBlocker& getDcBlocker() const { return dcBlocker; }
    float getRate() const { return rate; }
    const Corvane::Dsp::AnalogFmSawSqrPWOscillator<float>& getSlave() const { return slave; }
    float getMasterIncrement() const { return masterIncrement; }
    float getMasterPhase() const { return masterPhase; }
    bool isSyncing() const { return masterSync; }

private:
    // M from the given factors and the stored note ratio and octave, then the
    // slave increment.
    void updateFrequencies(float fineTune, float pitchShift, float portamento, float bend);
    void updateSlaveIncrement();
    template <bool HiQuality, bool Sync>
    void renderFrames(float* left, float* right, int frames, float leftGain, float rightGain);
    // As renderFrames with the gains of a ramp under way, sample by sample.
    template <bool HiQuality, bool Sync>
    void renderFramesRamped(float* left, float* right, int frames);
    // This voice and `other` in one loop; Ramped: their gains step sample
    // by sample as renderFramesRamped steps them.
    template <bool HiQuality, bool Sync, bool Ramped>
    void renderFramesWith(Voice& other, float** mine, float** others, int frames);
    template <bool Ramped>
    void renderWith(Voice& other, float** mine, float** others, int frames);

    // A voice's oscillator, DC blocker and master phase in locals while a
    // run renders: next() is one sample after the DC blocker.
    template <bool HiQuality, bool Sync>
    struct Running {
        Corvane::Dsp::AnalogFmSawSqrPWOscillator<float> osc;
        DcBlocker blocker;
        float phase;
        float increment;

        explicit Running(const Voice& voice)
            : osc(voice.slave), blocker(voice.dcBlocker), phase(voice.masterPhase), increment(voice.masterIncrement) {}
        void store(Voice& voice) const {
            voice.slave = osc;
            voice.dcBlocker = blocker;
            voice.masterPhase = phase;
        }
        float next() {
            if (Sync) {
                phase += increment;
                if (phase > 1.0f) {
                    // The slave restarts with the master's new period; its
                    // own step below advances it once more.
                    phase -= 2.0f;
                    osc.phase = phase + osc.increment;
                    osc.y = 0.0f;
                }
            }
            return blocker.process(HiQuality ? osc.tickHq() : osc.tick());
        }
    };

    Corvane::Dsp::AnalogFmSawSqrPWOscillator<float> slave;
    DcBlocker dcBlocker;
    BrightnessCompensation brightness;
    float rate = 0.0f;
    // The key-tracked note number of the last note-on, for the note ratio.
    float keyTrackedNote = 0.0f;
    float noteRatio = 0.0f;
    float octaveFactor = 1.0f;
    float masterPhase = -1.0f;
    bool masterSync = false;
    float slaveRatio = 1.0f;
    float masterIncrement = 0.0f;
    bool hiQuality = false;
};

}  // namespace Osc
}  // namespace Vyk
