// End to end: a product plug-in built on the framework's plug-in object
// (tests/plugins/shellinstrument: a root internal synth of sine voices,
// rendering at twice the host rate) played by vst-render: notes at their
// pitch and level, host automation, and the state chunk saved by one render
// and given to the next.
#include "support/AudioAnalysis.h"
#include "support/Process.h"
#include "support/TempDir.h"
#include "support/WavFile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace TestSupport;

namespace {

struct Rendered {
    Wav wav;
    std::string chunk;
};

class RenderShellInstrument : public ::testing::Test {
protected:
    RenderShellInstrument() {
        // An installation with its configuration, so that the plug-in finds
        // what it looks for.
        dir.write("support/Plumrose Tests/Shell Instrument/config.properties", "quickSlot1: none\n");
    }

    Rendered render(const std::string& name, std::vector<std::string> args, int decimators = 1) {
        const std::string out = dir.file(name + ".wav");
        const std::string chunk = dir.file(name + ".chunk");
        std::vector<std::string> all{pluginPath("ShellInstrument"), "--out", out, "--settle", "0", "--seconds", "1",
                                     "--save-chunk", chunk};
        all.insert(all.end(), args.begin(), args.end());
        const ProcessResult r = runVstRender(all, {{"CORVANE_APPLICATION_SUPPORT", dir.file("support")},
                                                    {"SHELL_INSTRUMENT_DECIMATORS", std::to_string(decimators)}});
        EXPECT_EQ(0, r.exitCode) << r.err;
        EXPECT_EQ(std::string::npos, r.err.find("Unable to load configuration")) << r.err;
        if (r.exitCode != 0) return {};
        return {readWav(out), readFile(chunk)};
    }

    TempDir dir;
};

}  // namespace

TEST_F(RenderShellInstrument, NotesSoundAtTheirPitchAndTheStateChunkCarriesTheLevelToTheNextRender) {
    const std::vector<std::string> note{"--note", "0.1:69:127:0.5"};

    // The default level, 0.8, and 0.8 more from the oversampled output.
    Rendered plain = render("plain", note);
    ASSERT_EQ(2, plain.wav.channels);
    ASSERT_EQ(48000, plain.wav.sampleRate);
    const std::vector<float> left = plain.wav.channel(0);
    ASSERT_EQ(48000u, left.size());
    EXPECT_TRUE(allFinite(left));
    EXPECT_LT(peak(slice(left, 0, 4700)), 1e-6f) << "silent before the note";
    const std::vector<float> held = slice(left, 9600, 14400);
    EXPECT_NEAR(440.0, dominantFrequency(held, 48000.0), 1.0);
    EXPECT_NEAR(0.64, peak(held), 0.01);
    EXPECT_LT(peak(slice(left, 29500, 18500)), 1e-6f) << "silent after the release";
    EXPECT_EQ(left, plain.wav.channel(1));
    EXPECT_NE(std::string::npos, plain.chunk.find("\"shellsynth\"")) << plain.chunk;
    EXPECT_NE(std::string::npos, plain.chunk.find("0.80000001")) << plain.chunk;

    // Automated to a quarter: the saved chunk keeps it.
    Rendered quiet = render("quiet", {"--note", "0.1:69:127:0.5", "--param", "0=0.25@0"});
    EXPECT_NEAR(0.2, peak(slice(quiet.wav.channel(0), 9600, 14400)), 0.005);
    EXPECT_NE(std::string::npos, quiet.chunk.find("0.25000000")) << quiet.chunk;

    // A render that starts from that chunk plays at that level, and gives the
    // same chunk back.
    Rendered restored = render("restored", {"--note", "0.1:69:127:0.5", "--chunk", dir.file("quiet.chunk")});
    EXPECT_NEAR(0.2, peak(slice(restored.wav.channel(0), 9600, 14400)), 0.005);
    EXPECT_EQ(quiet.chunk, restored.chunk);
}

TEST_F(RenderShellInstrument, OneTwoAndFourTimesOversamplingGiveTheSameTone) {
    // The decimator cascade passes the tone at 0.8 of its level, whatever
    // the number of stages.
    const struct {
        int decimators;
        double level;
    } cases[] = {{0, 0.8}, {1, 0.64}, {2, 0.64}};
    for (const auto& c : cases) {
        Rendered r = render("os" + std::to_string(c.decimators), {"--note", "0.1:69:127:0.5"}, c.decimators);
        ASSERT_EQ(48000, r.wav.sampleRate);
        const std::vector<float> left = r.wav.channel(0);
        ASSERT_EQ(48000u, left.size()) << c.decimators;
        EXPECT_TRUE(allFinite(left));
        const std::vector<float> held = slice(left, 9600, 14400);
        EXPECT_NEAR(440.0, dominantFrequency(held, 48000.0), 1.0) << c.decimators << " stages";
        EXPECT_NEAR(c.level, peak(held), 0.01) << c.decimators << " stages";
        EXPECT_LT(peak(slice(left, 29500, 18500)), 1e-6f) << "silent after the release";
    }
}
