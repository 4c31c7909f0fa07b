/*
 * Connects the plain function pointers in the host's effect record to a C++ object. The
 * constructor fills the record and stores the object's address in it; the entry points that do
 * work recover the object from there, call a virtual method and catch whatever it throws. Opcodes
 * go through dispatcher(), whose switch unpacks index, value, ptr and opt into calls such as
 * setProgram or getChunk. Traffic in the other direction goes through callHost. The record lives
 * inside the object, so effClose, which deletes the object, ends the life of both.
 */
#include "audioeffect.h"

#include "aeffeditor.h"

#include <cstring>

namespace {

// Answers null for a null record or an empty object field; the entry points test for that before
// they call anything.
AudioEffect* effectOf(AEffect* e) { return e ? static_cast<AudioEffect*>(e->object) : nullptr; }

template <typename Sample>
void silence(Sample** outputs, VstInt32 channels, VstInt32 frames) {
    // A negative count has to stop here: converted to size_t below it would become an enormous
    // length.
    if (!outputs || frames <= 0) return;
    for (VstInt32 c = 0; c < channels; ++c) {
        if (outputs[c]) std::memset(outputs[c], 0, sizeof(Sample) * size_t(frames));
    }
}

}  // namespace

AudioEffect::AudioEffect(audioMasterCallback audioMaster, VstInt32 numPrograms, VstInt32 numParams)
    : audioMaster(audioMaster),
      editor(nullptr),
      sampleRate(44100.f),
      blockSize(1024),
      numPrograms(numPrograms),
      numParams(numParams),
      curProgram(0) {
    // Must come before the assignments below. Fields not set here, such as uniqueID and
    // initialDelay, then read as 0 until a setter changes them.
    std::memset(&cEffect, 0, sizeof(cEffect));
    cEffect.magic = kEffectMagic;
    cEffect.dispatcher = dispatchEffectClass;
    cEffect.process = processClass;
    cEffect.setParameter = setParameterClass;
    cEffect.getParameter = getParameterClass;
    cEffect.numPrograms = numPrograms;
    cEffect.numParams = numParams;
    cEffect.numInputs = 1;
    cEffect.numOutputs = 2;
    cEffect.ioRatio = 1.f;
    cEffect.object = this;
    cEffect.version = 1;
    cEffect.processReplacing = processClassReplacing;
    // Installed for every instance, but the flags below do not announce it; a plug-in does that
    // with canDoubleReplacing().
    cEffect.processDoubleReplacing = processClassDoubleReplacing;
    // Replacing processing is mandatory in VST 2.4.
    cEffect.flags = effFlagsCanReplacing;
}

AudioEffect::~AudioEffect() {
    // Runs after the derived plug-in's destructor, so an editor's destructor must not rely on
    // members of the derived class.
    delete editor;
    editor = nullptr;
}

VstIntPtr AudioEffect::callHost(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) {
    return audioMaster ? audioMaster(&cEffect, opcode, index, value, ptr, opt) : 0;
}

VstIntPtr AudioEffect::dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) {
    switch (opcode) {
        case effOpen:
            open();
            return 0;
        case effClose:
            close();
            return 1;
        case effSetProgram:
            // The range is tested on the wide value, before narrowing. With 16 programs, 0 to 15
            // pass while -1 and 16 are ignored; 4294967296 is ignored too, although narrowing it
            // first would have given program 0.
            if (value >= 0 && value < numPrograms) setProgram(VstInt32(value));
            return 0;
        case effGetProgram:
            return getProgram();
        case effSetProgramName:
            if (ptr) {
                // The host's field may lack its terminating zero.
                char name[kVstMaxProgNameLen];
                vstCopyString(name, static_cast<const char*>(ptr), sizeof(name));
                setProgramName(name);
            }
            return 0;
        case effGetProgramName:
            return answerText(ptr, kVstMaxProgNameLen, [&](char* text) {
                getProgramName(text);
                return 0;
            });
        case effGetParamLabel:
            // The label is cut to 8 bytes: "Decibels" needs 9 with its terminating zero, so the
            // host receives "Decibel".
            return answerText(ptr, kVstMaxParamStrLen, [&](char* text) {
                getParameterLabel(index, text);
                return 0;
            });
        case effGetParamDisplay:
            return answerText(ptr, kParamTextSize, [&](char* text) {
                getParameterDisplay(index, text);
                return 0;
            });
        case effGetParamName:
            return answerText(ptr, kVstMaxParamStrLen, [&](char* text) {
                getParameterName(index, text);
                return 0;
            });
        case effSetSampleRate:
            setSampleRate(opt);
            return 0;
        case effSetBlockSize:
            setBlockSize(VstInt32(value));
            return 0;
        case effMainsChanged:
            if (value)
                resume();
            else
                suspend();
            return 0;
        case effEditGetRect:
            // The host's pointer is cleared before the editor is asked, so it reads null when
            // there is no editor or an override declines without writing.
            if (!ptr) return 0;
            *static_cast<ERect**>(ptr) = nullptr;
            return editor && editor->getRect(static_cast<ERect**>(ptr)) ? 1 : 0;
        case effEditOpen:
            return editor && editor->open(ptr) ? 1 : 0;
        case effEditClose:
            if (editor) editor->close();
            return 0;
        case effEditIdle:
            if (editor) editor->idle();
            return 0;
        case effGetChunk:
            if (!ptr) return 0;
            *static_cast<void**>(ptr) = nullptr;
            return getChunk(static_cast<void**>(ptr), index != 0);
        case effSetChunk:
            // Sizes that do not fit a positive VstInt32 are refused before the cast. A null
            // pointer passes only with size 0, so setChunk may see null data but never together
            // with bytes to read.
            if (value < 0 || value > 0x7fffffff || (!ptr && value > 0)) return 0;
            return setChunk(ptr, VstInt32(value), index != 0);
        default:
            return 0;
    }
}

void AudioEffect::processDoubleReplacing(double** inputs, double** outputs, VstInt32 sampleFrames) {
    (void)inputs;
    silence(outputs, cEffect.numOutputs, sampleFrames);
}

void AudioEffect::setParameterAutomated(VstInt32 index, float value) {
    // The new value is stored first, so a host that reads the parameter back during the automation
    // call already finds it.
    setParameter(index, value);
    callHost(audioMasterAutomate, index, 0, nullptr, value);
}

void AudioEffect::getParameterLabel(VstInt32 index, char* label) {
    (void)index;
    if (label) *label = 0;
}

void AudioEffect::getParameterDisplay(VstInt32 index, char* text) {
    (void)index;
    if (text) *text = 0;
}

void AudioEffect::getParameterName(VstInt32 index, char* text) {
    (void)index;
    if (text) *text = 0;
}

void AudioEffect::getProgramName(char* name) {
    if (name) *name = 0;
}

VstInt32 AudioEffect::getChunk(void** data, bool isPreset) {
    (void)isPreset;
    // With the size 0 returned below, this tells a caller that there is no state to save.
    if (data) *data = nullptr;
    return 0;
}

VstInt32 AudioEffect::setChunk(void* data, VstInt32 byteSize, bool isPreset) {
    (void)data;
    (void)byteSize;
    (void)isPreset;
    return 0;
}

// Passing null clears the flag and leaves the destructor nothing to delete, so whoever removes an
// editor takes over deleting it.
void AudioEffect::setEditor(AEffEditor* newEditor) {
    editor = newEditor;
    setFlag(effFlagsHasEditor, newEditor != nullptr);
}

VstInt32 AudioEffect::getMasterVersion() {
    VstInt32 version = VstInt32(callHost(audioMasterVersion));
    // Zero covers both a missing callback and a host that does not answer.
    return version != 0 ? version : 1;
}

VstInt32 AudioEffect::getCurrentUniqueId() { return VstInt32(callHost(audioMasterCurrentId)); }

void AudioEffect::masterIdle() { callHost(audioMasterIdle); }

// ---------------------------------------------------------------------------
// Entry points installed in the effect record.
// ---------------------------------------------------------------------------

VstIntPtr AudioEffect::dispatchEffectClass(AEffect* e, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                                           float opt) {
    AudioEffect* effect = effectOf(e);
    if (!effect) return 0;
    VstIntPtr result = 0;
    try {
        result = effect->dispatcher(opcode, index, value, ptr, opt);
    } catch (...) {
        result = 0;
    }
    // Tested outside the try block, so the object is deleted even when close() threw. The record e
    // is part of that object, so neither e nor effect may be touched after the delete.
    if (opcode == effClose) {
        // The record dies with its object: the host must not use it again.
        try {
            delete effect;
        } catch (...) {
        }
        return 1;
    }
    return result;
}

float AudioEffect::getParameterClass(AEffect* e, VstInt32 index) {
    AudioEffect* effect = effectOf(e);
    if (!effect) return 0.f;
    try {
        // The index is passed on as the host sent it; an override has to check its own range.
        return effect->getParameter(index);
    } catch (...) {
        return 0.f;
    }
}

void AudioEffect::setParameterClass(AEffect* e, VstInt32 index, float value) {
    AudioEffect* effect = effectOf(e);
    if (!effect) return;
    try {
        effect->setParameter(index, value);
    } catch (...) {
    }
}

// The accumulating process call is not part of VST 2.4 (hosts use
// processReplacing, which every instance supports); it leaves the host's
// buffers untouched, which adds nothing.
void AudioEffect::processClass(AEffect* e, float** inputs, float** outputs, VstInt32 sampleFrames) {
    (void)e;
    (void)inputs;
    (void)outputs;
    (void)sampleFrames;
}

void AudioEffect::processClassReplacing(AEffect* e, float** inputs, float** outputs, VstInt32 sampleFrames) {
    AudioEffect* effect = effectOf(e);
    if (!effect) return;
    try {
        effect->processReplacing(inputs, outputs, sampleFrames);
    } catch (...) {
        // The exception may have come halfway through a block, so whole channels are cleared,
        // including samples already written. For 512 frames that is 2048 bytes a channel here and
        // 4096 in the double version.
        silence(outputs, e->numOutputs, sampleFrames);
    }
}

void AudioEffect::processClassDoubleReplacing(AEffect* e, double** inputs, double** outputs, VstInt32 sampleFrames) {
    AudioEffect* effect = effectOf(e);
    if (!effect) return;
    try {
        effect->processDoubleReplacing(inputs, outputs, sampleFrames);
    } catch (...) {
        silence(outputs, e->numOutputs, sampleFrames);
    }
}
