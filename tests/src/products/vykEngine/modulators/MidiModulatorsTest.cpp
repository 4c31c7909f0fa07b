// The MIDI-driven modulators on their own: the mapping of a MIDI value
// (input range, shaping curve, Min to Max) and its settings, the curve
// preview, the controller modulator with its learn switch, channel
// pressure, and the note number, velocity and release-velocity modulators.
// How they take MIDI inside a layer is in MidiModulatorsLayerTest.cpp.

#include "src/products/vykEngine/modulators/VykMidiCC.h"
#include "src/products/vykEngine/modulators/VykNoteModulators.h"

#include "patterns/Json.h"
#include "platform/vstgui/cview.h"
#include "src/products/vykEngine/ModulatorFixture.h"
#include "support/AllocationCounter.h"

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using Vyk::VykAftertouch;
using Vyk::VykMidiCC;
using Vyk::VykMidiModulator;
using Vyk::VykNoteOffVelocity;
using Vyk::VykNotePosition;
using Vyk::VykNoteVelocity;

namespace {

// A text that does not parse is reported but does not stop the test, which then goes on with
// whatever value the parser left.
picojson::value json(const std::string& text) {
    picojson::value v;
    std::string error;
    EXPECT_TRUE(Corvane::Json::parse(v, text, error)) << error;
    return v;
}

// A controller modulator with a view standing in for its editor.
class EditedCC : public VykMidiCC {
public:
    using VykMidiCC::VykMidiCC;
    // Sets the editor pointer directly, which is enough for the module to treat its editor as
    // open. The test keeps charge of the view and has to call detach() before letting it go.
    void attach(VSTGUI::CView* view) { editorView = view; }
    void detach() { editorView = nullptr; }
};

}  // namespace

// Runs modules without a layer around them: make() builds and starts one, play() and permanent()
// fetch the voice to look at, and cc(), setRange() and setMapping() feed it. A voice reference
// obtained this way stays current, so a test can take it once and read it again after each change.
class MidiModulators : public EngineTest::ModulatorTest {
protected:
    void TearDown() override {
        // A test may have given the hub a queue that lives on its own stack. That queue is gone by
        // the time of this call, so the pointer is cleared before the base class tears down the
        // rest.
        hub.setCrossThreadQueues(nullptr, nullptr);
        EngineTest::ModulatorTest::TearDown();
    }

    // A started module at its default level (or the one given).
    template <class M>
    std::unique_ptr<M> make(const std::string& uid, int level = -1) {
        auto m = std::make_unique<M>(&registry, uid);
        // A negative level stands for the module's own default. The level is set before start(),
        // so the module starts with the voice arrangement that belongs to it.
        m->setProcessingLevel(level < 0 ? m->getDefaultProcessingLevel() : static_cast<Vyk::ProcessingLevel>(level));
        m->start(&hub);
        return m;
    }
    // The voice a note starts, as a layer voice starts it.
    template <class M>
    static typename M::Voice& play(M& m, unsigned char note, unsigned char velocity = 100, unsigned char channel = 0) {
        // The check below only reports a missing voice and the reference is formed regardless, so
        // callers must leave room in the voice pool.
        auto* voice = m.getVoiceManager()->noteOn(note, static_cast<char>(velocity), channel, nullptr);
        EXPECT_NE(voice, nullptr);
        return *static_cast<typename M::Voice*>(voice);
    }
    // The single voice of a module at level 1.
    template <class M>
    static typename M::Voice& permanent(M& m) {
        // At this level the voice plays from the start without any note, so there is exactly one
        // to find.
        EXPECT_EQ(m.getVoiceManager()->getNumPlayingVoices(), 1);
        return *static_cast<typename M::Voice*>(m.getVoiceManager()->getPlayingVoice(0));
    }
    static void cc(VykMidiCC& m, unsigned char controller, unsigned char value, unsigned char channel = 0) {
        // The channel shares the status byte with the message type, so it must lie in 0..15; 0xB0
        // | 9 gives 0xB9, for instance.
        char message[4] = {static_cast<char>(0xB0 | channel), static_cast<char>(controller), static_cast<char>(value),
                           0};
        m.handleEvent(message);
    }
    static void setRange(VykMidiModulator& m, long long minimum, long long maximum) {
        // Goes through the JSON settings as a loaded preset would, and names both keys because a
        // key left out falls back to its default. Only for bounds that are accepted: refused ones
        // throw instead of returning false.
        ASSERT_TRUE(m.getSettings()->setState(
            json("{\"min\":" + std::to_string(minimum) + ",\"max\":" + std::to_string(maximum) + "}")));
    }
    static void setMapping(VykMidiModulator& m, float minimum, float maximum, float shape) {
        // The three values are plain parameters, 0..1, and a minimum above the maximum is allowed:
        // it gives a falling mapping.
        m.setParameter(VykMidiModulator::kMinParameter, minimum);
        m.setParameter(VykMidiModulator::kMaxParameter, maximum);
        m.setParameter(VykMidiModulator::kShapeParameter, shape);
    }
};

// --- The mapping --------------------------------------------------------------------

TEST_F(MidiModulators, DefaultMappingIsTheMidiValueOver127) {
    // With the range 0..127, Shape at 0.5 and Min to Max 0..1, each stage of the mapping leaves
    // its input alone. The comparison is exact, so a rounding step added to any stage would show
    // here.
    auto m = make<VykAftertouch>("at");
    for (int v = 0; v <= 127; ++v)
        EXPECT_EQ(m->midiToModValue(static_cast<std::uint8_t>(v)), static_cast<float>(v) / 127.0f) << v;
    EXPECT_EQ(m->getMinClipRange(), 0.0f);
    EXPECT_EQ(m->getMaxClipRange(), 1.0f);
}

// The input is first placed within the range and held to 0..1, then bent by Shape, then spread
// from Min to Max. For example, 64 in the range 32..96 gives (64 - 32) / 64 = 0.5, which a
// straight shape and 0..1 leave at 0.5.
TEST_F(MidiModulators, InputRangeShapeAndMinMaxMapAsTheCurveSays) {
    struct Case {
        const char* what;
        long long min, max;
        float lo, hi, shape;
        float x;  // input 0..1
        float expected;
        float tolerance;
    };
    // Halfway through the input, the extreme shapes reach 0.5 to the ninth power, about 0.002, or
    // one minus that, about 0.998.
    const float p9 = std::pow(0.5f, 9.0f);
    const Case cases[] = {
        {"below the range", 32, 96, 0.0f, 1.0f, 0.5f, 20.0f / 127.0f, 0.0f, 0.0f},
        {"at the range's low end", 32, 96, 0.0f, 1.0f, 0.5f, 32.0f / 127.0f, 0.0f, 0.0f},
        {"middle of the range", 32, 96, 0.0f, 1.0f, 0.5f, 64.0f / 127.0f, 0.5f, 1e-6f},
        {"at the range's high end", 32, 96, 0.0f, 1.0f, 0.5f, 96.0f / 127.0f, 1.0f, 0.0f},
        {"above the range", 32, 96, 0.0f, 1.0f, 0.5f, 120.0f / 127.0f, 1.0f, 0.0f},
        {"equal bounds: at them", 60, 60, 0.0f, 1.0f, 0.5f, 60.0f / 127.0f, 0.0f, 0.0f},
        {"equal bounds: above", 60, 60, 0.0f, 1.0f, 0.5f, 61.0f / 127.0f, 1.0f, 0.0f},
        {"reversed bounds: a step at min", 96, 32, 0.0f, 1.0f, 0.5f, 64.0f / 127.0f, 0.0f, 0.0f},
        {"reversed bounds: above min", 96, 32, 0.0f, 1.0f, 0.5f, 97.0f / 127.0f, 1.0f, 0.0f},
        {"fast rise", 0, 127, 0.0f, 1.0f, 1.0f, 0.5f, 1.0f - p9, 1e-6f},
        {"slow rise", 0, 127, 0.0f, 1.0f, 0.0f, 0.5f, p9, 1e-6f},
        {"shape keeps the ends", 0, 127, 0.0f, 1.0f, 0.9f, 1.0f, 1.0f, 1e-6f},
        {"falling mapping at 0", 0, 127, 0.8f, 0.2f, 0.5f, 0.0f, 0.8f, 1e-6f},
        {"falling mapping at 1", 0, 127, 0.8f, 0.2f, 0.5f, 1.0f, 0.2f, 1e-6f},
        {"falling mapping halfway", 0, 127, 0.8f, 0.2f, 0.5f, 0.5f, 0.5f, 1e-6f},
        {"constant mapping", 0, 127, 0.3f, 0.3f, 0.2f, 0.7f, 0.3f, 0.0f},
        {"velocity 100 into 0.2..0.8", 0, 127, 0.2f, 0.8f, 0.5f, 100.0f / 127.0f, 0.2f + 0.6f * 100.0f / 127.0f,
         1e-6f},
    };
    auto m = make<VykAftertouch>("at");
    for (const Case& c : cases) {
        // Both the range and the mapping are set again for each row, so the rows do not depend on
        // their order.
        setRange(*m, c.min, c.max);
        setMapping(*m, c.lo, c.hi, c.shape);
        // A tolerance of 0 asks for the exact value. It is used where the input is clamped or the
        // mapping is constant, so the ends must be hit without rounding. With reversed bounds 96
        // and 32 the result is a step at 96: 64 gives 0 and 97 gives 1.
        EXPECT_NEAR(m->floatToModValue(c.x), c.expected, c.tolerance) << c.what;
    }
    // Bounds outside the MIDI range are refused and the range stays as it
    // was; equal bounds (the narrowest range there is) divide by nothing.
    const long long huge = std::numeric_limits<long long>::max();
    // Puts a known range in place, so that a refused state which changed even one bound would be
    // noticed below.
    setRange(*m, 32, 96);
    for (auto range :
         {std::pair<long long, long long>{huge - 1, huge}, {-huge, huge}, {huge, -huge}, {0, 128}, {-1, 127}}) {
        // Called directly because setRange() expects success. The huge pairs would overflow a
        // subtraction of the two bounds, or lose digits if narrowed before the check; 128 and -1
        // are the nearest values outside the range.
        EXPECT_THROW(m->getSettings()->setState(json("{\"min\":" + std::to_string(range.first) +
                                                     ",\"max\":" + std::to_string(range.second) + "}")),
                     Corvane::Json::OutOfRange);
        EXPECT_EQ(m->getMidiSettings().min, 32);
        EXPECT_EQ(m->getMidiSettings().max, 96);
    }
    for (auto range : {std::pair<long long, long long>{127, 127}, {0, 0}}) {
        setRange(*m, range.first, range.second);
        // Both bounds are equal here, so a plain division by their distance would give infinity or
        // a non-number at one of these inputs.
        for (float x : {0.0f, 0.5f, 1.0f}) EXPECT_TRUE(std::isfinite(m->floatToModValue(x)));
    }
}

TEST_F(MidiModulators, SettingsReadWholeNumbersAndRefuseOtherValues) {
    auto m = make<VykAftertouch>("at");
    // This is a reference to the module's live settings, so the later checks see what setRange()
    // writes through the module.
    auto& s = m->getMidiSettings();
    EXPECT_EQ(s.min, 0);
    EXPECT_EQ(s.max, 127);

    picojson::value state;
    setRange(*m, 32, 96);
    s.getState(state);
    // The keys come out in alphabetical order, not in the order setRange() wrote them.
    EXPECT_EQ(Corvane::Json::serialize(state), "{\n\t\"max\":96,\n\t\"min\":32\n}");
    // The stored factor stretches the 0..1 input over the chosen range: 127 / (96 - 32) is about
    // 1.98. It has to be renewed whenever a bound changes.
    EXPECT_FLOAT_EQ(s.invRange, 127.0f / 64.0f);

    // A whole number however it is spelt; a missing key keeps the default;
    // a text, or a fraction, is refused and changes nothing.
    EXPECT_TRUE(s.setState(json(R"({"min":3.2e1,"max":96.0})")));
    // 3.2e1 is 32 and 96.0 is 96, so both spellings count as whole numbers.
    EXPECT_EQ(s.min, 32);
    EXPECT_EQ(s.max, 96);
    for (const char* refused : {R"({"min":"32"})", R"({"max":96.5})", R"({"max":null})"})
        EXPECT_THROW(s.setState(json(refused)), Corvane::Json::OutOfRange) << refused;
    // Two of the refused texts have no "min" key. Had the default for a missing key been stored
    // before the bad "max" was noticed, this would read 0.
    EXPECT_EQ(s.min, 32);
    EXPECT_EQ(s.max, 96);
    EXPECT_TRUE(s.setState(json(R"({"max":100})")));
    // The minimum was 32 before this state, so 0 shows that a missing key takes the default rather
    // than keeping the current value.
    EXPECT_EQ(s.min, 0);
    EXPECT_EQ(s.max, 100);
    EXPECT_TRUE(s.setState(json("{}")));
    EXPECT_EQ(s.max, 127);
    EXPECT_EQ(s.invRange, 1.0f);
    // Not an object: refused, nothing lost.
    setRange(*m, 3, 4);
    // Unlike a bad value inside an object, which throws, a state of the wrong kind is answered
    // with false.
    EXPECT_FALSE(s.setState(json("[1,2]")));
    EXPECT_EQ(s.min, 3);
    EXPECT_EQ(s.max, 4);

    // Through the module's state, with the parameters.
    setRange(*m, 10, 20);
    setMapping(*m, 0.1f, 0.9f, 0.7f);
    m->getState(state);
    auto copy = std::make_unique<VykAftertouch>(&registry, "copy");
    copy->start(&hub);
    // The saved state holds the first module's uid. That module is still alive in the same
    // registry, so the copy's own uid is put in before loading.
    Corvane::Json::set(state, "uid", std::string("copy"));
    ASSERT_TRUE(copy->setState(state));
    EXPECT_EQ(copy->getMidiSettings().min, 10);
    EXPECT_EQ(copy->getMidiSettings().max, 20);
    // Compares all parameters, not just the three set above, so one dropped from the saved state
    // would be noticed if its value differs from the copy's.
    for (int i = 0; i < m->getNumParameters(); ++i) EXPECT_EQ(copy->getParameter(i), m->getParameter(i)) << i;
    // Settings whose keys are of other types refuse the state, and the
    // module stays as it was; a state without settings resets them.
    Corvane::Json::setMember(state, "pluginSettings", json(R"({"min":true,"max":"x"})"));
    // The exception leaves the copy with the range it loaded a moment ago.
    EXPECT_THROW(copy->setState(state), Corvane::Json::OutOfRange);
    EXPECT_EQ(copy->getMidiSettings().min, 10);
    EXPECT_EQ(copy->getMidiSettings().max, 20);
    // Moves the range away from both the loaded and the default values, so that the reset below
    // cannot pass by accident.
    setRange(*copy, 5, 6);
    state.get<picojson::object>().erase("pluginSettings");
    ASSERT_TRUE(copy->setState(state));
    EXPECT_EQ(copy->getMidiSettings().max, 127);
}

TEST_F(MidiModulators, CurvePreviewFollowsTheModulesValuesWhenReloaded) {
    auto m = make<VykAftertouch>("at");
    EXPECT_EQ(m->getNumWaveforms(), 1);
    // The module has a single waveform, and its name comes back even for an index beyond it.
    EXPECT_EQ(m->getWaveformName(7), "Aftertouch");
    // The caller owns the provider it gets, hence the unique_ptr. The second argument is the
    // number of samples.
    std::unique_ptr<Corvane::SampleProvider> preview(m->getWaveformProvider(3, 4, 1));
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(preview->getNumberOfSamples(), 4u);
    EXPECT_EQ(preview->getValuesRange(), Corvane::SampleProvider::kRangeUnipolar);
    // Sample i stands for the input i / 4, so the last of the four is at 0.75 and the curve's end
    // at 1 is not drawn.
    for (unsigned long i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(preview->getSample(i), static_cast<float>(i) / 4.0f);
    EXPECT_EQ(preview->getSample(4), 0.0f);

    // Min, Max and Shape at reload; the input range at every read.
    setMapping(*m, 0.2f, 0.6f, 1.0f);
    // Still the old straight curve, since the provider keeps its own copy of Min, Max and Shape
    // until it is reloaded.
    EXPECT_FLOAT_EQ(preview->getSample(2), 0.5f);
    preview->reloadValues();
    // Input 0.5 with Shape at 1 gives about 0.998, and 0.2 + 0.4 * 0.998 is about 0.599.
    EXPECT_FLOAT_EQ(preview->getSample(2), 0.2f + 0.4f * (1.0f - std::pow(0.5f, 9.0f)));
    setRange(*m, 64, 127);
    // No reload was needed for the range. Input 0.5 is MIDI 63.5, just below the new lower bound
    // of 64, so the result is Min.
    EXPECT_FLOAT_EQ(preview->getSample(2), 0.2f);

    // No values to show: nothing is read past them.
    for (int count : {0, -5}) {
        // A negative count has to be caught before it becomes an unsigned size, where -5 would
        // turn into a huge number of samples.
        std::unique_ptr<Corvane::SampleProvider> empty(m->getWaveformProvider(0, count, 3));
        EXPECT_EQ(empty->getNumberOfSamples(), 0u);
        EXPECT_EQ(empty->getSample(0), 0.0f);
    }
}

// --- Controller ---------------------------------------------------------------------

TEST_F(MidiModulators, ControllerModulesRecordParametersAndDisplays) {
    auto m = make<VykMidiCC>("cc");
    EXPECT_EQ(m->getPath(), "nCC");
    EXPECT_EQ(m->getName(), "MIDI CC");
    EXPECT_EQ(VykMidiCC::_pluginInfo.category, "MIDI");
    EXPECT_EQ(VykMidiCC::_pluginInfo.flags, 0x5eu);
    // Compares addresses: the module must return the shared static record and not a copy of it.
    EXPECT_EQ(&m->getPluginInfo(), &VykMidiCC::_pluginInfo);
    EXPECT_FALSE(m->isProcessingLevelSupported(Vyk::kPerVoiceLevel));
    EXPECT_TRUE(m->isProcessingLevelSupported(Vyk::kPreFaderLevel));
    EXPECT_FALSE(m->isProcessingLevelSupported(Vyk::kPostFaderLevel));
    EXPECT_EQ(m->getDefaultProcessingLevel(), Vyk::kPreFaderLevel);
    EXPECT_EQ(m->getVoiceManager()->getCapacity(), 1u);
    EXPECT_EQ(m->getNumModulatorOutputs(), 1);

    // Seven parameters come from the base modulator, so this module's own five sit at 7 to 11. The
    // plain indices 10 and 11 used in these tests are the controller number and the learn switch.
    ASSERT_EQ(m->getNumParameters(), 12);
    const char* names[] = {"Min", "Max", "Shape", "CC", "Learn"};
    const float defaults[] = {0.0f, 1.0f, 0.5f, 1.0f, 0.0f};
    for (int i = 7; i < 12; ++i) {
        EXPECT_EQ(m->getParameterName(i), names[i - 7]);
        EXPECT_EQ(m->getDefaultParameterValue(i), defaults[i - 7]);
        EXPECT_EQ(m->getParameter(i), defaults[i - 7]);
        EXPECT_FALSE(m->isParameterBipolar(i));
    }
    EXPECT_EQ(m->getParameterName(3), "Mod amount");

    struct Display {
        int index;
        float value;
        const char* text;
    };
    // The controller text is built from the value times 127. The out-of-range rows follow from
    // keeping eight bits of that: 2.0 gives 254, and -2.0 gives -254, which wraps to 2 and so
    // picks up the name of controller 2.
    const Display displays[] = {
        {10, 1.0f, "127"},
        {10, 1.0f / 127.0f, "1 - Mod Wheel"},
        {10, 20.0f / 127.0f, "020"},
        {10, 64.0f / 127.0f, "64 - Sustain"},
        {10, 0.0f, "000"},
        // Out of the parameter range: the number wraps as an 8-bit one.
        {10, 2.0f, "254"},
        {10, -2.0f, "2 - Breath Control"},
        {10, std::numeric_limits<float>::quiet_NaN(), "000"},
        {10, std::numeric_limits<float>::infinity(), "255"},
        {11, 0.0f, "OFF"},
        {11, 0.9f, "ON"},
        {0, 1.0f, "OFF"},
        {0, 0.0f, "ON"},
        {4, 0.0f, "OFF"},
        {7, 0.25f, "25"},
        {9, 0.5f, "50"},
    };
    // Parameter 0 shows its switch the other way round, with 1 as OFF and 0 as ON.
    for (const Display& d : displays) EXPECT_EQ(m->getParameterDisplay(d.index, d.value), d.text) << d.index;
}

TEST_F(MidiModulators, TheChosenControllerOnAnyChannelMovesTheValue) {
    auto m = make<VykMidiCC>("cc");
    auto& voice = permanent(*m);
    // Until the controller's first message the value is the Min the voice
    // started with; a later mapping change does not recompute it.
    EXPECT_EQ(voice.getModulationValue(0), 0.0f);
    setMapping(*m, 0.25f, 0.75f, 0.5f);
    EXPECT_EQ(voice.getModulationValue(0), 0.0f);
    // Starting the voice again makes it take the Min of the current mapping, which the change of
    // parameters alone did not do.
    voice.started();
    EXPECT_EQ(voice.getModulationValue(0), 0.25f);
    cc(*m, 1, 100);
    // Controller 1 is not the chosen one: the parameter's default of 1.0 stands for number 127.
    EXPECT_EQ(voice.getModulationValue(0), 0.25f);
    // The default follows controller 127.
    cc(*m, 127, 127);
    EXPECT_FLOAT_EQ(voice.getModulationValue(0), 0.75f);
    // The value drawn by the editor is the one the single voice holds.
    EXPECT_EQ(m->getModulatorGraphicOutput(0), voice.getModulationValue(0));

    m->setParameter(VykMidiCC::kControllerParameter, 20.0f / 127.0f);
    for (unsigned char channel : {0, 5, 15}) {
        // The values 10, 15 and 25 differ, so each channel has to be heard for its check to pass.
        // The last one, 25, is what the checks further down build on.
        cc(*m, 20, static_cast<unsigned char>(10 + channel));
        EXPECT_FLOAT_EQ(voice.getModulationValue(0), m->midiToModValue(static_cast<std::uint8_t>(10 + channel)))
            << int(channel);
    }
    // Controllers that the MIDI decoder would act on are only numbers here:
    // the sustain pedal holds no note-off and all-notes-off ends nothing.
    cc(*m, 64, 127);
    // In the MIDI standard, 123 is all notes off and 120 is all sound off. Acting on either would
    // end the permanent voice, and the modulator would have nothing left to output.
    cc(*m, 123, 0);
    cc(*m, 120, 0);
    EXPECT_EQ(m->getVoiceManager()->getNumPlayingVoices(), 1);
    EXPECT_FALSE(m->getVoiceManager()->isSustainPedalDown(0));
    EXPECT_FLOAT_EQ(voice.getModulationValue(0), m->midiToModValue(25));
    // A change of the mapping applies from the next message.
    setMapping(*m, 0.0f, 1.0f, 0.5f);
    // The voice keeps the result and not the MIDI value: 25 under the old mapping is 0.25 + 0.5 *
    // 25 / 127, about 0.348, until the next message brings about 0.197.
    EXPECT_FLOAT_EQ(voice.getModulationValue(0), 0.25f + 0.5f * 25.0f / 127.0f);
    cc(*m, 20, 25);
    EXPECT_FLOAT_EQ(voice.getModulationValue(0), 25.0f / 127.0f);
}

TEST_F(MidiModulators, LearnTakesTheNextControllerAndThatMessageCounts) {
    auto m = make<VykMidiCC>("cc");
    auto& voice = permanent(*m);
    // The display already reads ON at 0.9, but the module does not learn until the value is
    // exactly 1.
    m->setParameter(VykMidiCC::kLearnParameter, 0.9f);
    cc(*m, 74, 100);
    EXPECT_EQ(m->getParameter(VykMidiCC::kControllerParameter), 1.0f) << "only exactly 1 learns";
    EXPECT_EQ(voice.getModulationValue(0), 0.0f);

    m->setParameter(VykMidiCC::kLearnParameter, 1.0f);
    // Learning accepts any channel, and the channel is not remembered: the message that is
    // followed further down comes on another one.
    cc(*m, 74, 100, 9);
    EXPECT_EQ(m->getParameter(VykMidiCC::kLearnParameter), 0.0f);
    EXPECT_EQ(m->getParameter(VykMidiCC::kControllerParameter), 74.0f / 127.0f);
    EXPECT_EQ(m->getParameterDisplay(VykMidiCC::kControllerParameter, m->getParameter(10)), "074");
    EXPECT_FLOAT_EQ(voice.getModulationValue(0), 100.0f / 127.0f);
    // Learning is over: other controllers pass by, 74 keeps counting.
    cc(*m, 1, 5);
    EXPECT_FLOAT_EQ(voice.getModulationValue(0), 100.0f / 127.0f);
    cc(*m, 74, 20, 3);
    EXPECT_FLOAT_EQ(voice.getModulationValue(0), 20.0f / 127.0f);

    // Every controller learnt is the one then followed.
    for (int n = 0; n < 128; ++n) {
        m->setParameter(VykMidiCC::kLearnParameter, 1.0f);
        cc(*m, static_cast<unsigned char>(n), 64);
        // The number is stored as n / 127 in a float, so reading it back has to round correctly;
        // plain truncation could land on n - 1 for some n.
        EXPECT_EQ(VykMidiCC::controllerNumber(m->getParameter(VykMidiCC::kControllerParameter)), n);
        cc(*m, static_cast<unsigned char>(n), 127);
        ASSERT_FLOAT_EQ(voice.getModulationValue(0), 1.0f) << n;
        // Brings the value back to 0, so the 1.0 expected in the next round has to come from that
        // round's own messages.
        cc(*m, static_cast<unsigned char>(n), 0);
    }
}

TEST_F(MidiModulators, ProgramLoadsSwitchLearningOff) {
    auto m = make<VykMidiCC>("cc");
    m->setParameter(VykMidiCC::kControllerParameter, 11.0f / 127.0f);
    m->setParameter(VykMidiCC::kLearnParameter, 1.0f);
    picojson::value state;
    m->getState(state);
    // The saved state really does contain the switch turned on, so it is the loading that clears
    // it and not the saving.
    ASSERT_EQ(state.get("parameters").get<picojson::array>()[11].get<double>(), 1.0);
    // Moves the controller away from 11, so the check after loading proves that the other
    // parameters are still restored.
    m->setParameter(VykMidiCC::kControllerParameter, 0.0f);
    ASSERT_TRUE(m->setState(state));
    EXPECT_EQ(m->getParameter(VykMidiCC::kLearnParameter), 0.0f);
    EXPECT_EQ(m->getParameter(VykMidiCC::kControllerParameter), 11.0f / 127.0f);
    // Turned on again because the load above cleared it; setProgramState() is a second way in and
    // must clear it as well.
    m->setParameter(VykMidiCC::kLearnParameter, 1.0f);
    EXPECT_TRUE(m->setProgramState(state, false));
    EXPECT_EQ(m->getParameter(VykMidiCC::kLearnParameter), 0.0f);
}

// MIDI arrives on the audio thread. A learn there with the editor open
// allocates nothing and takes no lock: the editor's refresh reaches the UI
// thread through the plug-in object's ring.
TEST_F(MidiModulators, LearnOnTheAudioThreadAsksTheUiThreadForTheRefresh) {
    Corvane::AudioToUiQueue ring(64);
    // The hub now points at a queue on this test's stack, which is why TearDown() takes it out
    // again.
    hub.setCrossThreadQueues(&ring, nullptr);
    auto m = make<EditedCC>("cc");
    // The view is reference counted and starts with one reference, held by the test until forget()
    // is called below.
    auto* view = new VSTGUI::CView(VSTGUI::CRect(0, 0, 10, 10));
    m->attach(view);
    auto& voice = permanent(*m);
    m->setParameter(VykMidiCC::kLearnParameter, 1.0f);
    // Without this wait the refresh would still be pending, and the later checks could not tell it
    // from the one the learn asks for.
    clock.advance(500);  // the refresh that setParameter asked for has run
    ASSERT_FALSE(m->isRefreshPending());

    // Starts at 1 so that the test fails if the thread never gets to store its count.
    std::size_t allocations = 1;
    std::thread audio([&] {
        // Declares this thread to be the audio thread, so that the module's thread check sends the
        // refresh through the ring instead of asking for it on the spot.
        Corvane::THREAD_CHECK_ID_AUDIO.store(Corvane::currentThreadId());
        // Created inside the thread, after it has started, so the allocations made by std::thread
        // itself are left out.
        TestSupport::ScopedAllocationCounter counter;
        cc(*m, 74, 100);
        // The second message uses the number learnt by the first, so following a controller is
        // counted as well as learning it.
        cc(*m, 74, 50);
        allocations = counter.count();
    });
    audio.join();
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(m->getParameter(VykMidiCC::kControllerParameter), 74.0f / 127.0f);
    EXPECT_EQ(m->getParameter(VykMidiCC::kLearnParameter), 0.0f);
    EXPECT_FLOAT_EQ(voice.getModulationValue(0), 50.0f / 127.0f);
    // The request sits in the ring and nothing on the UI side has been touched yet; only draining
    // the ring sets the pending flag.
    EXPECT_FALSE(m->isRefreshPending());
    EXPECT_FALSE(ring.isEmpty());

    ring.processQueue();  // the UI thread drains the ring
    EXPECT_TRUE(m->isRefreshPending());
    // Lets the requested refresh run, which clears the flag again.
    clock.advance(500);
    EXPECT_FALSE(m->isRefreshPending());

    // A module that goes while its request waits in the ring is not reached.
    m->setParameter(VykMidiCC::kLearnParameter, 1.0f);
    std::thread([&] { cc(*m, 75, 1); }).join();
    // The order matters: the module drops its pointer before the view is released, and the module
    // itself is destroyed before the ring is drained, so the waiting request finds no target.
    m->detach();
    view->forget();
    m.reset();
    ring.processQueue();
}

// --- Channel pressure ---------------------------------------------------------------

TEST_F(MidiModulators, ChannelPressureMovesEveryPlayingVoice) {
    // Asks for the per-voice level explicitly, as the default for this module is the single-voice
    // one and there would be no separate voices to compare.
    auto m = make<VykAftertouch>("at", Vyk::kPerVoiceLevel);
    EXPECT_EQ(m->getPath(), "nAft");
    EXPECT_EQ(m->getName(), "Aftertouch");
    EXPECT_EQ(VykAftertouch::_pluginInfo.flags, 0x5eu);
    EXPECT_EQ(m->getNumParameters(), 10);
    EXPECT_TRUE(m->isProcessingLevelSupported(Vyk::kPerVoiceLevel));
    EXPECT_TRUE(m->isProcessingLevelSupported(Vyk::kPreFaderLevel));
    EXPECT_EQ(m->getDefaultProcessingLevel(), Vyk::kPreFaderLevel);
    EXPECT_EQ(m->getVoiceManager()->getCapacity(), 96u);
    setMapping(*m, 0.1f, 0.9f, 0.5f);

    auto& a = play(*m, 60);
    auto& b = play(*m, 64);
    EXPECT_EQ(a.getModulationValue(0), 0.1f);
    char pressure[4] = {static_cast<char>(0xD7), 64, 0, 0};  // channel 8
    m->handleEvent(pressure);
    // Both voices take 0.1 + 0.8 * 64 / 127, about 0.503, from the one message, whatever their
    // notes.
    EXPECT_FLOAT_EQ(a.getModulationValue(0), m->midiToModValue(64));
    EXPECT_FLOAT_EQ(b.getModulationValue(0), m->midiToModValue(64));
    // A later note sits at Min until the next pressure message.
    auto& c = play(*m, 67);
    EXPECT_EQ(c.getModulationValue(0), 0.1f);
    EXPECT_FLOAT_EQ(a.getModulationValue(0), m->midiToModValue(64));
    // Polyphonic key pressure is not followed.
    char poly[4] = {static_cast<char>(0xA0), 60, 127, 0};
    // The message names note 60 with pressure 127, so if it were followed, the first voice would
    // jump to 0.9.
    m->handleEvent(poly);
    EXPECT_FLOAT_EQ(a.getModulationValue(0), m->midiToModValue(64));
    // Calls the handler without a MIDI message; full pressure takes all three voices to Max,
    // including the one that was still at Min.
    m->aftertouch(0, 127);
    for (auto* v : {&a, &b, &c}) EXPECT_FLOAT_EQ(v->getModulationValue(0), 0.9f);
}

// --- Notes --------------------------------------------------------------------------

TEST_F(MidiModulators, NoteModuleRecords) {
    struct Record {
        const Vyk::VykPluginInfo& info;
        const char* tag;
        const char* name;
        std::uint64_t flags;
    };
    const Record records[] = {
        {Vyk::VykNoteCount::_pluginInfo, "nCnt", "Note Count", 0x16},
        {VykNotePosition::_pluginInfo, "nPos", "Note Number", 0x4a},
        {VykNoteVelocity::_pluginInfo, "nVel", "Velocity", 0x4a},
        {VykNoteOffVelocity::_pluginInfo, "nOffVel", "Release Velocity", 0x0a},
    };
    for (const Record& r : records) {
        EXPECT_EQ(r.info.tag, r.tag);
        EXPECT_EQ(r.info.name, r.name);
        EXPECT_EQ(r.info.category, "MIDI");
        EXPECT_EQ(r.info.flags, r.flags) << r.tag;
    }

    auto count = make<Vyk::VykNoteCount>("n");
    EXPECT_EQ(count->getProcessingLevel(), Vyk::kPreFaderLevel);
    EXPECT_FALSE(count->isProcessingLevelSupported(Vyk::kPerVoiceLevel));
    // Only the seven base parameters are there, without Min, Max and Shape, and there are no
    // settings either: the count does not go through the MIDI mapping.
    EXPECT_EQ(count->getNumParameters(), 7);
    EXPECT_EQ(count->getSettings(), nullptr);
    EXPECT_EQ(count->getNumModulatorOutputs(), 3);
    const char* countNames[] = {"Total", "Trigger", "Legato"};
    for (int i = 0; i < 3; ++i) EXPECT_EQ(count->getModulatorOutputName(i), countNames[i]);
    // Indices on either side of the valid ones give an empty name instead of reading outside the
    // table.
    EXPECT_EQ(count->getModulatorOutputName(3), "");
    EXPECT_EQ(count->getModulatorOutputName(-1), "");
    // Outside a layer no note is held.
    auto& counter = permanent(*count);
    // Covers the three outputs and one index on either side, which must also read as 0.
    for (int i = -1; i < 4; ++i) EXPECT_EQ(counter.getModulationValue(i), 0.0f);

    auto position = make<VykNotePosition>("p");
    EXPECT_EQ(position->getProcessingLevel(), Vyk::kPerVoiceLevel);
    EXPECT_FALSE(position->isProcessingLevelSupported(Vyk::kPreFaderLevel));
    EXPECT_EQ(position->getVoiceManager()->getCapacity(), 96u);
    // Seven base parameters plus Min, Max and Shape.
    EXPECT_EQ(position->getNumParameters(), 10);
    const char* positionNames[] = {"Note", "Note-24", "Note-12", "Note+12", "Note+24", "Note+7", "Note+19", "InRange"};
    ASSERT_EQ(position->getNumModulatorOutputs(), 8);
    // The position in this list is the output index used in links, so a change of order would
    // redirect existing ones. The offsets also explain the output numbers in the test of the note
    // outputs.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(position->getModulatorOutputName(i), positionNames[i]);
    EXPECT_EQ(position->getModulatorOutputName(8), "");

    for (auto* m : std::initializer_list<VykMidiModulator*>{make<VykNoteVelocity>("v").release(),
                                                            make<VykNoteOffVelocity>("o").release()}) {
        // The list holds raw pointers so that modules of two types can share it; ownership is
        // taken back here and ends with each pass.
        std::unique_ptr<VykMidiModulator> owned(m);
        EXPECT_EQ(m->getProcessingLevel(), Vyk::kPerVoiceLevel);
        EXPECT_FALSE(m->isProcessingLevelSupported(Vyk::kPreFaderLevel));
        EXPECT_EQ(m->getNumModulatorOutputs(), 1);
        EXPECT_EQ(m->getNumParameters(), 10);
    }
}

TEST_F(MidiModulators, NoteNumberOutputsPerNoteAndRange) {
    auto m = make<VykNotePosition>("p");
    struct Case {
        long long min, max;
        int note;
        int output;
        float expected;
    };
    // The semitone offset is added first and the sum is held to 0..127: note 120 with +12 gives
    // 132 and so 1.0, and note 10 with -12 gives 0. The range comes next: 60 in 48..72 is 12 / 24
    // = 0.5. Output 7 is 1 inside the range with both bounds included, and unknown outputs read 0.
    const Case cases[] = {
        {0, 127, 60, 0, 60.0f / 127.0f},   {0, 127, 60, 2, 48.0f / 127.0f},   {0, 127, 60, 6, 79.0f / 127.0f},
        {0, 127, 60, 1, 36.0f / 127.0f},   {0, 127, 60, 3, 72.0f / 127.0f},   {0, 127, 60, 4, 84.0f / 127.0f},
        {0, 127, 60, 5, 67.0f / 127.0f},   {0, 127, 60, 7, 1.0f},             {0, 127, 10, 2, 0.0f},
        {0, 127, 10, 1, 0.0f},             {0, 127, 12, 2, 0.0f},             {0, 127, 120, 3, 1.0f},
        {0, 127, 115, 3, 1.0f},            {0, 127, 0, 0, 0.0f},              {0, 127, 127, 0, 1.0f},
        {48, 72, 47, 7, 0.0f},             {48, 72, 48, 7, 1.0f},             {48, 72, 72, 7, 1.0f},
        {48, 72, 73, 7, 0.0f},             {48, 72, 60, 0, 0.5f},             {48, 72, 30, 0, 0.0f},
        {48, 72, 100, 0, 1.0f},            {48, 72, 60, 8, 0.0f},             {48, 72, 60, -1, 0.0f},
    };
    for (const Case& c : cases) {
        setRange(*m, c.min, c.max);
        auto& voice = play(*m, static_cast<unsigned char>(c.note));
        EXPECT_EQ(voice.getNote(), c.note);
        EXPECT_NEAR(voice.getModulationValue(c.output), c.expected, 1e-6f)
            << "note " << c.note << " output " << c.output << " range " << c.min << ".." << c.max;
        // Empties the pool after each row, so the voices of earlier rows do not pile up.
        m->getVoiceManager()->releaseAllPlayingVoices(true);
    }
}

TEST_F(MidiModulators, VelocitiesAreFixedPerNoteWhileNoteNumbersFollowChanges) {
    auto position = make<VykNotePosition>("p");
    auto velocity = make<VykNoteVelocity>("v");
    auto release = make<VykNoteOffVelocity>("o");
    for (VykMidiModulator* m : std::initializer_list<VykMidiModulator*>{position.get(), velocity.get(), release.get()})
        setMapping(*m, 0.2f, 0.8f, 0.5f);

    auto& p = play(*position, 64, 100);
    auto& v = play(*velocity, 64, 100);
    auto& r = play(*release, 64, 100);
    // About 0.502, while velocity 100 on the next line comes to about 0.672; the two inputs differ
    // so that a mix-up of note and velocity shows.
    EXPECT_NEAR(p.getModulationValue(0), 0.2f + 0.6f * 64.0f / 127.0f, 1e-6f);
    EXPECT_NEAR(v.getModulationValue(0), 0.2f + 0.6f * 100.0f / 127.0f, 1e-6f);
    EXPECT_EQ(r.getModulationValue(0), 0.2f) << "Min until the release";

    // "Max" changes while the notes sound: the note number follows at once,
    // velocities keep their note-on mapping, the release maps with the new one.
    for (VykMidiModulator* m : std::initializer_list<VykMidiModulator*>{position.get(), velocity.get(), release.get()})
        m->setParameter(VykMidiModulator::kMaxParameter, 0.5f);
    // The note number is mapped at each read, so the new Max counts at once: 0.2 + 0.3 * 64 / 127
    // is about 0.351.
    EXPECT_NEAR(p.getModulationValue(0), 0.2f + 0.3f * 64.0f / 127.0f, 1e-6f);
    // Velocity is mapped once at note-on and the result is stored, so the old Max still shows.
    EXPECT_NEAR(v.getModulationValue(0), 0.2f + 0.6f * 100.0f / 127.0f, 1e-6f);
    // The release velocity is mapped at this moment, with Max already at 0.5, and the voice can
    // still be read afterwards although its note is off.
    r.noteOff(0, 64, 64);
    EXPECT_NEAR(r.getModulationValue(0), 0.2f + 0.3f * 64.0f / 127.0f, 1e-6f);
    EXPECT_FALSE(r.noteIsOn);

    // A later note takes the new mapping; each voice keeps its own velocity.
    auto& v2 = play(*velocity, 67, 30);
    EXPECT_NEAR(v2.getModulationValue(0), 0.2f + 0.3f * 30.0f / 127.0f, 1e-6f);
    EXPECT_NEAR(v.getModulationValue(0), 0.2f + 0.6f * 100.0f / 127.0f, 1e-6f);
    // A voice taken again from the pool starts from the mapping of 0.
    velocity->getVoiceManager()->releaseAllPlayingVoices(true);
    // Min is now 0.4 and Max still 0.5, so a voice that kept an earlier result would match neither
    // of the values checked below.
    velocity->setParameter(VykMidiModulator::kMinParameter, 0.4f);
    auto& again = play(*velocity, 60, 127);
    EXPECT_NEAR(again.getModulationValue(0), 0.5f, 1e-6f);
    // Shows the starting state on its own: before a note supplies its velocity, the voice holds
    // the mapping of 0, which is Min.
    again.started();
    EXPECT_EQ(again.getModulationValue(0), 0.4f);
}

TEST_F(MidiModulators, MidiAndReadsAllocateNothing) {
    auto cc = make<VykMidiCC>("cc");
    auto at = make<VykAftertouch>("at", Vyk::kPerVoiceLevel);
    auto position = make<VykNotePosition>("p");
    auto velocity = make<VykNoteVelocity>("v");
    auto release = make<VykNoteOffVelocity>("o");
    float sum = 0.0f;
    // Created after the modules, so building and starting them is not counted.
    TestSupport::ScopedAllocationCounter allocations;
    for (int round = 0; round < 8; ++round) {
        cc->setParameter(VykMidiCC::kLearnParameter, 1.0f);
        // The class name is needed because the local variable `cc` hides the helper. Each round
        // learns a different number, so the parameter changes are part of what is counted.
        MidiModulators::cc(*cc, static_cast<unsigned char>(round + 1), 90);
        for (VykMidiModulator* m : std::initializer_list<VykMidiModulator*>{at.get(), position.get(), velocity.get(),
                                                                            release.get()})
            for (int n = 0; n < 16; ++n)
                m->getVoiceManager()->noteOn(static_cast<unsigned char>(40 + n), 100, 0, nullptr);
        at->aftertouch(0, static_cast<unsigned char>(round * 10));
        for (VykMidiModulator* m : std::initializer_list<VykMidiModulator*>{cc.get(), at.get(), position.get(),
                                                                            velocity.get(), release.get()}) {
            // The control tick runs with the voices playing, so its work falls under the count
            // too.
            m->krateProcessing();
            for (int i = 0; i < m->getVoiceManager()->getNumPlayingVoices(); ++i)
                for (int o = 0; o < 8; ++o)
                    sum += static_cast<Vyk::VykModulator::ModulatorVoice*>(
                               m->getVoiceManager()->getPlayingVoice(static_cast<std::size_t>(i)))
                               ->getModulationValue(o);
        }
        for (VykMidiModulator* m :
             std::initializer_list<VykMidiModulator*>{at.get(), position.get(), velocity.get(), release.get()}) {
            for (int n = 0; n < 16; ++n) m->getVoiceManager()->noteOff(static_cast<unsigned char>(40 + n), 64, 0);
            // Clears the voices that note-off left playing, so each round begins with an empty
            // pool and sixteen notes per module fit again.
            m->getVoiceManager()->releaseAllPlayingVoices(true);
        }
    }
    EXPECT_EQ(allocations.count(), 0u);
    // An infinite or undefined value read anywhere would carry through the sum, so this one check
    // covers all the reads.
    EXPECT_TRUE(std::isfinite(sum));
}
