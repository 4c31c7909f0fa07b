// The macro control: its class, parameters and outputs, the display lists
// and steps, the settings and their round trip, the smoothing of the outputs
// tick by tick, and the scripts it hands to the script heap, from the UI
// thread at once and from the audio thread through the plug-in object's
// ring, without allocating there.

#include "src/products/vykEngine/modulators/VykMacroControl.h"
#include "src/products/vykEngine/StateScripts.h"

#include "patterns/Json.h"
#include "src/products/vykEngine/DukglueContextOwner.h"
#include "src/products/vykEngine/ModulatorFixture.h"
#include "src/products/vykEngine/modulators/UserControls.h"
#include "src/vstkit/GlobalEventsQueue.h"
#include "support/AllocationCounter.h"

#include <Poco/Delegate.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using Vyk::VykMacroControl;

namespace {

using Voice = VykMacroControl::Voice;

picojson::value json(const std::string& text) {
    picojson::value v;
    std::string error;
    EXPECT_TRUE(Corvane::Json::parse(v, text, error)) << error;
    return v;
}

// The engine's side of executeJavascript: the text runs in a script heap.
struct ScriptRunner {
    void onExecuteJavascript(const void* sender, std::string& text) {
        senders.push_back(sender);
        heap.run(text, false);
    }
    void onExecuteStateJavascript(const void* sender, Vyk::PluginEvents::StateScript& script) {
        senders.push_back(sender);
        heap.run(script.text, false);
    }
    // The global "count" of the heap, as text.
    std::string count() { return heap.run("typeof count == 'undefined' ? '0' : String(count)", true); }

    Vyk::DukglueContextOwner heap;
    std::vector<const void*> senders;
};

const char* const kCountScript = "var count = (typeof count == 'undefined') ? 1 : count + 1;";

}  // namespace

class MacroControl : public EngineTest::ModulatorTest {
protected:
    void SetUp() override {
        EngineTest::ModulatorTest::SetUp();
        scripts.heap.registerScripts();
        hub.executeJavascript += Poco::delegate(&scripts, &ScriptRunner::onExecuteJavascript);
    }
    void TearDown() override {
        hub.executeJavascript -= Poco::delegate(&scripts, &ScriptRunner::onExecuteJavascript);
        hub.setCrossThreadQueues(nullptr, nullptr);
        scripts.heap.unregisterScripts();
        EngineTest::ModulatorTest::TearDown();
    }

    std::unique_ptr<VykMacroControl> macro(Vyk::ProcessingLevel level = Vyk::kPreFaderLevel) {
        auto m = std::make_unique<VykMacroControl>(&registry, "mac");
        m->setProcessingLevel(level);
        m->start(&hub);
        return m;
    }
    static Voice& permanent(VykMacroControl& m) {
        return *static_cast<Voice*>(m.getVoiceManager()->getPlayingVoice(0));
    }
    // Settings as a preset of the installed content brings them: its
    // scripts run with the content's.
    static void settings(VykMacroControl& m, const std::string& text) {
        const Vyk::ContentStateScope content;
        ASSERT_TRUE(m.getSettings()->setState(json(text)));
        m.settingsClosed();
    }
    static std::vector<float> ticks(VykMacroControl& m, Voice& v, int n, int output = 0) {
        std::vector<float> out;
        for (int i = 0; i < n; ++i) {
            m.krateProcessing();
            out.push_back(v.getModulationValue(output));
        }
        return out;
    }

    ScriptRunner scripts;
};

TEST_F(MacroControl, ClassParametersAndOutputs) {
    auto m = macro();
    EXPECT_EQ(m->getPath(), "lMAC");
    EXPECT_EQ(m->getName(), "Macro");
    EXPECT_EQ(VykMacroControl::_pluginInfo.category, "Utility");
    EXPECT_EQ(VykMacroControl::_pluginInfo.flags, 30u);
    EXPECT_EQ(&m->getPluginInfo(), &VykMacroControl::_pluginInfo);
    EXPECT_EQ(m->getDefaultProcessingLevel(), Vyk::kPreFaderLevel);
    EXPECT_TRUE(m->isProcessingLevelSupported(Vyk::kPerVoiceLevel));
    EXPECT_EQ(m->getVoiceManager()->getCapacity(), 1u);
    EXPECT_EQ(macro(Vyk::kPerVoiceLevel)->getVoiceManager()->getCapacity(), 96u);

    ASSERT_EQ(m->getNumParameters(), 11);
    ASSERT_EQ(m->getNumModulatorOutputs(), 4);
    EXPECT_TRUE(m->canCustomizeModulatorOutputNames());
    const char* names[] = {"V1", "V2", "V3", "V4"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(m->getParameterName(7 + i), names[i]);
        EXPECT_EQ(m->getDefaultParameterValue(7 + i), 0.0f);
        EXPECT_EQ(m->getModulatorOutputName(i), names[i]);
        EXPECT_FALSE(m->isParameterBipolar(7 + i));
    }
    EXPECT_EQ(m->getModulatorOutputName(4), "");
    EXPECT_EQ(m->getModulatorOutputName(-1), "");
    EXPECT_EQ(m->getParameterName(4), "Freeze");
    EXPECT_EQ(m->getParameterDisplay(0, 1.0f), "OFF");
    EXPECT_EQ(m->getParameterDisplay(1, 0.0f), "OFF");
    EXPECT_EQ(m->getParameterDisplay(4, 0.2f), "ON");
    EXPECT_EQ(m->getParameterDisplay(5, 0.2f), "20");
    EXPECT_FALSE(m->isParameterBipolar(3));
    m->setBipolarMode(true);
    EXPECT_TRUE(m->isParameterBipolar(3));
    EXPECT_FALSE(m->isParameterBipolar(5));
}

TEST_F(MacroControl, DisplayListsStepsAndTypes) {
    auto m = macro();
    struct Case {
        const char* settings;
        int index;
        float value;
        const char* text;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {"{}", 7, 0.5f, "50"},
        {R"({"d1":"[1,2,3,4,5]"})", 7, 0.25f, "2"},
        {R"({"d1":"[1,2,3,4,5]"})", 7, 1.0f, "5"},
        {R"({"d1":"[1,2,3,4,5]"})", 7, 0.0f, "1"},
        {R"({"d1":"[1,2.5,3]"})", 7, 0.5f, "50"},
        {R"({"d1":"[\"a\",\"b\"]"})", 7, 0.5f, "a"},
        {R"({"d1":"[\"a\",\"b\"]"})", 7, 0.5001f, "b"},
        {R"({"d3":"[\"x\",\"y\",\"z\"]"})", 9, 0.75f, "y"},
        {R"({"d4":"[true,null,[1],{\"a\":1},-7]"})", 10, 0.0f, "0"},
        {R"({"d4":"[true,null,[1],{\"a\":1},-7]"})", 10, 1.0f, "-7"},
        {R"({"d1":"{\"a\":1}"})", 7, 0.3f, "30"},
        {R"({"d1":"[1,2"})", 7, 0.3f, "30"},
        {R"({"d1":"[]"})", 7, 0.3f, "30"},
        // The list of macro 0 is not the one of macro 1.
        {R"({"d1":"[\"a\",\"b\"]"})", 8, 0.7f, "70"},
        // A type-3 macro is bipolar: its number display runs -100..100.
        {R"({"k2":3})", 8, 0.25f, "-50"},
        {R"({"k2":3,"d2":"[\"lo\",\"hi\"]"})", 8, 0.25f, "lo"},
        {R"({"k2":2})", 8, 0.25f, "25"},
        // Values outside 0..1 show the nearer end of the list.
        {R"({"d1":"[\"a\",\"b\",\"c\"]"})", 7, 7.5f, "c"},
        {R"({"d1":"[\"a\",\"b\",\"c\"]"})", 7, -3.0f, "a"},
        {R"({"d1":"[\"a\",\"b\",\"c\"]"})", 7, nan, "a"},
        {R"({"d1":"[\"a\",\"b\",\"c\"]"})", 7, std::numeric_limits<float>::infinity(), "c"},
    };
    for (const Case& c : cases) {
        settings(*m, c.settings);
        EXPECT_EQ(m->getParameterDisplay(c.index, c.value), c.text) << c.settings << " at " << c.value;
    }

    settings(*m, R"({"d1":"[1,2,3,4,5]","d2":"[\"one\"]","k2":3,"t3":12.5})");
    EXPECT_EQ(m->getMacroControlNumSteps(0), 4);
    EXPECT_EQ(m->getMacroControlNumSteps(1), 0);
    EXPECT_EQ(m->getMacroControlNumSteps(2), 100);
    EXPECT_EQ(m->getMacroControlType(1), 3);
    EXPECT_TRUE(m->isParameterBipolar(8));
    EXPECT_FALSE(m->isParameterBipolar(7));
    EXPECT_EQ(m->getDezipperSmoothingTime(2), 12.5f);
    // Macro indexes outside 0..3 answer defaults and change nothing.
    for (int i : {-1, 4, 1000}) {
        EXPECT_EQ(m->getMacroControlType(i), 0);
        EXPECT_EQ(m->getMacroControlNumSteps(i), 100);
        EXPECT_EQ(m->getDezipperSmoothingTime(i), 0.0f);
        m->triggerOptionalScript(i);
        m->getMacroSettings().setScript(i, kCountScript);
        m->getMacroSettings().setDisplayText(i, "[1]");
        EXPECT_TRUE(m->getMacroSettings().getDisplayList(i).empty());
    }
    m->getMacroSettings().initDisplayArray(4);
    m->getMacroSettings().initDisplayArray(static_cast<unsigned long>(-1));
    EXPECT_EQ(m->getParameterDisplay(11, 0.5f), "50");
    EXPECT_EQ(scripts.count(), "0");
}

TEST_F(MacroControl, SettingsRoundTripAndKeysOfOtherTypes) {
    auto m = macro();
    auto& s = m->getMacroSettings();
    picojson::value state;
    s.getState(state);
    EXPECT_EQ(state.get<picojson::object>().size(), 16u);
    for (char letter : {'k', 'd', 's', 't'})
        for (int i = 1; i <= 4; ++i)
            EXPECT_TRUE(Corvane::Json::has(state, std::string(1, letter) + std::to_string(i))) << letter << i;
    EXPECT_TRUE(Corvane::Json::isInteger(state.get("k1")));
    EXPECT_TRUE(Corvane::Json::isNumber(state.get("t1")));

    settings(*m, R"({"k1":3,"d2":"[\"a\"]","s3":"x = 1;","t4":25.5,"t2":40})");
    EXPECT_EQ(s.getType(0), 3);
    EXPECT_EQ(s.getDisplayText(1), "[\"a\"]");
    EXPECT_EQ(s.getScript(2), "x = 1;");
    EXPECT_TRUE(s.hasScript(2));
    EXPECT_EQ(s.getTime(3), 25.5f);
    EXPECT_EQ(s.getTime(1), 40.0f) << "a time written as an integer";

    // The whole module: parameters and settings.
    m->setParameter(8, 0.6f);
    m->getState(state);
    auto copy = std::make_unique<VykMacroControl>(&registry, "copy");
    copy->start(&hub);
    Corvane::Json::set(state, "uid", std::string("copy"));
    ASSERT_TRUE(copy->setState(state));
    EXPECT_EQ(copy->getParameter(8), 0.6f);
    picojson::value a, b;
    s.getState(a);
    copy->getMacroSettings().getState(b);
    EXPECT_EQ(Corvane::Json::serialize(a), Corvane::Json::serialize(b));
    EXPECT_EQ(copy->getParameterDisplay(8, 0.0f), "a");

    // A time that is no number is refused, the record as it was.
    picojson::value before;
    s.getState(before);
    for (const char* refused : {R"({"t1":"50"})", R"({"t3":[1]})"}) {
        EXPECT_THROW(settings(*m, refused), Corvane::Json::OutOfRange) << refused;
        picojson::value after;
        s.getState(after);
        EXPECT_EQ(Corvane::Json::serialize(after), Corvane::Json::serialize(before)) << refused;
    }
    // Numbers however they are spelt; each other key of another type keeps
    // its default; the others load.
    settings(*m, R"({"k1":"3","k2":3.0,"d1":5,"s1":true,"t2":1.5e1,"k4":2,"s4":"y = 2;"})");
    EXPECT_EQ(s.getType(0), 0);
    EXPECT_EQ(s.getType(1), 3);
    EXPECT_EQ(s.getDisplayText(0), "");
    EXPECT_EQ(s.getScript(0), "");
    EXPECT_FALSE(s.hasScript(0));
    EXPECT_EQ(s.getTime(0), 0.0f);
    EXPECT_EQ(s.getTime(1), 15.0f);
    EXPECT_EQ(s.getTime(2), 0.0f);
    EXPECT_EQ(s.getType(3), 2);
    EXPECT_EQ(s.getScript(3), "y = 2;");
    // A value that is no object changes nothing.
    EXPECT_FALSE(s.setState(json("[1]")));
    EXPECT_FALSE(s.setState(picojson::value(2.0)));
    EXPECT_EQ(s.getType(3), 2);
    // Without settings in the state the record is reset.
    state.get<picojson::object>().erase("pluginSettings");
    ASSERT_TRUE(copy->setState(state));
    EXPECT_EQ(copy->getMacroSettings().getDisplayText(1), "");
    EXPECT_EQ(copy->getParameterDisplay(8, 0.0f), "0");
}

TEST_F(MacroControl, OutputsFollowTheirParametersAtOnceOrSmoothedPerTick) {
    host.setSampleRate(44100.0f);
    auto m = macro();
    Voice& v = permanent(*m);
    // No smoothing: the output follows within the same call.
    m->setParameter(7, 0.4f);
    EXPECT_EQ(v.getModulationValue(0), 0.4f);
    EXPECT_EQ(ticks(*m, v, 1)[0], 0.4f);

    // 50 ms at 44100 Hz and 128 frames per tick: the pole the time gives.
    // The dezippers take their poles at the next tick; a change made before
    // it is already smoothed.
    // A negative time is refused, the settings as they were.
    const std::string before = m->getSettings()->getState();
    EXPECT_THROW(m->getSettings()->setState(json(R"({"t2":50.0,"t3":-20.0})")), Corvane::Json::OutOfRange);
    EXPECT_EQ(m->getSettings()->getState(), before);
    settings(*m, R"({"t2":50.0,"t3":0.0})");
    m->setParameter(8, 1.0f);
    EXPECT_EQ(v.getModulationValue(1), 0.0f);
    const std::vector<float> out = ticks(*m, v, 200, 1);
    EXPECT_NEAR(v.getDezipper(1).p, 0.6944f, 1e-4f);
    EXPECT_EQ(v.getDezipper(0).p, 0.0f);
    EXPECT_EQ(v.getDezipper(2).p, 0.0f) << "a time of 0 smooths nothing";
    EXPECT_NEAR(out[0], 1.0f - 0.6944f, 1e-3f);
    std::size_t landed = 0;
    for (std::size_t i = 1; i < out.size(); ++i) {
        ASSERT_GE(out[i], out[i - 1]);
        ASSERT_LE(out[i], 1.0f);
        if (!landed && out[i] == 1.0f) landed = i;
    }
    ASSERT_GT(landed, 10u);
    EXPECT_TRUE(v.getDezipper(1).isDone());
    EXPECT_EQ(out.back(), 1.0f);

    // Freeze holds the smoothed outputs; the targets still move.
    m->setParameter(8, 0.0f);
    m->setParameter(Vyk::VykModulator::kFreezeParameter, 1.0f);
    EXPECT_EQ(ticks(*m, v, 20, 1).back(), 1.0f);
    m->setParameter(Vyk::VykModulator::kFreezeParameter, 0.0f);
    EXPECT_LT(ticks(*m, v, 1, 1)[0], 1.0f);

    // A settings change makes the outputs jump to their targets.
    settings(*m, R"({"t2":1000.0})");
    m->setParameter(8, 0.8f);
    const float partway = ticks(*m, v, 3, 1).back();
    EXPECT_GT(partway, 0.0f);
    EXPECT_LT(partway, 0.8f);
    m->settingsClosed();
    EXPECT_EQ(v.getModulationValue(1), 0.8f);
    EXPECT_EQ(ticks(*m, v, 1, 1)[0], 0.8f);
    EXPECT_TRUE(v.getDezipper(1).isDone());
}

// A macro is a user's control: asked as before (UserControls::AsBefore),
// each output answers what it was at the tick before the last, smoothed or
// not, so that a target tells what the macro moved at the last tick; a
// voice that starts has not moved.
TEST_F(MacroControl, AskedAsBeforeOutputsAnswerTheTickBeforeTheLast) {
    auto m = macro();
    Voice& v = permanent(*m);
    settings(*m, R"({"t2":50.0})");
    auto asBefore = [&](int output) {
        const Vyk::UserControls::AsBefore scope;
        return v.getModulationValue(output);
    };
    EXPECT_EQ(asBefore(0), 0.0f);
    m->setParameter(7, 0.4f);  // no smoothing: the output moves at once
    m->setParameter(8, 1.0f);  // smoothed: tick by tick
    EXPECT_EQ(asBefore(0), 0.0f);
    std::vector<float> smoothed{v.getModulationValue(1)};
    for (int tick = 0; tick < 4; ++tick) {
        m->krateProcessing();
        EXPECT_EQ(asBefore(0), tick == 0 ? 0.0f : 0.4f) << tick;
        EXPECT_EQ(asBefore(1), smoothed.back()) << tick;
        smoothed.push_back(v.getModulationValue(1));
        EXPECT_EQ(v.getModulationValue(0), 0.4f) << "other threads and scopes: the output as always";
    }
    ASSERT_GT(smoothed.back(), smoothed[1]);

    auto voiced = macro(Vyk::kPerVoiceLevel);
    voiced->setParameter(7, 0.7f);
    auto* started = static_cast<Voice*>(voiced->getVoiceManager()->noteOn(60, 100, 0, nullptr));
    ASSERT_NE(started, nullptr);
    const Vyk::UserControls::AsBefore scope;
    EXPECT_EQ(started->getModulationValue(0), 0.7f);
}

TEST_F(MacroControl, VoicesStartAtTheCurrentValuesWithoutAGlide) {
    auto m = macro(Vyk::kPerVoiceLevel);
    settings(*m, R"({"t1":500.0,"t4":500.0})");
    m->setParameter(7, 0.7f);
    m->setParameter(10, 0.3f);
    auto* v = static_cast<Voice*>(m->getVoiceManager()->noteOn(60, 100, 0, nullptr));
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->getModulationValue(0), 0.7f);
    EXPECT_EQ(v->getModulationValue(3), 0.3f);
    EXPECT_EQ(v->getModulationValue(1), 0.0f);
    EXPECT_EQ(v->getModulationValue(4), 0.0f);
    EXPECT_EQ(ticks(*m, *v, 5, 0).back(), 0.7f);
    EXPECT_EQ(m->getModulatorGraphicOutput(3), 0.3f);
}

// Scripts that came with any other state (a host state, a user preset, a
// script's own settings) run apart, on the states' event.
TEST_F(MacroControl, ScriptsOfAStateFromOutsideTheContentRunApart) {
    ScriptRunner apart;
    apart.heap.registerScripts();
    hub.executeStateJavascript += Poco::delegate(&apart, &ScriptRunner::onExecuteStateJavascript);
    auto m = macro();
    ASSERT_TRUE(m->getSettings()->setState(json(std::string("{\"s1\":\"") + kCountScript + "\"}")));
    m->settingsClosed();
    m->setParameter(7, 0.6f);
    EXPECT_EQ("1,0", apart.count() + "," + scripts.count());
    // Content settings, then one script changed by a script: apart again.
    settings(*m, std::string("{\"s1\":\"") + kCountScript + "\"}");
    m->setParameter(7, 0.7f);
    EXPECT_EQ("1,1", apart.count() + "," + scripts.count());
    m->getMacroSettings().setScript(0, kCountScript);
    m->setParameter(7, 0.8f);
    EXPECT_EQ("2,1", apart.count() + "," + scripts.count());
    hub.executeStateJavascript -= Poco::delegate(&apart, &ScriptRunner::onExecuteStateJavascript);
    apart.heap.unregisterScripts();
}

TEST_F(MacroControl, ScriptsRunOnEveryValueFromHalfUp) {
    auto m = macro();
    settings(*m, std::string("{\"s1\":\"") + kCountScript + "\"}");
    m->setParameter(7, 0.2f);
    EXPECT_EQ(scripts.count(), "0");
    m->setParameter(7, 0.6f);
    EXPECT_EQ(scripts.count(), "1");
    m->setParameter(7, 0.7f);
    EXPECT_EQ(scripts.count(), "2");
    m->setParameter(7, 0.3f);
    EXPECT_EQ(scripts.count(), "2");
    m->setParameter(8, 0.9f);  // macro 1 has no script
    EXPECT_EQ(scripts.count(), "2");
    ASSERT_FALSE(scripts.senders.empty());
    EXPECT_EQ(scripts.senders.back(), m.get());

    // Every voice start while the macro stands at 0.5 or more runs it too.
    m->setParameter(7, 0.5f);
    EXPECT_EQ(scripts.count(), "3");
    auto voices = macro(Vyk::kPerVoiceLevel);
    settings(*voices, std::string("{\"s1\":\"") + kCountScript + "\"}");
    voices->setParameter(7, 0.5f);
    EXPECT_EQ(scripts.count(), "3") << "no voice plays yet";
    voices->getVoiceManager()->noteOn(60, 100, 0, nullptr);
    voices->getVoiceManager()->noteOn(64, 100, 0, nullptr);
    EXPECT_EQ(scripts.count(), "5");
    voices->setParameter(7, 0.75f);
    EXPECT_EQ(scripts.count(), "7");

    // Not started: no hub, nothing runs.
    VykMacroControl loose(&registry, "loose");
    loose.getSettings()->setState(json(std::string("{\"s1\":\"") + kCountScript + "\"}"));
    loose.triggerOptionalScript(0);
    EXPECT_EQ(scripts.count(), "7");
}

// From the audio thread a script request allocates nothing and takes no
// lock: it waits in the plug-in object's ring, and the UI thread reads and
// runs the script when it drains the ring.
TEST_F(MacroControl, ScriptsFromTheAudioThreadRunWhenTheUiThreadDrainsTheRing) {
    Corvane::AudioToUiQueue ring(256);
    hub.setCrossThreadQueues(&ring, nullptr);
    auto m = macro();
    settings(*m, std::string("{\"t1\":30.0,\"s1\":\"") + kCountScript + "\"}");
    Voice& v = permanent(*m);

    std::size_t allocations = 1;
    std::thread audio([&] {
        Corvane::THREAD_CHECK_ID_AUDIO.store(Corvane::currentThreadId());
        TestSupport::ScopedAllocationCounter counter;
        for (int i = 0; i < 40; ++i) {
            // 20 changes to a value from half up (a repeated value is no change).
            m->setParameter(7, (i % 2) ? 0.1f : 0.6f + 0.005f * static_cast<float>(i));
            m->krateProcessing();
            v.getModulationValue(0);
        }
        allocations = counter.count();
    });
    audio.join();
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(scripts.count(), "0");
    ring.processQueue();
    EXPECT_EQ(scripts.count(), "20");

    // The text is read when the UI thread runs the request; a request whose
    // module went meanwhile runs nothing.
    auto onAudioThread = [](const std::function<void()>& f) {
        std::thread([&] {
            Corvane::THREAD_CHECK_ID_AUDIO.store(Corvane::currentThreadId());
            f();
        }).join();
    };
    onAudioThread([&] { m->setParameter(7, 0.8f); });
    settings(*m, "{\"t1\":30.0,\"s1\":\"count = 100;\"}");
    ring.processQueue();
    EXPECT_EQ(scripts.count(), "100");
    onAudioThread([&] { m->setParameter(7, 0.9f); });
    m.reset();
    ring.processQueue();
    EXPECT_EQ(scripts.count(), "100");

    // Without a ring (a hub that no plug-in object serves) a request from
    // another thread is dropped, never run there.
    hub.setCrossThreadQueues(nullptr, nullptr);
    auto other = macro();
    settings(*other, std::string("{\"s2\":\"") + kCountScript + "\"}");
    std::thread([&] { other->setParameter(8, 0.9f); }).join();
    EXPECT_EQ(scripts.count(), "100");
}

// The audio thread and a host thread trigger scripts at the same time: the
// audio thread's requests take the ring (one writer), the host thread's the
// global UI-thread queue (many writers); every one of them runs, on the UI
// thread, once.
class ThreadsMacroControl : public MacroControl {};

TEST_F(ThreadsMacroControl, TwoThreadsTriggeringScriptsLoseNothing) {
    Corvane::AudioToUiQueue ring(1024);
    hub.setCrossThreadQueues(&ring, nullptr);
    Corvane::GlobalEventsQueue::instance();  // singletons are made on the UI thread
    auto m = macro();
    settings(*m, std::string("{\"s1\":\"") + kCountScript + "\",\"s2\":\"" + kCountScript + "\"}");
    constexpr int kEach = 200;
    std::thread audio([&] {
        Corvane::THREAD_CHECK_ID_AUDIO.store(Corvane::currentThreadId());
        for (int i = 0; i < kEach; ++i) m->triggerOptionalScript(0);
    });
    std::thread host([&] {
        for (int i = 0; i < kEach; ++i) m->triggerOptionalScript(1);
    });
    audio.join();
    host.join();
    EXPECT_EQ(scripts.count(), "0") << "nothing runs off the UI thread";
    ring.processQueue();
    clock.advance(200);  // the global queue's drain
    EXPECT_EQ(scripts.count(), std::to_string(2 * kEach));
}

TEST_F(MacroControl, TicksAndParameterChangesAllocateNothing) {
    auto m = macro(Vyk::kPerVoiceLevel);
    settings(*m, R"({"t1":20.0,"t2":0.0,"t3":200.0,"t4":5.0})");
    std::vector<Voice*> voices;
    for (int i = 0; i < 16; ++i)
        voices.push_back(
            static_cast<Voice*>(m->getVoiceManager()->noteOn(static_cast<unsigned char>(40 + i), 100, 0, nullptr)));
    float sum = 0.0f;
    TestSupport::ScopedAllocationCounter allocations;
    for (int round = 0; round < 50; ++round) {
        for (int p = 7; p < 11; ++p) m->setParameter(p, static_cast<float>((round * p) % 5) / 8.0f);
        m->krateProcessing();
        for (Voice* v : voices)
            for (int o = 0; o < 4; ++o) sum += v->getModulationValue(o);
    }
    EXPECT_EQ(allocations.count(), 0u);
    EXPECT_TRUE(std::isfinite(sum));
}
