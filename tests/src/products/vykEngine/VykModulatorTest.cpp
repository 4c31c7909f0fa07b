// The modulator base: common parameters, links made and removed through the
// hub, modulation reaching a target at every control tick, link properties,
// the preset entry with its finalised load, retargeting on uid changes and
// removals, processing levels, and the modulators' rack.

#include "src/products/vykEngine/ModulatorsStack.h"
#include "src/products/vykEngine/PluginFactory.h"
#include "src/products/vykEngine/VykModulator.h"

#include "ModulatorFixture.h"

#include <Poco/Delegate.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

using EngineTest::BipolarTarget;
using EngineTest::TestModulator;
using EngineTest::TestModule;
using EngineTest::TestSource;
using Vyk::PluginEvents;
using Vyk::VykModulator;
using Args = std::vector<std::string>;

namespace {

// A text that does not parse is reported through ADD_FAILURE, which lets the function go on and
// return a value; the ASSERT macros only work in functions returning void.
picojson::value parse(const std::string& text) {
    picojson::value v;
    std::string error;
    if (!Corvane::Json::parse(v, text, error)) ADD_FAILURE() << error;
    return v;
}

// Notes each removal announced on the hub, with its sender. The delegate keeps a plain pointer to
// this object, so the destructor takes it off again, and the recorder must end before the hub
// does.
struct RemovedRecorder {
    explicit RemovedRecorder(PluginEvents& hub) : hub(hub) {
        hub.modulationLinkRemoved += Poco::delegate(this, &RemovedRecorder::onRemoved);
    }
    ~RemovedRecorder() { hub.modulationLinkRemoved -= Poco::delegate(this, &RemovedRecorder::onRemoved); }
    void onRemoved(const void* sender, const PluginEvents::ModulationLinkIndex& r) {
        senders.push_back(sender);
        // The pair holds the modulator and the position the link had when it was removed.
        removed.emplace_back(r.get<0>(), r.get<1>());
    }
    PluginEvents& hub;
    std::vector<const void*> senders;
    std::vector<std::pair<VykModulator*, unsigned>> removed;
};

}  // namespace

// Adds nothing to the shared fixture, which supplies the hub, the registry and the helpers that
// make modules, send link requests and run a control tick.
class Modulator : public EngineTest::ModulatorTest {};

TEST_F(Modulator, CommonRowsAndDefaults) {
    auto m = modulator("m");
    EXPECT_EQ(m->getNumParameters(), 7);
    // The names "Unused" and "unused" differ in case on purpose of the comparison, which is exact.
    const char* names[] = {"Bypass", "Tempo sync", "Unused", "Mod amount", "Freeze", "unused", "unused"};
    const float defaults[] = {1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f};
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(m->getParameterName(i), names[i]) << i;
        EXPECT_EQ(m->getDefaultParameterValue(i), defaults[i]) << i;
        EXPECT_EQ(m->getParameter(i), defaults[i]) << i;
        EXPECT_FALSE(m->isParameterBipolar(i)) << i;
    }
    EXPECT_EQ(m->getNumInputs(), 0);
    EXPECT_EQ(m->getNumOutputs(), 1);

    // A call qualified with the class name skips the override in TestModulator, so these lines
    // read the answers of the base class itself.
    const VykModulator& base = *m;
    EXPECT_EQ(base.VykModulator::getNumModulatorOutputs(), 1);
    EXPECT_EQ(base.VykModulator::getModulatorOutputName(0), "");
    EXPECT_EQ(base.VykModulator::getDefaultModulationValue(0), 0.0f);
    EXPECT_FALSE(m->canBeUsedAsLayerMasterEnv());
    EXPECT_EQ(m->getNumVoices(), 64);
    EXPECT_FALSE(m->canCustomizeModulatorOutputNames());
    EXPECT_TRUE(m->setBypass(true));
    EXPECT_TRUE(m->isBypassed());

    // The switches do not share one threshold: "Tempo sync" is already "ON" at 0.01, and "Bypass"
    // is "ON" at 0.5. In bipolar mode "Mod amount" is shown as 200 * value - 100, so 0.75 gives 50
    // where unipolar mode gives 75.
    const struct {
        bool bipolar;
        int index;
        float value;
        const char* text;
    } displays[] = {{false, 0, 1.0f, "OFF"}, {false, 0, 0.5f, "ON"}, {false, 1, 0.0f, "OFF"},
                    {false, 1, 0.01f, "ON"}, {false, 4, 0.0f, "OFF"}, {false, 4, 0.3f, "ON"},
                    {false, 3, 0.75f, "75"}, {false, 3, 0.0f, "0"},   {true, 3, 0.75f, "50"},
                    {true, 3, 0.0f, "-100"}, {true, 3, 1.0f, "100"},  {false, 5, 0.5f, "50"}};
    for (const auto& d : displays) {
        // The mode changes both the polarity and the text of parameter 3, so it is set before
        // either is read.
        m->setBipolarMode(d.bipolar);
        EXPECT_EQ(m->isParameterBipolar(3), d.bipolar);
        EXPECT_EQ(m->getParameterDisplay(d.index, d.value), d.text) << d.index << " " << d.value;
    }
}

TEST_F(Modulator, AddRequestsMakeRowsAndSingleVoiceLinks) {
    auto m = modulator("m");
    auto other = modulator("other");
    auto single = target("single");
    auto bipolar = target<BipolarTarget>("bipolar");
    auto perVoice = target("perVoice", Vyk::kPerVoiceLevel);

    // The arguments are the modulator, the target, the parameter and the source index. The last
    // one can be left out, as in the requests that follow.
    addLink(m.get(), single.get(), TestModule::kLevel, 1);
    addLink(m.get(), bipolar.get(), TestModule::kColour);
    addLink(m.get(), perVoice.get(), TestModule::kLevel);
    addLink(m.get(), nullptr, TestModule::kLevel);      // no target: nothing
    addLink(m.get(), single.get(), -1);                 // no such parameter: nothing

    const Corvane::ModulationLinksModel& rows = m->getLinksModel();
    // Five requests give three rows: the one without a target and the one with parameter -1 are
    // dropped. Row numbers follow the order of the requests.
    ASSERT_EQ(rows.getNumberOfLinks(), 3u);
    EXPECT_EQ(other->getLinksModel().getNumberOfLinks(), 0u);  // a request names its modulator
    EXPECT_EQ(rows.getTargetUID(0), "single");
    EXPECT_EQ(rows.getTargetParameter(0), TestModule::kLevel);
    EXPECT_EQ(rows.getSourceIndex(0), 1);
    EXPECT_EQ(rows.getLinkType(0), Corvane::kLinkTypeScaleToZero);
    EXPECT_EQ(rows.getLinkType(1), Corvane::kLinkTypeBipolarOffset);  // bipolar parameter
    EXPECT_EQ(rows.getLinkType(2), Corvane::kLinkTypeScaleToZero);
    EXPECT_TRUE(rows.isEnabled(0));
    EXPECT_EQ(rows.getAmount(0), 1.0f);

    // Live links exist only where the voices are fixed: the single voices.
    EXPECT_EQ(m->poolVoice(0).getNumModulationLinks(), 2u);
    // Two live links for three rows: the row to the per-voice target exists in the model but has
    // no fixed voice to attach to.
    EXPECT_EQ(single->poolVoice(0).getNumModulations(TestModule::kLevel), 1u);
    EXPECT_EQ(bipolar->poolVoice(0).getNumModulations(TestModule::kColour), 1u);
    for (std::size_t i = 0; i < perVoice->capacity(); ++i)
        EXPECT_EQ(perVoice->poolVoice(i).getNumModulations(TestModule::kLevel), 0u);

    // A link to a module's bypass reaches its bypass handler.
    addLink(m.get(), perVoice.get(), 0);
    // The count rises to 3 although the target is per-voice, because the bypass handler belongs to
    // the module and not to one of its voices.
    EXPECT_EQ(m->poolVoice(0).getNumModulationLinks(), 3u);
    EXPECT_EQ(perVoice->getBypassModulationProcessor()->getNumModulations(0), 1u);
}

TEST_F(Modulator, LinksModulateTheTargetAtEveryControlTick) {
    // Each row can be worked out by hand. Scaling to zero gives 0.8 * 0.5 = 0.4. The offset adds 2
    // * output - 1, so 0.75 lifts 0.5 to 1.0. Scaling around a half gives 0.5 + 0.3 * 0.5 = 0.65,
    // and from one 1 - 0.2 * 0.5 = 0.9. An amount of 0.5 with output 0 leaves the factor 1 - 0.5.
    const struct {
        Corvane::LinkType type;
        // The minimum and maximum squeeze the output before it is used: with 0.5 to 1, an output
        // of 0 counts as 0.5.
        float base, output, amount, minimum, maximum;
        bool bipolarMode;
        // In bipolar mode 0.5 is the neutral position: the last row keeps the level at 0.8 even
        // though an output of 0 would otherwise scale it to 0.
        float modAmount;
        float expected;
    } cases[] = {
        // type 0 scales toward 0, 1 adds an offset, 2 and 3 scale around 0.5 and 1
        {Corvane::kLinkTypeScaleToZero, 0.8f, 0.5f, 1.0f, 0.0f, 1.0f, false, 1.0f, 0.4f},
        {Corvane::kLinkTypeBipolarOffset, 0.5f, 0.75f, 1.0f, 0.0f, 1.0f, false, 1.0f, 1.0f},
        {Corvane::kLinkTypeBipolarOffset, 0.5f, 0.25f, 1.0f, 0.0f, 1.0f, false, 1.0f, 0.0f},
        {Corvane::kLinkTypeScaleAroundHalf, 0.8f, 0.5f, 1.0f, 0.0f, 1.0f, false, 1.0f, 0.65f},
        {Corvane::kLinkTypeScaleFromOne, 0.8f, 0.5f, 1.0f, 0.0f, 1.0f, false, 1.0f, 0.9f},
        // the link's amount and range
        {Corvane::kLinkTypeScaleToZero, 0.8f, 0.0f, 0.5f, 0.0f, 1.0f, false, 1.0f, 0.4f},
        {Corvane::kLinkTypeScaleToZero, 0.8f, 0.0f, 1.0f, 0.5f, 1.0f, false, 1.0f, 0.4f},
        {Corvane::kLinkTypeScaleToZero, 0.8f, 1.0f, 1.0f, 0.0f, 0.5f, false, 1.0f, 0.4f},
        // the modulator's "Mod amount", unipolar and bipolar
        {Corvane::kLinkTypeScaleToZero, 0.8f, 0.0f, 1.0f, 0.0f, 1.0f, false, 0.25f, 0.6f},
        {Corvane::kLinkTypeScaleToZero, 0.8f, 0.0f, 1.0f, 0.0f, 1.0f, true, 0.75f, 0.6f},
        {Corvane::kLinkTypeScaleToZero, 0.8f, 1.0f, 1.0f, 0.0f, 1.0f, true, 0.25f, 0.4f},
        {Corvane::kLinkTypeScaleToZero, 0.8f, 0.0f, 1.0f, 0.0f, 1.0f, true, 0.5f, 0.8f},
    };
    // Both modules are made anew for each row and gone at its end, so the uids "m" and "t" can be
    // used again.
    for (const auto& c : cases) {
        auto m = modulator("m");
        auto t = target("t");
        m->first = c.output;
        m->setBipolarMode(c.bipolarMode);
        m->setParameter(VykModulator::kModAmountParameter, c.modAmount);
        t->setParameter(TestModule::kLevel, c.base);
        addLink(m.get(), t.get(), TestModule::kLevel);
        auto& rows = m->getLinksModel();
        rows.setLinkType(0, c.type);
        rows.setMin(0, c.minimum);
        rows.setMax(0, c.maximum);
        // This has to come after the three setters above. They write to the model alone, and the
        // live link would otherwise keep its old type and range.
        m->setLinkAmount(0, c.amount);  // pushes the row to the single voice's link
        tick(*m, *t);
        EXPECT_NEAR(t->poolVoice(0).getModulatedParameterValue(TestModule::kLevel), c.expected, 1e-5f)
            << "type " << c.type << " output " << c.output << " amount " << c.amount << " range " << c.minimum
            << ".." << c.maximum << " bp " << c.bipolarMode << " mod amount " << c.modAmount;
    }
}

TEST_F(Modulator, OutputsAdvanceOncePerTickUnlessFrozen) {
    auto m = modulator("m");
    auto t = target("t");
    // The output grows by 0.25 at each tick. With a base of 1.0 and a link that scales to zero,
    // the modulated level equals the output, and the first value seen is 0.25 because the voice
    // advances before it is read.
    m->step = 0.25f;
    t->setParameter(TestModule::kLevel, 1.0f);
    addLink(m.get(), t.get(), TestModule::kLevel);
    std::vector<float> seen;
    for (int i = 0; i < 3; ++i) {
        tick(*m, *t);
        seen.push_back(t->poolVoice(0).getModulatedParameterValue(TestModule::kLevel));
    }
    // Multiples of 0.25 are exact in binary, so the floats can be compared without a tolerance.
    EXPECT_EQ(seen, (std::vector<float>{0.25f, 0.5f, 0.75f}));

    // The switch turns at a half: 0.5 freezes and 0.49 does not. A frozen modulator keeps acting
    // with its last output, so the level stays at 0.75 instead of going back to its base.
    m->setParameter(VykModulator::kFreezeParameter, 0.5f);
    tick(*m, *t);
    EXPECT_EQ(m->poolVoice(0).ticks, 3);
    EXPECT_EQ(t->poolVoice(0).getModulatedParameterValue(TestModule::kLevel), 0.75f);
    m->setParameter(VykModulator::kFreezeParameter, 0.49f);
    tick(*m, *t);
    EXPECT_EQ(m->poolVoice(0).ticks, 4);

    // "Freeze" can itself be modulated: the voice applies its own links
    // before it decides to advance.
    TestSource freezer;
    freezer.value = 1.0f;
    // With the parameter itself at 0, only the link made next can freeze the voice.
    m->setParameter(VykModulator::kFreezeParameter, 0.0f);
    auto* freeze = new Corvane::ModulationLink(&freezer, &m->poolVoice(0), VykModulator::kFreezeParameter, 0, "m");
    // The offset is 2 * value - 1. A source at 1 raises "Freeze" from 0 to 1 and stops the
    // advance; a source at 0 pulls it down by 1, which is below the threshold.
    freeze->linkType = Corvane::kLinkTypeBipolarOffset;
    tick(*m, *t);
    EXPECT_EQ(m->poolVoice(0).ticks, 4);
    freezer.value = 0.0f;
    tick(*m, *t);
    EXPECT_EQ(m->poolVoice(0).ticks, 5);
}

TEST_F(Modulator, ABypassedModulatorLeavesItsTargetsAlone) {
    auto m = modulator("m");
    auto t = target("t");
    t->setParameter(TestModule::kLevel, 0.8f);
    addLink(m.get(), t.get(), TestModule::kLevel);  // output 0: scales the level to 0
    tick(*m, *t);
    EXPECT_EQ(t->poolVoice(0).getModulatedParameterValue(TestModule::kLevel), 0.0f);

    auto& voice = m->poolVoice(0);
    // Parameter 0 at 0 bypasses the modulator, and the running voice is told at once, without
    // waiting for a tick.
    m->setParameter(0, 0.0f);
    EXPECT_FALSE(voice.isActive());  // its links stop acting
    // While bypassed, the voice holds the neutral amount, not the value of "Mod amount". Neutral
    // is 0 in unipolar mode and 0.5 in bipolar mode, so a change of mode has to set it again.
    EXPECT_EQ(voice.getGlobalModulationAmount(), 0.0f);
    m->setBipolarMode(true);
    EXPECT_EQ(voice.getGlobalModulationAmount(), 0.5f);
    EXPECT_TRUE(voice.getGlobalModulationAmountBipolarMode());
    tick(*m, *t);
    EXPECT_NEAR(t->poolVoice(0).getModulatedParameterValue(TestModule::kLevel), 0.8f, 1e-6f);

    m->setParameter(0, 1.0f);
    EXPECT_TRUE(voice.isActive());
    m->setBipolarMode(false);
    // After the bypass ends, the amount follows the "Mod amount" parameter again, here at its
    // default of 1.
    EXPECT_EQ(voice.getGlobalModulationAmount(), 1.0f);
    EXPECT_FALSE(voice.getGlobalModulationAmountBipolarMode());

    // A voice starting while its module is bypassed starts inactive.
    m->setParameter(0, 0.0f);
    m->setProcessingLevel(Vyk::kPreFaderLevel);  // restarts: a new permanent voice
    // The voice is fetched again here, since the reference taken earlier belongs to the time
    // before the restart.
    EXPECT_FALSE(m->poolVoice(0).isActive());
}

TEST_F(Modulator, RemovingALinkMovesTheLaterOnesDown) {
    RemovedRecorder recorder(hub);
    auto m = modulator("m");
    auto a = target("a");
    auto b = target("b");
    auto c = target("c");
    addLink(m.get(), a.get(), TestModule::kLevel);
    addLink(m.get(), b.get(), TestModule::kLevel);
    addLink(m.get(), c.get(), TestModule::kColour);

    removeLink(m.get(), 7);  // no such link: nothing, nothing told
    EXPECT_EQ(m->getLinksModel().getNumberOfLinks(), 3u);
    EXPECT_TRUE(recorder.removed.empty());

    removeLink(m.get(), 0);
    const auto& rows = m->getLinksModel();
    ASSERT_EQ(rows.getNumberOfLinks(), 2u);
    EXPECT_EQ(rows.getTargetUID(0), "b");
    EXPECT_EQ(rows.getTargetUID(1), "c");
    // The rows and the live links are matched by position, so a removal has to close the gap in
    // both lists alike.
    EXPECT_EQ(m->poolVoice(0).getNumModulationLinks(), 2u);
    EXPECT_EQ(a->poolVoice(0).getNumModulations(TestModule::kLevel), 0u);
    EXPECT_EQ(b->poolVoice(0).getNumModulations(TestModule::kLevel), 1u);
    ASSERT_EQ(recorder.removed.size(), 1u);
    // The announced index is the position the row had before the later ones moved down. A listener
    // with its own list must remove at that index and then shift in the same way.
    EXPECT_EQ(recorder.removed[0], std::make_pair(static_cast<VykModulator*>(m.get()), 0u));
    EXPECT_EQ(recorder.senders[0], m.get());

    // The live link at position 1 is c's: a property change of row 1 reaches it.
    m->setLinkAmount(1, 0.25f);
    // The output is 0 and the amount 0.25, so the factor is 1 - 0.25 and a colour of 1.0 becomes
    // 0.75. If the two lists were out of step, b's link would have received the amount instead.
    c->setParameter(TestModule::kColour, 1.0f);
    tick(*m, *c);
    EXPECT_NEAR(c->poolVoice(0).getModulatedParameterValue(TestModule::kColour), 0.75f, 1e-6f);

    m->removeAllLinks();
    EXPECT_EQ(rows.getNumberOfLinks(), 0u);
    EXPECT_EQ(m->poolVoice(0).getNumModulationLinks(), 0u);
    // One removal from before and two now: removing the rest in one call still announces each link
    // separately.
    EXPECT_EQ(recorder.removed.size(), 3u);
}

TEST_F(Modulator, LinkPropertiesReachTheLiveLinks) {
    auto m = modulator("m");
    auto t = target("t");
    t->setParameter(TestModule::kLevel, 0.8f);
    addLink(m.get(), t.get(), TestModule::kLevel);
    tick(*m, *t);
    EXPECT_EQ(t->poolVoice(0).getModulatedParameterValue(TestModule::kLevel), 0.0f);

    // Disabling shows the target's own value again at once.
    EXPECT_EQ(m->handleCustomAction("enableModulationLink", Args{"0", "true"}), "");
    // For this action the text "1" switches a link on, while "true" leaves it off.
    EXPECT_FALSE(m->getLinksModel().isEnabled(0));
    EXPECT_NEAR(t->poolVoice(0).getModulatedParameterValue(TestModule::kLevel), 0.8f, 1e-6f);
    tick(*m, *t);
    EXPECT_NEAR(t->poolVoice(0).getModulatedParameterValue(TestModule::kLevel), 0.8f, 1e-6f);

    EXPECT_EQ(m->handleCustomAction("enableModulationLink", Args{"0", "1"}), "");
    // The arguments arrive as texts: the row, then the amount. With output 0 the factor is 1 -
    // 0.5, so 0.8 becomes 0.4.
    EXPECT_EQ(m->handleCustomAction("setModulationLinkAmount", Args{"0", "0.5"}), "");
    EXPECT_EQ(m->getLinksModel().getAmount(0), 0.5f);
    tick(*m, *t);
    EXPECT_NEAR(t->poolVoice(0).getModulatedParameterValue(TestModule::kLevel), 0.4f, 1e-6f);

    // Equal ends pin the output at 0.5 whatever the voice delivers. With the amount still at 0.5
    // the factor is 1 - 0.5 * (1 - 0.5) = 0.75, and 0.8 * 0.75 = 0.6.
    m->setLinkMin(0, 0.5f);
    m->setLinkMax(0, 0.5f);
    tick(*m, *t);  // h = 0.5, g = 0.5: factor 0.75
    EXPECT_NEAR(t->poolVoice(0).getModulatedParameterValue(TestModule::kLevel), 0.6f, 1e-6f);

    // Wrong arguments go to the module base, which answers nothing; links
    // that do not exist change nothing.
    EXPECT_EQ(m->handleCustomAction("setModulationLinkAmount", Args{"0"}), "");
    EXPECT_EQ(m->handleCustomAction("setModulationLinkAmount", Args{"x", "0.1"}), "");
    // Position 5 lies past the end and -1 before the start; neither may touch the row that does
    // exist.
    m->setLinkAmount(5, 0.1f);
    m->enableLink(-1, false);
    EXPECT_EQ(m->getLinksModel().getNumberOfLinks(), 1u);
    EXPECT_EQ(m->getLinksModel().getAmount(0), 0.5f);
}

TEST_F(Modulator, PerVoiceLinksKeepTheirValuesUntilTheNextNote) {
    auto m = modulator("m", Vyk::kPerVoiceLevel);
    auto t = target("t", Vyk::kPerVoiceLevel);
    addLink(m.get(), t.get(), TestModule::kLevel);
    EXPECT_EQ(m->poolVoice(0).getNumModulationLinks(), 0u);
    // As a layer voice does at note start: a link per row.
    auto* live = new Corvane::ModulationLink(&m->poolVoice(0), &t->poolVoice(0), m->getLinksModel(), 0, "t");
    m->setLinkAmount(0, 0.3f);
    // The row takes the new amount but the link of a sounding voice keeps the 1.0 it copied when
    // it was made. A link made from the row afterwards starts with 0.3.
    EXPECT_EQ(live->amount.load(), 1.0f);
    EXPECT_EQ(m->getLinksModel().getAmount(0), 0.3f);
}

TEST_F(Modulator, StateRoundTripRebuildsLinksWhenTheLoadIsFinalised) {
    auto m = modulator("m");
    auto t = target("t");
    auto u = target<BipolarTarget>("u");
    addLink(m.get(), t.get(), TestModule::kLevel, 1);
    addLink(m.get(), u.get(), TestModule::kColour);
    auto& rows = m->getLinksModel();
    // Values that differ from the defaults, so a property lost on the way through the state shows
    // up in the copy.
    rows.setLinkType(0, Corvane::kLinkTypeScaleFromOne);
    rows.setMin(0, 0.25f);
    rows.setMax(0, 0.75f);
    rows.setOnce(0, true);
    m->setLinkAmount(0, 0.5f);
    m->enableLink(1, false);
    m->setBipolarMode(true);
    m->setStoredInteger(42);
    // Naming output 1 first makes the list two entries long, with an empty text for output 0. The
    // saved array keeps that gap, because names are found by position.
    m->setCustomModulatorOutputName(1, "Wobble");

    picojson::value state;
    m->getState(state);
    // The entry adds four keys to those of the module base: "links", "o" for the stored integer,
    // "bp" for the bipolar mode and "customOutputs".
    EXPECT_EQ(state.get("links").get<picojson::array>().size(), 2u);
    EXPECT_EQ(state.get("o").get<int64_t>(), 42);
    EXPECT_TRUE(state.get("bp").get<bool>());
    const auto& names = state.get("customOutputs").get<picojson::array>();
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0].get<std::string>(), "");
    EXPECT_EQ(names[1].get<std::string>(), "Wobble");

    auto copy = modulator("copy");
    // m is still alive in the same registry, so the copy is given a uid of its own in the state
    // before loading it.
    Corvane::Json::set(state, "uid", std::string("copy"));
    ASSERT_TRUE(copy->setState(state));
    // The links wait for every target to exist.
    EXPECT_EQ(copy->getLinksModel().getNumberOfLinks(), 0u);
    // setState() reads everything else straight away but only parks the links. A target may come
    // later in the same load, and a row whose target is not found would be dropped.
    ASSERT_NE(copy->getPendingLinks(), nullptr);
    EXPECT_TRUE(copy->isBipolarMode());
    EXPECT_EQ(copy->getStoredInteger(), 42);
    EXPECT_EQ(copy->getCustomModulatorOutputName(1), "Wobble");
    EXPECT_EQ(copy->getCustomModulatorOutputName(2), "");

    const std::string sameText = VykModulator::kNotifyFinalizeLoadState;
    // The notice is recognised by its address and not by its characters, so senders have to pass
    // the constant itself.
    copy->notify(sameText.c_str(), nullptr);  // same text, another pointer: not the notice
    EXPECT_EQ(copy->getLinksModel().getNumberOfLinks(), 0u);
    copy->notify(VykModulator::kNotifyFinalizeLoadState, nullptr);
    // The notice uses up the parked links, so nothing is left that a second notice could add
    // again.
    EXPECT_EQ(copy->getPendingLinks(), nullptr);
    const auto& loaded = copy->getLinksModel();
    ASSERT_EQ(loaded.getNumberOfLinks(), 2u);
    EXPECT_EQ(loaded.getTargetUID(0), "t");
    EXPECT_EQ(loaded.getSourceIndex(0), 1);
    EXPECT_EQ(loaded.getLinkType(0), Corvane::kLinkTypeScaleFromOne);  // the stored type wins
    EXPECT_EQ(loaded.getAmount(0), 0.5f);
    EXPECT_EQ(loaded.getMin(0), 0.25f);
    EXPECT_EQ(loaded.getMax(0), 0.75f);
    EXPECT_TRUE(loaded.isOnce(0));
    EXPECT_FALSE(loaded.isEnabled(1));
    EXPECT_EQ(loaded.getLinkType(1), Corvane::kLinkTypeBipolarOffset);
    // The live links carry the stored properties.
    EXPECT_EQ(copy->poolVoice(0).getNumModulationLinks(), 2u);
    EXPECT_EQ(t->poolVoice(0).getNumModulations(TestModule::kLevel), 2u);  // m's and copy's

    picojson::value again;
    copy->getState(again);
    // Comparing the text of both link lists covers the order of the rows and each saved property
    // in one step.
    EXPECT_EQ(Corvane::Json::serialize(again.get("links")), Corvane::Json::serialize(state.get("links")));
}

TEST_F(Modulator, StateReadingToleratesWrongTypesAndDropsWhatCannotBeLinked) {
    auto t = target("t");
    auto m = modulator("m");
    m->setBipolarMode(true);
    m->setStoredInteger(3);
    addLink(m.get(), t.get(), TestModule::kLevel);

    // Keys of another type count as missing; a name that is not a text
    // keeps its place as an empty one. A row naming a gone module and a
    // legacy polarity flag.
    const picojson::value wrong = parse(R"({"uid":"m","path":"tMOD","o":"7","bp":1,"customOutputs":[5,"b"],
        "links":[{"uid":"gone","p":3,"s":0},{"uid":"t","p":4,"s":0,"b":true,"k":0.5}]})");
    ASSERT_TRUE(m->setState(wrong));
    // The link added before the load is already gone, although the new ones still wait for the
    // notice.
    EXPECT_EQ(m->getLinksModel().getNumberOfLinks(), 0u);  // removed before reading
    EXPECT_EQ(m->poolVoice(0).getNumModulationLinks(), 0u);
    // A missing "o" keeps the old integer, 3, while a missing "bp" puts the mode back to unipolar.
    // The two keys here are a text and a number, so both count as missing.
    EXPECT_EQ(m->getStoredInteger(), 3);
    EXPECT_FALSE(m->isBipolarMode());
    EXPECT_EQ(m->getCustomModulatorOutputNames(), (std::vector<std::string>{"", "b"}));
    m->notify(VykModulator::kNotifyFinalizeLoadState, nullptr);
    const auto& rows = m->getLinksModel();
    // Of the two stored rows, the one naming "gone" is dropped when its target is looked up, and
    // the row for "t" moves to position 0.
    ASSERT_EQ(rows.getNumberOfLinks(), 1u);
    EXPECT_EQ(rows.getTargetUID(0), "t");
    EXPECT_EQ(rows.getTargetParameter(0), 4);
    // The old flag "b" set to true is read as the offset type, and "k" holds the amount.
    EXPECT_EQ(rows.getLinkType(0), Corvane::kLinkTypeBipolarOffset);
    EXPECT_EQ(rows.getAmount(0), 0.5f);

    // "links" that are empty, missing or not an array leave no links.
    for (const char* text : {R"({"uid":"m","links":[]})", R"({"uid":"m"})", R"({"uid":"m","links":{"uid":"t"}})"}) {
        // Each round starts from what the previous load left. The reference to the rows stays
        // valid, as a load changes the model in place.
        ASSERT_TRUE(m->setState(parse(text))) << text;
        m->notify(VykModulator::kNotifyFinalizeLoadState, nullptr);
        EXPECT_EQ(rows.getNumberOfLinks(), 0u) << text;
        // A state without "customOutputs" clears the names set by the load before; they are not
        // kept the way the stored integer is.
        EXPECT_TRUE(m->getCustomModulatorOutputNames().empty());
    }

    // Never finalised: the saved state has no links.
    ASSERT_TRUE(m->setState(wrong));
    picojson::value saved;
    // The state is written from the rows in the model, so parked links do not appear in it. Saving
    // between a load and its notice would lose them.
    m->getState(saved);
    EXPECT_TRUE(saved.get("links").get<picojson::array>().empty());

    // A state the module base refuses changes the links all the same (they
    // are removed first) but reads nothing else.
    addLink(m.get(), t.get(), TestModule::kLevel);
    EXPECT_FALSE(m->setState(parse(R"([1,2])")));
    EXPECT_EQ(rows.getNumberOfLinks(), 0u);
}

TEST_F(Modulator, AStoppedModulatorStillLosesItsLinksOnALoad) {
    auto t = target("t");
    auto m = modulator("m");
    addLink(m.get(), t.get(), TestModule::kLevel);
    m->stop();
    // Stopping leaves the rows in the model; it is the load that removes them.
    ASSERT_EQ(m->getLinksModel().getNumberOfLinks(), 1u);
    // A stopped modulator does not hear the hub's requests, so the load has to clear the rows
    // directly and cannot do it by sending removal requests.
    ASSERT_TRUE(m->setState(parse(R"({"uid":"m"})")));
    EXPECT_EQ(m->getLinksModel().getNumberOfLinks(), 0u);
}

TEST_F(Modulator, RowsFollowUidRenamesAndRemovals) {
    auto m = modulator("m");
    auto t = target("t");
    auto u = target("u");
    addLink(m.get(), t.get(), TestModule::kLevel);
    addLink(m.get(), u.get(), TestModule::kLevel);
    addLink(m.get(), t.get(), TestModule::kColour);

    // The module base announces its uid change; the rows follow.
    ASSERT_TRUE(t->modifyUID("t2"));
    const auto& rows = m->getLinksModel();
    // Rows 0 and 2 both point to the renamed module, so the search must go on after its first
    // match.
    EXPECT_EQ(rows.getTargetUID(0), "t2");
    EXPECT_EQ(rows.getTargetUID(1), "u");
    EXPECT_EQ(rows.getTargetUID(2), "t2");
    // A rename of a uid that no row names leaves the rows as they are.
    PluginEvents::UidRename rename("nobody", "x");
    hub.requestUidRename.notify(this, rename);
    EXPECT_EQ(rows.getTargetUID(1), "u");

    // After the rename the rows are found again, and a load rebuilds them.
    picojson::value state;
    m->getState(state);
    auto copy = modulator("copy");
    Corvane::Json::set(state, "uid", std::string("copy"));
    ASSERT_TRUE(copy->setState(state));
    copy->notify(VykModulator::kNotifyFinalizeLoadState, nullptr);
    // Each row is looked up in the registry under its stored uid. Had rows 0 and 2 kept the old
    // "t", the copy would have ended up with one link instead of three.
    EXPECT_EQ(copy->getLinksModel().getNumberOfLinks(), 3u);

    const std::string removed = "t2";
    // One notice reaches both modulators. Each drops its two rows for "t2" and keeps the one for
    // "u", which moves to position 0.
    hub.removePluginRequested.notify(this, removed);
    ASSERT_EQ(rows.getNumberOfLinks(), 1u);
    EXPECT_EQ(rows.getTargetUID(0), "u");
    EXPECT_EQ(copy->getLinksModel().getNumberOfLinks(), 1u);
}

TEST_F(Modulator, QueriesListTheLinksOfATarget) {
    auto m = modulator("m");
    auto n = modulator("n");
    auto t = target("t");
    addLink(m.get(), t.get(), TestModule::kLevel, 1);
    addLink(m.get(), t.get(), TestModule::kColour);
    addLink(n.get(), t.get(), TestModule::kLevel);
    m->setLinkAmount(0, 0.25f);

    std::vector<Corvane::ModulationLinkModel> records;
    // The query carries a pointer to the caller's list, and each modulator that hears it appends
    // its matching rows. The notification returns when they have answered, so the list can be read
    // on the next line.
    PluginEvents::ModulationLinksQuery query("t", TestModule::kLevel, &records);
    hub.queryModulationLinksForTarget.notify(this, query);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].modulatorUID, "m");
    EXPECT_EQ(records[0].targetUID, "t");
    EXPECT_EQ(records[0].targetParameter, TestModule::kLevel);
    EXPECT_EQ(records[0].sourceIndex, 1);
    EXPECT_EQ(records[0].amount, 0.25f);
    EXPECT_TRUE(records[0].enabled);
    EXPECT_EQ(records[1].modulatorUID, "n");

    // Answers are appended, so the two records from the first query have to go before the list is
    // used again.
    records.clear();
    // A parameter of -1 matches any parameter of the target: two rows from m and one from n.
    PluginEvents::ModulationLinksQuery any("t", -1, &records);
    hub.queryModulationLinksForTarget.notify(this, any);
    EXPECT_EQ(records.size(), 3u);
}

TEST_F(Modulator, TargetLevelChangesRebuildOrDropTheLinks) {
    auto layerWide = modulator("layerWide");
    auto perVoice = modulator("perVoice", Vyk::kPerVoiceLevel);
    auto t = target("t", Vyk::kPerVoiceLevel);
    // Parameter 0 is the bypass, which a modulator at the layer-wide level may drive even on a
    // per-voice target.
    addLink(layerWide.get(), t.get(), 0);
    addLink(perVoice.get(), t.get(), TestModule::kLevel);

    // The target goes to level 1: a per-voice modulator can no longer reach it.
    t->setProcessingLevel(Vyk::kPreFaderLevel);
    // The notice is sent by hand because changing the level of the module does not inform the
    // modulators here. They react to the notice, so it must follow the change and find the target
    // at its new level.
    PluginEvents::ProcessingLevelChange change("t", Vyk::kPreFaderLevel);
    hub.effectProcessingLevelChanged.notify(this, change);
    EXPECT_EQ(perVoice->getLinksModel().getNumberOfLinks(), 0u);
    // The layer-wide one keeps its row and its live link to the new voice.
    ASSERT_EQ(layerWide->getLinksModel().getNumberOfLinks(), 1u);
    addLink(layerWide.get(), t.get(), TestModule::kLevel);
    t->setProcessingLevel(Vyk::kPostFaderLevel);  // the target's voices lose their links
    // The new voice starts without links, although the modulator still has both rows. Until the
    // notice arrives, nothing modulates this target.
    EXPECT_EQ(t->poolVoice(0).getNumModulations(TestModule::kLevel), 0u);
    PluginEvents::ProcessingLevelChange again("t", Vyk::kPostFaderLevel);
    // A notice about a modulator's level is handled like one about an effect's: the live links to
    // that target are rebuilt from the rows.
    hub.modulatorProcessingLevelChanged.notify(this, again);
    EXPECT_EQ(layerWide->getLinksModel().getNumberOfLinks(), 2u);
    EXPECT_EQ(t->poolVoice(0).getNumModulations(TestModule::kLevel), 1u);
    // Two and not more: the rebuild replaces the old live links to the bypass and to the level and
    // does not add to them.
    EXPECT_EQ(layerWide->poolVoice(0).getNumModulationLinks(), 2u);
}

TEST_F(Modulator, OwnLevelChangesKeepOnlyWhatTheLevelAllows) {
    auto m = modulator("m");
    auto perVoice = target("perVoice", Vyk::kPerVoiceLevel);
    auto layerWide = target("layerWide", Vyk::kPreFaderLevel);
    auto bypassed = target("bypassTarget", Vyk::kPerVoiceLevel);
    // Four rows for three targets. Only the first can stay at the per-voice level: the second
    // target is layer-wide, and the third is also linked by its bypass.
    addLink(m.get(), perVoice.get(), TestModule::kLevel);
    addLink(m.get(), layerWide.get(), TestModule::kLevel);
    addLink(m.get(), bypassed.get(), TestModule::kLevel);
    addLink(m.get(), bypassed.get(), 0);  // its bypass: every row of that target goes

    m->setProcessingLevel(Vyk::kPerVoiceLevel);
    const auto& rows = m->getLinksModel();
    // The level row of "bypassTarget" would be allowed by itself, as the one for "perVoice" is. It
    // goes because the removal works by target uid and takes each row that names it.
    ASSERT_EQ(rows.getNumberOfLinks(), 1u);
    EXPECT_EQ(rows.getTargetUID(0), "perVoice");
    EXPECT_EQ(m->getProcessingLevel(), Vyk::kPerVoiceLevel);
    // The level change restarted the modulator with a pool for many voices, where the layer-wide
    // level uses a single one.
    EXPECT_EQ(m->getVoiceManager()->getCapacity(), 96u);
    EXPECT_TRUE(m->isStarted());

    // Back to level 1: the row stays, and a target with a single voice gets
    // its live link again.
    addLink(m.get(), layerWide.get(), TestModule::kLevel);
    // The row to layerWide was accepted while m was still per-voice, without a live link.
    // Returning to level 1 gives both sides a fixed voice, and the link is made.
    m->setProcessingLevel(Vyk::kPreFaderLevel);
    ASSERT_EQ(rows.getNumberOfLinks(), 2u);
    EXPECT_EQ(layerWide->poolVoice(0).getNumModulations(TestModule::kLevel), 1u);
}

TEST_F(Modulator, LayerRulesOfWhatAModulatorMayDrive) {
    // Layers are known to modules by pointer only; plain modules stand in.
    auto layerA = target("layerA");
    auto layerB = target("layerB");
    auto* a = reinterpret_cast<Vyk::VykLayer*>(static_cast<Vyk::VykPlugin*>(layerA.get()));
    auto* b = reinterpret_cast<Vyk::VykLayer*>(static_cast<Vyk::VykPlugin*>(layerB.get()));
    auto m = modulator("m");
    m->setOwnerLayer(a);
    auto sameVoice = target("sameVoice", Vyk::kPerVoiceLevel);
    sameVoice->setOwnerLayer(a);
    auto sameWide = target("sameWide", Vyk::kPreFaderLevel);
    sameWide->setOwnerLayer(a);
    auto otherLayer = target("otherLayer", Vyk::kPreFaderLevel);
    otherLayer->setOwnerLayer(b);
    auto global = target("global", Vyk::kPreFaderLevel);

    // At level 1 the modulator may drive its own layer, modules of that layer and modules without
    // one, but nothing of another layer. At level 0 only the per-voice module of its own layer is
    // left, and of that not the bypass, parameter 0.
    const struct {
        Vyk::VykPlugin* target;
        // The level the question is asked for, which need not be the present one: m stays at level
        // 1 throughout the loop.
        Vyk::ProcessingLevel level;
        std::uint32_t parameter;
        bool allowed;
    } cases[] = {
        {layerA.get(), 1, 3, true},    {layerA.get(), 0, 3, false},   {otherLayer.get(), 1, 3, false},
        {sameVoice.get(), 0, 3, true}, {sameVoice.get(), 0, 0, false}, {sameVoice.get(), 1, 0, true},
        {sameWide.get(), 0, 3, false}, {sameWide.get(), 1, 3, true},   {global.get(), 1, 3, true},
        {nullptr, 1, 3, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(m->canModulate(c.target, c.level, c.parameter), c.allowed)
            << (c.target ? c.target->getUID() : "null") << " level " << int(c.level) << " p " << c.parameter;
    EXPECT_TRUE(m->canModulate(layerA.get(), 3u));  // its own level: 1

    // Going per-voice drops the links to its own layer, to other layers and
    // to modules not at level 0.
    addLink(m.get(), layerA.get(), TestModule::kLevel);
    addLink(m.get(), otherLayer.get(), TestModule::kLevel);
    addLink(m.get(), sameVoice.get(), TestModule::kLevel);
    addLink(m.get(), sameWide.get(), TestModule::kLevel);
    // Four rows go in and one comes out. The rows are checked against the new level with the same
    // outcome as the table above gives for level 0.
    m->setProcessingLevel(Vyk::kPerVoiceLevel);
    ASSERT_EQ(m->getLinksModel().getNumberOfLinks(), 1u);
    EXPECT_EQ(m->getLinksModel().getTargetUID(0), "sameVoice");
    // The owners are plain modules posing as layers, so they are taken off before the modules are
    // torn down, when an owner might be used as a real layer.
    for (auto* module : {static_cast<Vyk::VykPlugin*>(m.get()), static_cast<Vyk::VykPlugin*>(sameVoice.get()),
                         static_cast<Vyk::VykPlugin*>(sameWide.get()), static_cast<Vyk::VykPlugin*>(otherLayer.get())})
        module->setOwnerLayer(nullptr);
}

TEST_F(Modulator, GraphicOutputAndCustomNames) {
    auto idle = modulator("idle", Vyk::kPerVoiceLevel);
    EXPECT_EQ(idle->getModulatorGraphicOutput(0), 0.125f);  // no playing voice: the default
    auto m = modulator("m");
    m->first = 0.5f;
    // No tick has run yet: the outputs are read directly from the playing voice, one value for
    // each index.
    EXPECT_EQ(m->getModulatorGraphicOutput(0), 0.5f);
    EXPECT_EQ(m->getModulatorGraphicOutput(1), 0.25f);

    // Index 2 extends the list with two empty names before it. A negative index changes nothing
    // when writing and gives an empty text when reading.
    m->setCustomModulatorOutputName(2, "third");
    m->setCustomModulatorOutputName(-1, "none");
    EXPECT_EQ(m->getCustomModulatorOutputNames(), (std::vector<std::string>{"", "", "third"}));
    EXPECT_EQ(m->getCustomModulatorOutputName(-3), "");
    // Writing to a position that already exists replaces the empty name and leaves the length
    // alone.
    m->setCustomModulatorOutputName(0, "first");
    EXPECT_EQ(m->getCustomModulatorOutputName(0), "first");
}

TEST_F(Modulator, StoppedModulatorsHearNoRequests) {
    auto m = modulator("m");
    auto t = target("t");
    m->stop();
    // The request is lost for good. It is not stored anywhere and is not repeated after the
    // restart, as the count of 1 further down confirms.
    addLink(m.get(), t.get(), TestModule::kLevel);
    EXPECT_EQ(m->getLinksModel().getNumberOfLinks(), 0u);
    m->start(&hub);
    m->start(&hub);  // a restart subscribes once
    addLink(m.get(), t.get(), TestModule::kLevel);
    // Two subscriptions would have handled the same request twice and made two rows.
    EXPECT_EQ(m->getLinksModel().getNumberOfLinks(), 1u);

    // A modulator destroyed while started leaves the hub.
    m.reset();
    // If the destroyed modulator were still subscribed, these two notifications would call into an
    // object that no longer exists.
    addLink(nullptr, t.get(), TestModule::kLevel);
    const std::string uid = "t";
    hub.removePluginRequested.notify(this, uid);
}

TEST_F(Modulator, TheRackCreatesRegisteredModulatorsAtTheirDefaultLevel) {
    using Factory = Vyk::PluginFactory::Modulators;
    // The factory is shared by the whole process, and the rack looks up kinds by this tag.
    // Registration therefore comes before the first addPlugin().
    Factory::FactoryType::instance().add("tMOD", &Factory::FactoryType::CreatorFunc<TestModulator>,
                                         Vyk::VykPluginInfo{"tMOD", "Test modulator", "Tests", 0x18});
    Vyk::ModulatorsStack rack(&registry, nullptr);
    EXPECT_EQ(rack.getOwner(), nullptr);
    EXPECT_EQ(rack.createPlugin("nope", ""), nullptr);

    VykModulator* idle = rack.addPlugin("tMOD", "idle");
    ASSERT_NE(idle, nullptr);
    // The rack is not running yet, so the modulator is created and given its level but not
    // started.
    EXPECT_FALSE(idle->isStarted());
    EXPECT_EQ(idle->getProcessingLevel(), Vyk::kPreFaderLevel);

    rack.start(&hub);
    VykModulator* live = rack.addPlugin("tMOD", "live");
    ASSERT_NE(live, nullptr);
    // Once the rack runs, a new modulator is started as part of being added, and at its default
    // level it gets a single voice.
    EXPECT_TRUE(live->isStarted());
    EXPECT_EQ(live->getVoiceManager()->getCapacity(), 1u);
    // The cast makes both sides pointers to the same base class, so the comparison is about the
    // same object.
    EXPECT_EQ(registry.find("live"), static_cast<Corvane::InternalPlugin*>(live));

    // The rack's state holds each modulator's entry, links included.
    auto t = target("t");
    addLink(live, t.get(), TestModule::kLevel);
    picojson::value state;
    rack.getState(state);
    ASSERT_EQ(state.get<picojson::array>().size(), 2u);
    // Entries follow the order of adding, so position 1 is "live", the one with the link.
    EXPECT_EQ(state.get<picojson::array>()[1].get("links").get<picojson::array>().size(), 1u);
    // The target is declared after the rack and so destroyed before it. Clearing the rack here
    // removes the linked modulator while its target still exists.
    rack.stop();
    rack.clearPlugins(true, 0);
}
