#pragma once
// Doubles for the plug-in object's tests: a recording host behind the host
// callback, a plug-in object with a description of the test's choosing,
// simple root plug-ins (a sine, a constant, a pass-through, a recorder) and
// a fixture that drives the UI run loop by hand without holding the UI lock
// (the plug-in's entry points take it themselves).

#include "RecordingUnit.h"
#include "patterns/Singleton.h"
#include "patterns/ThreadIdentity.h"
#include "patterns/ThreadSafety.h"
#include "platform/vst2/aeffeditor.h"
#include "src/vstkit/InternalPlugin.h"
#include "src/vstkit/LocalEvents.h"
#include "src/vstkit/ParametersDescription.h"
#include "src/vstkit/PluginDescription.h"
#include "src/vstkit/VstPlugin.h"
#include "support/ManualUiClock.h"
#include "support/RecordingAlertSink.h"

#include <gtest/gtest.h>

#include <Poco/Delegate.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace ShellDoubles {

// ---- The host --------------------------------------------------------------------

struct HostMidi {
    unsigned char status, data1, data2;
};

// Answers the plug-in's host calls and records them. One host at a time: the
// callback reaches the one installed last.
class RecordingHost {
public:
    // Room reserved so that recording what the audio thread sends
    // allocates nothing.
    RecordingHost() {
        receivedMidi.reserve(4096);
        automated.reserve(4096);
        current() = this;
    }
    ~RecordingHost() {
        if (current() == this) current() = nullptr;
    }
    RecordingHost(const RecordingHost&) = delete;
    RecordingHost& operator=(const RecordingHost&) = delete;

    static VstIntPtr VSTCALLBACK callback(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value,
                                          void* ptr, float opt) {
        (void)effect;
        RecordingHost* host = current();
        return host ? host->answer(opcode, index, value, ptr, opt) : 0;
    }

    // --- what it answers
    std::string vendor = "Recording Host";
    std::set<std::string> canDo{"sendVstTimeInfo", "sendVstEvents", "sendVstMidiEvent", "receiveVstMidiEvent"};
    bool sendsTime = true;
    double tempo = 120.0;
    bool tempoValid = true;
    VstIntPtr editAnswer = 1;

    // --- what it was told
    struct Automation {
        int index;
        float value;
    };
    std::vector<Automation> automations() const {
        Corvane::Mutex::ScopedLock l(mutex);
        return automated;
    }
    std::vector<int> beginEdits, endEdits;
    // Editor window sizes asked for (width, height).
    std::vector<std::pair<int, int>> sizeRequests;
    std::atomic<int> wantMidiCalls{0};
    std::vector<HostMidi> midiOut() const {
        Corvane::Mutex::ScopedLock l(mutex);
        return receivedMidi;
    }

private:
    static RecordingHost*& current() {
        static RecordingHost* host = nullptr;
        return host;
    }

    VstIntPtr answer(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) {
        (void)value;
        switch (opcode) {
            case audioMasterVersion:
                return 2400;
            case audioMasterAutomate: {
                Corvane::Mutex::ScopedLock l(mutex);
                automated.push_back({index, opt});
                return 1;
            }
            case audioMasterWantMidi:
                ++wantMidiCalls;
                return 1;
            case audioMasterGetTime:
                if (!sendsTime) return 0;
                std::memset(&time, 0, sizeof(time));
                time.sampleRate = 48000;
                time.tempo = tempo;
                time.flags = tempoValid ? kVstTempoValid : 0;
                return reinterpret_cast<VstIntPtr>(&time);
            case audioMasterProcessEvents: {
                Corvane::Mutex::ScopedLock l(mutex);
                const VstEvents* list = static_cast<const VstEvents*>(ptr);
                for (int i = 0; list && i < list->numEvents; ++i) {
                    const VstMidiEvent* e = reinterpret_cast<const VstMidiEvent*>(vstEventAt(list, i));
                    receivedMidi.push_back({static_cast<unsigned char>(e->midiData[0]),
                                            static_cast<unsigned char>(e->midiData[1]),
                                            static_cast<unsigned char>(e->midiData[2])});
                }
                return 1;
            }
            case audioMasterGetVendorString:
                vstCopyString(static_cast<char*>(ptr), vendor.c_str(), kVstMaxVendorStrLen);
                return 1;
            case audioMasterSizeWindow:
                sizeRequests.push_back({index, int(value)});
                return 1;
            case audioMasterCanDo:
                return ptr && canDo.count(static_cast<const char*>(ptr)) ? 1 : 0;
            case audioMasterBeginEdit:
                beginEdits.push_back(index);
                return editAnswer;
            case audioMasterEndEdit:
                endEdits.push_back(index);
                return editAnswer;
            default:
                return 0;
        }
    }

    mutable Corvane::Mutex mutex;
    std::vector<Automation> automated GUARDED_BY(mutex);
    std::vector<HostMidi> receivedMidi GUARDED_BY(mutex);
    VstTimeInfo time{};
};

// ---- Descriptions -----------------------------------------------------------------

// A description from JSON text; "vstid" and "name" are filled in when the
// text does not give them.
inline std::unique_ptr<Corvane::JsonPluginDescription> description(const std::string& members = "") {
    std::string text = "{\"vstid\":\"PlTs\",\"name\":\"Shell Test\",\"vendorName\":\"Plumrose Tests\"";
    if (!members.empty()) text += "," + members;
    text += "}";
    return std::make_unique<Corvane::JsonPluginDescription>(text);
}

inline std::unique_ptr<Corvane::JsonParametersDescription> parameters(const std::string& table = "[]") {
    auto p = std::make_unique<Corvane::JsonParametersDescription>();
    Corvane::Serializable& s = *p;
    s.setState(table);
    return p;
}

// ---- Root plug-ins ----------------------------------------------------------------

// A sine at a frequency given in Hz, rendered at the unit's processing rate,
// on every output channel.
class SineUnit : public TestUnits::RecordingUnit {
public:
    SineUnit(Corvane::InternalPluginRegistry* registry, const std::string& uid, double hz, float level)
        : RecordingUnit(registry, uid), hz(hz), level(level) {}
    void render(float** in, float** out, int offset, int frames) override {
        RecordingUnit::render(in, out, offset, frames);
        const double step = 2.0 * 3.14159265358979323846 * hz / getSampleRate();
        for (int i = offset; i < offset + frames; ++i) {
            const float v = level * static_cast<float>(std::sin(phase));
            phase += step;
            for (int c = 0; c < 2; ++c)
                if (out[c]) out[c][i] += v;
        }
    }
    double hz;
    float level;
    double phase = 0.0;
};

// Adds a constant on two channels; reports silent once `silentAfter` blocks
// of processMix have run (-1: never), and adds nothing once silent, as a
// fade whose end fell in its last block.
class ConstUnit : public TestUnits::RecordingUnit {
public:
    struct Maker {
        int next = 0;
    };
    explicit ConstUnit(Maker* maker) : RecordingUnit(nullptr, "const" + std::to_string(maker->next++)) {}
    void render(float** in, float** out, int offset, int frames) override { renderMix(in, out, offset, frames); }
    void renderMix(float**, float** out, int offset, int frames) override {
        if (isSilent()) return;
        for (int i = offset; i < offset + frames; ++i)
            for (int c = 0; c < 2; ++c)
                if (out[c]) out[c][i] += value;
    }
    void processMix(Corvane::IMidiEventsSource& source, float** in, float** out, int frames) override {
        InternalPlugin::processMix(source, in, out, frames);
        ++mixes;
    }
    bool isSilent() const override { return silentAfter >= 0 && mixes >= silentAfter; }
    void beginFadeOut() override { ++fadeBegins; }
    // Every message that reaches it, in order (status, data 1, data 2).
    void handleEvent(char* midiData) override {
        heard.push_back({static_cast<unsigned char>(midiData[0]), static_cast<unsigned char>(midiData[1]),
                         static_cast<unsigned char>(midiData[2])});
        RecordingUnit::handleEvent(midiData);
    }
    float value = 0.25f;
    int silentAfter = -1;
    int mixes = 0;
    int fadeBegins = 0;
    std::vector<std::array<unsigned char, 3>> heard;
};

// Copies its inputs to its outputs.
class PassThroughUnit : public TestUnits::RecordingUnit {
public:
    using RecordingUnit::RecordingUnit;
    int getNumInputs() const override { return 2; }
    void render(float** in, float** out, int offset, int frames) override {
        for (int c = 0; c < 2; ++c)
            for (int i = offset; i < offset + frames; ++i) out[c][i] = in && in[c] ? in[c][i] : 0.0f;
    }
};

// ---- The plug-in object -----------------------------------------------------------

// A plug-in object that lets tests reach its fading list and pool, and
// records its hooks.
class TestPlugin : public Corvane::VstPlugin {
public:
    TestPlugin(Corvane::PluginDescription* description, Corvane::ParametersDescription* parameters,
               Corvane::InternalPlugin* root, audioMasterCallback host = RecordingHost::callback)
        : VstPlugin(host, nullptr, description, parameters, root) {}
    ~TestPlugin() override {
        if (deleted) *deleted = true;
    }

    bool loadDefaultProgram() override {
        ++defaultProgramLoads;
        return true;
    }
    void beforeSaveProgram() override {
        ++stateReads;
        readInUiContext = VSTGUI::UIContext::isCurrentThread();
    }
    void afterEditorOpen() override { hooks.push_back("afterEditorOpen"); }
    void beforeEditorClose() override { hooks.push_back("beforeEditorClose"); }
    bool editorOpen(void* window) override {
        hooks.push_back("editorOpen");
        return VstPlugin::editorOpen(window);
    }

    void addFading(Corvane::InternalPlugin* plugin) { fadingPlugins.add(plugin); }
    int fadingCount() const { return fadingPlugins.count(); }
    // The pool, with what has faded given back to it (as the UI timer's
    // tick does).
    Corvane::LockFreePtrPool<Corvane::InternalPlugin>& pool() {
        reclaimFadedPlugins();
        return *pluginsPool;
    }
    using VstPlugin::publishRootPlugin;
    using VstPlugin::setRootPlugin;

    AEffect* effect() { return getAeffect(); }

    bool* deleted = nullptr;
    int defaultProgramLoads = 0;
    std::atomic<int> stateReads{0};
    std::atomic<bool> readInUiContext{false};
    std::vector<std::string> hooks;
};

// An editor that records whether it is open.
class TestEditor : public AEffEditor {
public:
    explicit TestEditor(AudioEffect* effect, std::vector<std::string>* hooks) : AEffEditor(effect), hooks(hooks) {}
    bool open(void* window) override {
        hooks->push_back("editor.open");
        AEffEditor::open(window);
        return true;
    }
    void close() override {
        hooks->push_back("editor.close");
        AEffEditor::close();
    }
    std::vector<std::string>* hooks;
};

// ---- Helpers ----------------------------------------------------------------------

inline VstIntPtr dispatch(AEffect* e, VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr,
                          float opt = 0.f) {
    return e->dispatcher(e, opcode, index, value, ptr, opt);
}

// A block of `frames` frames on `channels` channels, filled with `fill`.
struct Block {
    Block(int channels, int frames, float fill = 0.0f)
        : data(static_cast<size_t>(channels), std::vector<float>(static_cast<size_t>(frames), fill)) {
        for (auto& c : data) pointers.push_back(c.data());
    }
    float** get() { return pointers.data(); }
    std::vector<std::vector<float>> data;
    std::vector<float*> pointers;
};

// Host event lists built up front.
struct HostEvents {
    void add(unsigned char status, unsigned char d1, unsigned char d2, int frame) {
        events.emplace_back();
        Corvane::IMidiEventsGenerator::initVstMidiEvent(&events.back(), status, d1, d2, 0, frame);
    }
    VstEvents* list() {
        storage.assign(sizeof(VstEvents) + events.size() * sizeof(VstEvent*), 0);
        VstEvents* l = reinterpret_cast<VstEvents*>(storage.data());
        l->numEvents = static_cast<VstInt32>(events.size());
        for (size_t i = 0; i < events.size(); ++i) vstEventAt(l, i) = reinterpret_cast<VstEvent*>(&events[i]);
        return l;
    }
    std::vector<VstMidiEvent> events;
    std::vector<char> storage;
};

// Renders `blocks` blocks of `frames` frames through the AEffect entry and
// returns channel 0 (and channel 1 into `right` when given).
inline std::vector<float> renderBlocks(AEffect* e, int blocks, int frames, std::vector<float>* right = nullptr) {
    std::vector<float> left;
    Block out(e->numOutputs > 0 ? e->numOutputs : 1, frames, -3.0f);
    for (int b = 0; b < blocks; ++b) {
        for (auto& c : out.data) std::fill(c.begin(), c.end(), -3.0f);  // replaced, never added to
        e->processReplacing(e, nullptr, out.get(), frames);
        left.insert(left.end(), out.data[0].begin(), out.data[0].end());
        if (right && out.data.size() > 1) right->insert(right->end(), out.data[1].begin(), out.data[1].end());
    }
    return left;
}

// ---- The fixture ------------------------------------------------------------------

// The run loop moves only with the clock; the test thread is not in the UI
// context unless it takes the UI lock (the plug-in's entry points do).
class ShellTest : public ::testing::Test {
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

    // Builds a plug-in object the way a host's VSTPluginMain does; close it
    // with effClose (close()).
    TestPlugin* make(Corvane::PluginDescription* d, Corvane::ParametersDescription* p, Corvane::InternalPlugin* root,
                     audioMasterCallback host = RecordingHost::callback) {
        return new TestPlugin(d, p, root, host);
    }
    void close(TestPlugin* plugin) { dispatch(plugin->effect(), effClose); }

    TestSupport::ManualUiClock clock;
    TestSupport::ScopedAlertRecorder alerts;
    RecordingHost host;
    Corvane::InternalPluginRegistry registry;
};

}  // namespace ShellDoubles
