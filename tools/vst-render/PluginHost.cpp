/*
 * Loads a VST 2.4 plug-in, feeds it the events and parameter changes of a Timeline block by block,
 * and passes the audio to a writer. The calls build on one another: load, openAndResume, chunks if
 * wanted, render, suspend, close. Most of them use _effect unchecked, so load must have succeeded
 * first. Requests from the plug-in arrive in the static hostCallback, which finds the host through
 * _current and lets answer reply. The render loop and these replies share _timeInfo under
 * _timeLock.
 */
#include "tools/vst-render/PluginHost.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <thread>

namespace VstRender {

namespace {

// Set at the start of the render thread; it stays false on other threads, including those a
// plug-in starts itself.
thread_local bool onRenderThread = false;

const char* const kHostCanDo[] = {"sendVstEvents",       "sendVstMidiEvent", "sendVstTimeInfo", "receiveVstEvents",
                                  "receiveVstMidiEvent", "acceptIOChanges",  "startStopProcess"};

// "/a/b.so" gives "/a". "/b.so" needs its own case, since cutting at the slash would leave an
// empty name.
std::string folderOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

// The callback carries no host pointer, so the host is kept here, set before load because
// VSTPluginMain may already call back. Constructing a second host redirects the callbacks to it.
PluginHost* PluginHost::_current = nullptr;

// _directory is built from _path, so _path must stay declared before it. The timeline is kept by
// reference and has to outlive the host.
PluginHost::PluginHost(const std::string& path, int sampleRate, int blockSize, const Timeline& timeline)
    // A name without a slash would make dlopen search the library path.
    : _path(path.find('/') == std::string::npos ? "./" + path : path),
      _directory(folderOf(_path)),
      _rate(sampleRate),
      _block(blockSize),
      _timeline(timeline) {
    _timeInfo = _timeline.timeInfoAt(0);
    _timeInfo.flags &= ~kVstTransportPlaying;
    _current = this;
}

PluginHost::~PluginHost() {
    try {
        suspend();
        close();
    } catch (const std::exception& e) {
        // A destructor lets nothing out; the render's result stands.
        std::fprintf(stderr, "vst-render: closing the plug-in failed: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "vst-render: closing the plug-in failed with an unknown exception\n");
    }
    if (_current == this) _current = nullptr;
}

VstIntPtr PluginHost::dispatch(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) {
    return _effect->dispatcher(_effect, opcode, index, value, ptr, opt);
}

void PluginHost::load() {
    // RTLD_NOW makes a missing symbol fail here and not in the middle of a render. The handle is
    // stored before the checks, so close can release it when one of them throws.
    _library = dlopen(_path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!_library) {
        const char* error = dlerror();
        throw RenderError("cannot load " + _path + ": " + (error ? error : "unknown error"));
    }
    auto entry = reinterpret_cast<VstPluginMainProc>(dlsym(_library, VST_PLUGIN_MAIN_NAME));
    if (!entry) throw RenderError(_path + " is not a VST 2.4 plug-in: it has no " VST_PLUGIN_MAIN_NAME);
    AEffect* effect = entry(hostCallback);
    if (!effect) throw RenderError(_path + ": the plug-in refused to create an instance (VSTPluginMain returned null)");
    if (effect->magic != kEffectMagic || !effect->dispatcher)
        throw RenderError(_path + ": VSTPluginMain returned something that is not a VST effect");
    // Stored after the magic check, so close never calls through something that is not an effect,
    // but before the checks below, so a plug-in they reject still gets effClose.
    _effect = effect;
    if (!(_effect->flags & effFlagsCanReplacing) || !_effect->processReplacing)
        throw RenderError(_path + ": the plug-in does not support replacing processing (VST 2.4)");
    if (_effect->numOutputs <= 0) throw RenderError(_path + ": the plug-in has no audio outputs");
}

// Rate and block size are given while the plug-in is still suspended, since it may size its
// buffers from them when switched on.
void PluginHost::openAndResume() {
    dispatch(effOpen);
    dispatch(effSetSampleRate, 0, 0, nullptr, float(_rate));
    dispatch(effSetBlockSize, 0, _block);
    dispatch(effMainsChanged, 0, 1);
    _resumed = true;
}

void PluginHost::setChunk(const std::string& bytes) {
    if (!(_effect->flags & effFlagsProgramChunks))
        throw RenderError(_path + ": the plug-in does not take state chunks");
    std::vector<char> copy(bytes.begin(), bytes.end());
    copy.push_back(0);  // never read by the plug-in; keeps the pointer valid for an empty chunk
    // The answer is not a success flag for every plug-in; it is not judged.
    dispatch(effSetChunk, 0, VstIntPtr(bytes.size()), copy.data());
}

std::string PluginHost::getChunk() {
    if (!(_effect->flags & effFlagsProgramChunks))
        throw RenderError(_path + ": the plug-in does not give state chunks");
    void* data = nullptr;
    VstIntPtr size = dispatch(effGetChunk, 0, 0, &data);
    if (size < 0 || (size > 0 && !data)) throw RenderError(_path + ": the plug-in gave no state chunk");
    // The memory belongs to the plug-in, which may reuse it later, so the bytes are copied out at
    // once.
    return std::string(static_cast<const char*>(data), size_t(size));
}

void PluginHost::render(int channels, const BlockWriter& write) {
    dispatch(effStartProcess);
    std::exception_ptr failure;
    // An exception leaving the thread function would end the program, so it is kept and rethrown
    // on the calling thread, after effStopProcess. failure needs no lock because it is read after
    // the join.
    std::thread audio([&] {
        onRenderThread = true;
        try {
            renderBlocks(channels, write);
        } catch (...) {
            failure = std::current_exception();
        }
    });
    audio.join();
    dispatch(effStopProcess);
    {
        Corvane::Mutex::ScopedLock lock(_timeLock);
        _timeInfo.flags &= ~kVstTransportPlaying;
        _timeInfo.flags |= kVstTransportChanged;
    }
    if (failure) std::rethrow_exception(failure);
}

// Events and parameter changes must be sorted by sample, because nextEvent and nextParam only move
// forward. channels must not exceed the plug-in's output count, since the interleaving indexes
// outputs by channel.
void PluginHost::renderBlocks(int channels, const BlockWriter& write) {
    const auto& events = _timeline.events();
    const auto& params = _timeline.params();
    const int64_t total = _timeline.totalFrames();

    // Room for the busiest block, allocated once.
    size_t busiest = 0;
    // Counts runs of events that share a block number: with blocks of 256, samples 0, 100 and 300
    // fall in blocks 0, 0 and 1, so busiest is 2. A split piece holds no more than its whole
    // block.
    for (size_t i = 0, j = 0; i < events.size(); i = j) {
        const int64_t block = events[i].sample / _block;
        for (j = i; j < events.size() && events[j].sample / _block == block; ++j) {
        }
        busiest = std::max(busiest, j - i);
    }
    std::vector<VstMidiEvent> midi(std::max<size_t>(busiest, 1));
    std::vector<VstMidiSysexEvent> sysex(std::max<size_t>(busiest, 1));
    std::vector<std::vector<char>> sysexData(std::max<size_t>(busiest, 1));
    // VstEvents ends in a pointer array that may run past its declared size, so the list lives in
    // raw bytes.
    std::vector<unsigned char> listMemory(sizeof(VstEvents) + sizeof(VstEvent*) * std::max<size_t>(busiest, 2));
    auto* list = reinterpret_cast<VstEvents*>(listMemory.data());

    const int inputCount = std::max(_effect->numInputs, 0);
    std::vector<std::vector<float>> inputs(size_t(std::max(inputCount, 2)), std::vector<float>(size_t(_block), 0.f));
    std::vector<std::vector<float>> outputs(size_t(_effect->numOutputs), std::vector<float>(size_t(_block), 0.f));
    std::vector<float*> inputPointers, outputPointers;
    for (auto& c : inputs) inputPointers.push_back(c.data());
    for (auto& c : outputs) outputPointers.push_back(c.data());
    std::vector<float> interleaved(size_t(_block) * size_t(channels));

    size_t nextEvent = 0, nextParam = 0;
    // Blocks of _block frames, each split where a parameter change falls
    // inside it: the change lands on its own frame, and the blocks after it
    // start where they would without it.
    for (int64_t blockStart = 0; blockStart < total; blockStart += _block) {
        const int64_t blockEnd = blockStart + _block;
        for (int64_t start = blockStart; start < blockEnd;) {
            {
                Corvane::Mutex::ScopedLock lock(_timeLock);
                // Moved on before the parameter and event calls, so a plug-in that asks for the
                // time during them gets the start of this piece.
                _timeInfo = _timeline.timeInfoAt(start);
                if (start == 0) _timeInfo.flags |= kVstTransportChanged;
            }
            // Takes the changes due by start. The next one lies after start, so the piece is never
            // empty and the loop advances.
            for (; nextParam < params.size() && params[nextParam].sample <= start; ++nextParam)
                _effect->setParameter(_effect, params[nextParam].index, params[nextParam].value);
            // With blocks of 256 and a change at 300, the block at 256 becomes a piece of 44
            // frames and, after the change, one of 212; the next block still starts at 512.
            const int64_t end =
                nextParam < params.size() && params[nextParam].sample < blockEnd ? params[nextParam].sample : blockEnd;
            const auto frames = VstInt32(end - start);

            VstInt32 count = 0;
            for (; nextEvent < events.size() && events[nextEvent].sample < end; ++nextEvent) {
                const TimedEvent& e = events[nextEvent];
                // Counted from the piece, not the block: an event at 310 in a piece that starts at
                // 300 gets 10.
                const auto delta = VstInt32(e.sample - start);
                if (e.isSysex()) {
                    VstMidiSysexEvent& s = sysex[size_t(count)];
                    std::vector<char>& data = sysexData[size_t(count)];
                    // Copied into the slot's own buffer, which stays untouched until
                    // processReplacing has run, as a plug-in may read its events that late.
                    data.assign(e.bytes.begin(), e.bytes.end());
                    s = VstMidiSysexEvent{};
                    s.type = kVstSysExType;
                    s.byteSize = sizeof(VstMidiSysexEvent);
                    s.deltaFrames = delta;
                    s.dumpBytes = VstInt32(data.size());
                    s.sysexDump = data.data();
                    vstEventAt(list, count) = reinterpret_cast<VstEvent*>(&s);
                } else {
                    VstMidiEvent& m = midi[size_t(count)];
                    m = VstMidiEvent{};
                    m.type = kVstMidiType;
                    m.byteSize = sizeof(VstMidiEvent);
                    m.deltaFrames = delta;
                    // A message shorter than three bytes leaves the rest at zero.
                    for (size_t b = 0; b < e.bytes.size() && b < 3; ++b) m.midiData[b] = char(e.bytes[b]);
                    vstEventAt(list, count) = reinterpret_cast<VstEvent*>(&m);
                }
                ++count;
            }
            if (count > 0) {
                list->numEvents = count;
                list->reserved = 0;
                dispatch(effProcessEvents, 0, 0, list);
            }

            // A plug-in that announced new inputs or outputs (audioMasterIOChanged)
            // gets room for them; the file keeps its channels.
            while (outputs.size() < size_t(std::max(_effect->numOutputs, 0))) {
                outputs.emplace_back(size_t(_block), 0.f);
                outputPointers.clear();
                for (auto& c : outputs) outputPointers.push_back(c.data());
            }
            while (inputs.size() < size_t(std::max(_effect->numInputs, 0))) {
                inputs.emplace_back(size_t(_block), 0.f);
                inputPointers.clear();
                for (auto& c : inputs) inputPointers.push_back(c.data());
            }
            // Cleared so that a channel the plug-in leaves alone is silent and does not repeat the
            // previous piece.
            for (auto& c : outputs) std::fill(c.begin(), c.end(), 0.f);
            _effect->processReplacing(_effect, inputPointers.data(), outputPointers.data(), frames);

            // The plug-in still processes the full last block, but the surplus is dropped: with
            // 500 frames in total, the block at 256 writes 244. A piece that starts past the total
            // gives a negative count and writes nothing.
            const int64_t written = std::min<int64_t>(frames, total - start);
            for (int64_t i = 0; i < written; ++i)
                for (int c = 0; c < channels; ++c)
                    interleaved[size_t(i) * size_t(channels) + size_t(c)] = outputs[size_t(c)][size_t(i)];
            if (written > 0) write(interleaved.data(), written);
            start = end;
        }
    }
}

void PluginHost::suspend() {
    if (_effect && _resumed) {
        dispatch(effMainsChanged, 0, 0);
        _resumed = false;
    }
}

void PluginHost::close() {
    if (_effect) {
        AEffect* effect = _effect;
        // Cleared before the call, so a repeated close cannot send effClose again, even if the
        // plug-in throws. The library goes last because the dispatcher's code lives in it.
        _effect = nullptr;
        effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.f);
    }
    if (_library) {
        dlclose(_library);
        _library = nullptr;
    }
}

// The pointer stays valid for the life of the calling thread, but the next request on that thread
// overwrites what it points to.
VstTimeInfo* PluginHost::currentTimeInfo() {
    // Each thread gets its own copy: the render thread moves the master on.
    thread_local VstTimeInfo copy;
    Corvane::Mutex::ScopedLock lock(_timeLock);
    copy = _timeInfo;
    return &copy;
}

VstIntPtr PluginHost::hostCallback(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                                   float opt) {
    (void)effect;
    if (opcode == audioMasterVersion) return kVstVersion;
    return _current ? _current->answer(opcode, index, value, ptr, opt) : 0;
}

VstIntPtr PluginHost::answer(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) {
    (void)index;
    (void)value;
    (void)opt;
    switch (opcode) {
        case audioMasterAutomate:
        case audioMasterBeginEdit:
        case audioMasterEndEdit:
        case audioMasterUpdateDisplay:
        case audioMasterWantMidi:
        case audioMasterIOChanged:
            return 1;
        case audioMasterProcessEvents:
            return ptr ? 1 : 0;
        case audioMasterGetTime:
            return reinterpret_cast<VstIntPtr>(currentTimeInfo());
        case audioMasterGetSampleRate:
            return _rate;
        case audioMasterGetBlockSize:
            return _block;
        case audioMasterGetCurrentProcessLevel:
            return onRenderThread ? kVstProcessLevelOffline : kVstProcessLevelUser;
        case audioMasterGetAutomationState:
            return _timeline.params().empty() ? kVstAutomationOff : kVstAutomationRead;
        case audioMasterGetVendorString:
            vstCopyString(static_cast<char*>(ptr), "Plumrose", kVstMaxVendorStrLen);
            return ptr ? 1 : 0;
        case audioMasterGetProductString:
            vstCopyString(static_cast<char*>(ptr), "vst-render", kVstMaxProductStrLen);
            return ptr ? 1 : 0;
        case audioMasterGetVendorVersion:
            return 1000;
        case audioMasterGetLanguage:
            return kVstLangEnglish;
        case audioMasterGetDirectory:
            // Points into _directory, which does not change after construction, so it holds as
            // long as the host does.
            return reinterpret_cast<VstIntPtr>(_directory.c_str());
        case audioMasterCanDo: {
            if (!ptr) return 0;
            const char* text = static_cast<const char*>(ptr);
            for (const char* known : kHostCanDo)
                if (std::strcmp(text, known) == 0) return 1;
            return 0;
        }
        default:
            return 0;
    }
}

// A non-zero unique id settles it without asking. The name buffer starts zeroed, so a plug-in that
// writes nothing counts as nameless.
bool PluginHost::isInert() {
    if (!_effect || _effect->uniqueID != 0) return false;
    char name[kVstMaxEffectNameLen + 1] = {};
    dispatch(effGetEffectName, 0, 0, name);
    return name[0] == 0;
}

}  // namespace VstRender
