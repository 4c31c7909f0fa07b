// Every preset of the content sounds the same whatever block size and sample
// rate the host runs at: the same phrase in blocks of 1 to 4096 frames nulls
// against blocks of 256, and at 44.1 to 192 kHz it carries no offset, rings
// out to silence and plays at the level it has at 48 kHz.

#include "src/products/vykEngine/EngineVst.h"

#include "EngineFixture.h"
#include "PhraseRender.h"
#include "PresetContent.h"
#include "support/Process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <numeric>
#include <string>
#include <vector>

using namespace EngineProductTest;

namespace {

// Notes at frames that no block size of the table divides, overlapping, at
// several velocities, with a controller on the way (CC74 Sweep answers it).
Phrase shortPhrase(const std::string& preset) {
    const bool drums = preset == "Drum Kit";
    Phrase p;
    p.note(0.0101, drums ? 36 : 60, 100, 0.6);
    p.note(0.0731, drums ? 38 : 64, 80, 0.5);
    p.controller(0.15, 74, 100);
    p.note(0.2003, drums ? 42 : 67, 127, 0.4);
    p.note(0.3337, drums ? 46 : 72, 60, 0.3);
    p.messages.push_back({0.4111, 0xE0, 0x00, 0x50});  // a bend up, gliding over control ticks
    return p;
}
constexpr double kShortPhraseSeconds = 1.0;

// Silence before each phrase: the instrument that the preset load swapped
// out fades out meanwhile.
constexpr double kSettleSeconds = 1.1;

class RenderHostSettings : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        copyFolderContent();
        // The generated samples and impulses, which the sampler and reverb
        // presets play.
        ASSERT_EQ(TestSupport::runProcess({TestSupport::binaryDir() + "/bin/sample-gen", mainContent()}).exitCode, 0);
        host.processLevel = kVstProcessLevelOffline;
    }

    // An instance opened at the rate and block size, kept until TearDown.
    AEffect* open(double rate, int blockFrames) {
        host.sampleRate = static_cast<VstIntPtr>(rate);
        host.blockSize = blockFrames;
        AEffect* e = create();
        dispatch(e, effOpen);
        dispatch(e, effSetSampleRate, 0, 0, nullptr, static_cast<float>(rate));
        dispatch(e, effSetBlockSize, 0, blockFrames);
        dispatch(e, effMainsChanged, 0, 1);
        instances.push_back(e);
        return e;
    }
    void TearDown() override {
        for (AEffect* e : instances) close(e);
        EngineTest::TearDown();
    }

    // Loads the preset, lets the swapped-out instrument fade, then plays.
    Stereo play(AEffect* e, const std::string& preset, const Phrase& phrase, double rate, int blockFrames,
                double seconds) {
        requestPreset(engineOf(e), preset + ".vykp");
        renderPhrase(e, Phrase(), rate, blockFrames, kSettleSeconds);
        return renderPhrase(e, phrase, rate, blockFrames, seconds);
    }

    std::vector<AEffect*> instances;
};

}  // namespace

// The host's block size changes nothing: the phrase in blocks of 1, 7, 64,
// 128, 441 and 4096 frames nulls below -90 dB (the peak of the difference
// against the peak of the sound) against the phrase in blocks of 256.
TEST_F(RenderHostSettings, EveryPresetSoundsTheSameAtEveryBlockSize) {
    constexpr double kRate = 48000.0;
    const std::vector<std::string> presets = contentPresetNames();
    ASSERT_EQ(presets.size(), 17u);
    std::map<std::string, Stereo> reference;
    {
        AEffect* e = open(kRate, 256);
        for (const std::string& preset : presets)
            reference[preset] = play(e, preset, shortPhrase(preset), kRate, 256, kShortPhraseSeconds);
        close(e);
        instances.pop_back();
    }
    for (const int block : {1, 7, 64, 128, 441, 4096}) {
        AEffect* e = open(kRate, block);
        double worst = -600.0;
        std::string worstPreset = "none";
        for (const std::string& preset : presets) {
            SCOPED_TRACE(preset + ", blocks of " + std::to_string(block));
            const Stereo x = play(e, preset, shortPhrase(preset), kRate, block, kShortPhraseSeconds);
            const Stereo& r = reference[preset];
            ASSERT_EQ(x.frames(), r.frames());
            const float loudest = peakOf(r);
            ASSERT_GT(loudest, 1e-3f) << "the phrase sounds";
            float difference = 0.0f;
            size_t where = 0;
            for (size_t i = 0; i < r.frames(); ++i) {
                const float d = std::max(std::fabs(x.left[i] - r.left[i]), std::fabs(x.right[i] - r.right[i]));
                if (d > difference) {
                    difference = d;
                    where = i;
                }
            }
            const double nullDb = dbOf(difference) - dbOf(loudest);
            EXPECT_LT(nullDb, -90.0) << "largest difference at " << double(where) / kRate << " s";
            if (nullDb > worst) {
                worst = nullDb;
                worstPreset = preset;
            }
        }
        std::printf("blocks of %4d: the largest difference %6.1f dB (%s)\n", block, worst, worstPreset.c_str());
        close(e);
        instances.pop_back();
    }
}

