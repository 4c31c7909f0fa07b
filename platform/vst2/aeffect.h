#pragma once
// VST 2.4 plug-in interface, core part: the effect record a host receives from
// a plug-in's entry point, the calling convention of its entries, the core
// dispatcher opcodes, the host callback's core opcodes and the string sizes.
//
// Written for this code base from the public binary interface; the numbers
// and layouts below are what VST 2.4 hosts and plug-ins exchange, and must
// never change. Layout checks for x86-64 are at the end of aeffectx.h.

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------
// Basic types
// ---------------------------------------------------------------------------

typedef short VstInt16;
typedef int VstInt32;
typedef long long VstInt64;

// A pointer-sized integer: the value argument and the answer of both
// callbacks. On 64-bit platforms it is a 64-bit integer.
#if defined(__LP64__) || defined(_WIN64)
typedef long long VstIntPtr;
#else
typedef int VstIntPtr;
#endif

// Calling convention of the callbacks: the platform's C convention (on
// x86-64 Linux the System V ABI; nothing to declare).
#define VSTCALLBACK

// Four-character codes, first character in the most significant byte.
#define CCONST(a, b, c, d) \
    ((((VstInt32)(a)) << 24) | (((VstInt32)(b)) << 16) | (((VstInt32)(c)) << 8) | (((VstInt32)(d)) << 0))

// The version a VST 2.4 host or plug-in reports.
const VstInt32 kVstVersion = 2400;

// The magic number that starts every effect record.
const VstInt32 kEffectMagic = CCONST('V', 's', 't', 'P');

struct AEffect;

// Host callback: the plug-in's way to the host.
typedef VstIntPtr(VSTCALLBACK* audioMasterCallback)(AEffect* effect, VstInt32 opcode, VstInt32 index,
                                                     VstIntPtr value, void* ptr, float opt);
// Plug-in entries: the host's way to the plug-in.
typedef VstIntPtr(VSTCALLBACK* AEffectDispatcherProc)(AEffect* effect, VstInt32 opcode, VstInt32 index,
                                                       VstIntPtr value, void* ptr, float opt);
typedef void(VSTCALLBACK* AEffectProcessProc)(AEffect* effect, float** inputs, float** outputs,
                                              VstInt32 sampleFrames);
typedef void(VSTCALLBACK* AEffectProcessDoubleProc)(AEffect* effect, double** inputs, double** outputs,
                                                    VstInt32 sampleFrames);
typedef void(VSTCALLBACK* AEffectSetParameterProc)(AEffect* effect, VstInt32 index, float parameter);
typedef float(VSTCALLBACK* AEffectGetParameterProc)(AEffect* effect, VstInt32 index);

// The plug-in's entry point, exported unmangled from the shared library:
//     extern "C" AEffect* VSTPluginMain(audioMasterCallback audioMaster);
// It returns the new instance's effect record, or null when it refuses to
// create one. Hosts look it up by name (dlsym "VSTPluginMain").
typedef AEffect* (*VstPluginMainProc)(audioMasterCallback audioMaster);
#define VST_PLUGIN_MAIN_NAME "VSTPluginMain"

// Declares a symbol that a plug-in library exports (everything else is
// built hidden).
#if defined(__GNUC__)
#define VST_EXPORT extern "C" __attribute__((visibility("default")))
#else
#define VST_EXPORT extern "C"
#endif

// ---------------------------------------------------------------------------
// The effect record
// ---------------------------------------------------------------------------

// Flags of AEffect::flags.
enum VstAEffectFlags {
    effFlagsHasEditor = 1 << 0,          // the plug-in has an editor (effEditOpen and friends)
    effFlagsCanReplacing = 1 << 4,       // processReplacing is supported (mandatory in 2.4)
    effFlagsProgramChunks = 1 << 5,      // programs and banks are exchanged as opaque chunks
    effFlagsIsSynth = 1 << 8,            // an instrument: produces sound from MIDI
    effFlagsNoSoundInStop = 1 << 9,      // silent when its input is silent (no tail)
    effFlagsCanDoubleReplacing = 1 << 12 // processDoubleReplacing is supported
};

struct AEffect {
    VstInt32 magic;                          // kEffectMagic
    AEffectDispatcherProc dispatcher;        // host → plug-in requests (opcodes below)
    AEffectProcessProc process;              // accumulating process (deprecated)
    AEffectSetParameterProc setParameter;    // set a parameter (0..1)
    AEffectGetParameterProc getParameter;    // read a parameter (0..1)
    VstInt32 numPrograms;
    VstInt32 numParams;
    VstInt32 numInputs;
    VstInt32 numOutputs;
    VstInt32 flags;                          // VstAEffectFlags
    VstIntPtr resvd1;                        // reserved for the host, zero
    VstIntPtr resvd2;                        // reserved for the host, zero
    VstInt32 initialDelay;                   // latency in samples
    VstInt32 realQualities;                  // unused
    VstInt32 offQualities;                   // unused
    float ioRatio;                           // unused
    void* object;                            // the plug-in's own object (AudioEffect*)
    void* user;                              // free for the host's use
    VstInt32 uniqueID;                       // the plug-in's registered id
    VstInt32 version;                        // the plug-in's own version
    AEffectProcessProc processReplacing;     // replacing process (single precision)
    AEffectProcessDoubleProc processDoubleReplacing; // replacing process (double precision)
    char future[56];                         // reserved, zero
};

// ---------------------------------------------------------------------------
// Dispatcher opcodes (host → plug-in), core set
// ---------------------------------------------------------------------------
// Arguments are named as they arrive: [index], [value], [ptr], [opt].

enum AEffectOpcodes {
    effOpen = 0,              // the instance is created and may now initialise
    effClose,                 // 1: the instance is closed and deleted
    effSetProgram,            // 2: [value] program number
    effGetProgram,            // 3: answer the current program number
    effSetProgramName,        // 4: [ptr] text of at most kVstMaxProgNameLen bytes
    effGetProgramName,        // 5: [ptr] buffer of kVstMaxProgNameLen bytes
    effGetParamLabel,         // 6: [index] [ptr] buffer of kVstMaxParamStrLen bytes (unit)
    effGetParamDisplay,       // 7: [index] [ptr] buffer of kVstMaxParamStrLen bytes (value)
    effGetParamName,          // 8: [index] [ptr] buffer of kVstMaxParamStrLen bytes (name)
    effGetVu_deprecated,      // 9
    effSetSampleRate,         // 10: [opt] sample rate
    effSetBlockSize,          // 11: [value] largest block size
    effMainsChanged,          // 12: [value] 0 = suspend, 1 = resume
    effEditGetRect,           // 13: [ptr] ERect** receiving the editor rectangle
    effEditOpen,              // 14: [ptr] native parent window
    effEditClose,             // 15
    effEditDraw_deprecated,   // 16
    effEditMouse_deprecated,  // 17
    effEditKey_deprecated,    // 18
    effEditIdle,              // 19
    effEditTop_deprecated,    // 20
    effEditSleep_deprecated,  // 21
    effIdentify_deprecated,   // 22
    effGetChunk,              // 23: [index] 0 = bank, 1 = program; [ptr] void** receiving the data; answer its size
    effSetChunk,              // 24: [index] 0 = bank, 1 = program; [value] size; [ptr] data
    effNumOpcodes
};

// ---------------------------------------------------------------------------
// Host callback opcodes (plug-in → host), core set
// ---------------------------------------------------------------------------

enum AudioMasterOpcodes {
    audioMasterAutomate = 0,          // [index] parameter, [opt] value: the user changed it
    audioMasterVersion,               // 1: answer the host's VST version (2400)
    audioMasterCurrentId,             // 2: answer the id of the plug-in being loaded (shells)
    audioMasterIdle,                  // 3: let the host idle
    audioMasterPinConnected_deprecated // 4
};

// ---------------------------------------------------------------------------
// String sizes: the byte size of the buffers behind each text exchange,
// terminating zero included.
// ---------------------------------------------------------------------------

enum VstStringConstants {
    kVstMaxProgNameLen = 24,    // program names
    kVstMaxParamStrLen = 8,     // parameter name, label and display
    kVstMaxVendorStrLen = 64,   // vendor names
    kVstMaxProductStrLen = 64,  // product names
    kVstMaxEffectNameLen = 32   // effect names
};

// Copies at most size - 1 characters of src into the buffer dst of size
// bytes and always terminates it (nothing is written when size is 0; a null
// src gives an empty text). Every text this code base hands across the VST
// boundary goes through it.
inline char* vstCopyString(char* dst, const char* src, size_t size) {
    if (!dst || size == 0) return dst;
    size_t i = 0;
    if (src) {
        for (; i + 1 < size && src[i] != 0; ++i) dst[i] = src[i];
    }
    dst[i] = 0;
    return dst;
}

// ---------------------------------------------------------------------------
// Editor rectangle, in pixels relative to the parent window.
// ---------------------------------------------------------------------------

struct ERect {
    VstInt16 top;
    VstInt16 left;
    VstInt16 bottom;
    VstInt16 right;
};
