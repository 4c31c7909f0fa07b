#pragma once
// VST 2.4 plug-in interface, extensions: events and MIDI, time info, the
// extended dispatcher and host callback opcodes, parameter and pin
// properties, key codes and file types.
//
// Written for this code base from the public binary interface. The layout
// checks at the end hold for x86-64, the platform this code base ships on.

#include <cstddef>
#include "aeffect.h"

// ---------------------------------------------------------------------------
// More string sizes (byte size of the buffer, terminating zero included)
// ---------------------------------------------------------------------------

enum VstStringConstantsX {
    kVstMaxNameLen = 64,        // names of pins, parameters (long form) and so on
    kVstMaxLabelLen = 64,       // labels of pins and parameters
    kVstMaxShortLabelLen = 8,   // short labels
    kVstMaxCategLabelLen = 24,  // parameter category labels
    kVstMaxFileNameLen = 100    // file names
};

// ---------------------------------------------------------------------------
// Events
// ---------------------------------------------------------------------------

enum VstEventTypes {
    kVstMidiType = 1,   // VstMidiEvent
    kVstSysExType = 6   // VstMidiSysexEvent
};

// The common head of every event; byteSize is the size of the whole event
// record minus the first two fields, by convention the record's sizeof.
struct VstEvent {
    VstInt32 type;         // VstEventTypes
    VstInt32 byteSize;     // sizeof the concrete event record
    VstInt32 deltaFrames;  // sample offset of the event within the current block
    VstInt32 flags;        // type-specific flags
    char data[16];         // type-specific data
};

// A list of events handed over for one block (effProcessEvents) or to the
// host (audioMasterProcessEvents). The pointer array really holds numEvents
// entries: the structure is allocated larger than its declaration.
struct VstEvents {
    VstInt32 numEvents;
    VstIntPtr reserved;     // zero
    VstEvent* events[2];    // numEvents pointers, declared with two
};

// The pointer at `index` of a list. The array is reached through its offset
// in the structure, not through its declared type: an index past the two
// declared entries would be out of that type's bounds.
inline VstEvent*& vstEventAt(VstEvents* list, int index) {
    return reinterpret_cast<VstEvent**>(reinterpret_cast<char*>(list) + offsetof(VstEvents, events))[index];
}
inline VstEvent* vstEventAt(const VstEvents* list, int index) {
    return reinterpret_cast<VstEvent* const*>(reinterpret_cast<const char*>(list) + offsetof(VstEvents, events))[index];
}

enum VstMidiEventFlags {
    kVstMidiEventIsRealtime = 1 << 0  // played live, not from a sequencer track
};

// One MIDI channel message of up to three bytes.
struct VstMidiEvent {
    VstInt32 type;              // kVstMidiType
    VstInt32 byteSize;          // sizeof(VstMidiEvent)
    VstInt32 deltaFrames;       // sample offset within the current block
    VstInt32 flags;             // VstMidiEventFlags
    VstInt32 noteLength;        // length in samples of a note-on when known, else 0
    VstInt32 noteOffset;        // offset into the note from its start, else 0
    char midiData[4];           // status and up to two data bytes; the fourth is zero
    char detune;                // -64..+63 cents; used by some hosts for microtuning
    char noteOffVelocity;       // release velocity
    char reserved1;             // zero
    char reserved2;             // zero
};

// A MIDI system exclusive message.
struct VstMidiSysexEvent {
    VstInt32 type;         // kVstSysExType
    VstInt32 byteSize;     // sizeof(VstMidiSysexEvent)
    VstInt32 deltaFrames;  // sample offset within the current block
    VstInt32 flags;        // zero
    VstInt32 dumpBytes;    // size of sysexDump in bytes
    VstIntPtr resvd1;      // zero
    char* sysexDump;       // the message, F0 ... F7
    VstIntPtr resvd2;      // zero
};

// ---------------------------------------------------------------------------
// Time info (audioMasterGetTime)
// ---------------------------------------------------------------------------

// Flags of VstTimeInfo::flags. The plug-in passes the ones it needs as the
// request filter; the host says which fields it filled.
enum VstTimeInfoFlags {
    kVstTransportChanged = 1,           // play, cycle or record state changed
    kVstTransportPlaying = 1 << 1,
    kVstTransportCycleActive = 1 << 2,
    kVstTransportRecording = 1 << 3,
    kVstAutomationWriting = 1 << 6,
    kVstAutomationReading = 1 << 7,
    kVstNanosValid = 1 << 8,            // nanoSeconds is valid
    kVstPpqPosValid = 1 << 9,           // ppqPos is valid
    kVstTempoValid = 1 << 10,           // tempo is valid
    kVstBarsValid = 1 << 11,            // barStartPos is valid
    kVstCyclePosValid = 1 << 12,        // cycleStartPos and cycleEndPos are valid
    kVstTimeSigValid = 1 << 13,         // timeSigNumerator and timeSigDenominator are valid
    kVstSmpteValid = 1 << 14,           // smpteOffset and smpteFrameRate are valid
    kVstClockValid = 1 << 15            // samplesToNextClock is valid
};

enum VstSmpteFrameRate {
    kVstSmpte24fps = 0,
    kVstSmpte25fps = 1,
    kVstSmpte2997fps = 2,
    kVstSmpte30fps = 3,
    kVstSmpte2997dfps = 4,
    kVstSmpte30dfps = 5,
    kVstSmpteFilm16mm = 6,
    kVstSmpteFilm35mm = 7,
    kVstSmpte239fps = 10,
    kVstSmpte249fps = 11,
    kVstSmpte599fps = 12,
    kVstSmpte60fps = 13
};

struct VstTimeInfo {
    double samplePos;            // position of the block start in samples (always valid)
    double sampleRate;           // current sample rate (always valid)
    double nanoSeconds;          // system time in nanoseconds
    double ppqPos;               // musical position of the block start in quarter notes
    double tempo;                // beats per minute
    double barStartPos;          // position of the last bar start in quarter notes
    double cycleStartPos;        // loop start in quarter notes
    double cycleEndPos;          // loop end in quarter notes
    VstInt32 timeSigNumerator;
    VstInt32 timeSigDenominator;
    VstInt32 smpteOffset;        // in SMPTE subframes (1/80 of a frame)
    VstInt32 smpteFrameRate;     // VstSmpteFrameRate
    VstInt32 samplesToNextClock; // to the next MIDI clock (24 per quarter note)
    VstInt32 flags;              // VstTimeInfoFlags
};

// ---------------------------------------------------------------------------
// Extended dispatcher opcodes (host → plug-in)
// ---------------------------------------------------------------------------

enum AEffectXOpcodes {
    effProcessEvents = effSetChunk + 1,  // 25: [ptr] VstEvents* for the next block
    effCanBeAutomated,                   // 26: [index] parameter; answer 1 when it may be automated
    effString2Parameter,                 // 27: [index] parameter, [ptr] text to convert
    effGetNumProgramCategories_deprecated, // 28
    effGetProgramNameIndexed,            // 29: [index] program, [value] category, [ptr] buffer of kVstMaxProgNameLen
    effCopyProgram_deprecated,           // 30
    effConnectInput_deprecated,          // 31
    effConnectOutput_deprecated,         // 32
    effGetInputProperties,               // 33: [index] pin, [ptr] VstPinProperties*
    effGetOutputProperties,              // 34: [index] pin, [ptr] VstPinProperties*
    effGetPlugCategory,                  // 35: answer a VstPlugCategory
    effGetCurrentPosition_deprecated,    // 36
    effGetDestinationBuffer_deprecated,  // 37
    effOfflineNotify,                    // 38
    effOfflinePrepare,                   // 39
    effOfflineRun,                       // 40
    effProcessVarIo,                     // 41
    effSetSpeakerArrangement,            // 42
    effSetBlockSizeAndSampleRate_deprecated, // 43
    effSetBypass,                        // 44: [value] 1 = bypass on
    effGetEffectName,                    // 45: [ptr] buffer of kVstMaxEffectNameLen
    effGetErrorText_deprecated,          // 46
    effGetVendorString,                  // 47: [ptr] buffer of kVstMaxVendorStrLen
    effGetProductString,                 // 48: [ptr] buffer of kVstMaxProductStrLen
    effGetVendorVersion,                 // 49: answer the plug-in's vendor version
    effVendorSpecific,                   // 50: free for vendor extensions: [index] [value] [ptr] [opt]
    effCanDo,                            // 51: [ptr] capability text; answer 1 yes, -1 no, 0 don't know
    effGetTailSize,                      // 52: answer the tail in samples (0 = default, 1 = none)
    effIdle,                             // 53: idle time for the plug-in (optional; some hosts send it)
    effGetIcon_deprecated,               // 54
    effSetViewPosition_deprecated,       // 55
    effGetParameterProperties,           // 56: [index] parameter, [ptr] VstParameterProperties*
    effKeysRequired_deprecated,          // 57
    effGetVstVersion,                    // 58: answer 2400
    effEditKeyDown,                      // 59: [index] character, [value] virtual key, [opt] modifiers
    effEditKeyUp,                        // 60: same
    effSetEditKnobMode,                  // 61: [value] knob mode
    effGetMidiProgramName,               // 62
    effGetCurrentMidiProgram,            // 63
    effGetMidiProgramCategory,           // 64
    effHasMidiProgramsChanged,           // 65
    effGetMidiKeyName,                   // 66
    effBeginSetProgram,                  // 67: a program change begins
    effEndSetProgram,                    // 68: it ended
    effGetSpeakerArrangement,            // 69
    effShellGetNextPlugin,               // 70
    effStartProcess,                     // 71: processing is about to start
    effStopProcess,                      // 72: processing stopped
    effSetTotalSampleToProcess,          // 73
    effSetPanLaw,                        // 74
    effBeginLoadBank,                    // 75
    effBeginLoadProgram,                 // 76
    effSetProcessPrecision,              // 77: [value] VstProcessPrecision
    effGetNumMidiInputChannels,          // 78: answer 0..16
    effGetNumMidiOutputChannels          // 79: answer 0..16
};

// ---------------------------------------------------------------------------
// Extended host callback opcodes (plug-in → host)
// ---------------------------------------------------------------------------

enum AudioMasterOpcodesX {
    audioMasterWantMidi = audioMasterPinConnected_deprecated + 2, // 6: [value] filter; the plug-in wants MIDI
    audioMasterGetTime,                        // 7: [value] VstTimeInfoFlags filter; answer VstTimeInfo* or 0
    audioMasterProcessEvents,                  // 8: [ptr] VstEvents* from the plug-in
    audioMasterSetTime_deprecated,             // 9
    audioMasterTempoAt_deprecated,             // 10
    audioMasterGetNumAutomatableParameters_deprecated, // 11
    audioMasterGetParameterQuantization_deprecated,    // 12
    audioMasterIOChanged,                      // 13: inputs, outputs or initial delay changed
    audioMasterNeedIdle_deprecated,            // 14
    audioMasterSizeWindow,                     // 15: [index] width, [value] height of the editor
    audioMasterGetSampleRate,                  // 16: answer the sample rate
    audioMasterGetBlockSize,                   // 17: answer the block size
    audioMasterGetInputLatency,                // 18
    audioMasterGetOutputLatency,               // 19
    audioMasterGetPreviousPlug_deprecated,     // 20
    audioMasterGetNextPlug_deprecated,         // 21
    audioMasterWillReplaceOrAccumulate_deprecated, // 22
    audioMasterGetCurrentProcessLevel,         // 23: answer a VstProcessLevels
    audioMasterGetAutomationState,             // 24: answer a VstAutomationStates
    audioMasterOfflineStart,                   // 25
    audioMasterOfflineRead,                    // 26
    audioMasterOfflineWrite,                   // 27
    audioMasterOfflineGetCurrentPass,          // 28
    audioMasterOfflineGetCurrentMetaPass,      // 29
    audioMasterSetOutputSampleRate_deprecated, // 30
    audioMasterGetOutputSpeakerArrangement_deprecated, // 31
    audioMasterGetVendorString,                // 32: [ptr] buffer of kVstMaxVendorStrLen
    audioMasterGetProductString,               // 33: [ptr] buffer of kVstMaxProductStrLen
    audioMasterGetVendorVersion,               // 34: answer the host's version
    audioMasterVendorSpecific,                 // 35: free for vendor extensions
    audioMasterSetIcon_deprecated,             // 36
    audioMasterCanDo,                          // 37: [ptr] capability text; answer 1 yes, -1 no, 0 don't know
    audioMasterGetLanguage,                    // 38: answer a VstHostLanguage
    audioMasterOpenWindow_deprecated,          // 39
    audioMasterCloseWindow_deprecated,         // 40
    audioMasterGetDirectory,                   // 41: answer the plug-in's folder (char* on Linux)
    audioMasterUpdateDisplay,                  // 42: names, displays or programs changed
    audioMasterBeginEdit,                      // 43: [index] parameter: an edit gesture starts
    audioMasterEndEdit,                        // 44: [index] parameter: it ended
    audioMasterOpenFileSelector,               // 45
    audioMasterCloseFileSelector,              // 46
    audioMasterEditFile_deprecated,            // 47
    audioMasterGetChunkFile_deprecated,        // 48
    audioMasterGetInputSpeakerArrangement_deprecated // 49
};

enum VstProcessLevels {
    kVstProcessLevelUnknown = 0,
    kVstProcessLevelUser,      // 1: a user or UI thread
    kVstProcessLevelRealtime,  // 2: the audio thread
    kVstProcessLevelPrefetch,  // 3: a prefetch thread
    kVstProcessLevelOffline    // 4: offline rendering
};

enum VstAutomationStates {
    kVstAutomationUnsupported = 0,
    kVstAutomationOff,
    kVstAutomationRead,
    kVstAutomationWrite,
    kVstAutomationReadWrite
};

enum VstHostLanguage {
    kVstLangEnglish = 1,
    kVstLangGerman,
    kVstLangFrench,
    kVstLangItalian,
    kVstLangSpanish,
    kVstLangJapanese
};

enum VstProcessPrecision {
    kVstProcessPrecision32 = 0,
    kVstProcessPrecision64
};

enum VstPlugCategory {
    kPlugCategUnknown = 0,
    kPlugCategEffect,
    kPlugCategSynth,
    kPlugCategAnalysis,
    kPlugCategMastering,
    kPlugCategSpacializer,
    kPlugCategRoomFx,
    kPlugSurroundFx,
    kPlugCategRestoration,
    kPlugCategOfflineProcess,
    kPlugCategShell,
    kPlugCategGenerator,
    kPlugCategMaxCount
};

// ---------------------------------------------------------------------------
// Parameter properties (effGetParameterProperties)
// ---------------------------------------------------------------------------

enum VstParameterFlags {
    kVstParameterIsSwitch = 1 << 0,                // on or off
    kVstParameterUsesIntegerMinMax = 1 << 1,       // minInteger and maxInteger are valid
    kVstParameterUsesFloatStep = 1 << 2,           // the three float steps are valid
    kVstParameterUsesIntStep = 1 << 3,             // stepInteger and largeStepInteger are valid
    kVstParameterSupportsDisplayIndex = 1 << 4,    // displayIndex is valid
    kVstParameterSupportsDisplayCategory = 1 << 5, // category fields are valid
    kVstParameterCanRamp = 1 << 6                  // may be ramped by the host
};

struct VstParameterProperties {
    float stepFloat;
    float smallStepFloat;
    float largeStepFloat;
    char label[kVstMaxLabelLen];                 // the parameter's long name
    VstInt32 flags;                              // VstParameterFlags
    VstInt32 minInteger;
    VstInt32 maxInteger;
    VstInt32 stepInteger;
    VstInt32 largeStepInteger;
    char shortLabel[kVstMaxShortLabelLen];       // short name
    VstInt16 displayIndex;                       // position in a host's display
    VstInt16 category;                           // 1-based category, 0 = none
    VstInt16 numParametersInCategory;
    VstInt16 reserved;                           // zero
    char categoryLabel[kVstMaxCategLabelLen];
    char future[16];                             // zero
};

// ---------------------------------------------------------------------------
// Pin properties (effGetInputProperties, effGetOutputProperties)
// ---------------------------------------------------------------------------

enum VstPinPropertiesFlags {
    kVstPinIsActive = 1 << 0,
    kVstPinIsStereo = 1 << 1,  // the first pin of a stereo pair
    kVstPinUseSpeaker = 1 << 2 // arrangementType is valid
};

struct VstPinProperties {
    char label[kVstMaxLabelLen];
    VstInt32 flags;                         // VstPinPropertiesFlags
    VstInt32 arrangementType;               // speaker arrangement, when kVstPinUseSpeaker
    char shortLabel[kVstMaxShortLabelLen];
    char future[48];                        // zero
};

// ---------------------------------------------------------------------------
// Keys (effEditKeyDown, effEditKeyUp)
// ---------------------------------------------------------------------------

enum VstVirtualKey {
    VKEY_BACK = 1,
    VKEY_TAB,
    VKEY_CLEAR,
    VKEY_RETURN,
    VKEY_PAUSE,
    VKEY_ESCAPE,
    VKEY_SPACE,
    VKEY_NEXT,
    VKEY_END,
    VKEY_HOME,
    VKEY_LEFT,
    VKEY_UP,
    VKEY_RIGHT,
    VKEY_DOWN,
    VKEY_PAGEUP,
    VKEY_PAGEDOWN,
    VKEY_SELECT,
    VKEY_PRINT,
    VKEY_ENTER,
    VKEY_SNAPSHOT,
    VKEY_INSERT,
    VKEY_DELETE,
    VKEY_HELP,
    VKEY_NUMPAD0,
    VKEY_NUMPAD1,
    VKEY_NUMPAD2,
    VKEY_NUMPAD3,
    VKEY_NUMPAD4,
    VKEY_NUMPAD5,
    VKEY_NUMPAD6,
    VKEY_NUMPAD7,
    VKEY_NUMPAD8,
    VKEY_NUMPAD9,
    VKEY_MULTIPLY,
    VKEY_ADD,
    VKEY_SEPARATOR,
    VKEY_SUBTRACT,
    VKEY_DECIMAL,
    VKEY_DIVIDE,
    VKEY_F1,
    VKEY_F2,
    VKEY_F3,
    VKEY_F4,
    VKEY_F5,
    VKEY_F6,
    VKEY_F7,
    VKEY_F8,
    VKEY_F9,
    VKEY_F10,
    VKEY_F11,
    VKEY_F12,
    VKEY_NUMLOCK,
    VKEY_SCROLL,
    VKEY_SHIFT,
    VKEY_CONTROL,
    VKEY_ALT,
    VKEY_EQUALS
};

enum VstModifierKey {
    MODIFIER_SHIFT = 1 << 0,
    MODIFIER_ALTERNATE = 1 << 1,
    MODIFIER_COMMAND = 1 << 2,  // the platform's command key (Control on Linux)
    MODIFIER_CONTROL = 1 << 3
};

struct VstKeyCode {
    VstInt32 character;      // the character typed, 0 when the key is a virtual one
    unsigned char virt;      // VstVirtualKey, 0 when none
    unsigned char modifier;  // VstModifierKey bits
};

// ---------------------------------------------------------------------------
// File types: filters of file selectors
// ---------------------------------------------------------------------------

struct VstFileType {
    // Every field is a zero-terminated text; longer arguments are cut.
    VstFileType(const char* name = nullptr, const char* macType = nullptr, const char* dosType = nullptr,
                         const char* unixType = nullptr, const char* mimeType1 = nullptr,
                         const char* mimeType2 = nullptr) {
        vstCopyString(this->name, name, sizeof(this->name));
        vstCopyString(this->macType, macType, sizeof(this->macType));
        vstCopyString(this->dosType, dosType, sizeof(this->dosType));
        vstCopyString(this->unixType, unixType, sizeof(this->unixType));
        vstCopyString(this->mimeType1, mimeType1, sizeof(this->mimeType1));
        vstCopyString(this->mimeType2, mimeType2, sizeof(this->mimeType2));
    }

    char name[128];       // description shown to the user
    char macType[8];      // four-character type code
    char dosType[8];      // extension without the dot
    char unixType[8];     // extension without the dot
    char mimeType1[128];
    char mimeType2[128];
};

// ---------------------------------------------------------------------------
// Layout checks: what x86-64 hosts and plug-ins rely on.
// ---------------------------------------------------------------------------

#if defined(__x86_64__) || defined(_M_X64)
static_assert(sizeof(VstIntPtr) == 8, "VstIntPtr is pointer-sized");
static_assert(sizeof(AEffect) == 192, "AEffect layout");
static_assert(offsetof(AEffect, dispatcher) == 8, "AEffect layout");
static_assert(offsetof(AEffect, numPrograms) == 40, "AEffect layout");
static_assert(offsetof(AEffect, flags) == 56, "AEffect layout");
static_assert(offsetof(AEffect, initialDelay) == 80, "AEffect layout");
static_assert(offsetof(AEffect, object) == 96, "AEffect layout");
static_assert(offsetof(AEffect, uniqueID) == 112, "AEffect layout");
static_assert(offsetof(AEffect, processReplacing) == 120, "AEffect layout");
static_assert(offsetof(AEffect, processDoubleReplacing) == 128, "AEffect layout");
static_assert(sizeof(VstEvent) == 32, "VstEvent layout");
static_assert(sizeof(VstMidiEvent) == 32, "VstMidiEvent layout");
static_assert(offsetof(VstMidiEvent, midiData) == 24, "VstMidiEvent layout");
static_assert(sizeof(VstMidiSysexEvent) == 48, "VstMidiSysexEvent layout");
static_assert(sizeof(VstEvents) == 32, "VstEvents layout");
static_assert(offsetof(VstEvents, events) == 16, "VstEvents layout");
static_assert(sizeof(VstTimeInfo) == 88, "VstTimeInfo layout");
static_assert(offsetof(VstTimeInfo, timeSigNumerator) == 64, "VstTimeInfo layout");
static_assert(offsetof(VstTimeInfo, flags) == 84, "VstTimeInfo layout");
static_assert(sizeof(VstParameterProperties) == 152, "VstParameterProperties layout");
static_assert(offsetof(VstParameterProperties, flags) == 76, "VstParameterProperties layout");
static_assert(offsetof(VstParameterProperties, displayIndex) == 104, "VstParameterProperties layout");
static_assert(offsetof(VstParameterProperties, categoryLabel) == 112, "VstParameterProperties layout");
static_assert(sizeof(VstPinProperties) == 128, "VstPinProperties layout");
static_assert(sizeof(ERect) == 8, "ERect layout");
static_assert(sizeof(VstKeyCode) == 8, "VstKeyCode layout");
static_assert(sizeof(VstFileType) == 408, "VstFileType layout");
#endif
