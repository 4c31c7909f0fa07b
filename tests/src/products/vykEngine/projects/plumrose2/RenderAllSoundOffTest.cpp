// All sound off on every preset: everything falls to digital silence within
// 20 ms without a click, what rang is cleared, and what follows starts from
// rest. After all sound off or all notes off, the silenced notes' later
// note-offs and pedal-up leave the output as it was: digital silence stays
// silence.

#include "EngineFixture.h"
#include "PhraseRender.h"
#include "src/vstkit/audioDsp/RandomGenerator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

using namespace EngineProductTest;

namespace {

constexpr double kRate = 48000.0;

// The first frame where two renders differ, or -1.
long firstDifference(const Stereo& x, const Stereo& reference) {
    for (size_t i = 0; i < reference.frames(); ++i)
        if (x.left[i] != reference.left[i] || x.right[i] != reference.right[i]) return static_cast<long>(i);
    return -1;
}

}  // namespace

namespace {

using RenderAllSoundOff = PhraseRenderTest;

// A chord under the pedal (or without it), the controller (all sound off or
// all notes off) at 1 s, and, when `release`, the chord's note-offs at 2 s
// and the pedal's release at 2.5 s.
Phrase soundOffPhrase(const std::string& preset, unsigned char controller, bool pedal, bool release) {
    const std::vector<unsigned char> chord =
        preset == "Drum Kit" ? std::vector<unsigned char>{36, 38, 42, 46} : std::vector<unsigned char>{48, 52, 55, 59};
    Phrase p;
    if (pedal) p.controller(0.02, 64, 127);
    for (const unsigned char key : chord) p.messages.push_back({0.05, 0x90, key, 100});
    p.controller(1.0, controller, 0);
    if (release) {
        for (const unsigned char key : chord) p.messages.push_back({2.0, 0x80, key, 0});
        if (pedal) p.controller(2.5, 64, 0);
    }
    return p;
}

}  // namespace

// After all sound off (and all notes off) the silenced notes' note-offs and
// pedal-up change no sample: the render with them is the render without
// them, to the bit, and digital silence stays silence.
TEST_F(RenderAllSoundOff, TheSilencedNotesReleaseNothing) {
    constexpr double kSeconds = 3.0;
    const std::vector<std::string> presets = contentPresetNames();
    ASSERT_EQ(presets.size(), 17u);
    AEffect* e = open(kRate, 256);
    for (const std::string& preset : presets) {
        for (const unsigned char controller : {120, 123})
            for (const bool pedal : {true, false}) {
                SCOPED_TRACE(preset + ", CC" + std::to_string(controller) +
                             (pedal ? ", under the pedal" : ", without the pedal"));
                const Stereo released =
                    play(e, preset, soundOffPhrase(preset, controller, pedal, true), kRate, 256, kSeconds);
                const Stereo held =
                    play(e, preset, soundOffPhrase(preset, controller, pedal, false), kRate, 256, kSeconds);
                ASSERT_GT(peakOf(held, 0, static_cast<size_t>(kRate)), 1e-3f) << "the chord sounds";
                const size_t from = static_cast<size_t>(2.0 * kRate);
                const long difference = firstDifference(released, held);
                std::printf("%-16s CC%d %-8s before the note-offs %7.1f dBFS, after them %7.1f dBFS, %s\n",
                            preset.c_str(), controller, pedal ? "pedal" : "no pedal",
                            dbOf(peakOf(held, from - static_cast<size_t>(0.1 * kRate), from)),
                            dbOf(peakOf(released, from)), difference < 0 ? "unchanged" : "changed");
                EXPECT_EQ(difference, -1)
                    << "the note-offs or the pedal-up sounded from " << difference / kRate << " s, at "
                    << dbOf(peakOf(released, static_cast<size_t>(std::max(0L, difference)))) << " dBFS";
            }
    }
}

namespace {

// A chord, all sound off while it sounds, then a note after the silence:
// drawn from a seed for one preset.
struct SoundOffCase {
    std::vector<unsigned char> keys;
    // The chord's velocities in the two renders that are compared: what
    // all sound off silenced differs, what follows it must not.
    std::vector<unsigned char> velocities[2];
    bool pedal = false;
    double chordAt = 0.0;
    double soundOffAt = 0.0;
    double noteAt = 0.0;
    unsigned char noteKey = 60;
    double seconds = 0.0;
    // The host's blocks of each render.
    BlockPlan plans[2];
};

SoundOffCase drawSoundOffCase(const std::string& preset, std::mt19937& random) {
    auto between = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    auto seconds = [&](double low, double high) { return std::uniform_real_distribution<double>(low, high)(random); };
    const bool drums = preset == "Drum Kit";
    const int lowest = drums ? 35 : 36, highest = drums ? 51 : 84;
    SoundOffCase c;
    const int notes = between(2, 6);
    for (int i = 0; i < notes; ++i) {
        c.keys.push_back(static_cast<unsigned char>(between(lowest, highest)));
        for (auto& v : c.velocities) v.push_back(static_cast<unsigned char>(between(40, 127)));
    }
    c.pedal = between(0, 1) == 1;
    // Late enough that the chord has sounded through its attack for a second.
    c.soundOffAt = seconds(1.1, 1.6);
    // Struck while it still sounds at full (the drums and the sampled keys
    // end by themselves).
    c.chordAt = c.soundOffAt - (drums ? seconds(0.1, 0.4) : seconds(0.3, 0.9));
    c.noteAt = c.soundOffAt + seconds(0.05, 0.4);
    c.noteKey = static_cast<unsigned char>(between(lowest, highest));
    c.seconds = c.noteAt + 0.6;
    for (BlockPlan& plan : c.plans) plan = randomBlockPlan(random);
    return c;
}

Phrase phraseOf(const SoundOffCase& c, int render) {
    Phrase p;
    if (c.pedal) p.controller(c.chordAt - 0.02, 64, 127);
    for (size_t i = 0; i < c.keys.size(); ++i) p.messages.push_back({c.chordAt, 0x90, c.keys[i], c.velocities[render][i]});
    p.controller(c.soundOffAt, 120, 0);
    p.note(c.noteAt, c.noteKey, 100, 0.3);
    return p;
}

// The largest difference between neighbouring samples of one channel over
// [from, to).
float largestStep(const std::vector<float>& x, size_t from, size_t to) {
    float step = 0.0f;
    for (size_t i = std::max<size_t>(from, 1); i < std::min(to, x.size()); ++i)
        step = std::max(step, std::fabs(x[i] - x[i - 1]));
    return step;
}

float largestDifference(const Stereo& x, const Stereo& y, size_t from) {
    float d = 0.0f;
    for (size_t i = from; i < std::min(x.frames(), y.frames()); ++i)
        d = std::max({d, std::fabs(x.left[i] - y.left[i]), std::fabs(x.right[i] - y.right[i])});
    return d;
}

}  // namespace

// Generated chords on every preset (seeded, the seed printed), in blocks of
// generated sizes: all sound off takes everything the preset sounds (voices,
// layer effects, buses, delays, rooms) to digital silence within 20 ms,
// without a step larger than the chord's own in the second before, and the
// silence lasts (what rang is cleared, not muted). A note afterwards starts
// from rest: the same whatever the silenced chord was.
TEST_F(RenderAllSoundOff, EverythingFallsSilentWithin20MsWithoutAStepAndWhatFollowsStartsFromRest) {
    constexpr size_t kWindow = static_cast<size_t>(0.02 * kRate);
    // Digital silence: below -200 dBFS, all that the filters' anti-denormal
    // offsets leave of nothing.
    constexpr float kSilence = 1e-10f;
    const std::vector<std::string> presets = contentPresetNames();
    ASSERT_EQ(presets.size(), 17u);
    AEffect* e = open(kRate, 256);
    for (const unsigned seed : seedsOfRun("PLUMROSE_SOUND_OFF_SEEDS", 1, 2)) {
        std::printf("seed %u\n", seed);
        for (size_t p = 0; p < presets.size(); ++p) {
            const std::string& preset = presets[p];
            std::mt19937 random(seed * 1000u + static_cast<unsigned>(p));
            const SoundOffCase c = drawSoundOffCase(preset, random);
            const size_t at = static_cast<size_t>(std::lround(c.soundOffAt * kRate));
            const size_t note = static_cast<size_t>(std::lround(c.noteAt * kRate));
            Stereo renders[2];
            for (int r = 0; r < 2; ++r) {
                SCOPED_TRACE("seed " + std::to_string(seed) + ", " + preset + ", render " + std::to_string(r) + " in " +
                             c.plans[r].name);
                // The loads and the phrases start from the same random
                // state, so that oscillators and LFOs start alike.
                RandomGenerator::randseed.store(271828u + seed);
                requestPreset(engineOf(e), preset + ".vykp");
                renderPhraseInBlocks(e, Phrase(), kRate, c.plans[r].sizes, kSettleSeconds);
                RandomGenerator::randseed.store(314159u + seed);
                renders[r] = renderPhraseInBlocks(e, phraseOf(c, r), kRate, c.plans[r].sizes, c.seconds);
                const Stereo& x = renders[r];
                EXPECT_GT(peakOf(x, at - static_cast<size_t>(0.2 * kRate), at), 1e-3f) << "the chord sounds";
                const float after = peakOf(x, at + kWindow, note);
                float own[2], step[2];
                const std::vector<float>* channels[2] = {&x.left, &x.right};
                for (int ch = 0; ch < 2; ++ch) {
                    own[ch] = largestStep(*channels[ch], at - static_cast<size_t>(kRate), at);
                    step[ch] = largestStep(*channels[ch], at, at + kWindow);
                }
                size_t ringing = at;
                for (size_t i = at; i < note; ++i)
                    if (std::max(std::fabs(x.left[i]), std::fabs(x.right[i])) > 1e-5f) ringing = i + 1;
                std::printf("  %-16s %-26s %s above -100 dBFS for %4.0f ms, from 20 ms on %7.1f dBFS; steps L %.4f "
                            "R %.4f (the chord's own %.4f %.4f)\n",
                            preset.c_str(), c.plans[r].name.c_str(), c.pedal ? "pedal" : "     ",
                            1000.0 * double(ringing - at) / kRate, dbOf(after), double(step[0]), double(step[1]),
                            double(own[0]), double(own[1]));
                EXPECT_LT(after, kSilence) << "still sounding 20 ms after all sound off, until the next note "
                                       << (c.noteAt - c.soundOffAt) << " s after it";
                for (int ch = 0; ch < 2; ++ch) EXPECT_LE(step[ch], own[ch]) << "a click in channel " << ch;
            }
            // What follows is the same whatever was silenced (up to the
            // roundings that the blocks' cuts move).
            const double null = dbOf(largestDifference(renders[0], renders[1], note)) - dbOf(peakOf(renders[0], note));
            EXPECT_LT(null, -120.0) << "seed " << seed << ", " << preset
                                    << ": the note after all sound off depends on what was silenced";
        }
    }
}
