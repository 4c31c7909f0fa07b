// End to end: the sampler presets of content/ played by vst-render through
// Plumrose2.so at 44.1, 48 and 96 kHz, each handed over as the host's state
// chunk, and judged by what they sound like: the notes of the keyboard at
// their pitches, its velocity layers and their crossfade, the release knock,
// the ping-pong order of the kick's takes, the hats' exclusive zone and the
// pad's loop.
#include "support/AudioAnalysis.h"
#include "support/Process.h"
#include "support/TempDir.h"
#include "support/WavFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

using namespace TestSupport;

namespace {

const std::string kMainContent = "/Ostreline/Plumrose 2/Plumrose 2.vykz/";
const int kRates[] = {44100, 48000, 96000};

double keyHz(int key) { return 440.0 * std::pow(2.0, (key - 69) / 12.0); }

std::string noteArg(double start, int key, int velocity, double length) {
    return std::to_string(start) + ":" + std::to_string(key) + ":" + std::to_string(velocity) + ":" +
           std::to_string(length);
}

// The magnitude of the frequency `hz` in x[from, from + n) (one DFT bin,
// Hann window).
double magnitudeAt(const std::vector<float>& x, size_t from, size_t n, double hz, double rate) {
    double re = 0, im = 0;
    for (size_t i = 0; i < n && from + i < x.size(); ++i) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * double(i) / double(n));
        const double phase = 2.0 * M_PI * hz * double(i) / rate;
        re += w * x[from + i] * std::cos(phase);
        im -= w * x[from + i] * std::sin(phase);
    }
    return std::sqrt(re * re + im * im) / double(n);
}

// The a, b that make a·x + b·y closest to z over [from, from + n).
void fitTwo(const std::vector<float>& x, const std::vector<float>& y, const std::vector<float>& z, size_t from,
            size_t n, double& a, double& b) {
    double xx = 0, xy = 0, yy = 0, xz = 0, yz = 0;
    for (size_t i = from; i < from + n; ++i) {
        xx += double(x[i]) * x[i];
        xy += double(x[i]) * y[i];
        yy += double(y[i]) * y[i];
        xz += double(x[i]) * z[i];
        yz += double(y[i]) * z[i];
    }
    const double det = xx * yy - xy * xy;
    a = (xz * yy - yz * xy) / det;
    b = (yz * xx - xz * xy) / det;
}

class RenderSamplerPresets : public ::testing::Test {
protected:
    void SetUp() override {
        copyTree(sourceDir() + "/content", support());
        ASSERT_EQ(runProcess({binaryDir() + "/bin/sample-gen", support() + kMainContent}).exitCode, 0);
    }
    std::string support() const { return dir.file("support"); }

    // Renders the preset with the notes at `rate`; fails the test when
    // vst-render fails or the plug-in complains.
    Wav render(const std::string& preset, const std::string& name, double seconds, const std::vector<std::string>& notes,
               int rate) {
        const std::string out = dir.file(name + "-" + std::to_string(rate) + ".wav");
        std::vector<std::string> args{pluginPath("Plumrose2"), "--out", out, "--seconds", std::to_string(seconds),
                                      "--chunk", support() + kMainContent + "presets/" + preset + ".vykp",
                                      "--rate", std::to_string(rate)};
        for (const std::string& n : notes) {
            args.push_back("--note");
            args.push_back(n);
        }
        ScopedEnv loud("CORVANE_TEST_QUIET", "");
        unsetenv("CORVANE_TEST_QUIET");
        const ProcessResult r = runVstRender(args, {{"CORVANE_APPLICATION_SUPPORT", support()}});
        EXPECT_EQ(0, r.exitCode) << r.err;
        EXPECT_EQ(std::string::npos, r.err.find("Missing sample")) << r.err;
        EXPECT_EQ(std::string::npos, r.err.find("Error")) << r.err;
        if (r.exitCode != 0) return Wav{};
        const Wav wav = readWav(out);
        EXPECT_EQ(rate, wav.sampleRate);
        EXPECT_EQ(2, wav.channels);
        EXPECT_TRUE(allFinite(wav.interleaved));
        EXPECT_FALSE(hasSubnormal(wav.interleaved));
        EXPECT_LT(peak(wav.interleaved), 0.9f);
        return wav;
    }

    TempDir dir;
};

}  // namespace

TEST_F(RenderSamplerPresets, KeyboardNotesSoundAtTheirPitchesAtEveryRate) {
    for (const int rate : kRates) {
        for (const int key : {45, 57, 60, 67, 76}) {
            SCOPED_TRACE(std::to_string(rate) + " Hz, key " + std::to_string(key));
            const Wav wav = render("Sampled Keys", "key" + std::to_string(key), 0.8, {noteArg(0.1, key, 100, 0.6)}, rate);
            const std::vector<float> x = wav.channel(0);
            ASSERT_EQ(size_t(0.8 * rate + 0.5), x.size());
            EXPECT_LT(peak(slice(x, 0, size_t(0.1 * rate) - 1)), 1e-20f) << "sound before the note";
            const std::vector<float> held = slice(x, size_t(0.15 * rate), 16384);
            EXPECT_GT(rms(held), 0.01);
            EXPECT_NEAR(keyHz(key), dominantFrequency(held, rate), keyHz(key) * 0.015);
        }
    }
}

TEST_F(RenderSamplerPresets, ThePadLoopsWhileTheKeyIsHeldAtItsPitch) {
    for (const int rate : kRates) {
        SCOPED_TRACE(rate);
        // The sample is two seconds long: held for four, it loops.
        const Wav wav = render("Sampled Pad", "pad", 5.6, {noteArg(0.1, 64, 100, 4.0)}, rate);
        const std::vector<float> left = wav.channel(0), right = wav.channel(1);
        for (const double t : {1.0, 2.5, 3.8}) {
            SCOPED_TRACE(t);
            const std::vector<float> held = slice(left, size_t(t * rate), 16384);
            EXPECT_GT(rms(held), 0.02);
            EXPECT_NEAR(keyHz(64), dominantFrequency(held, rate), keyHz(64) * 0.015);
            EXPECT_GT(rms(slice(right, size_t(t * rate), 16384)), 0.02) << "stereo";
        }
        EXPECT_LT(peak(slice(left, size_t(5.4 * rate), size_t(0.2 * rate))), 1e-3f) << "silent after the release";
    }
}

// Velocity 60 plays only the soft layer, 80 only the hard one; at 70 both,
// the soft one at 0.527 and the hard one at 0.473. Velocity also scales the
// level (the velocity modulator's link on the sampler's level): by
// 0.15 + 0.85 v / 127.
TEST_F(RenderSamplerPresets, VelocityLayersCrossfadeAtEveryRate) {
    auto gain = [](int velocity) { return 0.15 + 0.85 * velocity / 127.0; };
    for (const int rate : kRates) {
        SCOPED_TRACE(rate);
        auto play = [&](int velocity) {
            return render("Sampled Keys", "v" + std::to_string(velocity), 0.6, {noteArg(0.05, 60, velocity, 0.5)}, rate)
                .channel(0);
        };
        const std::vector<float> v60 = play(60), v70 = play(70), v80 = play(80), v40 = play(40);
        const size_t from = size_t(0.05 * rate), n = size_t(0.45 * rate);
        double soft = 0, hard = 0;
        fitTwo(v60, v80, v70, from, n, soft, hard);
        EXPECT_NEAR(soft, 0.5273 * gain(70) / gain(60), 0.003);
        EXPECT_NEAR(hard, 0.4727 * gain(70) / gain(80), 0.003);
        // Below the overlap the soft layer alone, whatever the velocity (until
        // the note-off, where the knock starts).
        double difference = 0;
        const double scale = gain(40) / gain(60);
        for (size_t i = 0; i < from + n; ++i) difference = std::max(difference, std::fabs(scale * v60[i] - v40[i]));
        EXPECT_LT(difference, 1e-6);
        // The layers differ in tone, not in level: the hard one is brighter.
        const double softCentroid = spectralCentroid(v60.data() + from, n, rate);
        const double hardCentroid = spectralCentroid(v80.data() + from, n, rate);
        EXPECT_GT(hardCentroid, 1.15 * softCentroid) << "the hard layer is brighter";
        EXPECT_NEAR(toDb(rms(slice(v80, from, n))) - toDb(gain(80)), toDb(rms(slice(v60, from, n))) - toDb(gain(60)), 3.0)
            << "the layers sound at about the same level";
    }
}

// The knock of the release region (a 180 Hz body at key 60, played at the
// key's pitch: 454 Hz at key 76, where the pluck has nothing) starts at the
// note-off.
TEST_F(RenderSamplerPresets, TheReleaseRegionFollowsTheNoteOff) {
    const int rate = 48000;
    const Wav wav = render("Sampled Keys", "release", 1.2, {noteArg(0.1, 76, 100, 0.5)}, rate);
    const std::vector<float> x = wav.channel(0);
    const size_t n = 2048;
    const double body = 180.0 * std::pow(2.0, (76 - 60) / 12.0);
    const double before = magnitudeAt(x, size_t(0.6 * rate) - n, n, body, rate);
    const double after = magnitudeAt(x, size_t(0.6 * rate), n, body, rate);
    EXPECT_GT(after, 10.0 * before) << before << " before, " << after << " after";
}

// The kick's four takes (panned 35, 45, 55, 65) play in ping-pong order.
TEST_F(RenderSamplerPresets, TheKicksTakesPlayInPingPongOrderAtEveryRate) {
    const double pans[4] = {0.35, 0.45, 0.55, 0.65};
    auto sinePoly5 = [](double x) {
        const double pi = M_PI;
        return 0.5 * x * (pi - x * x * ((2 * pi - 5) - (pi - 3) * x * x));
    };
    for (const int rate : kRates) {
        SCOPED_TRACE(rate);
        std::vector<std::string> notes;
        for (int i = 0; i < 10; ++i) notes.push_back(noteArg(0.1 + 0.6 * i, 36, 100, 0.1));
        const Wav wav = render("Drum Kit", "kicks", 6.2, notes, rate);
        const std::vector<float> left = wav.channel(0), right = wav.channel(1);
        std::vector<int> order;
        for (int i = 0; i < 10; ++i) {
            const size_t from = size_t((0.1 + 0.6 * i) * rate), n = size_t(0.2 * rate);
            const double ratio = rms(slice(right, from, n)) / rms(slice(left, from, n));
            int best = 0;
            for (int k = 1; k < 4; ++k) {
                auto error = [&](int j) { return std::fabs(std::log(ratio * sinePoly5(1 - pans[j]) / sinePoly5(pans[j]))); };
                if (error(k) < error(best)) best = k;
            }
            order.push_back(best);
        }
        EXPECT_EQ(order, (std::vector<int>{2, 1, 0, 1, 2, 3, 2, 1, 0, 1}));
    }
}

// The closed hat cuts the open one: after it, the open hat is gone.
TEST_F(RenderSamplerPresets, TheClosedHatCutsTheOpenOneAtEveryRate) {
    for (const int rate : kRates) {
        SCOPED_TRACE(rate);
        const std::vector<float> both =
            render("Drum Kit", "hats", 0.8, {noteArg(0.1, 46, 100, 0.5), noteArg(0.2, 42, 100, 0.5)}, rate).channel(0);
        const std::vector<float> closed = render("Drum Kit", "closed", 0.8, {noteArg(0.2, 42, 100, 0.5)}, rate).channel(0);
        const std::vector<float> open = render("Drum Kit", "open", 0.8, {noteArg(0.1, 46, 100, 0.5)}, rate).channel(0);
        const size_t cut = size_t(0.2 * rate) + 256;
        double withOpen = 0, difference = 0;
        for (size_t i = cut; i < both.size(); ++i) {
            difference = std::max(difference, double(std::fabs(both[i] - closed[i])));
            withOpen = std::max(withOpen, double(std::fabs(open[i])));
        }
        EXPECT_GT(withOpen, 0.03) << "the open hat rings on by itself";
        EXPECT_LT(difference, 1e-3 * withOpen);
    }
}
