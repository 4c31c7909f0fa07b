#pragma once
// Four modulators that turn the notes being played into modulation values.
//
//                 tag        outputs                               level
// VykNoteCount    "nCnt"     "Total", "Trigger", "Legato"          1 only
// VykNotePosition "nPos"     "Note", "Note-24", "Note-12",         0 only
//                            "Note+12", "Note+24", "Note+7",
//                            "Note+19", "InRange"
// VykNoteVelocity "nVel"     one                                   0 only
// VykNoteOffVelocity "nOffVel" one                                 0 only
//
// The note count reads the held notes of its layer when it is read: n / 48
// ("Total", not limited to 1), 1 when n > 0 ("Trigger"), 1 when n > 1
// ("Legato"). It has only the modulator's parameters and no settings.
// Without a layer (an instrument's global modulator) it counts nothing yet:
// the instrument's own held-note count is not reachable from here.
//
// The other three are MIDI modulators (VykMidiModulator.h: "Min", "Max",
// "Shape", the input range "min" / "max"), with one voice per layer voice:
// - note number: outputs 0 to 6 are the mapping of (note + 0, -24, -12, +12,
//   +24, +7, +19) / 127, the sum taken within 0..127, computed when read (so
//   they follow a change of the parameters or the settings at once);
//   "InRange" is 1 while min <= note <= max, else 0, without mapping;
// - velocity: the mapping of the note-on velocity / 127, fixed at note-on;
// - release velocity: the mapping of 0 from note-on (Min with the default
//   range), then of the note-off velocity / 127.

#include "src/products/vykEngine/modulators/VykMidiModulator.h"

#include <cstdint>
#include <string>

namespace Vyk {

class VykNoteCount : public VykModulator {
public:
    class Voice;

    static const VykPluginInfo _pluginInfo;  // "nCnt", "Note Count", "MIDI", 0x16

    static constexpr int kTotalOutput = 0;
    static constexpr int kTriggerOutput = 1;
    static constexpr int kLegatoOutput = 2;
    static constexpr int kNumOutputs = 3;
    // The held-note count that "Total" shows as 1.
    static constexpr float kFullCount = 48.0f;

    VykNoteCount(Corvane::InternalPluginRegistry* registry, const std::string& uid);
    ~VykNoteCount() override;

    std::string getPath() const override;
    std::string getName() const override;
    // Renders nothing.
    void render(float** inputs, float** outputs, int offset, int frames) override;
    Corvane::IVoiceManager* createVoiceManager() override;
    // Level 1 only.
    bool isProcessingLevelSupported(ProcessingLevel level) const override;
    const VykPluginInfo& getPluginInfo() const override;
    int getNumModulatorOutputs() const override;
    // The names above; "" for other indices.
    std::string getModulatorOutputName(int output) const override;

    // The notes held now in the module's layer, or in its instrument when
    // it is a global modulator (0 with neither).
    std::uint32_t getHeldNotes() const;
};

class VykNoteCount::Voice : public VykModulator::ModulatorVoice {
public:
    explicit Voice(Corvane::InternalSynth* module);
    // From the count at this moment; 0 for other indices than the three.
    float getModulationValue(int output) override;
    // Nothing: the outputs are read from the counter.
    void tick() override;
};

class VykNotePosition : public VykMidiModulator {
public:
    class Voice;

    static const VykPluginInfo _pluginInfo;  // "nPos", "Note Number", "MIDI", 0x4a

    static constexpr int kInRangeOutput = 7;
    static constexpr int kNumOutputs = 8;

    VykNotePosition(Corvane::InternalPluginRegistry* registry, const std::string& uid);
    ~VykNotePosition() override;

    std::string getPath() const override;
    std::string getName() const override;
    Corvane::IVoiceManager* createVoiceManager() override;
    // Level 0 only.
    bool isProcessingLevelSupported(ProcessingLevel level) const override;
    const VykPluginInfo& getPluginInfo() const override;
    int getNumModulatorOutputs() const override;
    // The names above; "" for other indices.
    std::string getModulatorOutputName(int output) const override;

    // The interval that output 0 to 6 adds to the note; 0 for others.
    static int outputInterval(int output);
};

class VykNotePosition::Voice : public VykMidiModulator::Voice {
public:
    explicit Voice(Corvane::InternalSynth* module);
    // Note bookkeeping, then the note is kept.
    void noteOn(char channel, unsigned char note, unsigned char velocity) override;
    // As above; 0 for other indices than the eight.
    float getModulationValue(int output) override;

    std::int32_t getNote() const { return noteNumber; }

private:
    std::int32_t noteNumber = 0;
};

class VykNoteVelocity : public VykMidiModulator {
public:
    class Voice;

    static const VykPluginInfo _pluginInfo;  // "nVel", "Velocity", "MIDI", 0x4a

    VykNoteVelocity(Corvane::InternalPluginRegistry* registry, const std::string& uid);
    ~VykNoteVelocity() override;

    std::string getPath() const override;
    std::string getName() const override;
    Corvane::IVoiceManager* createVoiceManager() override;
    // Level 0 only.
    bool isProcessingLevelSupported(ProcessingLevel level) const override;
    const VykPluginInfo& getPluginInfo() const override;
};

class VykNoteVelocity::Voice : public VykMidiModulator::Voice {
public:
    explicit Voice(Corvane::InternalSynth* module);
    // Note bookkeeping, then the value is the mapping of velocity / 127.
    void noteOn(char channel, unsigned char note, unsigned char velocity) override;
};

class VykNoteOffVelocity : public VykMidiModulator {
public:
    class Voice;

    static const VykPluginInfo _pluginInfo;  // "nOffVel", "Release Velocity", "MIDI", 0x0a

    VykNoteOffVelocity(Corvane::InternalPluginRegistry* registry, const std::string& uid);
    ~VykNoteOffVelocity() override;

    std::string getPath() const override;
    std::string getName() const override;
    Corvane::IVoiceManager* createVoiceManager() override;
    // Level 0 only.
    bool isProcessingLevelSupported(ProcessingLevel level) const override;
    const VykPluginInfo& getPluginInfo() const override;
};

class VykNoteOffVelocity::Voice : public VykMidiModulator::Voice {
public:
    explicit Voice(Corvane::InternalSynth* module);
    // Note bookkeeping, then the value is the mapping of 0.
    void noteOn(char channel, unsigned char note, unsigned char velocity) override;
    // Note-off bookkeeping, then the value is the mapping of velocity / 127.
    void noteOff(char channel, unsigned char note, unsigned char velocity) override;
};

}  // namespace Vyk
