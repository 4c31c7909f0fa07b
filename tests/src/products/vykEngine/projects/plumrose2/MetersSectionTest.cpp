// The content's meters section on real instances of the product: the output
// lamp, the layer meter and the vibrato pad of the content's editor (offscreen
// frames), fed by the instance's own meters while the manual clock moves the
// UI timer. Levels are either rendered by the instrument or handed to the
// instance's output metering as known buffers, so that the smoothing can be
// checked value by value.
#include "EngineFixture.h"

#include "src/products/vykEngine/PluginEvents.h"
#include "src/products/vykEngine/VykInstrument.h"
#include "src/products/vykEngine/VykProject.h"
#include "src/products/vykEngine/VykProjectParameters.h"
#include "src/products/vykEngine/ui/frontEndEditor/FrontEndEditor.h"
#include "src/products/vykEngine/ui/frontEndEditor/VykFrontEndPluginUI.h"
#include "src/products/vykEngine/ui/vykCustomFrontEndItems/CustomChannelVuLed.h"
#include "src/products/vykEngine/ui/vykCustomFrontEndItems/CustomChannelVuMeter.h"
#include "src/products/vykEngine/ui/vykCustomFrontEndItems/CustomMidiInputLed.h"
#include "src/products/vykEngine/ui/vykCustomFrontEndItems/CustomXYPad.h"
#include "src/vstkit/VuMeterProviderInterface.h"
#include "support/AudioAnalysis.h"
#include "support/Eventually.h"

#include "platform/vstgui/uicontext.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace EngineProductTest;
using Vyk::EngineEditor;
using Vyk::FrontEndEditor;
using Vyk::VykFrontEndPluginUI;

namespace {

constexpr unsigned char kNote = 57;
const VSTGUI::CRect kMetersRegion(480, 130, 800, 300);

class MetersSection : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        copyFolderContent();
    }
    void TearDown() override {
        if (effect) {
            dispatch(effect, effEditClose);
            close(effect);
        }
        EngineTest::TearDown();
    }
    // An instance with the content's editor open and its initial preset loaded.
    void startWithEditor() {
        effect = create();
        start(effect);
        engine = engineOf(effect);
        clock.advance(1100);  // the initial preset
        auto* editor = dynamic_cast<EngineEditor*>(engine->getEditor());
        ASSERT_NE(editor, nullptr);
        editor->setPlatformType(VSTGUI::PlatformType::kOffscreen);
        ASSERT_NE(dispatch(effect, effEditOpen), 0);
        VSTGUI::UIContext::Guard guard;
        FrontEndEditor* front = editor->getFrontEndEditor();
        ui = front ? front->getUI() : nullptr;
        ASSERT_NE(ui, nullptr);
        led = item<Vyk::CustomChannelVuLed>("outputLed");
        meter = item<Vyk::CustomChannelVuMeter>("layerMeter");
        pad = item<Vyk::CustomXYPad>("vibratoPad");
        ASSERT_TRUE(led && meter && pad);
    }
    template <class T>
    T* item(const std::string& name) {
        const std::vector<Corvane::CustomPanelItem*> found = ui->findControls(name);
        EXPECT_EQ(found.size(), 1u) << name;
        return found.size() == 1 ? dynamic_cast<T*>(found[0]) : nullptr;
    }
    int parameter(const std::string& id) { return engine->getProject()->getParameters().findParameterById(id); }
    // The meter of the current instrument's module of that uid, or null.
    Corvane::VuMeterProvider* moduleMeter(const std::string& uid) {
        auto* metered = dynamic_cast<Corvane::VuMeterProviderInterface*>(engine->findInternalPlugin(uid));
        return metered ? metered->getVuMeterProvider() : nullptr;
    }
    bool loadPreset(const std::string& name) {
        VSTGUI::UIContext::Guard guard;
        const bool loaded = engine->loadInstrumentState(name, engine->getProject()->getExpansions().at(0), false);
        // A preset with delays swaps in once their lines, made on a loading
        // thread, are there.
        engine->finishLoadWaitingForContent();
        return loaded;
    }
    // Stereo blocks of the level handed to the instance's output metering,
    // as its audio block does, so that every window completed before the
    // next UI tick holds the level alone: the level up to a window's end,
    // then one silent frame that opens the next window (and adds nothing).
    void meterOutput(float level) {
        const int window = engine->getOutputVuMeterProvider()->getWindowFrames();
        ASSERT_GT(window, 0);
        const int frames = window - int(fed % window) + window;
        std::vector<float> left(size_t(frames) + 1, level), right(size_t(frames) + 1, -level);
        left.back() = right.back() = 0.f;
        const float* channels[2] = {left.data(), right.data()};
        engine->processVuMeters(channels, frames + 1);
        fed += frames + 1;
    }
    int scriptErrors() {
        int n = 0;
        for (const auto& a : alerts->alerts()) n += a.title.find("Script Error") != std::string::npos;
        return n;
    }

    AEffect* effect = nullptr;
    Vyk::EngineVst* engine = nullptr;
    VykFrontEndPluginUI* ui = nullptr;
    Vyk::CustomChannelVuLed* led = nullptr;
    Vyk::CustomChannelVuMeter* meter = nullptr;
    Vyk::CustomXYPad* pad = nullptr;
    long long fed = 0;
};

TEST_F(MetersSection, TheEditorPlacesALampALayerMeterAndAPadInItsRegion) {
    ASSERT_NO_FATAL_FAILURE(startWithEditor());
    EXPECT_EQ(scriptErrors(), 0);
    VSTGUI::UIContext::Guard guard;
    // The filmstrips were found: the lamp is one of its eight frames, the
    // meter half of its two.
    EXPECT_EQ(led->getViewSize().getWidth(), 14);
    EXPECT_EQ(led->getViewSize().getHeight(), 14);
    EXPECT_EQ(meter->getViewSize().getWidth(), 10);
    EXPECT_EQ(meter->getViewSize().getHeight(), 120);
    for (VSTGUI::CView* view : {static_cast<VSTGUI::CView*>(led), static_cast<VSTGUI::CView*>(meter),
                                static_cast<VSTGUI::CView*>(pad)}) {
        const VSTGUI::CRect r = view->getViewSize();
        EXPECT_TRUE(r.left >= kMetersRegion.left && r.right <= kMetersRegion.right &&
                    r.top >= kMetersRegion.top && r.bottom <= kMetersRegion.bottom)
            << r.left << "," << r.top << " " << r.getWidth() << "x" << r.getHeight();
    }
    EXPECT_EQ(led->getVuProvider(), engine->getOutputVuMeterProvider());
    ASSERT_NE(moduleMeter("layer1"), nullptr);
    EXPECT_EQ(meter->getProviderName(), "layer1");
    EXPECT_EQ(meter->getVuProvider(), moduleMeter("layer1"));

    // The pad plays vibrato rate across and depth upward; its hot spot sits
    // inside it.
    EXPECT_EQ(pad->getControlX()->getTag(), parameter("vibratoRate"));
    EXPECT_EQ(pad->getControlY()->getTag(), parameter("vibratoDepth"));
    const auto bound = ui->getBoundControls(parameter("vibratoRate"));
    EXPECT_NE(std::find(bound.begin(), bound.end(), pad->getControlX()), bound.end());
    ASSERT_NE(pad->getHotSpotView(), nullptr);
    EXPECT_EQ(pad->getHotSpotView()->getParentView(), pad);
    EXPECT_EQ(pad->getHotSpotView()->getViewSize().getWidth(), 14);
}

TEST_F(MetersSection, ThePlayedNoteMovesTheLampAndTheLayerMeterAndSilenceDropsThem) {
    ASSERT_NO_FATAL_FAILURE(startWithEditor());
    float loudest = 0.f;
    std::vector<Midi> midi = {{0x90, kNote, 110, 0}};
    for (int tick = 0; tick < 5; ++tick) {
        const auto out = render(effect, 10, 480, nullptr, midi);
        midi.clear();
        loudest = std::max({loudest, TestSupport::peak(out[0]), TestSupport::peak(out[1])});
        clock.advance(100);
    }
    ASSERT_GT(loudest, 0.01f) << "the preset sounds";
    {
        VSTGUI::UIContext::Guard guard;
        EXPECT_GT(led->getValue(), 0.f);
        EXPECT_LE(led->getValue(), std::min(1.f, loudest) + 1e-6f) << "the lamp shows the left output's peaks";
        EXPECT_GT(meter->getValue(), 0.f);
    }
    // Released: once the tail has died away, the first silent tick drops both.
    render(effect, 1, 480, nullptr, {{0x80, kNote, 0, 0}});
    int ticks = 0;
    for (; ticks < 100; ++ticks) {
        const auto out = render(effect, 10, 480);
        clock.advance(100);
        if (TestSupport::peak(out[0]) == 0.f && TestSupport::peak(out[1]) == 0.f) break;
    }
    ASSERT_LT(ticks, 100) << "the release ends";
    render(effect, 10, 480);
    clock.advance(100);
    VSTGUI::UIContext::Guard guard;
    EXPECT_EQ(led->getValue(), 0.f);
    EXPECT_EQ(meter->getValue(), 0.f);
}

TEST_F(MetersSection, TheOutputMeterFallsByAQuarterPerTickAndDropsOnTheFirstSilentTick) {
    ASSERT_NO_FATAL_FAILURE(startWithEditor());
    {
        VSTGUI::UIContext::Guard guard;
        meter->scriptSetProvider("plugin.output");
        ASSERT_EQ(meter->getVuProvider(), engine->getOutputVuMeterProvider());
    }
    const struct {
        float level, shown;
    } steps[] = {{1.f, 1.f}, {0.2f, 0.8f}, {0.2f, 0.65f}, {0.2f, 0.5375f}, {0.f, 0.f}, {2.f, 1.f}, {0.f, 0.f}};
    for (const auto& s : steps) {
        meterOutput(s.level);
        clock.advance(100);
        VSTGUI::UIContext::Guard guard;
        EXPECT_FLOAT_EQ(meter->getValue(), s.shown) << "level " << s.level;
        EXPECT_FLOAT_EQ(led->getValue(), s.shown) << "level " << s.level;
    }
}

TEST_F(MetersSection, TheLayerMeterFollowsItsUidThroughPresetsUntilOneLacksIt) {
    // A preset of the content whose layer has another uid.
    std::string text = TestSupport::readFile(mainContent() + "/presets/Poly Pad.vykp");
    for (size_t at = text.find("\"layer1"); at != std::string::npos; at = text.find("\"layer1", at))
        text.replace(at + 1, 6, "layerA");
    writeMain({{"presets/Other Uid.vykp", text}});
    ASSERT_NO_FATAL_FAILURE(startWithEditor());

    // Loaded while a note sounds: a spare takes the preset and the old
    // instrument fades out, its layer still there; the meter moves on.
    render(effect, 10, 480, nullptr, {{0x90, kNote, 110, 0}});
    Vyk::VykInstrument* before = engine->getCurrentInstrument();
    Corvane::VuMeterProvider* oldLayer = moduleMeter("layer1");
    ASSERT_TRUE(loadPreset("Chorus Keys.vykp"));
    EXPECT_NE(engine->getCurrentInstrument(), before) << "hot swap";
    {
        VSTGUI::UIContext::Guard guard;
        EXPECT_EQ(meter->getProviderName(), "layer1");
        EXPECT_EQ(meter->getVuProvider(), moduleMeter("layer1"));
        EXPECT_NE(meter->getVuProvider(), oldLayer);
    }
    for (int tick = 0; tick < 3; ++tick) {
        render(effect, 10, 480, nullptr, {{0x90, kNote, 110, 0}});
        clock.advance(100);
    }
    {
        VSTGUI::UIContext::Guard guard;
        EXPECT_GT(meter->getValue(), 0.f) << "the new instrument's layer";
    }

    ASSERT_TRUE(loadPreset("Other Uid.vykp"));
    {
        VSTGUI::UIContext::Guard guard;
        EXPECT_EQ(meter->getProviderName(), "");
        EXPECT_EQ(meter->getVuProvider(), nullptr);
        EXPECT_EQ(meter->getValue(), 0.f);
    }
    // The name is gone: a preset that has the uid again leaves it at rest.
    ASSERT_TRUE(loadPreset("Poly Pad.vykp"));
    for (int tick = 0; tick < 3; ++tick) {
        render(effect, 10, 480, nullptr, {{0x90, kNote, 110, 0}});
        clock.advance(100);
    }
    VSTGUI::UIContext::Guard guard;
    EXPECT_EQ(meter->getProviderName(), "");
    EXPECT_EQ(meter->getValue(), 0.f);
    EXPECT_EQ(scriptErrors(), 0);
}

TEST_F(MetersSection, WithoutAnOutputMeterTheNameReadsEmptyAndTheLampStaysDark) {
    const std::string path = mainContent() + "/pluginDescription.json";
    picojson::value description;
    ASSERT_TRUE(picojson::parse(description, TestSupport::readFile(path)).empty());
    description.get<picojson::object>().erase("hasOutputVu");
    writeMain({{"pluginDescription.json", description.serialize()}});
    ASSERT_NO_FATAL_FAILURE(startWithEditor());
    ASSERT_EQ(engine->getOutputVuMeterProvider(), nullptr);
    {
        VSTGUI::UIContext::Guard guard;
        EXPECT_EQ(led->getVuProvider(), nullptr);
        meter->scriptSetProvider("plugin.output");
        EXPECT_EQ(meter->getProviderName(), "");
        EXPECT_EQ(meter->getVuProvider(), nullptr);
    }
    std::vector<Midi> midi = {{0x90, kNote, 110, 0}};
    float loudest = 0.f;
    for (int tick = 0; tick < 3; ++tick) {
        loudest = std::max(loudest, TestSupport::peak(render(effect, 10, 480, nullptr, midi)[0]));
        midi.clear();
        clock.advance(100);
    }
    ASSERT_GT(loudest, 0.01f);
    VSTGUI::UIContext::Guard guard;
    EXPECT_EQ(led->getValue(), 0.f);
    EXPECT_EQ(meter->getValue(), 0.f);
}

// The MIDI items of an editor on the engine's hub: the lamp shows the hub's
// connection status and the learn button hands learned notes to its script,
// from the UI thread at once and from a worker at the UI thread's next turn.
TEST_F(MetersSection, MidiItemsHearTheEnginesHub) {
    ASSERT_NO_FATAL_FAILURE(startWithEditor());
    Vyk::PluginEvents* hub = engine->getPluginEvents();
    {
        VSTGUI::UIContext::Guard guard;
        ASSERT_EQ("undefined", engine->run("var midiLed = new MidiInputLed('midiLed'); window.addView(midiLed);"
                                           "var learn = new MidiLearnButton('learn'); window.addView(learn);"
                                           "var learned = [];"
                                           "learn.whenMidiNoteFilterMinNoteLearned = function (n) { learned.push('min ' + n); };"
                                           "learn.whenMidiNoteFilterMaxNoteLearned = function (n) { learned.push('max ' + n); };"
                                           "undefined",
                                           true));
    }
    Vyk::CustomMidiInputLed* lamp = nullptr;
    {
        VSTGUI::UIContext::Guard guard;
        lamp = item<Vyk::CustomMidiInputLed>("midiLed");
        ASSERT_NE(lamp, nullptr);
        EXPECT_EQ(lamp->getEngine(), engine);
        const bool on = true;
        hub->midiConnectionStatusChanged.notify(nullptr, on);
        EXPECT_EQ(lamp->getValue(), 1.f);
        std::string note = "C1";
        hub->midiNoteFilterLearnedMinNoteChanged.notify(nullptr, note);
    }
    std::thread worker([&] {
        const bool off = false;
        hub->midiConnectionStatusChanged.notify(nullptr, off);
        std::string note = "G7";
        hub->midiNoteFilterLearnedMaxNoteChanged.notify(nullptr, note);
    });
    worker.join();
    {
        VSTGUI::UIContext::Guard guard;
        EXPECT_EQ(lamp->getValue(), 1.f) << "posted, not run on the worker";
    }
    clock.advance(100);
    VSTGUI::UIContext::Guard guard;
    EXPECT_EQ(lamp->getValue(), 0.f);
    EXPECT_EQ("min C1,max G7", engine->run("learned.join()", true));
    EXPECT_EQ(scriptErrors(), 0);
}

// The meters run on the UI timer while a host thread loads presets (in
// place and as hot swaps, whose old instruments fade out on the audio
// thread and go back to the pool) and the audio thread plays: every
// provider a meter listens to stays alive while it is told, and the layer
// meter ends on the current instrument's layer. Clean under ThreadSanitizer.
using ThreadsMetersSection = MetersSection;

TEST_F(ThreadsMetersSection, PresetsLoadWhileTheMetersRunAndTheAudioPlays) {
    ASSERT_NO_FATAL_FAILURE(startWithEditor());
    std::atomic<bool> done{false};
    std::thread audio([&] {
        std::vector<float> left(256), right(256);
        float* outputs[2] = {left.data(), right.data()};
        VstMidiEvent on{};
        on.type = kVstMidiType;
        on.byteSize = sizeof(VstMidiEvent);
        char list[sizeof(VstEvents) + sizeof(VstEvent*)] = {};
        auto* events = reinterpret_cast<VstEvents*>(list);
        events->numEvents = 1;
        vstEventAt(events, 0) = reinterpret_cast<VstEvent*>(&on);
        for (int block = 0; !done.load(); ++block) {
            if (block % 40 == 0) {
                const unsigned char note = static_cast<unsigned char>(48 + (block / 40) % 24);
                on.midiData[0] = static_cast<char>(0x90);
                on.midiData[1] = static_cast<char>(note);
                on.midiData[2] = 100;
                dispatch(effect, effProcessEvents, 0, 0, events);
            }
            effect->processReplacing(effect, nullptr, outputs, 256);
        }
    });
    std::thread timer([&] {
        while (!done.load()) {
            clock.advance(100);
            std::this_thread::yield();
        }
    });
    // The loads begin once the audio thread plays a note, however late a
    // busy machine starts it: the first load is then a hot swap.
    EXPECT_TRUE(TestSupport::eventually([&] {
        VSTGUI::UIContext::Guard guard;
        return !engine->getCurrentInstrument()->isSilent();
    })) << "the instrument never sounded";
    const char* const presets[] = {"Chorus Keys.vykp", "Poly Pad.vykp", "Diode Lead.vykp", "Sampled Keys.vykp"};
    std::string chunk;
    std::vector<Vyk::VykInstrument*> current;
    for (int i = 0; i < 24; ++i) {
        if (i % 6 == 5) {
            // The host's own road: a state chunk given on its thread.
            dispatch(effect, effSetChunk, 0, VstIntPtr(chunk.size()), &chunk[0]);
        } else {
            ASSERT_TRUE(loadPreset(presets[i % 4]));
            if (chunk.empty()) chunk = chunkOf(effect);
        }
        Vyk::VykInstrument* now = nullptr;
        {
            VSTGUI::UIContext::Guard guard;
            now = engine->getCurrentInstrument();
        }
        if (std::find(current.begin(), current.end(), now) == current.end()) current.push_back(now);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    done.store(true);
    audio.join();
    timer.join();
    clock.advance(200);
    EXPECT_GT(current.size(), 1u) << "some loads were hot swaps";
    VSTGUI::UIContext::Guard guard;
    EXPECT_EQ(meter->getProviderName(), "layer1");
    EXPECT_EQ(meter->getVuProvider(), moduleMeter("layer1"));
    EXPECT_EQ(led->getVuProvider(), engine->getOutputVuMeterProvider());
    EXPECT_EQ(scriptErrors(), 0);
}

}  // namespace
