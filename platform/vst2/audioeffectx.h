#pragma once
// AudioEffectX: a VST 2.4 plug-in instance with the 2.x extensions. Plug-ins
// derive from it, override what they support and call the host through the
// helpers below. See audioeffect.h for the behaviour at the boundary (text
// answers bounded and terminated, no exception reaching the host).

#include "audioeffect.h"

class AudioEffectX : public AudioEffect {
public:
    AudioEffectX(audioMasterCallback audioMaster, VstInt32 numPrograms, VstInt32 numParams);
    ~AudioEffectX() override;

    // Routes the 2.x opcodes; everything else goes to AudioEffect::dispatcher.
    VstIntPtr dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) override;

    // ---- Host → plug-in (override what the plug-in supports) ----

    // effProcessEvents: the events of the next processReplacing call; the
    // list is valid until that call returns.
    virtual VstInt32 processEvents(VstEvents* events);

    virtual bool canParameterBeAutomated(VstInt32 index);      // true
    virtual bool string2parameter(VstInt32 index, const char* text); // false
    // Fills the properties (given zeroed; label fields are terminated on
    // the way to the host); true when they mean something.
    virtual bool getParameterProperties(VstInt32 index, VstParameterProperties* properties);

    virtual bool getProgramNameIndexed(VstInt32 category, VstInt32 index, char* text); // false
    virtual bool beginSetProgram() { return false; }
    virtual bool endSetProgram() { return false; }

    // Pins, given zeroed; true when the pin exists.
    virtual bool getInputProperties(VstInt32 index, VstPinProperties* properties);
    virtual bool getOutputProperties(VstInt32 index, VstPinProperties* properties);

    // kPlugCategSynth for a synth, else kPlugCategUnknown.
    virtual VstPlugCategory getPlugCategory();
    virtual bool setBypass(bool onOff);  // false: no soft bypass

    virtual bool getEffectName(char* name);     // kVstMaxEffectNameLen
    virtual bool getVendorString(char* text);   // kVstMaxVendorStrLen
    virtual bool getProductString(char* text);  // kVstMaxProductStrLen
    virtual VstInt32 getVendorVersion() { return 0; }
    virtual VstIntPtr vendorSpecific(VstInt32 lArg, VstIntPtr lArg2, void* ptrArg, float floatArg);
    // 1 can do, -1 cannot, 0 don't know.
    virtual VstInt32 canDo(const char* text);
    // Tail in samples: 0 default, 1 no tail.
    virtual VstInt32 getGetTailSize() { return 0; }
    virtual VstInt32 getVstVersion() { return kVstVersion; }

    virtual VstInt32 startProcess() { return 0; }
    virtual VstInt32 stopProcess() { return 0; }
    virtual bool setProcessPrecision(VstInt32 precision);  // true for 32-bit, or 64-bit when supported
    virtual VstInt32 getNumMidiInputChannels() { return 0; }
    virtual VstInt32 getNumMidiOutputChannels() { return 0; }

    // ---- Set-up ----
    virtual void isSynth(bool state = true) { setFlag(effFlagsIsSynth, state); }
    virtual void noTail(bool state = true) { setFlag(effFlagsNoSoundInStop, state); }

    // ---- Plug-in → host. Without a host callback each answers the default
    // noted. ----

    // The host's time info with at least the fields of filter
    // (VstTimeInfoFlags) filled when it can; null when it gives none. Valid
    // until the next call.
    virtual VstTimeInfo* getTimeInfo(VstInt32 filter);
    // Sends MIDI out; true when the host took the events.
    virtual bool sendVstEventsToHost(VstEvents* events);
    // Asks for MIDI input (audioMasterWantMidi; older hosts expect it in
    // resume()).
    virtual void wantEvents(VstInt32 filter = 1);
    // Tells the host that inputs, outputs or the initial delay changed; true
    // when it accepted.
    virtual bool ioChanged();
    // Asks the host for its sample rate and block size and stores them in
    // the sampleRate and blockSize fields when it answers (without calling
    // setSampleRate or setBlockSize); answers the stored values.
    virtual double updateSampleRate();
    virtual VstInt32 updateBlockSize();
    virtual VstInt32 getInputLatency();        // 0
    virtual VstInt32 getOutputLatency();       // 0
    virtual VstInt32 getCurrentProcessLevel(); // kVstProcessLevelUnknown
    virtual VstInt32 getAutomationState();     // kVstAutomationUnsupported
    // The host's names, into text of kVstMaxVendorStrLen and
    // kVstMaxProductStrLen bytes (bounded and terminated); false and an empty
    // text when the host gives none.
    virtual bool getHostVendorString(char* text);
    virtual bool getHostProductString(char* text);
    virtual VstInt32 getHostVendorVersion();  // 0
    virtual VstIntPtr hostVendorSpecific(VstInt32 lArg1, VstIntPtr lArg2, void* ptrArg, float floatArg); // 0
    // 1 when the host claims the capability (answers above 0), else 0. A
    // host's -1 means "no" and gives 0.
    virtual VstInt32 canHostDo(const char* text);
    virtual VstInt32 getHostLanguage();  // kVstLangEnglish
    virtual void* getDirectory();        // the plug-in's folder (char*), or null
    // Names, displays or programs changed; true when the host will re-read.
    virtual bool updateDisplay();
    // Asks the host to resize the editor window; true when it did.
    virtual bool sizeWindow(VstInt32 width, VstInt32 height);
    // An edit gesture on a parameter starts or ends; true when the host
    // answered non-zero, false without a host.
    virtual bool beginEdit(VstInt32 index);
    virtual bool endEdit(VstInt32 index);
};
