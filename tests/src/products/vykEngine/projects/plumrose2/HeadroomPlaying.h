#pragma once
// What the content's headroom covers, as a player plays it: a set of keys
// struck together at full velocity under the pedal and struck again a
// spacing later (1 s down to a flam's 10 ms), with the pitch bend, the mod
// wheel, controller 74 and the four macros where the player left them
// (each untouched, at its lowest or at its highest), after whatever the
// preset played before: nothing (a fresh load), or a prelude drawn from a
// seed that strikes keys before (moving their round robins on), lets the
// layer's LFOs run to another phase and holds a note a while. The engine's
// random draws start from a seed of their own.
//
// A playing renders in an instance the test opened (PhraseRenderTest): the
// preset loaded afresh, then the prelude, the set and its tail; what is
// measured is its true peak, as a true-peak meter reads it.

#include "PhraseRender.h"
#include "e2e/HostParameters.h"
#include "e2e/PresetKeys.h"
#include "src/vstkit/audioDsp/RandomGenerator.h"
#include "support/AudioAnalysis.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace HeadroomPlaying {

using EngineProductTest::Phrase;
using EngineProductTest::Stereo;

constexpr double kRate = 48000.0;
constexpr int kBlock = 256;
// The spacings between a set's two strikes: from a flam's 10 ms to a
// second, with these among them.
constexpr double kSpacings[] = {1.0, 0.25, 0.05, 0.01};
constexpr double kLongestSpacing = 1.0;
// Where a controller stands: left as the preset has it, at its lowest, at
// its highest.
enum Position : int { kUntouched = 0, kLowest = 1, kHighest = 2 };
constexpr int kMacros = 4;
// The keys of a full keyboard, A0 to C8: what a player strikes.
constexpr int kLowestKey = 21;
constexpr int kHighestKey = 108;

struct Controllers {
    int bend = kUntouched;
    int modWheel = kUntouched;
    int cc74 = kUntouched;
    int macros[kMacros] = {kUntouched, kUntouched, kUntouched, kUntouched};
};

struct Playing {
    std::string preset;
    std::vector<int> keys;  // struck together at velocity 127
    double spacing = 1.0;   // the second strike after the first, in seconds
    uint32_t prelude = 0;   // 0: nothing played before; else the prelude's seed
    uint32_t seed = 1;      // the engine's random draws start here
    Controllers controllers;
};

// The prelude's notes and how long it lasts before the set.
struct Prelude {
    double seconds = 0.1;
    std::vector<EngineProductTest::TimedMidi> messages;
};

inline unsigned char byteOf(int v) { return static_cast<unsigned char>(std::clamp(v, 0, 127)); }

// Drawn from the seed: 0.5 to 3 s before the set; a note held most of that
// time, by chance; up to three keys struck once to three times each (their
// round robins move on), at velocities 40 to 127; all let go 0.2 s before
// the set at the latest (their tails ring on). The prelude does not depend
// on the set's keys, so that a search can change them under one prelude.
inline Prelude preludeOf(uint32_t seed, std::pair<int, int> range) {
    Prelude prelude;
    if (seed == 0) return prelude;
    std::mt19937 random(seed);
    auto uniform = [&random](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(random); };
    auto integer = [&random](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    prelude.seconds = uniform(0.5, 3.0);
    const double lastOff = prelude.seconds - 0.2;
    auto note = [&prelude](double on, double off, int key, int velocity) {
        prelude.messages.push_back({on, 0x90, byteOf(key), byteOf(velocity)});
        prelude.messages.push_back({off, 0x80, byteOf(key), 0});
    };
    // No key is struck again while it is held: each key's notes follow one
    // another.
    std::vector<int> used;
    auto freshKey = [&] {
        int key = integer(range.first, range.second);
        for (int tries = 0; tries < 8 && std::find(used.begin(), used.end(), key) != used.end(); ++tries)
            key = integer(range.first, range.second);
        used.push_back(key);
        return key;
    };
    if (integer(0, 1)) {
        const double on = uniform(0.02, 0.2);
        note(on, std::max(on + 0.05, uniform(0.5, 1.0) * lastOff), freshKey(), integer(40, 127));
    }
    for (int struck = integer(0, 3); struck > 0; --struck) {
        const int key = freshKey();
        if (std::count(used.begin(), used.end(), key) > 1) continue;
        std::vector<double> starts(size_t(integer(1, 3)));
        for (double& on : starts) on = uniform(0.02, std::max(0.03, lastOff - 0.05));
        std::sort(starts.begin(), starts.end());
        starts.erase(std::unique(starts.begin(), starts.end(), [](double a, double b) { return b - a < 0.01; }),
                     starts.end());
        for (size_t i = 0; i < starts.size(); ++i) {
            const double next = i + 1 < starts.size() ? starts[i + 1] - 0.005 : lastOff;
            note(starts[i], std::min(next, starts[i] + uniform(0.03, 0.3)), key, integer(40, 127));
        }
    }
    return prelude;
}

// How long the set sounds after its second strike: the pedal goes up after
// 2 s, 0.5 s of release follows.
constexpr double kPedalSeconds = 2.0;
constexpr double kTailSeconds = 0.5;

// The host parameters of the four macros.
inline std::vector<int> macroParameters(const std::string& mainContent) {
    std::vector<int> indices;
    for (const char* id : {"macro1", "macro2", "macro3", "macro4"})
        indices.push_back(TestSupport::hostParameterIndex(mainContent, id));
    return indices;
}

// The whole phrase of a playing: controllers first, the prelude, the pedal
// down, the set twice, the pedal up.
inline Phrase phraseOf(const Playing& p, const Prelude& prelude, const std::vector<int>& macros) {
    Phrase phrase;
    const Controllers& c = p.controllers;
    if (c.bend != kUntouched)
        phrase.messages.push_back(
            {0.01, 0xE0, byteOf(c.bend == kLowest ? 0 : 127), byteOf(c.bend == kLowest ? 0 : 127)});
    if (c.modWheel != kUntouched) phrase.controller(0.01, 1, byteOf(c.modWheel == kLowest ? 0 : 127));
    if (c.cc74 != kUntouched) phrase.controller(0.01, 74, byteOf(c.cc74 == kLowest ? 0 : 127));
    for (int m = 0; m < kMacros; ++m)
        if (c.macros[m] != kUntouched && macros[size_t(m)] >= 0)
            phrase.parameter(0.0, macros[size_t(m)], c.macros[m] == kLowest ? 0.0f : 1.0f);
    for (const auto& m : prelude.messages) phrase.messages.push_back(m);
    const double start = prelude.seconds;
    phrase.controller(start - 0.02, 64, 127);
    const double firstLength = std::min(0.3, 0.5 * p.spacing);
    for (const int key : p.keys) {
        phrase.note(start, byteOf(key), 127, firstLength);
        phrase.note(start + p.spacing, byteOf(key), 127, 0.3);
    }
    phrase.controller(start + p.spacing + kPedalSeconds, 64, 0);
    return phrase;
}

inline double secondsOf(const Playing& p, const Prelude& prelude) {
    return prelude.seconds + p.spacing + kPedalSeconds + kTailSeconds;
}

// The true peak of a render, both channels, in dBFS.
inline double truePeakDb(const Stereo& x) {
    return TestSupport::toDb(std::max(TestSupport::truePeak(x.left), TestSupport::truePeak(x.right)));
}

inline std::string keysText(const std::vector<int>& keys) {
    std::string text;
    for (const int key : keys) text += (text.empty() ? "" : ", ") + std::to_string(key);
    return text;
}

inline const char* positionText(int position) {
    return position == kLowest ? "kLowest" : position == kHighest ? "kHighest" : "kUntouched";
}

// The playing as a line of C++ that builds it again (a row of a test's
// table).
inline std::string cppOf(const Playing& p) {
    char text[512];
    const Controllers& c = p.controllers;
    std::snprintf(text, sizeof text, "{\"%s\", {%s}, %g, %uu, %uu, {%s, %s, %s, {%s, %s, %s, %s}}}", p.preset.c_str(),
                  keysText(p.keys).c_str(), p.spacing, p.prelude, p.seed, positionText(c.bend),
                  positionText(c.modWheel), positionText(c.cc74), positionText(c.macros[0]), positionText(c.macros[1]),
                  positionText(c.macros[2]), positionText(c.macros[3]));
    return text;
}

// A playing drawn from `random`: `count` keys of the range (or all of them
// where it holds fewer), a spacing from `shortest` to a second (half the
// time one of kSpacings, else anywhere between, evenly on a log scale), a
// prelude or none, each controller untouched, at its lowest or at its
// highest, and a seed.
inline Playing drawnPlaying(std::mt19937& random, const std::string& preset, std::pair<int, int> range, size_t count,
                            double shortest) {
    auto integer = [&random](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    Playing p;
    p.preset = preset;
    std::vector<int> keys;
    for (int key = range.first; key <= range.second; ++key) keys.push_back(key);
    std::shuffle(keys.begin(), keys.end(), random);
    keys.resize(std::min(count, keys.size()));
    std::sort(keys.begin(), keys.end());
    p.keys = keys;
    std::vector<double> grid;
    for (const double s : kSpacings)
        if (s >= shortest) grid.push_back(s);
    if (integer(0, 1) && !grid.empty()) {
        p.spacing = grid[size_t(integer(0, int(grid.size()) - 1))];
    } else {
        const double at = std::uniform_real_distribution<double>(std::log(shortest), std::log(kLongestSpacing))(random);
        p.spacing = std::round(std::exp(at) * 1000.0) / 1000.0;  // to the millisecond
    }
    p.prelude = integer(0, 2) ? uint32_t(random() | 1u) : 0u;
    p.seed = uint32_t(random() | 1u);
    Controllers& c = p.controllers;
    c.bend = integer(0, 2);
    c.modWheel = integer(0, 2);
    c.cc74 = integer(0, 2);
    for (int& m : c.macros) m = integer(0, 2);
    return p;
}

// Instances that play playings: each render loads its preset afresh in
// the instance given, so that nothing of a render before stays.
class HeadroomTest : public EngineProductTest::PhraseRenderTest {
protected:
    Stereo render(AEffect* e, const Playing& p) {
        const std::string main = mainContent() + "/";
        if (macros.empty()) macros = macroParameters(main);
        const Prelude prelude = preludeOf(p.prelude, keyRange(p.preset));
        const Phrase phrase = phraseOf(p, prelude, macros);
        RandomGenerator::randseed.store(p.seed);
        return play(e, p.preset, phrase, kRate, kBlock, secondsOf(p, prelude));
    }
    // The keys of a full keyboard (A0 to C8) that the preset answers.
    std::pair<int, int> keyRange(const std::string& preset) {
        const std::string main = mainContent() + "/";
        const auto range = TestSupport::presetKeyRange(main, main + "presets/" + preset + ".vykp");
        return {std::max(range.first, kLowestKey), std::min(range.second, kHighestKey)};
    }

    std::vector<int> macros;
};

}  // namespace HeadroomPlaying
