#pragma once
// The product's instances as a host sees them: created through VSTPluginMain
// with a recording host callback, driven through their AEffect record, on an
// Application Support root in a temporary folder (CORVANE_APPLICATION_SUPPORT)
// that holds a copy of the content. The UI run loop moves only with the
// manual clock; the test thread is not in the UI context unless it takes the
// UI lock (the instance's entry points take it themselves). Singletons are
// destroyed before and after each test; alerts are recorded.

#include "patterns/Singleton.h"
#include "patterns/ThreadIdentity.h"
#include "patterns/ThreadSafety.h"
#include "platform/dukglue/dukglue.h"
#include "platform/vst2/aeffeditor.h"
#include "platform/vstgui/uicontext.h"
#include "src/products/vykEngine/PluginEvents.h"
#include "src/products/vykEngine/EngineVst.h"
#include "src/products/vykEngine/filesystem/PhysicalFileSystem.h"
#include "src/products/vykEngine/filesystem/VirtualFileSystem.h"
#include "support/ManualUiClock.h"
#include "support/RecordingAlertSink.h"
#include "support/Sanitizers.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <picojson.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern "C" AEffect* VSTPluginMain(audioMasterCallback audioMaster);

namespace EngineProductTest {

using Files = std::map<std::string, std::string>;

// The GUI thread of a host that has one: it runs what is handed to it, in
// order, and, while asked to, sends the instance its editor idle calls at a
// steady pace, as a host's event loop does. The test makes its host calls
// here (call), so that they come from the host's GUI thread.
class HostGuiThread {
public:
    HostGuiThread() : thread([this] { run(); }) {}
    ~HostGuiThread() {
        {
            Corvane::Mutex::ScopedLock lock(mutex);
            stopping = true;
        }
        wake.notifyAll();
        thread.join();
    }
    HostGuiThread(const HostGuiThread&) = delete;
    HostGuiThread& operator=(const HostGuiThread&) = delete;

    std::thread::id id() const { return thread.get_id(); }

    // Runs `f` on the GUI thread and returns its result once it has run.
    template <typename F>
    auto call(F f) -> decltype(f()) {
        auto task = std::make_shared<std::packaged_task<decltype(f())()>>(std::move(f));
        auto result = task->get_future();
        post([task] { (*task)(); });
        return result.get();
    }
    // Hands `f` to the GUI thread and waits for it, at most `limit`: false
    // when it has not run by then (it still runs later).
    bool runWithin(std::function<void()> f, std::chrono::milliseconds limit) {
        auto done = std::make_shared<std::promise<void>>();
        auto ran = done->get_future();
        post([f, done] {
            f();
            done->set_value();
        });
        return ran.wait_for(limit) == std::future_status::ready;
    }
    // Editor idle calls to `e` every `periodMs` from now on; null stops them.
    void idle(AEffect* e, int periodMs = 20) {
        {
            Corvane::Mutex::ScopedLock lock(mutex);
            idled = e;
            idlePeriod = std::chrono::milliseconds(periodMs);
        }
        wake.notifyAll();
    }
    int idleCalls() const { return idleCount.load(); }

private:
    void post(std::function<void()> f) {
        {
            Corvane::Mutex::ScopedLock lock(mutex);
            tasks.push_back(std::move(f));
        }
        wake.notifyAll();
    }
    void run() {
        auto nextIdle = std::chrono::steady_clock::now();
        Corvane::Mutex::UniqueLock lock(mutex);
        for (;;) {
            if (!tasks.empty()) {
                std::function<void()> task = std::move(tasks.front());
                tasks.pop_front();
                lock.unlock();
                task();
                lock.lock();
                continue;
            }
            if (stopping) return;
            if (idled && std::chrono::steady_clock::now() >= nextIdle) {
                AEffect* e = idled;
                lock.unlock();
                e->dispatcher(e, effEditIdle, 0, 0, nullptr, 0.0f);
                ++idleCount;
                lock.lock();
                nextIdle = std::chrono::steady_clock::now() + idlePeriod;
                continue;
            }
            if (idled)
                wake.waitUntil(mutex, nextIdle);
            else
                wake.wait(mutex);
        }
    }

    Corvane::Mutex mutex;
    Corvane::ConditionVariable wake;
    std::deque<std::function<void()>> tasks GUARDED_BY(mutex);
    AEffect* idled GUARDED_BY(mutex) = nullptr;
    std::chrono::milliseconds idlePeriod GUARDED_BY(mutex){20};
    std::atomic<int> idleCount{0};
    bool stopping GUARDED_BY(mutex) = false;
    std::thread thread;  // last: starts when the rest is ready
};

// Answers the instance's host calls and counts some of them. One host at a
// time: the callback reaches the one built last.
class Host {
public:
    Host() { current() = this; }
    ~Host() {
        if (current() == this) current() = nullptr;
    }
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    static VstIntPtr VSTCALLBACK callback(AEffect*, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                                          float opt) {
        Host* host = current();
        return host ? host->answer(opcode, index, value, ptr, opt) : 0;
    }

    VstIntPtr version = 2400;
    VstIntPtr sampleRate = 48000;
    VstIntPtr blockSize = 512;
    std::set<std::string> canDo{"sendVstEvents", "sendVstMidiEvent", "receiveVstMidiEvent"};
    std::atomic<int> displayUpdates{0};
    // Called on each display update, where the host takes it (set while no
    // call back can come).
    std::function<void()> onDisplayUpdate;
    // What the host answers when asked its process level: 0 (unknown) as
    // most hosts, kVstProcessLevelOffline for a host that renders offline.
    std::atomic<VstIntPtr> processLevel{0};

    // The automation and edit gestures the instance reported, in order, with
    // the thread each call came on.
    struct Gesture {
        VstInt32 opcode;
        VstInt32 index;
        float value;
        std::thread::id thread{};
        bool operator==(const Gesture& o) const { return opcode == o.opcode && index == o.index && value == o.value; }
    };
    // From now on a call back (automation, gestures, display updates) that
    // comes on another thread than `gui` is handed to `gui` and waited for,
    // at most `limit`, as hosts with a GUI thread do; waits that run out
    // are counted. Null: calls are answered where they come.
    void marshalTo(HostGuiThread* gui, std::chrono::milliseconds limit = std::chrono::milliseconds(2000)) {
        marshalThread = gui;
        marshalLimit = limit;
    }
    std::atomic<int> marshalTimeouts{0};
    std::vector<Gesture> gestures() const {
        Corvane::Mutex::ScopedLock lock(gestureMutex);
        return recordedGestures;
    }
    void clearGestures() {
        Corvane::Mutex::ScopedLock lock(gestureMutex);
        recordedGestures.clear();
    }
    // The MIDI messages the instance sent the host (status, data 1, data 2),
    // in order.
    struct MidiOut {
        unsigned char status, data1, data2;
        bool operator==(const MidiOut& o) const { return status == o.status && data1 == o.data1 && data2 == o.data2; }
    };
    std::vector<MidiOut> midiOut() const {
        Corvane::Mutex::ScopedLock lock(gestureMutex);
        return recordedMidi;
    }
    void clearMidiOut() {
        Corvane::Mutex::ScopedLock lock(gestureMutex);
        recordedMidi.clear();
    }

private:
    mutable Corvane::Mutex gestureMutex;
    std::vector<Gesture> recordedGestures GUARDED_BY(gestureMutex);
    std::vector<MidiOut> recordedMidi GUARDED_BY(gestureMutex);

    static Host*& current() {
        static Host* host = nullptr;
        return host;
    }

    HostGuiThread* marshalThread = nullptr;
    std::chrono::milliseconds marshalLimit{2000};

    // Runs `f` on the host's GUI thread when there is one (waiting for it),
    // else here.
    void onGuiThread(const std::function<void()>& f) {
        HostGuiThread* gui = marshalThread;
        if (!gui || gui->id() == std::this_thread::get_id()) {
            f();
            return;
        }
        if (!gui->runWithin(f, marshalLimit)) ++marshalTimeouts;
    }

    VstIntPtr answer(VstInt32 opcode, VstInt32 index, VstIntPtr, void* ptr, float opt) {
        switch (opcode) {
            case audioMasterAutomate:
            case audioMasterBeginEdit:
            case audioMasterEndEdit: {
                const Gesture g{opcode, index, opcode == audioMasterAutomate ? opt : 0.0f, std::this_thread::get_id()};
                onGuiThread([this, g] {
                    Corvane::Mutex::ScopedLock lock(gestureMutex);
                    recordedGestures.push_back(g);
                });
                return 1;
            }
            case audioMasterProcessEvents: {
                const auto* list = static_cast<const VstEvents*>(ptr);
                Corvane::Mutex::ScopedLock lock(gestureMutex);
                for (VstInt32 i = 0; list && i < list->numEvents; ++i) {
                    const VstEvent* event = vstEventAt(list, i);
                    if (!event || event->type != kVstMidiType) continue;
                    const auto* midi = reinterpret_cast<const VstMidiEvent*>(event);
                    recordedMidi.push_back({static_cast<unsigned char>(midi->midiData[0]),
                                            static_cast<unsigned char>(midi->midiData[1]),
                                            static_cast<unsigned char>(midi->midiData[2])});
                }
                return 1;
            }
            case audioMasterVersion:
                return version;
            case audioMasterGetSampleRate:
                return sampleRate;
            case audioMasterGetBlockSize:
                return blockSize;
            case audioMasterGetCurrentProcessLevel:
                return processLevel.load();
            case audioMasterCanDo:
                return ptr && canDo.count(static_cast<const char*>(ptr)) ? 1 : 0;
            case audioMasterGetVendorString:
                vstCopyString(static_cast<char*>(ptr), "Product Test Host", kVstMaxVendorStrLen);
                return 1;
            case audioMasterUpdateDisplay:
                onGuiThread([this] {
                    ++displayUpdates;
                    if (onDisplayUpdate) onDisplayUpdate();
                });
                return 1;
            default:
                return 0;
        }
    }
};

// An editor that opens on any window and counts its idle calls.
class CountingEditor : public AEffEditor {
public:
    using AEffEditor::AEffEditor;
    bool open(void* window) override {
        AEffEditor::open(window);
        ++opens;
        return true;
    }
    void idle() override { ++idles; }
    int opens = 0;
    int idles = 0;
};

inline VstIntPtr dispatch(AEffect* e, VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr,
                          float opt = 0.0f) {
    return e->dispatcher(e, opcode, index, value, ptr, opt);
}

inline Vyk::EngineVst* engineOf(AEffect* e) {
    return static_cast<Vyk::EngineVst*>(static_cast<AudioEffect*>(e->object));
}

// Evaluates `code` in the instance's heap through the hub's script request,
// in the UI context, and answers the completion value as text.
inline std::string evalIn(AEffect* e, const std::string& code) {
    VSTGUI::UIContext::Guard ui;
    std::string text = code;
    engineOf(e)->getPluginEvents()->executeJavascript.notify(nullptr, text);
    return text;
}

// The state chunk as text.
inline std::string chunkOf(AEffect* e) {
    void* data = nullptr;
    const VstIntPtr size = dispatch(e, effGetChunk, 0, 0, &data);
    return data && size > 0 ? std::string(static_cast<const char*>(data), static_cast<size_t>(size)) : std::string();
}

inline void setChunk(AEffect* e, std::string text) { dispatch(e, effSetChunk, 0, VstIntPtr(text.size()), &text[0]); }

// One MIDI message at a frame of the first block.
struct Midi {
    unsigned char status, data1, data2;
    int frame;
};

// Renders `blocks` blocks of `frames` frames on a thread of its own, as a
// host's audio thread (outputs prefilled with a value the block must
// replace), and returns every output channel, blocks joined. `midi` goes to
// the first block. Whether an exception left the block is put in `threw`.
inline std::vector<std::vector<float>> render(AEffect* e, int blocks, int frames, bool* threw = nullptr,
                                              const std::vector<Midi>& midi = {}) {
    const int channels = e->numOutputs > 0 ? e->numOutputs : 1;
    std::vector<std::vector<float>> out(static_cast<size_t>(channels));
    std::vector<VstMidiEvent> events(midi.size());
    std::vector<char> list(sizeof(VstEvents) + midi.size() * sizeof(VstEvent*), 0);
    VstEvents* vstEvents = reinterpret_cast<VstEvents*>(list.data());
    vstEvents->numEvents = static_cast<VstInt32>(midi.size());
    for (size_t i = 0; i < midi.size(); ++i) {
        VstMidiEvent& m = events[i];
        std::memset(&m, 0, sizeof(m));
        m.type = kVstMidiType;
        m.byteSize = sizeof(VstMidiEvent);
        m.deltaFrames = midi[i].frame;
        m.midiData[0] = static_cast<char>(midi[i].status);
        m.midiData[1] = static_cast<char>(midi[i].data1);
        m.midiData[2] = static_cast<char>(midi[i].data2);
        vstEventAt(vstEvents, i) = reinterpret_cast<VstEvent*>(&m);
    }
    bool escaped = false;
    std::thread audio([&] {
        std::vector<std::vector<float>> block(static_cast<size_t>(channels), std::vector<float>(size_t(frames)));
        std::vector<float*> pointers;
        for (auto& c : block) pointers.push_back(c.data());
        for (int b = 0; b < blocks; ++b) {
            for (auto& c : block) std::fill(c.begin(), c.end(), -3.0f);
            if (b == 0 && !midi.empty()) dispatch(e, effProcessEvents, 0, 0, vstEvents);
            try {
                e->processReplacing(e, nullptr, pointers.data(), frames);
            } catch (...) {
                escaped = true;
            }
            for (size_t c = 0; c < block.size(); ++c) out[c].insert(out[c].end(), block[c].begin(), block[c].end());
        }
    });
    audio.join();
    if (threw) *threw = escaped;
    return out;
}

// Under a sanitizer every script runs several times slower, and on a loaded
// machine a load of the editor's scripts that takes a tenth of a second in a
// plain build took seconds: the scripts' time limits (a wall-clock budget
// per call, per load and per share of the UI thread, the processor time of
// one built-in call) would stop content that is not running away, half way
// through building its editor. While it lives, the limits are ten times what
// they were, in a sanitizer build only; tests of the limits themselves set
// theirs explicitly or read them.
class SanitizerScriptRoom {
public:
    static constexpr int kFactor = (PLUMROSE_TEST_ASAN || PLUMROSE_TEST_TSAN) ? 10 : 1;

    SanitizerScriptRoom()
        : exec(dukglue_exec_budget_ms()),
          load(dukglue_load_budget_ms()),
          window(dukglue_share_window_ms()),
          share(dukglue_share_ms()),
          builtIn(dukglue_builtin_call_ms()),
          guest(dukglue_guest_budget_ms()),
          guestWindow(dukglue_guest_share_window_ms()),
          guestShare(dukglue_guest_share_ms()) {
        dukglue_set_exec_budget_ms(exec * kFactor);
        dukglue_set_load_budget_ms(load * kFactor);
        dukglue_set_share(window * kFactor, share * kFactor);
        dukglue_set_builtin_call_ms(builtIn * kFactor);
        dukglue_set_guest_budget_ms(guest * kFactor);
        dukglue_set_guest_share(guestWindow * kFactor, guestShare * kFactor);
    }
    ~SanitizerScriptRoom() {
        dukglue_set_exec_budget_ms(exec);
        dukglue_set_load_budget_ms(load);
        dukglue_set_share(window, share);
        dukglue_set_builtin_call_ms(builtIn);
        dukglue_set_guest_budget_ms(guest);
        dukglue_set_guest_share(guestWindow, guestShare);
    }
    SanitizerScriptRoom(const SanitizerScriptRoom&) = delete;
    SanitizerScriptRoom& operator=(const SanitizerScriptRoom&) = delete;

private:
    const int exec, load, window, share, builtIn, guest, guestWindow, guestShare;
};

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        Corvane::Housekeeper::cleanup();
        Corvane::THREAD_CHECK_ID_UI.store(Corvane::ThreadId(0));
        Corvane::THREAD_CHECK_ID_AUDIO.store(Corvane::ThreadId(0));
    }
    void TearDown() override {
        Corvane::Housekeeper::cleanup();
        Corvane::THREAD_CHECK_ID_UI.store(Corvane::ThreadId(0));
        Corvane::THREAD_CHECK_ID_AUDIO.store(Corvane::ThreadId(0));
    }

    std::string root() const { return dir.path(); }
    // The install directory, ending with '/'.
    std::string install() const { return dir.path() + "/Ostreline/Plumrose 2/"; }
    std::string mainContent() const { return install() + "Plumrose 2.vykz"; }

    // content/ of the repository (the folder form of the main content).
    void copyFolderContent() const { TestSupport::copyTree(TestSupport::sourceDir() + "/content", root()); }
    // The build's content (the packed main content).
    void copyPackedContent() const { TestSupport::copyTree(TestSupport::binaryDir() + "/content", root()); }
    // Takes the presets out of the copied folder form: no preset folder and
    // no initial preset named in the description, so that the presets a test
    // writes are the only ones and the first of them is the initial preset.
    void removeContentPresets() const {
        std::filesystem::remove_all(mainContent() + "/presets");
        const std::string path = mainContent() + "/pluginDescription.json";
        picojson::value description;
        if (!picojson::parse(description, TestSupport::readFile(path)).empty() ||
            !description.is<picojson::object>())
            throw std::runtime_error("cannot read " + path);
        description.get<picojson::object>().erase("initialPreset");
        dir.write("Ostreline/Plumrose 2/Plumrose 2.vykz/pluginDescription.json", description.serialize());
    }
    // The number of host parameters in the repository's parameters.json.
    static int contentParameterCount() {
        picojson::value table;
        picojson::parse(table, TestSupport::readFile(TestSupport::sourceDir() +
                                                     "/content/Ostreline/Plumrose 2/Plumrose 2.vykz/parameters.json"));
        return table.is<picojson::array>() ? static_cast<int>(table.get<picojson::array>().size()) : -1;
    }
    // Writes files into the main content's folder form.
    void writeMain(const Files& files) const {
        for (const auto& f : files) dir.write("Ostreline/Plumrose 2/Plumrose 2.vykz/" + f.first, f.second);
    }
    // Writes the files into a packed archive `archive` of the install
    // directory (built through a scratch folder).
    void writeArchive(const std::string& archive, const Files& files) const {
        const std::string scratch = "scratch/" + archive;
        for (const auto& f : files) dir.write(scratch + "/" + f.first, f.second);
        const std::string path = install() + archive;
        dir.write("Ostreline/Plumrose 2/" + archive, "");
        if (!Vyk::VirtualFileSystem::writeArchiveHeader(path)) throw std::runtime_error("cannot write " + path);
        Vyk::PhysicalFileSystem source(dir.file(scratch));
        Vyk::VirtualFileSystem target(path);
        if (!target.copyAllFilesFrom(&source, {})) throw std::runtime_error("cannot pack " + path);
    }

    // A new instance, as a host makes it.
    AEffect* create() {
        AEffect* e = VSTPluginMain(&Host::callback);
        if (!e) throw std::runtime_error("VSTPluginMain gave no instance");
        return e;
    }
    // Opens it the way hosts do: open, rate, block size, resume.
    void start(AEffect* e) {
        dispatch(e, effOpen);
        dispatch(e, effSetSampleRate, 0, 0, nullptr, float(host.sampleRate));
        dispatch(e, effSetBlockSize, 0, host.blockSize);
        dispatch(e, effMainsChanged, 0, 1);
    }
    void close(AEffect* e) {
        dispatch(e, effMainsChanged, 0, 0);
        dispatch(e, effClose);
    }

    std::vector<std::string> alertMessages() {
        std::vector<std::string> messages;
        for (const auto& a : alerts->alerts()) messages.push_back(a.message);
        return messages;
    }

    SanitizerScriptRoom scriptRoom;
    TestSupport::ManualUiClock clock;
    TestSupport::TempDir dir;
    TestSupport::ScopedEnv env{"CORVANE_APPLICATION_SUPPORT", dir.path()};
    TestSupport::ScopedAlertRecorder alerts;
    Host host;
};

}  // namespace EngineProductTest
