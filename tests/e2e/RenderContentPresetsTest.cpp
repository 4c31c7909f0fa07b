// End to end: the presets of content/ played by vst-render through
// Plumrose2.so on a copy of the content, each handed over as the host's
// state chunk (a preset is an instrument state), and judged by what they
// sound like: the pitch of held notes, the filter envelopes, the vibrato, the
// velocity, the learnt controller and the macro, bounded levels and silence
// after the release.
#include "HostParameters.h"
#include "support/AudioAnalysis.h"
#include "support/MidiFile.h"
#include "support/Process.h"
#include "support/TempDir.h"
#include "support/WavFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <vector>

using namespace TestSupport;

namespace {

constexpr double kRate = 48000.0;
const std::string kMainContent = "/Ostreline/Plumrose 2/Plumrose 2.vykz/";

size_t at(double seconds) { return static_cast<size_t>(std::lround(seconds * kRate)); }

// Key 69 sounds at 220 Hz: a waveform period of the analog oscillators spans
// two units of phase, so every key sounds an octave below its MIDI pitch.
double soundingHz(int key) { return 220.0 * std::pow(2.0, (key - 69) / 12.0); }

std::string noteArg(double start, int key, int velocity, double length) {
    return std::to_string(start) + ":" + std::to_string(key) + ":" + std::to_string(velocity) + ":" +
           std::to_string(length);
}

// Pitch of a short window by autocorrelation: the first lag whose
// normalised correlation comes within 10 % of the best one (so a period is
// not mistaken for two), refined by a parabola through its neighbours.
double autocorrelationHz(const float* x, size_t n, double rate = kRate, double minHz = 50.0, double maxHz = 1200.0) {
    const size_t minLag = static_cast<size_t>(rate / maxHz);
    const size_t maxLag = std::min(static_cast<size_t>(rate / minHz), n / 2);
    if (maxLag <= minLag + 2) return 0.0;
    std::vector<double> r(maxLag + 2, 0.0);
    for (size_t lag = minLag - 1; lag <= maxLag + 1; ++lag) {
        double s = 0.0, e0 = 0.0, e1 = 0.0;
        for (size_t i = 0; i + lag < n; ++i) {
            s += double(x[i]) * x[i + lag];
            e0 += double(x[i]) * x[i];
            e1 += double(x[i + lag]) * x[i + lag];
        }
        r[lag] = (e0 > 0 && e1 > 0) ? s / std::sqrt(e0 * e1) : 0.0;
    }
    const double best = *std::max_element(r.begin() + long(minLag), r.begin() + long(maxLag) + 1);
    for (size_t lag = minLag; lag <= maxLag; ++lag) {
        if (r[lag] < 0.9 * best || r[lag] < r[lag - 1] || r[lag] < r[lag + 1]) continue;
        const double a = r[lag - 1], b = r[lag], c = r[lag + 1];
        const double denominator = a - 2 * b + c;
        const double shift = denominator != 0 ? 0.5 * (a - c) / denominator : 0.0;
        return rate / (double(lag) + shift);
    }
    return 0.0;
}
double autocorrelationHz(const std::vector<float>& x, double rate = kRate) {
    return autocorrelationHz(x.data(), x.size(), rate);
}

// Spectral centroid of a window of 8192 frames starting at `from`.
double centroidAt(const std::vector<float>& x, double from) {
    return spectralCentroid(x.data() + at(from), 8192, kRate);
}

// A Standard MIDI File (format 0, 480 ticks per quarter at 120 bpm, so one
// tick is 1/960 s) of timed channel messages.
struct MidiMessage {
    double seconds;
    std::vector<uint8_t> bytes;
};
std::string midiFile(std::vector<MidiMessage> messages) {
    std::stable_sort(messages.begin(), messages.end(),
                     [](const MidiMessage& a, const MidiMessage& b) { return a.seconds < b.seconds; });
    std::vector<std::pair<int, std::vector<uint8_t>>> events;
    for (const MidiMessage& m : messages) events.push_back({int(std::lround(m.seconds * 960.0)), m.bytes});
    return TestSupport::midiFile(480, events, events.empty() ? 0 : events.back().first);
}

struct Preset {
    std::string name;
    double releaseSeconds;  // from note-off to silence, with room to spare
};

// Every preset of the content, with the time its release needs.
const std::vector<Preset>& contentPresets() {
    static const std::vector<Preset> presets{
        {"Poly Pad", 2.6},     {"Driven Bass", 0.5},   {"Diode Lead", 0.9},   {"Vibrato Lead", 0.9},
        {"Velocity Keys", 1.1}, {"CC74 Sweep", 0.9},   {"Macro Morph", 0.9},  {"Wah Sweep", 0.9},
        {"Stereo EQ Pad", 2.6}, {"Ping-Pong Lead", 6.0}, {"Chorus Keys", 1.0},  {"Phased Pad", 2.6},
        {"Small Room Pad", 3.1}, {"Long Hall Pad", 5.8},
    };
    return presets;
}

class RenderContentPresets : public ::testing::Test {
protected:
    void SetUp() override {
        copyTree(sourceDir() + "/content", support());
        // The generated samples and impulses, as the packed content has them.
        ASSERT_EQ(runProcess({binaryDir() + "/bin/sample-gen", support() + kMainContent}).exitCode, 0);
    }

    std::string support() const { return dir.file("support"); }
    std::string presetPath(const std::string& name) const {
        return support() + kMainContent + "presets/" + name + ".vykp";
    }

    // The host parameter whose "id" in parameters.json is `id`.
    int hostParameter(const std::string& id) const { return hostParameterIndex(support() + kMainContent, id); }

    // Renders the preset (as the host's chunk) with further arguments and
    // gives the left channel (the right one into `right` when given); fails
    // the test when vst-render fails.
    std::vector<float> render(const std::string& preset, const std::string& name, double seconds,
                              std::vector<std::string> args, int rate = int(kRate),
                              std::vector<float>* right = nullptr) {
        const std::string out = dir.file(name + ".wav");
        std::vector<std::string> all{pluginPath("Plumrose2"), "--out", out, "--seconds", std::to_string(seconds),
                                     "--chunk", presetPath(preset), "--rate", std::to_string(rate)};
        all.insert(all.end(), args.begin(), args.end());
        ScopedEnv loud("CORVANE_TEST_QUIET", "");
        unsetenv("CORVANE_TEST_QUIET");
        const ProcessResult r = runVstRender(all, {{"CORVANE_APPLICATION_SUPPORT", support()}});
        EXPECT_EQ(0, r.exitCode) << r.err;
        // An alert would mean the content or the preset was refused.
        EXPECT_EQ(std::string::npos, r.err.find("Vykor")) << r.err;
        EXPECT_EQ(std::string::npos, r.err.find("Error")) << r.err;
        if (r.exitCode != 0) return {};
        const Wav wav = readWav(out);
        EXPECT_EQ(2, wav.channels);
        EXPECT_EQ(rate, wav.sampleRate);
        if (right) *right = wav.channel(1);
        return wav.channel(0);
    }

    TempDir dir;
};

}  // namespace

// The sampler presets, judged by RenderSamplerPresetsTest.cpp (they sound at
// the keys' own pitches).
const std::vector<std::string> kSamplerPresets{"Sampled Keys", "Drum Kit", "Sampled Pad"};

TEST_F(RenderContentPresets, TheContentHasTheseAndOnlyThesePresets) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(support() + kMainContent + "presets"))
        found.push_back(entry.path().filename().string());
    std::sort(found.begin(), found.end());
    std::vector<std::string> expected;
    for (const Preset& p : contentPresets()) expected.push_back(p.name + ".vykp");
    for (const std::string& name : kSamplerPresets) expected.push_back(name + ".vykp");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, found);
}

// Each preset plays a held note at its pitch, two octaves apart, within a
// level bound, without NaN or denormals, silent before the note and after
// its release.
TEST_F(RenderContentPresets, EveryPresetPlaysHeldNotesAtTheirPitchAndFallsSilentAfterTheRelease) {
    for (const Preset& preset : contentPresets()) {
        for (const int key : {45, 69}) {
            SCOPED_TRACE(preset.name + ", key " + std::to_string(key));
            const double noteOn = 0.2, held = 1.6;
            const double seconds = noteOn + held + preset.releaseSeconds + 0.3;
            std::vector<float> right;
            const std::vector<float> x = render(preset.name, preset.name + std::to_string(key), seconds,
                                                {"--note", noteArg(noteOn, key, 100, held)}, int(kRate), &right);
            ASSERT_EQ(at(seconds), x.size());
            EXPECT_TRUE(allFinite(x));
            EXPECT_FALSE(hasSubnormal(x));
            // Layer-wide effects keep running between notes and carry their
            // anti-denormal offsets (about 1e-24): silence means below -400 dB.
            EXPECT_LT(peak(slice(x, 0, at(noteOn) - 1)), 1e-20f) << "sound before the note";
            const std::vector<float> sustained = slice(x, at(noteOn + 1.0), at(0.5));
            // On one side at least: a panned note may have left the other.
            // (The presets leave room for sixteen keys struck twice under the
            // pedal: one note of the quietest sits near -38 dBFS.)
            EXPECT_GT(std::max(rms(sustained), rms(slice(right, at(noteOn + 1.0), at(0.5)))), 0.01)
                << "the held note is audible";
            EXPECT_LT(peak(x), 0.8f) << "the level stays bounded";
            EXPECT_NEAR(soundingHz(key), autocorrelationHz(sustained), soundingHz(key) * 0.01);
            const size_t silentFrom = at(noteOn + held + preset.releaseSeconds);
            EXPECT_LT(peak(slice(x, silentFrom, x.size() - silentFrom)), 1e-4f) << "silent after the release";
        }
    }
}

// A chord of four notes stays below full scale.
TEST_F(RenderContentPresets, ChordsStayBelowFullScale) {
    for (const Preset& preset : contentPresets()) {
        SCOPED_TRACE(preset.name);
        std::vector<std::string> args;
        for (const int key : {57, 64, 69, 72, 76}) {
            args.push_back("--note");
            args.push_back(noteArg(0.1, key, 127, 1.5));
        }
        const std::vector<float> x = render(preset.name, preset.name + "-chord", 2.0, args);
        EXPECT_TRUE(allFinite(x));
        EXPECT_GT(peak(x), 0.05f);
        EXPECT_LT(peak(x), 1.0f);
    }
}

// The filter envelopes open the filter at the start of the note and settle
// lower while the note is held. Measured against the same note with the
// envelope's link at 0 (its host parameter), since the detuned unison of the
// oscillators moves the spectrum by itself as the voices drift apart.
TEST_F(RenderContentPresets, FilterEnvelopesBrightenTheAttackAndSettleDarker) {
    const int amount = hostParameter("filterEnvAmount");
    ASSERT_GE(amount, 0);
    for (const std::string preset : {"Driven Bass", "Diode Lead"}) {
        SCOPED_TRACE(preset);
        const std::string note = noteArg(0.1, 57, 100, 2.0);
        const std::vector<float> x = render(preset, preset + "-env", 2.2, {"--note", note});
        const std::vector<float> flat =
            render(preset, preset + "-flat", 2.2, {"--note", note, "--param", std::to_string(amount) + "=0@0"});
        const double early = centroidAt(x, 0.13), late = centroidAt(x, 1.7);
        const double flatEarly = centroidAt(flat, 0.13), flatLate = centroidAt(flat, 1.7);
        EXPECT_GT(early, 1.5 * late) << "early " << early << " Hz, late " << late << " Hz";
        EXPECT_GT(early / flatEarly, 1.5 * late / flatLate) << "against " << flatEarly << " and " << flatLate << " Hz";
        EXPECT_LT(late, 0.8 * flatLate) << "the sustain holds the filter below its own cutoff";
    }
}

// The vibrato: the pitch of a held note swings around the note's pitch at
// the LFO's 5.5 Hz, by about 30 cents either way.
TEST_F(RenderContentPresets, TheVibratoModulatesThePitchAtTheLfoRate) {
    const std::vector<float> x =
        render("Vibrato Lead", "vibrato", 2.6, {"--note", noteArg(0.1, 69, 100, 2.4)});
    // Pitch every 5.3 ms over two seconds of the held note.
    const size_t window = 1024, hop = 256;
    std::vector<float> track;
    for (size_t start = at(0.4); start + window < at(2.4); start += hop)
        track.push_back(float(autocorrelationHz(x.data() + start, window)));
    const double trackRate = kRate / hop;
    const double mean = std::accumulate(track.begin(), track.end(), 0.0) / double(track.size());
    EXPECT_NEAR(220.0, mean, 1.0);
    const auto [low, high] = std::minmax_element(track.begin(), track.end());
    const double centsUp = 1200.0 * std::log2(*high / 220.0);
    const double centsDown = 1200.0 * std::log2(220.0 / *low);
    EXPECT_NEAR(30.0, centsUp, 6.0);
    EXPECT_NEAR(30.0, centsDown, 6.0);
    EXPECT_NEAR(5.5, zeroCrossingFrequency(track, trackRate), 0.2);

    // The depth's host parameter at 0 holds the pitch still.
    const int depth = hostParameter("vibratoDepth");
    ASSERT_GE(depth, 0);
    const std::vector<float> still = render("Vibrato Lead", "still", 2.6,
                                            {"--note", noteArg(0.1, 69, 100, 2.4), "--param",
                                             std::to_string(depth) + "=0@0"});
    for (size_t start = at(0.4); start + window < at(2.4); start += 20 * hop)
        EXPECT_NEAR(220.0, autocorrelationHz(still.data() + start, window), 0.5);
}

// Velocity opens the filter of its preset: a hard note is brighter than a
// soft one of the same key, and louder.
TEST_F(RenderContentPresets, VelocityBrightensTheNote) {
    const std::vector<float> x = render(
        "Velocity Keys", "velocity", 2.4, {"--note", noteArg(0.1, 57, 25, 0.8), "--note", noteArg(1.2, 57, 127, 0.8)});
    const double soft = centroidAt(x, 0.2), hard = centroidAt(x, 1.3);
    EXPECT_GT(hard, 1.5 * soft) << "soft " << soft << " Hz, hard " << hard << " Hz";
    EXPECT_GT(rms(slice(x, at(1.3), 8192)), rms(slice(x, at(0.2), 8192)));
}

// Controller 74, which the preset's MIDI CC modulator has learnt, sweeps the
// cutoff: rising from 0 to 127 over two seconds brightens a held note step
// by step, on any channel; another controller changes nothing. Each is
// measured against the same note with the controller held at 0.
TEST_F(RenderContentPresets, TheLearntControllerSweepsTheFilter) {
    auto sweep = [](uint8_t controller, uint8_t channel, bool rising) {
        const uint8_t status = uint8_t(0xB0 | channel);
        std::vector<MidiMessage> messages{{0.0, {status, controller, 0}}, {0.1, {0x90, 57, 100}}, {3.0, {0x80, 57, 0}}};
        for (int i = 0; rising && i <= 40; ++i)
            messages.push_back({0.5 + 0.05 * i, {status, controller, uint8_t(i * 127 / 40)}});
        return midiFile(messages);
    };
    const std::vector<double> times{0.3, 1.0, 1.6, 2.6};
    auto centroids = [&](const std::string& name, const std::string& midi) {
        const std::vector<float> x = render("CC74 Sweep", name, 3.2, {"--midi", dir.write(name + ".mid", midi)});
        std::vector<double> c;
        for (const double t : times) c.push_back(centroidAt(x, t));
        return c;
    };
    const std::vector<double> still = centroids("still", sweep(74, 0, false));
    for (const auto& [name, midi] : std::vector<std::pair<std::string, std::string>>{
             {"cc74", sweep(74, 0, true)}, {"cc74-channel5", sweep(74, 4, true)}}) {
        SCOPED_TRACE(name);
        const std::vector<double> swept = centroids(name, midi);
        EXPECT_NEAR(swept[0], still[0], 0.02 * still[0]) << "before the sweep";
        for (size_t i = 1; i < times.size(); ++i) {
            EXPECT_GT(swept[i], 1.1 * swept[i - 1]) << "at " << times[i] << " s";
            EXPECT_GT(swept[i], 2.0 * still[i]) << "at " << times[i] << " s";
        }
    }
    const std::vector<double> other = centroids("cc71", sweep(71, 0, true));
    for (size_t i = 0; i < times.size(); ++i) EXPECT_NEAR(other[i], still[i], 0.02 * still[i]) << "at " << times[i];
}

// A controller sent while the layer is idle is in effect from the next
// note's first sample: the note starts as it does when the same controller
// came long before, while an earlier note sounded. Generated cases (the
// controller's value, the keys, the times, off the control grid), the seed
// printed; each also differs from the note without the controller, so that
// the controller matters to what is compared.
TEST_F(RenderContentPresets, AControllerSentWhileIdleIsInEffectFromTheNextNote) {
    const std::uint32_t seed = 20261216;
    std::printf("seed %u\n", seed);
    std::mt19937 random(seed);
    auto uniform = [&random](double lo, double hi) { return lo + (hi - lo) * double(random()) / 4294967296.0; };
    for (int c = 0; c < 4; ++c) {
        // Away from the preset's own value (74), at either end.
        const uint8_t value = uint8_t(c % 2 == 0 ? random() % 41 : 100 + random() % 28);
        const uint8_t first = uint8_t(48 + random() % 24), second = uint8_t(48 + random() % 24);
        const double note = 3.0 + uniform(0.0, 0.05), idleAt = note - uniform(0.15, 0.6);
        SCOPED_TRACE("case " + std::to_string(c) + ": CC74 " + std::to_string(value) + " idle at " +
                     std::to_string(idleAt) + " s, note " + std::to_string(second) + " at " + std::to_string(note) +
                     " s");
        auto phrase = [&](std::optional<double> controllerAt) {
            std::vector<MidiMessage> m{{0.05, {0x90, first, 100}}, {0.2, {0x80, first, 0}},
                                       {note, {0x90, second, 100}}, {note + 0.3, {0x80, second, 0}}};
            if (controllerAt) m.push_back({*controllerAt, {0xB0, 74, value}});
            return midiFile(m);
        };
        auto play = [&](const std::string& name, std::optional<double> controllerAt) {
            const std::string file = "idle" + std::to_string(c) + name;
            return render("CC74 Sweep", file, note + 0.3, {"--midi", dir.write(file + ".mid", phrase(controllerAt))});
        };
        const std::vector<float> sounding = play("sounding", 0.1), idle = play("idle", idleAt),
                                 without = play("without", std::nullopt);
        ASSERT_EQ(sounding.size(), at(note + 0.3));
        ASSERT_EQ(idle.size(), sounding.size());
        ASSERT_EQ(without.size(), sounding.size());
        EXPECT_LT(peak(slice(idle, at(idleAt) - 4800, 4800)), 1e-7f) << "the first note had died away";
        const size_t from = at(note), length = at(0.25);
        const std::vector<float> expected = slice(sounding, from, length);
        auto differenceDb = [&](const std::vector<float>& x) {
            std::vector<float> d = slice(x, from, length);
            for (size_t i = 0; i < d.size(); ++i) d[i] -= expected[i];
            return 20.0 * std::log10(std::max(double(peak(d)), 1e-30) / double(peak(expected)));
        };
        EXPECT_LT(differenceDb(idle), -90.0) << "the note after an idle controller";
        EXPECT_GT(differenceDb(without), -30.0) << "the controller changes the note";
    }
}

// The macro's host parameters move its values: Macro 1 opens the filter,
// Macro 2 drives it harder and brightens the oscillator.
TEST_F(RenderContentPresets, TheMacroHostParametersChangeTheSound) {
    const int macro1 = hostParameter("macro1");
    const int macro2 = hostParameter("macro2");
    ASSERT_GE(macro1, 0);
    ASSERT_GE(macro2, 0);
    const std::string note = noteArg(0.1, 57, 100, 2.8);
    const std::vector<float> x = render("Macro Morph", "macro1", 3.0,
                                        {"--note", note, "--param", std::to_string(macro1) + "=0@0",
                                         "--param", std::to_string(macro1) + "=1@1.5"});
    const double closed = centroidAt(x, 1.0), open = centroidAt(x, 2.2);
    EXPECT_GT(open, 2.0 * closed) << "closed " << closed << " Hz, open " << open << " Hz";

    const std::vector<float> clean = render("Macro Morph", "clean", 1.5,
                                            {"--note", note, "--param", std::to_string(macro2) + "=0@0"});
    const std::vector<float> driven = render("Macro Morph", "driven", 1.5,
                                             {"--note", note, "--param", std::to_string(macro2) + "=1@0"});
    // The drive gain lifts the signal into the ladder, and the macro opens
    // the oscillator's brightness with it; it turns the oscillator down as
    // it does, so that the drive brightens without getting much louder (the
    // headroom stays that of the clean sound).
    const std::vector<float> cleanHeld = slice(clean, at(0.6), at(0.8)), drivenHeld = slice(driven, at(0.6), at(0.8));
    EXPECT_NEAR(toDb(rms(drivenHeld)), toDb(rms(cleanHeld)), 3.0);
    EXPECT_GT(centroidAt(driven, 0.6), 1.3 * centroidAt(clean, 0.6));
    for (const auto* y : {&x, &clean, &driven}) {
        EXPECT_TRUE(allFinite(*y));
        EXPECT_LT(peak(*y), 0.8f);
    }
}

// Without a chunk the plug-in loads the content's initial preset after its
// delay; a host that renders offline at once has its first block wait for
// it, and the note then plays the pad.
TEST_F(RenderContentPresets, TheInitialPresetIsThePad) {
    const std::string out = dir.file("initial.wav");
    const std::string chunk = dir.file("initial.chunk");
    const ProcessResult r = runVstRender({pluginPath("Plumrose2"), "--out", out, "--seconds", "2", "--settle", "0",
                                          "--note", noteArg(0.1, 57, 100, 1.5), "--save-chunk", chunk},
                                         {{"CORVANE_APPLICATION_SUPPORT", support()}});
    ASSERT_EQ(0, r.exitCode) << r.err;
    EXPECT_NE(std::string::npos, readFile(chunk).find("\"programName\":\"Poly Pad\"")) << readFile(chunk);
    const std::vector<float> x = readWav(out).channel(0);
    EXPECT_GT(rms(slice(x, at(1.0), at(0.5))), 0.02);
    EXPECT_NEAR(110.0, autocorrelationHz(slice(x, at(1.0), at(0.5))), 1.1);
}

// The voices follow the sample rate: the same note sounds at the same pitch
// with the same brightness at 44.1 and 96 kHz as at 48 kHz.
TEST_F(RenderContentPresets, PresetsSoundTheSameAtOtherSampleRates) {
    for (const Preset& preset : contentPresets()) {
        std::vector<double> centroids;
        for (const int rate : {48000, 44100, 96000}) {
            SCOPED_TRACE(preset.name + " at " + std::to_string(rate) + " Hz");
            const std::vector<float> x = render(preset.name, preset.name + std::to_string(rate), 1.2,
                                                {"--note", noteArg(0.1, 57, 100, 1.0)}, rate);
            ASSERT_EQ(size_t(1.2 * rate + 0.5), x.size());
            EXPECT_TRUE(allFinite(x));
            const size_t from = size_t(0.6 * rate), length = size_t(0.4 * rate);
            EXPECT_NEAR(110.0, autocorrelationHz(x.data() + from, length, rate), 1.1);
            centroids.push_back(spectralCentroid(x.data() + from, length, rate));
            EXPECT_NEAR(centroids.front(), centroids.back(), 0.15 * centroids.front());
        }
    }
}
