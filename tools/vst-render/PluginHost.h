#pragma once
// The host side of one VST 2.4 plug-in instance: loading through
// VSTPluginMain, the host callback, the lifecycle calls and the render loop.
//
// What the callback answers (every other request answers 0):
// - audioMasterVersion: 2400; audioMasterGetSampleRate / GetBlockSize: the
//   render's rate and block size;
// - audioMasterGetTime: the time info of the current block (sample position,
//   rate, tempo and musical position from the MIDI file's tempo map or 120
//   BPM, bars, time signature, MIDI clock, transport playing; "changed" on
//   the first block). The host always fills every field it knows, whatever
//   the request filter; before and after the render the transport is stopped;
// - audioMasterCanDo: 1 for sendVstEvents, sendVstMidiEvent, sendVstTimeInfo,
//   receiveVstEvents, receiveVstMidiEvent, acceptIOChanges, startStopProcess;
//   0 for anything else (never -1);
// - vendor "Plumrose", product "vst-render", vendor version 1000, language
//   English, the plug-in's folder as directory;
// - automation, begin/end edit, update display, want-MIDI, events from the
//   plug-in and I/O changes are accepted (answer 1) and otherwise ignored;
// - current process level: offline (4) on the render thread, user (1) on
//   any other.
// The render runs on a thread of its own, as audio runs in a real host;
// creation, open, chunks, suspend and close run on the calling thread.

#include "patterns/ThreadSafety.h"
#include "tools/vst-render/Timeline.h"

#include <functional>
#include <string>
#include <vector>

namespace VstRender {

class PluginHost {
public:
    PluginHost(const std::string& path, int sampleRate, int blockSize, const Timeline& timeline);
    ~PluginHost();  // suspends, closes and unloads whatever is still open

    PluginHost(const PluginHost&) = delete;
    PluginHost& operator=(const PluginHost&) = delete;

    // dlopen, VSTPluginMain, checks. Throws RenderError.
    void load();
    // effOpen, effSetSampleRate, effSetBlockSize, effMainsChanged 1.
    void openAndResume();
    // effSetChunk (whole-plug-in chunk). Throws when the plug-in takes no chunks.
    void setChunk(const std::string& bytes);
    // effGetChunk (whole-plug-in chunk). Throws when the plug-in takes no chunks.
    std::string getChunk();

    AEffect* effect() const { return _effect; }
    int numOutputs() const { return _effect ? _effect->numOutputs : 0; }
    int numParams() const { return _effect ? _effect->numParams : 0; }
    // After open: the plug-in has neither a unique id nor an effect name,
    // which is how an instance that cannot play may answer.
    bool isInert();
    // The plug-in says it is an instrument (the synth flag).
    bool isInstrument() const { return _effect && (_effect->flags & effFlagsIsSynth); }

    // Runs every block of the timeline on a render thread; write receives the
    // interleaved frames of each block (the last one cut to the length).
    // effStartProcess before, effStopProcess after. Throws RenderError.
    using BlockWriter = std::function<void(const float* interleaved, int64_t frames)>;
    void render(int channels, const BlockWriter& write);

    // effMainsChanged 0.
    void suspend();
    // effClose and dlclose.
    void close();

private:
    static VstIntPtr VSTCALLBACK hostCallback(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value,
                                              void* ptr, float opt);
    VstIntPtr answer(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt);
    VstIntPtr dispatch(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr,
                       float opt = 0.f);
    void renderBlocks(int channels, const BlockWriter& write);
    VstTimeInfo* currentTimeInfo();

    std::string _path;
    std::string _directory;
    int _rate;
    int _block;
    const Timeline& _timeline;
    void* _library = nullptr;
    AEffect* _effect = nullptr;
    bool _resumed = false;

    Corvane::Mutex _timeLock;
    VstTimeInfo _timeInfo GUARDED_BY(_timeLock){};

    static PluginHost* _current;
};

}  // namespace VstRender
