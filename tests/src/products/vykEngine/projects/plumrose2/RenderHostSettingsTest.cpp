// Every preset of the content sounds the same whatever block size and sample
// rate the host runs at: the same phrase in blocks of 1 to 4096 frames nulls
// against blocks of 256, and at 44.1 to 192 kHz it carries no offset, rings
// out to silence and plays at the level it has at 48 kHz.

#include "src/products/vykEngine/EngineVst.h"

#include "EngineFixture.h"
#include "PhraseRender.h"
#include "support/AudioAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

using namespace EngineProductTest;

namespace {

using RenderHostSettings = PhraseRenderTest;

// Notes at frames that no block size of the table divides, overlapping, at
// several velocities, with a controller on the way (CC74 Sweep answers it).
Phrase shortPhrase(const std::string& preset) {
    const bool drums = preset == "Drum Kit";
    Phrase p;
    p.note(0.0101, drums ? 36 : 60, 100, 0.6);
    p.note(0.0731, drums ? 38 : 64, 80, 0.5);
    p.controller(0.15, 74, 100);
    p.note(0.2003, drums ? 42 : 67, 127, 0.4);
    p.note(0.3337, drums ? 46 : 72, 60, 0.3);
    p.messages.push_back({0.4111, 0xE0, 0x00, 0x50});  // a bend up, gliding over control ticks
    return p;
}
constexpr double kShortPhraseSeconds = 1.0;

}  // namespace

// The host's block size changes nothing: the phrase in blocks of 1, 7, 64,
// 128, 441 and 4096 frames nulls below -90 dB (the peak of the difference
// against the peak of the sound) against the phrase in blocks of 256.
TEST_F(RenderHostSettings, EveryPresetSoundsTheSameAtEveryBlockSize) {
    constexpr double kRate = 48000.0;
    const std::vector<std::string> presets = contentPresetNames();
    ASSERT_EQ(presets.size(), 17u);
    std::map<std::string, Stereo> reference;
    {
        AEffect* e = open(kRate, 256);
        for (const std::string& preset : presets)
            reference[preset] = play(e, preset, shortPhrase(preset), kRate, 256, kShortPhraseSeconds);
        shut(e);
    }
    for (const int block : {1, 7, 64, 128, 441, 4096}) {
        AEffect* e = open(kRate, block);
        double worst = -600.0;
        std::string worstPreset = "none";
        for (const std::string& preset : presets) {
            SCOPED_TRACE(preset + ", blocks of " + std::to_string(block));
            const Stereo x = play(e, preset, shortPhrase(preset), kRate, block, kShortPhraseSeconds);
            const Stereo& r = reference[preset];
            ASSERT_EQ(x.frames(), r.frames());
            const float loudest = peakOf(r);
            ASSERT_GT(loudest, 1e-3f) << "the phrase sounds";
            float difference = 0.0f;
            size_t where = 0;
            for (size_t i = 0; i < r.frames(); ++i) {
                const float d = std::max(std::fabs(x.left[i] - r.left[i]), std::fabs(x.right[i] - r.right[i]));
                if (d > difference) {
                    difference = d;
                    where = i;
                }
            }
            const double nullDb = dbOf(difference) - dbOf(loudest);
            EXPECT_LT(nullDb, -90.0) << "largest difference at " << double(where) / kRate << " s";
            if (nullDb > worst) {
                worst = nullDb;
                worstPreset = preset;
            }
        }
        std::printf("blocks of %4d: the largest difference %6.1f dB (%s)\n", block, worst, worstPreset.c_str());
        shut(e);
    }
}


namespace {

// Two notes of a melody, then a chord at full velocity.
Phrase ratePhrase(const std::string& preset) {
    const bool drums = preset == "Drum Kit";
    Phrase p;
    p.note(0.05, drums ? 36 : 60, 100, 0.4);
    p.note(0.5, drums ? 42 : 67, 100, 0.4);
    for (const int key : drums ? std::vector<int>{36, 38, 46} : std::vector<int>{57, 64, 69})
        p.note(1.0, static_cast<unsigned char>(key), 127, 0.8);
    return p;
}
constexpr double kTailSeconds = 10.0;

// The level while the phrase sounds, in dB: the mean power of the 50 ms
// windows within 20 dB of the loudest one.
double soundingLevelDb(const Stereo& s, double rate, size_t frames) {
    const size_t window = static_cast<size_t>(0.05 * rate);
    std::vector<double> powers;
    for (size_t from = 0; from + window <= frames; from += window) {
        double sum = 0.0;
        for (size_t i = from; i < from + window; ++i) sum += 0.5 * (double(s.left[i]) * s.left[i] + double(s.right[i]) * s.right[i]);
        powers.push_back(sum / double(window));
    }
    const double loudest = *std::max_element(powers.begin(), powers.end());
    double sum = 0.0;
    int counted = 0;
    for (const double p : powers)
        if (p >= 0.01 * loudest) {
            sum += p;
            ++counted;
        }
    return 10.0 * std::log10(sum / counted);
}

}  // namespace

// Every preset at 44.1, 48, 96, 176.4 and 192 kHz: no offset (the mean of
// each channel, from the first note to the end of the tail, under 0.001), a
// tail that falls below -100 dBFS within 10 s of the last note-off, and the
// phrase's level within 1 dB of its level at 48 kHz.
TEST_F(RenderHostSettings, EveryPresetSoundsAlikeAtEverySampleRate) {
    const std::vector<std::string> presets = contentPresetNames();
    ASSERT_EQ(presets.size(), 17u);
    std::map<std::string, double> levelAt48;
    for (const double rate : {48000.0, 44100.0, 96000.0, 176400.0, 192000.0}) {
        AEffect* e = open(rate, 512);
        for (const std::string& preset : presets) {
            SCOPED_TRACE(preset + " at " + std::to_string(int(rate)) + " Hz");
            const Phrase phrase = ratePhrase(preset);
            const double end = phrase.lastNoteOff() + kTailSeconds;
            const Stereo x = play(e, preset, phrase, rate, 512, end);
            ASSERT_TRUE(std::all_of(x.left.begin(), x.left.end(), [](float v) { return std::isfinite(v); }));
            ASSERT_TRUE(std::all_of(x.right.begin(), x.right.end(), [](float v) { return std::isfinite(v); }));
            const size_t soundEnd = static_cast<size_t>((phrase.lastNoteOff() + 0.5) * rate);
            const double level = soundingLevelDb(x, rate, soundEnd);
            double offset[2] = {0.0, 0.0};
            for (size_t i = 0; i < x.frames(); ++i) {
                offset[0] += x.left[i];
                offset[1] += x.right[i];
            }
            const size_t from = static_cast<size_t>(0.05 * rate);
            for (double& o : offset) o /= double(x.frames() - from);
            const double tail = dbOf(peakOf(x, static_cast<size_t>((end - 0.5) * rate)));
            std::printf("%-16s %6.0f Hz: level %6.1f dB, offset %+.5f %+.5f, tail %6.1f dBFS\n", preset.c_str(), rate,
                        level, offset[0], offset[1], tail);
            EXPECT_LT(std::fabs(offset[0]), 0.001) << "left";
            EXPECT_LT(std::fabs(offset[1]), 0.001) << "right";
            EXPECT_LT(tail, -100.0) << "the tail 10 s after the last note-off";
            if (rate == 48000.0)
                levelAt48[preset] = level;
            else
                EXPECT_NEAR(level, levelAt48[preset], 1.0) << "against 48 kHz";
        }
        shut(e);
    }
}

// CC74 Sweep's high notes carry no alias at 44.1 kHz, with controller 74 at
// either end: between 20 Hz and 20 kHz no component off the note's
// harmonics comes within 80 dB of the strongest one where the same note at
// 96 kHz has nothing within 10 dB of it. (Its oscillator at full brightness
// folded its upper harmonics back to 54 to 74 dB under the note.) The same
// 0.37 s of each, 0.4 s after the note starts, through a four-term
// Blackman-Harris window, whose sidelobes lie 92 dB down.
TEST_F(RenderHostSettings, CC74SweepsHighNotesCarryNoAliasAt441KHz) {
    constexpr double kAliasLimitDb = -80.0;
    constexpr double kMissingAt96Db = 10.0;
    constexpr double kFrom = 0.4, kLength = 0.37;
    // The magnitude spectrum in dB under its strongest bin.
    auto spectrumDb = [&](const Stereo& x, double rate, double& binHz) {
        const size_t from = static_cast<size_t>(kFrom * rate), n = static_cast<size_t>(kLength * rate);
        std::vector<float> windowed(n);
        for (size_t i = 0; i < n; ++i) {
            const double a = 2.0 * M_PI * double(i) / double(n - 1);
            windowed[i] = float(x.left[from + i] * (0.35875 - 0.48829 * std::cos(a) + 0.14128 * std::cos(2 * a) -
                                                    0.01168 * std::cos(3 * a)));
        }
        const TestSupport::Spectrum s = TestSupport::spectrum(windowed, rate, 0, false);
        binHz = s.binHz;
        const double strongest = *std::max_element(s.magnitude.begin(), s.magnitude.end());
        std::vector<double> db;
        for (const double m : s.magnitude) db.push_back(dbOf(m / strongest));
        return db;
    };
    for (const auto& [key, controller] :
         std::vector<std::pair<int, int>>{{96, 0}, {100, 0}, {103, 0}, {96, 127}, {100, 127}, {103, 127}}) {
        SCOPED_TRACE("key " + std::to_string(key) + ", controller 74 at " + std::to_string(controller));
        Phrase p;
        p.controller(0.0, 74, static_cast<unsigned char>(controller));
        p.note(0.0, static_cast<unsigned char>(key), 100, 1.0);
        std::map<double, std::vector<double>> db;
        std::map<double, double> binHz;
        for (const double rate : {44100.0, 96000.0}) {
            AEffect* e = open(rate, 512);
            db[rate] = spectrumDb(play(e, "CC74 Sweep", p, rate, 512, 1.0), rate, binHz[rate]);
            shut(e);
        }
        // The oscillator sounds an octave under the key.
        const double f0 = 440.0 * std::pow(2.0, (key - 69) / 12.0) / 2.0;
        const std::vector<double>& at44 = db[44100.0];
        const std::vector<double>& at96 = db[96000.0];
        double worst = -300.0, worstHz = 0.0;
        for (size_t k = 1; k + 1 < at44.size(); ++k) {
            const double hz = double(k) * binHz[44100.0];
            if (hz < 20.0 || hz > 20000.0 || at44[k] < at44[k - 1] || at44[k] < at44[k + 1]) continue;
            const double harmonic = std::max(1.0, std::round(hz / f0)) * f0;
            if (std::fabs(hz - harmonic) < std::max(12.0, 0.006 * hz)) continue;
            double there = -300.0;
            const size_t lo = static_cast<size_t>((hz - 5.0) / binHz[96000.0]),
                         hi = static_cast<size_t>((hz + 5.0) / binHz[96000.0]);
            for (size_t j = lo; j <= hi && j < at96.size(); ++j) there = std::max(there, at96[j]);
            if (at44[k] - there > kMissingAt96Db && at44[k] > worst) {
                worst = at44[k];
                worstHz = hz;
            }
        }
        std::printf(
            "key %d, controller 74 at %d: strongest component at 44.1 kHz that 96 kHz lacks %.1f dB at %.0f Hz\n", key,
            controller, worst, worstHz);
        EXPECT_LT(worst, kAliasLimitDb) << "at " << worstHz << " Hz";
    }
}
