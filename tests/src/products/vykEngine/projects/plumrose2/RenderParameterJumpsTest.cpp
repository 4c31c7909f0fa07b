// Host parameters that jump do not click: on a held chord of every preset,
// a jump of every host parameter from 0 to 1 moves the sound within a few
// milliseconds without a step of its own. No sample of the 30 ms from the
// jump on steps further from the one before than the chord's own samples
// do: in the 100 ms before the jump, in the 60 ms after those 30 (the
// chord at its new setting), or at that moment with the parameter left at
// 0 or set to 1 from the start. Nor does the way there zip: over the 50 ms
// from the jump the sound above 12 kHz stays within 3 dB of the louder of
// the chord at 0 and at 1 over the same 50 ms, or 60 dB under the chord.
//
// Each preset's renders are made once and judged by both tests.

#include "src/vstkit/audioDsp/RandomGenerator.h"

#include "EngineFixture.h"
#include "PhraseRender.h"
#include "support/AudioAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

using namespace EngineProductTest;

namespace {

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

// The renders of one preset and parameter: the jump, and the chord held at
// 0 and at 1.
struct Jump {
    Stereo jumped, atZero, atOne;
};

// Every preset's renders for every host parameter, made at the first test
// that asks, kept for the suite.
class RenderParameterJumps : public PhraseRenderTest {
protected:
    static void TearDownTestSuite() { renders.clear(); }

    const std::map<std::string, std::vector<Jump>>& allJumps() {
        if (!renders.empty()) return renders;
        AEffect* e = open(kJumpRate, kJumpBlock);
        const int parameters = e->numParams;
        EXPECT_GE(parameters, 17);
        // The preset loads and the phrase starts from the same random state
        // every time, so that the LFOs and oscillators of the three renders
        // start in the same phases and the renders are alike sample for
        // sample but for the parameter.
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
            std::vector<Jump>& jumps = renders[preset];
            for (int index = 0; index < parameters; ++index)
                jumps.push_back({chord(preset, index, 0.0f, 1.0f), chord(preset, index, 0.0f, 0.0f),
                                 chord(preset, index, 1.0f, 1.0f)});
        }
        return renders;
    }

    static std::map<std::string, std::vector<Jump>> renders;
};

std::map<std::string, std::vector<Jump>> RenderParameterJumps::renders;

// The power of both channels above `hz` over [from, from + length), a
// Hann window's share.
double powerAbove(const Stereo& x, size_t from, size_t length, double hz) {
    double power = 0.0;
    for (const std::vector<float>* channel : {&x.left, &x.right}) {
        const TestSupport::Spectrum s = TestSupport::spectrum(channel->data() + from, length, kJumpRate);
        for (size_t k = s.binOf(hz); k < s.magnitude.size(); ++k) power += s.magnitude[k] * s.magnitude[k];
    }
    return power;
}

}  // namespace

TEST_F(RenderParameterJumps, AJumpOfEveryHostParameterOnAHeldChordOfEveryPresetDoesNotClick) {
    const size_t jump = static_cast<size_t>(std::lround(kJumpSeconds * kJumpRate));
    const size_t window = static_cast<size_t>(std::lround(0.03 * kJumpRate));
    const size_t before = static_cast<size_t>(std::lround(0.1 * kJumpRate));
    const size_t after = static_cast<size_t>(std::lround(0.06 * kJumpRate));
    for (const auto& [preset, jumps] : allJumps()) {
        for (size_t index = 0; index < jumps.size(); ++index) {
            SCOPED_TRACE(preset + ", parameter " + std::to_string(index));
            const Jump& j = jumps[index];
            const float step = largestStep(j.jumped, jump, jump + window);
            const float own =
                std::max({largestStep(j.jumped, jump - before, jump),
                          largestStep(j.jumped, jump + window, jump + window + after),
                          largestStep(j.atZero, jump, jump + window), largestStep(j.atOne, jump, jump + window)});
            if (step > own)
                std::printf("%-16s parameter %2zu: step %.4f, the chord's own %.4f\n", preset.c_str(), index,
                            static_cast<double>(step), static_cast<double>(own));
            EXPECT_LE(step, 1.1f * own + 1e-4f) << "a click";
        }
    }
}

TEST_F(RenderParameterJumps, AJumpOfEveryHostParameterOnAHeldChordOfEveryPresetDoesNotZip) {
    const size_t jump = static_cast<size_t>(std::lround(kJumpSeconds * kJumpRate));
    const size_t window = static_cast<size_t>(std::lround(0.05 * kJumpRate));
    constexpr double kZipHz = 12000.0;
    // A sound this far under the chord's own level is not heard on it.
    constexpr double kUnheardDb = -60.0;
    double loudest = -1e9;
    std::string loudestName;
    for (const auto& [preset, jumps] : allJumps()) {
        for (size_t index = 0; index < jumps.size(); ++index) {
            SCOPED_TRACE(preset + ", parameter " + std::to_string(index));
            const Jump& j = jumps[index];
            const double jumped = powerAbove(j.jumped, jump, window, kZipHz);
            const double settled =
                std::max(powerAbove(j.atZero, jump, window, kZipHz), powerAbove(j.atOne, jump, window, kZipHz));
            const double over = 10.0 * std::log10((jumped + 1e-30) / (settled + 1e-30));
            const double chord =
                std::max(powerAbove(j.atZero, jump, window, 0.0), powerAbove(j.atOne, jump, window, 0.0));
            const double underChord = 10.0 * std::log10((jumped + 1e-30) / (chord + 1e-30));
            if (over > 3.0 && underChord > loudest) {
                loudest = underChord;
                loudestName = preset + ", parameter " + std::to_string(index);
            }
            if (over > 3.0)
                std::printf(
                    "%-16s parameter %2zu: above 12 kHz %.1f dB under the chord while it moves, %+.1f dB over the "
                    "chord at 0 or 1\n",
                    preset.c_str(), index, -underChord, over);
            if (underChord > kUnheardDb) {
                EXPECT_LE(over, 3.0) << "a zip " << -underChord << " dB under the chord";
            }
        }
    }
    std::printf("loudest sound above 12 kHz over the settled chord's: %s, %.1f dB under the chord\n",
                loudestName.c_str(), -loudest);
}
