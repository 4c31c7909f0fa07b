// The product through its AAX module: what a host's scan sees, parameters
// and chunks of a live instance, and a note sent as packets sounding as it
// does through the VST plug-in under vst-render.
#include "PlumroseAax.h"

#include "support/AudioAnalysis.h"
#include "support/WavFile.h"

#include <cmath>

using namespace AaxWrapperTest;
using AaxHost::Field;

namespace {
class RenderPlumroseAax : public PlumroseAaxTest {};
}  // namespace

TEST_F(RenderPlumroseAax, TheScanShowsOneStereoInstrument) {
    const AaxHost::Effect& e = effect();
    EXPECT_EQ("com.Ostreline.Plumrose 2.vst2aax", e.id);
    EXPECT_EQ("Ostreline", host->description().manufacturer);
    EXPECT_EQ(std::vector<std::string>{"Plumrose 2"}, host->description().packages);
    EXPECT_EQ(std::vector<uint32_t>{AAX_ePlugInCategory_SWGenerators}, e.categories);
    ASSERT_EQ(1u, e.components.size());
    const AaxHost::Component& c = e.components[0];
    EXPECT_EQ(AAX_FourCC("TSTR"), c.properties.at(AAX_eProperty_PlugInID_AudioSuite));
    EXPECT_EQ(AAX_FourCC("PtsV"), c.properties.at(AAX_eProperty_ProductID));
    EXPECT_NE(0, c.properties.at(AAX_eProperty_PlugInID_Native));
    EXPECT_EQ(AAX_eStemFormat_Stereo, c.properties.at(AAX_eProperty_InputStemFormat));
    EXPECT_EQ(AAX_eStemFormat_Stereo, c.properties.at(AAX_eProperty_OutputStemFormat));
    EXPECT_EQ(1, c.properties.at(AAX_eProperty_CanBypass));
    EXPECT_EQ(0u, c.properties.count(AAX_eProperty_UsesClientGUI)) << "the instrument has its editor";
    // Together with the six properties read above, this rules out any further one.
    EXPECT_EQ(6u, c.properties.size());
    const Field::Kind kinds[] = {Field::AudioIn,  Field::AudioOut, Field::BufferLength, Field::SampleRate, Field::Clock,
                                 Field::MidiNode, Field::MidiNode, Field::MidiNode,     Field::PrivateData};
    // The order of the fields is part of the check. The null test is fatal because the next line
    // reads through the pointer.
    for (AAX_CFieldIndex i = 0; i < 9; ++i) {
        ASSERT_NE(nullptr, c.field(i)) << i;
        EXPECT_EQ(kinds[i], c.field(i)->kind) << i;
    }
    EXPECT_EQ("Plumrose 2 MIDI In", c.field(5)->name);
    EXPECT_EQ("Plumrose 2 MIDI Out", c.field(6)->name);
    EXPECT_EQ("Transport", c.field(7)->name);
    EXPECT_TRUE(c.auxOutputStems().empty());
    EXPECT_EQ(1u, e.procs.count(kAAX_ProcPtrID_Create_EffectGUI));
}

TEST_F(RenderPlumroseAax, ParametersOfTheInstance) {
    auto i = instance();
    ASSERT_EQ(AAX_SUCCESS, i->initResult());
    const auto ids = i->parameterIDs();
    // Three plug-in parameters and the bypass at least, so that ids[2] exists and is not the last
    // entry.
    ASSERT_GE(ids.size(), 4u);
    EXPECT_EQ("ctl0000", ids[0]);
    EXPECT_EQ("ctl0002", ids[2]);
    EXPECT_EQ("MasterBypassID", ids.back());
    EXPECT_EQ(AAX_ERROR_INVALID_PARAMETER_ID, i->setParameter("ctl99999", 0.5));
    // A fatal failure inside settle only leaves settle; the macro makes it end the test. The
    // preset also has to be in before the change below, or loading it could overwrite the new
    // value.
    ASSERT_NO_FATAL_FAILURE(settle(*i));
    // A host change reaches the plug-in: its own display follows.
    std::string before, after;
    // The value passed is 0.0 both times, so a different text can only come from the plug-in's
    // current setting.
    i->parameters()->GetParameterValueString("ctl0002", 0.0, 64, &before);
    // Picks the far side of the range, at least 0.4 away: 0.45 goes to 0.9 and 0.5 to 0.1. A
    // smaller step might show the same text.
    const double value = i->parameter("ctl0002") < 0.5 ? 0.9 : 0.1;
    ASSERT_EQ(AAX_SUCCESS, i->setParameter("ctl0002", value));
    i->parameters()->GetParameterValueString("ctl0002", 0.0, 64, &after);
    EXPECT_NE(before, after);
}

TEST_F(RenderPlumroseAax, ANoteSentAsPacketsSoundsAsUnderVstRender) {
    // The same note as the tool's `0.1:60:100:0.5`, which gives a length where Note has an end:
    // 0.1 + 0.5 = 0.6. At 48 kHz it starts at sample 4800, which is offset 704 in the fifth block.
    const Note note{0.1, 0.6, 60, 100};
    const double seconds = 1.2;

    const std::string wavPath = dir.file("vst.wav");
    const auto r = TestSupport::runVstRender(
        // Rendering offline at once: the first block waits for the initial preset.
        {TestSupport::pluginPath("Plumrose2"), "--out", wavPath, "--block", "1024", "--seconds", "1.2", "--settle",
         "0", "--note", "0.1:60:100:0.5"},
        {{"CORVANE_APPLICATION_SUPPORT", dir.path()}});
    ASSERT_EQ(0, r.exitCode) << r.err;
    const TestSupport::Wav wav = TestSupport::readWav(wavPath);
    ASSERT_EQ(2, wav.channels);

    auto i = instance();
    ASSERT_NO_FATAL_FAILURE(settle(*i));
    const auto aax = render(*i, seconds, {note});
    ASSERT_EQ(2u, aax.size());
    for (int c = 0; c < 2; ++c) {
        SCOPED_TRACE(c);
        const std::vector<float> vst = wav.channel(c);
        // Both have to hold 1.2 s, or 57600 samples. That is not a whole number of blocks, so
        // render() keeps only 256 frames of the last one.
        ASSERT_EQ(vst.size(), aax[size_t(c)].size());
        EXPECT_TRUE(TestSupport::allFinite(aax[size_t(c)]));
        EXPECT_GT(TestSupport::rms(TestSupport::slice(aax[size_t(c)], 4800, 24000)), 1e-3) << "the note sounds";
        EXPECT_LT(TestSupport::rms(TestSupport::slice(aax[size_t(c)], 0, 4800)), 1e-6) << "silence before it";
        // Compared sample by sample, so a note that starts slightly early or late would show here
        // as well as a different sound.
        EXPECT_LT(largestDifference(vst, aax[size_t(c)]), 1e-5f) << "nulls against the VST render";
    }
}

TEST_F(RenderPlumroseAax, AChunkRoundTripRendersTheSameAndAGarbageChunkIsReported) {
    auto a = instance();
    ASSERT_NO_FATAL_FAILURE(settle(*a));
    // Moves the instance away from the stored preset, so the chunk has to carry a change and not
    // just the preset.
    ASSERT_EQ(AAX_SUCCESS, a->setParameter("ctl0000", 0.3));
    // Starts as an error, so success has to be written by getChunk.
    AAX_Result r = AAX_ERROR_NULL_OBJECT;
    const std::string state = a->getChunk(uniqueId(), &r);
    ASSERT_EQ(AAX_SUCCESS, r);
    ASSERT_FALSE(state.empty());
    EXPECT_EQ("Plugin Chunk", a->lastChunkName());

    // No settle here: `b` gets its sound from the chunk alone.
    auto b = instance();
    ASSERT_EQ(AAX_SUCCESS, b->setChunk(uniqueId(), state));
    // Sent after the good state and before rendering, so the comparison below also shows that a
    // refused chunk leaves the earlier state in force.
    EXPECT_EQ(AAX_ERROR_CHUNK_REFUSED, b->setChunk(uniqueId(), "{ this is not a state"));
    const Note note{0.05, 0.3, 64, 90};
    const auto first = render(*a, 0.5, {note});
    const auto second = render(*b, 0.5, {note});
    for (size_t c = 0; c < 2; ++c) {
        EXPECT_GT(TestSupport::rms(first[c]), 1e-3);
        EXPECT_LT(largestDifference(first[c], second[c]), 1e-6f) << "channel " << c;
    }
}

TEST_F(RenderPlumroseAax, TheMasterBypassPassesTheInputsAndSilencesTheInstrument) {
    auto i = instance();
    ASSERT_NO_FATAL_FAILURE(settle(*i));
    const Note note{0.05, 0.4, 67, 110};
    ASSERT_EQ(AAX_SUCCESS, i->setParameter("MasterBypassID", 1.0));
    // render() fills the output with -3 before each block, so a bypass that wrote nothing would
    // not pass for one that copies the input.
    const auto bypassed = render(*i, 0.5, {note}, 0.25f);
    for (const auto& channel : bypassed) {
        EXPECT_EQ(0.25f, TestSupport::peak(channel)) << "the inputs pass";
        // With the peak and the minimum both 0.25, no sample of the note is mixed in. The value is
        // exact in binary, so equality can be asked for.
        EXPECT_EQ(0.25f, *std::min_element(channel.begin(), channel.end()));
    }
    ASSERT_EQ(AAX_SUCCESS, i->setParameter("MasterBypassID", 0.0));
    // The input level is back at its default of 0, so what is heard now comes from the instrument.
    const auto playing = render(*i, 0.5, {note});
    for (const auto& channel : playing) EXPECT_GT(TestSupport::rms(channel), 1e-3);
}
