/*
 * Extends the dispatcher with the VST 2.x requests and wraps the host callback in typed calls. An
 * opcode without a case in this dispatcher() goes on to AudioEffect::dispatcher. Text answers pass
 * through answerText and property records through answerRecord, so a virtual method fills private
 * memory before the host's buffer is written. Many defaults simply answer false or 0, and a
 * plug-in overrides those for the features it offers. The host calls rest on the inherited
 * callHost, which yields 0 without a callback; some of them replace that 0 with a fallback.
 */
#include "audioeffectx.h"

#include "aeffeditor.h"

#include <cstring>

namespace {

// Properties records go to the host with every text field terminated, whatever
// the plug-in wrote into them.
void terminate(VstParameterProperties& p) {
    // sizeof gives the full field size only because these are arrays inside the record. A text
    // that fills its field loses its last character to the zero.
    p.label[sizeof(p.label) - 1] = 0;
    p.shortLabel[sizeof(p.shortLabel) - 1] = 0;
    p.categoryLabel[sizeof(p.categoryLabel) - 1] = 0;
}

void terminate(VstPinProperties& p) {
    p.label[sizeof(p.label) - 1] = 0;
    p.shortLabel[sizeof(p.shortLabel) - 1] = 0;
}

// Runs fill on a zeroed copy and hands it to the host's record when fill
// answers true; the host's record is left alone otherwise.
template <typename Record, typename Fill>
VstIntPtr answerRecord(void* ptr, Fill fill) {
    if (!ptr) return 0;
    Record record;
    // Clears any padding as well as the fields, since the memcpy below hands over the whole record
    // byte for byte.
    std::memset(&record, 0, sizeof(record));
    if (!fill(&record)) return 0;
    terminate(record);
    std::memcpy(ptr, &record, sizeof(record));
    return 1;
}

}  // namespace

AudioEffectX::AudioEffectX(audioMasterCallback audioMaster, VstInt32 numPrograms, VstInt32 numParams)
    : AudioEffect(audioMaster, numPrograms, numParams) {}

AudioEffectX::~AudioEffectX() = default;

// A plug-in that overrides this has to pass unhandled opcodes here, or it loses both these cases
// and the base class ones, such as effOpen and effSetSampleRate.
VstIntPtr AudioEffectX::dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) {
    switch (opcode) {
        case effProcessEvents:
            return ptr ? processEvents(static_cast<VstEvents*>(ptr)) : 0;
        case effCanBeAutomated:
            return canParameterBeAutomated(index) ? 1 : 0;
        case effString2Parameter:
            // Unlike effCanDo, a null text is passed on here, so an override must test it before
            // reading.
            return string2parameter(index, static_cast<const char*>(ptr)) ? 1 : 0;
        case effGetProgramNameIndexed:
            return answerText(ptr, kVstMaxProgNameLen, [&](char* text) {
                // The category travels in value and the program number in index. When the method
                // answers false the buffer is still copied, so the host gets an empty string along
                // with 0.
                return getProgramNameIndexed(VstInt32(value), index, text) ? 1 : 0;
            });
        case effGetInputProperties:
            return answerRecord<VstPinProperties>(ptr, [&](VstPinProperties* p) { return getInputProperties(index, p); });
        case effGetOutputProperties:
            return answerRecord<VstPinProperties>(ptr,
                                                  [&](VstPinProperties* p) { return getOutputProperties(index, p); });
        case effGetPlugCategory:
            return getPlugCategory();
        case effSetBypass:
            return setBypass(value != 0) ? 1 : 0;
        case effGetEffectName:
            return answerText(ptr, kVstMaxEffectNameLen, [&](char* text) { return getEffectName(text) ? 1 : 0; });
        case effGetVendorString:
            return answerText(ptr, kVstMaxVendorStrLen, [&](char* text) { return getVendorString(text) ? 1 : 0; });
        case effGetProductString:
            return answerText(ptr, kVstMaxProductStrLen, [&](char* text) { return getProductString(text) ? 1 : 0; });
        case effGetVendorVersion:
            return getVendorVersion();
        case effVendorSpecific:
            return vendorSpecific(index, value, ptr, opt);
        case effCanDo:
            return ptr ? canDo(static_cast<const char*>(ptr)) : 0;
        case effGetTailSize:
            return getGetTailSize();
        case effGetParameterProperties:
            return answerRecord<VstParameterProperties>(
                ptr, [&](VstParameterProperties* p) { return getParameterProperties(index, p); });
        case effGetVstVersion:
            return getVstVersion();
        case effEditKeyDown:
        case effEditKeyUp: {
            if (!editor) return 0;
            VstKeyCode key{};
            key.character = index;
            // A code outside one byte becomes 0, not its low byte: 300 would otherwise turn into
            // 44, a different key.
            key.virt = value >= 0 && value < 256 ? static_cast<unsigned char>(value) : 0;
            // The modifier bits arrive as a float, so 2.0 becomes 2. The range test comes first
            // because converting a float that does not fit is undefined in C++; NaN fails the
            // comparison and gives 0.
            key.modifier = opt >= 0.f && opt < 256.f ? static_cast<unsigned char>(opt) : 0;
            bool used = opcode == effEditKeyDown ? editor->onKeyDown(key) : editor->onKeyUp(key);
            return used ? 1 : 0;
        }
        case effSetEditKnobMode:
            return editor && editor->setKnobMode(VstInt32(value)) ? 1 : 0;
        case effBeginSetProgram:
            return beginSetProgram() ? 1 : 0;
        case effEndSetProgram:
            return endSetProgram() ? 1 : 0;
        case effStartProcess:
            return startProcess();
        case effStopProcess:
            return stopProcess();
        case effSetProcessPrecision:
            return setProcessPrecision(VstInt32(value)) ? 1 : 0;
        case effGetNumMidiInputChannels:
            return getNumMidiInputChannels();
        case effGetNumMidiOutputChannels:
            return getNumMidiOutputChannels();
        default:
            // Returning the base result unchanged matters for answers that are not plain flags,
            // such as the byte count of effGetChunk.
            return AudioEffect::dispatcher(opcode, index, value, ptr, opt);
    }
}

// ---------------------------------------------------------------------------
// Defaults of the host → plug-in operations
// ---------------------------------------------------------------------------

VstInt32 AudioEffectX::processEvents(VstEvents* events) {
    (void)events;
    return 0;
}

bool AudioEffectX::canParameterBeAutomated(VstInt32 index) {
    (void)index;
    // Holds for whatever index is asked about; a plug-in with parameters that must stay out of
    // automation overrides this.
    return true;
}

bool AudioEffectX::string2parameter(VstInt32 index, const char* text) {
    (void)index;
    (void)text;
    return false;
}

bool AudioEffectX::getParameterProperties(VstInt32 index, VstParameterProperties* properties) {
    (void)index;
    (void)properties;
    // False makes answerRecord return before its copy, so the host's record keeps its former
    // contents.
    return false;
}

bool AudioEffectX::getProgramNameIndexed(VstInt32 category, VstInt32 index, char* text) {
    (void)category;
    (void)index;
    (void)text;
    return false;
}

bool AudioEffectX::getInputProperties(VstInt32 index, VstPinProperties* properties) {
    (void)index;
    (void)properties;
    return false;
}

bool AudioEffectX::getOutputProperties(VstInt32 index, VstPinProperties* properties) {
    (void)index;
    (void)properties;
    return false;
}

VstPlugCategory AudioEffectX::getPlugCategory() {
    // Reads the flag at the time of the call, so the answer follows later changes to the record.
    return (cEffect.flags & effFlagsIsSynth) ? kPlugCategSynth : kPlugCategUnknown;
}

bool AudioEffectX::setBypass(bool onOff) {
    (void)onOff;
    return false;
}

bool AudioEffectX::getEffectName(char* name) {
    (void)name;
    return false;
}

bool AudioEffectX::getVendorString(char* text) {
    (void)text;
    return false;
}

bool AudioEffectX::getProductString(char* text) {
    (void)text;
    return false;
}

VstIntPtr AudioEffectX::vendorSpecific(VstInt32 lArg, VstIntPtr lArg2, void* ptrArg, float floatArg) {
    (void)lArg;
    (void)lArg2;
    (void)ptrArg;
    (void)floatArg;
    return 0;
}

VstInt32 AudioEffectX::canDo(const char* text) {
    (void)text;
    return 0;
}

// Only answers whether the precision is possible and stores nothing. 32 bit is accepted regardless
// of flags, 64 bit only after canDoubleReplacing() has set its flag, and other values are refused.
bool AudioEffectX::setProcessPrecision(VstInt32 precision) {
    if (precision == kVstProcessPrecision32) return true;
    return precision == kVstProcessPrecision64 && (cEffect.flags & effFlagsCanDoubleReplacing) != 0;
}

// ---------------------------------------------------------------------------
// Host calls
// ---------------------------------------------------------------------------

VstTimeInfo* AudioEffectX::getTimeInfo(VstInt32 filter) {
    // The host answers with a pointer packed in an integer. It is null without a callback, so
    // callers must test it before use.
    return reinterpret_cast<VstTimeInfo*>(callHost(audioMasterGetTime, 0, filter));
}

bool AudioEffectX::sendVstEventsToHost(VstEvents* events) {
    // Only an answer of exactly 1 counts as success; null events are refused without calling the
    // host.
    return events && callHost(audioMasterProcessEvents, 0, 0, events) == 1;
}

void AudioEffectX::wantEvents(VstInt32 filter) { callHost(audioMasterWantMidi, 0, filter); }

bool AudioEffectX::ioChanged() { return callHost(audioMasterIOChanged) != 0; }

double AudioEffectX::updateSampleRate() {
    VstIntPtr rate = callHost(audioMasterGetSampleRate);
    // The answer is an integer, so a fractional rate cannot come through. A host answering 0
    // leaves the last known rate, 44100 at first. The member is set directly, so an overridden
    // setSampleRate does not run.
    if (rate > 0) sampleRate = float(rate);
    return sampleRate;
}

VstInt32 AudioEffectX::updateBlockSize() {
    VstIntPtr size = callHost(audioMasterGetBlockSize);
    // The bounds keep the cast from wrapping; an answer outside them leaves the previous block
    // size in force.
    if (size > 0 && size <= 0x7fffffff) blockSize = VstInt32(size);
    return blockSize;
}

VstInt32 AudioEffectX::getInputLatency() { return VstInt32(callHost(audioMasterGetInputLatency)); }

VstInt32 AudioEffectX::getOutputLatency() { return VstInt32(callHost(audioMasterGetOutputLatency)); }

VstInt32 AudioEffectX::getCurrentProcessLevel() { return VstInt32(callHost(audioMasterGetCurrentProcessLevel)); }

VstInt32 AudioEffectX::getAutomationState() { return VstInt32(callHost(audioMasterGetAutomationState)); }

// Uses answerText in the opposite direction: the host fills the scratch buffer and text is the
// caller's, which needs room for kVstMaxVendorStrLen bytes. With a null text the host is still
// asked and its answer returned, but nothing is copied.
bool AudioEffectX::getHostVendorString(char* text) {
    // The host writes into room of our own; the caller gets it bounded.
    return answerText(text, kVstMaxVendorStrLen, [&](char* scratch) {
               return callHost(audioMasterGetVendorString, 0, 0, scratch) != 0 ? 1 : 0;
           }) != 0;
}

bool AudioEffectX::getHostProductString(char* text) {
    return answerText(text, kVstMaxProductStrLen, [&](char* scratch) {
               return callHost(audioMasterGetProductString, 0, 0, scratch) != 0 ? 1 : 0;
           }) != 0;
}

VstInt32 AudioEffectX::getHostVendorVersion() { return VstInt32(callHost(audioMasterGetVendorVersion)); }

VstIntPtr AudioEffectX::hostVendorSpecific(VstInt32 lArg1, VstIntPtr lArg2, void* ptrArg, float floatArg) {
    return callHost(audioMasterVendorSpecific, lArg1, lArg2, ptrArg, floatArg);
}

VstInt32 AudioEffectX::canHostDo(const char* text) {
    if (!text) return 0;
    // A negative answer counts as no, so -1 and 0 both give 0. The cast is needed because callHost
    // takes a non-const pointer.
    return callHost(audioMasterCanDo, 0, 0, const_cast<char*>(text)) > 0 ? 1 : 0;
}

VstInt32 AudioEffectX::getHostLanguage() {
    VstInt32 language = VstInt32(callHost(audioMasterGetLanguage));
    // Zero, which is also the result without a callback, falls back to English.
    return language != 0 ? language : kVstLangEnglish;
}

void* AudioEffectX::getDirectory() { return reinterpret_cast<void*>(callHost(audioMasterGetDirectory)); }

bool AudioEffectX::updateDisplay() { return callHost(audioMasterUpdateDisplay) != 0; }

bool AudioEffectX::sizeWindow(VstInt32 width, VstInt32 height) {
    // The width travels in index and the height in value.
    return callHost(audioMasterSizeWindow, width, height) != 0;
}

// Opens an edit of one parameter, for example when the mouse goes down on a knob. The
// setParameterAutomated calls follow, and endEdit with the same index closes it.
bool AudioEffectX::beginEdit(VstInt32 index) { return callHost(audioMasterBeginEdit, index) != 0; }

bool AudioEffectX::endEdit(VstInt32 index) { return callHost(audioMasterEndEdit, index) != 0; }
