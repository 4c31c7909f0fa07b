// Sampled Keys' release knock follows the note: at a key's release it stays
// at least 20 dB under what the note still sounds, however long the key was
// held, so that a note that has faded gets no knock louder than itself.
//
// The knock alone is the difference between the note let go with a
// note-off and the same note ended by "all notes off", which ends the note
// alike but starts no release sound.

#include "src/products/vykEngine/EngineVst.h"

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

using RenderReleaseKnock = PhraseRenderTest;

constexpr double kKnockRate = 48000.0;
constexpr double kNoteOn = 0.05;

// The loudest 20 ms (RMS of both channels) of s from `from` to `to`, in dB.
double loudestWindowDb(const Stereo& s, size_t from, size_t to) {
    const size_t window = static_cast<size_t>(0.02 * kKnockRate);
    double loudest = 0.0;
    for (size_t start = from; start + window <= to && start + window <= s.frames(); start += window / 4) {
        double sum = 0.0;
        for (size_t i = start; i < start + window; ++i)
            sum += 0.5 * (double(s.left[i]) * s.left[i] + double(s.right[i]) * s.right[i]);
        loudest = std::max(loudest, sum / double(window));
    }
    return 10.0 * std::log10(loudest + 1e-30);
}

}  // namespace

TEST_F(RenderReleaseKnock, SampledKeysKnockStaysTwentyDbUnderTheNoteAtItsRelease) {
    AEffect* e = open(kKnockRate, 256);
    for (const int key : {48, 60, 76}) {
        for (const int velocity : {127, 70, 20}) {
            for (const double held : {0.2, 0.5, 1.0, 1.5, 2.0, 3.0}) {
                SCOPED_TRACE("key " + std::to_string(key) + ", velocity " + std::to_string(velocity) + ", held " +
                             std::to_string(held) + " s");
                const double release = kNoteOn + held;
                Phrase let;
                let.messages.push_back({kNoteOn, 0x90, static_cast<unsigned char>(key), static_cast<unsigned char>(velocity)});
                Phrase ended = let;
                let.messages.push_back({release, 0x80, static_cast<unsigned char>(key), 0});
                ended.controller(release, 123, 0);
                const double seconds = release + 0.6;
                const Stereo with = play(e, "Sampled Keys", let, kKnockRate, 256, seconds);
                const Stereo without = play(e, "Sampled Keys", ended, kKnockRate, 256, seconds);
                Stereo knock = with;
                for (size_t i = 0; i < knock.frames(); ++i) {
                    knock.left[i] -= without.left[i];
                    knock.right[i] -= without.right[i];
                }
                const size_t at = static_cast<size_t>(std::lround(release * kKnockRate));
                // Before the release both are the same note.
                EXPECT_EQ(peakOf(knock, 0, at), 0.0f);
                const double note = loudestWindowDb(without, at - static_cast<size_t>(0.02 * kKnockRate), at);
                const double knocked = loudestWindowDb(knock, at, knock.frames());
                std::printf("key %d velocity %3d held %.1f s: note %6.1f dB, knock %6.1f dB\n", key, velocity, held,
                            note, knocked);
                // A knock below -120 dBFS is none at all.
                if (knocked > -120.0) {
                    EXPECT_LE(knocked, note - 20.0);
                }
            }
        }
    }
}
