#pragma once
// AudioEffect: the C++ side of a VST 2.4 plug-in instance. It owns the
// effect record (AEffect) that the host talks to, routes the host's core
// dispatcher opcodes to virtual methods, and offers the core host calls.
// AudioEffectX (audioeffectx.h) adds the 2.x extensions; plug-ins derive
// from that.
//
// Behaviour at the boundary, the same for every plug-in built on it:
// - Text answers (program, parameter, effect, vendor and product names, pin
//   and parameter labels) are written by the virtual methods into a zeroed
//   private buffer of kTextBufferSize bytes, then cut to the interface size
//   of the answer (kVstMaxParamStrLen, kVstMaxProgNameLen, ...) and always
//   terminated before they reach the host's buffer. Hosts differ in the room
//   they give (many give far more than the interface sizes); the interface
//   sizes are the ones every host honours.
// - Texts arriving from the host (program names) are bounded and terminated
//   before a virtual method sees them.
// - No C++ exception crosses into the host: an exception that reaches an
//   entry point is dropped; the dispatcher then answers 0 and a process call
//   leaves its outputs silent.
// - effClose runs close(), then deletes the object.

#include "aeffectx.h"

class AEffEditor;

class AudioEffect {
public:
    // Room a text-writing virtual method may use, terminating zero included.
    static constexpr size_t kTextBufferSize = 256;
    // Parameter displays. The interface names 8 bytes, but hosts have long
    // given far larger buffers and a value may be a word ("Triangle"), so
    // displays are cut at 32 bytes (31 characters and the terminating zero),
    // the size hosts commonly provide. Names and labels keep to the 8 bytes
    // (kVstMaxParamStrLen) the interface promises: a host that gives only
    // those is never written past; the full name is the label of
    // effGetParameterProperties.
    static constexpr size_t kParamTextSize = 32;

    AudioEffect(audioMasterCallback audioMaster, VstInt32 numPrograms, VstInt32 numParams);
    // Deletes the editor if one is still installed.
    virtual ~AudioEffect();

    AudioEffect(const AudioEffect&) = delete;
    AudioEffect& operator=(const AudioEffect&) = delete;

    // The host's requests. Overrides usually call this version for the
    // opcodes they do not handle themselves.
    virtual VstIntPtr dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt);

    // Lifecycle.
    virtual void open() {}                      // effOpen
    virtual void close() {}                     // effClose, before deletion
    virtual void suspend() {}                   // effMainsChanged 0
    virtual void resume() {}                    // effMainsChanged 1
    virtual void setSampleRate(float rate) { sampleRate = rate; }        // effSetSampleRate
    virtual void setBlockSize(VstInt32 size) { blockSize = size; }      // effSetBlockSize

    // Audio. inputs and outputs hold numInputs and numOutputs channels of
    // sampleFrames samples (at most the block size).
    virtual void processReplacing(float** inputs, float** outputs, VstInt32 sampleFrames) = 0;
    virtual void processDoubleReplacing(double** inputs, double** outputs, VstInt32 sampleFrames);

    // Parameters, values 0..1.
    virtual void setParameter(VstInt32 index, float value) {
        (void)index;
        (void)value;
    }
    virtual float getParameter(VstInt32 index) {
        (void)index;
        return 0.f;
    }
    // setParameter, then tells the host (audioMasterAutomate) so that it
    // records the change.
    virtual void setParameterAutomated(VstInt32 index, float value);
    virtual void getParameterLabel(VstInt32 index, char* label);    // unit, e.g. "dB"
    virtual void getParameterDisplay(VstInt32 index, char* text);   // value as text
    virtual void getParameterName(VstInt32 index, char* text);      // name

    // Programs.
    virtual VstInt32 getProgram() { return curProgram; }
    virtual void setProgram(VstInt32 program) { curProgram = program; }
    virtual void setProgramName(char* name) { (void)name; }
    virtual void getProgramName(char* name);

    // State chunks (with programsAreChunks): getChunk points *data at
    // memory the plug-in keeps valid until the next call and answers its
    // size; setChunk loads byteSize bytes. isPreset: one program rather
    // than the whole bank.
    virtual VstInt32 getChunk(void** data, bool isPreset = false);
    virtual VstInt32 setChunk(void* data, VstInt32 byteSize, bool isPreset = false);

    // Set-up, usually from the constructor.
    virtual void setUniqueID(VstInt32 id) { cEffect.uniqueID = id; }
    virtual void setNumInputs(VstInt32 inputs) { cEffect.numInputs = inputs; }
    virtual void setNumOutputs(VstInt32 outputs) { cEffect.numOutputs = outputs; }
    virtual void setInitialDelay(VstInt32 delay) { cEffect.initialDelay = delay; }
    virtual void canProcessReplacing(bool state = true) { setFlag(effFlagsCanReplacing, state); }
    virtual void canDoubleReplacing(bool state = true) { setFlag(effFlagsCanDoubleReplacing, state); }
    virtual void programsAreChunks(bool state = true) { setFlag(effFlagsProgramChunks, state); }
    // Installs the editor (owned from now on; a previous one is not deleted)
    // and sets the has-editor flag accordingly.
    virtual void setEditor(AEffEditor* newEditor);

    // What the instance knows.
    virtual float getSampleRate() { return sampleRate; }
    virtual VstInt32 getBlockSize() { return blockSize; }
    virtual AEffEditor* getEditor() { return editor; }
    virtual AEffect* getAeffect() { return &cEffect; }

    // Core host calls. Without a host callback they answer the defaults
    // noted.
    virtual VstInt32 getMasterVersion();      // the host's VST version; 1 when unknown
    virtual VstInt32 getCurrentUniqueId();    // audioMasterCurrentId; 0
    virtual void masterIdle();                // audioMasterIdle

protected:
    void setFlag(VstInt32 flag, bool state) {
        if (state)
            cEffect.flags |= flag;
        else
            cEffect.flags &= ~flag;
    }
    // Calls the host callback; 0 without one.
    VstIntPtr callHost(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr,
                       float opt = 0.f);

    audioMasterCallback audioMaster;
    AEffEditor* editor;
    float sampleRate;      // 44100 until the host sets it
    VstInt32 blockSize;    // 1024 until the host sets it
    VstInt32 numPrograms;
    VstInt32 numParams;
    VstInt32 curProgram;
    AEffect cEffect;

    // The entries installed in cEffect. A derived class may replace an entry
    // of cEffect with its own function.
    static VstIntPtr VSTCALLBACK dispatchEffectClass(AEffect* e, VstInt32 opcode, VstInt32 index, VstIntPtr value,
                                                     void* ptr, float opt);
    static float VSTCALLBACK getParameterClass(AEffect* e, VstInt32 index);
    static void VSTCALLBACK setParameterClass(AEffect* e, VstInt32 index, float value);
    static void VSTCALLBACK processClass(AEffect* e, float** inputs, float** outputs, VstInt32 sampleFrames);
    static void VSTCALLBACK processClassReplacing(AEffect* e, float** inputs, float** outputs, VstInt32 sampleFrames);
    static void VSTCALLBACK processClassDoubleReplacing(AEffect* e, double** inputs, double** outputs,
                                                       VstInt32 sampleFrames);

    // Answers a text request of the host: fill(char*) writes into a zeroed
    // buffer of kTextBufferSize bytes and returns the answer; the text is
    // then copied into the host's buffer ptr of size bytes, cut and
    // terminated.
    template <typename Fill>
    static VstIntPtr answerText(void* ptr, size_t size, Fill fill) {
        char scratch[kTextBufferSize] = {};
        VstIntPtr result = fill(scratch);
        scratch[kTextBufferSize - 1] = 0;
        if (ptr) vstCopyString(static_cast<char*>(ptr), scratch, size);
        return result;
    }
};

// Written by the plug-in: creates the plug-in object for a host callback.
// Its VSTPluginMain calls it and hands the host getAeffect().
AudioEffect* createEffectInstance(audioMasterCallback audioMaster);
