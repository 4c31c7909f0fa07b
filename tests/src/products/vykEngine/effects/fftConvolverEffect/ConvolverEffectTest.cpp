// The convolution reverb module: parameters, settings, program state, the
// voice kinds it builds, and impulse loading with its safe forms.

#include "ConvolverFixture.h"

#include "src/products/vykEngine/PluginFactory.h"
#include "patterns/ThreadIdentity.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <typeinfo>

#include <Poco/Process.h>

using namespace ConvolverTest;

namespace {

// Drives the convolution reverb module through its settings, parameters and program state, and
// checks what loading makes of an impulse file. A typical loading test writes a file into the test
// content, configures a module, calls loadImpulse() and inspects the record that the slot then
// holds. The order matters: a record is built with the stretch and envelope in force at the load,
// so a parameter changed afterwards shows only after a reload. Records obtained with
// acquireImpulse() are given back with release(), while peekImpulse() is used for a look without
// that duty. Tests that go on to render() check how a voice sounds with the record.
class ConvolverEffectTest : public Fixture {};

TEST_F(ConvolverEffectTest, NewModuleWritesEmptySlotsAndDefaultSettings) {
    auto m = makeConvolver();
    picojson::value state{picojson::object()};
    m->getProgramState(state, false);
    EXPECT_EQ(state.get("impulse1").get<std::string>(), "");
    EXPECT_EQ(state.get("impulse2").get<std::string>(), "");
    // The expected text is parsed and serialized again before the comparison, so the spelling of a
    // number such as 10.0 or the line breaks of the literal cannot decide the result.
    EXPECT_EQ(EffectsTest::Fixture::settingsJson(*m),
              Corvane::Json::serialize(EffectsTest::parseJson(R"({"alsoDelayDrySignal":false,"attackMaxTime":10.0,"autofitEnvelope":true,"decayMaxTime":10.0,)"
              R"("displayDbWaveform":false,"gainBeforeEnvelope":true,"holdMaxTime":10.0,"linearStretch":false,)"
              R"("longFFtSize":8192,"maxStretch":400,"pitchPreservingStretch":false,"preserveStereo":false,)"
              R"("releaseMaxTime":10.0,"shortFFtSize":128,"sustainMaxTime":10.0,"useBackgroundThread":true,)"
              R"("useDirectConvolver":false,"useEnvelope":false,"useTwoStagesConvolver":true})")));
    EXPECT_EQ(m->getPath(), "@Convolver");
    EXPECT_EQ(m->getNumParameters(), 21);
    EXPECT_EQ(m->getPluginInfo().flags, 30u);
}

TEST_F(ConvolverEffectTest, ParameterNamesDefaultsAndDisplays) {
    auto m = makeConvolver();
    const char* names[] = {"Bypass", "Tempo sync", "Unused", "Dry/Wet", "unused", "Format", "Gain", "Unused",
                           "Unused", "Unused", "Curve1", "Curve2", "Reload Impulse", "Stretch", "Hold Time",
                           "Attack Time", "Decay Time", "Sustain Time", "Sustain", "Release Time", "VoicesReset"};
    // Index 0 is 1 because a "Bypass" of 1 means the effect runs. Sustain Time, Sustain and
    // Release Time (17 to 19) also start at 1, which gives the default envelope of a full sustain
    // followed by a release.
    const float defaults[] = {1, 0, 0, 1, 0, 0, 0.5f, 0, 0, 0, 0, 0, 0, 0.5f, 0, 0, 0, 1, 1, 1, 0};
    for (int i = 0; i < 21; ++i) {
        EXPECT_EQ(m->getParameterName(i), names[i]) << i;
        EXPECT_EQ(m->getDefaultParameterValue(i), defaults[i]) << i;
        // Stretch is the one bipolar parameter: its middle, 0.5, is the neutral 100 %, with
        // shortening below and lengthening above.
        EXPECT_EQ(m->isParameterBipolar(i), i == 13) << i;
    }
    struct Row { int index; float value; const char* settings; const char* text; };
    // Format switches at exactly 0.5, hence the pair 0.49 and 0.5. Gain is linear in decibels from
    // -6 to 6. A time is the parameter times its maximum from the settings: 0.05 of 10 s is 500
    // ms.
    const Row rows[] = {
        {5, 0.0f, "{}", "Single"}, {5, 0.49f, "{}", "Single"}, {5, 0.5f, "{}", "Dual"}, {5, 1.0f, "{}", "Dual"},
        {6, 0.0f, "{}", "-6.0 dB"}, {6, 0.5f, "{}", "0.0 dB"}, {6, 1.0f, "{}", "6.0 dB"},
        {13, 0.5f, "{}", "100 %"}, {13, 0.0f, "{}", "25 %"}, {13, 1.0f, "{}", "400 %"},
        {13, 0.5f, R"({"linearStretch":true})", "250 %"},
        {18, 0.5f, "{}", "50 %"}, {15, 0.05f, "{}", "500.00 ms"}, {19, 1.0f, "{}", "10.00 s"},
    };
    for (const Row& r : rows) {
        // The display of a stretch depends on "linearStretch" and that of a time on its maximum,
        // so the settings go in before the text is asked for.
        applySettings(*m, r.settings);
        EXPECT_EQ(m->getParameterDisplay(r.index, r.value), r.text) << r.index << " " << r.value;
    }
}

TEST_F(ConvolverEffectTest, StretchLaws) {
    auto m = makeConvolver();
    // With the default "maxStretch" of 400 % the three points fit 4^(2v - 1): v = 0 gives 1/4, 0.5
    // gives 1 and 1 gives 4. The linear law below fits 1 + 3v, so it cannot shorten an impulse,
    // and its 0.5 is 2.5 rather than the neutral value.
    EXPECT_FLOAT_EQ(m->getStretch(0.5f), 1.0f);
    EXPECT_FLOAT_EQ(m->getStretch(1.0f), 4.0f);
    EXPECT_FLOAT_EQ(m->getStretch(0.0f), 0.25f);
    applySettings(*m, R"({"linearStretch":true})");
    EXPECT_FLOAT_EQ(m->getStretch(0.0f), 1.0f);
    EXPECT_FLOAT_EQ(m->getStretch(0.5f), 2.5f);
    EXPECT_FLOAT_EQ(m->getStretch(1.0f), 4.0f);
}

TEST_F(ConvolverEffectTest, SettingsRefuseSizesThatCannotWork) {
    struct Row { const char* json; int64_t shortSize, longSize; };
    // Both ends of the range, 16 and 1048576, are accepted. A whole number may be written as a
    // float or with an exponent: 16.0 and 6.4e1 count as 16 and 64.
    const Row rows[] = {
        {R"({"shortFFtSize":256,"longFFtSize":4096})", 256, 4096},
        {R"({"shortFFtSize":16.0,"longFFtSize":1048576})", 16, 1048576},
        {R"({"shortFFtSize":6.4e1,"longFFtSize":8192})", 64, 8192},
    };
    for (const Row& r : rows) {
        auto m = makeConvolver(r.json);
        long s = 0, l = 0;
        m->getFFTsizes(s, l);
        EXPECT_EQ(s, r.shortSize) << r.json;
        EXPECT_EQ(l, r.longSize) << r.json;
    }
    // A size out of its range (blocks of a sample or a few make every sample
    // its own FFT), a stretch or a time out of its, refuses the settings:
    // they stay as they were.
    auto m = makeConvolver(R"({"shortFFtSize":256,"longFFtSize":4096})");
    // The cases lie just outside a limit (15, 1048577), far outside it, or have the wrong type. A
    // string is refused even when its text, "64", would be a valid size. One bad member is enough
    // to refuse the whole object.
    for (const char* json :
         {R"({"shortFFtSize":0,"longFFtSize":0})", R"({"shortFFtSize":-5,"longFFtSize":99999999999})",
          R"({"shortFFtSize":1})", R"({"shortFFtSize":15,"longFFtSize":16})", R"({"longFFtSize":1048577})",
          R"({"maxStretch":0})", R"({"holdMaxTime":-1.0})", R"({"releaseMaxTime":600.5})",
          R"({"shortFFtSize":"64"})", R"({"longFFtSize":true})", R"({"holdMaxTime":null})"}) {
        // The module holds 256 and 4096, which differ from the defaults 128 and 8192. A refusal
        // that reset the sizes, or that stored the first one before failing on the second, would
        // therefore show in the checks below.
        EXPECT_THROW(m->getSettings()->setState(EffectsTest::parseJson(json)), Corvane::Json::OutOfRange) << json;
        long s = 0, l = 0;
        m->getFFTsizes(s, l);
        EXPECT_EQ(s, 256) << json;
        EXPECT_EQ(l, 4096) << json;
    }
}

TEST_F(ConvolverEffectTest, SettingsPickTheVoiceKind) {
    using namespace fftconvolver;
    using Vyk::ConvolverEffect;
    // Keeping a reference is sound here, as the objects that typeid yields live until the program
    // ends; type_info cannot be copied into the row.
    struct Row { const char* json; Vyk::ProcessingLevel level; const std::type_info& kind; };
    // "useTwoStagesConvolver" picks the outer class, "useDirectConvolver" the convolver inside it,
    // and "useBackgroundThread" the multithreaded form of the two stages. Without two stages the
    // thread setting has no effect: the row with the plain DirectConvolver leaves it at its
    // default of true.
    const Row rows[] = {
        {"{}", Vyk::kPreFaderLevel, typeid(ConvolverEffect::Voice<MultiThreadedTwoStageConvolver<FFTConvolver>>)},
        {R"({"useDirectConvolver":true})", Vyk::kPreFaderLevel,
         typeid(ConvolverEffect::Voice<MultiThreadedTwoStageConvolver<DirectConvolver>>)},
        {R"({"useBackgroundThread":false})", Vyk::kPreFaderLevel,
         typeid(ConvolverEffect::Voice<TwoStageConvolver<FFTConvolver>>)},
        {R"({"useBackgroundThread":false,"useDirectConvolver":true})", Vyk::kPreFaderLevel,
         typeid(ConvolverEffect::Voice<TwoStageConvolver<DirectConvolver>>)},
        {R"({"useTwoStagesConvolver":false,"useDirectConvolver":true})", Vyk::kPreFaderLevel,
         typeid(ConvolverEffect::Voice<DirectConvolver>)},
        {R"({"useTwoStagesConvolver":false,"useBackgroundThread":false})", Vyk::kPreFaderLevel,
         typeid(ConvolverEffect::Voice<FFTConvolver>)},
        // Per played voice: no background threads (up to 96 voices).
        {"{}", Vyk::kPerVoiceLevel, typeid(ConvolverEffect::Voice<TwoStageConvolver<FFTConvolver>>)},
    };
    for (const Row& r : rows) {
        auto m = makeConvolver(r.json, r.level);
        Corvane::IVoiceManager* manager = m->getVoiceManager();
        ASSERT_NE(manager, nullptr);
        EXPECT_EQ(manager->getCapacity(), r.level == Vyk::kPerVoiceLevel ? 96u : 1u) << r.json;
        // The pool voice is dereferenced so that typeid gives the type of the actual object; on
        // the pointer it would give only the declared pointer type.
        EXPECT_TRUE(typeid(*manager->getPoolVoice(0)) == r.kind) << r.json;
    }
}

TEST_F(ConvolverEffectTest, FactoryCreatesTheModule) {
    Vyk::PluginFactory::instance();
    std::unique_ptr<Vyk::VykEffect> e(Vyk::PluginFactory::Effects::instance().createPlugin(&registry, "@Convolver", "c1"));
    ASSERT_NE(e, nullptr);
    // The factory hands out a base pointer, so the cast is what shows that the path "@Convolver"
    // leads to this module and not to some other effect.
    EXPECT_NE(dynamic_cast<ConvolverEffect*>(e.get()), nullptr);
}

// --- Loading ------------------------------------------------------------------------------

TEST_F(ConvolverEffectTest, SameRateAndNoStretchCopiesTheSamples) {
    const std::vector<float> h = decayingNoise(1000, 7);
    writeImpulse("mono", {h});
    auto m = makeConvolver();
    m->loadImpulse(0, impulsePath("mono"));
    ConvolverEffect::ImpulseSettings* r = m->acquireImpulse(0);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->getFrames(), 1000u);
    // This compares pointers, not samples: a mono file has one buffer that serves both channels,
    // so code that changes one channel of such a record in place changes the other as well.
    EXPECT_EQ(r->getChannelData(0), r->getChannelData(1));
    EXPECT_FALSE(r->isStereo());
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(r->getChannelData(0)[i], h[i]) << i;
    // The gain is 6 divided by the energy, the sum of the squared samples. The tolerance is
    // relative, since the gain's size depends on the noise.
    EXPECT_NEAR(r->getChannelGain(0), 6.0 / energy(h), 1e-4 * 6.0 / energy(h));
    EXPECT_EQ(r->getChannelGain(0), r->getChannelGain(1));
    r->release();
}

TEST_F(ConvolverEffectTest, StereoFilesGetTwoBuffersAndTwoGains) {
    const std::vector<float> left = decayingNoise(500, 1), right = decayingNoise(500, 2, 0.25f);
    writeImpulse("stereo", {left, right});
    auto m = makeConvolver();
    m->loadImpulse(0, impulsePath("stereo"));
    ConvolverEffect::ImpulseSettings* r = m->acquireImpulse(0);
    ASSERT_TRUE(r && r->isStereo());
    for (int i = 0; i < 500; ++i) {
        ASSERT_EQ(r->getChannelData(0)[i], left[i]);
        ASSERT_EQ(r->getChannelData(1)[i], right[i]);
    }
    // Each channel is measured by itself, so the gains differ when the energies do and the balance
    // between the stored channels is not carried over into them.
    EXPECT_NEAR(r->getChannelGain(0), 6.0 / energy(left), 1e-3);
    EXPECT_NEAR(r->getChannelGain(1), 6.0 / energy(right), 1e-2);
    r->release();
}

// At 48 kHz. A file stored at a lower rate is preceded by the silence that
// makes the voices' wait of one block (128 frames) last as long as at the
// file's rate: 128 x (48000 / rate - 1) frames, rounded.
TEST_F(ConvolverEffectTest, LengthFollowsRateAndStretch) {
    struct Row { uint32_t fileRate; uint32_t frames; float stretch; const char* settings; uint64_t expected, leadIn; };
    // For 44.1 kHz the lead-in is 128 x (48000 / 44100 - 1) = 11.3, so 11 frames, and 44100 frames
    // become 48000. At 24 kHz it is 128 x (2 - 1) = 128 before 2000 frames. At 96 kHz the formula
    // turns negative and there is no lead-in, only the 500 frames.
    const Row rows[] = {
        {44100, 44100, 0.5f, "{}", 48000, 11},
        {48000, 1000, 1.0f, "{}", 4000, 0},
        {48000, 1000, 0.0f, "{}", 250, 0},
        {24000, 1000, 0.5f, "{}", 2000, 128},
        {48000, 1000, 0.5f, R"({"linearStretch":true})", 2500, 0},
        {96000, 1000, 0.5f, "{}", 500, 0},
    };
    for (const Row& r : rows) {
        writeImpulse("len", {std::vector<float>(r.frames, 0.01f)}, r.fileRate);
        // The rows reuse one path with other rates and lengths, so what the registry remembers of
        // the last file has to go before the next module loads it.
        Vyk::SampleMetaData::clearRegistry();
        auto m = makeConvolver(r.settings);
        m->setParameter(ConvolverEffect::kStretch, r.stretch);
        m->loadImpulse(0, impulsePath("len"));
        ConvolverEffect::ImpulseSettings* rec = m->acquireImpulse(0);
        ASSERT_NE(rec, nullptr);
        EXPECT_EQ(rec->getFrames(), r.leadIn + r.expected) << r.fileRate << " " << r.stretch;
        for (uint64_t i = 0; i < r.leadIn; ++i) ASSERT_EQ(rec->getChannelData(0)[i], 0.0f) << i;
        // Looked at in the middle, away from both ends, where a constant must come through
        // resampling unchanged. Stretching changes the length and not the level.
        EXPECT_NEAR(rec->getChannelData(0)[r.leadIn + r.expected / 2], 0.01f, 1e-4f);
        rec->release();
    }
}

// The wet signal lags the dry one as long at every rate: one block of the
// voices (128 frames) at the impulse's own rate, 44.1 kHz here. A click
// through an impulse that is a click comes out 2.9 ms late at 44.1, 48, 96
// and 192 kHz (within a frame), not 128 frames late.
TEST_F(ConvolverEffectTest, TheWetSignalLagsAsLongAtEveryRate) {
    std::vector<float> click(2048, 0.0f);
    click[0] = 1.0f;
    writeImpulse("click", {click}, 44100);
    for (const float rate : {44100.0f, 48000.0f, 96000.0f, 192000.0f}) {
        SCOPED_TRACE(rate);
        changeRate(rate);
        Vyk::SampleMetaData::clearRegistry();
        auto m = makeConvolver();
        m->setParameter(3, 1.0f);  // wet only
        m->loadImpulse(0, impulsePath("click"));
        std::vector<float> in(8192, 0.0f);
        in[0] = 1.0f;
        const Stereo out = render(*m, in);
        // Compares magnitudes, so a click that came out inverted would be found too. On a silent
        // output it would return the first frame, which is why the level is asserted before the
        // time is used.
        const auto loudest = std::max_element(out.left.begin(), out.left.end(),
                                              [](float a, float b) { return std::fabs(a) < std::fabs(b); });
        ASSERT_GT(std::fabs(*loudest), 0.1f);
        const double lateMs = 1000.0 * double(loudest - out.left.begin()) / rate;
        // At 48 kHz the lead-in of 11 frames and the block of 128 make 139 frames, or 2.896 ms,
        // against the 2.902 ms of 128 frames at 44.1 kHz. The difference comes from rounding the
        // lead-in to whole frames, hence the tolerance of one frame.
        EXPECT_NEAR(lateMs, 1000.0 * 128.0 / 44100.0, 1000.0 / rate);
    }
}

TEST_F(ConvolverEffectTest, ResamplingKeepsASlowSineAndHitsItsSamples) {
    // Upsampling by 2: even outputs are the source samples, odd ones the
    // polynomial between them (close to the sine).
    std::vector<float> y(400), out(800);
    for (int i = 0; i < 400; ++i) y[i] = float(std::sin(2.0 * M_PI * i / 40.0));
    ConvolverEffect::resampleImpulse(y.data(), out.data(), 400, 800);
    // The first and last four source samples are left out, because the interpolation has no full
    // set of neighbours at the ends.
    for (int i = 4; i < 396; ++i) {
        ASSERT_NEAR(out[2 * i], y[i], 1e-6f) << i;
        ASSERT_NEAR(out[2 * i + 1], std::sin(2.0 * M_PI * (i + 0.5) / 40.0), 1e-4) << i;
    }
}

TEST_F(ConvolverEffectTest, GainWindow) {
    struct Row { float amplitude; int count; float gain; };
    // Energies of 6 and 3 give 6 / 6 = 1 and 6 / 3 = 2. Silence gives 0 instead of a division by
    // zero. An energy of 100 x 0.0001 = 0.01 would ask for a gain of 600, and such a quiet impulse
    // gets 0 as well.
    const Row rows[] = {{1.0f, 6, 1.0f}, {1.0f, 3, 2.0f}, {0.0f, 10, 0.0f}, {0.01f, 100, 0.0f}, {100.0f, 100, 0.0f}};
    for (const Row& r : rows) {
        std::vector<float> x(r.count, r.amplitude);
        EXPECT_NEAR(ConvolverEffect::computeImpulseGain(x.data(), x.size()), r.gain, 1e-5f) << r.amplitude;
    }
}

TEST_F(ConvolverEffectTest, DefaultEnvelopeWithoutAutofit) {
    // 10 s sustain and release at 48 kHz on a 25 s impulse of ones.
    const uint32_t frames = 48000 * 25;
    // At this level the 1200000 frames have an energy of 1.2, so the expected gain is 6 / 1.2 = 5.
    // Measured after the envelope, the energy would be lower and the gain higher.
    writeImpulse("ones", {std::vector<float>(frames, 0.001f)});
    auto m = makeConvolver(R"({"useEnvelope":true,"autofitEnvelope":false})");
    m->loadImpulse(0, impulsePath("ones"));
    ConvolverEffect::ImpulseSettings* r = m->acquireImpulse(0);
    ASSERT_TRUE(r && r->getFrames() == frames);
    const float* e = r->getChannelData(0);
    const uint32_t t = 480000;
    // Attack, hold and decay are all zero here, yet three frames pass at level 0: one for the
    // attack, one for the move from hold to decay and one for the decay. They count towards the
    // sustain, which still ends at frame t.
    for (uint32_t j : {0u, 1u, 2u}) EXPECT_EQ(e[j], 0.0f) << j;
    for (uint32_t j : {3u, 1000u, t - 1}) EXPECT_FLOAT_EQ(e[j], 0.001f) << j;
    // The release: a straight line from 1 to 0 over t frames.
    for (uint32_t k : {1u, t / 4, t / 2, t - 1, t}) EXPECT_NEAR(e[t + k - 1], 0.001f * (1.0f - float(k) / t), 1e-7f) << k;
    // The envelope ends after 20 s, while the impulse lasts 25 s; what lies beyond the release is
    // silenced rather than left at full level.
    EXPECT_EQ(e[2 * t + 5], 0.0f);
    // The gain was measured before the envelope.
    EXPECT_NEAR(r->getChannelGain(0), 6.0 / (frames * 1e-6), 1e-2 * 6.0 / (frames * 1e-6));
    r->release();
}

TEST_F(ConvolverEffectTest, AutofitScalesTheTimesToTheImpulse) {
    writeImpulse("short", {std::vector<float>(48000, 0.01f)});
    auto m = makeConvolver(R"({"useEnvelope":true})");
    m->loadImpulse(0, impulsePath("short"));
    // L / (20 R) = 1/20: 10 s maxima become 0.5 s, and stay so.
    auto& s = m->convolverSettings();
    // Loading writes the fitted times back into the module's own settings, which is why they are
    // read there and not from the record.
    EXPECT_NEAR(s.sustainMaxTime, 0.5f, 1e-5f);
    EXPECT_NEAR(s.releaseMaxTime, 0.5f, 1e-5f);
    ConvolverEffect::ImpulseSettings* r = m->acquireImpulse(0);
    ASSERT_TRUE(r);
    const float* e = r->getChannelData(0);
    // Sustain and release now take 24000 frames each, so frame 36000 is the middle of the release
    // and has half of 0.01.
    EXPECT_NEAR(e[24000 + 12000], 0.005f, 1e-4f);  // half way down the release
    EXPECT_LT(std::fabs(e[47999]), 1e-5f);
    r->release();
}

TEST_F(ConvolverEffectTest, CurvedDecayFallsSteeplyFirst) {
    writeImpulse("flat", {std::vector<float>(48000, 0.01f)});
    auto m = makeConvolver(R"({"useEnvelope":true,"autofitEnvelope":false,"releaseMaxTime":0.5,"sustainMaxTime":0.25})");
    // Curve2 at 1 bends the release fully; at its default of 0 the release is a straight line. At
    // a quarter of the way the curve has fallen to 0.75^9, about 0.075, where the line would still
    // be at 0.75.
    m->setParameter(ConvolverEffect::kCurve2, 1.0f);
    m->loadImpulse(0, impulsePath("flat"));
    ConvolverEffect::ImpulseSettings* r = m->acquireImpulse(0);
    ASSERT_TRUE(r);
    const float* e = r->getChannelData(0);
    // Release from frame 12000 over 24000: at a quarter 1 - (1 - x)^9 of it is gone.
    const double x = 0.25;
    EXPECT_NEAR(e[12000 + 6000 - 1], 0.01 * std::pow(1.0 - x, 9.0), 1e-5);
    r->release();
}

TEST_F(ConvolverEffectTest, AttackHoldAndDecayShapeTheImpulse) {
    // A flat impulse shows the envelope: maxima of 1 s, so a parameter v
    // lasts v * 48000 frames; release far beyond the 2000 frames looked at.
    writeImpulse("flat", {std::vector<float>(4000, 0.01f)});
    struct Row {
        const char* what;
        float attack, hold, decay, sustain;
    };
    // In frames the second row has an attack of 96, a hold of 48, one frame of transition and a
    // decay of 240, so its sustain begins at frame 385. The first begins its sustain at 1 + 480 +
    // 1 + 240 = 722, the third at 3.
    const Row rows[] = {
        // No attack: the hold rises from 0 to 1 along a straight line.
        {"hold without attack", 0.0f, 0.01f, 0.005f, 0.5f},
        {"attack, hold and decay", 0.002f, 0.001f, 0.005f, 0.5f},
        {"no attack, hold or decay", 0.0f, 0.0f, 0.0f, 0.25f},
    };
    // The product stays in float before the floor. 0.01f is slightly less than 0.01, so in double
    // the result would be just under 480 and the floor would give 479.
    auto frames = [](float v) { return static_cast<int64_t>(std::floor(v * 1.0f * 48000.0f)); };
    for (const Row& r : rows) {
        const int64_t a = frames(r.attack), h = frames(r.hold), d = frames(r.decay);
        // Autofit is off because it would scale the 1 s maxima to the length of this short impulse
        // and move each segment boundary.
        auto m = makeConvolver(R"({"useEnvelope":true,"autofitEnvelope":false,"attackMaxTime":1,"holdMaxTime":1,)"
                               R"("decayMaxTime":1,"sustainMaxTime":1,"releaseMaxTime":1})");
        m->setParameter(ConvolverEffect::kAttackTime, r.attack);
        m->setParameter(ConvolverEffect::kHoldTime, r.hold);
        m->setParameter(ConvolverEffect::kDecayTime, r.decay);
        m->setParameter(ConvolverEffect::kSustain, r.sustain);
        m->loadImpulse(0, impulsePath("flat"));
        ConvolverEffect::ImpulseSettings* rec = m->acquireImpulse(0);
        ASSERT_TRUE(rec && rec->getFrames() == 4000u) << r.what;
        // Each segment, per frame j: an attack of none takes one frame at 0,
        // the move from the hold to the decay one frame at the hold's end.
        auto expected = [&](int64_t j) -> double {
            // j is a copy, and each segment passed is subtracted from it, so the next one counts
            // from 0. In the second row frame 145 becomes 49, then 1, then 0: the first decay
            // frame, at 1 - 0.5 x 1 / 240.
            const int64_t attack = a > 0 ? a : 1;
            if (j < attack) return a > 0 ? double(j + 1) / double(a) : 0.0;
            j -= attack;
            // The level from which the decay starts. With neither attack nor hold nothing has
            // raised the envelope from 0, so it stays there until the sustain sets in.
            const double top = a > 0 || h > 0 ? 1.0 : 0.0;
            if (j < h) return a > 0 ? 1.0 : double(j + 1) / double(h);
            j -= h;
            if (j == 0) return top;
            j -= 1;
            const int64_t decay = d > 0 ? d : 1;
            if (j < decay) return d > 0 ? top - (top - r.sustain) * double(j + 1) / double(d) : top;
            return r.sustain;
        };
        const float* e = rec->getChannelData(0);
        for (int64_t j = 0; j < 2000; ++j) ASSERT_NEAR(e[j], 0.01 * expected(j), 1e-6) << r.what << " frame " << j;
        rec->release();
    }
}

TEST_F(ConvolverEffectTest, BadImpulsesLeaveTheSlotEmptyWithAReason) {
    // The 400 bytes are exactly the 100 frames of 32 bits that the metadata claims, so the rate of
    // 0 is the one reason to refuse this impulse.
    writeContent("impulses/norate.vykr", std::string(400, '\0'));
    writeContent("impulses/norate.vyks",
                 R"({"k":60,"f":3,"r":0,"d":32,"c":1,"e":100,"t":0,"v":0,"n":"x","p":"/impulses/norate.vykr"})");
    writeImpulse("zero", {std::vector<float>()});
    struct Row { std::string path; const char* alert; };
    const Row rows[] = {
        {"impulses/missing.vyks", "Missing impulse: impulses/missing.vyks"},
        {"impulses/../../../../etc/passwd", "Impulse outside the content: impulses/../../../../etc/passwd"},
        {"impulses/norate.vyks", "Impulse with a sample rate of 0: impulses/norate.vyks"},
        {"impulses/zero.vyks", nullptr},
    };
    for (const Row& r : rows) {
        auto m = makeConvolver();
        alerts->clear();
        m->loadImpulse(0, r.path);
        ConvolverEffect::ImpulseSettings* rec = m->acquireImpulse(0);
        // A failed load still puts a record into the slot. It keeps the path that was asked for,
        // but has no frames and a gain of 0.
        ASSERT_NE(rec, nullptr);
        EXPECT_EQ(rec->getPath(), r.path);
        EXPECT_EQ(rec->getFrames(), 0u) << r.path;
        EXPECT_EQ(rec->getChannelGain(0), 0.0f);
        if (r.alert) {
            ASSERT_FALSE(alerts->alerts().empty()) << r.path;
            EXPECT_EQ(alerts->alerts().back().message, r.alert);
        }
        rec->release();
        // The voice plays it as silence.
        const Stereo out = render(*m, noise(1024, 0.5f));
        // Exact zeros are possible because Dry/Wet defaults to fully wet; with any dry share the
        // input noise would be heard.
        for (float v : out.left) ASSERT_EQ(v, 0.0f);
    }
}

TEST_F(ConvolverEffectTest, ImpulseFilesClaimingTooMuchAreRefusedOrBoundedByTheirData) {
    // Metadata whose claims would have the loader ask for gigabytes: a rate
    // of 10 MHz, 4294967295 frames, 134 million frames over a 141 kB file,
    // and a rate so low that the impulse would last for hours. Each is
    // refused with one alert naming the file, or loads no more frames than
    // its data file holds (at 48 kHz); either way the slot sounds silent.
    auto meta = [](const std::string& name, const char* rate, int channels, const char* frames) {
        return std::string("{\"k\":60,\"f\":3,\"r\":") + rate + ",\"d\":32,\"c\":" + std::to_string(channels) +
               ",\"e\":" + frames + ",\"t\":0,\"v\":0,\"n\":\"" + name + "\",\"p\":\"/impulses/" + name + ".vykr\"}";
    };
    struct Row { std::string name, metadata; std::size_t bytes; const char* alert; uint64_t maxFrames; };
    // "allFrames" has 8000 bytes, which is 1000 frames of two 4-byte channels; at 48 kHz that
    // makes 1088, plus 11 of lead-in and 1 for rounding. "claimsMore" has 36096 mono frames by the
    // same count. "hours" does hold its 200000 frames, so there the playing length is refused and
    // not the claim.
    const Row rows[] = {
        {"tenMegahertz", meta("tenMegahertz", "10000000", 2, "4294967295"), 8000,
         "Impulse impulses/tenMegahertz.vyks cannot be read: its rate \"r\" 10000000 is out of range", 0},
        // (After the lead-in of 11 frames that a 44.1 kHz impulse has at 48 kHz.)
        {"allFrames", meta("allFrames", "44100", 2, "4294967295"), 8000, nullptr, 11 + 1000 * 48000 / 44100 + 1},
        {"claimsMore", meta("claimsMore", "44100", 1, "134217728"), 141 * 1024, nullptr,
         11 + 141 * 1024 / 4 * 48000 / 44100 + 1},
        {"hours", meta("hours", "1000", 1, "200000"), 800000, "Impulse too long: impulses/hours.vyks", 0},
    };
    for (const Row& r : rows) {
        writeContent("impulses/" + r.name + ".vykr", std::string(r.bytes, '\0'));
        writeContent("impulses/" + r.name + ".vyks", r.metadata);
        Vyk::SampleMetaData::clearRegistry();
        auto m = makeConvolver();
        alerts->clear();
        m->loadImpulse(0, impulsePath(r.name));
        if (r.alert) {
            ASSERT_EQ(alerts->alerts().size(), 1u) << r.name;
            EXPECT_EQ(alerts->alerts()[0].message, r.alert);
        } else {
            EXPECT_TRUE(alerts->alerts().empty()) << r.name;
        }
        ASSERT_NE(m->peekImpulse(0), nullptr);
        // An upper bound and not an exact count: what matters is that the size follows the bytes
        // present and not the claimed number. A limit of 0 demands an empty record.
        EXPECT_LE(m->peekImpulse(0)->getFrames(), r.maxFrames) << r.name;
        // The path stays, the slot sounds silent.
        EXPECT_EQ(m->peekImpulse(0)->getPath(), impulsePath(r.name));
        const Stereo out = render(*m, noise(1024, 0.5f));
        for (float v : out.left) ASSERT_EQ(v, 0.0f) << r.name;
    }
}

TEST_F(ConvolverEffectTest, SamplesThatAreNotFiniteLoadAsSilence) {
    std::vector<float> h = decayingNoise(600, 17);
    h[10] = std::nanf("");
    h[20] = INFINITY;
    h[30] = -INFINITY;
    writeImpulse("broken", {h});
    auto m = makeConvolver();
    m->loadImpulse(0, impulsePath("broken"));
    ConvolverEffect::ImpulseSettings* r = m->acquireImpulse(0);
    ASSERT_TRUE(r && r->getFrames() == 600u);
    EXPECT_EQ(r->getChannelData(0)[10], 0.0f);
    EXPECT_EQ(r->getChannelData(0)[20], 0.0f);
    // This also catches a bad sample reaching the energy sum: a NaN gain fails the comparison, and
    // an infinite energy would make the gain 0.
    EXPECT_GT(r->getChannelGain(0), 0.0f);
    r->release();
    const Stereo out = render(*m, noise(4096, 0.5f));
    double peak = 0.0;
    for (float v : out.left) {
        // Has to come before the maximum, since std::max(peak, NaN) keeps peak and would hide the
        // bad sample.
        ASSERT_TRUE(std::isfinite(v));
        peak = std::max(peak, double(std::fabs(v)));
    }
    // The remaining samples must still sound; silencing the whole impulse would pass the finite
    // check as well.
    EXPECT_GT(peak, 0.01);
}

TEST_F(ConvolverEffectTest, ProgramStateLoadsSlotsByFormat) {
    writeImpulse("a", {decayingNoise(300, 3)});
    writeImpulse("b", {decayingNoise(300, 4)});
    auto m = makeConvolver();
    picojson::value state{picojson::object()};
    // The state starts as the module's own, so it is complete, and just the two names are replaced
    // before it is set again.
    m->getProgramState(state, false);
    Corvane::Json::set(state, "impulse1", std::string(impulsePath("a")));
    Corvane::Json::set(state, "impulse2", std::string(impulsePath("b")));
    // "Single": slot 1 stays empty whatever the state names.
    ASSERT_TRUE(m->setProgramState(state, false));
    EXPECT_EQ(m->peekImpulse(0)->getPath(), impulsePath("a"));
    EXPECT_EQ(m->peekImpulse(1), nullptr);

    // "Dual" loads both, and they are written back.
    picojson::array params = state.get("parameters").get<picojson::array>();
    // params is a copy of the array, so the change takes effect only when it is put back into the
    // state. The array is indexed by parameter number.
    params[ConvolverEffect::kFormat] = picojson::value(1.0);
    Corvane::Json::set(state, "parameters", params);
    ASSERT_TRUE(m->setProgramState(state, false));
    ASSERT_NE(m->peekImpulse(1), nullptr);
    // A fresh object, so that the paths compared below can only come from the module and not from
    // the state that was passed in.
    picojson::value saved{picojson::object()};
    m->getProgramState(saved, false);
    EXPECT_EQ(saved.get("impulse1").get<std::string>(), impulsePath("a"));
    EXPECT_EQ(saved.get("impulse2").get<std::string>(), impulsePath("b"));

    // "Format" back to "Single" empties slot 1.
    m->setParameter(ConvolverEffect::kFormat, 0.2f);
    EXPECT_EQ(m->peekImpulse(1), nullptr);
}

TEST_F(ConvolverEffectTest, ReloadBuildsNewRecordsWithTheCurrentParameters) {
    writeImpulse("r", {std::vector<float>(1000, 0.05f)});
    auto m = makeConvolver();
    m->loadImpulse(0, impulsePath("r"));
    const ConvolverEffect::ImpulseSettings* before = m->peekImpulse(0);
    m->setParameter(ConvolverEffect::kStretch, 1.0f);
    EXPECT_EQ(m->peekImpulse(0), before);  // nothing until reloaded
    m->setParameter(ConvolverEffect::kReloadImpulse, 1.0f);
    // The parameter works as a button: it falls back to 0 by itself, so that the next 1 triggers a
    // reload again.
    EXPECT_EQ(m->getParameter(ConvolverEffect::kReloadImpulse), 0.0f);
    EXPECT_EQ(m->peekImpulse(0)->getFrames(), 4000u);
    EXPECT_EQ(m->peekImpulse(1), nullptr);
}

TEST_F(ConvolverEffectTest, AutomationOnTheAudioThreadLoadsElsewhere) {
    writeImpulse("r", {std::vector<float>(1000, 0.05f)});
    writeImpulse("s", {std::vector<float>(1000, 0.05f)});
    // The host's audio thread, known as such by the identity check or not
    // (a block not rendered yet, a host rendering on more than one thread):
    // either way the requests only leave a note there.
    for (const bool known : {true, false}) {
        auto m = makeConvolver();
        m->setParameter(ConvolverEffect::kFormat, 1.0f);
        m->loadImpulse(0, impulsePath("r"));
        m->loadImpulse(1, impulsePath("s"));
        const ConvolverEffect::ImpulseSettings* before = m->peekImpulse(0);
        m->setParameter(ConvolverEffect::kStretch, 1.0f);
        std::size_t allocations = 0;
        std::thread host([&] {
            if (known) Corvane::THREAD_CHECK_ID_AUDIO.store(Corvane::currentThreadId());
            // Counts from here to the end of the lambda's scope, around the two parameter changes
            // alone. The total is copied out first and checked after the join, where the
            // assertion's own allocations do no harm and the read cannot race with the thread.
            TestSupport::ScopedAllocationCounter counter;
            m->setParameter(ConvolverEffect::kReloadImpulse, 1.0f);
            m->setParameter(ConvolverEffect::kFormat, 0.0f);
            allocations = counter.count();
        });
        host.join();
        // Clears the stored id, so that the next round, which tests a thread not known as the
        // audio thread, and later tests do not inherit it.
        Corvane::THREAD_CHECK_ID_AUDIO.store(Corvane::ThreadId(0));
        EXPECT_EQ(allocations, 0u) << known;  // nothing was built there
        EXPECT_EQ(m->getParameter(ConvolverEffect::kReloadImpulse), 0.0f);
        // The requests are carried out on another thread, so the slots may be looked at only after
        // this wait. The button above is already back at 0 while the load may still be pending.
        m->waitForPendingLoads();
        EXPECT_NE(m->peekImpulse(0), before) << known;
        EXPECT_EQ(m->peekImpulse(0)->getFrames(), 4000u) << known;
        EXPECT_EQ(m->peekImpulse(1), nullptr) << known;
    }
}

TEST_F(ConvolverEffectTest, PitchPreservingStretchKeepsChannelsApart) {
    // A silent right channel stays silent: each channel starts from a
    // cleared shifter.
    std::vector<float> left(8192), right(8192, 0.0f);
    for (int i = 0; i < 8192; ++i) left[i] = 0.5f * float(std::sin(2.0 * M_PI * 750.0 * i / 48000.0));
    writeImpulse("tone", {left, right});
    auto m = makeConvolver(R"({"pitchPreservingStretch":true})");
    m->setParameter(ConvolverEffect::kStretch, 1.0f);  // x4
    m->loadImpulse(0, impulsePath("tone"));
    ConvolverEffect::ImpulseSettings* r = m->acquireImpulse(0);
    ASSERT_TRUE(r && r->getFrames() == 4u * 8192u);
    double rightPeak = 0.0, leftPeak = 0.0;
    for (uint64_t i = 0; i < r->getFrames(); ++i) {
        rightPeak = std::max(rightPeak, double(std::fabs(r->getChannelData(1)[i])));
        leftPeak = std::max(leftPeak, double(std::fabs(r->getChannelData(0)[i])));
    }
    // Exactly 0 and not merely small: anything left in the shifter from the loud left channel
    // would show here.
    EXPECT_EQ(rightPeak, 0.0);
    EXPECT_GT(leftPeak, 0.1);
    // The pitch is kept: 750 Hz after shifting up by 4 and stretching by 4.
    const float* l = r->getChannelData(0);
    int crossings = 0;
    // Counts sign changes over the middle half of the record, away from the shifter's start and
    // end. A sine has two per period, so 750 Hz over 16384 frames (0.341 s) gives 256 periods and
    // 512 crossings. Had the stretch lowered the pitch by 4, there would be about 128.
    for (uint64_t i = 8192; i < 24576; ++i) crossings += (l[i - 1] < 0.0f) != (l[i] < 0.0f);
    EXPECT_NEAR(crossings / 2.0 / (16384.0 / 48000.0), 750.0, 20.0);
    r->release();
}

}  // namespace

namespace {

TEST_F(ConvolverEffectTest, TheGeneratedImpulsesLoadAndDecay) {
    Poco::ProcessHandle gen = Poco::Process::launch(TestSupport::binaryDir() + "/bin/sample-gen",
                                                    Poco::Process::Args{dir.file("Ostreline/Plumrose 2/Plumrose 2.vykz")});
    // The generator is a separate program, so the test waits for it to exit with success before it
    // loads the files.
    ASSERT_EQ(gen.wait(), 0);
    struct Row { const char* name; uint64_t frames; };
    for (const Row r : {Row{"SmallRoom", 11 + 19200}, Row{"LongHall", 11 + 144000}}) {
        auto m = makeConvolver();
        m->loadImpulse(0, impulsePath(r.name));
        ConvolverEffect::ImpulseSettings* rec = m->acquireImpulse(0);
        ASSERT_NE(rec, nullptr);
        EXPECT_EQ(rec->getFrames(), r.frames) << r.name;  // 44.1 kHz files at 48 kHz, after their lead-in
        EXPECT_TRUE(rec->isStereo());
        for (int ch = 0; ch < 2; ++ch) {
            EXPECT_GT(rec->getChannelGain(ch), 0.0f) << r.name;
            // The last tenth is at least 40 dB below the first tenth.
            const float* x = rec->getChannelData(ch);
            const uint64_t tenth = r.frames / 10;
            double head = 0.0, tail = 0.0;
            // Sums the energy of the first and last tenth in one pass, the tail running backwards
            // from the final frame. Both cover the same number of frames, so their ratio needs no
            // scaling; -40 dB means a ten-thousandth of the energy. A tail of pure silence gives
            // minus infinity and passes.
            for (uint64_t i = 0; i < tenth; ++i) head += double(x[i]) * x[i], tail += double(x[r.frames - 1 - i]) * x[r.frames - 1 - i];
            EXPECT_LT(10.0 * std::log10(tail / head), -40.0) << r.name << " " << ch;
        }
        rec->release();
        EXPECT_EQ(alerts->count(), 0u);
    }
}

}  // namespace
