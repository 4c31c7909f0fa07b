// The MIDI-driven modulators inside a layer of an instrument: the layer
// hands them its controllers and channel pressure, and its voices their
// notes; what they output reaches other modules through links at the
// control ticks.

#include "src/products/vykEngine/modulators/VykMidiCC.h"
#include "src/products/vykEngine/modulators/VykNoteModulators.h"

#include "src/products/vykEngine/InstrumentFixture.h"
#include "support/AudioAnalysis.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace InstrumentTests;

namespace {

// Each test loads one or more layers, adds modulators to them by tag and uid, and sends MIDI in
// one of two ways: straight into the instrument with message(), or as events of a rendered block.
// Voices and layer state can be read right after message(), while anything that travels through a
// link needs rendered frames first.
class MidiModulatorsInALayer : public InstrumentTest {
protected:
    void SetUp() override {
        InstrumentTest::SetUp();
        instrument = make();
    }
    // Loads layers into the instrument; `layer` is the first.
    void loadLayers(const std::string& layers) {
        // A failed assertion here leaves only this helper and the test body runs on, so `layer`
        // stays null or keeps its old value in that case.
        ASSERT_TRUE(load(*instrument, preset(layers)));
        layer = layerAt(*instrument, 0);
        ASSERT_NE(layer, nullptr);
    }
    // A layer with one real oscillator, ticked whether it sounds or not.
    static std::string oscLayer(const std::string& uid) {
        return InstrumentTests::layer(uid, module("@SAnlg", "osc1"), "", "", alwaysPlaying());
    }

    // The link is requested through the hub rather than set on either module, so the tests take
    // the same event path as other senders of a link request. `output` picks which of the source's
    // outputs drives `parameter`.
    void link(Vyk::VykModulator* from, Vyk::VykPlugin* to, int parameter, int output = 0) {
        Vyk::PluginEvents::ModulationLinkRequest request(from, to, parameter, output);
        hub.addModulationLink.notify(this, request);
    }
    // A message through the instrument's own MIDI handling (as between two
    // pieces of a block).
    void message(unsigned char status, unsigned char a, unsigned char b = 0) {
        // Status bytes start at 0x80, which a signed char cannot hold as a positive number, hence
        // the explicit casts.
        char bytes[4] = {static_cast<char>(status), static_cast<char>(a), static_cast<char>(b), 0};
        instrument->handleEvent(bytes);
    }
    void noteOn(unsigned char note, unsigned char velocity = 100) { message(0x90, note, velocity); }
    void noteOff(unsigned char note) { message(0x80, note, 0); }
    void renderFrames(int frames) { render(*instrument, frames); }
    // The value of every playing voice of a module, in playing order.
    static std::vector<float> values(Vyk::VykModulator* m, int output = 0) {
        // The result has one entry per playing voice, so it is empty when nothing plays; callers
        // that index it rely on a voice being there.
        std::vector<float> out;
        Corvane::IVoiceManager* manager = m->getVoiceManager();
        for (int i = 0; i < manager->getNumPlayingVoices(); ++i)
            out.push_back(static_cast<Vyk::VykModulator::ModulatorVoice*>(
                              manager->getPlayingVoice(static_cast<std::size_t>(i)))
                              ->getModulationValue(output));
        return out;
    }

    Vyk::VykInstrument* instrument = nullptr;
    Vyk::VykLayer* layer = nullptr;
};

}  // namespace

TEST_F(MidiModulatorsInALayer, LearntControllerOnAnyChannelDrivesTheLayerLevel) {
    loadLayers(InstrumentTests::layer("l1", "", "", "", alwaysPlaying()));
    auto* m = layer->addModulator("nCC", "cc");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->getProcessingLevel(), Vyk::kPreFaderLevel);
    link(m, layer, Vyk::VykLayer::kLevelParameter);
    m->setParameter(Vyk::VykMidiCC::kLearnParameter, 1.0f);

    // The controller arrives while learning is on, so this one message both chooses controller 74
    // and supplies the value 100.
    render(*instrument, 256, {cc(0, 74, 100)});
    EXPECT_EQ(m->getParameter(Vyk::VykMidiCC::kControllerParameter), 74.0f / 127.0f);
    EXPECT_EQ(m->getParameter(Vyk::VykMidiCC::kLearnParameter), 0.0f);
    // A further block gives the control tick time to carry the new value through the link before
    // the level is read.
    renderFrames(256);
    EXPECT_NEAR(layer->getOutputLevel(), 100.0f / 127.0f, 1e-6f);

    // 0xBF is a controller message with channel bits 15, whereas 74 was learnt on channel bits 0;
    // the level must still move.
    render(*instrument, 256, {{0, 0xBF, 74, 20}});  // channel 16
    renderFrames(256);
    EXPECT_NEAR(layer->getOutputLevel(), 20.0f / 127.0f, 1e-6f);
    // Neither number is the learnt 74, so the level has to stay at 20/127 although both carry 127.
    render(*instrument, 256, {cc(0, 1, 127), cc(0, 7, 127)});
    renderFrames(256);
    EXPECT_NEAR(layer->getOutputLevel(), 20.0f / 127.0f, 1e-6f);
}

TEST_F(MidiModulatorsInALayer, ChannelPressureReachesTheLayersVoicesAtLevelZero) {
    loadLayers(oscLayer("l1"));
    auto* m = layer->addModulator("nAft", "at");
    ASSERT_EQ(m->getProcessingLevel(), Vyk::kPreFaderLevel);
    message(0xD2, 90);
    EXPECT_EQ(values(m), std::vector<float>{90.0f / 127.0f});

    // The level change is addressed by uid, so "at" must match the name given to addModulator.
    // From here on the module has a voice per note instead of a single one.
    hub.modulatorProcessingLevelChanged.notify(this, Vyk::PluginEvents::ProcessingLevelChange("at", Vyk::kPerVoiceLevel));
    ASSERT_EQ(m->getProcessingLevel(), Vyk::kPerVoiceLevel);
    noteOn(60);
    noteOn(64);
    message(0xD0, 64);
    EXPECT_EQ(values(m), (std::vector<float>{64.0f / 127.0f, 64.0f / 127.0f}));
    noteOn(67);
    const std::vector<float> after = values(m);
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[2], 0.0f) << "a note after the last pressure sits at Min";
    EXPECT_EQ(after[0], 64.0f / 127.0f);
}

TEST_F(MidiModulatorsInALayer, NoteCountCountsTheLayersHeldNotes) {
    loadLayers(oscLayer("l1") + "," + oscLayer("l2"));
    Vyk::VykLayer* other = layerAt(*instrument, 1);
    ASSERT_NE(other, nullptr);
    auto* m = layer->addModulator("nCnt", "count");
    ASSERT_EQ(m->getProcessingLevel(), Vyk::kPreFaderLevel);
    // Reads the three outputs of the first playing voice. Indexing without a check works because a
    // module at this level has its one voice even with no note held.
    auto outputs = [m] { return std::vector<float>{values(m, 0)[0], values(m, 1)[0], values(m, 2)[0]}; };
    EXPECT_EQ(outputs(), (std::vector<float>{0.0f, 0.0f, 0.0f}));
    noteOn(60);
    // One held note gives 1/48 on the total, 1 on the second output and 0 on the third, which
    // rises only once a second note is held.
    EXPECT_EQ(outputs(), (std::vector<float>{1.0f / 48.0f, 1.0f, 0.0f}));
    // Another layer's note (that layer alone hears it).
    char otherNote[4] = {static_cast<char>(0x90), 64, 100, 0};
    other->handleEvent(otherNote);
    EXPECT_EQ(outputs(), (std::vector<float>{1.0f / 48.0f, 1.0f, 0.0f}));
    noteOn(64);
    EXPECT_EQ(outputs(), (std::vector<float>{2.0f / 48.0f, 1.0f, 1.0f}));
    noteOff(60);
    noteOff(64);
    // A stray note-off must not take the count below zero. If it did, the single note pressed next
    // would read 0 instead of 1/48.
    noteOff(67);  // never pressed
    EXPECT_EQ(outputs(), (std::vector<float>{0.0f, 0.0f, 0.0f}));
    noteOn(50);
    EXPECT_EQ(outputs(), (std::vector<float>{1.0f / 48.0f, 1.0f, 0.0f}));
}

TEST_F(MidiModulatorsInALayer, EachLayerVoiceKeepsItsNoteVelocityAndReleaseVelocity) {
    loadLayers(oscLayer("l1"));
    auto* position = layer->addModulator("nPos", "pos");
    auto* velocity = layer->addModulator("nVel", "vel");
    auto* release = layer->addModulator("nOffVel", "off");
    for (auto* m : {position, velocity, release}) ASSERT_EQ(m->getProcessingLevel(), Vyk::kPerVoiceLevel);

    noteOn(72, 30);
    noteOn(48, 110);
    EXPECT_EQ(values(position), (std::vector<float>{72.0f / 127.0f, 48.0f / 127.0f}));
    // Output 2 is the note an octave lower: 72 - 12 = 60 and 48 - 12 = 36.
    EXPECT_EQ(values(position, 2), (std::vector<float>{60.0f / 127.0f, 36.0f / 127.0f}));
    EXPECT_EQ(values(velocity), (std::vector<float>{30.0f / 127.0f, 110.0f / 127.0f}));
    EXPECT_EQ(values(release), (std::vector<float>{0.0f, 0.0f}));
    // Sent with message() because noteOff() uses velocity 0, which would map to the same 0 the
    // voice already shows. The released voice is still listed as playing, so both entries remain.
    message(0x80, 72, 64);
    EXPECT_EQ(values(release), (std::vector<float>{64.0f / 127.0f, 0.0f}));
}

// Velocity to the oscillator's level: a soft note sounds as the same note
// played at the level its velocity maps to.
TEST_F(MidiModulatorsInALayer, VelocityScalesTheOscillatorLevel) {
    loadLayers(InstrumentTests::layer("l1", module("@SAnlg", "osc1")));
    auto* osc = dynamic_cast<Vyk::VykOsc*>(instrument->getPluginsRegistry()->find("osc1"));
    ASSERT_NE(osc, nullptr);
    osc->setParameter(Vyk::VykOsc::kLevelParameter, 1.0f);
    auto* velocity = layer->addModulator("nVel", "vel");
    link(velocity, osc, Vyk::VykOsc::kLevelParameter);

    auto loudness = [&](unsigned char v) {
        const Stereo out = render(*instrument, 9600, {on(0, 69, v)});
        render(*instrument, 256, {off(0, 69)});
        // Ends the sounding voices and renders a little more, so that no tail of this note leaks
        // into the next measurement; the check below confirms that none is left.
        layer->shutup(false);
        render(*instrument, 512);
        EXPECT_EQ(playingVoices(*instrument), 0);
        // The first 2048 frames are skipped to leave out the start of the note; 2048 + 7168 = 9216
        // stays inside the 9600 rendered.
        return TestSupport::rms(out.left.data() + 2048, 7168);
    };
    const double soft = loudness(40);
    const double loud = loudness(127);
    EXPECT_GT(loud, 0.1);
    EXPECT_LT(soft, loud * 0.9);

    // The reference: no link, the level set to what velocity 40 maps to.
    hub.removeModulationLink.notify(this, Vyk::PluginEvents::ModulationLinkIndex(velocity, 0));
    osc->setParameter(Vyk::VykOsc::kLevelParameter, 40.0f / 127.0f);
    // With the link gone, a note at velocity 127 must match the soft one within one percent, so
    // velocity 40 acted on the loudness through the level alone.
    EXPECT_NEAR(loudness(127) / soft, 1.0, 0.01);
}
