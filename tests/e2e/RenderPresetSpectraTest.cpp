// End to end: each content preset plays the same chord through vst-render
// and keeps the sound it had when its fingerprint was taken: the level of
// each channel within 0.1 dB and the level of every third-octave band from
// 40 Hz to 16 kHz within 0.5 dB (bands more than 60 dB under the loudest
// one are below what the comparison can judge and are skipped). Changes
// that only make the rendering cheaper must pass this untouched.
//
// The fingerprints live in tests/e2e/fixtures/preset-spectra.json. With
// PLUMROSE_RECORD_RENDERS set to a folder the test instead writes the
// renders (WAV) and a new fingerprint file there, from the plug-in named by
// PLUMROSE_RENDER_PLUGIN (default: this build's). With
// PLUMROSE_REFERENCE_RENDERS set to such a folder it also nulls each render
// against the recorded one and prints the residual in dB under the
// reference's level.

#include "support/AudioAnalysis.h"
#include "support/Process.h"
#include "support/TempDir.h"
#include "support/WavFile.h"

#include <gtest/gtest.h>
#include <picojson.h>

#include <cmath>
#include <complex>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

using namespace TestSupport;

namespace {

constexpr double kRate = 48000.0;
constexpr size_t kWindow = 32768;            // 0.68 s analysed, from 0.5 s on
constexpr size_t kWindowStart = 24000;
const char* const kPresets[] = {"CC74 Sweep",     "Chorus Keys",   "Diode Lead",    "Driven Bass", "Long Hall Pad",
                                "Macro Morph",    "Phased Pad",    "Ping-Pong Lead", "Poly Pad",    "Small Room Pad",
                                "Stereo EQ Pad",  "Velocity Keys", "Vibrato Lead",   "Wah Sweep"};

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// In-place radix-2 FFT.
void fft(std::vector<std::complex<double>>& a) {
    const size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const double angle = -2.0 * M_PI / double(len);
        const std::complex<double> step(std::cos(angle), std::sin(angle));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> w(1.0);
            for (size_t k = 0; k < len / 2; ++k) {
                const std::complex<double> u = a[i + k], v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                w *= step;
            }
        }
    }
}

// Third-octave band centres from 40 Hz to 16 kHz (1000 Hz · 2^(k/3)).
std::vector<double> bandCentres() {
    std::vector<double> centres;
    for (int k = -14; k <= 12; ++k) centres.push_back(1000.0 * std::pow(2.0, k / 3.0));
    return centres;
}

struct Fingerprint {
    double leftDb = 0.0, rightDb = 0.0;
    std::vector<double> bandsDb;  // of the left channel, Hann window
};

Fingerprint fingerprint(const Wav& wav) {
    Fingerprint f;
    const std::vector<float> left = wav.channel(0), right = wav.channel(1);
    f.leftDb = toDb(rms(left.data() + kWindowStart, kWindow));
    f.rightDb = toDb(rms(right.data() + kWindowStart, kWindow));
    std::vector<std::complex<double>> spectrum(kWindow);
    for (size_t i = 0; i < kWindow; ++i) {
        const double hann = 0.5 - 0.5 * std::cos(2.0 * M_PI * double(i) / double(kWindow));
        spectrum[i] = double(left[kWindowStart + i]) * hann;
    }
    fft(spectrum);
    for (double centre : bandCentres()) {
        const double lo = centre / std::pow(2.0, 1.0 / 6.0), hi = centre * std::pow(2.0, 1.0 / 6.0);
        double energy = 1e-30;
        for (size_t k = size_t(std::ceil(lo * kWindow / kRate)); k < size_t(hi * kWindow / kRate) && k < kWindow / 2; ++k)
            energy += std::norm(spectrum[k]);
        f.bandsDb.push_back(10.0 * std::log10(energy));
    }
    return f;
}

picojson::value toJson(const Fingerprint& f) {
    picojson::object o;
    o["left"] = picojson::value(f.leftDb);
    o["right"] = picojson::value(f.rightDb);
    picojson::array bands;
    for (double b : f.bandsDb) bands.emplace_back(b);
    o["bands"] = picojson::value(bands);
    return picojson::value(o);
}

Fingerprint fromJson(const picojson::value& v) {
    Fingerprint f;
    f.leftDb = v.get("left").get<double>();
    f.rightDb = v.get("right").get<double>();
    for (const picojson::value& b : v.get("bands").get<picojson::array>()) f.bandsDb.push_back(b.get<double>());
    return f;
}

class RenderPresetSpectra : public ::testing::Test {
protected:
    void SetUp() override { copyTree(sourceDir() + "/content", dir.file("support")); }

    // A chord of three notes held from 0.1 s to 1.6 s, 2 s rendered.
    Wav render(const std::string& plugin, const std::string& preset, const std::string& out) {
        const std::string chunk = dir.file("support") + "/Ostreline/Plumrose 2/Plumrose 2.vykz/presets/" + preset + ".vykp";
        const ProcessResult r =
            runVstRender({plugin, "--out", out, "--seconds", "2", "--chunk", chunk, "--note", "0.1:48:100:1.5",
                          "--note", "0.1:60:90:1.5", "--note", "0.1:67:110:1.5"},
                         {{"CORVANE_APPLICATION_SUPPORT", dir.file("support")}});
        EXPECT_EQ(0, r.exitCode) << r.err;
        return readWav(out);
    }

    TempDir dir;
};

}  // namespace

TEST_F(RenderPresetSpectra, EveryPresetKeepsItsLevelAndSpectrum) {
    const std::string record = env("PLUMROSE_RECORD_RENDERS");
    const std::string reference = env("PLUMROSE_REFERENCE_RENDERS");
    const std::string plugin = env("PLUMROSE_RENDER_PLUGIN").empty() ? pluginPath("Plumrose2") : env("PLUMROSE_RENDER_PLUGIN");
    picojson::value stored;
    if (record.empty()) {
        const std::string error =
            picojson::parse(stored, readFile(sourceDir() + "/tests/e2e/fixtures/preset-spectra.json"));
        ASSERT_TRUE(error.empty()) << error;
    }
    picojson::object recorded;
    for (const char* preset : kPresets) {
        SCOPED_TRACE(preset);
        const std::string out = record.empty() ? dir.file(std::string(preset) + ".wav") : record + "/" + preset + ".wav";
        const Wav wav = render(plugin, preset, out);
        ASSERT_EQ(wav.channels, 2);
        ASSERT_GE(wav.frames(), kWindowStart + kWindow);
        const Fingerprint now = fingerprint(wav);
        if (!record.empty()) {
            recorded[preset] = toJson(now);
            continue;
        }
        ASSERT_TRUE(stored.contains(preset));
        const Fingerprint before = fromJson(stored.get(preset));
        EXPECT_NEAR(now.leftDb, before.leftDb, 0.1);
        EXPECT_NEAR(now.rightDb, before.rightDb, 0.1);
        ASSERT_EQ(now.bandsDb.size(), before.bandsDb.size());
        double loudest = -1e9;
        for (double b : before.bandsDb) loudest = std::max(loudest, b);
        const std::vector<double> centres = bandCentres();
        for (size_t k = 0; k < before.bandsDb.size(); ++k) {
            if (before.bandsDb[k] < loudest - 60.0) continue;
            EXPECT_NEAR(now.bandsDb[k], before.bandsDb[k], 0.5) << "band " << centres[k] << " Hz";
        }
        if (!reference.empty()) {
            const Wav old = readWav(reference + "/" + preset + ".wav");
            ASSERT_EQ(old.interleaved.size(), wav.interleaved.size());
            double signal = 0.0, residual = 0.0;
            for (size_t i = 0; i < wav.interleaved.size(); ++i) {
                signal += double(old.interleaved[i]) * old.interleaved[i];
                const double d = double(wav.interleaved[i]) - old.interleaved[i];
                residual += d * d;
            }
            const double nullDb = 10.0 * std::log10((residual + 1e-30) / (signal + 1e-30));
            std::printf("%s: null %.1f dB under the reference\n", preset, nullDb);
        }
    }
    if (!record.empty()) {
        std::ofstream(record + "/preset-spectra.json") << picojson::value(recorded).serialize(true);
    }
}
