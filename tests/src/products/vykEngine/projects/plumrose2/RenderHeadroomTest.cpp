// The content's gain staging leaves headroom as players play: sixteen keys
// at full velocity under the sustain pedal, struck a second time while the
// pedal holds them, and a glissando of 48 keys under the pedal stay at or
// below -1 dBFS on every preset, Macro Morph with its macros up too; and
// so do sixteen keys drawn at random over the keys each preset answers, or
// close together among them, measured as a true-peak meter reads them
// (between the samples too).

#include "src/products/vykEngine/EngineVst.h"

#include "EngineFixture.h"
#include "PhraseRender.h"
#include "e2e/HostParameters.h"
#include "e2e/PresetKeys.h"
#include "support/AudioAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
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

// For each seed and preset, two draws of 16 keys: over all the keys the
// preset answers, and close together, within two octaves somewhere among
// them (the highest keys of the bright presets, struck together, are their
// loudest).
TEST_F(RenderHeadroom, SixteenRandomKeysStruckTwiceUnderThePedalKeepOneDbOfTruePeakHeadroom) {
    const std::string main = mainContent() + "/";
    AEffect* e = open(kHeadroomRate, 512);
    double loudest = -1e9;
    std::string loudestName;
    // Two fixed seeds, or those PLUMROSE_HEADROOM_SEEDS=first:count names.
    for (const unsigned seed : seedsOfRun("PLUMROSE_HEADROOM_SEEDS", 1, 2)) {
        std::printf("seed %u\n", seed);
        const std::vector<std::string> presets = contentPresetNames();
        for (size_t p = 0; p < presets.size(); ++p) {
            const std::string& preset = presets[p];
            const auto range = TestSupport::presetKeyRange(main, main + "presets/" + preset + ".vykp");
            std::mt19937 random(seed * 1000u + static_cast<unsigned>(p));
            for (const bool together : {false, true}) {
                int low = range.first, high = range.second;
                if (together && high - low > 24) {
                    low += int(random() % unsigned(high - low - 24 + 1));
                    high = low + 24;
                }
                std::vector<int> keys;
                while (keys.size() < 16 && int(keys.size()) <= high - low) {
                    const int key = low + int(random() % unsigned(high - low + 1));
                    if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
                }
                std::sort(keys.begin(), keys.end());
                std::string named;
                for (const int key : keys) named += " " + std::to_string(key);
                SCOPED_TRACE("seed " + std::to_string(seed) + ", " + preset + ", keys" + named);
                const Stereo x = play(e, preset, pedalledKeys(keys), kHeadroomRate, 512, kHeadroomSeconds);
                const double peak = dbOf(std::max(TestSupport::truePeak(x.left), TestSupport::truePeak(x.right)));
                std::printf("%-16s true peak %6.2f dBFS, keys%s\n", preset.c_str(), peak, named.c_str());
                EXPECT_LE(peak, -1.0);
                EXPECT_GT(peak, -40.0) << "the keys sound";
                if (peak > loudest) {
                    loudest = peak;
                    loudestName = preset + ", seed " + std::to_string(seed) + (together ? ", together" : "");
                }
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
