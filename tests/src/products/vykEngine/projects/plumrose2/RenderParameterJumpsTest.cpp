// Host parameters that jump do not click: on a held chord of every preset,
// a jump of every host parameter from 0 to 1 moves the sound within a few
// milliseconds without a step of its own. No sample of the 30 ms from the
// jump on steps further from the one before than the chord's own samples
// do: in the 100 ms before the jump, in the 60 ms after those 30 (the
// chord at its new setting), or at that moment with the parameter left at
// 0 or set to 1 from the start.

#include "src/vstkit/audioDsp/RandomGenerator.h"

#include "EngineFixture.h"
#include "PhraseRender.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

using namespace EngineProductTest;

namespace {

using RenderParameterJumps = PhraseRenderTest;

constexpr double kJumpRate = 48000.0;
constexpr int kJumpBlock = 256;
// The jump lands at the start of a block: 96 blocks in.
constexpr double kJumpSeconds = 96.0 * kJumpBlock / kJumpRate;
constexpr double kJumpPhraseSeconds = kJumpSeconds + 0.2;

// The largest difference between neighbouring samples of either channel
// over [from, to).
float largestStep(const Stereo& x, size_t from, size_t to) {
    float step = 0.0f;
    for (size_t i = std::max<size_t>(from, 1); i < to && i < x.frames(); ++i)
        step = std::max({step, std::fabs(x.left[i] - x.left[i - 1]), std::fabs(x.right[i] - x.right[i - 1])});
    return step;
}

}  // namespace

TEST_F(RenderParameterJumps, AJumpOfEveryHostParameterOnAHeldChordOfEveryPresetDoesNotClick) {
    AEffect* e = open(kJumpRate, kJumpBlock);
    const int parameters = e->numParams;
    ASSERT_GE(parameters, 17);
    const size_t jump = static_cast<size_t>(std::lround(kJumpSeconds * kJumpRate));
    const size_t window = static_cast<size_t>(std::lround(0.03 * kJumpRate));
    const size_t before = static_cast<size_t>(std::lround(0.1 * kJumpRate));
    const size_t after = static_cast<size_t>(std::lround(0.06 * kJumpRate));
    // The preset loads and the phrase starts from the same random state
    // every time, so that the LFOs and oscillators of the three renders
    // start in the same phases and the renders are alike sample for sample
    // but for the parameter.
    auto chord = [&](const std::string& preset, int index, float from, float to) {
        Phrase p;
        p.parameter(0.0, index, from);
        if (to != from) p.parameter(kJumpSeconds, index, to);
        for (const unsigned char key : {48, 52, 55, 59}) p.note(0.05, key, 100, kJumpPhraseSeconds - 0.06);
        // Silent at the end: the next load replaces the instrument in place.
        p.controller(kJumpPhraseSeconds - 0.03, 120, 0);
        RandomGenerator::randseed.store(568731u);
        requestPreset(engineOf(e), preset + ".vykp");
        renderPhrase(e, Phrase(), kJumpRate, kJumpBlock, kSettleSeconds);
        RandomGenerator::randseed.store(568731u);
        return renderPhrase(e, p, kJumpRate, kJumpBlock, kJumpPhraseSeconds);
    };
    for (const std::string& preset : contentPresetNames()) {
        // The first render after another preset may still hold some of it.
        chord(preset, 0, 0.0f, 0.0f);
        for (int index = 0; index < parameters; ++index) {
            SCOPED_TRACE(preset + ", parameter " + std::to_string(index));
            const Stereo jumped = chord(preset, index, 0.0f, 1.0f);
            const Stereo atZero = chord(preset, index, 0.0f, 0.0f);
            const Stereo atOne = chord(preset, index, 1.0f, 1.0f);
            const float step = largestStep(jumped, jump, jump + window);
            const float own = std::max({largestStep(jumped, jump - before, jump),
                                        largestStep(jumped, jump + window, jump + window + after),
                                        largestStep(atZero, jump, jump + window), largestStep(atOne, jump, jump + window)});
            if (step > own) std::printf("%-16s parameter %2d: step %.4f, the chord's own %.4f\n", preset.c_str(), index,
                                        static_cast<double>(step), static_cast<double>(own));
            EXPECT_LE(step, 1.1f * own + 1e-4f) << "a click";
        }
    }
}
