// VU meters: peak windows measured on the audio side, published peaks taken
// on the UI timer, the listeners' updates (one silent one after the sound),
// and the meter controls' instant rise and smoothed fall.
#include "src/vstkit/ChannelVuMeter.h"
#include "src/vstkit/MainTimer.h"
#include "src/vstkit/VuMeterProvider.h"
#include "support/AllocationCounter.h"
#include "support/UiThreadFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace {
constexpr char kTestTag[] = "VuTest";
}  // namespace

// Stand-ins for the GUI controls library's VU LED and bar meter on a test
// tag: a value that the control shows (the LED clamps to 0..1, the meter caps
// at 1) and a count of redraws, made when the value changes.
namespace Corvane {
template <>
class GenericVuLed<&kTestTag> {
public:
    float getValue() const { return value; }
    void setValue(float v) {
        v = std::min(1.f, std::max(0.f, v));
        if (v != value)
            ++redraws;
        value = v;
    }
    float value = 0.f;
    int redraws = 0;
};
template <>
class GenericVuMeter<&kTestTag> {
public:
    explicit GenericVuMeter(int width) : width(width) {}
    float getValue() const { return value; }
    void setValue(float v) {
        v = std::min(1.f, v);
        if (v != value)
            ++redraws;
        value = v;
    }
    int width;
    float value = 0.f;
    int redraws = 0;
};
}  // namespace Corvane

using namespace Corvane;

namespace {

using Led = ChannelVuLed<&kTestTag>;
using Meter = ChannelVuMeter<&kTestTag>;

// Records what a provider hands out.
struct Recorder : VuMeterProvider::Listener {
    struct Update {
        bool silent;
        std::vector<float> values;
    };
    void vuMeterUpdated(VuMeterProvider* provider, const VuMeterProcessor::VuMeterData& data) override {
        from = provider;
        updates.push_back({data.silent, std::vector<float>(data.values.get(), data.values.get() + data.numChannels)});
    }
    void vuMeterProviderDeleted(VuMeterProvider* provider) override { deleted = provider; }
    std::vector<Update> updates;
    VuMeterProvider* from = nullptr;
    VuMeterProvider* deleted = nullptr;
};

// Feeds a processor blocks of a constant-level square wave (alternating
// sign), per channel.
class Feeder {
public:
    Feeder(int channels, int blockFrames) : _blocks(size_t(channels), std::vector<float>(size_t(blockFrames))) {
        for (auto& block : _blocks) _pointers.push_back(block.data());
    }
    void levels(std::vector<float> perChannel) {
        for (size_t c = 0; c < _blocks.size(); ++c)
            for (size_t i = 0; i < _blocks[c].size(); ++i) _blocks[c][i] = (i & 1) ? -perChannel[c] : perChannel[c];
    }
    void run(VuMeterProcessor& processor, int blocks) {
        for (int b = 0; b < blocks; ++b) processor.process(_pointers.data(), 0, int(_blocks[0].size()));
    }
    const float* const* channels() const { return _pointers.data(); }

private:
    std::vector<std::vector<float>> _blocks;
    std::vector<const float*> _pointers;
};

std::vector<float> take(VuMeterProcessor& processor, int channels, bool* silent = nullptr) {
    VuMeterProcessor::VuMeterData data(channels);
    processor.getData(data);
    if (silent)
        *silent = data.silent;
    return std::vector<float>(data.values.get(), data.values.get() + data.numChannels);
}

}  // namespace

TEST(VuMeterProcessor, WindowIsRateTimesMilliseconds) {
    struct Case {
        float rate, ms;
        int frames;
    } cases[] = {{44100.f, 50.f, 2205}, {48000.f, 50.f, 2400}, {96000.f, 50.f, 4800},
                 {192000.f, 50.f, 9600}, {88200.f, 10.f, 882}, {10.f, 50.f, 0}};
    for (const Case& c : cases) {
        VuMeterProcessor processor(c.ms);
        processor.setSampleRate(c.rate);
        EXPECT_EQ(c.frames, processor.getWindowFrames()) << c.rate << " Hz, " << c.ms << " ms";
    }
}

// A finished window is published just before the next frame is measured;
// the reader takes the peak (absolute value) and leaves zeros behind.
TEST(VuMeterProcessor, PublishesEachWindowWhenTheNextFrameArrives) {
    VuMeterProcessor processor(50.f);
    processor.setNumChannels(2);
    processor.setSampleRate(48000.f);  // 2400 frames
    processor.enableVuMeter(true);
    Feeder feeder(2, 240);
    feeder.levels({0.5f, 0.25f});
    feeder.run(processor, 10);  // exactly one window
    bool silent = false;
    EXPECT_EQ((std::vector<float>{0.f, 0.f}), take(processor, 2, &silent));
    EXPECT_TRUE(silent);

    feeder.levels({0.f, 0.f});
    processor.process(feeder.channels(), 0, 1);
    EXPECT_EQ((std::vector<float>{0.5f, 0.25f}), take(processor, 2, &silent));
    EXPECT_FALSE(silent);
    EXPECT_EQ((std::vector<float>{0.f, 0.f}), take(processor, 2, &silent)) << "taken once";
    EXPECT_TRUE(silent);
}

TEST(VuMeterProcessor, TwoWindowsBeforeOneReadGiveTheLargerPeak) {
    VuMeterProcessor processor(50.f);
    processor.setNumChannels(2);
    processor.setSampleRate(48000.f);
    processor.enableVuMeter(true);
    Feeder feeder(2, 240);
    feeder.levels({0.3f, 0.9f});
    feeder.run(processor, 10);
    feeder.levels({0.8f, 0.1f});
    feeder.run(processor, 10);
    feeder.levels({0.f, 0.f});
    feeder.run(processor, 1);
    EXPECT_EQ((std::vector<float>{0.8f, 0.9f}), take(processor, 2));
}

TEST(VuMeterProcessor, PeaksBelowTheThresholdArePublishedAsSilence) {
    VuMeterProcessor processor(50.f);
    processor.setNumChannels(2);
    processor.setSampleRate(44100.f);
    processor.enableVuMeter(true);
    Feeder feeder(2, 2205);
    feeder.levels({0.00005f, 0.0002f});
    feeder.run(processor, 2);
    bool silent = true;
    EXPECT_EQ((std::vector<float>{0.f, 0.0002f}), take(processor, 2, &silent));
    EXPECT_FALSE(silent);

    feeder.levels({0.00005f, 0.00009f});
    feeder.run(processor, 1);  // publishes the second window
    take(processor, 2);
    feeder.run(processor, 1);
    EXPECT_EQ((std::vector<float>{0.f, 0.f}), take(processor, 2, &silent));
    EXPECT_TRUE(silent);
}

// One call may span several windows; offsets select the frames measured;
// a null channel is skipped.
TEST(VuMeterProcessor, LongCallsOffsetsAndMissingChannels) {
    VuMeterProcessor processor(1.f);
    processor.setNumChannels(2);
    processor.setSampleRate(10000.f);  // 10 frames
    processor.enableVuMeter(true);
    std::vector<float> samples(40, 0.f);
    const float* channels[] = {samples.data() + 3, nullptr};
    samples[3 + 1] = 1.0f;   // frame 1: skipped by the offset below
    samples[3 + 5] = -0.7f;  // first window
    samples[3 + 22] = 0.4f;  // third window
    processor.process(channels, 0, 1);   // frame 0
    processor.process(channels, 2, 28);  // frames 2..29: windows 1 and 2 end
    EXPECT_EQ((std::vector<float>{0.7f, 0.f}), take(processor, 2));
    processor.process(channels, 0, 2);  // the third window ends, then is published
    EXPECT_EQ((std::vector<float>{0.4f, 0.f}), take(processor, 2));
}

TEST(VuMeterProcessor, MeasuresNothingWhenDisabledWithoutChannelsOrWithoutWindow) {
    Feeder feeder(1, 4800);
    feeder.levels({1.f});
    {
        VuMeterProcessor processor(50.f);  // disabled
        processor.setNumChannels(1);
        processor.setSampleRate(48000.f);
        feeder.run(processor, 2);
        EXPECT_EQ((std::vector<float>{0.f}), take(processor, 1));
    }
    {
        VuMeterProcessor processor(50.f);  // enabled, no window yet
        processor.setNumChannels(1);
        processor.enableVuMeter(true);
        feeder.run(processor, 2);  // returns, measuring nothing
        EXPECT_EQ((std::vector<float>{0.f}), take(processor, 1));
        processor.setSampleRate(48000.f);
        feeder.run(processor, 1);
        EXPECT_EQ((std::vector<float>{1.f}), take(processor, 1)) << "measures once it has a window";
    }
    {
        VuMeterProcessor processor(50.f);  // no channels
        processor.setSampleRate(48000.f);
        processor.enableVuMeter(true);
        feeder.run(processor, 2);
        EXPECT_EQ(std::vector<float>{}, take(processor, 0));
    }
}

TEST(VuMeterProcessor, ProcessAllocatesNothing) {
    VuMeterProcessor processor(50.f);
    processor.setNumChannels(2);
    processor.setSampleRate(48000.f);
    processor.enableVuMeter(true);
    Feeder feeder(2, 256);
    feeder.levels({0.5f, 0.5f});
    TestSupport::ScopedAllocationCounter allocations;
    feeder.run(processor, 100);  // many windows published
    EXPECT_EQ(0u, allocations.count());
}

namespace {

// The UI timer driven by hand; the audio side is played by the test between
// clock moves: 48 kHz, 50 ms windows, blocks of 480 frames (10 ms).
class VuMeterProviderTest : public TestSupport::UiThreadTest {
protected:
    void SetUp() override {
        UiThreadTest::SetUp();
        MainTimer::instance();
        clock.advanceToNextTimer();  // ticks at every whole 100 ms from here
        provider = std::make_unique<VuMeterProvider>(2, 50.f);
        provider->setSampleRate(48000.f);
    }
    void TearDown() override {
        provider.reset();
        UiThreadTest::TearDown();
    }
    // 100 ms of audio at the given levels, then the next timer tick.
    void playTick(float left, float right) {
        feeder.levels({left, right});
        feeder.run(*provider, 10);
        clock.advance(100);
    }

    std::unique_ptr<VuMeterProvider> provider;
    Feeder feeder{2, 480};
};

}  // namespace

TEST_F(VuMeterProviderTest, ListenersGetEveryNonSilentUpdateAndOneSilentOne) {
    Recorder recorder;
    EXPECT_FALSE(provider->isVuMeterEnabled());
    provider->addVuMeterClient(&recorder);
    EXPECT_TRUE(provider->isVuMeterEnabled());

    clock.advance(300);
    EXPECT_TRUE(recorder.updates.empty()) << "silence before any sound is not handed out";

    playTick(0.5f, 0.2f);
    playTick(0.3f, 0.1f);
    // Sound stops: the window still running holds the last sound, then
    // silence follows.
    playTick(0.f, 0.f);
    playTick(0.f, 0.f);
    playTick(0.f, 0.f);
    ASSERT_EQ(4u, recorder.updates.size());
    EXPECT_EQ(provider.get(), recorder.from);
    EXPECT_FALSE(recorder.updates[0].silent);
    EXPECT_EQ((std::vector<float>{0.5f, 0.2f}), recorder.updates[0].values);
    // The window finished by the first frame of the second tick's audio
    // carried the first sound: the larger peak wins.
    EXPECT_EQ((std::vector<float>{0.5f, 0.2f}), recorder.updates[1].values);
    EXPECT_EQ((std::vector<float>{0.3f, 0.1f}), recorder.updates[2].values);
    EXPECT_TRUE(recorder.updates[3].silent);
    EXPECT_EQ((std::vector<float>{0.f, 0.f}), recorder.updates[3].values);

    // Sound again: updates resume.
    playTick(0.f, 0.7f);
    playTick(0.f, 0.f);
    ASSERT_EQ(6u, recorder.updates.size());
    EXPECT_FALSE(recorder.updates[4].silent);
    EXPECT_FALSE(recorder.updates[5].silent);
    EXPECT_EQ(0.7f, recorder.updates[5].values[1]);

    provider->removeVuMeterClient(&recorder);
}

TEST_F(VuMeterProviderTest, RemovingTheLastListenerStopsMeasuringAndTheTimerCall) {
    Recorder a, b;
    const size_t callsBefore = MainTimer::instance().callCount();
    provider->addVuMeterClient(&a);
    provider->addVuMeterClient(&b);
    provider->addVuMeterClient(&a);
    EXPECT_EQ(callsBefore + 1, MainTimer::instance().callCount()) << "one timer call for all listeners";

    provider->removeVuMeterClient(&a);  // every occurrence
    EXPECT_EQ(1u, provider->getVuMeterClientCount());
    EXPECT_TRUE(provider->isVuMeterEnabled());
    playTick(0.5f, 0.5f);
    playTick(0.5f, 0.5f);
    EXPECT_TRUE(a.updates.empty());
    EXPECT_EQ(2u, b.updates.size());

    provider->removeVuMeterClient(&b);
    EXPECT_FALSE(provider->isVuMeterEnabled());
    clock.advance(100);
    EXPECT_EQ(callsBefore, MainTimer::instance().callCount());
    // Measuring stopped: audio now publishes nothing.
    feeder.levels({1.f, 1.f});
    feeder.run(*provider, 20);
    EXPECT_EQ((std::vector<float>{0.f, 0.f}), take(*provider, 2));
}

TEST_F(VuMeterProviderTest, DestroyingTheProviderTellsItsListenersAndEndsTheTimerCall) {
    const size_t callsBefore = MainTimer::instance().callCount();
    Recorder recorder;
    Meter meter(40);
    provider->addVuMeterClient(&recorder);
    meter.setVuProvider(provider.get());
    VuMeterProvider* const gone = provider.get();
    provider.reset();
    EXPECT_EQ(gone, recorder.deleted);
    EXPECT_EQ(nullptr, meter.getVuProvider());
    clock.advance(200);
    EXPECT_EQ(callsBefore, MainTimer::instance().callCount());
}

// A meter destroyed while it listens leaves its provider, which goes on
// serving the others.
TEST_F(VuMeterProviderTest, ADestroyedMeterLeavesItsProvider) {
    Recorder recorder;
    provider->addVuMeterClient(&recorder);
    {
        Led led;
        led.setVuProvider(provider.get());
        EXPECT_EQ(2u, provider->getVuMeterClientCount());
    }
    EXPECT_EQ(1u, provider->getVuMeterClientCount());
    playTick(0.5f, 0.5f);
    EXPECT_EQ(1u, recorder.updates.size());
    provider->removeVuMeterClient(&recorder);
}

// A listener that leaves during an update does not make the provider skip or
// repeat the others.
TEST_F(VuMeterProviderTest, AListenerMayLeaveDuringAnUpdate) {
    struct Leaver : Recorder {
        void vuMeterUpdated(VuMeterProvider* p, const VuMeterProcessor::VuMeterData& data) override {
            Recorder::vuMeterUpdated(p, data);
            p->removeVuMeterClient(this);
        }
    } leaver;
    Recorder before, after;
    provider->addVuMeterClient(&before);
    provider->addVuMeterClient(&leaver);
    provider->addVuMeterClient(&after);
    playTick(0.5f, 0.5f);
    EXPECT_EQ(1u, before.updates.size());
    EXPECT_EQ(1u, leaver.updates.size());
    EXPECT_EQ(1u, after.updates.size());
    EXPECT_EQ(2u, provider->getVuMeterClientCount());
    provider->removeVuMeterClient(&before);
    provider->removeVuMeterClient(&after);
}

// The meters in the editor: instant rise, a fall of a quarter of the distance
// per update, 0 at once on the silent update, the channel's peak times the
// gain.
TEST_F(VuMeterProviderTest, MetersRiseAtOnceFallSmoothlyAndDropOnSilence) {
    Meter left(40);
    Led right;
    right.channelIndex = 1;
    right.gain = 2.f;
    left.setVuProvider(provider.get());
    right.setVuProvider(provider.get());

    playTick(0.8f, 0.3f);
    EXPECT_FLOAT_EQ(0.8f, left.getVu());
    EXPECT_FLOAT_EQ(0.6f, right.getVu());
    playTick(0.4f, 0.1f);  // its first window still holds the old peak
    EXPECT_FLOAT_EQ(0.8f, left.getVu());
    playTick(0.4f, 0.1f);
    EXPECT_FLOAT_EQ(0.25f * 0.4f + 0.75f * 0.8f, left.getVu());
    EXPECT_FLOAT_EQ(0.25f * 0.2f + 0.75f * 0.6f, right.getVu());
    playTick(0.f, 0.f);  // the window with the last sound
    playTick(0.f, 0.f);
    EXPECT_EQ(0.f, left.getVu());
    EXPECT_EQ(0.f, right.getVu());

    left.setVuProvider(nullptr);
    right.setVuProvider(nullptr);
    EXPECT_EQ(0u, provider->getVuMeterClientCount());
}

TEST(ChannelVuMeter, SmoothedFallAndInstantRise) {
    Meter meter(10);
    meter.setVu(1.f);
    meter.setVuSmoothed(0.f);
    EXPECT_FLOAT_EQ(0.75f, meter.getVu());
    meter.setVuSmoothed(0.f);
    EXPECT_FLOAT_EQ(0.5625f, meter.getVu());
    meter.setVuSmoothed(0.f);
    EXPECT_FLOAT_EQ(0.421875f, meter.getVu());
    meter.setVuSmoothed(0.9f);
    EXPECT_FLOAT_EQ(0.9f, meter.getVu());
    EXPECT_EQ(10, meter.width) << "the control was built from the arguments";

    // The controls' own limits still apply: the meter caps at 1, the LED
    // clamps to 0..1.
    meter.setVuSmoothed(1.5f);
    EXPECT_EQ(1.f, meter.getVu());
    Led led;
    led.setVu(-0.5f);
    EXPECT_EQ(0.f, led.getVu());
}

TEST(ChannelVuMeter, UpdatesFollowTheDataTheChannelAndTheGain) {
    Meter meter(10);
    VuMeterProcessor::VuMeterData data(2);
    data.values[0] = 0.2f;
    data.values[1] = 0.4f;
    data.silent = false;

    meter.vuMeterUpdated(nullptr, data);
    EXPECT_FLOAT_EQ(0.2f, meter.getVu()) << "channel 0 by default";
    meter.channelIndex = 1;
    meter.gain = 2.f;
    meter.vuMeterUpdated(nullptr, data);
    EXPECT_FLOAT_EQ(0.8f, meter.getVu());

    // A channel the provider does not have reads as no peak.
    for (long channel : {2L, -1L, 1000000L}) {
        meter.setVu(0.8f);
        meter.channelIndex = channel;
        meter.vuMeterUpdated(nullptr, data);
        EXPECT_FLOAT_EQ(0.6f, meter.getVu()) << "channel " << channel;
    }

    const int redraws = meter.redraws;
    data.silent = true;
    meter.vuMeterUpdated(nullptr, data);
    EXPECT_EQ(0.f, meter.getVu());
    EXPECT_EQ(redraws + 1, meter.redraws);
}
