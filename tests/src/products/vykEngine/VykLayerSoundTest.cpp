// What a layer sounds like: notes, envelopes, voices, tuning, modulation,
// effects, level and pan, measured on rendered buffers.

#include "LayerFixture.h"
#include "TestMidiPlayer.h"

#include "src/products/vykEngine/PluginFactory.h"
#include "src/products/vykEngine/effects/PanEffect.h"
#include "src/products/vykEngine/effects/VykDelay.h"
#include "src/products/vykEngine/effects/VykModulatedDelay.h"
#include "src/products/vykEngine/effects/WahEffect.h"
#include "src/products/vykEngine/filters/DiodeFilterEffect.h"
#include "src/products/vykEngine/filters/VykBobFilter.h"
#include "src/products/vykEngine/filters/VykSvf.h"
#include "src/products/vykEngine/modulators/VykMacroControl.h"
#include "src/vstkit/audioDsp/RandomGenerator.h"

#include "support/AllocationCounter.h"
#include "support/AudioAnalysis.h"

#include <gtest/gtest.h>

#include <map>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

using namespace LayerTests;
using namespace TestSupport;

namespace {

double rmsOf(const std::vector<float>& x, std::size_t from, std::size_t n) { return rms(x.data() + from, n); }

double semitonesBetween(double f, double reference) { return 12.0 * std::log2(f / reference); }

// Short attack, full sustain, ~100 ms release.
void shapeEnvelope(Vyk::VykModulator* env) {
    env->setParameter(Vyk::VykADSR::kAttackParameter, 0.05f);
    env->setParameter(Vyk::VykADSR::kSustainParameter, 1.0f);
    env->setParameter(Vyk::VykADSR::kReleaseParameter, 0.16f);
}

}  // namespace

TEST_F(LayerTest, NoteSoundsThroughTheEnvelopeAndEndsAfterRelease) {
    layer->addOsc("@SAnlg", "osc1");
    shapeEnvelope(layer->addModulator("@ADSR", "env"));
    noteOn(57);
    ASSERT_EQ(playing(), 1);
    const Stereo held = render(24000);
    EXPECT_TRUE(allFinite(held.left) && allFinite(held.right));
    // The analog oscillators sound note 69 at 220 Hz.
    EXPECT_NEAR(dominantFrequency(slice(held.left, 4800, 16384), kRate), 110.0, 2.0);
    const double heldLevel = rmsOf(held.left, 12000, 12000);
    EXPECT_GT(heldLevel, 0.05);
    EXPECT_NEAR(rmsOf(held.left, 4800, 4800), heldLevel, heldLevel * 0.1);  // sustained, not decaying
    EXPECT_TRUE(layer->isActive());

    noteOff(57);
    const Stereo released = render(48000);
    EXPECT_LT(rmsOf(released.left, 9600, 4800), heldLevel * 0.01);  // the release has ended
    const std::size_t last = lastAbove(released.left, 1e-6f);
    ASSERT_NE(last, npos);
    EXPECT_LT(last, 24000u);  // envelope (~100 ms) plus the 100 ms fade
    EXPECT_EQ(playing(), 0);
    EXPECT_FALSE(hasSubnormal(released.left));
    EXPECT_FALSE(layer->isActive());
}

TEST_F(LayerTest, WithoutEnvelopeAVoiceLastsWhileItsOscillatorsPlay) {
    auto* osc = static_cast<TestSine*>(layer->addOsc("@TestSine", "osc1"));
    osc->releaseFrames = 960;
    noteOn(69);
    render(4800);
    noteOff(69);
    EXPECT_EQ(playing(), 1);
    const Stereo out = render(4800);
    EXPECT_EQ(playing(), 0);
    const std::size_t last = lastAbove(out.left, 1e-6f);
    EXPECT_GT(last, 800u);
    EXPECT_LT(last, 1000u);

    // A layer without oscillators plays nothing and its voice ends at once.
    Vyk::VykLayer* empty = makeLayer("empty");
    noteOn(60, 100, empty);
    EXPECT_EQ(playing(empty), 1);
    render(128, empty);
    EXPECT_EQ(playing(empty), 0);
}

TEST_F(LayerTest, LevelAndPanFollowTheParametersWithSmoothing) {
    auto* osc = layer->addOsc("@TestSine", "osc1");
    osc->setParameter(Vyk::VykOsc::kLevelParameter, 1.0f);
    noteOn(69);
    const Stereo centred = render(9600);
    // Oscillator at centre (S(0.5)) times the layer at centre (S(0.5)).
    const double centreGain = 0.7074 * 0.7074;
    EXPECT_NEAR(rmsOf(centred.left, 4800, 4800) * std::sqrt(2.0), centreGain, 0.01);
    EXPECT_NEAR(rmsOf(centred.right, 4800, 4800) * std::sqrt(2.0), centreGain, 0.01);

    layer->setParameter(Vyk::VykLayer::kPanParameter, 1.0f);
    layer->setParameter(Vyk::VykLayer::kLevelParameter, 0.5f);
    const Stereo moved = render(9600);
    // 10 ms smoothing: within a few ms the gains are on their way, not there.
    EXPECT_GT(rmsOf(moved.left, 0, 48), rmsOf(moved.left, 4800, 4800));
    EXPECT_LT(rmsOf(moved.left, 4800, 4800), 1e-4);
    EXPECT_NEAR(rmsOf(moved.right, 4800, 4800) * std::sqrt(2.0), 0.7074 * 0.5, 0.01);
    float l = 0, r = 0;
    layer->getOutputPans(l, r);
    EXPECT_NEAR(l, 0.0f, 1e-6f);
    EXPECT_NEAR(r, 1.0f, 1e-6f);

    // With no smoothing the gains jump.
    layer->getLayerSettings().levelDezipperTimeMs = 0.0f;
    layer->applySettings();
    EXPECT_FLOAT_EQ(layer->getLevelDezipper().p, 0.0f);
    layer->setParameter(Vyk::VykLayer::kPanParameter, 0.0f);
    const Stereo jumped = render(256);
    EXPECT_LT(rms(jumped.right.data(), 256), 1e-6);

    layer->getLayerSettings().levelDezipperTimeMs = 10.0f;
    layer->applySettings();
    EXPECT_NEAR(layer->getLevelDezipper().p, std::exp(-2.0 * M_PI / 480.0), 1e-5);
    // A negative time from a damaged preset does not smooth (a pole above 1
    // would never settle).
    layer->getLayerSettings().levelDezipperTimeMs = -5.0f;
    layer->applySettings();
    EXPECT_FLOAT_EQ(layer->getLevelDezipper().p, 0.0f);
    EXPECT_TRUE(allFinite(render(1024).left));
}

TEST_F(LayerTest, GlobalOscillatorParametersTuneEveryOscillator) {
    layer->addOsc("@TestSine", "osc1");
    auto* global = layer->getGlobalOscParameters();
    struct Case {
        int parameter;
        float value;
        double semitones;
    } cases[] = {
        {Vyk::VykOsc::kPitchParameter, 1.0f, 12.0}, {Vyk::VykOsc::kPitchParameter, 0.75f, 6.0},
        {Vyk::VykOsc::kTuneParameter, 0.0f, -1.0},  {Vyk::VykOsc::kTuneParameter, 1.0f, 1.0},
        {Vyk::VykOsc::kPitchShiftParameter, 0.5f, 0.0}, {Vyk::VykOsc::kPitchShiftParameter, 0.25f, -6.0},
    };
    for (const Case& c : cases) {
        global->setParameter(c.parameter, c.value);
        noteOn(69);
        const Stereo out = render(16384 + 4800);
        EXPECT_NEAR(semitonesBetween(dominantFrequency(slice(out.left, 4800, 16384), kRate), 440.0), c.semitones, 0.1)
            << c.parameter << " " << c.value;
        noteOff(69);
        layer->shutup(false);
        render(128);
        global->setParameter(c.parameter, 0.5f);
    }

    // A change reaches the playing voices at once.
    noteOn(69);
    render(128);
    auto& osc = static_cast<TestSine::Voice&>(*voice().getOscVoices().at(0));
    EXPECT_NEAR(osc.getFineTuneRatio(), 1.0f, 1e-6f);
    global->setParameter(Vyk::VykOsc::kPitchParameter, 1.0f);
    EXPECT_NEAR(osc.getFineTuneRatio(), 2.0f, 1e-4f);
    global->setParameter(Vyk::VykOsc::kPitchShiftParameter, 1.0f);
    EXPECT_NEAR(osc.getPitchShiftRatio(), 2.0f, 1e-4f);  // 12 semitones of the layer's range
    EXPECT_EQ(voice().getGlobalOscVoice()->getModule(), global);
}

TEST_F(LayerTest, PolyphonyFadesTheOldestAndAFullPoolTakesTheOldestOver) {
    layer->addOsc("@TestSine", "osc1");
    layer->setPolyphony(4);
    for (unsigned char n = 60; n < 66; ++n) noteOn(n);
    EXPECT_EQ(playing(), 6);
    render(256);
    EXPECT_EQ(playing(), 4);
    for (int i = 0; i < 4; ++i) EXPECT_GE(voice(static_cast<std::size_t>(i)).note, 62);

    // 96 voices at most: a further note takes over the oldest.
    layer->setPolyphony(96);
    layer->shutup(false);
    render(128);
    for (int n = 0; n < 97; ++n) noteOn(static_cast<unsigned char>(n));
    EXPECT_EQ(playing(), 96);
    std::vector<int> notes;
    for (int i = 0; i < playing(); ++i) notes.push_back(voice(static_cast<std::size_t>(i)).note);
    EXPECT_EQ(std::count(notes.begin(), notes.end(), 96), 1) << "the 97th note sounds";
    EXPECT_EQ(std::count(notes.begin(), notes.end(), 0), 0) << "in place of the first";
}

TEST_F(LayerTest, QuietReleasedVoicesAreStolenFromSixteenOn) {
    auto* osc = layer->addOsc("@TestSine", "osc1");
    osc->setParameter(Vyk::VykOsc::kLevelParameter, 0.0f);  // silent, so released voices are quiet
    for (unsigned char n = 40; n < 50; ++n) noteOn(n);
    render(1024);
    for (unsigned char n = 40; n < 48; ++n) noteOff(n);  // 8 released, 2 held
    for (unsigned char n = 60; n < 65; ++n) noteOn(n);   // 15 playing
    render(256);
    EXPECT_EQ(playing(), 15);
    noteOn(70);  // the 16th
    render(256);
    EXPECT_EQ(playing(), 8);  // 2 + 5 held before, and the new one
    for (int i = 0; i < playing(); ++i) EXPECT_TRUE(voice(static_cast<std::size_t>(i)).noteIsOn);
}

TEST_F(LayerTest, MonoModeFadesThePreviousNote) {
    layer->addOsc("@TestSine", "osc1");
    layer->setPolyphony(1);
    noteOn(60);
    render(256);
    noteOn(64);
    render(512);
    ASSERT_EQ(playing(), 1);
    EXPECT_EQ(voice().note, 64);
}

TEST_F(LayerTest, ExclusiveZoneFadesTheOtherLayersOfTheZone) {
    Vyk::VykLayer* second = makeLayer("second");
    layer->addOsc("@TestSine", "osc1");
    second->addOsc("@TestSine", "osc2");
    noteOn(60);
    noteOn(62);
    render(256);
    // Zone 0 fades nothing.
    noteOn(64, 100, second);
    render(256);
    EXPECT_EQ(playing(), 2);

    layer->setExclusiveZone(3);
    second->setExclusiveZone(3);
    noteOn(65, 100, second);
    render(256);
    EXPECT_EQ(playing(), 0);
    EXPECT_EQ(playing(second), 2);

    // A layer whose voice got no oscillator voice fades nothing.
    Vyk::VykLayer* silent = makeLayer("silent");
    silent->setExclusiveZone(3);
    noteOn(70, 100, silent);
    EXPECT_FALSE(voice(0, second).isFadingOut());
}

TEST_F(LayerTest, SustainPedalHoldsTheRelease) {
    layer->addOsc("@TestSine", "osc1");
    shapeEnvelope(layer->addModulator("@ADSR", "env"));
    cc(64, 64);
    noteOn(69);
    render(4800);
    noteOff(69);
    const Stereo held = render(9600);
    EXPECT_EQ(playing(), 1);
    EXPECT_TRUE(voice().noteIsOn);
    EXPECT_GT(rmsOf(held.left, 4800, 4800), 0.05);
    cc(64, 63);  // released
    render(24000);
    EXPECT_EQ(playing(), 0);
}

TEST_F(LayerTest, ReleaseTriggeredOscillatorsStartAtNoteOffButNotOnAllNotesOff) {
    layer->addOsc("@TestSine", "osc1");
    layer->addOsc("@TestRelease", "rel");
    noteOn(60, 90);
    render(256);
    // Both oscillators play the note; the release-triggered one adds a voice
    // at note-off, started released.
    EXPECT_EQ(voice().getOscVoices().size(), 2u);
    noteOff(60);
    ASSERT_EQ(voice().getOscVoices().size(), 3u);
    EXPECT_FALSE(voice().getOscVoices()[2]->noteIsOn);
    EXPECT_EQ(voice().getOscVoices()[2]->getModule()->getUID(), "rel");

    layer->shutup(false);
    render(128);
    noteOn(61);
    cc(123, 0);
    EXPECT_EQ(voice().getOscVoices().size(), 2u);
    EXPECT_FALSE(voice().noteIsOn);
    EXPECT_EQ(layer->getHeldNotes(), 0);
}

TEST_F(LayerTest, PitchBendGlidesOverSixtyFourTicks) {
    auto* mod = static_cast<TestModLayer*>(layer->addModulator("@TestModLayer", "ml"));
    noteOn(60);
    char bendUp[4] = {char(0xE0), 0x7F, 0x7F, 0};
    layer->handleEvent(bendUp);
    EXPECT_FLOAT_EQ(mod->lastBend, 1.0f);  // modules that take layer MIDI hear it
    EXPECT_FLOAT_EQ(layer->getBendCurrent(), 1.0f);
    render(63 * 128);
    EXPECT_LT(layer->getBendCurrent(), std::pow(2.0f, 2.0f / 12.0f) - 1e-4f);
    render(128);
    EXPECT_NEAR(layer->getBendCurrent(), std::pow(2.0f, 2.0f / 12.0f), 1e-5f);

    // A glide in progress jumps to its aim at a note-on with no note held.
    char centre[4] = {char(0xE0), 0x00, 0x40, 0};
    layer->handleEvent(centre);
    render(128);
    noteOff(60);
    noteOn(62);
    EXPECT_FLOAT_EQ(layer->getBendCurrent(), 1.0f);
    EXPECT_EQ(layer->getBendTicksLeft(), 0);
}

TEST_F(LayerTest, ControlTicksApplyModulationLinks) {
    layer->addOsc("@TestSine", "osc1")->setParameter(Vyk::VykOsc::kLevelParameter, 1.0f);
    auto* mod = layer->addModulator("@TestModVoice", "mv");
    Vyk::PluginEvents::ModulationLinkRequest toOsc(mod, layer->getOscillators().findPluginByUID("osc1"),
                                                   Vyk::VykOsc::kLevelParameter, 0);
    hub.addModulationLink.notify(this, toOsc);
    // Value 0 scales the oscillator's level to 0 in every new voice.
    mod->setParameter(TestModVoice::kValue, 0.0f);
    noteOn(69);
    Stereo out = render(4800);
    EXPECT_LT(rms(out.left), 1e-6);
    // A change of the modulator reaches the playing voice at the next tick.
    mod->setParameter(TestModVoice::kValue, 1.0f);
    out = render(4800);
    EXPECT_GT(rmsOf(out.left, 256, 4000), 0.2);

    // A layer-wide modulator on the layer's own level.
    auto* layerMod = layer->addModulator("@TestModLayer", "ml");
    layerMod->setParameter(TestModLayer::kValue, 0.25f);
    Vyk::PluginEvents::ModulationLinkRequest toLayer(layerMod, layer, Vyk::VykLayer::kLevelParameter, 0);
    hub.addModulationLink.notify(this, toLayer);
    render(256);
    EXPECT_NEAR(layer->getOutputLevel(), 0.25f, 1e-6f);
    // A parameter reached by a link keeps its modulated value until the
    // next tick.
    layer->setParameter(Vyk::VykLayer::kLevelParameter, 0.8f);
    EXPECT_NEAR(layer->getOutputLevel(), 0.25f, 1e-6f);
    layer->krateProcessing();
    EXPECT_NEAR(layer->getOutputLevel(), 0.2f, 1e-6f);
    // Pan has no link: it takes its value at once.
    layer->setParameter(Vyk::VykLayer::kPanParameter, 0.3f);
    EXPECT_FLOAT_EQ(layer->getModulationProcessor()->getModulatedParameterValue(Vyk::VykLayer::kPanParameter), 0.3f);
}

TEST_F(LayerTest, EffectsOfTheStackProcessTheOutput) {
    layer->addOsc("@TestSine", "osc1")->setParameter(Vyk::VykOsc::kLevelParameter, 1.0f);
    noteOn(69);
    const double dry = rms(render(4800).left);

    // Pre-fader x2.
    layer->addEffect("@TestScale", "pre");
    EXPECT_NEAR(rms(render(4800).left) / dry, 2.0, 0.02);

    // A per-voice effect reaches the next note, not the playing one.
    layer->addEffect("@TestVoiceScale", "fv");
    EXPECT_NEAR(rms(render(4800).left) / dry, 2.0, 0.02);
    noteOff(69);
    layer->shutup(false);
    render(128);
    noteOn(69);
    EXPECT_NEAR(rms(render(4800).left) / dry, 4.0, 0.05);

    // A post-fader offset runs even when no voice sounds; level and pan are
    // not applied then. What the effects sound keeps the layer awake; once
    // they are silent it falls idle.
    Vyk::VykEffect* post = layer->addEffect("@TestOffset", "post");
    hub.effectProcessingLevelChanged.notify(this, Vyk::PluginEvents::ProcessingLevelChange("post", Vyk::kPostFaderLevel));
    layer->shutup(false);
    render(128);
    const Stereo silent = render(256);
    EXPECT_FLOAT_EQ(silent.left[100], 1.0f);
    EXPECT_FLOAT_EQ(silent.right[100], 1.0f);
    EXPECT_TRUE(layer->isActive());
    post->setParameter(5, 0.0f);
    render(256);
    EXPECT_FALSE(layer->isActive());

    layer->getLayerSettings().alwaysPlaying = true;
    render(128);
    EXPECT_TRUE(layer->isActive());
}

// A layer that always plays stays active after its last voice; once it has
// sounded nothing for a whole control period (its effects below -140 dBFS)
// it rests: nothing renders (its effects' renders are counted) and it sounds
// silence, until a note comes, which sounds as in a layer that never played.
TEST_F(LayerTest, AnAlwaysPlayingLayerRestsOnceSilentAndWakesWithTheNextNote) {
    Vyk::VykLayer* fresh = makeLayer("fresh");
    std::map<Vyk::VykLayer*, EngineTest::TestScale*> effects;
    for (Vyk::VykLayer* l : {layer, fresh}) {
        l->addOsc("@TestSine", l == layer ? "osc1" : "osc2")->setParameter(Vyk::VykOsc::kLevelParameter, 1.0f);
        effects[l] = static_cast<EngineTest::TestScale*>(l->addEffect("@TestScale", l == layer ? "pre1" : "pre2"));
        l->getLayerSettings().alwaysPlaying = true;
        l->applySettings();
    }
    noteOn(69);
    EXPECT_GT(rms(render(4096).left), 0.1);
    layer->shutup(false);
    render(128);
    // Still heard in the first period after the voice ended; resting from the next.
    render(256);
    ASSERT_TRUE(layer->isActive());
    ASSERT_TRUE(layer->isResting());
    const long rendered = effects[layer]->renderedFrames;
    const Stereo rest = render(48000);
    EXPECT_EQ(effects[layer]->renderedFrames, rendered) << "its effect rendered while it rested";
    EXPECT_TRUE(layer->isActive());
    for (std::size_t i = 0; i < rest.left.size(); ++i) ASSERT_EQ(rest.left[i], 0.0f) << i;

    noteOn(69);
    const Stereo woken = render(4096);
    EXPECT_FALSE(layer->isResting());
    noteOn(69, 100, fresh);
    const Stereo first = render(4096, fresh);
    float difference = 0.0f;
    for (std::size_t i = 0; i < woken.left.size(); ++i)
        difference = std::max({difference, std::fabs(woken.left[i] - first.left[i]), std::fabs(woken.right[i] - first.right[i])});
    EXPECT_EQ(difference, 0.0f) << "the note after the rest against the same note in a fresh layer";
    EXPECT_GT(rms(woken.left), 0.1);
}

// A controller that a layer-wide modulator takes while the layer is idle
// leaves the layer idle (an idle instance under a controller stream costs
// nothing), and what it moves lands before the next note: the note starts
// as it does where the same change came while a note sounded and had long
// landed, for every effect that smooths what modulation moves. So does a
// value set while the layer is idle (a host's parameter, the editor): on
// the modulator, on a macro that smooths its moves, or on the effect.
TEST_F(LayerTest, AControllerTakenWhileIdleLeavesTheLayerIdleAndLandsBeforeTheNextNote) {
    Vyk::PluginFactory::registerModule<Vyk::VykEffect, Vyk::Filter::VykSvf12>();
    Vyk::PluginFactory::registerModule<Vyk::VykEffect, Vyk::DiodeFilterEffect>();
    Vyk::PluginFactory::registerModule<Vyk::VykEffect, Vyk::Filter::VykBobFilter>();
    Vyk::PluginFactory::registerModule<Vyk::VykEffect, Vyk::WahEffect>();
    Vyk::PluginFactory::registerModule<Vyk::VykEffect, Vyk::PanEffect>();
    Vyk::PluginFactory::registerModule<Vyk::VykEffect, Vyk::VykDelay>();
    Vyk::PluginFactory::registerModule<Vyk::VykEffect, Vyk::VykModulatedDelay>();
    Vyk::PluginFactory::registerModule<Vyk::VykModulator, Vyk::VykMacroControl>();
    // How the change comes.
    enum class Road { controller, modulatorValue, macroValue, effectValue };
    // The parameter modulated, its value, and one other set first (-1:
    // none): the modulated delay without feedback, so that how long each
    // layer rang out changes nothing else. (The phaser sweeps while it
    // renders, so two layers whose tails differ meet the next note at
    // different points of the sweep.) Layer-wide, or one for each voice,
    // which the note's voices start.
    const struct {
        const char* tag;
        int parameter;
        float base;
        int other;
        float otherValue;
        bool perVoice;
    } cases[] = {
        {"@SVF", Vyk::Filter::kCutoffParameter, 0.8f, -1, 0.0f, false},
        {"@DIOD", Vyk::Filter::kCutoffParameter, 0.8f, -1, 0.0f, false},
        {"@BOBF", Vyk::Filter::kCutoffParameter, 0.8f, -1, 0.0f, false},
        {"@BOBF", Vyk::Filter::kCutoffParameter, 0.8f, -1, 0.0f, true},
        {"@Wah", Vyk::VykEffect::kDryWetParameter, 1.0f, -1, 0.0f, false},
        {"@Pan", Vyk::PanEffect::kPanParameter, 0.9f, -1, 0.0f, false},
        {"@Delay", Vyk::VykEffect::kDryWetParameter, 1.0f, -1, 0.0f, false},
        {"@ModDelay", Vyk::VykModulatedDelay::kDepthParameter, 0.8f, Vyk::VykModulatedDelay::kFeedbackParameter,
         0.5f, false},
    };
    int made = 0;
    for (const Road road : {Road::controller, Road::modulatorValue, Road::macroValue, Road::effectValue})
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.tag) + (c.perVoice ? " for each voice" : "") + ", road " +
                     std::to_string(int(road)));
        // A macro gliding its moves over 30 ms, as the content's presets
        // have them.
        const bool macro = road == Road::macroValue;
        const int modValue = macro ? Vyk::VykMacroControl::kFirstMacroParameter : TestModLayer::kValue;
        // The same layer twice: the change comes while a note sounds, or
        // once the layer is idle.
        Vyk::VykModulator* modulators[2] = {nullptr, nullptr};
        Vyk::VykEffect* effects[2] = {nullptr, nullptr};
        Vyk::VykLayer* layers2[2] = {nullptr, nullptr};
        for (int k = 0; k < 2; ++k) {
            Vyk::VykLayer* l = makeLayer("layer" + std::to_string(++made));
            auto* osc = static_cast<TestSine*>(l->addOsc("@TestSine", l->getUID() + ".osc"));
            osc->releaseFrames = 300;
            osc->setParameter(Vyk::VykOsc::kLevelParameter, 0.5f);
            Vyk::VykEffect* effect = l->addEffect(c.tag, l->getUID() + ".fx");
            ASSERT_NE(effect, nullptr);
            if (c.perVoice)
                hub.effectProcessingLevelChanged.notify(
                    this, Vyk::PluginEvents::ProcessingLevelChange(effect->getUID(), Vyk::kPerVoiceLevel));
            ASSERT_EQ(effect->getProcessingLevel(), c.perVoice ? Vyk::kPerVoiceLevel : Vyk::kPreFaderLevel);
            // A delay's lines in place before the notes.
            effect->waitForContent();
            if (c.other >= 0) effect->setParameter(c.other, c.otherValue);
            effect->setParameter(c.parameter, c.base);
            Vyk::VykModulator* mod = l->addModulator(macro ? "lMAC" : "@TestModLayer", l->getUID() + ".ml");
            ASSERT_NE(mod, nullptr);
            hub.modulatorProcessingLevelChanged.notify(
                this, Vyk::PluginEvents::ProcessingLevelChange(mod->getUID(), Vyk::kPreFaderLevel));
            if (macro) {
                static_cast<Vyk::VykMacroControl*>(mod)->getMacroSettings().setTime(0, 30.0f);
                mod->settingsClosed();
            }
            mod->setParameter(modValue, 1.0f);
            hub.addModulationLink.notify(this, Vyk::PluginEvents::ModulationLinkRequest(mod, effect, c.parameter, 0));
            layers2[k] = l;
            modulators[k] = mod;
            effects[k] = effect;
        }
        // As the instrument plays a layer: rendered and ticked only while
        // it is active, a tick every 128 frames.
        auto play = [&](Vyk::VykLayer* l, int ticks, Stereo* out) {
            std::vector<float> left(kTick), right(kTick);
            float* outputs[2] = {left.data(), right.data()};
            for (int t = 0; t < ticks; ++t) {
                std::fill(left.begin(), left.end(), 0.0f);
                std::fill(right.begin(), right.end(), 0.0f);
                if (l->isActive()) {
                    l->render(nullptr, outputs, 0, kTick);
                    l->krateProcessing();
                }
                if (out) {
                    out->left.insert(out->left.end(), left.begin(), left.end());
                    out->right.insert(out->right.end(), right.begin(), right.end());
                }
            }
        };
        auto change = [&](int k) {
            switch (road) {
                case Road::controller:
                    modulators[k]->setParameter(modValue, 0.3f);
                    cc(1, 10, layers2[k]);
                    break;
                case Road::modulatorValue: modulators[k]->setParameter(modValue, 0.3f); break;
                case Road::macroValue:
                    // Its smoothing reset just before (its settings closed, a
                    // new rate), with no tick since.
                    modulators[k]->settingsClosed();
                    modulators[k]->setParameter(modValue, 0.3f);
                    break;
                case Road::effectValue: effects[k]->setParameter(c.parameter, 0.5f * c.base); break;
            }
        };
        Stereo next[2];
        for (int k = 0; k < 2; ++k) {
            Vyk::VykLayer* l = layers2[k];
            // The same random start (an LFO's phase) for both.
            RandomGenerator::randseed.store(568731u);
            noteOn(60, 100, l);
            play(l, 40, nullptr);
            if (k == 0) change(k);
            play(l, 80, nullptr);
            noteOff(60, l);
            for (int t = 0; t < 2000 && l->isActive(); ++t) play(l, 1, nullptr);
            ASSERT_FALSE(l->isActive()) << "the layer fell idle";
            if (k == 1) {
                change(k);
                EXPECT_FALSE(l->isActive()) << "a change woke the idle layer";
            }
            play(l, 80, nullptr);
            EXPECT_FALSE(l->isActive()) << "the layer woke while nothing played";
            noteOn(64, 100, l);
            play(l, 20, &next[k]);
        }
        const double peak = std::max(*std::max_element(next[0].left.begin(), next[0].left.end()),
                                     *std::max_element(next[0].right.begin(), next[0].right.end()));
        ASSERT_GT(peak, 0.01);
        float worst = 0.0f;
        for (std::size_t i = 0; i < next[0].left.size(); ++i)
            worst = std::max({worst, std::fabs(next[1].left[i] - next[0].left[i]),
                              std::fabs(next[1].right[i] - next[0].right[i])});
        EXPECT_LT(20.0 * std::log10(std::max(double(worst), 1e-30) / peak), -80.0)
            << "the note after the idle change starts elsewhere than after the same change made long before";
    }
}

TEST_F(LayerTest, ControllersReachModulesThatTakeLayerMidi) {
    auto* mv = static_cast<TestModVoice*>(layer->addModulator("@TestModVoice", "mv"));
    auto* ml = static_cast<TestModLayer*>(layer->addModulator("@TestModLayer", "ml"));
    auto* fx = static_cast<EngineTest::TestScale*>(layer->addEffect("@TestScale", "fx"));
    cc(1, 64);
    EXPECT_EQ(mv->controllers, 1);
    EXPECT_EQ(ml->controllers, 1);
    EXPECT_EQ(fx->controllers, 0);  // no layer-MIDI flag
}

TEST_F(LayerTest, RemovedMainEnvelopeLeavesLaterVoicesToTheirOscillators) {
    layer->addOsc("@TestSine", "osc1");
    shapeEnvelope(layer->addModulator("@ADSR", "env"));
    noteOn(60);
    render(256);
    EXPECT_NE(voice().getMainEnvelopeVoice(), nullptr);
    hub.removePluginRequested.notify(this, std::string("env"));
    EXPECT_EQ(voice().getMainEnvelopeVoice(), nullptr);
    EXPECT_TRUE(voice().getModulatorVoices().empty());
    noteOff(60);
    noteOn(61);
    render(48000);
    EXPECT_EQ(playing(), 2);  // nothing ends them
}

TEST_F(LayerTest, RenderingAllocatesNothingAndStaysFinite) {
    layer->addOsc("@SAnlg", "osc1");
    layer->addOsc("@TestSine", "osc2");
    shapeEnvelope(layer->addModulator("@ADSR", "env"));
    layer->addEffect("@TestScale", "pre");
    layer->addEffect("@TestVoiceScale", "fv");
    for (unsigned char n = 48; n < 72; n += 3) noteOn(n);
    Stereo out;
    out.left.assign(4096, 0.0f);
    out.right.assign(4096, 0.0f);
    renderInto(out);  // warm up
    {
        ScopedAllocationCounter allocations;
        for (int i = 0; i < 4; ++i) renderInto(out);
        // Note starts and ends make no allocation while no link is made.
        noteOn(80);
        noteOff(48);
        cc(64, 127);
        cc(64, 0);
        renderInto(out);
        EXPECT_EQ(allocations.count(), 0u);
    }
    EXPECT_TRUE(allFinite(out.left) && allFinite(out.right));
    EXPECT_FALSE(hasSubnormal(out.left));
}

TEST_F(LayerTest, MidiPlayersTransformAndScheduleTheLayersNotes) {
    TestDoubles::TestMidiPlayer::registerClass();
    auto* sine = static_cast<TestSine*>(layer->addOsc("@TestSine", "osc1"));
    sine->releaseFrames = 0;
    auto* player = static_cast<TestDoubles::TestMidiPlayer*>(layer->addMidiPlayer("@TestMidiPlayer", "p"));
    ASSERT_NE(player, nullptr);
    EXPECT_EQ(player->getOwnerLayer(), layer);
    player->transpose = 12;
    player->noteOffAfter = 64;
    noteOn(57);
    ASSERT_EQ(playing(), 1);
    EXPECT_EQ(voice().note, 69);
    // The scheduled note-off ends the sound at frame 64 of the slice.
    const Stereo out = render(256);
    EXPECT_EQ(lastAbove(out.left, 1e-6f), 63u);
    EXPECT_EQ(playing(), 0);
    EXPECT_FALSE(player->hasScheduledEvents());

    // A swallowed message leaves the layer untouched.
    player->swallowController = 64;
    cc(64, 127);
    EXPECT_FALSE(layer->getVoiceManager()->isSustainPedalDown(0));
}

TEST_F(LayerTest, ModulesRemovedOrReplacedWhileNotesPlayLeaveTheVoicesSound) {
    layer->addOsc("@TestSine", "osc1");
    layer->addOsc("@TestSine", "osc2");
    layer->addEffect("@TestVoiceScale", "fv");
    shapeEnvelope(layer->addModulator("@ADSR", "env"));
    noteOn(60);
    noteOn(64);
    render(1024);
    hub.removePluginRequested.notify(this, std::string("osc1"));
    hub.removePluginRequested.notify(this, std::string("fv"));
    EXPECT_EQ(voice(0).getOscVoices().size(), 1u);
    EXPECT_TRUE(voice(0).getFilterVoices().empty());
    const Stereo after = render(1024);
    EXPECT_TRUE(allFinite(after.left));
    EXPECT_GT(rms(after.left), 0.01);

    // A program read into the playing layer silences it and replaces every
    // module; the next notes play the new modules.
    picojson::value program = Corvane::Json::emptyObject();
    layer->getProgramState(program, false);
    ASSERT_TRUE(layer->setProgramState(program, false));
    render(256);
    EXPECT_EQ(playing(), 0);
    noteOn(67);
    EXPECT_EQ(voice().getOscVoices().size(), 1u);
    EXPECT_EQ(voice().getOscVoices()[0]->getModule()->getUID(), "_copy_osc2");
    EXPECT_GT(rms(render(2048).left), 0.01);

    // Stopping the layer with notes playing and starting it again.
    layer->stop();
    layer->start(&hub);
    EXPECT_EQ(playing(), 0);
    noteOn(60);
    EXPECT_GT(rms(render(2048).left), 0.01);
}

// The layer's voice manager renders its voices four at a time, those left
// over two at a time (their module voices can then run side by side). A
// chord of seven notes (a group of four, a pair and one) through a resonant
// diode ladder, and through a two-pole filter (four settled voices in one
// pass), renders as the manager's base renders it, one voice after
// another: the same samples (to the bit until a voice ends; then only the
// order of the sum may differ) and the same playing voices in the same
// order, with equal channels (the ladders run four or two together) and
// with panned ones (each alone), while the voices end one by one in the
// middle of blocks and leave groups with fewer voices.
TEST_F(LayerTest, VoicesRenderedInPairsSoundAsRenderedOneByOne) {
    Vyk::PluginFactory::registerModule<Vyk::VykEffect, Vyk::DiodeFilterEffect>();
    Vyk::PluginFactory::registerModule<Vyk::VykEffect, Vyk::Filter::VykSvf12>();
    const unsigned char notes[] = {45, 52, 57, 61, 64, 67, 69};
    std::string tag;
    auto build = [this, &tag](Vyk::VykLayer* l, float pan) {
        auto* osc = static_cast<TestSine*>(l->addOsc("@TestSine", l->getUID() + ".osc"));
        osc->releaseFrames = 300;
        osc->setParameter(Vyk::VykOsc::kLevelParameter, 0.5f);
        osc->setParameter(Vyk::VykOsc::kPanParameter, pan);
        Vyk::VykEffect* filter = l->addEffect(tag, l->getUID() + ".filter");
        ASSERT_NE(filter, nullptr);
        filter->setParameter(Vyk::Filter::kCutoffParameter, 0.6f);
        filter->setParameter(Vyk::Filter::kRezParameter, 0.7f);
        // A filter per voice.
        hub.effectProcessingLevelChanged.notify(
            this, Vyk::PluginEvents::ProcessingLevelChange(filter->getUID(), Vyk::kPerVoiceLevel));
    };
    int round = 0;
    for (const char* filterTag : {"@DIOD", "@SVF"})
    for (const float pan : {0.5f, 0.2f}) {
        tag = filterTag;
        SCOPED_TRACE(tag + " " + std::to_string(pan));
        ++round;
        Vyk::VykLayer* paired = makeLayer("paired" + std::to_string(round));
        Vyk::VykLayer* reference = makeLayer("reference" + std::to_string(round));
        Stereo outPaired, outReference;
        for (Vyk::VykLayer* l : {paired, reference}) {
            build(l, pan);
            for (unsigned char key : notes) noteOn(key, 100, l);
        }
        Corvane::IVoiceManager* managerPaired = paired->getVoiceManager();
        Corvane::IVoiceManager* managerReference = reference->getVoiceManager();
        constexpr int kBlock = 256;
        const int firstRelease = 2 * kBlock;
        for (int block = 0; block < 16; ++block) {
            // Note k ends after block k + 2.
            if (block >= 2 && block < 9)
                for (Vyk::VykLayer* l : {paired, reference}) noteOff(notes[block - 2], l);
            for (Stereo* out : {&outPaired, &outReference}) {
                out->left.resize(out->left.size() + kBlock, 0.0f);
                out->right.resize(out->right.size() + kBlock, 0.0f);
            }
            for (int tick = 0; tick < kBlock; tick += kTick) {
                const std::size_t at = outPaired.left.size() - kBlock + static_cast<std::size_t>(tick);
                float* toPaired[2] = {outPaired.left.data() + at, outPaired.right.data() + at};
                float* toReference[2] = {outReference.left.data() + at, outReference.right.data() + at};
                managerPaired->renderMix(nullptr, toPaired, 0, kTick);
                managerReference->Corvane::IVoiceManager::renderMix(nullptr, toReference, 0, kTick);
                paired->krateProcessing();
                reference->krateProcessing();
            }
            if (playing(paired)) {
                ASSERT_EQ(voice(0, paired).getFilterVoices().size(), 1u);
            }
            ASSERT_EQ(playing(paired), playing(reference)) << block;
            for (int i = 0; i < playing(paired); ++i)
                EXPECT_EQ(voice(static_cast<std::size_t>(i), paired).note, voice(static_cast<std::size_t>(i), reference).note);
        }
        EXPECT_EQ(playing(paired), 0);
        ASSERT_GT(rms(outPaired.left), 0.05);
        EXPECT_EQ(pan == 0.5f, outPaired.left == outPaired.right);
        for (std::size_t i = 0; i < static_cast<std::size_t>(firstRelease); ++i) {
            ASSERT_EQ(outPaired.left[i], outReference.left[i]) << i;
            ASSERT_EQ(outPaired.right[i], outReference.right[i]) << i;
        }
        double worst = 0.0;
        for (std::size_t i = 0; i < outPaired.left.size(); ++i)
            worst = std::max({worst, std::fabs(double(outPaired.left[i]) - outReference.left[i]),
                              std::fabs(double(outPaired.right[i]) - outReference.right[i])});
        EXPECT_LT(worst, 1e-6);
    }
}
