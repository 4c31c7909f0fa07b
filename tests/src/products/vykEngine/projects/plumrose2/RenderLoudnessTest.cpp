// Switching presets keeps the loudness: on each of five phrases a player
// plays (a melody, chords, chords at two velocities, single notes from the
// bass to the treble, an arpeggio under the pedal) every preset sounds
// within 3 LU of the presets' median, measured as a loudness meter reads it
// (integrated loudness: K-weighted, gated). The Drum Kit plays a groove of
// its own, a line of strikes as the melody is a line of notes, and is held
// to the melody's median.
//
// A phrase read as one loudness hides a note far under the others (the
// gate leaves it out), so single notes are also measured one by one over
// the keyboard: every key a few keys apart, each note's loudness apart,
// within 12 LU of the presets' median at that key.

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

// A namespace of its own: test files may be compiled together.
namespace LoudnessTest {

using RenderLoudness = PhraseRenderTest;

constexpr double kRate = 48000.0;
constexpr int kBlock = 256;
constexpr double kToleranceLu = 3.0;
// After the last note, the release and the rooms' tails (the gate leaves
// out what is more than 10 LU under the phrase).
constexpr double kTailSeconds = 1.5;

struct StandardPhrase {
    const char* name;
    Phrase (*make)();
};

// Eight notes of a melody in the middle of the keyboard, a note every
// half second, played at velocities 90 to 110.
Phrase melody() {
    Phrase p;
    const int keys[] = {60, 62, 64, 67, 65, 64, 62, 60};
    const int velocities[] = {100, 90, 105, 110, 95, 100, 90, 105};
    for (int i = 0; i < 8; ++i)
        p.note(0.05 + 0.5 * i, static_cast<unsigned char>(keys[i]), static_cast<unsigned char>(velocities[i]), 0.45);
    return p;
}

// Four chords of four notes, both hands, each held 1.1 s.
Phrase chords() {
    Phrase p;
    const int keys[4][4] = {{48, 55, 64, 72}, {45, 52, 60, 69}, {41, 53, 60, 69}, {43, 55, 62, 71}};
    for (int c = 0; c < 4; ++c)
        for (const int key : keys[c]) p.note(0.05 + 1.2 * c, static_cast<unsigned char>(key), 100, 1.1);
    return p;
}

// A chord of four keys at velocity 100, then one of five at velocity 70,
// each held 1.1 s.
Phrase chordsAtTwoVelocities() {
    Phrase p;
    for (const int key : {48, 55, 60, 64}) p.note(0.05, static_cast<unsigned char>(key), 100, 1.1);
    for (const int key : {45, 52, 57, 60, 64}) p.note(1.25, static_cast<unsigned char>(key), 70, 1.1);
    return p;
}

// Single notes from the bass to the treble, each held 0.6 s, 1.2 s apart.
Phrase singleNotes() {
    Phrase p;
    const int keys[] = {36, 48, 60, 72, 84};
    for (int i = 0; i < 5; ++i) p.note(0.05 + 1.2 * i, static_cast<unsigned char>(keys[i]), 100, 0.6);
    return p;
}

// Broken chords under the pedal, as an accompaniment plays them: two bars
// of eighths, the pedal taken again at each bar's first note.
Phrase pedalPhrase() {
    Phrase p;
    const int bars[2][8] = {{48, 55, 60, 64, 67, 64, 60, 55}, {45, 52, 57, 60, 64, 60, 57, 52}};
    for (int bar = 0; bar < 2; ++bar) {
        const double at = 0.05 + 2.0 * bar;
        if (bar > 0) p.controller(at - 0.01, 64, 0);
        p.controller(at + 0.03, 64, 127);
        for (int i = 0; i < 8; ++i) p.note(at + 0.25 * i, static_cast<unsigned char>(bars[bar][i]), 100, 0.2);
    }
    p.controller(4.05, 64, 0);
    return p;
}

// Two bars of a groove at 120 bpm: hats on the eighths, kick on one and
// three (and before the second bar's three), snare on two and four, a
// crash at the start.
Phrase groove() {
    Phrase p;
    for (int bar = 0; bar < 2; ++bar) {
        const double at = 0.05 + 2.0 * bar;
        for (int eighth = 0; eighth < 8; ++eighth) p.note(at + 0.25 * eighth, 42, eighth % 2 ? 80 : 100, 0.1);
        for (const double beat : {0.0, 1.0}) p.note(at + beat, 36, 110, 0.1);
        for (const double beat : {0.5, 1.5}) p.note(at + beat, 40, 105, 0.1);
    }
    p.note(3.8, 36, 100, 0.1);
    p.note(0.05, 49, 100, 0.1);
    return p;
}

bool isDrums(const std::string& preset) { return preset == "Drum Kit"; }

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

TEST_F(RenderLoudness, EveryPresetSoundsWithinThreeLuOfTheMedianOnEveryPhrase) {
    const StandardPhrase phrases[] = {{"melody", melody},
                                      {"chords", chords},
                                      {"chords at velocities 100 and 70", chordsAtTwoVelocities},
                                      {"single notes", singleNotes},
                                      {"pedal phrase", pedalPhrase}};
    const std::vector<std::string> presets = contentPresetNames();
    ASSERT_EQ(presets.size(), 17u);
    AEffect* e = open(kRate, kBlock);
    auto loudnessOf = [&](const std::string& preset, const Phrase& p) {
        const Stereo x = play(e, preset, p, kRate, kBlock, p.lastNoteOff() + kTailSeconds);
        EXPECT_TRUE(TestSupport::allFinite(x.left) && TestSupport::allFinite(x.right)) << preset;
        return TestSupport::integratedLoudness(x.left, x.right, kRate);
    };
    double melodyMedian = 0.0;
    for (const StandardPhrase& phrase : phrases) {
        SCOPED_TRACE(phrase.name);
        std::map<std::string, double> loudness;
        for (const std::string& preset : presets)
            if (!isDrums(preset)) loudness[preset] = loudnessOf(preset, phrase.make());
        std::vector<double> values;
        for (const auto& [preset, lufs] : loudness) values.push_back(lufs);
        const double middle = median(values);
        if (phrase.make == melody) melodyMedian = middle;
        std::printf("%s: median %.1f LUFS\n", phrase.name, middle);
        for (const auto& [preset, lufs] : loudness) {
            std::printf("  %-16s %6.1f LUFS (%+.1f LU)\n", preset.c_str(), lufs, lufs - middle);
            EXPECT_NEAR(lufs, middle, kToleranceLu) << preset;
        }
    }
    for (const std::string& preset : presets) {
        if (!isDrums(preset)) continue;
        const double lufs = loudnessOf(preset, groove());
        std::printf("%-16s groove %6.1f LUFS (%+.1f LU from the melody's median)\n", preset.c_str(), lufs,
                    lufs - melodyMedian);
        EXPECT_NEAR(lufs, melodyMedian, kToleranceLu) << preset;
    }
}

// Single notes over the keyboard, each note's loudness apart: keys 28 to
// 103, three keys apart, at velocity 100, each held 0.5 s and measured over
// the 2 s from its start (by then what rings of the note before, a room's
// tail included, lies far under the next note). The Drum Kit, whose keys
// are the pieces of a kit (silent outside 35 to 51), is left out.
constexpr int kLowestKey = 28;
constexpr int kHighestKey = 103;
constexpr int kKeyStep = 3;
constexpr double kNoteSeconds = 0.5;
constexpr double kNoteWindowSeconds = 2.0;
constexpr double kNoteToleranceLu = 12.0;

TEST_F(RenderLoudness, EveryPresetSoundsWithinTwelveLuOfTheMedianNoteByNoteOverTheKeyboard) {
    std::vector<int> keys;
    for (int key = kLowestKey; key <= kHighestKey; key += kKeyStep) keys.push_back(key);
    ASSERT_EQ(keys.back(), kHighestKey);
    Phrase notes;
    for (size_t i = 0; i < keys.size(); ++i)
        notes.note(0.05 + kNoteWindowSeconds * double(i), static_cast<unsigned char>(keys[i]), 100, kNoteSeconds);
    const std::vector<std::string> presets = contentPresetNames();
    ASSERT_EQ(presets.size(), 17u);
    AEffect* e = open(kRate, kBlock);
    const size_t window = static_cast<size_t>(std::lround(kNoteWindowSeconds * kRate));
    std::map<std::string, std::vector<double>> loudness;  // a preset's notes, key by key
    for (const std::string& preset : presets) {
        if (isDrums(preset)) continue;
        const Stereo x = play(e, preset, notes, kRate, kBlock, kNoteWindowSeconds * double(keys.size()));
        ASSERT_TRUE(TestSupport::allFinite(x.left) && TestSupport::allFinite(x.right)) << preset;
        for (size_t i = 0; i < keys.size(); ++i) {
            const auto from = static_cast<long>(window * i), to = static_cast<long>(window * (i + 1));
            loudness[preset].push_back(TestSupport::integratedLoudness(
                std::vector<float>(x.left.begin() + from, x.left.begin() + to),
                std::vector<float>(x.right.begin() + from, x.right.begin() + to), kRate));
        }
    }
    for (size_t i = 0; i < keys.size(); ++i) {
        std::vector<double> values;
        std::string quietest, loudest;
        for (const auto& [preset, notesLoudness] : loudness) {
            values.push_back(notesLoudness[i]);
            if (quietest.empty() || notesLoudness[i] < loudness[quietest][i]) quietest = preset;
            if (loudest.empty() || notesLoudness[i] > loudness[loudest][i]) loudest = preset;
        }
        const double middle = median(values);
        std::printf("key %3d: median %6.1f LUFS, %s %+.1f LU to %s %+.1f LU\n", keys[i], middle, quietest.c_str(),
                    loudness[quietest][i] - middle, loudest.c_str(), loudness[loudest][i] - middle);
        for (const auto& [preset, notesLoudness] : loudness)
            EXPECT_NEAR(notesLoudness[i], middle, kNoteToleranceLu) << preset << " at key " << keys[i];
    }
}

}  // namespace LoudnessTest
