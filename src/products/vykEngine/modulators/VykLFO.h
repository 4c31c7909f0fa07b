#pragma once
// The low-frequency oscillator modulator "lLFO": five wave shapes picked
// from a configurable list, a free or tempo-synced rate with a power-of-two
// speed multiplier, an output between "Min" and "Max", a start phase per
// shape (or a random one), a retrigger input and an optional one-shot mode
// that stops after one cycle. Its voices step a SimpleLfo once per control
// tick. It runs at level 1 unless moved: one free-running voice for the
// layer; at level 0 every note starts its own.
//
// Parameters beyond the modulator's rows 0 to 6 (all 0..1, unipolar):
//    7 "Shape"        0.0   the name of the shape it picks
//    8 "Min"          0.0   default display      output at the shape's 0
//    9 "Max"          1.0   default display      output at the shape's 1
//   10 "Speed"        0.25  synced: the tempo division; else "%.2f Hz"
//   11 "Speed x"      0.5   "/16" ... "x16"
//   12 "Random Phase" 0.0   "OFF" at exactly 0, else "ON"
//   13 "Retrigger"    0.0   "OFF" at exactly 0, else "ON"; restarts the
//                           phase whenever it changes to 0.5 or above
//
// Rate: f = minFreq + (maxFreq - minFreq) "Speed"^4 Hz, or the tempo
// division's frequency when synced; m the multiplier of "Speed x"; the
// phase (one cycle spans 2 units) gains 2 min(K f m / R, 0.5) per tick (K
// frames per tick, R the processing rate): at most half a cycle.
//
// Settings ("pluginSettings"):
//   "minFreq" 0.1, "maxFreq" 20          numbers, Hz
//   "startPhases" [-1, -1, 0, -0.5, -1]  the start phase of shapes 0 to 4,
//                                        each within -1..1
//   "legacyMode" false                   true: "Speed x" is forced to /2
//                                        after a state load
//   "oneShot" false                      stop after one cycle
//   "shapes" "[0,1,2,3,4]"               the text of a JSON array of shape
//                                        numbers "Shape" picks from
// A new module has these values. A state without "pluginSettings" resets
// them with "legacyMode" true (states written before the settings existed);
// a state whose settings lack "shapes" gets the four shapes "[1,2,3,4]".
// Reading bounds what a hand-edited or damaged preset may hold:
// - "startPhases": an array of n <= 5 numbers (integers count as numbers)
//   fills the last n start phases (a four-entry array of the four-shape era
//   lands on shapes 1 to 4); a longer array gives its first five; each
//   phase is clamped to -1..1, and an entry that is not a number keeps its
//   default.
// - "shapes": the integers of the array, in order, at most kMaxShapes of
//   them; other elements are ignored. A text that is not an array, or holds
//   no integer, gives the default list [0,1,2,3,4]: an LFO always has a
//   shape. Entries outside 0..4 are kept: they output "Min", start at phase
//   0 and are displayed by their number.
// The text is written back from the list ("[0,1,2,3,4]", no blanks).
//
// Threads: settings are read and written on the UI thread; the voices read
// the shape list on the audio thread. The list lives in a fixed array so
// that a settings read racing a tick can at worst hand out a stale shape,
// never touch freed memory.

#include "src/products/vykEngine/VykModulator.h"
#include "src/products/vykEngine/modulators/ModulatorPreview.h"
#include "src/products/vykEngine/modulators/ModulatorSettings.h"
#include "src/vstkit/SampleProvider.h"
#include "src/vstkit/audioDsp/SimpleLfo.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

namespace Vyk {

class VykLFO : public VykModulator, public Corvane::ISampleDataProviderInterface {
public:
    class Voice;
    class Preview;
    class VykLfoSettings;

    static const VykPluginInfo _pluginInfo;  // "lLFO", "LFO", "LFOs", 0x1e

    static constexpr int kShapeParameter = 7;
    static constexpr int kMinParameter = 8;
    static constexpr int kMaxParameter = 9;
    static constexpr int kSpeedParameter = 10;
    static constexpr int kSpeedMultiplierParameter = 11;
    static constexpr int kRandomPhaseParameter = 12;
    static constexpr int kRetriggerParameter = 13;
    static constexpr int kNumParameters = 14;

    using Lfo = Corvane::Dsp::SimpleLfo<float>;
    static constexpr int kNumLfoShapes = 5;
    // The "Speed x" value a legacy state is given: the multiplier 1/2.
    static constexpr float kLegacySpeedMultiplier = 0.375f;

    VykLFO(Corvane::InternalPluginRegistry* registry, const std::string& uid);
    ~VykLFO() override;

    std::string getPath() const override;
    std::string getName() const override;
    int getNumParameters() const override;
    std::string getParameterName(int index) const override;
    float getDefaultParameterValue(int index) const override;
    std::string getParameterDisplay(int index, float value) const override;
    // The module base's load; when it succeeds in legacy mode, "Speed x"
    // becomes 0.375 (/2).
    bool setProgramState(const picojson::value& state, bool wholeState) override;
    // Renders nothing: the voices work per control tick.
    void render(float** inputs, float** outputs, int offset, int frames) override;
    Corvane::IVoiceManager* createVoiceManager() override;
    bool canBeSyncedToTempo() const override;
    const VykPluginInfo& getPluginInfo() const override;

    // Preview: five waveforms named after the shapes; a provider draws the
    // module's current shape whatever the index.
    int getNumWaveforms() override;
    Corvane::SampleProvider* getWaveformProvider(int index, int count, int cycles) override;
    std::string getWaveformName(int index) override;

    // The shape number that "Shape" `value` picks from the list:
    // index trunc((n - 1) value + 0.5), bounded to the list.
    std::int32_t getLfoShape(float value) const;
    // Hz: the tempo division's frequency when synced, else
    // minFreq + (maxFreq - minFreq) value^4.
    float getLfoBaseFrequency(float value) const;
    // A random phase in [-1, 1) when the module's own "Random Phase" is not
    // exactly 0, else the shape's start phase (0 for a shape outside 0..4).
    float getLfoInitialPhase(std::int32_t shape) const;
    // The phase gained per control tick for a base frequency and a
    // multiplier: 2 min(K f m / R, 0.5), and 0 for anything that is not a
    // positive number.
    float getPhaseIncrement(float frequency, float multiplier) const;
    bool isOneShot() const;
    // The count of entries in the shape list (never 0).
    int getNumLfoShapes() const;
    // The name of shape number `shape`, its number for one outside 0..4.
    static std::string getShapeName(std::int32_t shape);

    const VykLfoSettings& getLfoSettings() const { return *lfoSettings; }
    VykLfoSettings& getLfoSettings() { return *lfoSettings; }

private:
    VykLfoSettings* lfoSettings;  // owned through the module's settings
};

class VykLFO::VykLfoSettings : public ModulatorSettings {
public:
    static constexpr int kNumStartPhases = VykLFO::kNumLfoShapes;
    // The longest shape list kept.
    static constexpr int kMaxShapes = 64;
    // The names of shapes 0 to 4.
    static const char* const _modes[kNumStartPhases];

    VykLfoSettings();

    using ModulatorSettings::getState;
    using ModulatorSettings::setState;

    // Every field, "startPhases" as an array of numbers.
    void getState(picojson::value& state) override;
    // Defaults first, then each present key (see the top of this file).
    bool setState(const picojson::value& state) override;
    // The defaults with "legacyMode" true.
    void reset() override;

    // Sets the text and rebuilds the list from it (then the text from the
    // list).
    void setShapesText(const std::string& text);
    const std::string& getShapesText() const { return shapes; }
    int getNumShapes() const;
    // Entry `index` of the list, bounded to it.
    std::int64_t getShape(int index) const;
    float getStartPhase(int shape) const;
    void setStartPhase(int shape, float phase);

    float minFreq;
    float maxFreq;
    bool legacyMode;
    bool oneShot;

private:
    void restoreStartPhases();
    // Each start phase of the state, held to -1..1; an entry that is no
    // number is refused (Corvane::Json::OutOfRange). With `store`, taken.
    void readStartPhases(const picojson::value& state, bool store);

    std::array<float, kNumStartPhases> startPhases{};
    std::string shapes;
    std::array<std::atomic<std::int64_t>, kMaxShapes> shapeList{};
    std::atomic<int> numShapes{0};
};

// The per-tick LFO of one voice. Its one output is
// Min + (Max - Min) o, with o the shape value of the phase before the last
// step and Min, Max the voice's modulated values.
class VykLFO::Voice : public VykModulator::ModulatorVoice {
public:
    explicit Voice(Corvane::InternalSynth* module);
    ~Voice() override;

    float getModulationValue(int output) override;
    // One-shot: stops for good once a cycle's worth of phase has run. Else
    // o becomes the shape value of the phase, then the phase steps.
    void tick() override;
    void handleParameterChange(int index, float value) override;
    // The frame's start (shape and increment from the parameters), then the
    // start phase of the shape, its value, and a fresh one-shot.
    void started() override;
    void tempoChanged(float bpm) override;
    void tempoSyncChanged(bool synced) override;

    // The phase to the start phase of the current shape, o its value, the
    // one-shot re-armed.
    void restartPhase();

    const Lfo& getLfo() const { return lfo; }
    float getShapeValue() const { return shapeValue; }
    float getRemainingTravel() const { return remainingTravel; }

private:
    VykLFO* getLFO() const { return static_cast<VykLFO*>(getModule()); }
    // The increment from the voice's modulated "Speed" and `multiplier`.
    void updateIncrement(float speed, float multiplier);

    Lfo lfo;
    float shapeValue = 0.0f;
    float remainingTravel = 2.0f;
    bool oneShot = false;
};

// The preview of the module's current shape: `count` points over `cycles`
// cycles, point i at phase 2 frac(i cycles / count) - 1 with the value
// 2 (Min + (Max - Min) o) - 1, all from the module's own values (so it spans
// -1..1 and shows no random phase).
class VykLFO::Preview : public ModulatorPreview {
public:
    Preview(const VykLFO* module, int count, int cycles);

protected:
    void compute() override;

private:
    const VykLFO* module;
    int cycles;
};

}  // namespace Vyk
