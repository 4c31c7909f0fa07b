// End to end: the content's script that builds an instrument (a layer, an
// oscillator, an envelope and an LFO linked to the fine tune), run through
// the "js" entry of the one empty layer of a state handed to Plumrose2.so by
// vst-render; the note it plays is heard at its pitch, with a vibrato.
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

constexpr double kRate = 48000.0;

// Pitch of a short window near 220 Hz: the lag of the best normalised
// autocorrelation between 180 and 270 Hz (one octave cannot be mistaken for
// another there), refined by a parabola through its neighbours.
double pitchNear220(const std::vector<float>& x) {
    const size_t minLag = size_t(kRate / 270.0), maxLag = size_t(kRate / 180.0);
    std::vector<double> r(maxLag + 2, 0.0);
    for (size_t lag = minLag - 1; lag <= maxLag + 1; ++lag) {
        double s = 0, e0 = 0, e1 = 0;
        for (size_t i = 0; i + lag < x.size(); ++i) {
            s += double(x[i]) * x[i + lag];
            e0 += double(x[i]) * x[i];
            e1 += double(x[i + lag]) * x[i + lag];
        }
        r[lag] = e0 > 0 && e1 > 0 ? s / std::sqrt(e0 * e1) : 0.0;
    }
    size_t best = minLag;
    for (size_t lag = minLag; lag <= maxLag; ++lag)
        if (r[lag] > r[best]) best = lag;
    const double a = r[best - 1], b = r[best], c = r[best + 1];
    const double denominator = a - 2 * b + c;
    const double shift = denominator != 0 ? 0.5 * (a - c) / denominator : 0.0;
    return kRate / (double(best) + shift);
}

}  // namespace

TEST(RenderScriptedInstrument, TheInstrumentBuiltByScriptPlaysWithItsVibrato) {
    TempDir dir;
    copyTree(sourceDir() + "/content", dir.file("support"));
    // An instrument of one empty layer whose state asks for the content's
    // builder.
    const std::string state = dir.write(
        "scripted.json",
        R"({"path":"@VykInstrument","uid":"Instrument","templateVersion":"1","layers":[{"path":"@VykLayer",)"
        R"("uid":"starter","js":"if (!scriptedInstrument.build()) alert('the scripted instrument was not built');"}]})");
    const std::string out = dir.file("scripted.wav");
    ScopedEnv loud("CORVANE_TEST_QUIET", "");
    unsetenv("CORVANE_TEST_QUIET");
    // The "js" entry runs on the plug-in's UI thread: the settle time lets it.
    const ProcessResult r = runVstRender({pluginPath("Plumrose2"), "--out", out, "--seconds", "2.5", "--chunk", state,
                                          "--settle", "0.6", "--note", "0.2:69:100:1.8"},
                                         {{"CORVANE_APPLICATION_SUPPORT", dir.file("support")}});
    ASSERT_EQ(0, r.exitCode) << r.err;
    EXPECT_EQ(std::string::npos, r.err.find("Vykor")) << r.err;
    EXPECT_EQ(std::string::npos, r.err.find("Error")) << r.err;
    EXPECT_EQ(std::string::npos, r.err.find("not built")) << r.err;

    const std::vector<float> x = readWav(out).channel(0);
    ASSERT_EQ(size_t(2.5 * kRate), x.size());
    EXPECT_TRUE(allFinite(x));
    EXPECT_FALSE(hasSubnormal(x));
    EXPECT_LT(peak(slice(x, 0, size_t(0.19 * kRate))), 1e-6f) << "silent before the note";
    const std::vector<float> held = slice(x, size_t(0.6 * kRate), size_t(1.2 * kRate));
    EXPECT_GT(rms(held), 0.02) << "the scripted instrument is heard";
    EXPECT_LT(peak(x), 1.0f);

    // 30 ms windows over the held note: the pitch centres on 220 Hz (key 69)
    // and swings by tens of cents, up and down, as the LFO moves it.
    std::vector<double> pitches;
    for (size_t start = 0; start + 1440 <= held.size(); start += 720)
        pitches.push_back(pitchNear220(slice(held, start, 1440)));
    ASSERT_FALSE(pitches.empty());
    double mean = 0;
    for (double p : pitches) mean += p;
    mean /= double(pitches.size());
    EXPECT_NEAR(220.0, mean, 220.0 * 0.02);
    const auto range = std::minmax_element(pitches.begin(), pitches.end());
    const double swingCents = 1200.0 * std::log2(*range.second / *range.first);
    EXPECT_GT(swingCents, 15.0) << "the LFO moves the pitch";
    EXPECT_LT(swingCents, 150.0) << "a vibrato, not a sweep";
}
