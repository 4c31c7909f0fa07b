// End to end: Plumrose2.so played by vst-render on a copy of the content, in
// its folder form (content/) and packed (the build's content): the plug-in
// loads, answers the host, waits for its initial preset, renders, and gives
// back a state chunk that a later render restores.
#include "support/AudioAnalysis.h"
#include "support/Process.h"
#include "support/TempDir.h"
#include "support/WavFile.h"

#include <gtest/gtest.h>
#include <picojson.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

using namespace TestSupport;

namespace {

struct Rendered {
    int exitCode = -1;
    std::string err;
    Wav wav;
    std::string chunk;
};

class RenderPlumrose2 : public ::testing::Test {
protected:
    // Renders a note through the plug-in on the content root `support`.
    Rendered render(const std::string& support, const std::string& name, std::vector<std::string> args) {
        const std::string out = dir.file(name + ".wav");
        const std::string chunk = dir.file(name + ".chunk");
        std::vector<std::string> all{pluginPath("Plumrose2"), "--out", out, "--seconds", "1.5", "--note",
                                     "0.1:60:100:0.8", "--save-chunk", chunk};
        all.insert(all.end(), args.begin(), args.end());
        // Alerts reach stderr, where the tests look for them.
        ScopedEnv loud("CORVANE_TEST_QUIET", "");
        unsetenv("CORVANE_TEST_QUIET");
        const ProcessResult r = runVstRender(all, {{"CORVANE_APPLICATION_SUPPORT", support}});
        Rendered result;
        result.exitCode = r.exitCode;
        result.err = r.err;
        if (r.exitCode == 0) {
            result.wav = readWav(out);
            result.chunk = readFile(chunk);
        }
        return result;
    }

    // Whether the content has presets yet: until it does, the instrument
    // has nothing to play.
    static bool contentHasPresets() {
        return std::filesystem::is_directory(sourceDir() + "/content/Ostreline/Plumrose 2/Plumrose 2.vykz/presets");
    }

    TempDir dir;
};

}  // namespace

TEST_F(RenderPlumrose2, LoadsEitherFormOfTheContentAndRenders) {
    for (const bool packed : {false, true}) {
        SCOPED_TRACE(packed ? "packed" : "folder");
        const std::string support = dir.file(packed ? "packed" : "folder");
        copyTree(packed ? binaryDir() + "/content" : sourceDir() + "/content", support);

        // Rendered at once after open: the initial preset, asked for on the UI
        // timer 1000 ms after open, is waited for by the first offline block.
        const Rendered r = render(support, packed ? "packed" : "folder", {"--settle", "0"});
        ASSERT_EQ(0, r.exitCode) << r.err;
        EXPECT_EQ(std::string::npos, r.err.find("Vykor Engine")) << r.err;
        EXPECT_EQ(std::string::npos, r.err.find("Script Error")) << r.err;
        ASSERT_EQ(2, r.wav.channels);
        EXPECT_EQ(48000, r.wav.sampleRate);
        EXPECT_EQ(72000u, r.wav.frames());
        const std::vector<float> left = r.wav.channel(0);
        EXPECT_TRUE(allFinite(left));
        EXPECT_FALSE(hasSubnormal(left));
        if (contentHasPresets())
            EXPECT_GT(peak(slice(left, 4800, 38400)), 1e-3f) << "the initial preset plays the note";
        else
            EXPECT_EQ(0.0f, peak(left)) << "no preset, no sound";
        EXPECT_FALSE(r.chunk.empty());
    }
}

// With a preset in the content, the initial preset plays the note; the
// state the render saves makes the next render play it the same way, loaded
// at once from the chunk.
TEST_F(RenderPlumrose2, TheInitialPresetPlaysAndItsSavedChunkPlaysInTheNextRender) {
    const std::string support = dir.file("support");
    copyTree(sourceDir() + "/content", support);
    // Without the content's presets and initial preset, the test's own is
    // the first of the list and the initial preset.
    const std::string main = support + "/Ostreline/Plumrose 2/Plumrose 2.vykz/";
    std::filesystem::remove_all(main + "presets");
    picojson::value description;
    ASSERT_EQ("", picojson::parse(description, readFile(main + "pluginDescription.json")));
    description.get<picojson::object>().erase("initialPreset");
    dir.write("support/Ostreline/Plumrose 2/Plumrose 2.vykz/pluginDescription.json", description.serialize());
    // One layer: a simple analog oscillator (key 60 sounds at 130.8 Hz, an
    // octave below the key) under an envelope.
    dir.write("support/Ostreline/Plumrose 2/Plumrose 2.vykz/presets/Tone.vykp",
              R"({"path":"@VykInstrument","uid":"inst","templateVersion":"1","layers":[)"
              R"({"path":"@VykLayer","uid":"lay","oscs":[{"path":"@SAnlg","uid":"osc"}],)"
              R"("mods":[{"path":"@ADSR","uid":"env"}],"fxs":{"a":[]}}]})");
    const Rendered first = render(support, "first", {"--settle", "0"});
    ASSERT_EQ(0, first.exitCode) << first.err;
    EXPECT_NE(std::string::npos, first.chunk.find("@SAnlg")) << first.chunk;
    const std::vector<float> played = first.wav.channel(0);
    EXPECT_TRUE(allFinite(played));
    EXPECT_LT(peak(slice(played, 0, 4700)), 1e-6f) << "silent before the note";
    EXPECT_NEAR(130.8, dominantFrequency(slice(played, 9600, 24000), 48000.0), 3.0);

    const Rendered second = render(support, "second", {"--chunk", dir.file("first.chunk")});
    ASSERT_EQ(0, second.exitCode) << second.err;
    EXPECT_EQ(first.chunk, second.chunk);
    const std::vector<float> replayed = second.wav.channel(0);
    EXPECT_NEAR(130.8, dominantFrequency(slice(replayed, 9600, 24000), 48000.0), 3.0);
    EXPECT_NEAR(rms(slice(played, 9600, 24000)), rms(slice(replayed, 9600, 24000)),
                0.1 * rms(slice(played, 9600, 24000)));
}

TEST_F(RenderPlumrose2, WithoutContentItSaysWhatIsMissingAndDoesNotCrash) {
    const std::string support = dir.file("empty");
    std::filesystem::create_directories(support);
    const Rendered r = render(support, "empty", {"--settle", "0"});
    EXPECT_LT(r.exitCode, 128) << "no signal: " << r.err;
    EXPECT_EQ(1, r.exitCode) << "a silent file is no render: " << r.err;
    EXPECT_NE(std::string::npos, r.err.find("is missing")) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("the plug-in played nothing")) << r.err;
}
