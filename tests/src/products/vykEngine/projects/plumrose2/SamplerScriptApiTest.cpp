// The sampler's script members through the product's heap on a real
// instance with the content's multisamples and generated samples: choosing
// multisamples, region bounds (sliced samples snap to hit points), region
// objects and what becomes of them, the audition, heard from the next
// audio block, and WAV files from the local disk played in a region.
#include "EngineFixture.h"
#include "PresetContent.h"

#include "platform/vstgui/filelistpackage.h"
#include "platform/vstgui/uicontext.h"
#include "platform/vstgui/usergesture.h"
#include "src/products/vykEngine/PluginEvents.h"
#include "support/AudioAnalysis.h"
#include "support/Process.h"
#include "support/WavFile.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include <sys/stat.h>

using namespace EngineProductTest;

namespace {

class SamplerScriptApiTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        copyFolderContent();
        ASSERT_EQ(TestSupport::runProcess({TestSupport::binaryDir() + "/bin/sample-gen", mainContent()}).exitCode, 0);
        // What a note plays must not depend on how fast the disk is: the
        // sampler waits for its reads, as under an offline host.
        host.processLevel = kVstProcessLevelOffline;
        effect = create();
        start(effect);
        ASSERT_EQ("true", eval("var layer = plugin.addLayer('', 'L');"
                               "var s = plugin.addOscillator('@Sampler', 'S', 'L');"
                               "layer !== null && s !== null"));
    }
    void TearDown() override {
        if (effect) close(effect);
        EngineTest::TearDown();
    }
    std::string eval(const std::string& code) {
        VSTGUI::UIContext::Guard ui;
        std::string text = code;
        engineOf(effect)->getPluginEvents()->executeJavascript.notify(nullptr, text);
        return text;
    }
    // Evaluates `code` while the frame hands the views the user's drop of
    // `path` from the desktop.
    std::string dropped(const std::string& path, const std::string& code) {
        auto* files = new VSTGUI::FileListPackage({path});
        std::string result;
        {
            const VSTGUI::UserDrop drop(files);
            result = eval(code);
        }
        files->forget();
        return result;
    }
    std::string errorOf(const std::string& statement) {
        return eval("(function () { try { " + statement + "; return 'none'; } catch (e) { return e.name; } })()");
    }

    AEffect* effect = nullptr;
};

}  // namespace

TEST_F(SamplerScriptApiTest, MultisamplesAreChosenByName) {
    EXPECT_EQ(",0", eval("[s.multisample, s.numRegions].join()"));
    EXPECT_EQ("Drum Kit,20", eval("s.multisample = 'Drum Kit'; [s.multisample, s.numRegions].join()"));
    EXPECT_EQ("Drum Kit,20", eval("s.multisample = 'Not There'; [s.multisample, s.numRegions].join()"));
    EXPECT_EQ("true,false", eval("s.baseKeyMode = true; var a = s.baseKeyMode; s.baseKeyMode = false; [a, s.baseKeyMode].join()"));
    EXPECT_EQ("Sampler,OFF,ON,ON", eval("[s.pluginName, s.getParameterDisplay(11, 0), s.getParameterDisplay(11, 0.3),"
                                        " s.getParameterDisplay(11, 1)].join()"));
}

TEST_F(SamplerScriptApiTest, RegionBoundsMoveAndSlicedSamplesSnapToHitPoints) {
    eval("s.multisample = 'Drum Kit'");
    EXPECT_EQ("0,44100,0,0,0,0", eval("[s.getSampleStart(0), s.getSampleEnd(0), s.getSampleStart(-1), s.getSampleEnd(20),"
                                      " s.getSampleStart(99), s.getSampleEnd(-5)].join()"));
    EXPECT_EQ("false", eval("JSON.parse(s.getProgramState()).hasOwnProperty('multisampleState')"));
    EXPECT_EQ("100,20000", eval("s.setSampleStart(0, 100); s.setSampleEnd(0, 20000);"
                                " [s.getSampleStart(0), s.getSampleEnd(0)].join()"));
    EXPECT_EQ("100", eval("JSON.parse(s.getProgramState()).multisampleState.r[0].S"));
    // The drum loop (region 4) has hit points at 0, 11025, 22050, 33075.
    EXPECT_EQ("11025,22050", eval("[s.getSampleStart(4), s.getSampleEnd(4)].join()"));
    EXPECT_EQ("22050", eval("s.setSampleStart(4, 12000); s.getSampleStart(4)")) << "the later hit point";
    EXPECT_EQ("0", eval("s.setSampleStart(4, 40000); s.getSampleStart(4)")) << "after the last: the first";
    EXPECT_EQ("33075", eval("s.setSampleEnd(4, 33075); s.getSampleEnd(4)"));
    // Outside the list nothing moves.
    EXPECT_EQ("100,20", eval("s.setSampleStart(20, 5); s.setSampleStart(-1, 5); [s.getSampleStart(0), s.numRegions].join()"));
}

TEST_F(SamplerScriptApiTest, RegionObjectsStayValidOrRaiseScriptErrors) {
    eval("s.multisample = 'Drum Kit'");
    EXPECT_EQ("Drums/Hit_1.vyks,false,true", eval("var r = s.getRegion(0); var before = r.reverse; r.reverse = true;"
                                                 " [r.sample, before, s.getRegion(0).reverse].join()"));
    EXPECT_EQ("true,true", eval("[s.getRegion(0) === r, s.getRegion(20) === null].join()"));
    EXPECT_EQ("true", eval("JSON.parse(s.getProgramState()).multisampleState.r[0].i"));
    // Adding regions keeps the objects already handed out.
    EXPECT_EQ("21,,Drums/Hit_1.vyks", eval("var added = s.addRegion(); [s.numRegions, added.sample, r.sample].join()"));
    EXPECT_EQ("Pad/Pad_60.vyks", eval("added.sample = 'Pad/Pad_60.vyks'; s.getRegion(20).sample"));
    // A new multisample: the old region objects are dead.
    eval("s.multisample = 'Looped Pad'");
    EXPECT_EQ("Error", errorOf("r.sample"));
    EXPECT_EQ("Error", errorOf("added.reverse = true"));
    EXPECT_EQ("Pad/Pad_60.vyks", eval("s.getRegion(0).sample"));
}

TEST_F(SamplerScriptApiTest, AnAuditionIsHeardFromTheNextBlockAndChangesNoSavedState) {
    eval("s.multisample = 'Looped Pad'");
    const std::string saved = eval("s.getProgramState()");
    const auto quiet = render(effect, 2, 256);
    EXPECT_LT(TestSupport::peak(quiet[0]), 1e-6f);
    eval("s.audition(0)");
    // The pad's own attack starts quietly: the first block is no longer
    // silent, and the note swells on.
    const auto heard = render(effect, 1, 256);
    EXPECT_GT(TestSupport::peak(heard[0]), 1e-5f);
    EXPECT_GT(TestSupport::peak(render(effect, 40, 256)[0]), 10.0f * TestSupport::peak(heard[0]));
    // The region and the program state are as they were: the audition
    // played a plain copy.
    EXPECT_EQ(saved, eval("s.getProgramState()"));
    EXPECT_EQ("false", eval("JSON.parse(s.getProgramState()).hasOwnProperty('multisampleState')"));
    // Plainly: the whole two-second sample once, without its loop.
    render(effect, 400, 256);
    EXPECT_LT(TestSupport::peak(render(effect, 20, 256)[0]), 1e-6f);
    // A note of the region itself loops on.
    noteOn(effect, 60);
    render(effect, 400, 256);
    EXPECT_GT(TestSupport::peak(render(effect, 20, 256)[0]), 1e-3f);
    // An index outside the list plays nothing.
    eval("s.audition(5)");
    EXPECT_EQ(saved, eval("s.getProgramState()"));
}

// An audition waits in the ring for the next block; the sampler removed
// before that block leaves nothing behind that the block could reach.
TEST_F(SamplerScriptApiTest, AnAuditionOfASamplerRemovedBeforeTheNextBlockPlaysNothing) {
    eval("s.multisample = 'Looped Pad'");
    EXPECT_EQ("true", eval("s.audition(0); plugin.removeModule('S'); plugin.getModule('S') === null"));
    const auto after = render(effect, 4, 256);
    EXPECT_LT(TestSupport::peak(after[0]), 1e-6f);
    EXPECT_LT(TestSupport::peak(after[1]), 1e-6f);
}

// A WAV file of the local disk that the user drops on the editor becomes
// the sample of the first region, heard at its own pitch on the key of its
// root; a file that cannot be played is refused with a message naming it,
// and the region keeps the sample it had.
TEST_F(SamplerScriptApiTest, AWavFileOfTheDiskPlaysInTheFirstRegionAndABadOneChangesNothing) {
    // A sine of 880 Hz, one second at the host's rate.
    const TestSupport::Wav sine = TestSupport::sineWav(880.0, 48000, 48000, 0.5f);
    const std::string good = root() + "/Sine 880.wav";
    TestSupport::writeWav(good, sine);
    auto load = [&](const std::string& path) { return dropped(path, "s.loadSampleFile('" + path + "')"); };

    // A sampler without regions gets one over every key.
    EXPECT_EQ("", load(good));
    EXPECT_EQ("1|" + good + "|48000", eval("[s.numRegions, s.getRegion(0).sample, s.getSampleEnd(0)].join('|')"));
    noteOn(effect, 60);
    const auto heard = render(effect, 40, 512);
    const std::vector<float> tail = TestSupport::slice(heard[0], 8192, 8192);
    EXPECT_NEAR(TestSupport::dominantFrequency(tail, 48000.0), 880.0, 10.0);
    EXPECT_GT(TestSupport::rms(tail), 0.01);
    noteOff(effect, 60);
    render(effect, 200, 512);

    // In a multisample the first region takes it, over the whole file.
    eval("s.multisample = 'Looped Pad'");
    ASSERT_EQ("Pad/Pad_60.vyks", eval("s.getRegion(0).sample"));
    EXPECT_EQ("", load(good));
    EXPECT_EQ(good + "|0|48000", eval("[s.getRegion(0).sample, s.getSampleStart(0), s.getSampleEnd(0)].join('|')"));
    EXPECT_EQ(good, eval("JSON.parse(s.getProgramState()).multisampleState.r[0].p"));

    const std::string threeChannels = root() + "/Three.wav";
    TestSupport::Wav three{48000, 3, std::vector<float>(300, 0.25f)};
    TestSupport::writeWav(threeChannels, three);
    struct Case {
        std::string path;
        std::string why;
    };
    const std::vector<Case> cases = {
        {dir.write("Not A Wave.wav", "just some text, no RIFF header at all"), "RIFF"},
        {dir.write("Cut.wav", "RIFF"), ""},
        {threeChannels, "3 channels"},
        {root() + "/Gone.wav", ""},
        {"relative/Take.wav", "dropped on the editor"},
    };
    for (const Case& c : cases) {
        const std::string error = load(c.path);
        EXPECT_NE(error.find("\"" + c.path + "\""), std::string::npos) << c.path << ": " << error;
        EXPECT_NE(error.find(c.why), std::string::npos) << c.path << ": " << error;
        EXPECT_EQ(good, eval("s.getRegion(0).sample")) << c.path;
    }
    // A NUL in the path would open the file named before it.
    EXPECT_NE("", dropped(good, "s.loadSampleFile('" + good + "\\u0000.txt')"));
    EXPECT_EQ(good, eval("s.getRegion(0).sample"));
    // Still the sine.
    noteOn(effect, 60);
    const auto again = render(effect, 40, 512);
    EXPECT_NEAR(TestSupport::dominantFrequency(TestSupport::slice(again[0], 8192, 8192), 48000.0), 880.0, 10.0);

    // A header that claims 2^31 frames of 16-bit mono in a file of a few
    // bytes: what the file holds is played, and no room is made for the claim.
    auto le32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
    const std::string claim = "RIFF" + le32(44) + "WAVEfmt " + le32(16) + std::string("\x01\x00\x01\x00", 4) +
                              le32(48000) + le32(96000) + std::string("\x02\x00\x10\x00", 4) + "data" +
                              le32(0xFFFFFFFEu) + std::string(4, '\x10');
    EXPECT_EQ("", load(dir.write("Claims Much.wav", claim)));
    EXPECT_EQ("2", eval("s.getSampleEnd(0)"));
}

// Scripts name the files they ask for, and scripts come with content: a
// file the user did not drop is read only from inside the content folders,
// and must be a regular file there. A FIFO, a device, a file outside and a
// missing file are each refused at once with one message (naming the
// path): nothing tells a script what exists. A WAV file of the content
// folders loads without a drop.
TEST_F(SamplerScriptApiTest, LoadSampleFileReadsOnlyDroppedFilesOrRegularFilesOfTheContent) {
    namespace fs = std::filesystem;
    const TestSupport::Wav sine = TestSupport::sineWav(440.0, 48000, 4800, 0.5f);
    const std::string outside = root() + "/Outside.wav";
    TestSupport::writeWav(outside, sine);
    const std::string inside = install() + "Inside.wav";
    TestSupport::writeWav(inside, sine);
    const std::string fifo = install() + "Pipe.wav";
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    const std::string linkOut = install() + "Link.wav";
    fs::create_symlink(outside, linkOut);
    // A second name of the file outside, inside the folders.
    const std::string hardLink = install() + "Hard.wav";
    fs::create_hard_link(outside, hardLink);

    const std::string refusal = "This sample file cannot be loaded: \"PATH\": only a WAV file dropped on the "
                                "editor, or one inside the content folders, can be";
    auto expected = [&](const std::string& path) {
        std::string text = refusal;
        text.replace(text.find("PATH"), 4, path);
        return text;
    };
    for (const std::string& path : {fifo, std::string("/dev/stdin"), outside, linkOut, hardLink,
                                    install() + "Gone.wav", std::string("/dev/zero"), install()}) {
        SCOPED_TRACE(path);
        const size_t told = alerts->count();
        // Run beside the test, so that a read that blocks fails it instead
        // of holding it.
        auto result = std::async(std::launch::async, [&] { return eval("s.loadSampleFile('" + path + "')"); });
        if (result.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            ADD_FAILURE() << "loadSampleFile blocked";
            std::ofstream unblock(fifo);
            result.wait();
            continue;
        }
        EXPECT_EQ(result.get(), expected(path));
        EXPECT_EQ("0", eval("s.numRegions"));
        // Said to the user too, not only to the script.
        ASSERT_EQ(told + 1, alerts->count());
        EXPECT_EQ(expected(path), alerts->last().message);
    }
    EXPECT_EQ("", eval("s.loadSampleFile('" + inside + "')"));
    EXPECT_EQ(inside + "|4800", eval("[s.getRegion(0).sample, s.getSampleEnd(0)].join('|')"));
    // The same file outside, handed over by a drop, loads too.
    EXPECT_EQ("", dropped(outside, "s.loadSampleFile('" + outside + "')"));
    EXPECT_EQ(outside, eval("s.getRegion(0).sample"));
}
