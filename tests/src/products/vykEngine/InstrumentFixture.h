#pragma once
// Instruments on an engine hub (48 kHz, 256-frame blocks, a project over a
// temporary content root whose plug-in description the test may change),
// with the layer tests' small modules and the real ones in the factories,
// and helpers that play notes through whole blocks.
//
//     auto* a = make();                        // started and primary
//     ASSERT_TRUE(load(*a, preset(layer(sineOsc()))));
//     Stereo out = render(*a, 4800, {on(0, 69)});

#include "src/products/vykEngine/EffectsBus.h"
#include "src/products/vykEngine/PluginEvents.h"
#include "src/products/vykEngine/PluginFactory.h"
#include "src/products/vykEngine/VykInstrument.h"
#include "src/products/vykEngine/VykProject.h"
#include "src/vstkit/MidiEvents.h"

#include "ContentFixture.h"
#include "InstantUidClock.h"
#include "LayerFixture.h"
#include "TestMidiPlayer.h"
#include "support/AudioAnalysis.h"
#include "support/TestPluginHost.h"

#include <Poco/Delegate.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace InstrumentTests {

using LayerTests::Stereo;

// One MIDI message at a frame of a render call.
struct Midi {
    int frame = 0;
    unsigned char status = 0x90, data1 = 0, data2 = 0;
};
inline Midi on(int frame, unsigned char note, unsigned char velocity = 100) { return {frame, 0x90, note, velocity}; }
inline Midi off(int frame, unsigned char note) { return {frame, 0x80, note, 0}; }
inline Midi cc(int frame, unsigned char controller, unsigned char value) { return {frame, 0xB0, controller, value}; }

// --- Preset texts -------------------------------------------------------------------------

// A module entry: {"path": tag, "uid": uid} plus extra members (text
// starting with ",").
inline std::string module(const std::string& tag, const std::string& uid, const std::string& extra = "") {
    return "{\"path\":\"" + tag + "\",\"uid\":\"" + uid + "\"" + extra + "}";
}
// A parameter list of n defaults with some values set.
inline std::string parameters(int n, const std::vector<std::pair<int, double>>& values) {
    std::string text = ",\"parameters\":[";
    for (int i = 0; i < n; ++i) {
        if (i) text += ",";
        auto it = std::find_if(values.begin(), values.end(), [&](const auto& v) { return v.first == i; });
        text += it == values.end() ? std::string("\"-\"") : std::to_string(it->second);
    }
    return text + "]";
}
// A layer entry with its oscillators, modulators, effects (arrays of
// entries, comma-separated) and extra members.
inline std::string layer(const std::string& uid, const std::string& oscs, const std::string& mods = "",
                         const std::string& fxs = "", const std::string& extra = "") {
    return "{\"path\":\"@VykLayer\",\"uid\":\"" + uid + "\",\"oscs\":[" + oscs + "],\"mods\":[" + mods +
           "],\"fxs\":{\"a\":[" + fxs + "]}" + extra + "}";
}
// A layer that always renders, sounding notes or not.
inline std::string alwaysPlaying() { return ",\"pluginSettings\":{\"alwaysPlaying\":true}"; }
// A whole instrument state.
inline std::string preset(const std::string& layers, const std::string& extra = "") {
    return "{\"path\":\"@VykInstrument\",\"uid\":\"inst\",\"templateVersion\":\"1\",\"layers\":[" + layers + "]" +
           extra + "}";
}

// --- The fixture -------------------------------------------------------------------------------

class InstrumentTest : public EngineTest::ContentTest {
protected:
    static constexpr float kRate = 48000.0f;
    static constexpr int kBlock = 256;

    // The plug-in description of the content, with `extra` members added.
    static std::string descriptionText(const std::string& extra = "") {
        return "{\"name\":\"Plumrose 2\",\"vendorName\":\"Ostreline\",\"productName\":\"Plumrose 2\","
               "\"vstid\":\"OsP2\",\"isSynth\":true,\"numOutputs\":2,\"controlRate\":128,\"hasOutputVu\":true" +
               extra + "}";
    }

    void SetUp() override {
        ContentTest::SetUp();
        LayerTests::registerLayerTestModules();
        TestDoubles::TestMidiPlayer::registerClass();
        Vyk::PluginFactory::instance();
        writeDescription(",\"compatibleTemplateVersions\":[\"1\"],\"patchFormatVersion\":1,"
                         "\"pitchBendRangeUp\":2,\"pitchBendRangeDown\":2");
        writeFolder("", {{"config.properties", "other: 1\n"}});
        writeFolder("Plumrose 2.vykz", {{"parameters.json", "[]"}});
        Vyk::VykInstrument::_crossInstancesNotesCount.store(0);
    }
    void TearDown() override {
        instruments.clear();
        project.reset();
        ContentTest::TearDown();
    }

    // Replaces the plug-in description (before the first make()).
    void writeDescription(const std::string& extra) {
        writeFolder("Plumrose 2.vykz", {{"pluginDescription.json", descriptionText(extra)}});
    }

    Vyk::VykProject& theProject() {
        if (!project) {
            project = std::make_unique<Vyk::VykProject>(&hub);
            project->loadProject();
        }
        return *project;
    }

    // A started instrument of the pool's kind; primary unless said.
    Vyk::VykInstrument* make(bool primary = true) {
        theProject();
        instruments.push_back(std::make_unique<Vyk::PooledInstrument>("Instrument" + std::to_string(instruments.size())));
        Vyk::VykInstrument* instrument = instruments.back().get();
        instrument->start(&hub);
        if (primary) instrument->makePrimary(true);
        return instrument;
    }

    static bool load(Vyk::VykInstrument& instrument, const std::string& text) {
        return instrument.setState(text);
    }
    static std::string stateText(Vyk::VykInstrument& instrument) { return instrument.Corvane::Serializable::getState(); }

    // Renders `frames` frames in blocks of 256 through processMix (the
    // outputs cleared before each block), with the messages at their frames.
    static Stereo render(Vyk::VykInstrument& instrument, int frames, const std::vector<Midi>& midi = {},
                         int block = kBlock) {
        Stereo out;
        out.left.assign(static_cast<std::size_t>(frames), 0.0f);
        out.right.assign(static_cast<std::size_t>(frames), 0.0f);
        for (int start = 0; start < frames; start += block) {
            const int n = std::min(block, frames - start);
            renderBlock(instrument, out.left.data() + start, out.right.data() + start, n, midi, start);
        }
        return out;
    }
    // One block into the given channels (added to what they hold), with
    // the messages whose frames fall into [start, start + n).
    static void renderBlock(Vyk::VykInstrument& instrument, float* left, float* right, int n,
                            const std::vector<Midi>& midi = {}, int start = 0) {
        std::vector<VstMidiEvent> events;
        for (const Midi& m : midi) {
            if (m.frame < start || m.frame >= start + n) continue;
            VstMidiEvent e{};
            Corvane::IMidiEventsGenerator::initVstMidiEvent(&e, m.status, m.data1, m.data2, 0, m.frame - start);
            events.push_back(e);
        }
        std::vector<VstEvent*> pointers;
        for (VstMidiEvent& e : events) pointers.push_back(reinterpret_cast<VstEvent*>(&e));
        Corvane::MidiEventsSource source(pointers.data(), static_cast<int>(pointers.size()), false);
        float* outputs[2] = {left, right};
        instrument.processMix(source, nullptr, outputs, n);
    }

    static Vyk::VykLayer* layerAt(Vyk::VykInstrument& instrument, std::size_t i) {
        const auto list = instrument.getLayers().units();
        return i < list.size() ? list[i] : nullptr;
    }
    // Every test sine of the instrument stops at once when released.
    static void quickRelease(Vyk::VykInstrument& instrument) {
        for (const auto& entry : instrument.getPluginsRegistry()->map())
            if (auto* sine = dynamic_cast<LayerTests::TestSine*>(entry.second)) sine->releaseFrames = 0;
    }
    static int playingVoices(Vyk::VykInstrument& instrument) {
        int n = 0;
        for (Vyk::VykLayer* l : instrument.getLayers().units())
            if (l->getVoiceManager()) n += l->getVoiceManager()->getNumPlayingVoices();
        return n;
    }

    EngineTest::InstantUidClock uidClock;
    TestSupport::TestPluginHost host{kRate, kBlock};
    Vyk::PluginEvents hub{host.plugin()};
    std::unique_ptr<Vyk::VykProject> project;
    std::vector<std::unique_ptr<Vyk::PooledInstrument>> instruments;
};

// Records the hub's notifications that the instrument raises.
struct InstrumentHubRecorder {
    explicit InstrumentHubRecorder(Vyk::PluginEvents& hub) : hub(hub) {
        hub.instrumentStructureChanged += Poco::delegate(this, &InstrumentHubRecorder::onStructure);
        hub.setWaitCursorRequested += Poco::delegate(this, &InstrumentHubRecorder::onWaitCursor);
        hub.instrumentStateLoaded += Poco::delegate(this, &InstrumentHubRecorder::onStateLoaded);
        hub.updateCurrentPatchToVersion += Poco::delegate(this, &InstrumentHubRecorder::onPatchVersion);
        hub.currentInstrumentChanged += Poco::delegate(this, &InstrumentHubRecorder::onCurrent);
        hub.addMidiCCRequested += Poco::delegate(this, &InstrumentHubRecorder::onCC);
        hub.addPitchBendRequested += Poco::delegate(this, &InstrumentHubRecorder::onBend);
    }
    ~InstrumentHubRecorder() {
        hub.instrumentStructureChanged -= Poco::delegate(this, &InstrumentHubRecorder::onStructure);
        hub.setWaitCursorRequested -= Poco::delegate(this, &InstrumentHubRecorder::onWaitCursor);
        hub.instrumentStateLoaded -= Poco::delegate(this, &InstrumentHubRecorder::onStateLoaded);
        hub.updateCurrentPatchToVersion -= Poco::delegate(this, &InstrumentHubRecorder::onPatchVersion);
        hub.currentInstrumentChanged -= Poco::delegate(this, &InstrumentHubRecorder::onCurrent);
        hub.addMidiCCRequested -= Poco::delegate(this, &InstrumentHubRecorder::onCC);
        hub.addPitchBendRequested -= Poco::delegate(this, &InstrumentHubRecorder::onBend);
    }
    void onStructure(const void*, Vyk::VykInstrument*& instrument) { structures.push_back(instrument); }
    void onWaitCursor(const void*, const bool& on) { waitCursor.push_back(on); }
    void onStateLoaded(const void* sender, void*& argument) {
        ++stateLoads;
        if (sender || argument) ++stateLoadsWithData;
    }
    void onPatchVersion(const void*, const int& version) { patchVersions.push_back(version); }
    void onCurrent(const void*, Vyk::VykInstrument*& instrument) { current.push_back(instrument); }
    void onCC(const void* sender, const Corvane::LocalEvents::MidiBytes& bytes) {
        ccs.push_back({bytes.get<0>(), bytes.get<1>(), bytes.get<2>()});
        ccSenders.push_back(sender);
    }
    void onBend(const void*, const float& value) { bends.push_back(value); }

    Vyk::PluginEvents& hub;
    std::vector<Vyk::VykInstrument*> structures;
    std::vector<bool> waitCursor;
    int stateLoads = 0;
    int stateLoadsWithData = 0;
    std::vector<int> patchVersions;
    std::vector<Vyk::VykInstrument*> current;
    std::vector<std::vector<int>> ccs;
    std::vector<const void*> ccSenders;
    std::vector<float> bends;
};

}  // namespace InstrumentTests
