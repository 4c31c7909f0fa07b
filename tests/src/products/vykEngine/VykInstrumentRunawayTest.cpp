// The last line under the ranges of the states: a block of an instrument
// whose samples are not all finite is silenced, its voices and effects go
// back to rest, and the user is told once, through the audio-to-UI ring.

#include "InstrumentFixture.h"

#include "patterns/ThreadIdentity.h"
#include "src/products/vykEngine/effects/VykDelay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

using namespace InstrumentTests;

namespace {

// An oscillator whose voice runs away on the highest key: its samples stop
// being numbers, as a module's fault would make them. Other keys it leaves
// to the layer's other oscillators.
class RunawayOsc : public Vyk::VykOsc {
public:
    static inline const Vyk::VykPluginInfo _pluginInfo{"@TestRunaway", "Test runaway", "Tests", 0x0a};
    class Voice : public Vyk::VykOsc::OscVoice {
    public:
        explicit Voice(Corvane::InternalSynth* module) : OscVoice(module) {}
        bool renderMix(float**, float** out, int offset, int frames) override {
            if (note != 127) return true;
            for (int i = offset; i < offset + frames; ++i) {
                out[0][i] += std::numeric_limits<float>::quiet_NaN();
                out[1][i] += std::numeric_limits<float>::infinity();
            }
            return true;
        }
    };
    using VykOsc::VykOsc;
    const Vyk::VykPluginInfo& getPluginInfo() const override { return _pluginInfo; }
    std::string getPath() const override { return _pluginInfo.tag; }
    std::string getName() const override { return _pluginInfo.name; }
    Corvane::IVoiceManager* createVoiceManager() override { return newVoiceManager<Voice>(); }
};

class InstrumentRunawayTest : public InstrumentTest {
protected:
    void SetUp() override {
        InstrumentTest::SetUp();
        Vyk::PluginFactory::registerModule<Vyk::VykOsc, RunawayOsc>();
        hub.setCrossThreadQueues(&ring, nullptr);
    }
    void TearDown() override {
        hub.setCrossThreadQueues(nullptr, nullptr);
        InstrumentTest::TearDown();
    }

    // Renders on a thread of its own that the engine knows as the audio
    // thread, as a host renders.
    Stereo renderOnAudioThread(Vyk::VykInstrument& instrument, int frames, const std::vector<Midi>& midi) {
        Stereo out;
        std::thread audio([&] {
            Corvane::THREAD_CHECK_ID_AUDIO.store(Corvane::currentThreadId());
            out = render(instrument, frames, midi);
            Corvane::THREAD_CHECK_ID_AUDIO.store(Corvane::ThreadId(0));
        });
        audio.join();
        return out;
    }
    // The alerts the instrument told of a runaway sound so far.
    int runawayAlerts() {
        int n = 0;
        for (const std::string& m : alertMessages())
            if (m.find("went out of range") != std::string::npos) ++n;
        return n;
    }

    Corvane::AudioToUiQueue ring{64};
};

bool allFinite(const Stereo& x) {
    return std::all_of(x.left.begin(), x.left.end(), [](float v) { return std::isfinite(v); }) &&
           std::all_of(x.right.begin(), x.right.end(), [](float v) { return std::isfinite(v); });
}

float peakOf(const Stereo& x) {
    float peak = 0.0f;
    for (const std::vector<float>* c : {&x.left, &x.right})
        for (float v : *c) peak = std::max(peak, std::fabs(v));
    return peak;
}

// A sine on every key, the runaway oscillator beside it, and a delay with
// feedback after the layer's voices, whose lines would keep what went in.
std::string runawayPreset() {
    const std::string delay =
        module("@Delay", "echo", ",\"processingLevel\":1" + parameters(12, {{3, 0.5}, {5, 0.05}, {6, 0.05}, {7, 0.6}}));
    return preset(layer("layer1", module("@TestSine", "sine") + "," + module("@TestRunaway", "runaway"), "", delay),
                  ",\"parameters\":[1.0,\"-\",\"-\",\"-\",\"-\",\"-\",\"-\"]");
}

}  // namespace

// A note sounds; the highest key runs away: its blocks are silenced; a note
// after it sounds as the first did (the delay's lines no longer hold what
// ran away), and the alert is said once, when the UI thread drains the ring,
// however many blocks were silenced. A new state may tell it again.
TEST_F(InstrumentRunawayTest, ABlockThatIsNotFiniteIsSilencedTheSoundRestsAndTheUserIsToldOnce) {
    auto* instrument = make();
    ASSERT_TRUE(load(*instrument, runawayPreset())) << instrument->getReadError();
    quickRelease(*instrument);
    const int kFrames = 9600;

    const Stereo first = renderOnAudioThread(*instrument, kFrames, {on(0, 60), off(4800, 60)});
    ASSERT_TRUE(allFinite(first));
    const float level = peakOf(first);
    ASSERT_GT(level, 0.1f) << "the note sounds";
    EXPECT_EQ(instrument->getSilencedBlocks(), 0u);

    // Held for several blocks: each is silenced.
    const Stereo runaway = renderOnAudioThread(*instrument, kFrames, {on(0, 127), off(1024, 127)});
    EXPECT_TRUE(allFinite(runaway));
    // (The filters' guard against subnormal numbers stays, far below hearing.)
    EXPECT_LT(peakOf(runaway), 1e-20f) << "the blocks that ran away are silent";
    const std::uint32_t silenced = instrument->getSilencedBlocks();
    EXPECT_GE(silenced, 1u);
    EXPECT_EQ(runawayAlerts(), 0) << "the audio thread alerts nobody itself";

    const Stereo after = renderOnAudioThread(*instrument, kFrames, {on(0, 60), off(4800, 60)});
    EXPECT_TRUE(allFinite(after));
    EXPECT_EQ(instrument->getSilencedBlocks(), silenced) << "nothing of it was left to run away again";
    float difference = 0.0f;
    for (std::size_t i = 0; i < first.left.size(); ++i)
        difference = std::max(
            {difference, std::fabs(after.left[i] - first.left[i]), std::fabs(after.right[i] - first.right[i])});
    EXPECT_LT(difference, 1e-6f) << "the later note sounds as the first did";

    ring.processQueue();
    EXPECT_EQ(runawayAlerts(), 1) << ::testing::PrintToString(alertMessages());

    // Again in the same state: silenced, not told again.
    renderOnAudioThread(*instrument, 2048, {on(0, 127), off(1024, 127)});
    EXPECT_GT(instrument->getSilencedBlocks(), silenced);
    ring.processQueue();
    EXPECT_EQ(runawayAlerts(), 1);

    // A state loaded since is told of once more.
    ASSERT_TRUE(load(*instrument, runawayPreset()));
    renderOnAudioThread(*instrument, 2048, {on(0, 127), off(1024, 127)});
    ring.processQueue();
    EXPECT_EQ(runawayAlerts(), 2);
}
