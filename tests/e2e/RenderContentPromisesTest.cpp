// End to end: what each preset of content/ promises in the README, heard
// through vst-render on a copy of the content (with its generated samples
// and impulses) and measured: no preset carries an offset; the reverbs
// ring out their whole tail; the drums sound at drum pitch with four takes
// of the kick; the delay bounces between the channels; the auto-pan and the
// wah sweep wide; the sampled keys follow the velocity.
//
// Each sound is rendered once for the whole suite and shared by the tests
// that judge it.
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
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <numeric>
#include <string>
#include <tuple>
#include <vector>

using namespace TestSupport;

// A namespace of its own: test files may be compiled together.
namespace ContentPromisesTest {

constexpr double kRate = 48000.0;
const std::string kMainContent = "/Ostreline/Plumrose 2/Plumrose 2.vykz/";

size_t at(double seconds) { return static_cast<size_t>(std::lround(seconds * kRate)); }

std::string noteArg(double start, int key, int velocity, double length) {
    return std::to_string(start) + ":" + std::to_string(key) + ":" + std::to_string(velocity) + ":" +
           std::to_string(length);
}

// The phrase every preset plays: four notes of a melody, then a chord of
// four notes at full velocity from 2.6 s to 4.1 s. The drum kit plays the
// same rhythm on its drums.
std::vector<std::string> phrase(const std::string& preset) {
    const bool drums = preset == "Drum Kit";
    const std::vector<int> melody = drums ? std::vector<int>{36, 42, 38, 42} : std::vector<int>{60, 64, 67, 72};
    const std::vector<int> chord = drums ? std::vector<int>{36, 38, 42, 46} : std::vector<int>{57, 64, 69, 72};
    std::vector<std::string> notes;
    for (size_t i = 0; i < melody.size(); ++i) notes.push_back(noteArg(0.5 * double(i), melody[i], 100, 0.45));
    for (const int key : chord) notes.push_back(noteArg(2.6, key, 127, 1.5));
    return notes;
}
constexpr double kPhraseEnd = 4.1;

// Mean power of the two channels, frame by frame.
std::vector<double> power(const Wav& wav) {
    std::vector<double> p(wav.frames());
    for (size_t i = 0; i < p.size(); ++i) {
        const double l = wav.interleaved[2 * i], r = wav.interleaved[2 * i + 1];
        p[i] = 0.5 * (l * l + r * r);
    }
    return p;
}

// Reverberation time from the energy decay curve (backward integration) of
// the power from `from` on: three times the time it takes to fall from
// -5 dB to -25 dB, in seconds.
double t20(const std::vector<double>& p, size_t from, double rate) {
    std::vector<double> edc(p.size() - from);
    double sum = 0.0;
    for (size_t i = p.size(); i-- > from;) edc[i - from] = (sum += p[i]);
    const double total = edc.front();
    size_t at5 = 0, at25 = 0;
    while (at5 < edc.size() && edc[at5] > total * std::pow(10.0, -0.5)) ++at5;
    while (at25 < edc.size() && edc[at25] > total * std::pow(10.0, -2.5)) ++at25;
    return 3.0 * double(at25 - at5) / rate;
}

double correlation(const std::vector<float>& x, const std::vector<float>& y) {
    double xy = 0, xx = 0, yy = 0;
    for (size_t i = 0; i < x.size() && i < y.size(); ++i) {
        xy += double(x[i]) * y[i];
        xx += double(x[i]) * x[i];
        yy += double(y[i]) * y[i];
    }
    return xx > 0 && yy > 0 ? xy / std::sqrt(xx * yy) : 0.0;
}

std::vector<float> mono(const Wav& wav, size_t from, size_t n) {
    std::vector<float> m;
    for (size_t i = from; i < from + n && i < wav.frames(); ++i)
        m.push_back(0.5f * (wav.interleaved[2 * i] + wav.interleaved[2 * i + 1]));
    return m;
}

double meanOf(const std::vector<float>& x) {
    return x.empty() ? 0.0 : std::accumulate(x.begin(), x.end(), 0.0) / double(x.size());
}

// The amplitude of the frequency `hz` in x (one DFT bin, Hann window, scaled
// so that a sine of amplitude a gives a / 4).
double magnitudeAt(const std::vector<float>& x, double hz) {
    double re = 0, im = 0;
    const size_t n = x.size();
    for (size_t i = 0; i < n; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * double(i) / double(n));
        const double phase = 2.0 * M_PI * hz * double(i) / kRate;
        re += w * x[i] * std::cos(phase);
        im -= w * x[i] * std::sin(phase);
    }
    return std::sqrt(re * re + im * im) / double(n);
}

// The magnitudes of the harmonics of `f0` below 20 kHz (index 0 is the
// fundamental), each the strongest bin within 2 % of the harmonic.
std::vector<double> harmonics(const std::vector<float>& x, double f0) {
    const Spectrum s = spectrum(x, kRate, 65536);
    std::vector<double> h;
    for (int k = 1; f0 * k < 20000.0; ++k) h.push_back(s.peakBetween(f0 * k * 0.98, f0 * k * 1.02));
    return h;
}

// The power of the harmonics above the fifth against the fundamental's, in dB.
double upperHarmonicsDb(const std::vector<float>& x, double f0) {
    const std::vector<double> h = harmonics(x, f0);
    double upper = 0.0;
    for (size_t k = 5; k < h.size(); ++k) upper += h[k] * h[k];
    return 10.0 * std::log10(upper / (h[0] * h[0]));
}

// The edge of a filtered note's spectrum: the highest harmonic within 50 dB
// of the strongest one, in Hz.
double spectrumEdgeHz(const std::vector<float>& x, double f0) {
    const std::vector<double> h = harmonics(x, f0);
    const double strongest = *std::max_element(h.begin(), h.end());
    double edge = 0.0;
    for (size_t k = 0; k < h.size(); ++k)
        if (h[k] > strongest * std::pow(10.0, -50.0 / 20.0)) edge = f0 * double(k + 1);
    return edge;
}

// A Standard MIDI File (format 0, 480 ticks per quarter at 120 bpm: 960
// ticks a second) that sets controller 74 to `value` and holds key 57 from
// 0.1 s to 1.5 s.
std::string controllerThenNote(uint8_t value) {
    return midiFile(480, {{0, {0xB0, 74, value}}, {96, {0x90, 57, 100}}, {1440, {0x80, 57, 0}}}, 1440);
}

class RenderContentPromises : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = std::make_unique<TempDir>();
        copyTree(sourceDir() + "/content", support());
        // The generated samples and impulses, as the packed content has them.
        generated = runProcess({binaryDir() + "/bin/sample-gen", support() + kMainContent}).exitCode == 0;
    }
    static void TearDownTestSuite() {
        renders.clear();
        dir.reset();
    }
    void SetUp() override { ASSERT_TRUE(generated); }

    static std::string support() { return dir->file("support"); }
    static std::string mainContent() { return support() + kMainContent; }

    // Every preset of the content, by name.
    static std::vector<std::string> presets() {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(mainContent() + "presets"))
            if (entry.path().extension() == ".vykp") names.push_back(entry.path().stem().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // The preset (as the host's chunk) playing the notes for `seconds`,
    // rendered once under `name` for the whole suite. A failed render, or an
    // alert (the content or the preset refused), fails the test.
    static const Wav& rendered(const std::string& name, const std::string& preset, double seconds,
                               const std::vector<std::string>& notes, const std::vector<std::string>& more = {}) {
        auto found = renders.find(name);
        if (found != renders.end()) return found->second;
        const std::string out = dir->file(name + ".wav");
        std::vector<std::string> args{pluginPath("Plumrose2"), "--out", out, "--seconds", std::to_string(seconds),
                                      "--chunk", mainContent() + "presets/" + preset + ".vykp"};
        for (const std::string& n : notes) {
            args.push_back("--note");
            args.push_back(n);
        }
        args.insert(args.end(), more.begin(), more.end());
        ScopedEnv loud("CORVANE_TEST_QUIET", "");
        unsetenv("CORVANE_TEST_QUIET");
        const ProcessResult r = runVstRender(args, {{"CORVANE_APPLICATION_SUPPORT", support()}});
        EXPECT_EQ(0, r.exitCode) << r.err;
        EXPECT_EQ("", r.err) << name;
        Wav wav;
        if (r.exitCode == 0) wav = readWav(out);
        EXPECT_EQ(2, wav.channels) << name;
        EXPECT_EQ(at(seconds), wav.frames()) << name;
        EXPECT_TRUE(allFinite(wav.interleaved)) << name;
        if (wav.channels != 2 || wav.frames() != at(seconds)) wav.interleaved.assign(2 * at(seconds), 0.0f);
        wav.channels = 2;
        return renders.emplace(name, std::move(wav)).first->second;
    }

    static const Wav& phraseOf(const std::string& preset) {
        return rendered(preset + " phrase", preset, kPhraseEnd + 0.3, phrase(preset));
    }

    // The host parameter whose "id" in parameters.json is `id`.
    static int hostParameter(const std::string& id) { return hostParameterIndex(mainContent(), id); }

    static std::unique_ptr<TempDir> dir;
    static bool generated;
    static std::map<std::string, Wav> renders;
};

std::unique_ptr<TempDir> RenderContentPromises::dir;
bool RenderContentPromises::generated = false;
std::map<std::string, Wav> RenderContentPromises::renders;

// The reverbs ring out after the last note: from the moment the voices end
// (where the same pad without a reverb falls silent) the tail decays as the
// impulse response does, its T20 within 20 % of the impulse's own. The
// chord is released quickly (the host's Release at its shortest), so that
// the voices end while the tail is loud.
TEST_F(RenderContentPromises, TheReverbsRingOutTheirImpulsesTail) {
    const int release = hostParameter("release");
    ASSERT_GE(release, 0);
    auto chord = [&](const std::string& preset, double seconds) -> const Wav& {
        return rendered(preset + " released", preset, seconds,
                        {noteArg(0.1, 57, 100, 1.0), noteArg(0.1, 64, 100, 1.0), noteArg(0.1, 69, 100, 1.0)},
                        {"--param", std::to_string(release) + "=0.1@0"});
    };
    const Wav& dry = chord("Poly Pad", 1.5);
    const size_t voicesEnd = lastAbove(dry.interleaved, 1e-5f) / 2 + at(0.01);
    ASSERT_LT(voicesEnd, at(1.3));
    for (const auto& [preset, impulse, seconds] : std::vector<std::tuple<std::string, std::string, double>>{
             {"Small Room Pad", "SmallRoom", 1.8}, {"Long Hall Pad", "LongHall", 4.5}}) {
        SCOPED_TRACE(preset);
        // The impulse: 32-bit float stereo frames at 44.1 kHz.
        const std::string raw = readFile(mainContent() + "impulses/" + impulse + ".vykr");
        std::vector<float> samples(raw.size() / sizeof(float));
        std::memcpy(samples.data(), raw.data(), samples.size() * sizeof(float));
        std::vector<double> impulsePower(samples.size() / 2);
        for (size_t i = 0; i < impulsePower.size(); ++i)
            impulsePower[i] = 0.5 * (double(samples[2 * i]) * samples[2 * i] + double(samples[2 * i + 1]) * samples[2 * i + 1]);
        const double expected = t20(impulsePower, 0, 44100.0);

        const std::vector<double> p = power(chord(preset, seconds));
        const double tail = t20(p, voicesEnd, kRate);
        const double tailLevel = 10.0 * std::log10(p[voicesEnd] + 1e-30);
        std::printf("%s: T20 %.2f s, the impulse's %.2f s; %.1f dB as the voices end\n", preset.c_str(), tail,
                    expected, tailLevel);
        EXPECT_NEAR(expected, tail, 0.2 * expected);
        EXPECT_GT(tailLevel, -40.0) << "the reverb still sounds when the voices end";
    }
}

// The drums sound at drum pitch: the kick's fundamental between 40 and
// 100 Hz, the snare's between 150 and 300 Hz; the hats, noise without a
// pitch, are bright (their spectral centroid above 5 kHz). Six kicks in a
// row (their round robin goes to and fro) sound four different strokes.
TEST_F(RenderContentPromises, TheDrumsSoundAtDrumPitchWithFourKickTakes) {
    struct Hit {
        int key;
        double lowHz, highHz;
        bool pitched;
    };
    const Hit kick{36, 40, 100, true};
    const std::vector<Hit> hits{kick, kick, kick, kick, kick, kick,
                                {38, 150, 300, true}, {42, 5000, 16000, false}, {46, 5000, 16000, false}};
    std::vector<std::string> notes;
    for (size_t i = 0; i < hits.size(); ++i) notes.push_back(noteArg(0.1 + 0.5 * double(i), hits[i].key, 110, 0.1));
    const Wav& wav = rendered("drum hits", "Drum Kit", 0.2 + 0.5 * double(hits.size()), notes);
    std::vector<std::vector<float>> takes;
    for (size_t i = 0; i < hits.size(); ++i) {
        SCOPED_TRACE("key " + std::to_string(hits[i].key) + ", hit " + std::to_string(i));
        const std::vector<float> hit = mono(wav, at(0.1 + 0.5 * double(i)), at(0.3));
        ASSERT_GT(rms(slice(hit, 0, at(0.05))), 0.01);
        const double hz = hits[i].pitched ? dominantFrequency(hit, kRate) : spectralCentroid(hit.data(), hit.size(), kRate);
        std::printf("drum key %d: %.0f Hz\n", hits[i].key, hz);
        EXPECT_GE(hz, hits[i].lowHz);
        EXPECT_LE(hz, hits[i].highHz);
        if (hits[i].key != kick.key) continue;
        // A take not heard before correlates with none of those heard.
        if (std::none_of(takes.begin(), takes.end(), [&](const std::vector<float>& t) { return correlation(t, hit) > 0.95; }))
            takes.push_back(hit);
    }
    EXPECT_EQ(4u, takes.size()) << "different kick takes";
}

// The delay bounces: each repeat of a short note sounds on one side, the
// next on the other, the two channels unlike each other.
TEST_F(RenderContentPromises, ThePingPongDelayAlternatesBetweenTheChannels) {
    const int release = hostParameter("release");
    ASSERT_GE(release, 0);
    // A short release keeps the note itself out of the first repeat.
    const Wav& wav = rendered("ping-pong", "Ping-Pong Lead", 2.4, {noteArg(0.1, 69, 110, 0.1)},
                              {"--param", std::to_string(release) + "=0.1@0"});
    const std::vector<float> left = wav.channel(0), right = wav.channel(1);
    const double note = std::max(rms(slice(left, at(0.1), at(0.1))), rms(slice(right, at(0.1), at(0.1))));
    const double repeat = 0.375;  // a dotted eighth at 120 bpm
    int previousSide = 0;
    for (int k = 1; k <= 4; ++k) {
        SCOPED_TRACE("repeat " + std::to_string(k));
        const size_t from = at(0.1 + repeat * k), n = at(0.3);
        const std::vector<float> l = slice(left, from, n), r = slice(right, from, n);
        const double balance = toDb(rms(l) + 1e-9) - toDb(rms(r) + 1e-9);
        const double c = correlation(l, r);
        std::printf("repeat %d: L-R %+.1f dB, correlation %.2f\n", k, balance, c);
        EXPECT_GT(std::max(rms(l), rms(r)), 0.05 * note) << "the repeat is heard";
        EXPECT_LT(c, 0.5);
        const int side = balance > 0 ? -1 : 1;
        EXPECT_GT(std::fabs(balance), 6.0);
        EXPECT_NE(previousSide, side) << "the side changes";
        previousSide = side;
    }
}

// The auto-pan moves a held note at least 6 dB to each side.
TEST_F(RenderContentPromises, TheAutoPanSweepsToBothSides) {
    const Wav& wav = rendered("auto-pan", "Stereo EQ Pad", 4.4, {noteArg(0.1, 57, 100, 4.2)});
    const std::vector<float> left = wav.channel(0), right = wav.channel(1);
    double mostLeft = 0.0, mostRight = 0.0;
    for (double t = 0.9; t + 0.1 < 4.3; t += 0.05) {
        const double balance = toDb(rms(slice(left, at(t), at(0.1)))) - toDb(rms(slice(right, at(t), at(0.1))));
        mostLeft = std::max(mostLeft, balance);
        mostRight = std::min(mostRight, balance);
    }
    std::printf("auto-pan: L-R from %+.1f to %+.1f dB\n", mostRight, mostLeft);
    EXPECT_GE(mostLeft, 6.0);
    EXPECT_LE(mostRight, -6.0);
}

// The wah's sweep is resonant: the level of a held note swings by 12 dB
// and more as the sweep meets and leaves its harmonics (50 ms windows), and
// at the top of the sweep its brightness (spectral centroid) reaches
// 1 kHz.
TEST_F(RenderContentPromises, TheWahSweepIsResonant) {
    const Wav& wav = rendered("wah", "Wah Sweep", 4.4, {noteArg(0.1, 57, 100, 4.2)});
    const std::vector<float> x = mono(wav, 0, wav.frames());
    double quietest = 1e9, loudest = -1e9, brightest = 0.0;
    for (double t = 0.4; t + 0.05 < 4.3; t += 0.025) {
        const double level = toDb(rms(slice(x, at(t), at(0.05))));
        quietest = std::min(quietest, level);
        loudest = std::max(loudest, level);
        brightest = std::max(brightest, spectralCentroid(x.data() + at(t), at(0.05), kRate));
    }
    std::printf("wah: level from %.1f to %.1f dB (a swing of %.1f), brightest %.0f Hz\n", quietest, loudest,
                loudest - quietest, brightest);
    EXPECT_GE(loudest - quietest, 12.0);
    EXPECT_GE(brightest, 1000.0);
}

// The wah moves the spectral centroid of a held note by at least an octave.
TEST_F(RenderContentPromises, TheWahSweepsOverAnOctaveAndMore) {
    const Wav& wav = rendered("wah", "Wah Sweep", 4.4, {noteArg(0.1, 57, 100, 4.2)});
    const std::vector<float> left = wav.channel(0);
    double lowest = 1e9, highest = 0.0;
    for (double t = 0.4; t + 0.1 < 4.3; t += 0.05) {
        const double c = spectralCentroid(left.data() + at(t), 4096, kRate);
        lowest = std::min(lowest, c);
        highest = std::max(highest, c);
    }
    std::printf("wah: centroid from %.0f to %.0f Hz\n", lowest, highest);
    EXPECT_GE(highest, 2.0 * lowest);
}

// Sampled Keys answers the whole velocity range: each harder note is louder.
TEST_F(RenderContentPromises, SampledKeysGetLouderWithEveryVelocity) {
    const std::vector<int> velocities{1, 10, 25, 40, 59, 64, 70, 81, 96, 112, 127};
    std::vector<std::string> notes;
    for (size_t i = 0; i < velocities.size(); ++i) notes.push_back(noteArg(0.1 + 0.7 * double(i), 60, velocities[i], 0.2));
    const Wav& wav = rendered("velocities", "Sampled Keys", 0.2 + 0.7 * double(velocities.size()), notes);
    double previous = -1e9;
    for (size_t i = 0; i < velocities.size(); ++i) {
        const double level = toDb(rms(mono(wav, at(0.1 + 0.7 * double(i)), at(0.25))));
        std::printf("velocity %3d: %6.1f dB\n", velocities[i], level);
        EXPECT_GT(level, previous) << "velocity " << velocities[i];
        previous = level;
    }
}

// No preset carries an offset: the mean of each channel, over an
// eight-note chord at full velocity over four octaves (keys 36 to 67, the
// drums' low keys among them) with its release and over the phrase, stays
// below 0.001.
TEST_F(RenderContentPromises, EveryPresetCarriesNoOffset) {
    std::vector<std::string> chord;
    for (const int key : {36, 43, 48, 52, 55, 59, 62, 67}) chord.push_back(noteArg(0.1, key, 127, 2.0));
    for (const std::string& preset : presets()) {
        SCOPED_TRACE(preset);
        const Wav& full = rendered(preset + " full chord", preset, 4.0, chord);
        std::printf("%-16s offset", preset.c_str());
        for (const Wav* wav : {&full, &phraseOf(preset)}) {
            for (int c = 0; c < 2; ++c) {
                const double offset = meanOf(wav->channel(c));
                std::printf(" %+.5f", offset);
                EXPECT_LT(std::fabs(offset), 0.001) << (wav == &full ? "chord" : "phrase") << ", channel " << c;
            }
        }
        std::printf("\n");
    }
}

// Sampled Keys' velocity layers differ in tone, not in level: the level
// rises smoothly through the crossfade (no step over 3 dB between the
// velocities of the table, nor from 60, where the hard layer enters, to
// 80, where the soft one has left).
TEST_F(RenderContentPromises, SampledKeysCrossfadeTheirLayersWithoutAStep) {
    std::vector<int> velocities;
    for (int v = 52; v <= 88; v += 4) velocities.push_back(v);
    std::vector<std::string> notes;
    for (size_t i = 0; i < velocities.size(); ++i) notes.push_back(noteArg(0.1 + 0.7 * double(i), 60, velocities[i], 0.3));
    const Wav& wav = rendered("crossfade", "Sampled Keys", 0.2 + 0.7 * double(velocities.size()), notes);
    std::map<int, double> level;
    for (size_t i = 0; i < velocities.size(); ++i) {
        level[velocities[i]] = toDb(rms(mono(wav, at(0.1 + 0.7 * double(i)), at(0.25))));
        std::printf("velocity %3d: %6.1f dB\n", velocities[i], level[velocities[i]]);
        if (i > 0) {
            EXPECT_LE(std::fabs(level[velocities[i]] - level[velocities[i - 1]]), 3.0) << "velocity " << velocities[i];
        }
    }
    EXPECT_LE(level[80] - level[60], 3.0);
}

// Sampled Keys' release knock follows the note's velocity and stays below
// the note: its body (180 Hz at key 60, played at the key's pitch: 454 Hz
// at key 76, where the pluck has nothing), just after the note-off, is at
// least 6 dB below the pluck's fundamental at its start, at every velocity,
// and spans 12 dB and more from velocity 5 to 127.
TEST_F(RenderContentPromises, SampledKeysKnockFollowsTheVelocityBelowTheNote) {
    const std::vector<int> velocities{1, 5, 20, 40, 60, 70, 80, 100, 127};
    const double fundamental = 440.0 * std::pow(2.0, (76 - 69) / 12.0);
    const double body = 180.0 * std::pow(2.0, (76 - 60) / 12.0);
    std::vector<std::string> notes;
    for (size_t i = 0; i < velocities.size(); ++i) notes.push_back(noteArg(0.1 + 1.0 * double(i), 76, velocities[i], 0.4));
    const Wav& wav = rendered("knocks", "Sampled Keys", 0.2 + 1.0 * double(velocities.size()), notes);
    std::map<int, double> knock;
    for (size_t i = 0; i < velocities.size(); ++i) {
        SCOPED_TRACE("velocity " + std::to_string(velocities[i]));
        const double start = 0.1 + 1.0 * double(i);
        const double note = toDb(magnitudeAt(mono(wav, at(start), 2048), fundamental));
        knock[velocities[i]] = toDb(magnitudeAt(mono(wav, at(start + 0.4), 2048), body));
        std::printf("velocity %3d: note %6.1f dB, knock %6.1f dB\n", velocities[i], note, knock[velocities[i]]);
        EXPECT_LT(knock[velocities[i]], note - 6.0);
    }
    EXPECT_GE(knock[127] - knock[5], 12.0);
}

// The Drum Kit plays a piece on every standard drum key from 35 to 51, and
// every piece answers velocity: 12 dB and more from velocity 10 to 127.
// The kicks and the open hat ring out: no sound stops while it is within
// 60 dB of its peak (their level never falls 20 dB from one 10 ms to the
// next).
TEST_F(RenderContentPromises, TheDrumKitAnswersVelocityOnEveryDrumKeyAndRingsOut) {
    std::vector<std::string> notes;
    for (int key = 35; key <= 51; ++key) {
        const double start = 0.1 + 2.0 * double(key - 35);
        notes.push_back(noteArg(start, key, 10, 0.1));
        notes.push_back(noteArg(start + 1.0, key, 127, 0.1));
    }
    const Wav& wav = rendered("drum keys", "Drum Kit", 0.2 + 2.0 * 17, notes);
    for (int key = 35; key <= 51; ++key) {
        SCOPED_TRACE("key " + std::to_string(key));
        const double start = 0.1 + 2.0 * double(key - 35);
        const double soft = toDb(peak(mono(wav, at(start), at(0.2))));
        const double hard = toDb(peak(mono(wav, at(start + 1.0), at(0.2))));
        std::printf("drum key %d: velocity 10 %6.1f dB, 127 %6.1f dB\n", key, soft, hard);
        EXPECT_GT(hard, -30.0) << "the key sounds";
        EXPECT_GE(hard - soft, 12.0);
    }
    for (const int key : {35, 36, 46}) {
        SCOPED_TRACE("key " + std::to_string(key));
        const Wav& hit = rendered("ring " + std::to_string(key), "Drum Kit", 2.5, {noteArg(0.1, key, 127, 0.1)});
        const std::vector<float> x = mono(hit, 0, hit.frames());
        const double loudest = toDb(peak(x));
        double previous = -600.0;
        size_t sounding = 0;
        for (size_t from = 0; from + at(0.01) <= x.size(); from += at(0.01)) {
            const double level = toDb(rms(slice(x, from, at(0.01))) + 1e-30);
            if (previous > loudest - 60.0) {
                EXPECT_GT(level, previous - 20.0) << "cut at " << double(from) / kRate << " s";
            }
            if (level > loudest - 40.0) sounding = from;
            previous = level;
        }
        std::printf("drum key %d rings %.2f s within 40 dB of its peak\n", key, double(sounding) / kRate);
    }
}

// Macro Morph's second macro drives: from 0 to 1 it raises the harmonics
// above the fifth by 6 dB and more against the fundamental.
TEST_F(RenderContentPromises, MacroMorphsDriveRaisesTheUpperHarmonics) {
    const int macro2 = hostParameter("macro2");
    ASSERT_GE(macro2, 0);
    std::map<int, double> upper;
    for (const int value : {0, 1}) {
        const Wav& wav = rendered("drive " + std::to_string(value), "Macro Morph", 1.5, {noteArg(0.1, 57, 100, 1.3)},
                                  {"--param", std::to_string(macro2) + "=" + std::to_string(value) + "@0"});
        upper[value] = upperHarmonicsDb(mono(wav, at(0.5), at(0.8)), 110.0);
        std::printf("drive %d: harmonics above the fifth %+.1f dB against the fundamental\n", value, upper[value]);
    }
    EXPECT_GE(upper[1] - upper[0], 6.0);
}

// CC74 Sweep's controller moves the filter over its whole range: from 96
// to 127 the edge of the note's spectrum (its highest harmonic within
// 50 dB of the strongest) rises by 20 % and more.
TEST_F(RenderContentPromises, TheControllersTopQuarterMovesTheFilter) {
    std::map<int, double> edge;
    for (const uint8_t value : {uint8_t(96), uint8_t(127)}) {
        const std::string name = "cc74 at " + std::to_string(value);
        const std::string midi = dir->write(name + ".mid", controllerThenNote(value));
        const Wav& wav = rendered(name, "CC74 Sweep", 1.6, {}, {"--midi", midi});
        edge[value] = spectrumEdgeHz(mono(wav, at(0.5), at(0.9)), 110.0);
        std::printf("controller 74 at %d: edge %.0f Hz\n", value, edge[value]);
    }
    EXPECT_GE(edge[127], 1.2 * edge[96]);
}

}  // namespace ContentPromisesTest
