// The content's gain staging leaves headroom as players play: sixteen keys
// at full velocity under the sustain pedal, struck a second time while the
// pedal holds them, and a glissando of 48 keys under the pedal stay at or
// below -1 dBFS on every preset, Macro Morph with its macros up too; and
// so do the loudest sixteen keys a search finds among the keys each preset
// answers, measured as a true-peak meter reads them (between the samples
// too).

#include "src/products/vykEngine/EngineVst.h"

#include "EngineFixture.h"
#include "PhraseRender.h"
#include "e2e/HostParameters.h"
#include "e2e/PresetKeys.h"
#include "src/vstkit/audioDsp/RandomGenerator.h"
#include "support/AudioAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

using namespace EngineProductTest;

namespace {

using RenderHeadroom = PhraseRenderTest;

constexpr double kHeadroomRate = 48000.0;

// The pedal down, sixteen keys over four octaves at velocity 127 and let go
// at once, the same keys again while the pedal holds the first, then the
// pedal up. The Drum Kit plays its pieces among these keys (kick, snare,
// three toms).
Phrase pedalledChords() {
    Phrase p;
    p.controller(0.02, 64, 127);
    for (const double start : {0.05, 1.05})
        for (const int key : {36, 40, 43, 47, 48, 52, 55, 59, 60, 64, 67, 71, 72, 76, 79, 84})
            p.note(start, static_cast<unsigned char>(key), 127, 0.3);
    p.controller(2.5, 64, 0);
    return p;
}
constexpr double kHeadroomSeconds = 3.5;

// The pedal down, the keys at velocity 127 and let go at once, the same
// keys again while the pedal holds the first, then the pedal up.
Phrase pedalledKeys(const std::vector<int>& keys) {
    Phrase p;
    p.controller(0.02, 64, 127);
    for (const double start : {0.05, 1.05})
        for (const int key : keys) p.note(start, static_cast<unsigned char>(key), 127, 0.3);
    p.controller(2.5, 64, 0);
    return p;
}

// The pedal down, a glissando over four octaves (keys 36 to 83, 25 ms
// apart, each let go at once), the pedal up 3 s after the first key.
Phrase pedalledGlissando(unsigned char velocity) {
    Phrase p;
    p.controller(0.02, 64, 127);
    for (int key = 36; key <= 83; ++key) p.note(0.05 + 0.025 * (key - 36), static_cast<unsigned char>(key), velocity, 0.05);
    p.controller(3.05, 64, 0);
    return p;
}
constexpr double kGlissandoSeconds = 4.0;

}  // namespace

TEST_F(RenderHeadroom, SixteenKeysStruckTwiceUnderThePedalStayBelowMinusOneDbfs) {
    const std::string main = mainContent() + "/";
    const int macro1 = TestSupport::hostParameterIndex(main, "macro1");
    const int macro2 = TestSupport::hostParameterIndex(main, "macro2");
    ASSERT_GE(macro1, 0);
    ASSERT_GE(macro2, 0);
    struct Case {
        std::string preset;
        bool macrosUp;
    };
    std::vector<Case> cases;
    for (const std::string& preset : contentPresetNames()) cases.push_back({preset, false});
    ASSERT_EQ(cases.size(), 17u);
    cases.push_back({"Macro Morph", true});
    AEffect* e = open(kHeadroomRate, 512);
    for (const Case& c : cases) {
        const std::string name = c.preset + (c.macrosUp ? " (macros at 1)" : "");
        SCOPED_TRACE(name);
        Phrase phrase = pedalledChords();
        if (c.macrosUp) phrase.parameter(0.0, macro1, 1.0f).parameter(0.0, macro2, 1.0f);
        const Stereo x = play(e, c.preset, phrase, kHeadroomRate, 512, kHeadroomSeconds);
        const double loudest = dbOf(peakOf(x));
        std::printf("%-28s peak %6.2f dBFS\n", name.c_str(), loudest);
        EXPECT_LE(loudest, -1.0);
        EXPECT_GT(loudest, -30.0) << "the chords sound";
    }
}

namespace {

// The keys of one preset rendered one at a time, struck twice under the
// pedal as pedalledKeys strikes a set, over the time where a set's peak
// falls (the pedal goes up at 2.5 s): the search's estimate of a set is
// the sum of its keys' renders.
constexpr double kAloneSeconds = 2.5;
// The 88 keys of a full keyboard, A0 to C8: what a player strikes.
constexpr int kLowestKey = 21;
constexpr int kHighestKey = 108;

struct KeysAlone {
    int first = 0;
    std::vector<Stereo> keys;
    const Stereo& of(int key) const { return keys[static_cast<size_t>(key - first)]; }
};

// A running sum of keys rendered alone, and the sample peak it would have
// with one key more or one exchanged for another.
struct KeysSum {
    const KeysAlone& alone;
    std::vector<float> left, right;

    explicit KeysSum(const KeysAlone& a)
        : alone(a), left(a.keys.front().frames(), 0.0f), right(a.keys.front().frames(), 0.0f) {}
    void add(int key, float sign) {
        const Stereo& x = alone.of(key);
        for (size_t i = 0; i < left.size(); ++i) {
            left[i] += sign * x.left[i];
            right[i] += sign * x.right[i];
        }
    }
    float peakExchanging(int out, int in) const {
        const Stereo& x = alone.of(in);
        float peak = 0.0f;
        if (out < 0) {
            for (size_t i = 0; i < left.size(); ++i)
                peak = std::max({peak, std::fabs(left[i] + x.left[i]), std::fabs(right[i] + x.right[i])});
            return peak;
        }
        const Stereo& y = alone.of(out);
        for (size_t i = 0; i < left.size(); ++i)
            peak = std::max({peak, std::fabs(left[i] - y.left[i] + x.left[i]),
                             std::fabs(right[i] - y.right[i] + x.right[i])});
        return peak;
    }
};

// The sample peak of the sum of the keys' renders.
float estimatedPeak(const KeysAlone& alone, const std::vector<int>& keys) {
    KeysSum sum(alone);
    for (const int key : keys) sum.add(key, 1.0f);
    float peak = 0.0f;
    for (size_t i = 0; i < sum.left.size(); ++i) peak = std::max({peak, std::fabs(sum.left[i]), std::fabs(sum.right[i])});
    return peak;
}

// The set of `size` keys of [first, last] whose estimated peak is the
// largest the search finds: from nothing, the key that adds the most, one
// at a time; then, while one helps, the exchange of a key of the set for
// one outside it that raises the estimate most.
std::vector<int> loudestSetFound(const KeysAlone& alone, int first, int last, size_t size) {
    std::vector<int> set;
    KeysSum sum(alone);
    auto inSet = [&set](int key) { return std::find(set.begin(), set.end(), key) != set.end(); };
    float best = 0.0f;
    while (set.size() < size && set.size() < static_cast<size_t>(last - first + 1)) {
        int chosen = -1;
        float loudest = -1.0f;
        for (int key = first; key <= last; ++key) {
            if (inSet(key)) continue;
            const float peak = sum.peakExchanging(-1, key);
            if (peak > loudest) {
                loudest = peak;
                chosen = key;
            }
        }
        set.push_back(chosen);
        sum.add(chosen, 1.0f);
        best = loudest;
    }
    for (int pass = 0; pass < 4; ++pass) {
        size_t out = 0;
        int in = -1;
        float loudest = best;
        for (size_t k = 0; k < set.size(); ++k) {
            for (int key = first; key <= last; ++key) {
                if (inSet(key)) continue;
                const float peak = sum.peakExchanging(set[k], key);
                if (peak > loudest * 1.0001f) {
                    loudest = peak;
                    out = k;
                    in = key;
                }
            }
        }
        if (in < 0) break;
        sum.add(set[out], -1.0f);
        sum.add(in, 1.0f);
        set[out] = in;
        best = loudest;
    }
    std::sort(set.begin(), set.end());
    return set;
}

// Sixteen keys holding `sounding`: a preset that plays fewer notes than
// sixteen keeps the last it strikes (pedalledKeys strikes from the lowest
// up), so the keys added are the nearest below (or, without room there,
// above) the ones that sound.
std::vector<int> sixteenKeys(std::vector<int> sounding, int first, int last) {
    std::sort(sounding.begin(), sounding.end());
    for (int key = sounding.front() - 1; key >= first && sounding.size() < 16; --key)
        if (std::find(sounding.begin(), sounding.end(), key) == sounding.end()) sounding.push_back(key);
    for (int key = first; key <= last && sounding.size() < 16; ++key)
        if (std::find(sounding.begin(), sounding.end(), key) == sounding.end()) sounding.push_back(key);
    std::sort(sounding.begin(), sounding.end());
    return sounding;
}

std::string named(const std::vector<int>& keys) {
    std::string text;
    for (const int key : keys) text += " " + std::to_string(key);
    return text;
}

}  // namespace

// The loudest sixteen keys a player can strike at full velocity under the
// pedal, struck twice, keep 1 dB of true-peak headroom on every preset. The
// set is searched among all the keys each preset answers: every key is
// rendered alone, a set is estimated by the sum of its keys (only the keys
// a preset plays at once), a greedy choice then exchanges of one key find
// the loudest estimate, and that set, as well as the sixteen keys loudest
// alone, is rendered as a player would strike it: its true peak is what
// the test holds.
TEST_F(RenderHeadroom, TheLoudestSixteenKeysASearchFindsKeepOneDbOfTruePeakHeadroom) {
    const std::string main = mainContent() + "/";
    AEffect* e = open(kHeadroomRate, 512);
    double loudest = -1e9;
    std::string loudestName;
    // Under a sanitizer (whose stage looks at the threads, not the levels)
    // one preset over two octaves.
    const bool reduced = PLUMROSE_TEST_ASAN || PLUMROSE_TEST_TSAN;
    std::vector<std::string> presets = contentPresetNames();
    if (reduced) presets.resize(1);
    for (const std::string& preset : presets) {
        SCOPED_TRACE(preset);
        const std::string file = main + "presets/" + preset + ".vykp";
        // The keys of a full keyboard that the preset answers.
        auto range = TestSupport::presetKeyRange(main, file);
        range = {std::max(range.first, kLowestKey), std::min(range.second, kHighestKey)};
        if (reduced) range = {std::max(range.first, 48), std::min(range.second, 71)};
        const int polyphony = TestSupport::presetPolyphony(file);
        // Each key alone, from rest: all sound off ends each render.
        KeysAlone alone;
        alone.first = range.first;
        RandomGenerator::randseed.store(4099u);
        requestPreset(engineOf(e), preset + ".vykp");
        renderPhraseInBlocks(e, Phrase(), kHeadroomRate, blocksOf(512), kSettleSeconds);
        const size_t kept = static_cast<size_t>(kAloneSeconds * kHeadroomRate);
        for (int key = range.first; key <= range.second; ++key) {
            Phrase p;
            p.controller(0.02, 64, 127);
            for (const double start : {0.05, 1.05}) p.note(start, static_cast<unsigned char>(key), 127, 0.3);
            p.controller(kAloneSeconds, 64, 0);
            p.controller(kAloneSeconds, 120, 0);
            Stereo x = renderPhraseInBlocks(e, p, kHeadroomRate, blocksOf(512), kAloneSeconds + 0.05);
            x.left.resize(kept);
            x.right.resize(kept);
            alone.keys.push_back(std::move(x));
        }
        // A preset that plays fewer notes at once than sixteen sounds its
        // highest keys: the search chooses those.
        const size_t sounding = static_cast<size_t>(std::min(16, polyphony));
        const std::vector<int> found = loudestSetFound(alone, range.first, range.second, sounding);
        std::vector<std::vector<int>> sets = {sixteenKeys(found, range.first, range.second)};
        std::vector<std::pair<float, int>> byKey;
        for (int key = range.first; key <= range.second; ++key) byKey.push_back({peakOf(alone.of(key)), key});
        std::sort(byKey.rbegin(), byKey.rend());
        std::vector<int> loudestAlone;
        for (size_t k = 0; k < std::min(sounding, byKey.size()); ++k) loudestAlone.push_back(byKey[k].second);
        loudestAlone = sixteenKeys(loudestAlone, range.first, range.second);
        if (loudestAlone != sets.front()) sets.push_back(loudestAlone);
        for (const std::vector<int>& keys : sets) {
            RandomGenerator::randseed.store(8191u);
            const Stereo x = play(e, preset, pedalledKeys(keys), kHeadroomRate, 512, kHeadroomSeconds);
            const double peak = dbOf(std::max(TestSupport::truePeak(x.left), TestSupport::truePeak(x.right)));
            std::vector<int> heard(keys.end() - static_cast<long>(std::min(keys.size(), sounding)), keys.end());
            std::printf("%-16s true peak %6.2f dBFS (estimated %6.2f), keys%s\n", preset.c_str(), peak,
                        dbOf(estimatedPeak(alone, heard)), named(keys).c_str());
            EXPECT_LE(peak, -1.0) << "keys" << named(keys);
            EXPECT_GT(peak, -40.0) << "the keys sound";
            if (peak > loudest) {
                loudest = peak;
                loudestName = preset + ", keys" + named(keys);
            }
        }
    }
    std::printf("loudest: %s, %.2f dBFS true peak\n", loudestName.c_str(), loudest);
}

TEST_F(RenderHeadroom, AGlissandoOfFortyEightKeysUnderThePedalStaysBelowMinusOneDbfs) {
    const std::string main = mainContent() + "/";
    std::vector<int> macros;
    for (const char* id : {"macro1", "macro2", "macro3", "macro4"}) {
        macros.push_back(TestSupport::hostParameterIndex(main, id));
        ASSERT_GE(macros.back(), 0) << id;
    }
    AEffect* e = open(kHeadroomRate, 512);
    float loudest = 0.0f;
    std::string loudestName;
    for (const std::string& preset : contentPresetNames()) {
        for (const unsigned char velocity : {110, 127}) {
            for (const bool macrosUp : {false, true}) {
                if (macrosUp && preset != "Macro Morph") continue;
                const std::string name = preset + " at " + std::to_string(velocity) + (macrosUp ? ", macros at 1" : "");
                SCOPED_TRACE(name);
                Phrase phrase = pedalledGlissando(velocity);
                for (const int macro : macrosUp ? macros : std::vector<int>{}) phrase.parameter(0.0, macro, 1.0f);
                const Stereo x = play(e, preset, phrase, kHeadroomRate, 512, kGlissandoSeconds);
                const float peak = peakOf(x);
                std::printf("%-36s glissando peak %6.2f dBFS\n", name.c_str(), dbOf(peak));
                EXPECT_LE(dbOf(peak), -1.0);
                EXPECT_GT(dbOf(peak), -30.0) << "the glissando sounds";
                if (peak > loudest) {
                    loudest = peak;
                    loudestName = name;
                }
            }
        }
    }
    std::printf("loudest: %s, %.2f dBFS\n", loudestName.c_str(), dbOf(loudest));
}
