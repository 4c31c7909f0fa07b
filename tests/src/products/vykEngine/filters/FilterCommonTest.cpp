// The ramp of cutoff and resonance the two ladders share: its length in
// whole control periods, none where a slow control rate leaves no period.
// The glide of a ladder voice's settings: modulation and small user moves
// at once, a user jump in a straight line over 20 ms (or over a length of
// its own) on top of whatever modulation does meanwhile, every sample or
// every 16 counted from the voice's start.

#include "src/products/vykEngine/filters/FilterCommon.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

using Vyk::Filter::CutoffResonanceGlide;
using Vyk::Filter::kCutoffParameter;
using Vyk::Filter::kRezParameter;
using Vyk::Filter::VoiceGlide;

namespace {

// The frames a user's change of cutoff and resonance goes over: whole
// control periods of about 2048 and 512 frames; none before the start,
// while a preset loads, for other parameters, or where a slow control rate
// (or none) leaves no whole period.
TEST(CutoffResonanceGlide, LengthsInWholeControlPeriods) {
    const struct {
        int controlRate;
        int cutoffTicks, rezTicks;
    } cases[] = {{128, 16, 4}, {100, 20, 5}, {1024, 2, 0}, {2048, 1, 0}, {4096, 0, 0}};
    for (const auto& c : cases) {
        CutoffResonanceGlide glide;
        EXPECT_EQ(glide.framesOf(kCutoffParameter, c.controlRate), 0) << "before the start";
        glide.start(1.0f / static_cast<float>(c.controlRate));
        EXPECT_EQ(glide.getCutoffTicks(), c.cutoffTicks) << c.controlRate;
        EXPECT_EQ(glide.getRezTicks(), c.rezTicks) << c.controlRate;
        EXPECT_EQ(glide.framesOf(kCutoffParameter, c.controlRate), c.cutoffTicks * c.controlRate) << c.controlRate;
        EXPECT_EQ(glide.framesOf(kRezParameter, c.controlRate), c.rezTicks * c.controlRate) << c.controlRate;
        EXPECT_EQ(glide.framesOf(kRezParameter + 1, c.controlRate), 0) << c.controlRate;
        EXPECT_EQ(glide.framesOf(kCutoffParameter, 0), 0) << "no control ticks";
        {
            CutoffResonanceGlide::Suspend loading(glide);
            EXPECT_EQ(glide.framesOf(kCutoffParameter, c.controlRate), 0) << c.controlRate;
        }
        EXPECT_EQ(glide.framesOf(kCutoffParameter, c.controlRate), c.cutoffTicks * c.controlRate) << c.controlRate;
    }
}

// A voice's glide steps on frames counted from the voice's start: a voice
// that plays a new note glides on the same frames whatever its last note
// rendered before it ended (which depends on where the host's blocks fell).
TEST(VoiceGlide, StepsCountFromTheVoicesStart) {
    auto glideAfter = [](int framesBefore) {
        VoiceGlide glide{1u};  // value 0 steps every 16 frames
        glide.setRate(48000.0f, 128);
        glide.advance(framesBefore);  // the voice's previous note
        glide.follow(0, 0.2f, 0.0f, 0.0f);
        glide.snap();  // a new note starts
        glide.follow(0, 0.8f, 0.6f, 0.0f);
        std::vector<float> values;
        for (int i = 0; i < 2000; ++i) {
            values.push_back(glide.value(0));
            glide.advance(1);
        }
        return values;
    };
    const std::vector<float> fresh = glideAfter(0);
    EXPECT_FLOAT_EQ(fresh.front(), 0.2f);
    EXPECT_EQ(fresh.back(), 0.8f);
    for (const int before : {1, 5, 15, 333}) EXPECT_EQ(glideAfter(before), fresh) << before << " frames before";
}

// What a move becomes, by who made it and how far it goes: the value at the
// move, half way through a control tick (128 frames), half way through a
// glide's 20 ms (960 frames at 48 kHz) and at its end, for a value that
// steps every sample.
TEST(VoiceGlide, ModulationAndSmallUserMovesAtOnceUserJumpsInAStraightLine) {
    const struct {
        const char* what;
        float from, to, userPart, controlPart;
        float atMove, atHalfATick, halfWay, atEnd;
    } cases[] = {
        {"an envelope's tick", 0.2f, 0.9f, 0.0f, 0.0f, 0.9f, 0.9f, 0.9f, 0.9f},
        {"a drawn ramp's next value", 0.2f, 0.28f, 0.08f, 0.0f, 0.28f, 0.28f, 0.28f, 0.28f},
        {"a host's jump up", 0.2f, 0.8f, 0.6f, 0.0f, 0.2f, 0.24f, 0.5f, 0.8f},
        {"a host's jump down", 0.8f, 0.2f, -0.6f, 0.0f, 0.8f, 0.76f, 0.5f, 0.2f},
        {"a jump under a tick of the envelope", 0.2f, 0.9f, 0.6f, 0.0f, 0.3f, 0.34f, 0.6f, 0.9f},
        {"a macro's jump", 0.2f, 0.8f, 0.0f, 0.6f, 0.2f, 0.24f, 0.5f, 0.8f},
        {"a tick of a macro's smoothing", 0.2f, 0.28f, 0.0f, 0.08f, 0.2f, 0.24f, 0.28f, 0.28f},
    };
    for (const auto& c : cases) {
        VoiceGlide glide;
        glide.setRate(48000.0f, 128);
        glide.follow(0, c.from, 0.0f, 0.0f);
        glide.snap();
        glide.follow(0, c.to, c.userPart, c.controlPart);
        EXPECT_NEAR(glide.value(0), c.atMove, 1e-6f) << c.what;
        for (int i = 0; i < 64; ++i) glide.advance(std::min(1, glide.framesToStep()));
        EXPECT_NEAR(glide.value(0), c.atHalfATick, 1e-6f) << c.what;
        for (int i = 64; i < 480; ++i) glide.advance(std::min(1, glide.framesToStep()));
        EXPECT_NEAR(glide.value(0), c.halfWay, 1e-6f) << c.what;
        for (int i = 0; i < 480; ++i) glide.advance(1);
        EXPECT_EQ(glide.value(0), c.atEnd) << c.what;
        EXPECT_FALSE(glide.isMoving()) << c.what;
    }
}

// A modulation that moves the value while a jump glides moves it at once,
// and the glide goes on around it; a second jump glides from where the
// value is.
TEST(VoiceGlide, ModulationMovesAGlidingValueAtOnce) {
    VoiceGlide glide;
    glide.setRate(48000.0f, 128);
    glide.follow(0, 0.2f, 0.0f, 0.0f);
    glide.snap();
    glide.follow(0, 0.8f, 0.6f, 0.0f);
    for (int i = 0; i < 480; ++i) glide.advance(1);
    glide.follow(0, 0.7f, 0.0f, 0.0f);  // the envelope falls by 0.1
    EXPECT_NEAR(glide.value(0), 0.4f, 1e-6f);
    glide.follow(0, 0.1f, -0.6f, 0.0f);  // and the host jumps back
    EXPECT_NEAR(glide.value(0), 0.4f, 1e-6f);
    for (int i = 0; i < 960; ++i) glide.advance(1);
    EXPECT_EQ(glide.value(0), 0.1f);
}

// A user's move with a length of its own goes in a straight line over it,
// however small or large; another one on the way goes the whole length
// again from where the value is.
TEST(VoiceGlide, AUserMoveWithALengthOfItsOwnGoesOverIt) {
    for (const float to : {0.25f, 0.9f}) {
        VoiceGlide glide;
        glide.setRate(48000.0f, 128);
        glide.follow(0, 0.2f, 0.0f, 0.0f);
        glide.snap();
        glide.follow(0, to, to - 0.2f, 0.0f, 2048);
        for (int i = 1; i <= 2048; ++i) {
            glide.advance(1);
            ASSERT_NEAR(glide.value(0), 0.2f + (to - 0.2f) * static_cast<float>(i) / 2048.0f, 1e-6f) << to << " " << i;
        }
        EXPECT_EQ(glide.value(0), to);
        EXPECT_FALSE(glide.isMoving());
    }
    VoiceGlide glide;
    glide.setRate(48000.0f, 128);
    glide.follow(0, 0.2f, 0.0f, 0.0f);
    glide.snap();
    glide.follow(0, 0.6f, 0.4f, 0.0f, 512);
    for (int i = 0; i < 256; ++i) glide.advance(1);
    ASSERT_NEAR(glide.value(0), 0.4f, 1e-6f);
    glide.follow(0, 0.0f, -0.6f, 0.0f, 512);
    EXPECT_NEAR(glide.value(0), 0.4f, 1e-6f);
    for (int i = 0; i < 256; ++i) glide.advance(1);
    EXPECT_NEAR(glide.value(0), 0.2f, 1e-6f);
    for (int i = 0; i < 256; ++i) glide.advance(1);
    EXPECT_EQ(glide.value(0), 0.0f);
}

// A gliding value renders in runs of 16 frames counted from the snap, its
// last step too, so that any cut of the render calls gives the same values:
// a coarse value holds for the run, a fine one moves every sample within it
// (valueIn), each run's values bit for bit those that one-frame steps give,
// and its value of the runs (runValue) holds between the runs' starts.
TEST(VoiceGlide, RunsOfSixteenFramesFineValuesEverySampleWithin) {
    auto started = [] {
        VoiceGlide glide{1u};
        glide.setRate(48000.0f, 128);
        glide.snap();
        glide.advance(5);
        glide.follow(0, 1.0f, 1.0f, 0.0f);
        glide.follow(1, 1.0f, 1.0f, 0.0f);
        return glide;
    };
    VoiceGlide frameByFrame = started(), inRuns = started();
    std::vector<float> coarse, fine;
    std::vector<float> fineRun;
    for (int frame = 5; frameByFrame.isMoving(); ++frame) {
        coarse.push_back(frameByFrame.value(0));
        fine.push_back(frameByFrame.value(1));
        fineRun.push_back(frameByFrame.runValue(1));
        frameByFrame.advance(1);
    }
    std::vector<float> coarseInRuns, fineInRuns;
    for (int frame = 5; inRuns.isMoving();) {
        const int run = inRuns.framesToStep();
        ASSERT_EQ(run, 16 - frame % 16) << frame;
        for (int j = 0; j < run; ++j) {
            coarseInRuns.push_back(inRuns.valueIn(0, j));
            fineInRuns.push_back(inRuns.valueIn(1, j));
        }
        inRuns.advance(run);
        frame += run;
    }
    // The coarse one holds between multiples of 16 and lands on the first
    // after the 960 frames of the glide; the fine one moves every frame.
    ASSERT_EQ(coarse.size(), 971u);
    for (size_t i = 1; i < coarse.size(); ++i) {
        if ((i + 5) % 16 != 0) {
            EXPECT_EQ(coarse[i], coarse[i - 1]) << i;
        }
        if (i < 960) {
            EXPECT_GT(fine[i], fine[i - 1]) << i;
        }
    }
    // The fine one's value of the runs moves at the runs' starts only.
    for (size_t i = 1; i < fineRun.size(); ++i) {
        if ((i + 5) % 16 != 0) {
            EXPECT_EQ(fineRun[i], fineRun[i - 1]) << i;
        } else {
            EXPECT_EQ(fineRun[i], fine[i]) << i;
        }
    }
    coarseInRuns.resize(coarse.size());
    fineInRuns.resize(fine.size());
    EXPECT_EQ(coarseInRuns, coarse);
    EXPECT_EQ(fineInRuns, fine);
    EXPECT_EQ(inRuns.getWork().runs, 61u);
    EXPECT_EQ(frameByFrame.getWork().runs, 971u);
    EXPECT_EQ(frameByFrame.value(0), 1.0f);
    EXPECT_EQ(frameByFrame.value(1), 1.0f);
    EXPECT_EQ(inRuns.value(1), 1.0f);
}

}  // namespace

// The values of a run, filled at once (valuesIn), are valueIn's to the bit
// for every frame: generated glides of coarse and fine values, user moves
// of their own length and of the glide's, jumps up and down to the ends of
// the range, runs cut short anywhere.
TEST(VoiceGlide, ValuesOfARunFilledAtOnceAreEachFramesValue) {
    std::mt19937 random(127u);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    int compared = 0;
    for (int trial = 0; trial < 200; ++trial) {
        VoiceGlide glide{trial % 3 == 0 ? 1u : 0u};
        glide.setRate(trial % 2 ? 44100.0f : 96000.0f, 64 + trial % 5 * 32);
        glide.snap();
        glide.advance(int(random() % 16));
        for (int moves = 0; moves < 4; ++moves) {
            for (int i = 0; i < VoiceGlide::kValues; ++i) {
                const float to = trial % 7 == 0 ? float(random() % 2) : unit(random);
                glide.follow(i, to, unit(random) < 0.8f ? 1.0f : 0.0f, 0.0f, int(random() % 3) * int(random() % 700));
            }
            for (int steps = 0; steps < 40 && glide.isMoving(); ++steps) {
                const int run = 1 + int(random() % unsigned(glide.framesToStep()));
                for (int i = 0; i < VoiceGlide::kValues; ++i) {
                    float filled[VoiceGlide::kCoarseStepFrames];
                    glide.valuesIn(i, run, filled);
                    for (int j = 0; j < run; ++j) {
                        const float one = glide.valueIn(i, j);
                        ASSERT_EQ(std::memcmp(&filled[j], &one, sizeof one), 0)
                            << "trial " << trial << ", value " << i << ", frame " << j << ": " << filled[j] << " against "
                            << one;
                        ++compared;
                    }
                }
                glide.advance(run);
            }
        }
    }
    EXPECT_GT(compared, 50000);
}
