// The MIDI-driven modulators inside a layer: the layer hands them its
// controllers and channel pressure, and its voices their notes; what they
// output reaches other modules through links at the control ticks.

#include "src/products/vykEngine/modulators/VykMidiCC.h"
#include "src/products/vykEngine/modulators/VykNoteModulators.h"

#include "src/products/vykEngine/LayerFixture.h"
#include "support/AudioAnalysis.h"

#include <gtest/gtest.h>

#include <vector>

using namespace LayerTests;

namespace {

class MidiModulatorsInALayer : public LayerTest {
protected:
    void SetUp() override {
        LayerTest::SetUp();
        using Vyk::PluginFactory;
        PluginFactory::registerModule<Vyk::VykModulator, Vyk::VykNoteVelocity>();
        PluginFactory::registerModule<Vyk::VykModulator, Vyk::VykNoteOffVelocity>();
        PluginFactory::registerModule<Vyk::VykModulator, Vyk::VykNoteCount>();
        PluginFactory::registerModule<Vyk::VykModulator, Vyk::VykMidiCC>();
        PluginFactory::registerModule<Vyk::VykModulator, Vyk::VykAftertouch>();
        PluginFactory::registerModule<Vyk::VykModulator, Vyk::VykNotePosition>();
    }

    void link(Vyk::VykModulator* from, Vyk::VykPlugin* to, int parameter, int output = 0) {
        Vyk::PluginEvents::ModulationLinkRequest request(from, to, parameter, output);
        hub.addModulationLink.notify(this, request);
    }
    void message(unsigned char status, unsigned char a, unsigned char b = 0, Vyk::VykLayer* l = nullptr) {
        char bytes[4] = {static_cast<char>(status), static_cast<char>(a), static_cast<char>(b), 0};
        (l ? l : layer)->handleEvent(bytes);
    }
    // The value of every playing voice of a module, in playing order.
    static std::vector<float> values(Vyk::VykModulator* m, int output = 0) {
        std::vector<float> out;
        Corvane::IVoiceManager* manager = m->getVoiceManager();
        for (int i = 0; i < manager->getNumPlayingVoices(); ++i)
            out.push_back(static_cast<Vyk::VykModulator::ModulatorVoice*>(
                              manager->getPlayingVoice(static_cast<std::size_t>(i)))
                              ->getModulationValue(output));
        return out;
    }
};

}  // namespace

TEST_F(MidiModulatorsInALayer, LearntControllerOnAnyChannelDrivesTheLayerLevel) {
    auto* m = layer->addModulator("nCC", "cc");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->getProcessingLevel(), Vyk::kPreFaderLevel);
    link(m, layer, Vyk::VykLayer::kLevelParameter);
    m->setParameter(Vyk::VykMidiCC::kLearnParameter, 1.0f);

    cc(74, 100);
    EXPECT_EQ(m->getParameter(Vyk::VykMidiCC::kControllerParameter), 74.0f / 127.0f);
    EXPECT_EQ(m->getParameter(Vyk::VykMidiCC::kLearnParameter), 0.0f);
    render(256);
    EXPECT_NEAR(layer->getOutputLevel(), 100.0f / 127.0f, 1e-6f);

    message(0xBF, 74, 20);  // channel 16
    render(256);
    EXPECT_NEAR(layer->getOutputLevel(), 20.0f / 127.0f, 1e-6f);
    cc(1, 127);
    cc(7, 127);
    render(256);
    EXPECT_NEAR(layer->getOutputLevel(), 20.0f / 127.0f, 1e-6f);
}

TEST_F(MidiModulatorsInALayer, ChannelPressureReachesTheLayersVoicesAtLevelZero) {
    layer->addOsc("@TestSine", "osc1");
    auto* m = layer->addModulator("nAft", "at");
    ASSERT_EQ(m->getProcessingLevel(), Vyk::kPreFaderLevel);
    message(0xD2, 90);
    EXPECT_EQ(values(m), std::vector<float>{90.0f / 127.0f});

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
    Vyk::VykLayer* other = makeLayer("layer2");
    auto* m = layer->addModulator("nCnt", "count");
    ASSERT_EQ(m->getProcessingLevel(), Vyk::kPreFaderLevel);
    auto outputs = [m] { return std::vector<float>{values(m, 0)[0], values(m, 1)[0], values(m, 2)[0]}; };
    EXPECT_EQ(outputs(), (std::vector<float>{0.0f, 0.0f, 0.0f}));
    noteOn(60);
    EXPECT_EQ(outputs(), (std::vector<float>{1.0f / 48.0f, 1.0f, 0.0f}));
    noteOn(64, 100, other);  // another layer's note
    noteOn(64);
    EXPECT_EQ(outputs(), (std::vector<float>{2.0f / 48.0f, 1.0f, 1.0f}));
    noteOff(60);
    noteOff(64);
    noteOff(67);  // never pressed
    EXPECT_EQ(outputs(), (std::vector<float>{0.0f, 0.0f, 0.0f}));
    noteOn(50);
    EXPECT_EQ(outputs(), (std::vector<float>{1.0f / 48.0f, 1.0f, 0.0f}));
}

TEST_F(MidiModulatorsInALayer, EachLayerVoiceKeepsItsNoteVelocityAndReleaseVelocity) {
    layer->addOsc("@TestSine", "osc1");
    auto* position = layer->addModulator("nPos", "pos");
    auto* velocity = layer->addModulator("nVel", "vel");
    auto* release = layer->addModulator("nOffVel", "off");
    for (auto* m : {position, velocity, release}) ASSERT_EQ(m->getProcessingLevel(), Vyk::kPerVoiceLevel);

    noteOn(72, 30);
    noteOn(48, 110);
    EXPECT_EQ(values(position), (std::vector<float>{72.0f / 127.0f, 48.0f / 127.0f}));
    EXPECT_EQ(values(position, 2), (std::vector<float>{60.0f / 127.0f, 36.0f / 127.0f}));
    EXPECT_EQ(values(velocity), (std::vector<float>{30.0f / 127.0f, 110.0f / 127.0f}));
    EXPECT_EQ(values(release), (std::vector<float>{0.0f, 0.0f}));
    message(0x80, 72, 64);
    EXPECT_EQ(values(release), (std::vector<float>{64.0f / 127.0f, 0.0f}));
}

// Velocity to the oscillator's level: a soft note sounds as the same note
// played at the level its velocity maps to.
TEST_F(MidiModulatorsInALayer, VelocityScalesTheOscillatorLevel) {
    auto* osc = layer->addOsc("@TestSine", "osc1");
    osc->setParameter(Vyk::VykOsc::kLevelParameter, 1.0f);
    auto* velocity = layer->addModulator("nVel", "vel");
    link(velocity, osc, Vyk::VykOsc::kLevelParameter);

    auto loudness = [&](unsigned char v) {
        noteOn(69, v);
        const Stereo out = render(4800);
        noteOff(69);
        layer->shutup(false);
        render(128);
        return TestSupport::rms(out.left.data() + 1024, 3072);
    };
    const double soft = loudness(40);
    const double loud = loudness(127);
    EXPECT_GT(loud, 0.1);
    EXPECT_LT(soft, loud * 0.9);

    // The reference: no link, the level set to what velocity 40 maps to.
    hub.removeModulationLink.notify(this, Vyk::PluginEvents::ModulationLinkIndex(velocity, 0));
    osc->setParameter(Vyk::VykOsc::kLevelParameter, 40.0f / 127.0f);
    EXPECT_NEAR(loudness(127) / soft, 1.0, 0.01);
}
