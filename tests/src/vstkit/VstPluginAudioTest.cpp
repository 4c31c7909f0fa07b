// The plug-in object's audio block, judged by what it renders: silence below
// 44.1 kHz, the half-band stage's response, oversampled sines at the right
// pitch and level with their aliases kept down, MIDI reaching the render at
// its frames (scaled while oversampling), the editor's MIDI requests, the
// meters, the fading instruments, inputs processed in place, and the
// UI-to-audio ring.
#include "ShellDoubles.h"

#include "src/vstkit/Delegate.h"
#include "src/vstkit/HalfBandDecimator.h"
#include "src/vstkit/VuMeterProvider.h"
#include "support/AllocationCounter.h"
#include "support/AudioAnalysis.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

using namespace Corvane;
using namespace ShellDoubles;
using TestUnits::Call;

namespace {

constexpr double kPi = 3.14159265358979323846;

// The stage's 35 taps: an impulse at an even input gives the even taps, one
// at an odd input the odd taps (output m of the stage is the sum over j of
// h[j] x[2m - j]).
std::vector<float> stageTaps() {
    // The two passes together fill every place: parity 0 writes the even taps 0 to 34 from outputs
    // 0 to 17, and parity 1 the odd taps 1 to 33 from outputs 1 to 17. Nothing after output 17
    // belongs to the response, so 40 outputs from 80 inputs are more than enough.
    std::vector<float> h(35, 0.0f);
    for (int parity = 0; parity < 2; ++parity) {
        // A new stage for each impulse starts with an empty history, so nothing of the first
        // response can leak into the taps read from the second.
        HalfBandDecimator stage;
        std::vector<float> in(80, 0.0f);
        in[static_cast<size_t>(parity)] = 1.0f;
        std::vector<float> out(40, 0.0f);
        stage.process(in.data(), out.data(), 40);
        for (int m = 0; m < 40; ++m) {
            // For parity 1, output 0 gives j = -1, which is no tap and is skipped, and output 9
            // gives j = 17, the centre. For parity 0, output 17 gives j = 34, the last tap, and
            // output 18 gives 36, past the end.
            const int j = 2 * m - parity;
            if (j >= 0 && j < 35) h[static_cast<size_t>(j)] = out[static_cast<size_t>(m)];
        }
    }
    return h;
}

// Fixture for tests that need a running plug-in object. A test calls open, renders, and then calls
// finish with the root installed at that moment. Since open replaces the two descriptions whose
// raw pointers the last plug-in was given, finish has to come before another open.
class VstPluginAudioTest : public ShellTest {
protected:
    // An opened and resumed instance at the rate and block size given.
    TestPlugin* open(const std::string& members, InternalPlugin* root, float rate = 48000.0f, int block = 256) {
        d = description(members);
        p = parameters();
        TestPlugin* plugin = make(d.get(), p.get(), nullptr);
        AEffect* e = plugin->effect();
        dispatch(e, effOpen);
        // Rate and block size are announced before the effMainsChanged call with value 1 resumes
        // the plug-in, so the first block already renders with both.
        dispatch(e, effSetSampleRate, 0, 0, nullptr, rate);
        dispatch(e, effSetBlockSize, 0, block);
        // The unit is started with the plug-in's event hub, under the UI lock, before it is
        // installed as the root, so no block can meet a unit that has not been started. With a
        // null root the plug-in runs without an instrument.
        if (root) {
            VSTGUI::UIContext::Guard ui;
            root->start(plugin->getEvents());
        }
        plugin->setRootPlugin(root);
        dispatch(e, effMainsChanged, 0, 1);
        return plugin;
    }
    // Undoes open in reverse order. The root is detached before it is stopped, so the plug-in no
    // longer points at a unit that lives on the test's stack, and the plug-in is closed last. The
    // unit therefore has to outlive this call.
    void finish(TestPlugin* plugin, InternalPlugin* root) {
        plugin->setRootPlugin(nullptr);
        if (root) {
            VSTGUI::UIContext::Guard ui;
            root->stop();
        }
        close(plugin);
    }

    // The fixture owns both descriptions, while the plug-in is built from plain pointers to them.
    // They go away with the fixture or at the next open, in both cases after finish has closed the
    // plug-in.
    std::unique_ptr<JsonPluginDescription> d;
    std::unique_ptr<JsonParametersDescription> p;
};

}  // namespace

// ---- One decimator stage ------------------------------------------------------------

TEST(HalfBandDecimator, PassesATenthFlatIsHalfAtAQuarterAndStopsAboveFourTenths) {
    // With 35 taps the centre is index 17, and the rest of the test treats the taps as a filter
    // whose input rate is 1.0, so each frequency below is a fraction of the stage's input rate.
    const std::vector<float> h = stageTaps();
    EXPECT_FLOAT_EQ(0.5f, h[17]) << "the centre tap";
    // In a half-band filter the taps at an even distance from the centre are zero. Here k = 2 to
    // 16 covers the odd indices 1 to 15 and 19 to 33; the comparison is exact because these taps
    // should be true zeros and not merely small ones.
    for (int k = 2; k <= 16; k += 2) {
        EXPECT_EQ(0.0f, h[static_cast<size_t>(17 - k)]) << "even distance " << k;
        EXPECT_EQ(0.0f, h[static_cast<size_t>(17 + k)]);
    }
    // The small slack on the bound keeps the last frequency in the loop: repeated additions of
    // 0.005 may end slightly above 0.1.
    for (double f = 0.0; f <= 0.1 + 1e-9; f += 0.005)
        EXPECT_NEAR(0.0, TestSupport::responseDbAt(h, 1.0, f), 0.001) << "passband at " << f;
    // A quarter of the input rate is the Nyquist frequency after halving. The gain there is one
    // half, and 20 log10(0.5) is -6.02 dB.
    EXPECT_NEAR(-6.02, TestSupport::responseDbAt(h, 1.0, 0.25), 0.01);
    // Dropping every second sample folds frequencies about 0.25, so what lies at 0.4 to 0.5 lands
    // on 0.1 to 0. This is the same band that the loop above requires to be flat, so the stopband
    // keeps it free of aliases.
    for (double f = 0.4; f <= 0.5 + 1e-9; f += 0.0025)
        EXPECT_LT(TestSupport::responseDbAt(h, 1.0, f), -82.0) << "stopband at " << f;
}

TEST(HalfBandDecimator, HistoryCarriesAcrossBlocksAndClears) {
    std::vector<float> in(512);
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>(std::sin(0.05 * double(i)));
    HalfBandDecimator whole, pieces;
    std::vector<float> a(256), b(256);
    whole.process(in.data(), a.data(), 256);
    pieces.process(in.data(), b.data(), 37);
    // The length given to process counts outputs, and each output takes two inputs: 37 outputs use
    // 74 inputs, and 37 + 219 makes the same 256. Output 37 needs inputs 40 to 74, so the second
    // call gives the right samples only if the stage has kept the end of the first.
    pieces.process(in.data() + 74, b.data() + 37, 219);
    EXPECT_EQ(a, b);

    // In place, as the plug-in runs it.
    std::vector<float> buffer = in;
    HalfBandDecimator inPlace;
    // Outputs land on inputs that later outputs still need: output 20 is made from inputs 6 to 40,
    // while places 0 to 19 of the shared buffer belong to earlier outputs. The result matches only
    // if the stage holds its own copy of past input.
    inPlace.process(buffer.data(), buffer.data(), 256);
    EXPECT_EQ(a, std::vector<float>(buffer.begin(), buffer.begin() + 256));

    whole.clear();
    whole.process(in.data(), b.data(), 256);
    EXPECT_EQ(a, b) << "cleared: the stream starts again";
}

// ---- The block ------------------------------------------------------------------------

TEST_F(VstPluginAudioTest, BelowTheMinimumRateEveryBlockIsSilent) {
    SineUnit root(&registry, "root", 1000.0, 0.5f);
    TestPlugin* plugin = open("", &root, 22050.0f);
    HostEvents events;
    events.add(0x90, 60, 100, 0);
    dispatch(plugin->effect(), effProcessEvents, 0, 0, events.list());
    EXPECT_EQ(std::vector<float>(512, 0.0f), renderBlocks(plugin->effect(), 2, 256));
    // Neither a render nor the queued note reached the root, so the silence comes from the plug-in
    // object itself and not from an instrument that plays quietly.
    EXPECT_TRUE(root.calls().empty());
    // The silence is told once, with the rate.
    auto told = [&] {
        // Collects the alerts about the rate by a part of their text, so that other alerts raised
        // meanwhile do not disturb the count.
        std::vector<std::string> found;
        for (const auto& alert : alerts->alerts())
            if (alert.message.find("does not play at it") != std::string::npos) found.push_back(alert.message);
        return found;
    };
    ASSERT_EQ(1u, told().size());
    EXPECT_NE(std::string::npos, told()[0].find("22050 Hz")) << told()[0];
    dispatch(plugin->effect(), effSetSampleRate, 0, 0, nullptr, 22050.0f);
    EXPECT_EQ(1u, told().size()) << "the same rate again is no news";
    // 44100 Hz is the lowest rate that plays, so the limit itself must not raise the alert.
    dispatch(plugin->effect(), effSetSampleRate, 0, 0, nullptr, 44100.0f);
    EXPECT_EQ(1u, told().size()) << "a rate it plays at";
    finish(plugin, &root);
}

TEST_F(VstPluginAudioTest, OneStageCarriesTheSineAtEightTenthsDelayedByEightAndAHalfSamples) {
    SineUnit root(&registry, "root", 1000.0, 0.5f);
    TestPlugin* plugin = open("\"numDecimators\":1", &root);
    EXPECT_FLOAT_EQ(96000.0f, root.getSampleRate()) << "the render runs at twice the host rate";
    const std::vector<float> out = renderBlocks(plugin->effect(), 8, 256);
    // The product is 0.39998: the unit's amplitude of 0.5 times the level used while oversampling,
    // with a small correction that the tolerance of 2e-4 would otherwise have to absorb.
    const double gain = 0.8 * 0.99995 * 0.5;
    // The first samples are skipped because the filter is still filling. Its 35 taps at 96 kHz
    // span 17 samples at 48 kHz, so from sample 40 on the output is steady. The check then runs
    // over all 8 blocks and would catch a jump at any block edge.
    for (size_t n = 40; n < out.size(); ++n) {
        // The filter is symmetric about tap 17, so it delays by 17 samples at 96 kHz, which are
        // 8.5 samples at the host's 48 kHz.
        const double expected = gain * std::sin(2.0 * kPi * 1000.0 * (double(n) - 8.5) / 48000.0);
        ASSERT_NEAR(expected, out[n], 2e-4) << "sample " << n;
    }
    finish(plugin, &root);
}

TEST_F(VstPluginAudioTest, EveryStageCountGivesTheRightPitchAndLevel) {
    for (int stages = 0; stages <= 4; ++stages) {
        SCOPED_TRACE(stages);
        SineUnit root(&registry, "root" + std::to_string(stages), 1000.0, 0.5f);
        TestPlugin* plugin = open("\"numDecimators\":" + std::to_string(stages), &root, 48000.0f, 128);
        std::vector<float> right;
        const std::vector<float> out = renderBlocks(plugin->effect(), 60, 128, &right);
        // The first 1024 samples, 8 of the 60 blocks, are left out so that the start of the
        // filters affects neither the measured pitch nor the peak.
        const std::vector<float> steady = TestSupport::slice(out, 1024, out.size() - 1024);
        EXPECT_TRUE(TestSupport::allFinite(out));
        EXPECT_FALSE(TestSupport::hasSubnormal(out));
        EXPECT_NEAR(1000.0, TestSupport::dominantFrequency(steady, 48000.0), 2.0);
        // Without a stage the sine keeps its own 0.5. With one to four stages the level is 0.8 x
        // 0.5 = 0.4, and it must not depend on how many stages run.
        const double level = stages == 0 ? 0.5 : 0.4;
        EXPECT_NEAR(level, TestSupport::peak(steady), 0.002);
        EXPECT_EQ(out, right) << "both channels";
        finish(plugin, &root);
    }
}

TEST_F(VstPluginAudioTest, ToneAboveTheHostsNyquistStaysOutWhileOversampling) {
    // 40 kHz cannot exist at 48 kHz: without oversampling it folds down to
    // 8 kHz at full level; rendered at 96 or 192 kHz the decimators remove it.
    struct Case {
        // One stage renders at 96 kHz, where 40 kHz is 0.417 of the rate and falls in the
        // stopband. Two stages render at 192 kHz: there 40 kHz is only 0.208 of the rate, which
        // the first stage largely lets through, and the second stage removes it at 96 kHz.
        int stages;
        double maxPeak;
    } cases[] = {{0, 1.0}, {1, 5e-4}, {2, 5e-4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stages);
        SineUnit root(&registry, "hf" + std::to_string(c.stages), 40000.0, 0.5f);
        TestPlugin* plugin = open("\"numDecimators\":" + std::to_string(c.stages), &root);
        const std::vector<float> out = renderBlocks(plugin->effect(), 20, 256);
        const std::vector<float> steady = TestSupport::slice(out, 512, out.size() - 512);
        EXPECT_TRUE(TestSupport::allFinite(out));
        if (c.stages == 0) {
            EXPECT_GT(TestSupport::peak(steady), 0.4f) << "the alias";
            EXPECT_NEAR(8000.0, TestSupport::dominantFrequency(steady, 48000.0), 5.0);
        } else {
            EXPECT_LT(TestSupport::peak(steady), c.maxPeak);
        }
        finish(plugin, &root);
    }
}

TEST_F(VstPluginAudioTest, HostEventsSplitTheRenderAtTheirFramesScaledWhileOversampling) {
    struct Case {
        int stages;
        // The numbers after Render are the first frame and the frame count, those after a note its
        // key and velocity. Events at host frames 100 and 156 cut 256 frames into 100 + 56 + 100.
        // With one stage the frames double: the cuts lie at 200 and 312, and 200 + 112 + 200 makes
        // 512.
        std::vector<Call> calls;
    } cases[] = {
        {0, {{Call::Render, 0, 100}, {Call::NoteOn, 60, 100}, {Call::Render, 100, 56}, {Call::NoteOff, 60, 0},
             {Call::Render, 156, 100}}},
        {1, {{Call::Render, 0, 200}, {Call::NoteOn, 60, 100}, {Call::Render, 200, 112}, {Call::NoteOff, 60, 0},
             {Call::Render, 312, 200}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stages);
        TestUnits::RecordingUnit root(&registry, "rec" + std::to_string(c.stages));
        TestPlugin* plugin = open("\"numDecimators\":" + std::to_string(c.stages), &root);
        AEffect* e = plugin->effect();
        HostEvents events;
        events.add(0x90, 60, 100, 100);
        events.add(0x80, 60, 0, 156);
        dispatch(e, effProcessEvents, 0, 0, events.list());
        renderBlocks(e, 1, 256);
        EXPECT_EQ(c.calls, root.calls());

        // The host's events serve one block: the next one renders whole.
        root.clearCalls();
        renderBlocks(e, 1, 256);
        // One uncut render of 256 frames, or of 512 with one stage, shows that the notes were
        // dropped after their block and did not split this one.
        EXPECT_EQ((std::vector<Call>{{Call::Render, 0, 256 << c.stages}}), root.calls());
        finish(plugin, &root);
    }
}

TEST_F(VstPluginAudioTest, TheEditorsMidiRequestsReachTheRenderAndTheHostAtTheNextBlock) {
    TestUnits::RecordingUnit root(&registry, "root");
    TestPlugin* plugin = open("", &root);
    AEffect* e = plugin->effect();
    LocalEvents* hub = plugin->getEvents();
    {
        VSTGUI::UIContext::Guard ui;
        // The third byte is the channel. The expected messages below show that 255 goes out on
        // channel 0, as status 0x90, while 3 gives status 0xB3.
        hub->addNoteOnRequested.notify(this, LocalEvents::MidiBytes(60, 100, 255));
        hub->addMidiCCRequested.notify(this, LocalEvents::MidiBytes(1, 64, 3));
        // A bend of 0 to 1 becomes a 14-bit value sent with its low 7 bits first: 1.0 gives 0x7F
        // 0x7F, 0.0 gives 0 0, and 0.5 gives 8192, which is 0 0x40.
        hub->addPitchBendRequested.notify(this, 1.0f);
        hub->addPitchBendRequested.notify(this, 0.0f);
        hub->addPitchBendRequested.notify(this, 0.5f);
        // The final false keeps this message from the host, so of the six requests five go out.
        // The root still hears all that are notes, whichever channel they carry.
        plugin->injectMidiMessage(0x91, 62, 90, 0, false);
    }
    EXPECT_TRUE(host.midiOut().empty());
    renderBlocks(e, 1, 256);
    const std::vector<HostMidi> sent = host.midiOut();
    ASSERT_EQ(5u, sent.size()) << "the instrument-only message stays inside";
    const HostMidi expected[] = {{0x90, 60, 100}, {0xB3, 1, 64}, {0xE0, 0x7F, 0x7F}, {0xE0, 0, 0}, {0xE0, 0, 0x40}};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(expected[i].status, sent[i].status) << i;
        EXPECT_EQ(expected[i].data1, sent[i].data1) << i;
        EXPECT_EQ(expected[i].data2, sent[i].data2) << i;
    }
    const std::vector<Call> calls = root.calls();
    // The notes are searched for rather than compared at fixed places, because the render calls
    // lie in the same list and where they split is not the point here.
    EXPECT_NE(calls.end(), std::find(calls.begin(), calls.end(), Call{Call::NoteOn, 60, 100}));
    EXPECT_NE(calls.end(), std::find(calls.begin(), calls.end(), Call{Call::NoteOn, 62, 90}));

    renderBlocks(e, 1, 256);
    EXPECT_EQ(5u, host.midiOut().size()) << "each request is heard once";
    finish(plugin, &root);

    // Without MIDI out there is no generator: requests are dropped.
    TestUnits::RecordingUnit quiet(&registry, "quiet");
    plugin = open("\"hasMidiOut\":false", &quiet);
    {
        VSTGUI::UIContext::Guard ui;
        plugin->getEvents()->addNoteOnRequested.notify(this, LocalEvents::MidiBytes(60, 100, 255));
    }
    renderBlocks(plugin->effect(), 1, 256);
    // The host double keeps the messages of the first plug-in, so an unchanged count of 5 means
    // that this one sent none. The single whole render below shows that the root heard no note
    // either.
    EXPECT_EQ(5u, host.midiOut().size());
    EXPECT_EQ((std::vector<Call>{{Call::Render, 0, 256}}), quiet.calls());
    finish(plugin, &quiet);
}

TEST_F(VstPluginAudioTest, MetersMeasureTheInputsAndTheOutputs) {
    struct Listener : VuMeterProvider::Listener {
        // Copies the channel values, so the test can check them after the notification has
        // returned. Each update replaces the one before.
        void vuMeterUpdated(VuMeterProvider*, const VuMeterProcessor::VuMeterData& data) override {
            last.assign(data.values.get(), data.values.get() + data.numChannels);
        }
        void vuMeterProviderDeleted(VuMeterProvider*) override {}
        std::vector<float> last;
    } outputs, inputs;

    SineUnit root(&registry, "root", 1000.0, 0.5f);
    TestPlugin* plugin = open("\"hasOutputVu\":true,\"hasInputVu\":true,\"numInputs\":2", &root);
    ASSERT_NE(nullptr, plugin->getOutputVuMeterProvider());
    ASSERT_NE(nullptr, plugin->getInputVuMeterProvider());
    {
        VSTGUI::UIContext::Guard ui;
        plugin->getOutputVuMeterProvider()->addVuMeterClient(&outputs);
        plugin->getInputVuMeterProvider()->addVuMeterClient(&inputs);
    }
    Block in(2, 256, 0.3f);
    Block out(2, 256);
    for (int b = 0; b < 20; ++b) plugin->effect()->processReplacing(plugin->effect(), in.get(), out.get(), 256);
    // The blocks only measure; the listeners are told when the test's clock moves on and the UI
    // side gets its tick.
    clock.advance(100);
    ASSERT_EQ(2u, outputs.last.size());
    // At 48 kHz a 1 kHz sine has 48 samples in a period, so one of them falls on the crest and the
    // meter can show the full 0.5. The input is a constant 0.3, which needs no tolerance for that.
    EXPECT_NEAR(0.5f, outputs.last[0], 0.001f);
    ASSERT_EQ(2u, inputs.last.size());
    EXPECT_FLOAT_EQ(0.3f, inputs.last[1]);
    {
        // The listeners are locals of this test, so they are taken off the providers before finish
        // closes the plug-in.
        VSTGUI::UIContext::Guard ui;
        plugin->getOutputVuMeterProvider()->removeVuMeterClient(&outputs);
        plugin->getInputVuMeterProvider()->removeVuMeterClient(&inputs);
    }
    finish(plugin, &root);
}

TEST_F(VstPluginAudioTest, FadingInstrumentsAreMixedUntilTheyReportSilence) {
    TestUnits::RecordingUnit root(&registry, "root");
    TestPlugin* plugin = open("", &root);
    ConstUnit::Maker maker;
    plugin->pool().initPool<ConstUnit>(&maker);
    auto* quiet = static_cast<ConstUnit*>(plugin->pool().get());
    auto* fading = static_cast<ConstUnit*>(plugin->pool().get());
    // The two units show both ends of the rule. This one reports silence at its first mix, so it
    // is mixed once and adds nothing; the other is heard at 0.25 for two blocks and is gone in the
    // third.
    quiet->silentAfter = 0;  // silent on its first block
    fading->silentAfter = 2;
    plugin->addFading(quiet);
    plugin->addFading(fading);

    std::vector<float> right;
    const std::vector<float> out = renderBlocks(plugin->effect(), 3, 64, &right);
    EXPECT_EQ(std::vector<float>(64, 0.25f), TestSupport::slice(out, 0, 64)) << "the silent one adds nothing";
    EXPECT_EQ(std::vector<float>(64, 0.25f), TestSupport::slice(out, 64, 64))
        << "the block in which the fade ends is heard up to its end";
    EXPECT_EQ(std::vector<float>(64, 0.0f), TestSupport::slice(out, 128, 64)) << "nothing after it";
    EXPECT_EQ(out, right);
    EXPECT_EQ(0, plugin->fadingCount());
    // All 8 instruments of the pool are free again, so a unit whose fade has ended is handed back
    // by the audio block itself, without a call from the test.
    EXPECT_EQ(8u, plugin->pool().freeCount()) << "both went back to the pool";
    EXPECT_EQ(1, quiet->mixes);
    EXPECT_EQ(2, fading->mixes);

    // A rate change returns every fading instrument to the pool.
    plugin->addFading(plugin->pool().get());
    plugin->addFading(plugin->pool().get());
    dispatch(plugin->effect(), effSetSampleRate, 0, 0, nullptr, 44100.0f);
    EXPECT_EQ(0, plugin->fadingCount());
    EXPECT_EQ(8u, plugin->pool().freeCount());
    finish(plugin, &root);
}

// A preset swap publishes the new root without a lock, so it may land
// inside a block: that block renders the old root once (as the root, not
// again as a fading one), and the next renders the new root and plays the
// old one out, its fade begun once.
TEST_F(VstPluginAudioTest, ASwapLandingInsideABlockRendersEachInstrumentOnce) {
    struct SwappingUnit : public ConstUnit {
        using ConstUnit::ConstUnit;
        // Renders as usual first and publishes the new root afterwards, while the plug-in is still
        // inside this block. Clearing swapTo limits this to one swap. The unit must be told its
        // plug-in and its successor before the first block.
        void processReplacing(Corvane::IMidiEventsSource& source, float** in, float** out, int frames) override {
            InternalPlugin::processReplacing(source, in, out, frames);
            if (swapTo) {
                plugin->publishRootPlugin(swapTo);
                swapTo = nullptr;
            }
        }
        TestPlugin* plugin = nullptr;
        InternalPlugin* swapTo = nullptr;
    };
    ConstUnit::Maker maker;
    SwappingUnit old(&maker);
    ConstUnit next(&maker);
    next.value = 0.5f;
    TestPlugin* plugin = open("", &old);
    {
        VSTGUI::UIContext::Guard ui;
        // The fixture starts only the root given to open, so the successor has to be started here,
        // before it is published from inside the block.
        next.start(plugin->getEvents());
    }
    old.plugin = plugin;
    old.swapTo = &next;
    const std::vector<float> out = renderBlocks(plugin->effect(), 3, 64);
    EXPECT_EQ(std::vector<float>(64, 0.25f), TestSupport::slice(out, 0, 64)) << "the old root alone, once";
    // The new root's 0.5 and the old one's 0.25 add up to 0.75. The old unit does not report
    // silence, so the sum stays the same in the third block and one unit is still fading at the
    // end.
    EXPECT_EQ(std::vector<float>(64, 0.75f), TestSupport::slice(out, 64, 64)) << "the new root and the old one";
    EXPECT_EQ(std::vector<float>(64, 0.75f), TestSupport::slice(out, 128, 64));
    EXPECT_EQ(1, old.fadeBegins);
    EXPECT_EQ(2, old.mixes) << "rendered as a fading one in the two blocks after the swap";
    EXPECT_EQ(0, next.fadeBegins);
    EXPECT_EQ(1, plugin->fadingCount());
    {
        VSTGUI::UIContext::Guard ui;
        // The old unit is still in the list of fading ones and lives on this stack, so it is taken
        // out of that list before it is stopped. The new root is left for finish to stop.
        plugin->clearFadingPlugins();
        old.stop();
    }
    finish(plugin, &next);
}

// What ends every note: a suspend, a change of rate and a change of
// oversampling. Each hands the root and every fading instrument the events
// handed for a block that never came (but the note it would start), then
// the pedal up and all notes off on every channel; no block plays the
// handed events again.
TEST_F(VstPluginAudioTest, ASuspendOrAChangeOfRateEndsEveryNoteOfTheRootAndOfWhatFades) {
    using Bytes = std::array<unsigned char, 3>;
    std::vector<Bytes> endings;
    // Controller 64 at value 0 lifts the sustain pedal and controller 123 is all notes off. Two
    // messages for each of 16 channels make 32, and the pedal comes first so that it cannot hold
    // the notes released after it.
    for (unsigned char channel = 0; channel < 16; ++channel) {
        endings.push_back({static_cast<unsigned char>(0xB0 | channel), 64, 0});
        endings.push_back({static_cast<unsigned char>(0xB0 | channel), 123, 0});
    }
    struct Case {
        const char* what;
        std::function<void(AEffect*)> act;
    };
    const Case cases[] = {
        {"a suspend", [](AEffect* e) { dispatch(e, effMainsChanged, 0, 0); }},
        {"a change of rate", [](AEffect* e) { dispatch(e, effSetSampleRate, 0, 0, nullptr, 44100.0f); }},
        {"a change of oversampling",
         [](AEffect* e) {
             VSTGUI::UIContext::Guard ui;
             // The record's object is an untyped pointer to the AudioEffect base, so the cast goes
             // through that type before it reaches the derived class.
             static_cast<TestPlugin*>(static_cast<AudioEffect*>(e->object))->setOversampleNumDecimators(1);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ConstUnit::Maker maker;
        ConstUnit root(&maker);
        TestPlugin* plugin = open("", &root);
        plugin->pool().initPool<ConstUnit>(&maker);
        auto* fading = static_cast<ConstUnit*>(plugin->pool().get());
        plugin->addFading(fading);
        renderBlocks(plugin->effect(), 1, 64);
        root.heard.clear();
        fading->heard.clear();
        HostEvents handed;
        handed.add(0x90, 60, 100, 0);  // would start a note: not taken
        handed.add(0xE0, 0, 0x60, 3);
        handed.add(0x80, 64, 0, 5);
        plugin->processEvents(handed.list());
        c.act(plugin->effect());
        // The note-on is left out, since it would start a note that nothing ends. The bend and the
        // note-off stay in the order given, and with the 32 endings each unit hears 34 messages.
        std::vector<Bytes> expected{{0xE0, 0, 0x60}, {0x80, 64, 0}};
        expected.insert(expected.end(), endings.begin(), endings.end());
        EXPECT_EQ(root.heard, expected);
        EXPECT_EQ(fading->heard, expected);
        if (std::string(c.what) == "a change of rate") {
            EXPECT_EQ(0, plugin->fadingCount()) << "then it goes to the pool";
        }
        // This resumes the plug-in after the suspend case; in the other two cases it is already
        // running. The block that follows must bring none of the three handed events again.
        dispatch(plugin->effect(), effMainsChanged, 0, 1);
        root.heard.clear();
        renderBlocks(plugin->effect(), 1, 64);
        EXPECT_TRUE(root.heard.empty()) << "played once";
        {
            VSTGUI::UIContext::Guard ui;
            plugin->clearFadingPlugins();
        }
        finish(plugin, &root);
    }
}

TEST_F(VstPluginAudioTest, InputsProcessedInPlaceAreReadBeforeTheOutputsAreCleared) {
    PassThroughUnit root(&registry, "through");
    TestPlugin* plugin = open("\"numInputs\":2", &root, 48000.0f, 64);
    AEffect* e = plugin->effect();
    Block io(2, 64);
    // A ramp from 0 to 0.63 in both channels. Input and output are the same buffers here, so if
    // the outputs were cleared before the inputs were read, the unit would pass on zeros and the
    // comparison would fail.
    for (int i = 0; i < 64; ++i) io.data[0][size_t(i)] = io.data[1][size_t(i)] = 0.01f * float(i);
    const std::vector<float> original = io.data[0];
    e->processReplacing(e, io.get(), io.get(), 64);
    EXPECT_EQ(original, io.data[0]);
    finish(plugin, &root);

    // While oversampling, each input sample is held for the render's extra
    // frames: a 1 kHz input comes out as 1 kHz at 0.8 of its level.
    PassThroughUnit held(&registry, "held");
    plugin = open("\"numInputs\":2,\"numDecimators\":2", &held, 48000.0f, 64);
    e = plugin->effect();
    std::vector<float> out;
    for (int b = 0; b < 60; ++b) {
        Block in(2, 64), o(2, 64);
        // The phase is counted over all blocks, b * 64 + i, so the input is one unbroken sine and
        // not a new one in each block. Two stages render 4 frames for each input sample, 256 for a
        // block of 64.
        for (int i = 0; i < 64; ++i)
            in.data[0][size_t(i)] = in.data[1][size_t(i)] =
                0.5f * static_cast<float>(std::sin(2.0 * kPi * 1000.0 * double(b * 64 + i) / 48000.0));
        e->processReplacing(e, in.get(), o.get(), 64);
        out.insert(out.end(), o.data[0].begin(), o.data[0].end());
    }
    const std::vector<float> steady = TestSupport::slice(out, 512, out.size() - 512);
    EXPECT_NEAR(1000.0, TestSupport::dominantFrequency(steady, 48000.0), 2.0);
    EXPECT_NEAR(0.4, TestSupport::peak(steady), 0.01);
    finish(plugin, &held);
}

// A host block larger than the size it announced never runs past the
// buffers made for that size: it renders in pieces of it, and sounds as the
// same frames in blocks of the announced size do.
TEST_F(VstPluginAudioTest, ABlockLargerThanAnnouncedRendersInPiecesOfTheAnnouncedSize) {
    SineUnit large(&registry, "large", 1000.0, 0.5f);
    TestPlugin* plugin = open("\"numDecimators\":1", &large, 48000.0f, 64);
    const std::vector<float> once = renderBlocks(plugin->effect(), 1, 4096);
    ASSERT_FALSE(large.calls().empty());
    // The oversampled buffers hold twice the announced 64 frames, which is 128. The check above
    // makes sure that there is at least one call for this loop to look at.
    for (const Call& c : large.calls()) EXPECT_LE(c.a + c.b, 128) << c << ": past the oversampled buffers";
    finish(plugin, &large);

    SineUnit announced(&registry, "announced", 1000.0, 0.5f);
    plugin = open("\"numDecimators\":1", &announced, 48000.0f, 64);
    // 64 blocks of 64 frames are the same 4096 frames as the single large block, so the two
    // outputs can be compared frame by frame.
    const std::vector<float> inBlocks = renderBlocks(plugin->effect(), 64, 64);
    finish(plugin, &announced);
    ASSERT_EQ(once.size(), inBlocks.size());
    for (size_t i = 0; i < once.size(); ++i) ASSERT_NEAR(once[i], inBlocks[i], 1e-6f) << "frame " << i;
}

TEST_F(VstPluginAudioTest, CallsForTheAudioThreadRunAtTheStartOfTheNextBlock) {
    struct Receiver {
        bool onCall(void*& argument) {
            ranOn = std::this_thread::get_id();
            value = *static_cast<int*>(argument);
            return true;
        }
        std::thread::id ranOn;
        int value = 0;
    } receiver;
    Delegate<Receiver, void*> call(&receiver, &Receiver::onCall);
    TestUnits::RecordingUnit root(&registry, "root");
    TestPlugin* plugin = open("", &root);
    // The call carries this variable's address and reads it only when a block runs, so the
    // variable has to live until the audio thread has been joined.
    int argument = 7;
    plugin->getEvents()->fastUiToAudioCall(&call, this, &argument);
    EXPECT_EQ(0, receiver.value) << "queued for the audio thread";
    std::thread::id audioThread;
    const int beforeAnyBlock = plugin->getCurrentTimestampSamples();
    int timestamp = -1;
    std::thread audio([&] {
        audioThread = std::this_thread::get_id();
        renderBlocks(plugin->effect(), 1, 256);
        // Far more than the block's 256 frames later: the estimate stops at
        // the block's last frame.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // At 48 kHz 256 frames last about 5.3 ms, while 20 ms would be 960 frames. The estimate is
        // held at frame 255, so an event stamped late still falls within a block.
        timestamp = plugin->getCurrentTimestampSamples();
    });
    audio.join();
    EXPECT_EQ(7, receiver.value);
    EXPECT_EQ(audioThread, receiver.ranOn);
    EXPECT_EQ(0, beforeAnyBlock) << "no block yet";
    EXPECT_EQ(255, timestamp);
    finish(plugin, &root);
}

TEST_F(VstPluginAudioTest, ABlockAllocatesNothingWhileTheTempoStays) {
    for (int stages : {0, 2}) {
        SCOPED_TRACE(stages);
        SineUnit root(&registry, "alloc" + std::to_string(stages), 1000.0, 0.5f);
        TestPlugin* plugin = open("\"hasOutputVu\":true,\"numDecimators\":" + std::to_string(stages), &root);
        AEffect* e = plugin->effect();
        HostEvents events;
        events.add(0x90, 60, 100, 10);
        VstEvents* list = events.list();
        Block out(2, 256);
        e->processReplacing(e, nullptr, out.get(), 256);  // the tempo is taken once
        size_t allocations = 0;
        for (int b = 0; b < 8; ++b) {
            plugin->getEvents()->addNoteOnRequested.notify(this, LocalEvents::MidiBytes(62, 90, 255));
            dispatch(e, effProcessEvents, 0, 0, list);
            // The counter covers the block alone. Queuing the editor's note and handing over the
            // host's events happen before it starts, so whatever those two calls allocate is not
            // counted.
            TestSupport::ScopedAllocationCounter counter;
            e->processReplacing(e, nullptr, out.get(), 256);
            allocations += counter.count();
        }
        EXPECT_EQ(0u, allocations);
        finish(plugin, &root);
    }
}

// ---- Host events and the UI-to-audio ring on every road ------------------------------

TEST_F(VstPluginAudioTest, HostEventsNeverOutliveTheCallTheyCameWith) {
    // A block of no frames plays nothing: its events wait for the next
    // block (a host may send note-offs with one, as a flush).
    const std::vector<Call> kept = {{Call::NoteOn, 60, 100}, {Call::Render, 0, 256}};
    const std::vector<Call> gone = {{Call::Render, 0, 256}};
    struct Case {
        const char* what;
        float rate;
        std::function<void(AEffect*)> between;  // after the events, before the next block
        std::vector<Call> next;                 // what the next block does
    } cases[] = {
        {"a block below the minimum rate", 22050.0f,
         [](AEffect* e) {
             renderBlocks(e, 1, 256);
             dispatch(e, effSetSampleRate, 0, 0, nullptr, 48000.0f);
         },
         gone},
        {"a suspend and resume", 48000.0f,
         [](AEffect* e) {
             dispatch(e, effMainsChanged, 0, 0);
             dispatch(e, effMainsChanged, 0, 1);
         },
         gone},
        {"an empty block", 48000.0f, [](AEffect* e) { e->processReplacing(e, nullptr, nullptr, 0); }, kept},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestUnits::RecordingUnit root(&registry, std::string("stale") + c.what);
        TestPlugin* plugin = open("", &root, c.rate);
        AEffect* e = plugin->effect();
        {
            // The host frees its list once the call it was meant for is over.
            HostEvents events;
            events.add(0x90, 60, 100, 0);
            dispatch(e, effProcessEvents, 0, 0, events.list());
            // Each case acts while the host's list still exists, and the list is gone before the
            // block that is checked. A note that plays after that, as in the empty block's case,
            // must therefore come from the plug-in's own copy.
            c.between(e);
        }
        root.clearCalls();
        renderBlocks(e, 1, 256);
        EXPECT_EQ(c.next, root.calls());
        finish(plugin, &root);
    }
}

TEST_F(VstPluginAudioTest, EventsStampedAtOrPastTheEndOfTheBlockPlayAtItsLastFrame) {
    TestUnits::RecordingUnit root(&registry, "late");
    TestPlugin* plugin = open("", &root);
    AEffect* e = plugin->effect();
    HostEvents events;
    events.add(0x90, 60, 100, 10);
    events.add(0x80, 60, 0, 256);
    // Frames 256 and 100000 both lie outside the block and move to 255, keeping their order. The
    // renders of 10, 245 and 1 frames still add up to 256, so no frame is lost or rendered twice.
    events.add(0x80, 61, 0, 100000);
    dispatch(e, effProcessEvents, 0, 0, events.list());
    renderBlocks(e, 1, 256);
    EXPECT_EQ((std::vector<Call>{{Call::Render, 0, 10},
                                 {Call::NoteOn, 60, 100},
                                 {Call::Render, 10, 245},
                                 {Call::NoteOff, 60, 0},
                                 {Call::NoteOff, 61, 0},
                                 {Call::Render, 255, 1}}),
              root.calls());
    finish(plugin, &root);
}

namespace {

// Counts the calls that reach it and checks they come in order.
struct OrderedReceiver {
    bool onCall(void*& argument) {
        const int value = static_cast<int>(reinterpret_cast<intptr_t>(argument));
        if (value != next) outOfOrder = true;
        next = value + 1;
        return true;
    }
    int next = 0;
    bool outOfOrder = false;
};

}  // namespace

// A producer filling the ring while no block drains it (host suspended, rate
// below the minimum) returns, and every call still runs, in order.
TEST_F(VstPluginAudioTest, AFullRingForTheAudioThreadNeverHangsItsProducer) {
    struct Case {
        const char* what;
        float rate;
        bool suspended;
    } cases[] = {{"suspended", 48000.0f, true}, {"below the minimum rate", 22050.0f, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OrderedReceiver receiver;
        Delegate<OrderedReceiver, void*> call(&receiver, &OrderedReceiver::onCall);
        TestUnits::RecordingUnit root(&registry, std::string("ring") + c.what);
        TestPlugin* plugin = open("", &root, c.rate);
        AEffect* e = plugin->effect();
        if (c.suspended) dispatch(e, effMainsChanged, 0, 0);
        int queued = 0;
        for (int i = 0; i < 1000; ++i)
            if (plugin->getEvents()->fastUiToAudioCall(&call, this, reinterpret_cast<void*>(intptr_t(i)))) ++queued;
        EXPECT_EQ(1000, queued);
        if (c.suspended) dispatch(e, effMainsChanged, 0, 1);
        // Brings the second case up to a rate at which blocks render; for the first case it
        // repeats the rate already set. One block is then enough to run whatever calls are still
        // queued.
        dispatch(e, effSetSampleRate, 0, 0, nullptr, 48000.0f);
        renderBlocks(e, 1, 256);
        EXPECT_EQ(1000, receiver.next);
        EXPECT_FALSE(receiver.outOfOrder);
        finish(plugin, &root);
    }
}

// The same while a host thread renders blocks: the calls run on whichever
// side holds the processing lock, never two at once, all of them in order.
class ThreadsShellAudio : public VstPluginAudioTest {};

TEST_F(ThreadsShellAudio, AProducerFillingTheRingWhileBlocksRunLosesNothing) {
    OrderedReceiver receiver;
    Delegate<OrderedReceiver, void*> call(&receiver, &OrderedReceiver::onCall);
    TestUnits::RecordingUnit root(&registry, "ringThreads");
    TestPlugin* plugin = open("", &root);
    AEffect* e = plugin->effect();
    std::atomic<bool> stop{false};
    std::thread audio([&] {
        while (!stop.load()) renderBlocks(e, 1, 64);
    });
    int queued = 0;
    for (int i = 0; i < 3000; ++i)
        if (plugin->getEvents()->fastUiToAudioCall(&call, this, reinterpret_cast<void*>(intptr_t(i)))) ++queued;
    stop.store(true);
    audio.join();
    // The audio thread may have ended its last block before the last calls were queued. One more
    // block, after the join, runs what is left.
    renderBlocks(e, 1, 64);
    EXPECT_EQ(3000, queued);
    EXPECT_EQ(3000, receiver.next);
    EXPECT_FALSE(receiver.outOfOrder);
    finish(plugin, &root);
}
