// All sound off on every preset: everything falls to digital silence within
// 20 ms without a click, what rang is cleared, and what follows starts from
// rest; a note struck on its sample or while it falls sounds as it would
// alone. After all sound off or all notes off, the silenced notes' later
// note-offs and pedal-up leave the output as it was: digital silence stays
// silence.

#include "EngineFixture.h"
#include "PhraseRender.h"
#include "src/vstkit/audioDsp/RandomGenerator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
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

namespace {

// The energy of both channels over [from, to), as a level: RMS in dBFS.
double rmsDb(const Stereo& x, size_t from, size_t to) {
    double sum = 0.0;
    to = std::min(to, x.frames());
    for (size_t i = from; i < to; ++i) sum += double(x.left[i]) * x.left[i] + double(x.right[i]) * x.right[i];
    return to > from ? dbOf(std::sqrt(sum / double(2 * (to - from)))) : -600.0;
}

// x - y, sample by sample.
Stereo minus(const Stereo& x, const Stereo& y) {
    Stereo d;
    for (size_t i = 0; i < std::min(x.frames(), y.frames()); ++i) {
        d.left.push_back(x.left[i] - y.left[i]);
        d.right.push_back(x.right[i] - y.right[i]);
    }
    return d;
}

// A chord held (the drums: pieces that ring), all sound off while it
// sounds, a controller and a bend on the controller's own sample, and, when
// `noteAfter` is not negative, a note that many seconds after it.
Phrase chordSoundOffAndNote(const std::string& preset, double soundOffAt, double noteAfter, unsigned char noteKey) {
    const std::vector<unsigned char> chord =
        preset == "Drum Kit" ? std::vector<unsigned char>{38, 42, 49} : std::vector<unsigned char>{48, 52, 55, 59};
    Phrase p;
    for (const unsigned char key : chord) p.messages.push_back({0.05, 0x90, key, 100});
    p.controller(soundOffAt, 120, 0);
    p.controller(soundOffAt, 74, 90);
    p.messages.push_back({soundOffAt, 0xE0, 0x00, 0x48});
    if (noteAfter >= 0.0) p.note(soundOffAt + noteAfter, noteKey, 110, 0.3);
    return p;
}

// The controller and the bend alone, then the note at the same time.
Phrase noteAlone(double soundOffAt, double noteAfter, unsigned char noteKey) {
    Phrase p;
    p.controller(soundOffAt, 74, 90);
    p.messages.push_back({soundOffAt, 0xE0, 0x00, 0x48});
    p.note(soundOffAt + noteAfter, noteKey, 110, 0.3);
    return p;
}

}  // namespace

// A note struck on the sample of all sound off, or within what it takes to
// fall silent, sounds as it would alone: on every preset, at several block
// sizes, the note's part of the render (the render with it less the render
// without it) is within 0.5 dB of the note alone over each of its first
// two 10 ms. What all sound off silences is the chord before it: the note's
// voice is not faded, and what it sends into the effects the chord rang in
// starts from rest. The note alone is struck with the random generator
// where the chord left it, so that its oscillators start alike.
TEST_F(RenderAllSoundOff, ANoteStruckOnItsSampleOrDuringItsFallSoundsAsItWouldAlone) {
    // Off the block grid of every size below.
    constexpr double kSoundOffAt = 28861.0 / kRate;
    constexpr size_t kWindow = static_cast<size_t>(0.01 * kRate);
    // Under a sanitizer (whose stage looks at the threads) one of each.
    const bool sanitized = PLUMROSE_TEST_ASAN || PLUMROSE_TEST_TSAN;
    const std::vector<double> afters =
        sanitized ? std::vector<double>{0.005} : std::vector<double>{0.0, 0.001, 0.005, 0.009};
    const std::vector<int> blocks = sanitized ? std::vector<int>{256} : std::vector<int>{64, 256, 1000};
    const std::vector<std::string> presets = contentPresetNames();
    ASSERT_EQ(presets.size(), 17u);
    AEffect* e = open(kRate, 256);
    const double seconds = kSoundOffAt + afters.back() + 0.03;
    auto render = [&](const std::string& preset, const Phrase& phrase, int block, uint32_t seed) {
        RandomGenerator::randseed.store(271828u);
        requestPreset(engineOf(e), preset + ".vykp");
        renderPhraseInBlocks(e, Phrase(), kRate, blocksOf(block), kSettleSeconds);
        RandomGenerator::randseed.store(seed);
        const Stereo x = renderPhraseInBlocks(e, phrase, kRate, blocksOf(block), seconds);
        // Nothing held plays on in the instrument the next load swaps out.
        Phrase end;
        end.controller(0.0, 120, 0);
        renderPhraseInBlocks(e, end, kRate, blocksOf(block), 0.05);
        return x;
    };
    double worst = 0.0;
    std::string worstName;
    for (const std::string& preset : presets) {
        const unsigned char key = preset == "Drum Kit" ? 36 : 64;
        // Where the chord leaves the random generator, at any block size.
        render(preset, chordSoundOffAndNote(preset, kSoundOffAt, -1.0, key), 256, 314159u);
        const uint32_t afterChord = RandomGenerator::randseed.load();
        std::vector<Stereo> alone;
        for (const double after : afters) alone.push_back(render(preset, noteAlone(kSoundOffAt, after, key), 256, afterChord));
        for (const int block : blocks) {
            const Stereo without = render(preset, chordSoundOffAndNote(preset, kSoundOffAt, -1.0, key), block, 314159u);
            for (size_t k = 0; k < afters.size(); ++k) {
                const std::string name = preset + ", blocks of " + std::to_string(block) + ", note " +
                                         std::to_string(int(std::lround(afters[k] * 1000.0))) + " ms after";
                SCOPED_TRACE(name);
                const Stereo with =
                    render(preset, chordSoundOffAndNote(preset, kSoundOffAt, afters[k], key), block, 314159u);
                const Stereo note = minus(with, without);
                const size_t at = static_cast<size_t>(std::lround((kSoundOffAt + afters[k]) * kRate));
                const double null = dbOf(largestDifference(note, alone[k], at)) - dbOf(peakOf(alone[k], at));
                std::printf("%-44s", name.c_str());
                for (int w = 0; w < 2; ++w) {
                    const size_t from = at + w * kWindow;
                    const double own = rmsDb(alone[k], from, from + kWindow);
                    const double heard = rmsDb(note, from, from + kWindow);
                    std::printf("  %2d-%2d ms: %7.1f dBFS alone, %+6.2f dB", 10 * w, 10 * w + 10, own, heard - own);
                    // A note whose attack has not begun to sound has nothing
                    // to measure.
                    if (own < -120.0) continue;
                    EXPECT_NEAR(heard, own, 0.5) << "over " << 10 * w << " to " << 10 * w + 10 << " ms of the note";
                    if (std::fabs(heard - own) > worst) {
                        worst = std::fabs(heard - own);
                        worstName = name;
                    }
                }
                std::printf("  null %7.1f dB\n", null);
            }
        }
    }
    std::printf("largest difference from the note alone: %.2f dB (%s)\n", worst, worstName.c_str());
}
