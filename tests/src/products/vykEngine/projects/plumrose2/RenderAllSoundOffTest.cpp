// After all sound off or all notes off, the silenced notes' later note-offs
// and pedal-up leave the output as it was: digital silence stays silence.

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
