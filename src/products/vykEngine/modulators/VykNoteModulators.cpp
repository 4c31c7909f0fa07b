/*
 * Derives modulation from notes: how many are held, which one a voice plays, and how hard it was
 * struck or released. The count keeps nothing in its voice and asks the layer or the instrument at
 * each read. The note number keeps the raw note and maps it at each read, once per requested
 * output, whereas the two velocity modulators map once in their note handlers and return the
 * stored value. All but the count share the input range, curve and Min to Max mapping of the MIDI
 * modulator.
 */
#include "src/products/vykEngine/modulators/VykNoteModulators.h"
#include "src/products/vykEngine/VykInstrument.h"

#include "src/products/vykEngine/VykLayer.h"

namespace Vyk {

namespace {

// The order must match the output constants that getModulationValue() switches on, since names are
// looked up by output number.
const char* const kCountOutputNames[VykNoteCount::kNumOutputs] = {"Total", "Trigger", "Legato"};
const char* const kPositionOutputNames[VykNotePosition::kNumOutputs] = {
    "Note", "Note-24", "Note-12", "Note+12", "Note+24", "Note+7", "Note+19", "InRange"};
// Runs parallel to the names above: output 3 is "Note+12" and its entry is 12. "InRange" comes
// last and has no interval, so the table is one shorter than the names, and a new interval output
// has to go before it.
const int kPositionIntervals[VykNotePosition::kInRangeOutput] = {0, -24, -12, 12, 24, 7, 19};

template <std::size_t N>
std::string nameAt(const char* const (&names)[N], int index) {
    // N is taken from the table itself, so the bound follows its size. The negative test comes
    // before the cast, which would turn -1 into a huge index.
    if (index < 0 || static_cast<std::size_t>(index) >= N) return std::string();
    return names[index];
}

}  // namespace

// --- Note count --------------------------------------------------------------------

const VykPluginInfo VykNoteCount::_pluginInfo{"nCnt", "Note Count", "MIDI", 0x16};

VykNoteCount::VykNoteCount(Corvane::InternalPluginRegistry* registry, const std::string& uid)
    : VykModulator(registry, uid) {}

VykNoteCount::~VykNoteCount() = default;

std::string VykNoteCount::getPath() const { return _pluginInfo.tag; }

std::string VykNoteCount::getName() const { return _pluginInfo.name; }

void VykNoteCount::render(float** inputs, float** outputs, int offset, int frames) {
    (void)inputs;
    (void)outputs;
    (void)offset;
    (void)frames;
}

Corvane::IVoiceManager* VykNoteCount::createVoiceManager() { return newVoiceManager<Voice>(); }

bool VykNoteCount::isProcessingLevelSupported(ProcessingLevel level) const { return level == kPreFaderLevel; }

const VykPluginInfo& VykNoteCount::getPluginInfo() const { return _pluginInfo; }

int VykNoteCount::getNumModulatorOutputs() const { return kNumOutputs; }

std::string VykNoteCount::getModulatorOutputName(int output) const { return nameAt(kCountOutputNames, output); }

std::uint32_t VykNoteCount::getHeldNotes() const {
    // A global modulator (no owner layer) counts the instrument's notes.
    const VykLayer* layer = getOwnerLayer();
    // Without an instrument either, the count is 0, so all three outputs read 0.
    if (!layer) {
        const VykInstrument* instrument = getCurrentInstrument();
        return instrument ? instrument->getHeldNotesCount() : 0u;
    }
    const int held = layer->getHeldNotes();
    // A negative count becomes 0 here; cast directly, -1 would turn into 4294967295 and switch
    // "Trigger" and "Legato" on.
    return held > 0 ? static_cast<std::uint32_t>(held) : 0u;
}

VykNoteCount::Voice::Voice(Corvane::InternalSynth* module) : ModulatorVoice(module) {}

float VykNoteCount::Voice::getModulationValue(int output) {
    // Read afresh for each output, so the outputs follow key presses and releases without any note
    // handler in this voice. With two notes held, "Trigger" and "Legato" are both 1 and "Total" is
    // 2 / kFullCount; going back to one note drops "Legato" to 0. "Total" is not limited here.
    const std::uint32_t n = static_cast<const VykNoteCount*>(getModule())->getHeldNotes();
    switch (output) {
        case kTotalOutput:
            return static_cast<float>(n) / kFullCount;
        case kTriggerOutput:
            return n > 0 ? 1.0f : 0.0f;
        case kLegatoOutput:
            return n > 1 ? 1.0f : 0.0f;
        default:
            return 0.0f;
    }
}

// Names ModulationSource directly, so any tick work that ModulatorVoice has of its own is
// bypassed.
void VykNoteCount::Voice::tick() { Corvane::ModulationSource::tick(); }

// --- Note number -------------------------------------------------------------------

const VykPluginInfo VykNotePosition::_pluginInfo{"nPos", "Note Number", "MIDI", 0x4a};

VykNotePosition::VykNotePosition(Corvane::InternalPluginRegistry* registry, const std::string& uid)
    : VykMidiModulator(registry, uid) {}

VykNotePosition::~VykNotePosition() = default;

std::string VykNotePosition::getPath() const { return _pluginInfo.tag; }

std::string VykNotePosition::getName() const { return _pluginInfo.name; }

Corvane::IVoiceManager* VykNotePosition::createVoiceManager() { return newVoiceManager<Voice>(); }

// The value belongs to one note, so the module accepts only the level where each voice has its
// own.
bool VykNotePosition::isProcessingLevelSupported(ProcessingLevel level) const { return level == kPerVoiceLevel; }

const VykPluginInfo& VykNotePosition::getPluginInfo() const { return _pluginInfo; }

int VykNotePosition::getNumModulatorOutputs() const { return kNumOutputs; }

std::string VykNotePosition::getModulatorOutputName(int output) const {
    return nameAt(kPositionOutputNames, output);
}

int VykNotePosition::outputInterval(int output) {
    // "InRange" and unknown outputs get 0, which keeps the index inside the interval table.
    if (output < 0 || output >= kInRangeOutput) return 0;
    return kPositionIntervals[output];
}

VykNotePosition::Voice::Voice(Corvane::InternalSynth* module) : VykMidiModulator::Voice(module) {}

void VykNotePosition::Voice::noteOn(char channel, unsigned char note, unsigned char velocity) {
    VykMidiModulator::Voice::noteOn(channel, note, velocity);
    // Only the raw note is kept. Mapping waits until an output is read, so a change of Min, Max,
    // Shape or the input range also reaches notes already held.
    noteNumber = note;
}

float VykNotePosition::Voice::getModulationValue(int output) {
    const VykMidiModulator* module = getMidiModulator();
    // Tests the played note itself, with no interval, and gives a plain 0 or 1 that Min, Max and
    // Shape do not touch. With a range of 48 to 72, note 60 gives 1 and note 73 gives 0.
    if (output == kInRangeOutput) return module->isInClipRange(noteNumber) ? 1.0f : 0.0f;
    if (output < 0 || output > kInRangeOutput) return 0.0f;
    const int m = noteNumber + outputInterval(output);
    // Transposed notes are held at the ends of the MIDI range: note 120 on "Note+12" is 132 and
    // reads as 1, note 10 on "Note-24" is -14 and reads as 0. Note 60 on "Note+7" is 67 / 127,
    // about 0.528.
    const float x = m <= 0 ? 0.0f : (m >= 127 ? 1.0f : static_cast<float>(m) / 127.0f);
    return module->floatToModValue(x);
}

// --- Velocity ----------------------------------------------------------------------

const VykPluginInfo VykNoteVelocity::_pluginInfo{"nVel", "Velocity", "MIDI", 0x4a};

VykNoteVelocity::VykNoteVelocity(Corvane::InternalPluginRegistry* registry, const std::string& uid)
    : VykMidiModulator(registry, uid) {}

VykNoteVelocity::~VykNoteVelocity() = default;

std::string VykNoteVelocity::getPath() const { return _pluginInfo.tag; }

std::string VykNoteVelocity::getName() const { return _pluginInfo.name; }

Corvane::IVoiceManager* VykNoteVelocity::createVoiceManager() { return newVoiceManager<Voice>(); }

bool VykNoteVelocity::isProcessingLevelSupported(ProcessingLevel level) const { return level == kPerVoiceLevel; }

const VykPluginInfo& VykNoteVelocity::getPluginInfo() const { return _pluginInfo; }

VykNoteVelocity::Voice::Voice(Corvane::InternalSynth* module) : VykMidiModulator::Voice(module) {}

void VykNoteVelocity::Voice::noteOn(char channel, unsigned char note, unsigned char velocity) {
    VykMidiModulator::Voice::noteOn(channel, note, velocity);
    // Mapped once, after the base has handled the note, so this result is the one that stays. With
    // the default settings velocity 64 gives 64 / 127, about 0.504, and later changes to Min or
    // Max leave the held note as it is.
    value = getMidiModulator()->midiToModValue(velocity);
}

// --- Release velocity --------------------------------------------------------------

const VykPluginInfo VykNoteOffVelocity::_pluginInfo{"nOffVel", "Release Velocity", "MIDI", 0x0a};

VykNoteOffVelocity::VykNoteOffVelocity(Corvane::InternalPluginRegistry* registry, const std::string& uid)
    : VykMidiModulator(registry, uid) {}

VykNoteOffVelocity::~VykNoteOffVelocity() = default;

std::string VykNoteOffVelocity::getPath() const { return _pluginInfo.tag; }

std::string VykNoteOffVelocity::getName() const { return _pluginInfo.name; }

Corvane::IVoiceManager* VykNoteOffVelocity::createVoiceManager() { return newVoiceManager<Voice>(); }

bool VykNoteOffVelocity::isProcessingLevelSupported(ProcessingLevel level) const {
    return level == kPerVoiceLevel;
}

const VykPluginInfo& VykNoteOffVelocity::getPluginInfo() const { return _pluginInfo; }

VykNoteOffVelocity::Voice::Voice(Corvane::InternalSynth* module) : VykMidiModulator::Voice(module) {}

void VykNoteOffVelocity::Voice::noteOn(char channel, unsigned char note, unsigned char velocity) {
    VykMidiModulator::Voice::noteOn(channel, note, velocity);
    // The release velocity is not known while the key is down, so the voice holds the mapping of
    // 0. Setting it here also clears the value of an earlier release if the voice takes another
    // note.
    value = getMidiModulator()->floatToModValue(0.0f);
}

void VykNoteOffVelocity::Voice::noteOff(char channel, unsigned char note, unsigned char velocity) {
    VykMidiModulator::Voice::noteOff(channel, note, velocity);
    // From here on the voice reads the release velocity, so the value can jump at the moment of
    // release. A release velocity of 0 leaves it at the held value, provided the mapping has not
    // changed meanwhile.
    value = getMidiModulator()->midiToModValue(velocity);
}

}  // namespace Vyk
