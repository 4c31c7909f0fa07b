// Where a host's change falls between two control ticks moves the sound only
// as much as the frame it falls on: on a held note of every preset, a jump
// of every host parameter set one frame later sounds alike, whether the two
// frames lie between two ticks or on either side of one; and Driven Bass
// after Brightness 0, whose cutoff falls past the note and leaves the
// ladder ringing with what the waveform held as it passed, sounds alike at
// 44.1, 48, 88.2 and 96 kHz, where the ticks fall elsewhere against the
// note.
//
// The seed is fixed, so a run repeats the last; PLUMROSE_TIMING_SEEDS
// ("FIRST:COUNT") draws other frames.

#include "src/vstkit/audioDsp/RandomGenerator.h"

#include "EngineFixture.h"
#include "PhraseRender.h"
#include "support/Process.h"

#include <gtest/gtest.h>
#include <picojson.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

using namespace EngineProductTest;

// A namespace of its own: test files may be compiled together.
namespace ChangeTimingTest {
namespace {

// The level of a render in 20 ms windows from `from` on, in dB.
std::vector<double> windowLevels(const Stereo& x, size_t from, size_t windows, double rate) {
    const size_t length = static_cast<size_t>(std::lround(0.02 * rate));
    std::vector<double> levels;
    for (size_t w = 0; w < windows; ++w) {
        double sum = 0.0;
        for (size_t i = from + w * length; i < from + (w + 1) * length; ++i)
            sum += 0.5 * (double(x.left[i]) * x.left[i] + double(x.right[i]) * x.right[i]);
        levels.push_back(10.0 * std::log10(sum / double(length) + 1e-30));
    }
    return levels;
}

// The largest difference in dB between two renders' levels, window by
// window, over the windows where either is within `range` dB of the loudest
// window of the two (under that, what differs is not heard over the rest).
double largestLevelDifference(const std::vector<double>& a, const std::vector<double>& b, double range) {
    const double loudest = std::max(*std::max_element(a.begin(), a.end()), *std::max_element(b.begin(), b.end()));
    double largest = 0.0;
    for (size_t w = 0; w < a.size(); ++w)
        if (std::max(a[w], b[w]) > loudest - range) largest = std::max(largest, std::fabs(a[w] - b[w]));
    return largest;
}

// The content's control period in frames.
int contentControlFrames() {
    picojson::value description;
    picojson::parse(description, TestSupport::readFile(TestSupport::sourceDir() +
                                                       "/content/Ostreline/Plumrose 2/Plumrose 2.vykz/"
                                                       "pluginDescription.json"));
    return static_cast<int>(description.get("controlRate").get<double>());
}

using RenderChangeTiming = PhraseRenderTest;

}  // namespace

// Every preset, every host parameter: a jump to the end of its range
// farther from the preset's value, set while a note holds, at frames drawn
// from four control periods (one anywhere, one just before a tick), and
// the same jump set one frame later. Over 200 ms from 10 ms before the
// jump, no 20 ms window within 40 dB of the louder render's loudest differs
// by 3 dB or more. The largest now, over the seeds 1 to 11, is 1.7 dB: a
// jump of the Sustain, whose envelope, a control-rate modulator, moves at
// its ticks. When a change reached a modulated voice only at the voice's
// next tick, the jumps just before a tick and on it were 4 to 11 dB apart
// on every preset whose filter's cutoff something modulates (Driven Bass's
// Brightness 7.1 dB, CC74 Sweep's 10.9).
TEST_F(RenderChangeTiming, AJumpOfEveryHostParameterSoundsAlikeSetAFrameLater) {
    constexpr double kRate = 48000.0;
    constexpr int kBlock = 256;
    constexpr double kNoteAt = 0.05, kJumpsFrom = 0.25, kSeconds = 0.55;
    constexpr double kBoundDb = 3.0, kHeardDb = 40.0;
    const int control = contentControlFrames();
    ASSERT_GT(control, 0);
    // The ticks count from the instrument's first sample, the first of this
    // silence: on every multiple of the control period of the phrase.
    const size_t settle = static_cast<size_t>(64 * control);
    const std::vector<std::string> presets = contentPresetNames();
    ASSERT_EQ(presets.size(), 17u);
    for (const unsigned seed : seedsOfRun("PLUMROSE_TIMING_SEEDS", 1, 1)) {
        std::mt19937 random(seed);
        AEffect* e = open(kRate, kBlock);
        const int parameters = e->numParams;
        ASSERT_GE(parameters, 17);
        double largest = 0.0;
        std::string largestCase = "none";
        for (const std::string& preset : presets) {
            // The preset loads and the phrase starts from the same random
            // state every time: the renders differ only by the jump's frame.
            auto render = [&](int index, float value, size_t frame) {
                Phrase p;
                p.note(kNoteAt, preset == "Drum Kit" ? 38 : 45, 100, kSeconds - kNoteAt - 0.04);
                p.parameter(double(frame) / kRate, index, value);
                // Silent at the end, for the next load.
                p.controller(kSeconds - 0.02, 120, 0);
                RandomGenerator::randseed.store(568731u);
                requestPreset(engineOf(e), preset + ".vykp");
                renderPhraseInBlocks(e, Phrase(), kRate, blocksOf(kBlock), double(settle) / kRate);
                RandomGenerator::randseed.store(568731u);
                return renderPhraseInBlocks(e, p, kRate, blocksOf(kBlock), kSeconds, true);
            };
            // The first render after another preset may still hold some of it.
            render(0, 1.0f, 1000);
            for (int index = 0; index < parameters; ++index) {
                const float loaded = e->getParameter(e, index);
                const float to = loaded >= 0.5f ? 0.0f : 1.0f;
                const size_t span = static_cast<size_t>(std::lround(kJumpsFrom * kRate)) / control * control;
                std::uniform_int_distribution<size_t> anywhere(span, span + 4 * control - 1);
                std::uniform_int_distribution<size_t> tick(1, 4);
                for (const size_t frame : {anywhere(random), span + tick(random) * control - 1}) {
                    SCOPED_TRACE(preset + ", parameter " + std::to_string(index) + " to " + std::to_string(to) +
                                 " at frames " + std::to_string(frame) + " and " + std::to_string(frame + 1));
                    const Stereo a = render(index, to, frame), b = render(index, to, frame + 1);
                    const size_t from = frame - static_cast<size_t>(std::lround(0.01 * kRate));
                    const double d = largestLevelDifference(windowLevels(a, from, 10, kRate),
                                                            windowLevels(b, from, 10, kRate), kHeardDb);
                    EXPECT_LT(d, kBoundDb);
                    if (d > largest) {
                        largest = d;
                        largestCase = preset + ", parameter " + std::to_string(index) + " at frame " +
                                      std::to_string(frame);
                    }
                }
            }
        }
        std::printf("seed %u: the largest difference %.2f dB (%s)\n", seed, largest, largestCase.c_str());
        shut(e);
    }
}

// Driven Bass, a held note, Brightness 0 set at 0.3 s (the host ends a
// block there): at 44.1, 88.2 and 96 kHz every 20 ms window from the change
// to 0.5 s is within 1.5 dB of 48 kHz (now within 0.5 dB; when the change
// waited for the next tick, whose place against the note each rate moves,
// 2.8 dB at 44.1 kHz, 6.0 at 88.2 and 4.2 at 96).
TEST_F(RenderChangeTiming, DrivenBassAfterBrightnessZeroSoundsAlikeAtEveryRate) {
    constexpr int kBrightness = 10;
    constexpr double kBoundDb = 1.5;
    std::vector<double> at48;
    for (const double rate : {48000.0, 44100.0, 88200.0, 96000.0}) {
        SCOPED_TRACE(std::to_string(int(rate)) + " Hz");
        AEffect* e = open(rate, 256);
        char name[64] = {};
        dispatch(e, effGetParamName, kBrightness, 0, name);
        ASSERT_STREQ(name, "Bright");
        Phrase p;
        p.note(0.1, 45, 100, 0.4);
        p.parameter(0.3, kBrightness, 0.0f);
        RandomGenerator::randseed.store(568731u);
        const Stereo x = play(e, "Driven Bass", p, rate, blocksOf(256), 0.6, true);
        const std::vector<double> levels = windowLevels(x, static_cast<size_t>(std::lround(0.3 * rate)), 10, rate);
        if (rate == 48000.0) {
            at48 = levels;
        } else {
            double largest = 0.0;
            for (size_t w = 0; w < levels.size(); ++w) {
                EXPECT_NEAR(levels[w], at48[w], kBoundDb) << "window " << w;
                largest = std::max(largest, std::fabs(levels[w] - at48[w]));
            }
            std::printf("%6.0f Hz: the largest difference from 48 kHz %.2f dB\n", rate, largest);
        }
        shut(e);
    }
}

}  // namespace ChangeTimingTest
