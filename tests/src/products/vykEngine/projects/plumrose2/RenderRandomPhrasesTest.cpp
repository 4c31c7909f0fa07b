// Every preset sounds the same whatever blocks the host renders in, for any
// phrase: generated phrases (notes after silence, overlapping notes,
// re-strikes of a sounding key, more notes than the polyphony, the pedal,
// all sound off, all notes off, bends and controllers, automation of every
// host parameter with jumps) in blocks of random sizes null against the same
// phrase in blocks of 256.
//
// The seeds are fixed, so a run repeats the last; PLUMROSE_PHRASE_SEEDS
// ("FIRST:COUNT") renders others (bench/phrase-soak.sh runs many).

#include "EngineFixture.h"
#include "PhraseRender.h"
#include "support/Sanitizers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

using namespace EngineProductTest;

namespace {

constexpr double kPhraseRate = 48000.0;
constexpr double kPhraseSeconds = 3.0;
// The level a null is measured against when the automation keeps a phrase
// quieter than this (-40 dBFS).
constexpr float kQuietest = 0.01f;

// The seeds of this run: four fixed ones (one under ThreadSanitizer, whose
// rendering is many times slower), or those the environment names.
std::vector<unsigned> seedsOfThisRun() { return seedsOfRun("PLUMROSE_PHRASE_SEEDS", 1, PLUMROSE_TEST_TSAN ? 1 : 4); }

// The keys a preset answers: the drum kit's 35 to 51, else five octaves.
std::vector<unsigned char> keysOf(const std::string& preset) {
    const bool drums = preset == "Drum Kit";
    std::vector<unsigned char> keys;
    for (int k = drums ? 35 : 36; k <= (drums ? 51 : 96); ++k) keys.push_back(static_cast<unsigned char>(k));
    return keys;
}

// A phrase of kPhraseSeconds drawn from `random`, at frames of the render
// (any frame: on a control tick or between two, as it falls).
class PhraseMaker {
public:
    PhraseMaker(std::mt19937& random, std::vector<unsigned char> keys, int numParameters)
        : random(random),
          keys(std::move(keys)),
          numParameters(numParameters),
          frames(static_cast<int>(kPhraseSeconds * kPhraseRate)) {}

    // A busy second (overlapping notes, re-strikes, a cluster beyond the
    // polyphony, the pedal, all sound off and all notes off), all sound off
    // at 1.2 s, a silence, then notes on the silent instrument from 1.8 s
    // on; controllers, bends and automation throughout.
    Phrase make() {
        note(at(0.0, 0.1), key(), velocity(), lengthOf(0.02, 0.3));
        for (int i = 0; i < 10; ++i) note(at(0.0, 1.1), key(), velocity(), lengthOf(0.01, 0.9));
        restrike(0);
        restrike(0);
        // More notes at once than the polyphony (48) holds.
        const int cluster = at(0.2, 0.8);
        for (int i = 0; i < 56; ++i)
            note(cluster + between(0, static_cast<int>(0.05 * kPhraseRate)), key(), velocity(), lengthOf(0.05, 0.5));
        // The pedal, down and up twice (its release may come in the silence).
        for (int i = 0; i < 2; ++i) {
            const int down = at(0.0, 1.0);
            message(down, 0xB0, 64, static_cast<unsigned char>(between(64, 127)));
            message(down + static_cast<int>(lengthOf(0.1, 0.8) * kPhraseRate), 0xB0, 64,
                    static_cast<unsigned char>(between(0, 63)));
        }
        // All sound off and all notes off while notes sound, and all sound
        // off to end the busy part: the silenced notes' note-offs come later.
        message(at(0.3, 1.1), 0xB0, 120, 0);
        message(at(0.3, 1.1), 0xB0, 123, 0);
        message(at(1.18, 1.22), 0xB0, 120, 0);
        // Notes after the silence: one, then another after it may have
        // ended, a few more, and a re-strike.
        const size_t quiet = held.size();
        note(at(1.8, 1.9), key(), velocity(), lengthOf(0.05, 0.4));
        note(at(2.3, 2.5), key(), velocity(), lengthOf(0.05, 0.5));
        for (int i = 0; i < 4; ++i) note(at(1.8, 2.8), key(), velocity(), lengthOf(0.01, 0.5));
        restrike(quiet);
        // Bends, the mod wheel, CC74 and channel pressure.
        for (int i = 0; i < 3; ++i) {
            const int bend = between(0, 16383);
            message(at(0.0, 2.9), 0xE0, static_cast<unsigned char>(bend & 0x7F), static_cast<unsigned char>(bend >> 7));
        }
        for (const unsigned char controller : {1, 74})
            for (int i = 0; i < 3; ++i)
                message(at(0.0, 2.9), 0xB0, controller, static_cast<unsigned char>(between(0, 127)));
        message(at(0.0, 2.9), 0xD0, static_cast<unsigned char>(between(0, 127)), 0);
        // Every host parameter: a jump from one end to the other, a jump to
        // anywhere, or a ramp of steps 5 ms apart.
        for (int index = 0; index < numParameters; ++index) {
            const int when = at(0.0, 2.8);
            switch (between(0, 2)) {
                case 0: {
                    const float low = static_cast<float>(between(0, 1));
                    parameter(when, index, low);
                    parameter(when + between(1, static_cast<int>(0.05 * kPhraseRate)), index, 1.0f - low);
                    break;
                }
                case 1: parameter(when, index, unit()); break;
                default: {
                    const float from = unit(), to = unit();
                    for (int step = 0; step <= 8; ++step)
                        parameter(when + step * static_cast<int>(0.005 * kPhraseRate), index,
                                  from + (to - from) * static_cast<float>(step) / 8.0f);
                    break;
                }
            }
        }
        // Every pedal and every note let go by the end.
        message(frames - 1, 0xB0, 64, 0);
        return phrase;
    }

private:
    struct Held {
        int on, off;
        unsigned char key;
    };

    int between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); }
    size_t pick(size_t count) { return static_cast<size_t>(between(0, static_cast<int>(count) - 1)); }
    float unit() { return std::uniform_real_distribution<float>(0.0f, 1.0f)(random); }
    // A frame between two times, in seconds.
    int at(double from, double to) {
        return between(static_cast<int>(from * kPhraseRate), static_cast<int>(to * kPhraseRate) - 1);
    }
    double lengthOf(double low, double high) { return std::uniform_real_distribution<double>(low, high)(random); }
    unsigned char key() { return keys[pick(keys.size())]; }
    unsigned char velocity() { return static_cast<unsigned char>(between(1, 127)); }

    static double seconds(int at) { return at / kPhraseRate; }
    void message(int at, unsigned char status, unsigned char data1, unsigned char data2) {
        phrase.messages.push_back({seconds(std::min(at, frames - 1)), status, data1, data2});
    }
    void parameter(int at, int index, float value) {
        phrase.parameters.push_back({seconds(std::min(at, frames - 1)), index, value});
    }
    // A key of the notes from the `first` on struck again while it sounds.
    void restrike(size_t first) {
        const Held h = held[first + pick(held.size() - first)];
        note(h.on + between(1, std::max(1, h.off - h.on - 1)), h.key, velocity(), lengthOf(0.02, 0.4));
    }
    void note(int on, unsigned char k, unsigned char v, double length) {
        const int off = std::min(frames - 1, on + std::max(1, static_cast<int>(length * kPhraseRate)));
        message(on, 0x90, k, v);
        message(off, 0x80, k, static_cast<unsigned char>(between(0, 127)));
        held.push_back({on, off, k});
    }

    std::mt19937& random;
    const std::vector<unsigned char> keys;
    const int numParameters;
    const int frames;
    std::vector<Held> held;
    Phrase phrase;
};

// The largest difference between two renders against the loudest sample of
// the first (at least `floor`, for renders the automation all but mutes),
// in dB, and the first frame where they differ at all.
struct Null {
    double db = -600.0;
    long firstDifference = -1;
};

Null nullOf(const Stereo& x, const Stereo& reference, float floor = 0.0f) {
    Null n;
    float difference = 0.0f;
    for (size_t i = 0; i < reference.frames(); ++i) {
        const float d = std::max(std::fabs(x.left[i] - reference.left[i]), std::fabs(x.right[i] - reference.right[i]));
        if (d > 0.0f && n.firstDifference < 0) n.firstDifference = static_cast<long>(i);
        difference = std::max(difference, d);
    }
    n.db = dbOf(difference) - dbOf(std::max(peakOf(reference), floor));
    return n;
}

using RenderRandomPhrases = PhraseRenderTest;

}  // namespace

// Generated phrases on every preset, each preset in blocks of its own random
// plan (one size, or sizes changing at every block), null below -120 dB
// (against the loudest sample, at least -40 dBFS) against blocks of 256.
// The host ends a block where automation lands, in both renders, so that
// each parameter change comes at its frame.
TEST_F(RenderRandomPhrases, EveryPhraseSoundsTheSameInAnyBlocks) {
    const std::vector<std::string> presets = contentPresetNames();
    ASSERT_EQ(presets.size(), 17u);
    for (const unsigned seed : seedsOfThisRun()) {
        std::printf("seed %u\n", seed);
        AEffect* reference = open(kPhraseRate, 256);
        AEffect* tried = open(kPhraseRate, 4096);
        const int numParameters = reference->numParams;
        ASSERT_GT(numParameters, 0);
        for (size_t p = 0; p < presets.size(); ++p) {
            const std::string& preset = presets[p];
            std::mt19937 random(seed * 1000u + static_cast<unsigned>(p));
            const Phrase phrase = PhraseMaker(random, keysOf(preset), numParameters).make();
            const BlockPlan plan = randomBlockPlan(random);
            SCOPED_TRACE("seed " + std::to_string(seed) + ", " + preset + ", " + plan.name);
            const Stereo r = play(reference, preset, phrase, kPhraseRate, blocksOf(256), kPhraseSeconds, true);
            const Stereo x = play(tried, preset, phrase, kPhraseRate, plan.sizes, kPhraseSeconds, true);
            ASSERT_EQ(x.frames(), r.frames());
            const Null n = nullOf(x, r, kQuietest);
            std::printf(
                "  %-16s %-26s null %7.1f dB, first difference at %s\n", preset.c_str(), plan.name.c_str(), n.db,
                n.firstDifference < 0 ? "none" : (std::to_string(n.firstDifference / kPhraseRate) + " s").c_str());
            EXPECT_LT(n.db, -120.0) << "first difference at " << n.firstDifference / kPhraseRate << " s";
        }
        shut(reference);
        shut(tried);
    }
}
