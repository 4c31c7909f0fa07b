#pragma once
// The base of the modulators whose value follows a 7-bit MIDI quantity: the
// controller and channel-pressure modulators (VykMidiCC.h) and the note
// number, velocity and release-velocity modulators (VykNoteModulators.h).
//
// A MIDI value v becomes a modulation value in three steps:
//   x = v / 127;
//   d = 0 when x <= minNorm, else 1 when x >= maxNorm, else
//       (x - minNorm) * invRange                       (the input range)
//   value = Min + S(d, 2 * Shape - 1) * (Max - Min)     (ShapingCurve.h)
// with Min, Max and Shape the module's own parameters 7 to 9 (not a voice's
// modulated values) and the input range from the settings. With min equal
// to max (or above it) the range is a step at minNorm. With the defaults
// the mapping is v / 127 exactly.
//
// Parameters beyond the modulator's rows 0 to 6 (all 0..1, unipolar, the
// default display):
//    7 "Min" 0.0    8 "Max" 1.0    9 "Shape" 0.5
//
// Settings ("pluginSettings"): "min" 0 and "max" 127, JSON integers, the
// lowest and highest MIDI value of the input range. A key of another JSON
// type keeps its default, like a missing key.
//
// Voices hold one value, given by every output; the concrete class's MIDI
// handlers set it, a start sets it to the mapping of input 0 (Min whenever
// min >= 0), and a tick changes nothing. A change of Min, Max, Shape or the
// settings applies from the next mapping.
//
// The editor's preview of the curve: one waveform, named after the module,
// whose value i of count is Min + (Max - Min) * shaperFunc(i * cycles /
// count, 2 * Shape - 1), in the range 0..1.
//
// Threads: the voices map on the thread that delivers MIDI to the instrument
// and renders it; the settings change on the UI thread.

#include "src/products/vykEngine/VykModulator.h"
#include "src/vstkit/SampleProvider.h"

#include <picojson.h>

#include <cstdint>
#include <string>

namespace Vyk {

class VykMidiModulator : public VykModulator, public Corvane::ISampleDataProviderInterface {
public:
    class Voice;
    class MidiModulatorSettings;
    class CurvePreview;

    static constexpr int kMinParameter = 7;
    static constexpr int kMaxParameter = 8;
    static constexpr int kShapeParameter = 9;
    static constexpr int kNumParameters = 10;

    // The modulator base on `registry`, default settings.
    VykMidiModulator(Corvane::InternalPluginRegistry* registry, const std::string& uid);
    ~VykMidiModulator() override;

    // 10.
    int getNumParameters() const override;
    // "Min", "Max", "Shape"; the modulator's below 7; "" beyond.
    std::string getParameterName(int index) const override;
    float getDefaultParameterValue(int index) const override;
    // Renders nothing: the voices follow MIDI.
    void render(float** inputs, float** outputs, int offset, int frames) override;
    // Every voice, playing then pooled, gets pluginSettingsChanged().
    void settingsClosed() override;

    // --- Preview ---------------------------------------------------------------------

    // 1.
    int getNumWaveforms() override;
    // A new CurvePreview of `count` values over `cycles` (the caller owns it
    // and deletes it before the module goes); `index` is not used.
    Corvane::SampleProvider* getWaveformProvider(int index, int count, int cycles) override;
    // getName(), whatever the index.
    std::string getWaveformName(int index) override;

    // --- Mapping ---------------------------------------------------------------------

    // S(d(x), s): the input range, then the shaping curve.
    float shaperFunc(float x, float s) const;
    // Min + shaperFunc(x, 2 Shape - 1) (Max - Min).
    float floatToModValue(float x) const;
    // floatToModValue(v / 127).
    float midiToModValue(std::uint8_t v) const;
    // min <= v <= max.
    bool isInClipRange(int v) const;
    // minNorm and maxNorm.
    float getMinClipRange() const;
    float getMaxClipRange() const;

    MidiModulatorSettings& getMidiSettings() const { return *midiSettings; }

private:
    MidiModulatorSettings* midiSettings;  // owned through the module's settings
};

class VykMidiModulator::MidiModulatorSettings : public VykPlugin::Settings {
public:
    static constexpr std::int64_t kDefaultMin = 0;
    static constexpr std::int64_t kDefaultMax = 127;

    MidiModulatorSettings();

    using VykPlugin::Settings::getState;
    using VykPlugin::Settings::setState;

    // {"min": min, "max": max} (integers), into `state` made an object.
    void getState(picojson::value& state) override;
    // Defaults first, then "min" and "max" when they are JSON integers, then
    // the derived values; true. A value that is not an object changes
    // nothing: false.
    bool setState(const picojson::value& state) override;
    // min 0, max 127 and their derived values.
    void reset() override;
    // Sets the range and recomputes the derived values.
    void setRange(std::int64_t minimum, std::int64_t maximum);

    std::int64_t min = kDefaultMin;
    std::int64_t max = kDefaultMax;
    // Derived: min / 127, max / 127, and 1 / (maxNorm - minNorm), or exactly
    // 1 when the two are equal (min equal to max).
    float minNorm = 0.0f;
    float maxNorm = 1.0f;
    float invRange = 1.0f;

private:
    void update();
};

// One value for every output.
class VykMidiModulator::Voice : public VykModulator::ModulatorVoice {
public:
    explicit Voice(Corvane::InternalSynth* module);
    ~Voice() override;

    // The value, whatever the output.
    float getModulationValue(int output) override;
    // Nothing: the value changes only with MIDI.
    void tick() override;
    // The frame's start, then the value is the mapping of input 0.
    void started() override;

    float getValue() const { return value; }

protected:
    VykMidiModulator* getMidiModulator() const { return static_cast<VykMidiModulator*>(getModule()); }

    float value = 0.0f;
};

// The curve as the editor shows it. Min, Max and Shape are read when the
// preview is made and by reloadValues(); the input range when a value is
// read. A count of 0 or less gives no values; a read beyond them gives 0.
class VykMidiModulator::CurvePreview : public Corvane::SampleProvider {
public:
    CurvePreview(const VykMidiModulator& module, int count, int cycles);

    std::uint64_t getNumberOfSamples() const override;
    float getSample(unsigned long i) const override;
    // kRangeUnipolar.
    int getValuesRange() const override;
    void reloadValues() override;

private:
    const VykMidiModulator& module;
    int count;
    float step;
    float minimum = 0.0f;
    float maximum = 1.0f;
    float shape = 0.0f;
};

}  // namespace Vyk
