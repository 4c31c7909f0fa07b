// The content's gain staging leaves headroom as players play: sixteen keys
// at full velocity under the sustain pedal, struck a second time while the
// pedal holds them, stay at or below -1 dBFS on every preset, Macro Morph
// with both macros up too.

#include "src/products/vykEngine/EngineVst.h"

#include "EngineFixture.h"
#include "e2e/HostParameters.h"
#include "PhraseRender.h"

#include <gtest/gtest.h>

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
