// End to end: scripts/render-demo, the rendering half of scripts/run, on
// this build and a copy of its content root. Every file it writes plays
// its phrase to the end (the release of the last notes and the effects'
// tails fall silent before the file ends), and the content root's
// configuration is left as it was shipped: not written at all, its time
// and owner as they were.
#include "support/AudioAnalysis.h"
#include "support/Process.h"
#include "support/TempDir.h"
#include "support/WavFile.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

using namespace TestSupport;

namespace {

const std::string kInstall = "/Ostreline/Plumrose 2/";

TEST(RenderDemo, EveryPhraseRendersToItsEndAndTheConfigurationIsLeftAsItIs) {
    TempDir dir;
    const std::string content = dir.file("content");
    copyTree(binaryDir() + "/content", content);
    // The build's copy may be what an earlier run left: start from the
    // shipped file.
    const std::string shipped = readFile(sourceDir() + "/content" + kInstall + "config.properties");
    const std::string configuration = dir.write("content" + kInstall + "config.properties", shipped);
    // As another user's install: the renders, which change no setting,
    // leave the file as it is, its time and owner too.
    const auto yesterday = std::filesystem::last_write_time(configuration) - std::chrono::hours(24);
    std::filesystem::last_write_time(configuration, yesterday);
    if (geteuid() == 0) {
        ASSERT_EQ(0, chown(configuration.c_str(), 65534, 65534));
    }
    struct stat before {};
    ASSERT_EQ(0, stat(configuration.c_str(), &before));
    const std::string out = dir.file("out");

    const ProcessResult r = runProcess({"/bin/bash", sourceDir() + "/scripts/render-demo"},
                                       {{"BUILD_DIR", binaryDir()}, {"OUT_DIR", out}, {"CONTENT_ROOT", content}});
    ASSERT_EQ(0, r.exitCode) << r.err;

    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(out)) files.push_back(entry.path().filename().string());
    std::sort(files.begin(), files.end());
    size_t presets = 0;
    for (const auto& entry : std::filesystem::directory_iterator(sourceDir() + "/content" + kInstall + "Plumrose 2.vykz/presets"))
        presets += entry.path().extension() == ".vykp";
    EXPECT_EQ(presets + 1, files.size()) << "one file per preset and the demo";
    EXPECT_TRUE(std::find(files.begin(), files.end(), "demo.wav") != files.end());

    for (const std::string& name : files) {
        SCOPED_TRACE(name);
        const Wav wav = readWav(out + "/" + name);
        ASSERT_EQ(2, wav.channels);
        EXPECT_TRUE(allFinite(wav.interleaved));
        EXPECT_GT(peak(wav.interleaved), 0.05f) << "the phrase sounds";
        // The last 0.2 s are silent: below -80 dBFS.
        const size_t tail = size_t(0.2 * wav.sampleRate) * 2;
        ASSERT_GT(wav.interleaved.size(), tail);
        const float end = peak(wav.interleaved.data() + wav.interleaved.size() - tail, tail);
        EXPECT_LT(end, 1e-4f) << "still sounding at " << toDb(end) << " dBFS as the file ends";
    }
    EXPECT_EQ(shipped, readFile(configuration));
    EXPECT_EQ(yesterday, std::filesystem::last_write_time(configuration));
    struct stat after {};
    ASSERT_EQ(0, stat(configuration.c_str(), &after));
    EXPECT_EQ(before.st_uid, after.st_uid);
    EXPECT_EQ(before.st_ino, after.st_ino);
}

}  // namespace
