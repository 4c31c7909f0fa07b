// The binary interface that real VST 2.4 hosts and plug-ins rely on: record
// layouts on x86-64 and the opcode numbers.
#include "platform/vst2/aeffectx.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

namespace {

// One row of the layout table. The compiler computes actual from the header's declarations, while
// expected is a literal byte count, so a changed declaration moves only one of the two. The name
// serves to identify a failing row.
struct Field {
    const char* name;
    size_t actual;
    size_t expected;
};

// The expected numbers hold for 8-byte pointers with natural alignment: the magic at 0 takes 4
// bytes, 4 bytes of padding follow, and the first function pointer lands at 8. A build with 4-byte
// pointers would fail nearly every row, so the test belongs to the 64-bit target.
TEST(Vst2Interface, RecordLayoutsMatchTheBinaryInterface) {
    // An offset depends on every member declared before it, so a listed field also vouches for the
    // sizes and padding ahead of it. ioRatio at 92, for instance, pins the 12 bytes that start
    // with initialDelay at 80, unlisted members included. The size rows cover the tail:
    // VstTimeInfo.flags at 84 plus 4 bytes gives 88, and VstKeyCode.modifier at 5 is followed by
    // padding up to 8. When a record changes, both its offsets and its size need checking here.
    const Field fields[] = {
        {"sizeof AEffect", sizeof(AEffect), 192},
        {"AEffect.magic", offsetof(AEffect, magic), 0},
        {"AEffect.dispatcher", offsetof(AEffect, dispatcher), 8},
        {"AEffect.process", offsetof(AEffect, process), 16},
        {"AEffect.setParameter", offsetof(AEffect, setParameter), 24},
        {"AEffect.getParameter", offsetof(AEffect, getParameter), 32},
        {"AEffect.numPrograms", offsetof(AEffect, numPrograms), 40},
        {"AEffect.numParams", offsetof(AEffect, numParams), 44},
        {"AEffect.numInputs", offsetof(AEffect, numInputs), 48},
        {"AEffect.numOutputs", offsetof(AEffect, numOutputs), 52},
        {"AEffect.flags", offsetof(AEffect, flags), 56},
        {"AEffect.resvd1", offsetof(AEffect, resvd1), 64},
        {"AEffect.resvd2", offsetof(AEffect, resvd2), 72},
        {"AEffect.initialDelay", offsetof(AEffect, initialDelay), 80},
        {"AEffect.ioRatio", offsetof(AEffect, ioRatio), 92},
        {"AEffect.object", offsetof(AEffect, object), 96},
        {"AEffect.user", offsetof(AEffect, user), 104},
        {"AEffect.uniqueID", offsetof(AEffect, uniqueID), 112},
        {"AEffect.version", offsetof(AEffect, version), 116},
        {"AEffect.processReplacing", offsetof(AEffect, processReplacing), 120},
        {"AEffect.processDoubleReplacing", offsetof(AEffect, processDoubleReplacing), 128},
        {"sizeof VstEvents", sizeof(VstEvents), 32},
        {"VstEvents.events", offsetof(VstEvents, events), 16},
        {"sizeof VstMidiEvent", sizeof(VstMidiEvent), 32},
        {"VstMidiEvent.deltaFrames", offsetof(VstMidiEvent, deltaFrames), 8},
        {"VstMidiEvent.noteLength", offsetof(VstMidiEvent, noteLength), 16},
        {"VstMidiEvent.midiData", offsetof(VstMidiEvent, midiData), 24},
        {"VstMidiEvent.detune", offsetof(VstMidiEvent, detune), 28},
        {"VstMidiEvent.noteOffVelocity", offsetof(VstMidiEvent, noteOffVelocity), 29},
        {"sizeof VstMidiSysexEvent", sizeof(VstMidiSysexEvent), 48},
        {"VstMidiSysexEvent.dumpBytes", offsetof(VstMidiSysexEvent, dumpBytes), 16},
        {"VstMidiSysexEvent.sysexDump", offsetof(VstMidiSysexEvent, sysexDump), 32},
        {"sizeof VstTimeInfo", sizeof(VstTimeInfo), 88},
        {"VstTimeInfo.ppqPos", offsetof(VstTimeInfo, ppqPos), 24},
        {"VstTimeInfo.tempo", offsetof(VstTimeInfo, tempo), 32},
        {"VstTimeInfo.barStartPos", offsetof(VstTimeInfo, barStartPos), 40},
        {"VstTimeInfo.timeSigNumerator", offsetof(VstTimeInfo, timeSigNumerator), 64},
        {"VstTimeInfo.samplesToNextClock", offsetof(VstTimeInfo, samplesToNextClock), 80},
        {"VstTimeInfo.flags", offsetof(VstTimeInfo, flags), 84},
        {"sizeof VstParameterProperties", sizeof(VstParameterProperties), 152},
        {"VstParameterProperties.label", offsetof(VstParameterProperties, label), 12},
        {"VstParameterProperties.flags", offsetof(VstParameterProperties, flags), 76},
        {"VstParameterProperties.shortLabel", offsetof(VstParameterProperties, shortLabel), 96},
        {"VstParameterProperties.displayIndex", offsetof(VstParameterProperties, displayIndex), 104},
        {"VstParameterProperties.categoryLabel", offsetof(VstParameterProperties, categoryLabel), 112},
        {"sizeof VstPinProperties", sizeof(VstPinProperties), 128},
        {"VstPinProperties.flags", offsetof(VstPinProperties, flags), 64},
        {"VstPinProperties.shortLabel", offsetof(VstPinProperties, shortLabel), 72},
        {"sizeof ERect", sizeof(ERect), 8},
        {"ERect.right", offsetof(ERect, right), 6},
        {"sizeof VstKeyCode", sizeof(VstKeyCode), 8},
        {"VstKeyCode.virt", offsetof(VstKeyCode, virt), 4},
        {"VstKeyCode.modifier", offsetof(VstKeyCode, modifier), 5},
        {"sizeof VstFileType", sizeof(VstFileType), 408},
        {"VstFileType.dosType", offsetof(VstFileType, dosType), 136},
        {"VstFileType.mimeType2", offsetof(VstFileType, mimeType2), 280},
    };
    // EXPECT rather than ASSERT lets the loop go on after a mismatch, so one run lists every field
    // that moved. One inserted member typically shifts all later offsets, and the first failing
    // name then shows where the shift begins.
    for (const Field& f : fields) EXPECT_EQ(f.actual, f.expected) << f.name;
}

TEST(Vst2Interface, OpcodeAndConstantNumbers) {
    // A local counterpart of Field for constants instead of byte counts.
    struct Number {
        const char* name;
        // A signed long takes enumerators of unrelated enums and plain constants alike. The
        // largest value in the table, 0x56737450, is 1450406992 and still fits in 32 signed bits.
        long actual;
        long expected;
    };
    // The table samples each group of numbers rather than listing it in full. Where an enum counts
    // up by itself, a lost or added entry shifts everything after it: with one entry missing
    // between effEditOpen (14) and effEditIdle (19), the latter would become 18 and its row would
    // fail. The flag rows, such as 16, 32 and 256, are single bits, since callers combine them
    // with a bitwise or.
    const Number numbers[] = {
        {"kEffectMagic", kEffectMagic, 0x56737450},
        {"kVstVersion", kVstVersion, 2400},
        {"effClose", effClose, 1},
        {"effGetParamName", effGetParamName, 8},
        {"effSetSampleRate", effSetSampleRate, 10},
        {"effMainsChanged", effMainsChanged, 12},
        {"effEditGetRect", effEditGetRect, 13},
        {"effEditOpen", effEditOpen, 14},
        {"effEditIdle", effEditIdle, 19},
        {"effGetChunk", effGetChunk, 23},
        {"effSetChunk", effSetChunk, 24},
        {"effProcessEvents", effProcessEvents, 25},
        {"effGetProgramNameIndexed", effGetProgramNameIndexed, 29},
        {"effGetOutputProperties", effGetOutputProperties, 34},
        {"effSetBypass", effSetBypass, 44},
        {"effGetVendorString", effGetVendorString, 47},
        {"effVendorSpecific", effVendorSpecific, 50},
        {"effCanDo", effCanDo, 51},
        {"effIdle", effIdle, 53},
        {"effGetParameterProperties", effGetParameterProperties, 56},
        {"effGetVstVersion", effGetVstVersion, 58},
        {"effEditKeyDown", effEditKeyDown, 59},
        {"effStartProcess", effStartProcess, 71},
        {"effSetProcessPrecision", effSetProcessPrecision, 77},
        {"effGetNumMidiOutputChannels", effGetNumMidiOutputChannels, 79},
        {"audioMasterAutomate", audioMasterAutomate, 0},
        {"audioMasterVersion", audioMasterVersion, 1},
        {"audioMasterWantMidi", audioMasterWantMidi, 6},
        {"audioMasterGetTime", audioMasterGetTime, 7},
        {"audioMasterProcessEvents", audioMasterProcessEvents, 8},
        {"audioMasterIOChanged", audioMasterIOChanged, 13},
        {"audioMasterSizeWindow", audioMasterSizeWindow, 15},
        {"audioMasterGetSampleRate", audioMasterGetSampleRate, 16},
        {"audioMasterGetBlockSize", audioMasterGetBlockSize, 17},
        {"audioMasterGetCurrentProcessLevel", audioMasterGetCurrentProcessLevel, 23},
        {"audioMasterGetVendorString", audioMasterGetVendorString, 32},
        {"audioMasterVendorSpecific", audioMasterVendorSpecific, 35},
        {"audioMasterCanDo", audioMasterCanDo, 37},
        {"audioMasterUpdateDisplay", audioMasterUpdateDisplay, 42},
        {"audioMasterBeginEdit", audioMasterBeginEdit, 43},
        {"audioMasterEndEdit", audioMasterEndEdit, 44},
        {"effFlagsHasEditor", effFlagsHasEditor, 1},
        {"effFlagsCanReplacing", effFlagsCanReplacing, 16},
        {"effFlagsProgramChunks", effFlagsProgramChunks, 32},
        {"effFlagsIsSynth", effFlagsIsSynth, 256},
        {"effFlagsNoSoundInStop", effFlagsNoSoundInStop, 512},
        {"effFlagsCanDoubleReplacing", effFlagsCanDoubleReplacing, 4096},
        {"kVstTransportPlaying", kVstTransportPlaying, 2},
        {"kVstPpqPosValid", kVstPpqPosValid, 512},
        {"kVstTempoValid", kVstTempoValid, 1024},
        {"kVstBarsValid", kVstBarsValid, 2048},
        {"kVstTimeSigValid", kVstTimeSigValid, 8192},
        {"kVstClockValid", kVstClockValid, 32768},
        {"kVstParameterUsesFloatStep", kVstParameterUsesFloatStep, 4},
        {"kVstParameterSupportsDisplayCategory", kVstParameterSupportsDisplayCategory, 32},
        {"kVstPinIsStereo", kVstPinIsStereo, 2},
        {"kVstMidiType", kVstMidiType, 1},
        {"kVstSysExType", kVstSysExType, 6},
        {"kPlugCategSynth", kPlugCategSynth, 2},
        {"kPlugCategGenerator", kPlugCategGenerator, 11},
        {"kVstProcessLevelOffline", kVstProcessLevelOffline, 4},
        {"VKEY_EQUALS", VKEY_EQUALS, 57},
        {"MODIFIER_CONTROL", MODIFIER_CONTROL, 8},
        {"kVstSmpte60fps", kVstSmpte60fps, 13},
    };
    // Keeps going after a mismatch for the same reason as the layout loop: the run of failing
    // names shows from which entry on the numbers are off.
    for (const Number& n : numbers) EXPECT_EQ(n.actual, n.expected) << n.name;
}

// The size passed to vstCopyString counts the terminator, so a size of 6 leaves room for five
// characters. The steps share one buffer and depend on their order, each starting from what the
// previous one left.
TEST(Vst2Interface, CopyStringIsBoundedAndTerminated) {
    char buffer[8];
    // The filler makes untouched bytes recognisable: any byte that is no longer '#' was written by
    // the copy.
    std::memset(buffer, '#', sizeof(buffer));
    // The size is smaller than the real buffer, so a copy that ran one byte too far would land in
    // buffer[6], where it can be seen, instead of outside the array. "Reson" fills 0 to 4 and the
    // terminator sits at 5.
    vstCopyString(buffer, "Resonance", 6);
    EXPECT_STREQ(buffer, "Reson");
    EXPECT_EQ(buffer[6], '#');  // nothing written beyond the size
    // A null source counts as an empty string: the terminator still has to be written, replacing
    // the 'R' left from the copy above.
    vstCopyString(buffer, nullptr, sizeof(buffer));
    EXPECT_STREQ(buffer, "");
    // The previous step left a terminator here. Without putting the filler back, a stray
    // terminator written for size 0 would go unnoticed.
    buffer[0] = '#';
    vstCopyString(buffer, "x", 0);  // no room: nothing written
    EXPECT_EQ(buffer[0], '#');

    // The constructor has to cut each text to its field. The nine characters of "vykpreset" are
    // too many for dosType, which keeps seven and a terminator, while "vykp" fits unchanged.
    VstFileType type("Plumrose preset with a very long description that goes on", "PRST", "vykpreset", "vykp",
                     "application/json");
    EXPECT_STREQ(type.dosType, "vykpres");
    EXPECT_STREQ(type.unixType, "vykp");
    // No second MIME type was passed, so the field must hold an empty string rather than
    // uninitialised bytes.
    EXPECT_STREQ(type.mimeType2, "");
}

}  // namespace
