/*
 * Runs the plug-in in the fuzzer's own process behind a minimal VST host. Creating an Instance
 * first prepares a private copy of the content and points the engine at it through the
 * environment, then opens the effect and switches processing on. From there a target feeds chunks
 * in, advances a manual UI clock, renders notes on a separate thread and reads how many states
 * were loaded. The scratch folder, clock and content copy are function-local statics shared by the
 * whole process and made at first use, so the order of those first uses also decides what outlives
 * what at exit.
 */
#include "FuzzSupport.h"

#include "patterns/ThreadIdentity.h"
#include "platform/vstgui/uicontext.h"
#include "src/products/vykEngine/EngineVst.h"
#include "src/products/vykEngine/PluginEvents.h"
#include "src/vstkit/GlobalEventsQueue.h"
#include "support/ManualUiClock.h"
#include "support/TempDir.h"
#include "xplatform/AlertSink.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include <Poco/Delegate.h>

#include <unistd.h>

extern "C" AEffect* VSTPluginMain(audioMasterCallback audioMaster);

namespace FuzzSupport {

namespace {

TestSupport::TempDir& scratchDir() {
    static TestSupport::TempDir dir;
    return dir;
}

// Answers each alert at once with 0, so a run never waits for a click.
class QuietAlerts : public Corvane::AlertSink {
public:
    int showAlert(const std::string&, const std::string&, const std::vector<std::string>&) override { return 0; }
};

// The host's side of the instance: a plain host without time info.
VstIntPtr VSTCALLBACK hostCallback(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void* ptr, float) {
    switch (opcode) {
        case audioMasterVersion:
            return 2400;
        case audioMasterGetSampleRate:
            return 48000;
        case audioMasterGetBlockSize:
            // The same 64 frames as effSetBlockSize in the constructor and the buffers in
            // render(); the three must change together.
            return 64;
        case audioMasterGetVendorString:
            vstCopyString(static_cast<char*>(ptr), "Fuzz Host", kVstMaxVendorStrLen);
            return 1;
        default:
            return 0;
    }
}

VstIntPtr dispatch(AEffect* e, VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr,
                   float opt = 0.0f) {
    return e->dispatcher(e, opcode, index, value, ptr, opt);
}

TestSupport::ManualUiClock& clock() {
    static TestSupport::ManualUiClock c;
    return c;
}

std::atomic<unsigned long> reachedCount{0};

void reportReach() {
    const unsigned long count = reachedCount.load();
    std::fprintf(stderr, "fuzz: inputs got past the target's entry %lu time(s)\n", count);
    if (count > 0) return;
    std::fprintf(stderr, "fuzz: no input got past the target's entry: the target checks nothing\n");
    // _exit() does not flush stdio, so the message is pushed out first.
    std::fflush(stderr);
    // At exit already: the status must be this one, whatever else would run.
    _exit(1);
}

// Asked for before the fuzzer's driver runs, so that the report comes once
// every input has run.
[[maybe_unused]] const bool reachChecked = [] {
    // Unset, empty and "0" leave the check off; any other value, such as "1", turns it on.
    const char* check = std::getenv("PLUMROSE_FUZZ_REACH_CHECK");
    if (!check || !*check || std::strcmp(check, "0") == 0) return false;
    // Exit handlers run in reverse order of registration, so closePersistent(), registered later,
    // has closed the shared instance before the report can end the process.
    std::atexit(&reportReach);
    return true;
}();

}  // namespace

void reached() { reachedCount.fetch_add(1); }

const std::string& scratch() { return scratchDir().path(); }

std::string writeScratch(const std::string& relative, const std::string& bytes) {
    return scratchDir().write(relative, bytes);
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed open leaves the stream in a failed state, so this one test covers it as well as a
    // failed write.
    if (!out) {
        std::fprintf(stderr, "fuzz: cannot write %s\n", path.c_str());
        std::abort();
    }
}

void silenceAlerts() { Corvane::setAlertSink(std::make_shared<QuietAlerts>()); }

void becomeUiThread() {
    // The static's initializer runs once per process: the first thread to call becomes the UI
    // thread, and later calls change nothing, even from another thread.
    static const bool done = [] {
        silenceAlerts();
        Corvane::THREAD_CHECK_ID_UI.store(Corvane::currentThreadId());
        return true;
    }();
    (void)done;
}

void drainUiQueue() {
    // Only a queue that exists: draining must not make one.
    if (Corvane::GlobalEventsQueue* queue = *Corvane::GlobalEventsQueue::getInstancePtr(true))
        queue->processQueue();
}

const std::string& contentCopy() {
    static const std::string install = [] {
        silenceAlerts();
        // Built here, before any instance, so that at exit the clock is destroyed only after
        // closePersistent() has run.
        clock();
        const std::string root = scratch() + "/support";
        TestSupport::copyTree(TestSupport::sourceDir() + "/content", root);
        setenv("CORVANE_APPLICATION_SUPPORT", root.c_str(), 1);
        return root + "/Ostreline/Plumrose 2/";
    }();
    return install;
}

std::string mainContent() { return contentCopy() + "Plumrose 2.vykz/"; }

// The folder must end in a slash because the name is appended as is: "a/" gives "a/samples".
void copyGeneratedSamples(const std::string& folder) {
    TestSupport::copyTree(std::string(PLUMROSE_FUZZ_GENERATED) + "/samples", folder + "samples");
}

void copyGeneratedImpulses(const std::string& folder) {
    TestSupport::copyTree(std::string(PLUMROSE_FUZZ_GENERATED) + "/impulses", folder + "impulses");
}

// Counts the hub's instrument-state-loaded events of one instance.
class Instance::LoadCounter {
public:
    // A null hub is accepted; the count then stays at 0.
    explicit LoadCounter(Vyk::PluginEvents* hub) : hub(hub) {
        if (hub) hub->instrumentStateLoaded += Poco::delegate(this, &LoadCounter::onLoaded);
    }
    ~LoadCounter() {
        if (hub) hub->instrumentStateLoaded -= Poco::delegate(this, &LoadCounter::onLoaded);
    }
    // The subscription is bound to this object's address, so a copy would receive no events.
    LoadCounter(const LoadCounter&) = delete;
    LoadCounter& operator=(const LoadCounter&) = delete;

    std::atomic<unsigned long> count{0};

private:
    void onLoaded(const void*, void*&) { count.fetch_add(1); }
    Vyk::PluginEvents* const hub;
};

// The order matters: the content path must be in the environment before the plug-in is created,
// the counter subscribes before effOpen so that loads during opening count, and rate and block
// size are set before processing starts.
Instance::Instance(int settleMs) {
    contentCopy();
    _effect = VSTPluginMain(&hostCallback);
    if (!_effect) {
        std::fprintf(stderr, "fuzz: the plug-in gave no instance\n");
        std::abort();
    }
    {
        VSTGUI::UIContext::Guard ui;
        _loads.reset(new LoadCounter(engine() ? engine()->getPluginEvents() : nullptr));
    }
    dispatch(_effect, effOpen);
    dispatch(_effect, effSetSampleRate, 0, 0, nullptr, 48000.0f);
    dispatch(_effect, effSetBlockSize, 0, 64);
    dispatch(_effect, effMainsChanged, 0, 1);
    if (settleMs > 0) advance(settleMs);
}

Instance::~Instance() {
    dispatch(_effect, effMainsChanged, 0, 0);
    {
        VSTGUI::UIContext::Guard ui;
        // Unsubscribes while the engine and its hub still exist; effClose ends them.
        _loads.reset();
    }
    dispatch(_effect, effClose);
}

Vyk::EngineVst* Instance::engine() const {
    // The object pointer is untyped, so it goes back to AudioEffect first; the dynamic_cast then
    // yields null for another class, which callers check.
    return dynamic_cast<Vyk::EngineVst*>(static_cast<AudioEffect*>(_effect->object));
}

unsigned long Instance::statesLoaded() const { return _loads->count.load(); }

void Instance::finishLoad() {
    VSTGUI::UIContext::Guard ui;
    if (Vyk::EngineVst* e = engine()) e->finishLoadWaitingForContent();
}

namespace {
Instance*& persistent() {
    static Instance* instance = nullptr;
    return instance;
}
void closePersistent() {
    delete persistent();
    persistent() = nullptr;
}
}  // namespace

Instance& persistentInstance() {
    if (!persistent()) {
        persistent() = new Instance();
        // Registered after construction, so the instance closes before the statics its constructor
        // made are destroyed.
        std::atexit(&closePersistent);
    }
    return *persistent();
}

std::string Instance::chunk() {
    void* data = nullptr;
    const VstIntPtr size = dispatch(_effect, effGetChunk, 0, 0, &data);
    // The buffer belongs to the plug-in, so its bytes are copied out; no data or a size of 0 or
    // less gives an empty string.
    return data && size > 0 ? std::string(static_cast<const char*>(data), static_cast<size_t>(size)) : std::string();
}

void Instance::setChunk(const std::string& text) {
    std::vector<char> bytes(text.begin(), text.end());
    // The terminator is not counted in the size passed: "abc" sends 3 with a 4-byte buffer. It
    // also keeps the pointer valid for empty text.
    bytes.push_back('\0');
    dispatch(_effect, effSetChunk, 0, VstIntPtr(text.size()), bytes.data());
}

void Instance::advance(int ms) { clock().advance(ms); }

// Plays notes 48 and 60 on a thread of its own, as a host's audio thread would, and returns once
// it has ended. One more block follows for the note-offs, so 3 blocks render 4 x 64 = 256 frames.
void Instance::render(int blocks) {
    AEffect* e = _effect;
    std::thread audio([e, blocks] {
        const int channels = e->numOutputs > 0 ? e->numOutputs : 1;
        std::vector<std::vector<float>> out(static_cast<size_t>(channels), std::vector<float>(64));
        std::vector<float*> pointers;
        for (auto& c : out) pointers.push_back(c.data());
        VstMidiEvent notes[2];
        std::memset(notes, 0, sizeof(notes));
        for (int i = 0; i < 2; ++i) {
            notes[i].type = kVstMidiType;
            notes[i].byteSize = sizeof(VstMidiEvent);
            notes[i].midiData[0] = static_cast<char>(0x90);
            notes[i].midiData[1] = static_cast<char>(48 + 12 * i);
            notes[i].midiData[2] = 100;
        }
        // VstEvents ends in an array of pointers whose used length is numEvents, hence a raw
        // zeroed buffer with room for both.
        std::vector<char> list(sizeof(VstEvents) + 2 * sizeof(VstEvent*), 0);
        VstEvents* events = reinterpret_cast<VstEvents*>(list.data());
        events->numEvents = 2;
        events->events[0] = reinterpret_cast<VstEvent*>(&notes[0]);
        events->events[1] = reinterpret_cast<VstEvent*>(&notes[1]);
        for (int b = 0; b < blocks; ++b) {
            // Events apply to the next processed block, so they go in just before it; their zeroed
            // deltaFrames places them at its first frame.
            if (b == 0) dispatch(e, effProcessEvents, 0, 0, events);
            e->processReplacing(e, nullptr, pointers.data(), 64);
        }
        // Let the notes go so that the next input starts quiet.
        for (auto& n : notes) n.midiData[0] = static_cast<char>(0x80);
        dispatch(e, effProcessEvents, 0, 0, events);
        e->processReplacing(e, nullptr, pointers.data(), 64);
    });
    audio.join();
}

}  // namespace FuzzSupport
