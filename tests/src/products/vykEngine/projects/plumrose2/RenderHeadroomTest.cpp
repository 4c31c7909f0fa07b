// The content's headroom holds as the README states it. The README's
// paragraph on levels says how much true-peak headroom every preset keeps,
// for how many keys struck together at full velocity under the pedal and
// struck again how soon after; the test reads those figures from it, so
// that they are what is measured here and cannot go stale. A playing
// (HeadroomPlaying.h) adds the pitch bend, the mod wheel, controller 74 and
// the macros at either end or untouched, and what the preset played
// before: round robins moved on, LFOs at another phase, a held note.
//
// Too many playings for ctest: bench/headroom searches them (random draws,
// then greedy rounds over every key), and the loudest it found are checked
// here, with a few playings drawn from every preset as the search draws
// them (PLUMROSE_HEADROOM_SEEDS=FIRST:COUNT draws others).

#include "HeadroomPlaying.h"
#include "support/Sanitizers.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

// A namespace of its own: test files may be compiled together.
namespace HeadroomTestCases {

using namespace HeadroomPlaying;
using EngineProductTest::contentPresetNames;
using EngineProductTest::seedsOfRun;

using RenderHeadroom = HeadroomTest;

// What the README promises: a true peak under -headroomDb dBFS for up to
// `keys` keys, struck again from `shortest` to a second later.
struct Promise {
    double headroomDb = 0.0;
    size_t keys = 0;
    double shortest = kSpacings[3];
};

// Read from the README's sentence "Every preset stays under full scale
// ... for any K keys ... struck again from S ms ..." (or "keeps N dB of
// true-peak headroom for ..."): spacings from S ms, from a flam's 10 ms
// where the sentence names none.
Promise readmePromise(std::string& error) {
    const std::string readme = TestSupport::readFile(TestSupport::sourceDir() + "/README.md");
    std::string text;
    for (const char c : readme) text += (c == '\n' ? ' ' : c);
    Promise promise;
    std::smatch m;
    if (!std::regex_search(text, m,
                           std::regex("Every preset (stays under full scale|keeps ([0-9.]+) dB of true-peak "
                                      "headroom)[^.]*? for (any|the loudest) ([0-9]+) keys([^.]*)"))) {
        error = "README.md states no headroom (\"Every preset stays under full scale ... for any K keys\")";
        return promise;
    }
    promise.headroomDb = m[2].matched ? std::stod(m[2]) : 0.0;
    promise.keys = std::stoul(m[4]);
    const std::string rest = m[5];
    std::smatch spacing;
    if (std::regex_search(rest, spacing, std::regex("struck again from ([0-9]+) ms")))
        promise.shortest = std::stod(spacing[1]) / 1000.0;
    return promise;
}

// The loudest playings bench/headroom found for each preset under the
// promise the README states (bench/headroom/headroom-search.sh 3 0.05):
// each preset's loudest from the searches run, two or three of each.
// clang-format off
const Playing kLoudestFound[] = {
    {"CC74 Sweep", {41, 51, 85}, 0.297, 0u, 4020617649u, {kUntouched, kHighest, kHighest, {kUntouched, kUntouched, kLowest, kLowest}}},
    {"CC74 Sweep", {35, 45, 56}, 1, 1503644097u, 1416485195u, {kUntouched, kUntouched, kHighest, {kLowest, kUntouched, kUntouched, kHighest}}},
    {"CC74 Sweep", {23, 33, 39}, 0.181, 709593355u, 2535795591u, {kUntouched, kUntouched, kUntouched, {kHighest, kLowest, kUntouched, kHighest}}},
    {"Chorus Keys", {38, 76, 93}, 0.25, 0u, 1050010949u, {kUntouched, kLowest, kLowest, {kLowest, kUntouched, kLowest, kHighest}}},
    {"Chorus Keys", {50, 58, 69}, 0.25, 0u, 2930143611u, {kUntouched, kHighest, kLowest, {kUntouched, kUntouched, kLowest, kLowest}}},
    {"Diode Lead", {42, 74, 76}, 0.058, 0u, 3225135679u, {kHighest, kUntouched, kUntouched, {kUntouched, kUntouched, kHighest, kUntouched}}},
    {"Diode Lead", {49, 81, 98}, 0.102, 4097755523u, 1027006487u, {kUntouched, kLowest, kUntouched, {kLowest, kLowest, kHighest, kLowest}}},
    {"Diode Lead", {49, 73, 76}, 0.065, 3568121989u, 178781933u, {kLowest, kLowest, kUntouched, {kLowest, kUntouched, kUntouched, kHighest}}},
    {"Driven Bass", {37, 73, 76}, 0.058, 393447883u, 375003501u, {kUntouched, kHighest, kUntouched, {kLowest, kUntouched, kHighest, kUntouched}}},
    {"Driven Bass", {38, 48, 74}, 0.276, 0u, 3382315351u, {kLowest, kHighest, kLowest, {kHighest, kHighest, kLowest, kHighest}}},
    {"Drum Kit", {35, 36, 41}, 0.05, 0u, 867021517u, {kLowest, kUntouched, kUntouched, {kHighest, kUntouched, kLowest, kHighest}}},
    {"Drum Kit", {35, 36, 41}, 0.065, 3397059295u, 2143539187u, {kUntouched, kLowest, kLowest, {kUntouched, kHighest, kHighest, kLowest}}},
    {"Drum Kit", {35, 36, 51}, 0.088, 1171884521u, 4087951643u, {kLowest, kHighest, kHighest, {kLowest, kUntouched, kUntouched, kUntouched}}},
    {"Long Hall Pad", {68, 86, 100}, 0.064, 215571263u, 2776824313u, {kHighest, kUntouched, kUntouched, {kLowest, kHighest, kLowest, kHighest}}},
    {"Long Hall Pad", {68, 86, 92}, 0.139, 3418698719u, 3622897861u, {kHighest, kUntouched, kLowest, {kLowest, kHighest, kUntouched, kUntouched}}},
    {"Macro Morph", {91, 92, 93}, 0.574, 3569691871u, 3185599889u, {kHighest, kUntouched, kUntouched, {kUntouched, kUntouched, kLowest, kHighest}}},
    {"Macro Morph", {63, 71, 74}, 0.05, 529760561u, 1197818347u, {kLowest, kUntouched, kLowest, {kUntouched, kUntouched, kHighest, kLowest}}},
    {"Phased Pad", {83, 84, 103}, 0.077, 0u, 2197360787u, {kLowest, kHighest, kLowest, {kHighest, kUntouched, kLowest, kLowest}}},
    {"Phased Pad", {80, 81, 99}, 0.05, 2028745211u, 3433509873u, {kUntouched, kUntouched, kLowest, {kHighest, kUntouched, kHighest, kUntouched}}},
    {"Phased Pad", {78, 79, 97}, 0.05, 3409094805u, 2524740637u, {kHighest, kHighest, kHighest, {kLowest, kLowest, kLowest, kLowest}}},
    {"Phased Pad", {27, 93, 94}, 0.05, 663279591u, 816711199u, {kUntouched, kLowest, kLowest, {kLowest, kLowest, kUntouched, kUntouched}}},
    {"Ping-Pong Lead", {37, 68, 82}, 0.144, 0u, 381782251u, {kUntouched, kLowest, kHighest, {kUntouched, kUntouched, kUntouched, kHighest}}},
    {"Ping-Pong Lead", {35, 80, 99}, 0.058, 1976152563u, 1023183285u, {kHighest, kHighest, kLowest, {kLowest, kUntouched, kUntouched, kHighest}}},
    {"Ping-Pong Lead", {32, 47, 71}, 0.101, 0u, 1439697431u, {kHighest, kHighest, kLowest, {kLowest, kUntouched, kHighest, kLowest}}},
    {"Poly Pad", {21, 25, 93}, 0.642, 2522010607u, 4035088771u, {kLowest, kHighest, kUntouched, {kLowest, kHighest, kHighest, kUntouched}}},
    {"Poly Pad", {33, 39, 82}, 0.167, 1791089597u, 3387485231u, {kLowest, kLowest, kHighest, {kUntouched, kHighest, kLowest, kLowest}}},
    {"Poly Pad", {28, 30, 41}, 0.05, 0u, 512804785u, {kLowest, kUntouched, kUntouched, {kUntouched, kLowest, kLowest, kHighest}}},
    {"Sampled Keys", {74, 91, 108}, 0.05, 0u, 2535878683u, {kHighest, kUntouched, kHighest, {kHighest, kLowest, kHighest, kUntouched}}},
    {"Sampled Keys", {74, 91, 108}, 0.05, 0u, 3702955467u, {kHighest, kHighest, kHighest, {kUntouched, kUntouched, kLowest, kHighest}}},
    {"Sampled Pad", {106, 107, 108}, 0.068, 956317585u, 1543850433u, {kUntouched, kUntouched, kHighest, {kUntouched, kUntouched, kLowest, kHighest}}},
    {"Sampled Pad", {94, 106, 108}, 0.25, 2134341373u, 1096645963u, {kUntouched, kLowest, kUntouched, {kLowest, kUntouched, kHighest, kUntouched}}},
    {"Small Room Pad", {89, 105, 108}, 0.05, 0u, 846613703u, {kLowest, kUntouched, kLowest, {kLowest, kHighest, kHighest, kLowest}}},
    {"Small Room Pad", {73, 98, 99}, 1, 0u, 2243247063u, {kHighest, kUntouched, kLowest, {kUntouched, kHighest, kHighest, kUntouched}}},
    {"Small Room Pad", {61, 96, 99}, 0.878, 0u, 494356271u, {kHighest, kUntouched, kLowest, {kHighest, kUntouched, kHighest, kLowest}}},
    {"Stereo EQ Pad", {82, 95, 101}, 0.05, 0u, 1793073505u, {kHighest, kUntouched, kLowest, {kUntouched, kLowest, kLowest, kUntouched}}},
    {"Stereo EQ Pad", {84, 97, 103}, 0.05, 547584619u, 1539950227u, {kUntouched, kHighest, kLowest, {kLowest, kHighest, kUntouched, kHighest}}},
    {"Velocity Keys", {86, 100, 102}, 0.05, 0u, 994014011u, {kHighest, kLowest, kLowest, {kUntouched, kHighest, kUntouched, kUntouched}}},
    {"Velocity Keys", {90, 104, 106}, 0.05, 2312938853u, 2426943261u, {kLowest, kHighest, kHighest, {kHighest, kLowest, kLowest, kUntouched}}},
    {"Vibrato Lead", {37, 42, 90}, 0.072, 1667222687u, 3369034587u, {kLowest, kUntouched, kLowest, {kHighest, kLowest, kUntouched, kUntouched}}},
    {"Vibrato Lead", {25, 47, 61}, 0.25, 4187192117u, 2864292129u, {kLowest, kLowest, kLowest, {kHighest, kHighest, kHighest, kLowest}}},
    {"Wah Sweep", {70, 71, 72}, 0.141, 3626440697u, 192248345u, {kUntouched, kLowest, kHighest, {kHighest, kUntouched, kHighest, kHighest}}},
    {"Wah Sweep", {73, 74, 75}, 0.199, 2575640737u, 3634934647u, {kLowest, kLowest, kUntouched, {kLowest, kHighest, kLowest, kUntouched}}},
};
// clang-format on

bool covered(const Playing& p, const Promise& promise) {
    return p.keys.size() <= promise.keys && p.spacing >= promise.shortest && p.spacing <= kLongestSpacing;
}

// A render that keeps the promise: under its ceiling, and sounding.
void expectKept(const Playing& p, double peakDb, const Promise& promise) {
    EXPECT_LT(peakDb, -promise.headroomDb) << cppOf(p);
    EXPECT_GT(peakDb, -40.0) << "the keys sound: " << cppOf(p);
}

TEST_F(RenderHeadroom, TheLoudestPlayingsTheSearchFoundKeepThePromisedHeadroom) {
    std::string error;
    const Promise promise = readmePromise(error);
    ASSERT_TRUE(error.empty()) << error;
    AEffect* e = open(HeadroomPlaying::kRate, HeadroomPlaying::kBlock);
    std::vector<std::string> presets;
    for (const Playing& p : kLoudestFound) {
        SCOPED_TRACE(cppOf(p));
        EXPECT_TRUE(covered(p, promise)) << "the README promises less than this: search again under its promise";
        const double peak = truePeakDb(render(e, p));
        std::printf("%-16s %zu keys, spaced %5.2f s: true peak %+6.2f dBFS\n", p.preset.c_str(), p.keys.size(),
                    p.spacing, peak);
        expectKept(p, peak, promise);
        presets.push_back(p.preset);
    }
    std::sort(presets.begin(), presets.end());
    presets.erase(std::unique(presets.begin(), presets.end()), presets.end());
    EXPECT_EQ(presets, contentPresetNames()) << "every preset has its loudest playings here";
}

// Drawn as the search draws them, from every preset: the promise's count
// of keys (or all the preset answers), a spacing it covers, a prelude or
// none, the controllers anywhere. Under a sanitizer (whose stage looks at
// the threads, not the levels) one draw of each preset.
TEST_F(RenderHeadroom, PlayingsDrawnFromEveryPresetKeepThePromisedHeadroom) {
    std::string error;
    const Promise promise = readmePromise(error);
    ASSERT_TRUE(error.empty()) << error;
    AEffect* e = open(HeadroomPlaying::kRate, HeadroomPlaying::kBlock);
    const unsigned draws = (PLUMROSE_TEST_ASAN || PLUMROSE_TEST_TSAN) ? 1 : 6;
    double loudest = -999.0;
    std::string loudestPlaying;
    for (const unsigned seed : seedsOfRun("PLUMROSE_HEADROOM_SEEDS", 1, draws)) {
        std::mt19937 random(seed);
        for (const std::string& preset : contentPresetNames()) {
            const Playing p = drawnPlaying(random, preset, keyRange(preset), promise.keys, promise.shortest);
            SCOPED_TRACE("seed " + std::to_string(seed) + ": " + cppOf(p));
            const double peak = truePeakDb(render(e, p));
            expectKept(p, peak, promise);
            if (peak > loudest) {
                loudest = peak;
                loudestPlaying = cppOf(p);
            }
        }
    }
    std::printf("loudest drawn: %+.2f dBFS, %s\n", loudest, loudestPlaying.c_str());
}

}  // namespace HeadroomTestCases
