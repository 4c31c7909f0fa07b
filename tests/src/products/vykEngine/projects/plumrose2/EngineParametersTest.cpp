// Host parameters through the plug-in object: values dropped before the
// first preset, applied to the current instrument's modules from the UI and
// the audio thread, reported to the scripts, edit gestures and automation
// back to the host, the randomiser, and values that follow preset loads.

#include "platform/dukglue/dukglue.h"
#include "src/products/vykEngine/EngineVst.h"
#include "src/products/vykEngine/VykInstrument.h"
#include "src/products/vykEngine/VykLayer.h"
#include "src/products/vykEngine/VykProject.h"
#include "src/products/vykEngine/VykProjectParameters.h"
#include "src/products/vykEngine/filters/FilterCommon.h"
#include "src/vstkit/audioDsp/RandomGenerator.h"

#include "EngineFixture.h"
#include "PresetContent.h"
#include "support/AllocationCounter.h"
#include "support/AudioAnalysis.h"

#include <gtest/gtest.h>
#include <picojson.h>

#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <random>
#include <cstring>
#include <stdexcept>
#include <map>
#include <string>
#include <thread>
#include <vector>

using namespace EngineProductTest;
using Vyk::EngineVst;

namespace {

const char* const kParameters = R"([
    {"n":"Cutoff","id":"cutoff","m":{"t":"filter","p":5},"r":"filter"},
    {"n":"Resonance","id":"resonance","m":{"t":"filter","p":6},"r":"filter"},
    {"n":"Env Amount","id":"envAmount","m":{"t":"filterEnv","ml":0,"p":3}},
    {"n":"Osc On","id":"oscOn","m":{"t":"osc1","p":0},"r":"osc","fl":1},
    {"n":"Sustain","id":"sustain","m":{"t":"ampEnv","p":10},"r":"env","fl":4,"sf1":0.25},
    {"n":"Tone","id":"tone","M":["cutoff","envAmount"]},
    {"n":"Fixed","id":"fixed","m":{"t":"osc1","p":3},"cba":false}
])";

enum : int { kCutoff, kResonance, kEnvAmount, kOscOn, kSustain, kTone, kFixed, kCount };

class EngineParameters : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        copyFolderContent();
        writeMain({{"parameters.json", kParameters},
                   {"presets/Bright.vykp", synthPreset(0.85, 0.5)},
                   {"presets/Dark.vykp", synthPreset(0.2, 0.25)}});
        e = create();
        start(e);
        engine = engineOf(e);
    }
    void TearDown() override {
        close(e);
        EngineTest::TearDown();
    }
    Vyk::VykPlugin* module(const std::string& uid) {
        return dynamic_cast<Vyk::VykPlugin*>(engine->findInternalPlugin(uid));
    }
    float cutoff() { return module("filter")->getParameter(Vyk::Filter::kCutoffParameter); }
    // The value and its unit the host reads apart, as one text.
    std::string display(int index) {
        char text[256], unit[256];
        std::memset(text, 'x', sizeof text);
        std::memset(unit, 'x', sizeof unit);
        dispatch(e, effGetParamDisplay, index, 0, text);
        dispatch(e, effGetParamLabel, index, 0, unit);
        return unit[0] ? std::string(text) + " " + unit : std::string(text);
    }
    std::string run(const std::string& script) {
        VSTGUI::UIContext::Guard ui;
        return engine->run(script, false);
    }
    void exposePlugin() {
        VSTGUI::UIContext::Guard ui;
        dukglue_register_global(engine->getDuktapeContext(), static_cast<Vyk::DukglueContextOwner*>(engine),
                                "plugin");
    }
    // Runs f on a thread that is the instance's audio thread (it has
    // rendered a block).
    template <class F>
    void onAudioThread(F f) {
        std::thread audio([&] {
            float left[64] = {}, right[64] = {};
            float* outputs[2] = {left, right};
            e->processReplacing(e, nullptr, outputs, 64);
            f();
        });
        audio.join();
    }
    // One block of the host's, on a thread of its own.
    void renderBlock() {
        onAudioThread([] {});
    }

    AEffect* e = nullptr;
    EngineVst* engine = nullptr;
};

}  // namespace

// A change made before the first preset arrives is kept: the initial
// preset takes its place at the open, so the change stays over it whenever
// it arrives; a preset loaded after the change replaces it.
TEST_F(EngineParameters, ChangesBeforeTheFirstPresetStayOverTheInitialPresetAndGiveWayToALoad) {
    // What the host reads until then is what the initial preset gives.
    const float initial = e->getParameter(e, kCutoff);
    EXPECT_GT(initial, 0.0f);
    e->setParameter(e, kCutoff, 0.7f);
    EXPECT_FLOAT_EQ(e->getParameter(e, kCutoff), 0.7f);
    const std::string shownBefore = display(kCutoff);
    clock.advance(1100);  // the initial preset arrives
    ASSERT_TRUE(engine->getCurrentInstrument()->isLoaded());
    EXPECT_FLOAT_EQ(e->getParameter(e, kCutoff), 0.7f);
    renderBlock();
    EXPECT_NEAR(cutoff(), 0.7f, 1e-6f) << "the first block gave it to the preset's modules";
    EXPECT_EQ(display(kCutoff), shownBefore) << "shown before it arrived as the preset shows it";
    requestPreset(engine, "Dark.vykp");
    // The loaded preset's values are the host's now.
    EXPECT_NEAR(e->getParameter(e, kCutoff), 0.2f, 1e-6f);
    EXPECT_NEAR(e->getParameter(e, kEnvAmount), 0.25f, 1e-6f);
    EXPECT_NEAR(e->getParameter(e, kTone), 0.2f, 1e-6f) << "a macro reads its first target";

    e->setParameter(e, kCutoff, 0.7f);
    renderBlock();
    EXPECT_NEAR(cutoff(), 0.7f, 1e-6f);
    EXPECT_FLOAT_EQ(e->getParameter(e, kCutoff), 0.7f);
    EXPECT_EQ(display(kCutoff), module("filter")->getParameterDisplay(Vyk::Filter::kCutoffParameter, 0.7f));
    EXPECT_EQ(display(kEnvAmount), "25 %");

    // The macro drives both of its targets.
    e->setParameter(e, kTone, 0.4f);
    renderBlock();
    EXPECT_NEAR(cutoff(), 0.4f, 1e-6f);
    auto* env = dynamic_cast<Vyk::VykModulator*>(module("filterEnv"));
    ASSERT_NE(env, nullptr);
    EXPECT_NEAR(env->getLinksModel().getAmount(0), 0.4f, 1e-6f);
}

TEST_F(EngineParameters, HostAutomationChangesTheSound) {
    requestPreset(engine, "Dark.vykp");
    auto centroidAt = [&](float value) {
        onAudioThread([&] { e->setParameter(e, kCutoff, value); });
        onAudioThread([&] { e->setParameter(e, kEnvAmount, 0.0f); });
        noteOn(e, 45);
        const auto out = render(e, 60, 256);
        noteOff(e, 45);
        render(e, 200, 256);
        return TestSupport::spectralCentroid(out[0].data() + 4096, 8192, 48000.0);
    };
    // The oscillator's default wave is a dull one: its spectrum follows the
    // cutoff up to a few kHz.
    const double dark = centroidAt(0.2f);
    const double middle = centroidAt(0.35f);
    const double bright = centroidAt(0.5f);
    EXPECT_LT(dark * 1.3, middle);
    EXPECT_LT(middle * 1.3, bright);
}

TEST_F(EngineParameters, ScriptsHearOfChangesOnTheUiThread) {
    requestPreset(engine, "Dark.vykp");
    exposePlugin();
    run("var got = []; plugin.whenParameterChanged = function(i, v) { got.push(i + ':' + v); };");
    {
        VSTGUI::UIContext::Guard ui;
        engine->setWantParametersNotifications(true);
        engine->setParameter(kResonance, 0.5f);
    }
    EXPECT_EQ(run("got.join()"), "1:0.5") << "at once on the UI thread";

    // From the audio thread through the ring, from another thread through
    // the global queue: both on the UI thread's next tick.
    onAudioThread([&] { e->setParameter(e, kCutoff, 0.25f); });
    std::thread other([&] { e->setParameter(e, kSustain, 0.75f); });
    other.join();
    EXPECT_EQ(run("got.join()"), "1:0.5");
    EXPECT_NEAR(cutoff(), 0.25f, 1e-6f) << "applied at once on the thread that made it";
    clock.advance(200);
    const std::string got = run("got.join()");
    EXPECT_NE(got.find("0:0.25"), std::string::npos) << got;
    EXPECT_NE(got.find("4:0.75"), std::string::npos) << got;

    {
        VSTGUI::UIContext::Guard ui;
        engine->setWantParametersNotifications(false);
        engine->setParameter(kResonance, 0.1f);
    }
    clock.advance(200);
    EXPECT_EQ(run("got.length"), "3");
}

TEST_F(EngineParameters, ControlsTellTheHostOfAutomationAndGestures) {
    requestPreset(engine, "Dark.vykp");
    run("var gestures = []; function beginEdit(i) { gestures.push('begin' + i); }"
        "function endEdit(i) { gestures.push('end' + i); }");
    host.clearGestures();
    using G = Host::Gesture;
    {
        VSTGUI::UIContext::Guard ui;
        const void* control = &host;  // an editor control, not the plug-in
        EXPECT_TRUE(engine->beginEdit(kCutoff));
        engine->getPluginEvents()->setParameterRequested.notify(control, Corvane::LocalEvents::ParameterChange(kCutoff, 0.6f));
        EXPECT_TRUE(engine->endEdit(kCutoff));
        // One the host may not automate: applied, not reported.
        engine->getPluginEvents()->setParameterRequested.notify(control, Corvane::LocalEvents::ParameterChange(kFixed, 0.3f));
        // Outside the table: nothing reaches the host or the scripts.
        EXPECT_TRUE(engine->beginEdit(-1));
        EXPECT_TRUE(engine->beginEdit(kCount));
        EXPECT_TRUE(engine->endEdit(kCount + 5));
    }
    renderBlock();
    EXPECT_NEAR(cutoff(), 0.6f, 1e-6f);
    EXPECT_NEAR(module("osc1")->getParameter(3), 0.3f, 1e-6f);
    const std::vector<G> expected{{audioMasterBeginEdit, kCutoff, 0.0f},
                                  {audioMasterAutomate, kCutoff, 0.6f},
                                  {audioMasterEndEdit, kCutoff, 0.0f}};
    EXPECT_EQ(host.gestures(), expected);
    EXPECT_EQ(run("gestures.join()"), "begin0,end0");

    // The automation flag can be taken away and given back.
    {
        VSTGUI::UIContext::Guard ui;
        engine->enableParameterAutomation(kCutoff, false);
        EXPECT_FALSE(engine->canParameterBeAutomated(kCutoff));
        host.clearGestures();
        engine->beginEdit(kCutoff);
        engine->getPluginEvents()->setParameterRequested.notify(&host, Corvane::LocalEvents::ParameterChange(kCutoff, 0.5f));
        EXPECT_TRUE(host.gestures().empty());
        engine->enableParameterAutomation(kCutoff, true);
        EXPECT_TRUE(engine->canParameterBeAutomated(kCutoff));
        EXPECT_THROW(engine->enableParameterAutomation(kCount, true), std::out_of_range);
    }
}

TEST_F(EngineParameters, TheRandomiserIsReproducibleFromTheSeed) {
    requestPreset(engine, "Dark.vykp");
    auto randomise = [&](const std::string& group, float amount) {
        VSTGUI::UIContext::Guard ui;
        engine->getPluginEvents()->randomizePresetRequested.notify(
            nullptr, Vyk::PluginEvents::RandomizeRequest(group, amount));
    };
    auto values = [&] {
        std::vector<float> v;
        for (int i = 0; i < kCount; ++i) v.push_back(e->getParameter(e, i));
        return v;
    };
    // The generator as documented, drawn here by hand.
    std::uint32_t seed = 4242;
    auto draw = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return (float(seed >> 16) - 32768.0f) / 32768.0f;
    };
    const std::vector<float> before = values();

    RandomGenerator::randseed.store(4242);
    randomise("*", 0.5f);
    const std::vector<float> after = values();
    // Cutoff and resonance: the current value moved by r * amount, clamped.
    const float r0 = draw(), r1 = draw(), r3 = draw(), r4 = draw();
    EXPECT_NEAR(after[kCutoff], std::min(1.0f, std::max(0.0f, before[kCutoff] + r0 * 0.5f)), 1e-6f);
    EXPECT_NEAR(after[kResonance], std::min(1.0f, std::max(0.0f, before[kResonance] + r1 * 0.5f)), 1e-6f);
    // A switch: 0 or 1; a float step of 0.25: multiples of it.
    EXPECT_EQ(after[kOscOn], r3 >= 0.5f ? 1.0f : 0.0f);
    EXPECT_FLOAT_EQ(after[kSustain], 0.25f * float(int(r4 / 0.25f + 0.5f)));
    // Parameters without a group keep their values; the macro reads what
    // its first target keeps.
    for (int i : {kEnvAmount, kFixed}) EXPECT_FLOAT_EQ(after[i], before[i]) << i;
    EXPECT_EQ(after[kTone], after[kCutoff]);

    // The same seed gives the same values again.
    for (int i = 0; i < kCount; ++i)
        if (i != kTone) e->setParameter(e, i, before[i]);
    RandomGenerator::randseed.store(4242);
    randomise("*", 0.5f);
    EXPECT_EQ(values(), after);

    // One group only.
    const std::vector<float> now = values();
    randomise("filter", 1.0f);
    const std::vector<float> filtered = values();
    for (int i : {kEnvAmount, kOscOn, kSustain, kFixed}) EXPECT_FLOAT_EQ(filtered[i], now[i]) << i;
    EXPECT_EQ(filtered[kTone], filtered[kCutoff]);
    EXPECT_NE(filtered[kCutoff], now[kCutoff]);
}

// While the host renders on another thread, a value set beside the blocks
// waits for the next one; a state saved before it comes has the value all
// the same (the save leaves the modules to the blocks), and so has the
// state loaded back from it.
TEST_F(EngineParameters, AStateSavedBeforeTheNextBlockHasTheValuesSetBesideTheBlocks) {
    requestPreset(engine, "Dark.vykp");
    render(e, 2, 256);
    e->setParameter(e, kCutoff, 0.37f);
    const std::string state = chunkOf(e);
    EXPECT_NEAR(cutoff(), 0.2f, 1e-6f) << "the save left the modules to the blocks";
    render(e, 1, 256);
    EXPECT_NEAR(cutoff(), 0.37f, 1e-6f) << "the next block gave it";
    e->setParameter(e, kCutoff, 0.6f);
    render(e, 1, 256);
    setChunk(e, state);
    EXPECT_NEAR(e->getParameter(e, kCutoff), 0.37f, 1e-6f);
}

TEST_F(EngineParameters, ValuesFollowTheInstrumentThatIsCurrent) {
    requestPreset(engine, "Dark.vykp");
    noteOn(e, 60);
    render(e, 4, 256);
    Vyk::VykInstrument* old = engine->getCurrentInstrument();
    requestPreset(engine, "Bright.vykp");  // a swap
    ASSERT_NE(engine->getCurrentInstrument(), old);
    EXPECT_NEAR(e->getParameter(e, kCutoff), 0.85f, 1e-6f);
    EXPECT_NEAR(e->getParameter(e, kEnvAmount), 0.5f, 1e-6f);

    // A change reaches the new instrument, not the one fading out (from a
    // thread beside the blocks: by the next block).
    auto* oldFilter = dynamic_cast<Vyk::VykPlugin*>(old->getPluginsRegistry()->find("filter"));
    e->setParameter(e, kCutoff, 0.33f);
    EXPECT_NEAR(e->getParameter(e, kCutoff), 0.33f, 1e-6f);
    render(e, 1, 256);
    EXPECT_NEAR(cutoff(), 0.33f, 1e-6f);
    EXPECT_NEAR(oldFilter->getParameter(Vyk::Filter::kCutoffParameter), 0.2f, 1e-6f);

    {
        VSTGUI::UIContext::Guard ui;
        module("filter")->setParameter(Vyk::Filter::kCutoffParameter, 0.6f);
        engine->initParameterFromInstrument(kCutoff);
    }
    EXPECT_NEAR(e->getParameter(e, kCutoff), 0.6f, 1e-6f);
}

TEST_F(EngineParameters, AChangeOnTheAudioThreadAllocatesNothing) {
    requestPreset(engine, "Dark.vykp");
    {
        VSTGUI::UIContext::Guard ui;
        engine->setWantParametersNotifications(true);
    }
    std::size_t allocations = 1;
    onAudioThread([&] {
        e->setParameter(e, kTone, 0.5f);  // every row holds its keys once written
        TestSupport::ScopedAllocationCounter counter;
        for (int k = 0; k < 50; ++k) {
            e->setParameter(e, kCutoff, 0.01f * float(k));
            e->setParameter(e, kTone, 0.02f * float(k));
            e->setParameter(e, kOscOn, 1.0f);
        }
        allocations = counter.count();
    });
    EXPECT_EQ(allocations, 0u);
    clock.advance(200);  // the ring's notifications are drained
}

namespace {

// The content's own parameter table over a preset with the uids it names.
class ContentParameters : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        copyFolderContent();
        writeMain({{"presets/Test.vykp", synthPreset(0.35, 0.25)}});
        e = create();
        start(e);
        engine = engineOf(e);
        requestPreset(engine, "Test.vykp");
    }
    void TearDown() override {
        close(e);
        EngineTest::TearDown();
    }
    int indexOf(const std::string& id) {
        VSTGUI::UIContext::Guard ui;
        return engine->getProject()->getParameters().findParameterById(id);
    }
    // One note of 0.4 s and its release, the host value set from the audio
    // thread first.
    std::vector<float> play(int index, float value) {
        std::thread audio([&] { e->setParameter(e, index, value); });
        audio.join();
        noteOn(e, 45);
        std::vector<float> out = render(e, 75, 256)[0];  // 0.4 s
        noteOff(e, 45);
        const std::vector<float> tail = render(e, 75, 256)[0];
        out.insert(out.end(), tail.begin(), tail.end());
        render(e, 400, 256);  // the release ends
        return out;
    }

    AEffect* e = nullptr;
    EngineVst* engine = nullptr;
};

}  // namespace

// The parameters of the modules this preset has; the vibrato's and the macro
// module's are played by the content presets' own render tests.
TEST_F(ContentParameters, EveryExposedParameterChangesTheSound) {
    ASSERT_EQ(e->numParams, 17);
    // Measures of one rendering: the onset, the held part, the tail after
    // the release, the spectral centroid of the held part.
    auto onset = [](const std::vector<float>& x) { return rms(x, 0, 960); };
    auto held = [](const std::vector<float>& x) { return rms(x, 14400, 19200); };
    auto tail = [](const std::vector<float>& x) { return rms(x, 19200 + 2400, 19200 + 7200); };
    auto brightness = [](const std::vector<float>& x) {
        return TestSupport::spectralCentroid(x.data() + 9600, 8192, 48000.0);
    };
    struct Case {
        const char* id;
        float low, high;
        std::function<double(const std::vector<float>&)> measure;
    };
    const Case cases[] = {
        {"masterVolume", 0.2f, 0.9f, held},   {"cutoff", 0.2f, 0.5f, brightness},
        {"resonance", 0.0f, 1.0f, brightness}, {"filterEnvAmount", 0.0f, 1.0f, brightness},
        {"attack", 0.05f, 0.5f, onset},        {"decay", 0.2f, 0.6f, held},
        {"sustain", 0.1f, 0.9f, held},          {"release", 0.05f, 0.5f, tail},
        {"oscLevel", 0.1f, 0.9f, held},         {"layerLevel", 0.2f, 0.9f, held},
        {"brightness", 0.2f, 0.5f, brightness},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const int index = indexOf(c.id);
        ASSERT_GE(index, 0);
        const float before = e->getParameter(e, index);
        const double a = c.measure(play(index, c.low));
        const double b = c.measure(play(index, c.high));
        EXPECT_GT(std::fabs(a - b), 0.15 * std::max(std::fabs(a), std::fabs(b))) << a << " vs " << b;
        e->setParameter(e, index, before);
    }
    EXPECT_EQ(alerts->count(), 0u);
}

// What a host reads of every parameter the content names, on every content
// preset: a name that fits the 8 bytes the interface promises (the full name
// in the parameter's properties), the value as a number and its unit apart,
// or "-" without a unit where the preset lacks the parameter's target or the
// editor dims its control (a macro that drives nothing, the decay at full
// sustain). Every text is printable ASCII, which any host shows as it is
// whatever encoding it assumes; a time or a frequency shows the three
// significant digits a musician reads ("643 ms", "1.85 s", "165 Hz", "2.43
// kHz"); a value that reads as zero has no minus sign. A parameter reads in
// the same unit (a time, a frequency, a percentage, decibels) on every
// preset, whichever module it reaches there.
TEST_F(ContentParameters, EveryParameterGivesTheHostItsNameValueAndUnitOnEveryContentPreset) {
    picojson::value table;
    ASSERT_TRUE(picojson::parse(table, TestSupport::readFile(mainContent() + "/parameters.json")).empty());
    const picojson::array& parameters = table.get<picojson::array>();
    ASSERT_EQ(int(parameters.size()), e->numParams);
    const std::vector<std::string> units{"%", "Hz", "kHz", "ms", "s", "dB"};
    // A host text request into a buffer of `size` bytes followed by guard
    // bytes that must stay untouched.
    auto ask = [&](VstInt32 opcode, int index, size_t size) {
        std::vector<char> buffer(size + 32, '\x7f');
        buffer[0] = 0;
        dispatch(e, opcode, index, 0, buffer.data());
        for (size_t g = size; g < buffer.size(); ++g) EXPECT_EQ(buffer[g], '\x7f') << "written past " << size;
        return std::string(buffer.data(), strnlen(buffer.data(), size));
    };
    int dimmed = 0, percent = 0, times = 0, frequencies = 0;
    // What each parameter reads in, by preset: "time" for ms and s,
    // "frequency" for Hz and kHz, else the unit.
    std::vector<std::map<std::string, std::string>> quantities(size_t(e->numParams));
    for (const auto& entry : std::filesystem::directory_iterator(mainContent() + "/presets")) {
        const std::string name = entry.path().filename().string();
        if (name == "Test.vykp") continue;
        SCOPED_TRACE(name);
        requestPreset(engine, name);
        for (int i = 0; i < e->numParams; ++i) {
            const picojson::value& p = parameters[size_t(i)];
            const std::string shortName = ask(effGetParamName, i, kVstMaxParamStrLen);
            const std::string shown = ask(effGetParamDisplay, i, AudioEffect::kParamTextSize);
            const std::string unit = ask(effGetParamLabel, i, kVstMaxParamStrLen);
            SCOPED_TRACE(p.get("id").to_str() + " reads \"" + shortName + "\" \"" + shown + "\" \"" + unit + "\"");
            for (const std::string& text : {shortName, shown, unit})
                for (const char c : text) EXPECT_TRUE(c >= 0x20 && c < 0x7f) << "not printable ASCII: " << text;
            EXPECT_FALSE(shortName.empty());
            EXPECT_LT(shortName.size(), size_t(kVstMaxParamStrLen));
            VstParameterProperties properties{};
            ASSERT_EQ(1, dispatch(e, effGetParameterProperties, i, 0, &properties));
            EXPECT_EQ(std::string(properties.label), p.get("n").to_str());
            bool inEffect = false;
            {
                VSTGUI::UIContext::Guard ui;
                inEffect = engine->scriptIsParameterInEffect(i);
            }
            if (!inEffect) {
                ++dimmed;
                EXPECT_EQ(shown, "-");
                EXPECT_EQ(unit, "");
                continue;
            }
            EXPECT_NE(std::find(units.begin(), units.end(), unit), units.end()) << "a unit apart";
            if (shown == "-inf") {
                EXPECT_EQ(unit, "dB");
                continue;
            }
            const bool time = unit == "ms" || unit == "s", frequency = unit == "Hz" || unit == "kHz";
            quantities[size_t(i)][time ? "time" : frequency ? "frequency" : unit].append(" " + name);
            char* end = nullptr;
            const double number = std::strtod(shown.c_str(), &end);
            EXPECT_TRUE(!shown.empty() && end && *end == 0) << "a number alone";
            EXPECT_FALSE(number == 0.0 && shown[0] == '-') << "a zero with a minus sign";
            if ((time || frequency) && number != 0.0) {
                ++(time ? times : frequencies);
                // The digits from the first that is not 0.
                std::string digits;
                for (const char c : shown)
                    if (c >= '0' && c <= '9' && !(digits.empty() && c == '0')) digits += c;
                EXPECT_EQ(digits.size(), 3u) << "three significant digits";
            }
            percent += unit == "%";
        }
    }
    EXPECT_GT(dimmed, 0);
    EXPECT_GT(percent, 0);
    EXPECT_GT(times, 0);
    EXPECT_GT(frequencies, 0);
    for (int i = 0; i < e->numParams; ++i) {
        std::string read;
        for (const auto& [quantity, presets] : quantities[size_t(i)]) read += " \"" + quantity + "\" on" + presets + ";";
        EXPECT_LE(quantities[size_t(i)].size(), 1u) << parameters[size_t(i)].get("id").to_str() << " reads in" << read;
    }
}

// Values are rounded as a host shows them, and the host reads "-" for the
// controls the editor dims: the macros that drive nothing, the decay while
// the sustain is full. A level at 0 is minus infinity decibels, and times
// keep three significant digits over their whole range (just below a
// second, 999.6 ms is "1.00 s", not "1000 ms"), and so do frequencies; a
// level just below full is "0.0" decibels, without a minus sign.
TEST_F(ContentParameters, TheHostReadsRoundedValuesAndNothingForWhatTheEditorDims) {
    requestPreset(engine, "Macro Morph.vykp");
    const int sustain = indexOf("sustain"), decay = indexOf("decay");
    auto read = [&](int index) {
        char value[256] = {}, unit[256] = {};
        dispatch(e, effGetParamDisplay, index, 0, value);
        dispatch(e, effGetParamLabel, index, 0, unit);
        return std::string(value) + "|" + unit;
    };
    e->setParameter(e, sustain, 0.097f);
    EXPECT_EQ(read(sustain), "10|%");
    e->setParameter(e, sustain, 0.094f);
    EXPECT_EQ(read(sustain), "9|%");
    EXPECT_NE(read(decay), "-|");
    e->setParameter(e, sustain, 1.0f);
    render(e, 1, 256);  // the block that gives the envelope its sustain
    EXPECT_EQ(read(decay), "-|");
    for (const char* id : {"macro1", "macro2"}) EXPECT_NE(read(indexOf(id)), "-|") << id;
    for (const char* id : {"macro3", "macro4"}) EXPECT_EQ(read(indexOf(id)), "-|") << id;
    e->setParameter(e, indexOf("oscLevel"), 0.0f);
    EXPECT_EQ(read(indexOf("oscLevel")), "-inf|dB");
    // The envelope's times over their whole range, finely.
    e->setParameter(e, sustain, 0.5f);
    render(e, 1, 256);  // the decay counts again from the block that gives the sustain
    std::set<std::string> seen;
    for (const char* id : {"attack", "decay", "release"})
        for (int step = 1; step <= 4000; ++step) {
            e->setParameter(e, indexOf(id), float(step) / 4000.f);
            const std::string text = read(indexOf(id));
            const size_t bar = text.find('|');
            const std::string number = text.substr(0, bar), unit = text.substr(bar + 1);
            ASSERT_TRUE(unit == "ms" || unit == "s") << id << " " << text;
            std::string digits;
            for (const char c : number)
                if (c >= '0' && c <= '9' && !(digits.empty() && c == '0')) digits += c;
            ASSERT_EQ(digits.size(), 3u) << id << " " << text;
            ASSERT_LT(std::strtod(number.c_str(), nullptr), 1000.0) << id << " " << text;
            seen.insert(text);
        }
    EXPECT_TRUE(seen.count("1.00|s")) << "a time about one second";
    // Just below one second: the attack's last value in milliseconds.
    const int attack = indexOf("attack");
    float below = 0.f, above = 1.f;
    auto inSeconds = [&](float v) {
        e->setParameter(e, attack, v);
        return read(attack).substr(read(attack).find('|')) == "|s";
    };
    ASSERT_FALSE(inSeconds(below));
    ASSERT_TRUE(inSeconds(above));
    for (int i = 0; i < 40; ++i) (inSeconds((below + above) / 2) ? above : below) = (below + above) / 2;
    e->setParameter(e, attack, below);
    EXPECT_EQ(read(attack), "999|ms");
    e->setParameter(e, attack, above);
    EXPECT_EQ(read(attack), "1.00|s");

    // The cutoff over its whole range, finely: three significant digits
    // too, in hertz below 1000 and in kilohertz from there.
    const int cutoff = indexOf("cutoff");
    std::set<std::string> units;
    for (int step = 0; step <= 4000; ++step) {
        e->setParameter(e, cutoff, float(step) / 4000.f);
        const std::string text = read(cutoff);
        const size_t bar = text.find('|');
        const std::string number = text.substr(0, bar), unit = text.substr(bar + 1);
        ASSERT_TRUE(unit == "Hz" || unit == "kHz") << text;
        std::string digits;
        for (const char c : number)
            if (c >= '0' && c <= '9' && !(digits.empty() && c == '0')) digits += c;
        ASSERT_EQ(digits.size(), 3u) << text;
        ASSERT_LT(std::strtod(number.c_str(), nullptr), 1000.0) << text;
        units.insert(unit);
    }
    EXPECT_EQ(units, (std::set<std::string>{"Hz", "kHz"}));
    // A level just below full reads 0.0 dB, not -0.0.
    const int oscLevel = indexOf("oscLevel");
    for (int step = 0; step <= 1000; ++step) {
        e->setParameter(e, oscLevel, 0.98f + 0.02f * float(step) / 1000.f);
        const std::string text = read(oscLevel);
        const std::string number = text.substr(0, text.find('|'));
        ASSERT_FALSE(number[0] == '-' && number.find_first_of("123456789") == std::string::npos) << text;
    }
}

// What the host reads back is what a saved state keeps: 100 trials, each on
// a content preset picked at random, set random values (every float a
// generator gives, small ones included) to random parameters, read every
// parameter, save the state, load another preset, load the state again and
// read every parameter once more: the two readings are the same, bit for
// bit. A parameter whose target the preset lacks reads 0 (it shows "-")
// before and after.
TEST_F(ContentParameters, AHundredSaveAndLoadTrialsReadBackIdentically) {
    std::vector<std::string> presets;
    for (const auto& entry : std::filesystem::directory_iterator(mainContent() + "/presets"))
        if (entry.path().filename() != "Test.vykp") presets.push_back(entry.path().filename().string());
    std::sort(presets.begin(), presets.end());
    ASSERT_EQ(presets.size(), 17u);
    std::mt19937 random(76);
    auto pick = [&](size_t n) { return size_t(random() % n); };
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    auto readAll = [&] {
        std::vector<float> values;
        for (int i = 0; i < e->numParams; ++i) values.push_back(e->getParameter(e, i));
        return values;
    };
    int differences = 0;
    std::string firstDifference;
    for (int trial = 0; trial < 100; ++trial) {
        const std::string preset = presets[pick(presets.size())];
        requestPreset(engine, preset);
        const int changes = 1 + int(pick(size_t(e->numParams) * 2));
        for (int c = 0; c < changes; ++c) e->setParameter(e, int(pick(size_t(e->numParams))), unit(random));
        const std::vector<float> before = readAll();
        const std::string state = chunkOf(e);
        requestPreset(engine, presets[pick(presets.size())]);
        setChunk(e, state);
        const std::vector<float> after = readAll();
        for (int i = 0; i < e->numParams; ++i) {
            if (std::memcmp(&before[size_t(i)], &after[size_t(i)], sizeof(float)) == 0) continue;
            if (differences++ == 0)
                firstDifference = "trial " + std::to_string(trial) + " (" + preset + "), parameter " +
                                  std::to_string(i) + ": " + std::to_string(before[size_t(i)]) + " then " +
                                  std::to_string(after[size_t(i)]);
        }
    }
    EXPECT_EQ(differences, 0) << firstDifference;
}

// A parameter whose target the preset lacks reads back what it shows, "-"
// (0), whatever the host sets; one whose target the preset has reads back
// the value set.
TEST_F(ContentParameters, AParameterWithoutItsTargetReadsBackTheValueItShows) {
    const int vibratoRate = indexOf("vibratoRate");
    const int cutoff = indexOf("cutoff");
    char text[256] = {};
    dispatch(e, effGetParamDisplay, vibratoRate, 0, text);
    ASSERT_EQ(std::string(text), "-") << "the test preset has no vibrato";
    for (const float value : {0.3f, 0.9f}) {
        e->setParameter(e, vibratoRate, value);
        EXPECT_EQ(e->getParameter(e, vibratoRate), 0.0f);
        std::thread audio([&] { e->setParameter(e, vibratoRate, value); });
        audio.join();
        EXPECT_EQ(e->getParameter(e, vibratoRate), 0.0f);
        e->setParameter(e, cutoff, value);
        EXPECT_EQ(e->getParameter(e, cutoff), value);
    }
}
