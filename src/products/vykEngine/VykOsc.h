#pragma once
// The base of the sound sources of a layer: the analog oscillators, the
// sampler and the layer's global oscillator parameters.
//
// It adds eight common parameters to the module base's three:
//
//   3 "Level"         0.5  linear gain before the settings' gain boost
//   4 "Pan"           0.5  equal-power pan (bipolar)
//   5 "Pitch"         0.5  whole semitones, -R..+R (bipolar, quantised)
//   6 "Tune"          0.5  fine tune, -50..+50 cents (bipolar)
//   7 "Pitch Shift"   0.5  continuous shift, -P..+P semitones (bipolar)
//   8 "Portamento"    0.0  glide time, up to the settings' maximum
//   9 "Keytrack low"  0.0  note number given to key 0 (value x 127)
//  10 "Keytrack hi"   1.0  note number given to key 127 (value x 127)
//
// with R = "transposeRange" and P = "pitchRange" of the oscillator settings.
// A concrete oscillator numbers its own parameters from 11 on and answers
// rows 0 to 10 through this class.
//
// The oscillator voice turns those parameters into frequency factors that a
// concrete voice multiplies into its pitch:
//   fine-tune ratio    2^(semitones / 12), semitones = Pitch + Tune + the
//                      instrument's transpose + the layer's global
//                      transpose and fine tune;
//   pitch-shift ratio  2^(semitones / 12), semitones = Pitch Shift + the
//                      layer's global pitch shift;
//   portamento ratio   glides linearly from (previous note's frequency / this
//                      note's) to 1.0, one step per control tick;
// plus the key-tracked note number, the layer's bend ratio and the output
// gains. A concrete voice hears of every change through oscFineTuneChanged,
// oscPitchShiftChanged and updatePortamento.
//
// The output gains reach the samples through a ramp (OscVoice::Gains):
// when the level or pan changes (a host parameter that jumps, a modulation
// at a control tick), the gains go there in a straight line over
// kGainRampMs, counted in the voice's own samples, so that the sound never
// steps; a voice starts at its gains.
//
// With every parameter at its default, a voice's ratios are all 1.0 and its
// key-tracked note is the played note.
//
// Module entry, beyond the module base's keys:
//   "keyTrackValid"  boolean  always written true; an entry without it gets
//                             "Keytrack low" 0 and "Keytrack hi" 1 (older
//                             writers stored other meanings there)
//   "ncop"           integer  number of common oscillator parameters, 8;
//                             a list written with another count is shifted
//                             so that the class's own parameters land on
//                             their indices
//   "pluginSettings" object   the oscillator settings (below) and the keys
//                             of the class's extension, flat in one object
//
// Threads: as the module base. Voices read the module's settings and last
// note on the audio thread without a lock.

#include "src/products/vykEngine/VykPlugin.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Vyk {

class VykOsc : public VykPlugin {
public:
    class OscSettings;
    class OscVoice;
    class ParentVoice;

    // Common oscillator parameters.
    static constexpr int kLevelParameter = 3;
    static constexpr int kPanParameter = 4;
    static constexpr int kPitchParameter = 5;
    static constexpr int kTuneParameter = 6;
    static constexpr int kPitchShiftParameter = 7;
    static constexpr int kPortamentoParameter = 8;
    static constexpr int kKeytrackLowParameter = 9;
    static constexpr int kKeytrackHighParameter = 10;
    // Parameters of the base; a concrete class's own start here.
    static constexpr int kNumOscParameters = 11;
    // Parameters 3 to 10, the count saved as "ncop".
    static constexpr int kNumCommonOscParameters = 8;
    // The module's last note when no voice has played since the start.
    static constexpr std::uint8_t kNoNote = 255;

    // Module entry keys.
    static const char* const kKeyTrackValidKey;        // "keyTrackValid"
    static const char* const kNumCommonOscParametersKey;  // "ncop"

    // Creates the oscillator settings; not started.
    VykOsc(Corvane::InternalPluginRegistry* registry, const std::string& uid);
    ~VykOsc() override;

    using VykPlugin::getState;
    using VykPlugin::setProgramState;
    using VykPlugin::setState;

    // The module base's start, then no last note.
    void start(Corvane::LocalEvents* events) override;
    void stop() override;
    int getNumInputs() const override { return 0; }
    int getNumOutputs() const override { return 2; }
    int getNumParameters() const override { return kNumOscParameters; }
    // Rows 3 to 10 above; others the module base's.
    std::string getParameterName(int index) const override;
    float getDefaultParameterValue(int index) const override;
    // Rows 4 to 7; others the module base's.
    bool isParameterBipolar(int index) const override;
    // "Pitch" sits on a whole semitone: value := int(value x 2R + 0.5) / 2R.
    // Nothing else changes, and nothing at all while R is not positive.
    void quantizeParameterValue(int index, float& value) override;
    // Rows 3 to 10 in their own units ("-6.0 dB", "C", "-12", "+0", "0",
    // "Off", "C5"); every other row, 0 to 2 included, the internal plug-in's
    // percent display. Values outside 0..1 show as the nearer end.
    std::string getParameterDisplay(int index, float value) const override;
    // Level 0: one voice per layer voice.
    ProcessingLevel getDefaultProcessingLevel() const override;
    // The module base's program state plus "keyTrackValid" and "ncop".
    void getProgramState(picojson::value& state, bool wholeState) const override;
    // The module base's read; then, for an entry without "keyTrackValid",
    // full key tracking (9 := 0, 10 := 1). False when the base refuses.
    bool setProgramState(const picojson::value& state, bool wholeState) override;
    // The module base's adaptation, then the list is shifted to the present
    // count of common oscillator parameters: an integer "ncop" n below 8
    // gets 8 - n defaults ("-") inserted at index n + 3; one above 8 loses
    // the n - 8 entries after index 10.
    void updateLegacyPresetParameters(std::vector<picojson::value>& values, const picojson::value& state) override;
    // True for an integer "ncop" other than 8, else the module base's answer.
    bool mustUpdateParametersForLegacyCompatibility(const std::vector<picojson::value>& values,
                                                   const picojson::value& state) override;

    // --- Operations added after the module base's ------------------------------

    // Whether a note-off may start voices of this module; false here.
    virtual bool canStartVoicesOnNoteOff() const;

    // --- Other operations ---------------------------------------------------------

    // int(R x 2 value + 0.5) - R.
    int getOscTransposeSemitones(float value) const;
    // (2 value - 1) x P.
    float getOscPitchShiftSemitones(float value) const;
    // 0 for 0, else int((0.99 value + 0.01) x maximum portamento time).
    int getPortamentoMs(float value) const;
    // The settings' gain boost as a factor.
    float getGainBoost() const;
    // The settings' "skipRenderingIfZeroLevel".
    bool dontRenderWhenZeroLevel() const;

    OscSettings& getOscSettings() const;
    // The note that last started a voice of this module, or kNoNote; shared
    // by all its voices for portamento.
    std::uint8_t getLastNote() const { return lastNote; }
    void setLastNote(std::uint8_t note) { lastNote = note; }

private:
    std::uint8_t lastNote = kNoNote;
};

// The settings of every oscillator module (its "pluginSettings"), with an
// optional extension: the settings object of a concrete class, whose keys
// live in the same flat JSON object.
//
//   "transposeRange"            integer  12     R: semitones of "Pitch" at
//                                               either end
//   "pitchRange"                integer  48     P: semitones of "Pitch Shift"
//                                               at either end
//   "maxPortaTime"              number   400.0  ms of "Portamento" at 1.0
//   "gainBoost"                 number   0.0    dB added to every level
//   "skipRenderingIfZeroLevel"  boolean  false  a voice at level 0 may be
//                                               skipped by its layer voice
//
// A key of another JSON type counts as missing.
class VykOsc::OscSettings : public VykPlugin::Settings {
public:
    static const char* const kTransposeRangeKey;
    static const char* const kPitchRangeKey;
    static const char* const kMaxPortaTimeKey;
    static const char* const kGainBoostKey;
    static const char* const kSkipRenderingIfZeroLevelKey;

    OscSettings();
    ~OscSettings() override;

    using VykPlugin::Settings::getState;
    using VykPlugin::Settings::setState;

    // The five keys, then the extension's keys, into `state` (made an
    // object when it is not one).
    void getState(picojson::value& state) override;
    // False for anything but an object, changing nothing. Otherwise the
    // defaults, then every key present, the boost factor, then the
    // extension reads the same object; true.
    bool setState(const picojson::value& state) override;
    // The defaults, the extension's too.
    void reset() override;
    // The defaults of this object only.
    void init();

    // Takes ownership of the class's settings object (may be null).
    void setExtension(std::unique_ptr<VykPlugin::Settings> settings);
    VykPlugin::Settings* getExtension() const { return extension.get(); }

    // 10^(dB / 20) of gainBoost.
    float getGainBoostFactor() const { return gainBoostFactor; }
    void setGainBoost(float dB);

    std::int64_t transposeRange = 12;
    std::int64_t pitchRange = 48;
    float maxPortaTime = 400.0f;
    float gainBoost = 0.0f;
    bool skipRenderingIfZeroLevel = false;

private:
    float gainBoostFactor = 1.0f;
    std::unique_ptr<VykPlugin::Settings> extension;
};

// The layer voice as its oscillator voices see it. The voice that plays an
// oscillator voice on behalf of a note (its parentVoice) supplies the layer's
// global tuning terms, its layer's current bend and its instrument's
// transpose through this face; an oscillator voice played without such a
// parent tunes with none of them (bend 1.0, every term 0).
class VykOsc::ParentVoice {
public:
    virtual ~ParentVoice();
    // The layer's global transpose, fine tune and pitch shift for this layer
    // voice, in semitones.
    virtual float getGlobalTransposeSemitones() const = 0;
    virtual float getGlobalFinetuneSemitones() const = 0;
    virtual float getGlobalPitchShiftSemitones() const = 0;
    // The layer's current pitch-bend ratio (1.0 centred).
    virtual float getLayerBend() const = 0;
    // The instrument's transpose, in semitones.
    virtual float getInstrumentTransposeSemitones() const = 0;
};

// The voice of every oscillator module. p_i below is the voice's modulated
// value of parameter i.
class VykOsc::OscVoice : public VykPlugin::VykVoice {
public:
    // How long a change of the output gains takes to reach the samples.
    static constexpr float kGainRampMs = 5.0f;

    // The gains the voice's samples get. While rampFrames is above 0 they
    // move towards the targets, sample by sample; the gains of a sample are
    // worked out from the targets and the frames left, so any cut of the
    // ramp into render calls gives the same gains to the bit.
    struct Gains {
        float left = 0.0f, right = 0.0f;  // of the last sample
        float targetLeft = 0.0f, targetRight = 0.0f;
        float stepLeft = 0.0f, stepRight = 0.0f;
        std::int32_t rampFrames = 0;
        bool primed = false;

        // The gains of the next sample.
        void next() { skip(1); }
        // The gains `frames` samples on.
        void skip(std::int32_t frames) {
            if (rampFrames <= 0) return;
            rampFrames = frames < rampFrames ? rampFrames - frames : 0;
            left = targetLeft - stepLeft * static_cast<float>(rampFrames);
            right = targetRight - stepRight * static_cast<float>(rampFrames);
        }
    };

    explicit OscVoice(Corvane::InternalSynth* module);
    ~OscVoice() override;

    // The gains start again at the first render; then the module voice's
    // start.
    void started() override;

    int getNumOutputs() const override { return 2; }
    // Starts the glide from the module's last note, computes the fine-tune
    // and pitch-shift ratios (without telling the concrete voice), then
    // records note, velocity and channel and marks the key held.
    void noteOn(char channel, unsigned char note, unsigned char velocity) override;
    // Marks the key released with a new release stamp.
    void noteOff(char channel, unsigned char note, unsigned char velocity) override;

    // --- Operations added after the module voice's, in slot order -----------

    // A ratio changed; nothing here.
    virtual void oscFineTuneChanged(float ratio);
    virtual void oscPitchShiftChanged(float ratio);
    virtual void updatePortamento(float ratio);

    // The modulations, then one step of a running glide (updatePortamento).
    void krateProcessing() override;
    // 5, 6: fine tune recomputed and told; 7: pitch shift recomputed and
    // told; 8: a glide that has not advanced yet takes the new time. Other
    // rows (0 to 4 and 9, 10 included) change nothing here.
    void handleParameterChange(int index, float value) override;

    // --- Other operations ---------------------------------------------------------

    // gain = p3 x boost; left = s(1 - p4) x gain, right = s(p4) x gain, with
    // s(x) ~ sin(pi x / 2), the fifth-order approximation.
    void getOutputLevels(float& left, float& right) const;
    // At the start of a render call (audio thread): the gains aim at
    // getOutputLevels(); a change starts a ramp of kGainRampMs from where
    // the gains are (the first call of a voice takes them at once).
    void aimGains();
    // A ramp is under way: the samples of this call get gains of their own.
    bool gainsMoving() const { return gains.rampFrames > 0; }
    // p3 is exactly 0 and the settings allow skipping.
    bool skipRendering() const;
    // The layer's current bend ratio; 1.0 without a parent layer voice.
    float getLayerBend() const;
    // 127 p9 + note x (p10 - p9).
    float getKeyTrackCorrectedNoteNum(std::uint8_t note) const;
    // Control ticks in a glide of p8's time at the module's processing rate.
    int getPortamentoSteps() const;
    // Starts a glide towards `note` from the module's last note (none when
    // there is no last note, it is the same note, or the time is 0); the
    // module's last note becomes `note`.
    void initPortamento(std::uint8_t note);
    void recomputeOscFineTune(bool notify);
    void recomputeOscPitchShift(bool notify);

    VykOsc* getOscModule() const { return static_cast<VykOsc*>(getModule()); }
    // The parent voice's tuning face, or null.
    ParentVoice* getParentTuning() const;

    float getFineTuneRatio() const { return fineTuneRatio; }
    float getPitchShiftRatio() const { return pitchShiftRatio; }
    float getPortamentoRatio() const { return portaCurrent; }
    int getPortamentoRemainingSteps() const { return portaRemaining; }

protected:
    Gains gains;
    // The frames of a ramp at the processing rate it was worked out for.
    float rampRate = 0.0f;
    float rampLength = 1.0f;
    float fineTuneRatio = 1.0f;
    float pitchShiftRatio = 1.0f;
    // The glide: steps in all, target, step, current ratio, steps left.
    std::int32_t portaTotalSteps = 0;
    float portaTarget = 1.0f;
    float portaIncrement = 0.0f;
    float portaCurrent = 1.0f;
    std::int32_t portaRemaining = 0;

private:
    float computePitchShiftRatio() const;
};

}  // namespace Vyk
