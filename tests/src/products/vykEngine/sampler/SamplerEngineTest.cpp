// The sampler module played through a layer: the content's multisamples at
// their pitches, velocity layers and their crossfade, round robins, release
// regions, exclusive zones, missing samples, the program state, the
// players' way back to their pool, hostile levels, ranges and data, and WAV
// files of the disk played in place of the first region's sample.

#include "SamplerEngineFixture.h"
#include "WarmRings.h"

#include "patterns/Json.h"
#include "platform/dukglue/DukglueErrors.h"
#include "src/products/vykEngine/PluginEvents.h"
#include "src/products/vykEngine/filters/VykSvf.h"
#include "src/vstkit/audioDsp/PolynomialSine.h"
#include "src/products/vykEngine/VykPluginRack.h"
#include "src/products/vykEngine/sampler/MultiSampleLoads.h"
#include "support/SystemCallCounter.h"
#include "support/AllocationCounter.h"
#include "support/AudioAnalysis.h"
#include "support/Sanitizers.h"
#include "support/WavFile.h"
#include "platform/vstgui/filelistpackage.h"
#include "platform/vstgui/usergesture.h"
#include "src/products/vykEngine/sampler/DroppedSamples.h"
#include "src/products/vykEngine/sampler/sampleDataSource.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <thread>
#include <string>
#include <vector>

using namespace SamplerEngineTest;
using LayerTests::Stereo;
using TestSupport::dominantFrequency;
using TestSupport::peak;
using TestSupport::rms;
using TestSupport::slice;
using TestSupport::spectralCentroid;
using TestSupport::toDb;

namespace {

// What the sampler's script member does while the frame hands the views the
// user's drop of `path` from the desktop.
std::string dropOn(Vyk::Sampler::Engine* sampler, const std::string& path) {
    auto* files = new VSTGUI::FileListPackage({path});
    std::string result;
    {
        const VSTGUI::UserDrop drop(files);
        result = sampler->loadSampleFile(path);
    }
    files->forget();
    return result;
}

// The resident set of this process, in bytes.
size_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * size_t(::sysconf(_SC_PAGESIZE));
}

}  // namespace

namespace {

double keyHz(int key) { return 440.0 * std::pow(2.0, (key - 69) / 12.0); }

// The a, b that make a·x + b·y closest to z (least squares).
void fitTwo(const std::vector<float>& x, const std::vector<float>& y, const std::vector<float>& z, double& a,
            double& b) {
    double xx = 0, xy = 0, yy = 0, xz = 0, yz = 0;
    for (size_t i = 0; i < z.size(); ++i) {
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

}  // namespace

TEST_F(SamplerTest, KeyboardNotesSoundAtTheirPitches) {
    ASSERT_TRUE(loadMultisample("Pluck Keys"));
    EXPECT_EQ(sampler->getMultiSample().regions.size(), 8u);
    for (int key : {43, 48, 55, 60, 64, 72, 79}) {
        SCOPED_TRACE(key);
        noteOn(key, 100);
        const Stereo out = render(24000);
        EXPECT_TRUE(TestSupport::allFinite(out.left));
        EXPECT_GT(rms(slice(out.left, 0, 4800)), 0.02);
        EXPECT_NEAR(dominantFrequency(slice(out.left, 2400, 16384), kRate), keyHz(key), keyHz(key) * 0.015);
        noteOff(key);
        render(24000);  // the release knock
        silence();
    }
    EXPECT_EQ(alerts->count(), 0u);
}

// Velocity 0..80 plays the soft layer, 60..127 the hard one; between 60 and
// 80 both sound, crossfaded: at 70 the lower gets 0.527 and the upper 0.473.
TEST_F(SamplerTest, VelocityLayersSwitchAndCrossfade) {
    ASSERT_TRUE(loadMultisample("Pluck Keys"));
    auto play = [&](int velocity) {
        noteOn(60, velocity);
        const Stereo out = render(9600);
        silence();
        return out.left;
    };
    const std::vector<float> v40 = play(40), v60 = play(60), v70 = play(70), v80 = play(80), v120 = play(120);
    // Below the overlap only the soft layer, above it only the hard one.
    for (size_t i = 0; i < v40.size(); ++i) {
        ASSERT_NEAR(v40[i], v60[i], 1e-6f) << i;
        ASSERT_NEAR(v120[i], v80[i], 1e-6f) << i;
    }
    // The layers differ in tone, not in level: the hard one is brighter.
    EXPECT_GT(spectralCentroid(v80.data(), v80.size(), kRate), 1.15 * spectralCentroid(v60.data(), v60.size(), kRate));
    EXPECT_NEAR(toDb(rms(v80)), toDb(rms(v60)), 3.0);
    double soft = 0, hard = 0;
    fitTwo(v60, v80, v70, soft, hard);
    EXPECT_NEAR(soft, 0.5273, 0.002);
    EXPECT_NEAR(hard, 0.4727, 0.002);
}

// Four regions in one ping-pong group, told apart by their pans.
TEST_F(SamplerTest, PingPongRoundRobinPlaysTwoOneZeroOneTwoThree) {
    ASSERT_TRUE(loadMultisample("Drum Kit"));
    const float pans[4] = {0.35f, 0.45f, 0.55f, 0.65f};
    std::vector<int> order;
    for (int n = 0; n < 10; ++n) {
        noteOn(36, 100);
        const Stereo out = render(4800);
        noteOff(36);
        silence();
        const double ratio = rms(out.right) / rms(out.left);
        int best = -1;
        double bestError = 1e9;
        for (int i = 0; i < 4; ++i) {
            const double expected = Corvane::Dsp::sinePoly5Norm(pans[i]) / Corvane::Dsp::sinePoly5Norm(1.0f - pans[i]);
            const double error = std::fabs(std::log(ratio / expected));
            if (error < bestError) {
                bestError = error;
                best = i;
            }
        }
        EXPECT_LT(bestError, 0.02);
        order.push_back(best);
    }
    EXPECT_EQ(order, (std::vector<int>{2, 1, 0, 1, 2, 3, 2, 1, 0, 1}));
}

// Release regions start at the note-off while the note's own players play
// on; the layer's all-notes-off starts none.
TEST_F(SamplerTest, ReleaseRegionsFollowNoteOffsButNotAllNotesOff) {
    ASSERT_TRUE(loadMultisample("Pluck Keys"));
    EXPECT_TRUE(sampler->canStartVoicesOnNoteOff());
    auto play = [&](bool allNotesOff) {
        noteOn(60, 100);
        Stereo out = render(24000);
        if (allNotesOff) layer->allNotesOff(-1);
        else noteOff(60);
        const Stereo after = render(24000);
        out.left.insert(out.left.end(), after.left.begin(), after.left.end());
        silence();
        return out.left;
    };
    const std::vector<float> released = play(false), cut = play(true);
    double before = 0, after = 0;
    for (size_t i = 0; i < released.size(); ++i) {
        const double d = std::fabs(double(released[i]) - cut[i]);
        (i < 24000 ? before : after) = std::max(i < 24000 ? before : after, d);
    }
    EXPECT_EQ(before, 0.0);
    EXPECT_GT(after, 0.02) << "the knock of the release";
    // Only the release region differs: the pluck played on in both.
    EXPECT_GT(rms(slice(cut, 24000, 2400)), 0.005);
}

// A zone's new player fades out every playing player of the zone.
TEST_F(SamplerTest, ExclusiveZoneCutsTheOpenHit) {
    ASSERT_TRUE(loadMultisample("Drum Kit"));
    auto play = [&](bool open) {
        if (open) noteOn(46, 100);
        Stereo first = render(4800);
        noteOn(42, 100);
        Stereo second = render(9600);
        silence();
        return std::make_pair(first.left, second.left);
    };
    const auto both = play(true);
    const auto closedOnly = play(false);
    EXPECT_GT(peak(both.first), 0.1f);
    // 100 frames after the closed hit, the open one has gone: both renders match.
    const std::vector<float> a = slice(both.second, 100, 9000), b = slice(closedOnly.second, 100, 9000);
    double difference = 0;
    for (size_t i = 0; i < a.size(); ++i) difference = std::max(difference, double(std::fabs(a[i] - b[i])));
    EXPECT_LT(difference, 1e-5);
}

TEST_F(SamplerTest, AMissingSampleLogsOncePerNoteAndTheOtherRegionsPlay) {
    ASSERT_TRUE(setState(R"("multisampleState":{"name":"Two","r":[
        {"l":0,"L":127,"v":0,"V":127,"p":"Pluck/Pluck_Hard_60.vyks"},
        {"l":0,"L":127,"v":0,"V":127,"p":"<OsP2>:Pluck/Gone.vyks"}]})"));
    for (int n = 0; n < 2; ++n) {
        // As on a host's audio thread: the line waits for the UI thread.
        Corvane::THREAD_CHECK_ID_UI.store(Corvane::ThreadId(0));
        noteOn(60, 100);
        EXPECT_GT(rms(render(4800).left), 0.02);
        silence();
        Corvane::THREAD_CHECK_ID_UI.store(Corvane::currentThreadId());
        const std::vector<std::string> lines = sampler->flushMissingSampleLog();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], "*** Vyk::Sampler::Engine::triggerRegion - can't open sample file: Pluck/Gone.vyks");
    }
}

// The line of a missing sample waits in the plug-in object's ring for the UI
// thread; the module may be removed before the ring drains (a preset loaded
// over it): the waiting call must not reach the module that is gone.
TEST_F(SamplerTest, AMissingSampleLineStillQueuedWhenTheModuleGoesReachesNothing) {
    Corvane::AudioToUiQueue ring(64);
    hub.setCrossThreadQueues(&ring, nullptr);
    ASSERT_TRUE(setState(R"("multisampleState":{"name":"Gone","r":[
        {"l":0,"L":127,"v":0,"V":127,"p":"<OsP2>:Pluck/Gone.vyks"}]})"));
    std::thread audio([&] {
        Corvane::THREAD_CHECK_ID_AUDIO.store(Corvane::currentThreadId());
        Corvane::THREAD_CHECK_ID_UI.store(Corvane::ThreadId(0));
        noteOn(60, 100);
        render(256);
    });
    audio.join();
    Corvane::THREAD_CHECK_ID_UI.store(Corvane::currentThreadId());
    ASSERT_FALSE(ring.isEmpty());
    hub.removePluginRequested.notify(this, std::string("sampler"));
    sampler = nullptr;
    ring.processQueue();  // under AddressSanitizer a call into the freed module fails here
    EXPECT_TRUE(ring.isEmpty());
    hub.setCrossThreadQueues(nullptr, nullptr);
}

TEST_F(SamplerTest, ProgramStateRoundTripsWithAndWithoutTheMultisampleState) {
    // A fresh engine.
    picojson::value fresh = programState();
    EXPECT_EQ(fresh.get("multisample").get<std::string>(), "");
    EXPECT_FALSE(fresh.get("playAtBaseKey").get<bool>());
    EXPECT_EQ(fresh.get("singleKeyOverride").get<int64_t>(), -1);
    EXPECT_FALSE(Corvane::Json::has(fresh, "multisampleState"));

    ASSERT_TRUE(setState(R"("multisample":"Drum Kit","playAtBaseKey":true,"singleKeyOverride":36)"));
    picojson::value saved = programState();
    EXPECT_EQ(saved.get("multisample").get<std::string>(), "Drum Kit");
    EXPECT_TRUE(saved.get("playAtBaseKey").get<bool>());
    EXPECT_EQ(saved.get("singleKeyOverride").get<int64_t>(), 36);
    // Untouched regions are not written; an edited one writes them all.
    EXPECT_FALSE(Corvane::Json::has(saved, "multisampleState"));
    sampler->scriptSetSampleStart(1, 50);
    saved = programState();
    ASSERT_TRUE(Corvane::Json::has(saved, "multisampleState"));
    EXPECT_EQ(saved.get("multisampleState").get("r").get(1).get("S").get<int64_t>(), 50);

    // Another multisample, then the saved state: the regions come back from
    // the state, not from the file, and are written again.
    ASSERT_TRUE(loadMultisample("Looped Pad"));
    picojson::value edited = saved;
    picojson::value& regions = edited.get<picojson::object>()["multisampleState"].get<picojson::object>()["r"];
    regions.get<picojson::array>()[0].get<picojson::object>()["S"] = picojson::value(int64_t(100));
    ASSERT_TRUE(sampler->setProgramState(edited, false));
    EXPECT_EQ(sampler->getMultiSample().regions.size(), 20u);
    EXPECT_EQ(sampler->getMultiSample().regions[0].sampleStart, 100);
    EXPECT_EQ(sampler->getSingleKeyOverride().get(), 36);
    EXPECT_TRUE(sampler->getBaseKeyMode());
    picojson::value again = programState();
    EXPECT_EQ(Corvane::Json::serialize(again.get("multisampleState")),
              Corvane::Json::serialize(edited.get("multisampleState")));

    // Without "multisampleState", the name loads the file.
    ASSERT_TRUE(setState(R"("multisample":"Looped Pad")"));
    EXPECT_EQ(sampler->getMultiSample().regions.size(), 1u);
    EXPECT_EQ(sampler->getSingleKeyOverride().get(), -1);
    EXPECT_FALSE(sampler->getBaseKeyMode());

    // Keys of the wrong type, a multisample state that does not read and a
    // multisample that does not exist change nothing of the sampler's part;
    // only the broken entries are refused.
    EXPECT_THROW(setState(R"("singleKeyOverride":"60")"), Corvane::Json::OutOfRange);
    EXPECT_EQ(sampler->getSingleKeyOverride().get(), -1);
    for (const char* bad : {R"("multisample":12)", R"("multisampleState":[])", R"("playAtBaseKey":1)",
                            R"("multisampleState":{"r":[{"l":0}]})"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(setState(bad));
        EXPECT_EQ(sampler->getMultiSample().name, "Looped Pad");
        EXPECT_EQ(sampler->getMultiSample().regions.size(), 1u);
    }
    // The name of a multisample that is not there is kept for the next
    // state and the next start; the regions stay.
    EXPECT_TRUE(setState(R"("multisample":"No Such Thing")"));
    EXPECT_EQ(sampler->getMultiSample().name, "Looped Pad");
    EXPECT_EQ(sampler->getMultiSample().regions.size(), 1u);
    EXPECT_EQ(programState().get("multisample").get<std::string>(), "No Such Thing");
}

// Every player goes back to the pool when its voice ends, and when the
// voices are destroyed while they play.
TEST_F(SamplerTest, PlayersReturnToThePool) {
    ASSERT_TRUE(loadMultisample("Looped Pad"));
    settle();
    const size_t before = freePlayers();
    for (int key : {48, 55, 60}) noteOn(key, 100);
    render(4800);
    EXPECT_EQ(freePlayers(), before - 3);
    silence();  // the voices fade out and end
    EXPECT_EQ(playing(), 0);
    settle();
    EXPECT_EQ(freePlayers(), before);

    for (int key : {48, 55, 60}) noteOn(key, 100);
    render(4800);
    layer->stop();  // the voice manager goes with its playing voices
    settle();
    EXPECT_EQ(freePlayers(), before);
}

// Two regions split at key 60, one panned hard left, one hard right.
static const char* const kSplit = R"("multisampleState":{"name":"Split","r":[
    {"l":0,"L":59,"v":0,"V":127,"c":0,"p":"Pluck/Pluck_Hard_60.vyks"},
    {"l":60,"L":127,"v":0,"V":127,"c":100,"p":"Pluck/Pluck_Hard_60.vyks"}]})";

TEST_F(SamplerTest, PanSendsEachRegionToOneSideAndTheKeyOverrideSelectsWhilePitchFollowsTheKey) {
    struct Case {
        const char* extra;
        bool right;
    };
    for (const Case& c : {Case{"", false}, Case{R"(,"singleKeyOverride":60)", true}}) {
        SCOPED_TRACE(c.extra);
        ASSERT_TRUE(setState(std::string(kSplit) + c.extra));
        noteOn(48, 100);
        const Stereo out = render(24000);
        silence();
        const std::vector<float>& heard = c.right ? out.right : out.left;
        const std::vector<float>& other = c.right ? out.left : out.right;
        EXPECT_GT(rms(heard), 0.02);
        EXPECT_EQ(peak(other), 0.0f);
        EXPECT_NEAR(dominantFrequency(slice(heard, 2400, 16384), kRate), keyHz(48), keyHz(48) * 0.015);
    }
}

TEST_F(SamplerTest, BaseKeyModePlaysEveryRegionAtItsSamplesOwnPitch) {
    const std::string region = R"("multisampleState":{"name":"Up","r":[
        {"l":0,"L":127,"v":0,"V":127,"t":12,"p":"Pluck/Pluck_Hard_60.vyks"}]})";
    for (bool base : {false, true}) {
        SCOPED_TRACE(base);
        ASSERT_TRUE(setState(region + (base ? R"(,"playAtBaseKey":true)" : "")));
        noteOn(67, 100);
        const Stereo out = render(24000);
        silence();
        // Without the mode the region's transpose plays key 67 an octave
        // down; with it, the sample keeps its recorded pitch (key 60).
        const double expected = base ? keyHz(60) : keyHz(67 - 12);
        EXPECT_NEAR(dominantFrequency(slice(out.left, 2400, 16384), kRate), expected, expected * 0.015);
    }
}

// "Reverse" above 0.5 plays the regions started afterwards backwards: the
// kick then swells instead of decaying. Its display says "ON" for any
// value but 0.
TEST_F(SamplerTest, ReverseAppliesToRegionsStartedWhileItIsOn) {
    EXPECT_EQ(sampler->getParameterDisplay(Vyk::Sampler::Engine::kReverseParameter, 0.0f), "OFF");
    EXPECT_EQ(sampler->getParameterDisplay(Vyk::Sampler::Engine::kReverseParameter, 0.3f), "ON");
    EXPECT_EQ(sampler->getParameterName(Vyk::Sampler::Engine::kReverseParameter), "Reverse");
    EXPECT_EQ(sampler->getParameterName(15), "Unused");
    ASSERT_TRUE(setState(R"("multisampleState":{"name":"One","r":[
        {"l":0,"L":127,"v":0,"V":127,"p":"Drums/Hit_1.vyks"}]})"));
    for (float value : {0.0f, 0.3f, 1.0f}) {
        SCOPED_TRACE(value);
        sampler->setParameter(Vyk::Sampler::Engine::kReverseParameter, value);
        noteOn(36, 100);  // the sample's root
        const Stereo out = render(48000);  // the whole sample (1 s at 44.1 kHz)
        silence();
        const double early = rms(slice(out.left, 2400, 9600)), late = rms(slice(out.left, 36000, 9600));
        if (value > 0.5f) EXPECT_GT(late, 4.0 * early);
        else EXPECT_GT(early, 4.0 * late);
    }
    // A change while the note plays leaves its players as they started.
    sampler->setParameter(Vyk::Sampler::Engine::kReverseParameter, 0.0f);
    noteOn(36, 100);
    render(2400);
    sampler->setParameter(Vyk::Sampler::Engine::kReverseParameter, 1.0f);
    const Stereo out = render(45600);
    EXPECT_GT(rms(slice(out.left, 0, 9600)), 4.0 * rms(slice(out.left, 33600, 9600)));
}

TEST_F(SamplerTest, WaveformViewsShowTheFirstRegionsSample) {
    EXPECT_EQ(sampler->getNumWaveforms(), 1);
    EXPECT_EQ(sampler->getWaveformName(0), "");
    EXPECT_EQ(sampler->getWaveformProvider(0, 100, 1), nullptr);
    ASSERT_TRUE(loadMultisample("Drum Kit"));
    EXPECT_EQ(sampler->getWaveformName(0), "Drums/Hit_1");
    std::unique_ptr<Corvane::SampleProvider> provider(sampler->getWaveformProvider(0, 100, 1));
    ASSERT_NE(provider, nullptr);
    EXPECT_EQ(provider->getNumberOfSamples(), 44100u);
    EXPECT_EQ(provider->getNumChannels(), 1);
    // A folder with a dot and a file name without one: cut inside the folder.
    ASSERT_TRUE(setState(R"("multisampleState":{"name":"Dots","r":[
        {"l":0,"L":127,"v":0,"V":127,"p":"My.Kit/Hit"}]})"));
    EXPECT_EQ(sampler->getWaveformName(0), "My");
}

// A multisample that a load leaves to the loading thread comes with its
// first region's sample read there for a waveform view: the first view that
// asks takes it and reads nothing on the UI thread (no allocation), and it
// holds what a view that asks later reads on the UI thread.
TEST_F(SamplerTest, TheWaveformOfALoadIsReadOnTheLoadingThread) {
    // A host that renders in real time; the loading thread held until the
    // load has gone to it.
    host.setRenderingOffline(false);
    Vyk::MultiSampleLoader::instance().pause(true);
    {
        Vyk::BackgroundContentLoads load;
        EXPECT_TRUE(loadMultisample("Drum Kit"));
    }
    EXPECT_TRUE(sampler->hasContentOnItsWay());
    Vyk::MultiSampleLoader::instance().pause(false);
    sampler->waitForContent();
    host.setRenderingOffline(true);
    std::unique_ptr<Corvane::SampleProvider> taken;
    {
        TestSupport::ScopedAllocationCounter allocations;
        taken.reset(sampler->getWaveformProvider(0, 100, 1));
        EXPECT_EQ(allocations.count(), 0u) << "read on the UI thread";
    }
    std::unique_ptr<Corvane::SampleProvider> read(sampler->getWaveformProvider(0, 100, 1));
    ASSERT_NE(taken, nullptr);
    ASSERT_NE(read, nullptr);
    EXPECT_NE(taken.get(), read.get());
    ASSERT_EQ(taken->getNumberOfSamples(), 44100u);
    ASSERT_EQ(read->getNumberOfSamples(), taken->getNumberOfSamples());
    EXPECT_EQ(taken->getNumChannels(), read->getNumChannels());
    double energy = 0.0;
    size_t differing = 0;
    for (unsigned long i = 0; i < taken->getNumberOfSamples(); ++i) {
        energy += double(read->getSample(i)) * read->getSample(i);
        differing += taken->getSample(i) != read->getSample(i);
    }
    EXPECT_GT(energy, 1.0);
    EXPECT_EQ(differing, 0u);
}

// Notes keep playing while the UI thread replaces what they read: every
// edit publishes a new set, and the set a note began with stays whole.
TEST_F(SamplerTest, EditsWhileNotesPlayNeverChangeWhatANoteReads) {
    ASSERT_TRUE(loadMultisample("Drum Kit"));
    std::atomic<bool> done{false};
    std::thread audio([&] {
        Stereo out;
        out.left.assign(256, 0.0f);
        out.right.assign(256, 0.0f);
        float* outputs[2] = {out.left.data(), out.right.data()};
        for (int n = 0; n < 400 && !done; ++n) {
            char on[4] = {char(0x90), char(36 + n % 12), 100, 0};
            layer->handleEvent(on);
            layer->render(nullptr, outputs, 0, 256);
            char off[4] = {char(0x80), char(36 + n % 12), 0, 0};
            layer->handleEvent(off);
            layer->render(nullptr, outputs, 0, 256);
            EXPECT_TRUE(TestSupport::allFinite(out.left));
        }
    });
    for (int i = 0; i < 60; ++i) {
        sampler->scriptSetSampleStart(i % 7, uint32_t(10 * i));
        if (i % 10 == 0) sampler->scriptAddRegion();
        if (i % 20 == 0) sampler->scriptSetMultisample(i % 40 == 0 ? "Pluck Keys" : "Drum Kit");
    }
    done = true;
    audio.join();
    silence();
}

// Every player starts from a preloaded head, forwards, backwards through
// "Reverse", or from a slice: its file is opened later by the streaming
// thread, never on the audio thread.
// A note's start runs on the audio thread: once that thread has played a
// note, a key struck again and a fresh key ask the kernel for nothing (not
// even the thread's scheduling, which the streaming thread follows).
TEST_F(SamplerTest, ANotesStartMakesNoSystemCall) {
    ASSERT_TRUE(loadMultisample("Pluck Keys"));
    render(256);
    settle();
    const TestSupport::SystemCalls calls = TestSupport::systemCallsMadeBy(
        [&] {
            noteOn(60, 100);
            render(256);
        },
        [&] {
            noteOn(60, 90);  // struck again while it sounds
            noteOn(67, 100);
        });
    if (!calls.counted) GTEST_SKIP() << calls.why;
    EXPECT_EQ(calls.count, 0) << calls.numbers();
    // The notes started: the key struck again, its first voice fading, and
    // the fresh one.
    EXPECT_EQ(playing(), 3);
    EXPECT_GT(peak(render(2048).left), 1e-3f);
    silence();
}

TEST_F(SamplerTest, PlayersStartFromMemoryWhicheverWayTheyPlay) {
    ASSERT_TRUE(loadMultisample("Drum Kit"));
    struct Case {
        int key;
        float reverse;
    };
    for (const Case& c : {Case{36, 0.0f}, Case{36, 1.0f}, Case{38, 0.0f}, Case{38, 1.0f}, Case{42, 1.0f}}) {
        SCOPED_TRACE(std::to_string(c.key) + (c.reverse > 0.5f ? " reversed" : ""));
        sampler->setParameter(Vyk::Sampler::Engine::kReverseParameter, c.reverse);
        Vyk::SampleStreamerThread::instance().pause(true);
        noteOn(uint8_t(c.key), 100);
        const Stereo out = render(256);
        // (Backwards, a hit starts with its silent tail.)
        if (c.reverse < 0.5f) {
            EXPECT_GT(peak(out.left) + peak(out.right), 1e-4f) << "it sounds";
        }
        ASSERT_EQ(sampler->getVoiceManager()->getNumPlayingVoices(), 1);
        auto* voice = static_cast<Vyk::Sampler::Voice*>(sampler->getVoiceManager()->getPlayingVoice(0));
        ASSERT_EQ(voice->players().size(), 1u);
        auto* source = dynamic_cast<Vyk::RawDataSource*>(voice->players()[0]->getSampleDataSource());
        ASSERT_NE(source, nullptr);
        EXPECT_TRUE(source->isOpenPending()) << "the file was opened on the audio thread";
        Vyk::SampleStreamerThread::instance().pause(false);
        silence();
    }
}

namespace {

// A one-second 440 Hz float sample at half scale, as raw bytes.
std::string sineBytes(int frames, std::vector<std::pair<int, float>> replaced = {}) {
    std::vector<float> v(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i) v[size_t(i)] = 0.5f * float(std::sin(2.0 * M_PI * 440.0 * i / 44100.0));
    for (const auto& r : replaced) v[size_t(r.first)] = r.second;
    std::string bytes(v.size() * sizeof(float), '\0');
    std::memcpy(&bytes[0], v.data(), bytes.size());
    return bytes;
}

std::string sineMeta(const std::string& data, int frames, const std::string& extra = "") {
    return R"({"k":69,"f":3,"r":44100,"d":32,"c":1,"e":)" + std::to_string(frames) +
           R"(,"t":0,"v":0,"n":"s","p":")" + data + "\"" + extra + "}";
}

// The sampler's voice playing `key`, or null.
Vyk::Sampler::Voice* voiceOfKey(Vyk::Sampler::Engine* sampler, int key) {
    Corvane::IVoiceManager* manager = sampler->getVoiceManager();
    for (int i = 0; i < manager->getNumPlayingVoices(); ++i) {
        auto* voice = static_cast<Vyk::Sampler::Voice*>(manager->getPlayingVoice(size_t(i)));
        if (voice->note == key) return voice;
    }
    return nullptr;
}

// Every player of the pool, taken out of it (without a top-up).
std::vector<Vyk::SamplerVoice*> drainPool() {
    std::vector<Vyk::SamplerVoice*> taken;
    while (Vyk::SamplerVoice* p = Vyk::SamplerVoicePool::instance().get(false)) taken.push_back(p);
    return taken;
}

}  // namespace

// Levels, pans and ranges far outside what they mean are held to their
// ranges: the loudest a region may play is +24 dB of volume and +24 dB of
// gain, and the output stays finite.
// A jump of the level ramps over a few milliseconds, a few frames at a
// time; the ramp gives the same samples however the host's blocks cut it.
TEST_F(SamplerTest, ALevelRampIsTheSameHoweverTheBlocksCutIt) {
    ASSERT_TRUE(loadMultisample("Pluck Keys"));
    // A note, a jump of the level 1001 frames in, and 919 frames more in
    // pieces of `piece` frames (a whole number of control periods in all, so
    // that every note starts at the same place between two ticks).
    auto play = [&](int piece) {
        sampler->setParameter(Vyk::VykOsc::kLevelParameter, 1.0f);
        noteOn(60, 100);
        std::vector<float> out = render(1001).left;
        sampler->setParameter(Vyk::VykOsc::kLevelParameter, 0.3f);
        for (int done = 0; done < 919; done += piece) {
            const std::vector<float> more = render(std::min(piece, 919 - done)).left;
            out.insert(out.end(), more.begin(), more.end());
        }
        noteOff(60);
        silence();
        return out;
    };
    const std::vector<float> whole = play(919);
    for (const int piece : {1, 3, 7}) EXPECT_EQ(play(piece), whole) << "pieces of " << piece;
}

// A host drawing the level sets it every block, so its ramp runs nearly
// all the time: each player still reads its frames in one pass per render
// call (a ramp that ends inside a call: two), not one per piece of the
// ramp, and the level it plays follows the drawing.
TEST_F(SamplerTest, ALevelDrawnEveryBlockKeepsEachPlayersRenderInOnePass) {
    ASSERT_TRUE(loadMultisample("Pluck Keys"));
    noteOn(60, 100);
    noteOn(67, 100);
    render(256);
    std::vector<Vyk::SamplerVoice*> players;
    for (int key : {60, 67}) {
        ASSERT_NE(voiceOfKey(sampler, key), nullptr);
        for (Vyk::SamplerVoice* player : voiceOfKey(sampler, key)->players()) players.push_back(player);
    }
    ASSERT_FALSE(players.empty());
    std::vector<uint64_t> before;
    for (const Vyk::SamplerVoice* player : players) before.push_back(player->passes());
    // Blocks of 128 frames (the layer's own calls), the level a step of a
    // slow sine each: a ramp of 5 ms (240 frames) from every block on.
    const int blocks = 16;
    double drawn = 0.0, quiet = 0.0;
    for (int b = 0; b < blocks; ++b) {
        const float level = 0.6f + 0.35f * float(std::sin(0.4 * b));
        sampler->setParameter(Vyk::VykOsc::kLevelParameter, level);
        const double r = rms(render(128).left);
        (level > 0.6f ? drawn : quiet) += r;
    }
    for (size_t i = 0; i < players.size(); ++i) {
        EXPECT_LE(players[i]->passes() - before[i], uint64_t(blocks)) << "player " << i;
    }
    EXPECT_GT(drawn, quiet);
    noteOff(60);
    noteOff(67);
    silence();
}

TEST_F(SamplerTest, HostileLevelsPansAndRangesPlayBoundedAndFinite) {
    const std::string samples = std::string(kMain).substr(1) + "samples/";
    dir.write(samples + "Hot.vykr", sineBytes(44100));
    dir.write(samples + "Hot.vyks", sineMeta("Hot.vykr", 44100, R"(,"v":700)"));
    const float loudest = 0.5f * 15.849f * 15.849f;
    for (const char* region : {R"("d":300,"c":-1000)", R"("d":300,"c":2147483647)",
                               R"("S":-9223372036854775808,"E":-9223372036854775808,"i":true)",
                               R"("S":-9223372036854775808,"E":-9223372036854775808,"li":0)"}) {
        SCOPED_TRACE(region);
        ASSERT_TRUE(setState(std::string(R"("multisampleState":{"name":"Hot","r":[{"l":0,"L":127,"v":0,"V":127,)") +
                             R"("p":"Hot.vyks",)" + region + "}]}"));
        noteOn(69, 127);
        const Stereo out = render(9600);
        silence();
        EXPECT_TRUE(TestSupport::allFinite(out.left) && TestSupport::allFinite(out.right));
        EXPECT_GT(std::max(peak(out.left), peak(out.right)), 1.0f);
        EXPECT_LE(std::max(peak(out.left), peak(out.right)), 1.01f * loudest);
    }
}

// A float sample with a NaN and an infinite frame plays as if those frames
// were silent: nothing non-finite reaches a filter at layer level, whose
// state would otherwise carry it into every later note.
TEST_F(SamplerTest, NonFiniteSampleFramesPlayAsSilence) {
    const std::string samples = std::string(kMain).substr(1) + "samples/";
    // Inside the preloaded head and in the streamed part.
    dir.write(samples + "Bad.vykr", sineBytes(44100, {{100, std::nanf("")},
                                                      {101, std::numeric_limits<float>::infinity()},
                                                      {30000, -std::numeric_limits<float>::infinity()},
                                                      {30001, std::nanf("")}}));
    dir.write(samples + "Bad.vyks", sineMeta("Bad.vykr", 44100));
    Vyk::PluginFactory::registerModule<Vyk::VykEffect, Vyk::Filter::VykSvf12>();
    ASSERT_NE(layer->addEffect("@SVF", "filter"), nullptr);
    hub.effectProcessingLevelChanged.notify(this, Vyk::PluginEvents::ProcessingLevelChange("filter", Vyk::kPreFaderLevel));
    ASSERT_TRUE(setState(R"("multisampleState":{"name":"Bad","r":[{"l":0,"L":127,"v":0,"V":127,"p":"Bad.vyks"}]})"));
    for (int note = 0; note < 2; ++note) {
        noteOn(69, 100);
        const Stereo out = render(44100);
        silence();
        EXPECT_TRUE(TestSupport::allFinite(out.left) && TestSupport::allFinite(out.right)) << note;
        EXPECT_GT(rms(slice(out.left, 2000, 30000)), 0.05) << note;
    }
}

// A multisample state with more regions on one key than a key may have is
// refused with one alert naming the multisample; the regions stay.
TEST_F(SamplerTest, AStateWithTooManyRegionsOnOneKeyIsRefusedWithOneAlert) {
    ASSERT_TRUE(loadMultisample("Looped Pad"));
    std::string regions;
    for (size_t i = 0; i <= Vyk::MultiSample::kMaxRegionsPerKey; ++i)
        regions += std::string(i ? "," : "") + R"({"l":60,"L":60,"v":0,"V":127,"p":"Pad/Pad_60.vyks"})";
    alerts->clear();
    EXPECT_FALSE(setState(R"("multisampleState":{"name":"Crowded","r":[)" + regions + "]}"));
    ASSERT_EQ(alerts->count(), 1u);
    EXPECT_EQ(alerts->last().message,
              "This multisample cannot be read: Crowded (in the preset): it has 129 regions on key 60 (at most 128)");
    EXPECT_EQ(sampler->getMultiSample().name, "Looped Pad");
    EXPECT_EQ(sampler->getMultiSample().regions.size(), 1u);
}

// The looped pad on key 60 at full gain, on key 62 20 dB down, and on keys
// 64 to 67: every note plays on after its release.
static const char* const kLoudAndQuiet = R"("multisampleState":{"name":"Loud and quiet","r":[
    {"l":60,"L":60,"v":0,"V":127,"li":0,"p":"Pad/Pad_60.vyks"},
    {"l":62,"L":62,"v":0,"V":127,"li":0,"d":-20,"p":"Pad/Pad_60.vyks"},
    {"l":64,"L":67,"v":0,"V":127,"li":0,"p":"Pad/Pad_60.vyks"}]})";

// In real time, with the pool dry (and the streaming thread kept from
// topping it up), a note takes over the player of the quietest released
// note; with no released note left, it does not sound. Nothing is
// allocated either way.
TEST_F(SamplerTest, ADryPoolTakesOverTheQuietestReleasedPlayerOrTheNoteDoesNotSound) {
    // (Offline, a dry pool is waited for.)
    host.setRenderingOffline(false);
    ASSERT_TRUE(setState(kLoudAndQuiet));
    noteOn(60);
    noteOn(62);
    render(4800);
    noteOff(60);
    noteOff(62);
    render(4800);
    ASSERT_EQ(playing(), 2);
    ASSERT_NE(voiceOfKey(sampler, 62), nullptr);
    ASSERT_EQ(voiceOfKey(sampler, 62)->players().size(), 1u);
    Vyk::SamplerVoice* quiet = voiceOfKey(sampler, 62)->players()[0];
    Vyk::SamplerVoice* loud = voiceOfKey(sampler, 60)->players()[0];

    // (A player whose read is still queued cannot be taken over.)
    settle();
    Vyk::SampleStreamerThread::instance().pause(true);
    const std::vector<Vyk::SamplerVoice*> taken = drainPool();
    size_t allocations = 0;
    {
        TestSupport::ScopedAllocationCounter counter;
        noteOn(64);
        allocations += counter.count();
    }
    ASSERT_NE(voiceOfKey(sampler, 64), nullptr);
    ASSERT_EQ(voiceOfKey(sampler, 64)->players().size(), 1u);
    EXPECT_EQ(voiceOfKey(sampler, 64)->players()[0], quiet);
    EXPECT_TRUE(voiceOfKey(sampler, 62)->players().empty());
    {
        TestSupport::ScopedAllocationCounter counter;
        noteOn(65);  // the loud one is the only released player left
        noteOn(67);  // nothing left to take over
        allocations += counter.count();
    }
    EXPECT_EQ(voiceOfKey(sampler, 65)->players().size(), 1u);
    EXPECT_EQ(voiceOfKey(sampler, 65)->players()[0], loud);
    EXPECT_TRUE(voiceOfKey(sampler, 67) == nullptr || voiceOfKey(sampler, 67)->players().empty());
    const Stereo out = render(4800);
    EXPECT_TRUE(TestSupport::allFinite(out.left));
    EXPECT_GT(rms(slice(out.left, 2400, 2400)), 0.01) << "the notes that took over sound";
    // The robbed notes and the silent one have ended.
    EXPECT_EQ(playing(), 2);
    EXPECT_EQ(allocations, 0u);

    for (Vyk::SamplerVoice* p : taken) Vyk::SamplerVoicePool::instance().put(p);
    Vyk::SampleStreamerThread::instance().pause(false);
    silence();
}

// Every region of a key sounds: sixteen notes of a key with 64 regions (and
// with 128, the most a key may hold), at polyphony 16, each start a player
// per region, in real time and offline. The pools were made for them when
// the multisample and the polyphony were set and each voice holds room for
// them from its construction, so no take finds a pool dry, the audio thread
// allocates nothing and the load tells of nothing.
TEST_F(SamplerTest, ANoteStartsAPlayerForEveryRegionOfItsKey) {
    struct Case {
        int regions;
        bool offline;
    };
    for (const Case c : {Case{64, false}, Case{64, true}, Case{128, false}}) {
        SCOPED_TRACE(std::to_string(c.regions) + (c.offline ? " regions, offline" : " regions, in real time"));
        host.setRenderingOffline(c.offline);
        std::string regions;
        for (int i = 0; i < c.regions; ++i)
            regions += std::string(i ? "," : "") + R"({"l":60,"L":60,"v":0,"V":127,"p":"Pluck/Pluck_Hard_60.vyks"})";
        alerts->clear();
        ASSERT_TRUE(setState(R"("multisampleState":{"name":"Crowd","r":[)" + regions + "]}"));
        layer->setPolyphony(16);
        EXPECT_EQ(alerts->count(), 0u);

        Vyk::SamplerVoicePool& pool = Vyk::SamplerVoicePool::instance();
        const size_t dryTakes = pool.dryTakes();
        size_t allocations = 0;
        std::vector<size_t> started;
        Stereo out;
        out.left.assign(4800, 0.0f);
        out.right.assign(4800, 0.0f);
        {
            TestSupport::ScopedAllocationCounter counter;
            for (int n = 0; n < 16; ++n) noteOn(60, 100);
            allocations = counter.count();
        }
        Corvane::IVoiceManager* manager = sampler->getVoiceManager();
        for (int i = 0; i < manager->getNumPlayingVoices(); ++i)
            started.push_back(static_cast<Vyk::Sampler::Voice*>(manager->getPlayingVoice(size_t(i)))->players().size());
        {
            TestSupport::ScopedAllocationCounter counter;
            renderInto(out);
            allocations += counter.count();
        }
        EXPECT_EQ(started, std::vector<size_t>(16, size_t(c.regions))) << "a note lacks players";
        EXPECT_EQ(pool.dryTakes(), dryTakes);
        EXPECT_EQ(allocations, 0u);
        EXPECT_TRUE(TestSupport::allFinite(out.left));
        EXPECT_GT(rms(out.left), 0.01);
        silence();
        settle();
    }
}

// A script cannot give a key more regions than a note may start: its add
// past that is refused where it is made, with an error the script can
// catch and an alert naming the bound, and the multisample keeps what it
// had (a state holding more would not load again).
TEST_F(SamplerTest, RegionsAScriptAddsBeyondWhatANoteMayStartAreRefusedAndTold) {
    // As many regions on every key as a multisample may hold; a script's
    // new region holds every key too. (One voice: pools for one note.)
    layer->setPolyphony(1);
    std::string regions;
    for (size_t i = 0; i < Vyk::Sampler::Engine::kMaxPlayersPerEvent; ++i)
        regions += std::string(i ? "," : "") + R"({"l":0,"L":127,"v":0,"V":127,"p":"Pluck/Pluck_Hard_60.vyks"})";
    alerts->clear();
    ASSERT_TRUE(setState(R"("multisampleState":{"name":"Grown","r":[)" + regions + "]}"));
    EXPECT_EQ(alerts->count(), 0u);
    EXPECT_THROW(sampler->scriptAddRegion(), DukglueError);
    ASSERT_EQ(alerts->count(), 1u);
    const std::string message = alerts->last().message;
    EXPECT_NE(message.find("at most 128 regions on one key"), std::string::npos) << message;
    EXPECT_EQ(size_t(sampler->scriptGetNumRegions()), Vyk::Sampler::Engine::kMaxPlayersPerEvent);
}

// Offline, a note that finds the pool of players dry waits for the
// streaming thread to top it up, and sounds in full.
TEST_F(SamplerTest, OfflineANoteWaitsForADryPoolToBeToppedUp) {
    ASSERT_TRUE(loadMultisample("Looped Pad"));
    settle();
    Vyk::SamplerVoicePool& pool = Vyk::SamplerVoicePool::instance();
    const std::vector<Vyk::SamplerVoice*> taken = drainPool();
    ASSERT_TRUE(pool.canGrow());
    const size_t dryTakes = pool.dryTakes();
    noteOn(60);
    EXPECT_GT(pool.dryTakes(), dryTakes) << "the pool was not dry";
    ASSERT_NE(voiceOfKey(sampler, 60), nullptr);
    EXPECT_EQ(voiceOfKey(sampler, 60)->players().size(), 1u);
    const Stereo out = render(9600);
    EXPECT_GT(rms(slice(out.left, 4800, 4800)), 0.05);
    silence();
    for (Vyk::SamplerVoice* p : taken) pool.put(p);
}

// An offline render of 40 notes of 32 regions each, held together at
// polyphony 48, is the sum of the 40 notes rendered alone: no region of any
// note is missing (within -60 dB of the sum's peak).
TEST_F(SamplerTest, OfflineFortyNotesOfThirtyTwoRegionsAreTheSumOfTheNotesAlone) {
    const char* const samples[] = {"Pluck/Pluck_Hard_60.vyks", "Pluck/Pluck_Soft_48.vyks", "Drums/HatOpen.vyks",
                                   "Pad/Pad_60.vyks"};
    std::string regions;
    for (int key = 40; key < 80; ++key)
        for (int i = 0; i < 32; ++i) {
            const int n = key * 32 + i;
            regions += std::string(regions.empty() ? "" : ",") + "{\"l\":" + std::to_string(key) +
                       ",\"L\":" + std::to_string(key) + ",\"v\":0,\"V\":127,\"d\":" + std::to_string(-30 - n % 7) +
                       ",\"c\":" + std::to_string((n * 37) % 101) + ",\"t\":" + std::to_string(n % 5 - 2) +
                       (n % 4 == 3 ? ",\"li\":0" : "") + ",\"p\":\"" + samples[n % 4] + "\"}";
        }
    ASSERT_TRUE(setState(R"("multisampleState":{"name":"Forty","r":[)" + regions + "]}"));
    layer->setPolyphony(48);
    EXPECT_EQ(alerts->count(), 0u);
    constexpr int kFrames = 48000;

    for (int key = 40; key < 80; ++key) noteOn(uint8_t(key), 100);
    ASSERT_EQ(playing(), 40);
    const Stereo together = render(kFrames);
    silence();

    Stereo sum;
    sum.left.assign(kFrames, 0.0f);
    sum.right.assign(kFrames, 0.0f);
    for (int key = 40; key < 80; ++key) {
        noteOn(uint8_t(key), 100);
        const Stereo alone = render(kFrames);
        silence();
        for (int i = 0; i < kFrames; ++i) {
            sum.left[size_t(i)] += alone.left[size_t(i)];
            sum.right[size_t(i)] += alone.right[size_t(i)];
        }
    }
    const float loudest = std::max(peak(sum.left), peak(sum.right));
    ASSERT_GT(loudest, 0.01f);
    float worst = 0.0f;
    for (int i = 0; i < kFrames; ++i)
        worst = std::max({worst, std::fabs(together.left[size_t(i)] - sum.left[size_t(i)]),
                          std::fabs(together.right[size_t(i)] - sum.right[size_t(i)])});
    EXPECT_LT(20.0 * std::log10(std::max(worst, 1e-30f) / loudest), -60.0);
}

// Below its low mark a pool asks the streaming thread for more, so that
// what the audio thread takes is never made there.
TEST_F(SamplerTest, ADryingPoolIsToppedUpByTheStreamingThread) {
    Vyk::SamplerVoicePool& players = Vyk::SamplerVoicePool::instance();
    Vyk::RawDataSourcePool& sources = Vyk::RawDataSourcePool::instance();
    std::vector<Vyk::SamplerVoice*> takenPlayers;
    std::vector<Vyk::RawDataSource*> takenSources;
    // As many as take each pool below its low mark; counted before taking,
    // since the streaming thread may top a pool up meanwhile.
    const size_t playersToTake = players.size() + 1 - std::min(players.size() + 1, Vyk::SamplerVoicePool::kLowMark);
    const size_t sourcesToTake = sources.size() + 1 - std::min(sources.size() + 1, Vyk::RawDataSourcePool::kLowMark);
    takenPlayers.reserve(playersToTake);
    takenSources.reserve(sourcesToTake);
    const size_t madePlayers = players.made(), madeSources = sources.made();
    {
        TestSupport::ScopedAllocationCounter counter;
        for (size_t i = 0; i < playersToTake; ++i) takenPlayers.push_back(players.take());
        for (size_t i = 0; i < sourcesToTake; ++i) takenSources.push_back(sources.take());
        EXPECT_EQ(counter.count(), 0u);
    }
    (void)TestSupport::eventually([&] {
        return players.size() >= Vyk::SamplerVoicePool::kLowMark && sources.size() >= Vyk::RawDataSourcePool::kLowMark;
    });
    EXPECT_GE(players.size(), Vyk::SamplerVoicePool::kLowMark);
    EXPECT_GE(sources.size(), Vyk::RawDataSourcePool::kLowMark);
    EXPECT_GT(players.made(), madePlayers);
    EXPECT_GT(sources.made(), madeSources);
    for (Vyk::SamplerVoice* p : takenPlayers) players.put(p);
    for (Vyk::RawDataSource* s : takenSources) sources.put(s);
}

// A WAV file of the disk (dropped on the editor) plays like a content
// sample: a note starts from memory with nothing allocated and the file
// opened later, off the audio thread; dropping the file again once it has
// changed leaves a sounding note on what it started with, and the next note
// plays the new frames.
TEST_F(SamplerTest, ADroppedFilePlaysFromMemoryAndANoteKeepsWhatItStartedWith) {
    ASSERT_TRUE(loadMultisample("Looped Pad"));
    const std::string path = dir.path() + "/Take 1.wav";
    TestSupport::writeWav(path, TestSupport::sineWav(440.0, 48000, 48000, 0.5f));
    ASSERT_EQ("", dropOn(sampler, path));
    // The frames the region plays stay readable: a waveform view shows them.
    {
        std::unique_ptr<Corvane::SampleProvider> shown(sampler->getWaveformProvider(0, 0, 0));
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(shown->getNumChannels(), 1);
        EXPECT_EQ(shown->getNumberOfSamples(), 48000u);
    }

    Vyk::SampleStreamerThread::instance().pause(true);
    size_t allocations = 0;
    {
        TestSupport::ScopedAllocationCounter counter;
        noteOn(60);
        allocations = counter.count();
    }
    EXPECT_EQ(allocations, 0u);
    Vyk::Sampler::Voice* voice = voiceOfKey(sampler, 60);
    ASSERT_NE(voice, nullptr);
    ASSERT_EQ(voice->players().size(), 1u);
    auto* source = dynamic_cast<Vyk::RawDataSource*>(voice->players()[0]->getSampleDataSource());
    ASSERT_NE(source, nullptr);
    EXPECT_TRUE(source->isOpenPending()) << "the file was opened on the audio thread";
    Vyk::SampleStreamerThread::instance().pause(false);
    EXPECT_NEAR(dominantFrequency(slice(render(16384).left, 8192, 8192), 48000.0), 440.0, 10.0);

    // The same path again, now an octave up, while the note sounds.
    TestSupport::writeWav(path, TestSupport::sineWav(880.0, 48000, 48000, 0.5f));
    ASSERT_EQ("", dropOn(sampler, path));
    const Stereo held = render(8192);
    EXPECT_NEAR(dominantFrequency(held.left, 48000.0), 440.0, 10.0) << "the sounding note changed its sample";
    EXPECT_GT(rms(held.left), 0.05);
    noteOff(60);
    silence();
    noteOn(60);
    EXPECT_NEAR(dominantFrequency(slice(render(16384).left, 8192, 8192), 48000.0), 880.0, 10.0);
    silence();
}

// The looped pad fits the sampler's memory budget: its stream (up to the
// loop's end, crossfade included) is read once when the multisample loads,
// and 48 notes play it from memory for three seconds, many laps of its
// loop: no player asks for a read or opens the file, no player's ring
// takes memory, and every note sounds to the end.
TEST_F(SamplerTest, ALoopedSampleWithinTheBudgetPlaysFromMemoryForEveryNote) {
    ASSERT_TRUE(loadMultisample("Looped Pad"));
    const Vyk::Sampler::PreparedSet* set = sampler->currentSet();
    ASSERT_NE(set, nullptr);
    ASSERT_EQ(set->samples.size(), 1u);
    EXPECT_TRUE(set->samples[0].resident);
    EXPECT_TRUE(set->samples[0].shape.looped());
    EXPECT_GT(set->residentBytes, 0u);
    EXPECT_LE(set->residentBytes, Vyk::Sampler::PreparedSet::kResidentBudgetBytes);
    layer->setPolyphony(48);
    // Rings that other notes left resident go back to the system first.
    Vyk::SampleStreamerThread& thread = Vyk::SampleStreamerThread::instance();
    thread.requestRingRelease();
    ASSERT_TRUE(TestSupport::eventually([&] { return thread.restingRings() == 0; }));

    for (int k = 0; k < 48; ++k) noteOn(uint8_t(36 + k), 100);
    const Stereo out = render(3 * int(kRate));
    Corvane::IVoiceManager* manager = sampler->getVoiceManager();
    ASSERT_EQ(manager->getNumPlayingVoices(), 48);
    const long page = sysconf(_SC_PAGESIZE);
    const size_t bytes = Vyk::SampleStreamer::kRingSize * sizeof(float);
    std::vector<unsigned char> pages((bytes + size_t(page) - 1) / size_t(page));
    size_t players = 0, residentRingPages = 0;
    for (int i = 0; i < manager->getNumPlayingVoices(); ++i)
        for (Vyk::SamplerVoice* p : static_cast<Vyk::Sampler::Voice*>(manager->getPlayingVoice(size_t(i)))->players()) {
            ++players;
            EXPECT_TRUE(p->streamer.inMemory());
            EXPECT_EQ(p->streamer.pendingReads(), 0);
            EXPECT_EQ(p->streamer.underruns(), 0u);
            auto* source = dynamic_cast<Vyk::RawDataSource*>(p->getSampleDataSource());
            ASSERT_NE(source, nullptr);
            EXPECT_TRUE(source->isOpenPending()) << "a player opened the file";
            ASSERT_EQ(mincore(const_cast<float*>(p->streamer.ring()), bytes, pages.data()), 0);
            for (unsigned char c : pages) residentRingPages += c & 1;
        }
    EXPECT_EQ(players, 48u);
    EXPECT_EQ(residentRingPages, 0u);
    const size_t window = size_t(kRate) / 10;
    for (size_t from = 0; from + window <= out.left.size(); from += window)
        ASSERT_GT(rms(slice(out.left, from, window)), 0.05) << "silent from frame " << from;
    silence();
}

// A short sample is held in memory; one whose frames take more than a
// region's share of the budget streams, so that loading it reads only its
// heads, and still sounds. A mono sample of n frames takes 4 n bytes.
TEST_F(SamplerTest, OnlyASampleWithinARegionsShareIsHeldInMemory) {
    ASSERT_TRUE(loadMultisample("Looped Pad"));
    const size_t share = Vyk::Sampler::PreparedSet::kResidentStreamMaxBytes / sizeof(float);
    const struct {
        const char* name;
        size_t frames;
        bool resident;
    } cases[] = {
        {"one second", 48000, true},
        {"just within the share", share, true},
        {"just beyond it", share + 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.path() + "/" + c.name + ".wav";
        TestSupport::writeWav(path, TestSupport::sineWav(440.0, 48000, int(c.frames), 0.5f));
        ASSERT_EQ("", dropOn(sampler, path));
        const Vyk::Sampler::PreparedSet* set = sampler->currentSet();
        ASSERT_NE(set, nullptr);
        ASSERT_EQ(set->samples.size(), 1u);
        EXPECT_TRUE(set->samples[0].preloaded);
        EXPECT_EQ(set->samples[0].resident, c.resident);
        EXPECT_EQ(set->residentBytes, c.resident ? c.frames * sizeof(float) : 0u);
        noteOn(60);
        const Stereo out = render(16384);
        EXPECT_NEAR(dominantFrequency(slice(out.left, 4096, 8192), 48000.0), 440.0, 10.0);
        silence();
    }
}

// A multisample asks the store for warm rings for the players its notes
// may stream at once (the polyphony times the regions a note starts that
// stream from the disk), none for samples held in memory; a note of a
// streaming sample then plays from a ring the store had warmed.
TEST_F(SamplerTest, WarmRingsAreWantedOnlyForRegionsThatStream) {
    Vyk::SampleStreamerThread& thread = Vyk::SampleStreamerThread::instance();
    Vyk::WarmRingStore& store = thread.rings();
    layer->setPolyphony(8);
    ASSERT_TRUE(loadMultisample("Looped Pad"));
    EXPECT_EQ(sampler->ringDemand(), 0u) << "held in memory";
    EXPECT_EQ(store.demand(), 0u);

    const std::string path = dir.path() + "/long.wav";
    const size_t frames = Vyk::Sampler::PreparedSet::kResidentStreamMaxBytes / sizeof(float) + 1;
    TestSupport::writeWav(path, TestSupport::sineWav(440.0, 48000, int(frames), 0.5f));
    ASSERT_EQ("", dropOn(sampler, path));
    ASSERT_FALSE(sampler->currentSet()->samples[0].resident);
    EXPECT_EQ(sampler->ringDemand(), 8u);
    EXPECT_EQ(store.demand(), 8u);
    ASSERT_TRUE(SamplerRings::warmTheWantedRings(store));
    ASSERT_GE(store.stored(), 8u);
    // Resting players' own rings give their pages back: the note's player
    // has none of its own.
    thread.requestRingRelease();
    ASSERT_TRUE(TestSupport::eventually([&] { return thread.restingRings() == 0; }));
    const uint64_t warmed = store.warmed();

    noteOn(60);
    EXPECT_NEAR(dominantFrequency(slice(render(32768).left, 16384, 16384), 48000.0), 440.0, 10.0);
    EXPECT_EQ(store.taken(), 1u);
    EXPECT_EQ(store.warmed(), warmed) << "no ring warmed for the note";
    noteOff(60);
    silence();

    ASSERT_TRUE(loadMultisample("Looped Pad"));
    EXPECT_EQ(store.demand(), 0u);
}

// Each drop reads the file anew; what an earlier drop read is let go once
// the region plays the new one: a hundred drops of a 32 MB file onto one
// region hold about what one drop holds, by the sampler's own count and by
// the process's resident memory. (A minute of reading: slow.)
class SlowSamplerTest : public SamplerTest {};

TEST_F(SlowSamplerTest, AHundredDropsOfALargeFileHoldWhatOneDropHolds) {
    // One thread reads here; a race checker's shadow memory would only blur
    // the resident count, and its pace make the minute many.
    if (PLUMROSE_TEST_TSAN) GTEST_SKIP() << "memory is measured without ThreadSanitizer";
    // 32 MB of 16-bit stereo at 48 kHz: 64 MB of frames once read.
    const uint32_t dataBytes = 32u << 20;
    const std::string path = dir.path() + "/Long Take.wav";
    {
        auto le32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
        std::ofstream out(path, std::ios::binary);
        out << "RIFF" << le32(36 + dataBytes) << "WAVEfmt " << le32(16) << std::string("\x01\x00\x02\x00", 4)
            << le32(48000) << le32(48000 * 4) << std::string("\x04\x00\x10\x00", 4) << "data" << le32(dataBytes);
        std::vector<char> block(1 << 20);
        for (size_t i = 0; i < block.size(); ++i) block[i] = char(i * 7);
        for (uint32_t written = 0; written < dataBytes; written += uint32_t(block.size()))
            out.write(block.data(), std::streamsize(block.size()));
    }
    const size_t limit = size_t(64) << 20;
    Vyk::DroppedSamples& store = Vyk::DroppedSamples::instance();
    // On a busy machine the idle-priority cache warmer gets no time: what it
    // would be handed stays queued, so nothing of a drop may wait there.
    Vyk::SampleCacheWarmer& warmer = Vyk::SampleCacheWarmer::instance();
    warmer.pause(true);
    struct Resume {
        Vyk::SampleCacheWarmer& warmer;
        ~Resume() { warmer.pause(false); }
    } resume{warmer};
    ASSERT_EQ("", dropOn(sampler, path));
    const size_t heldAfterOne = store.heldBytes();
    const size_t residentAfterOne = residentBytes();
    EXPECT_GE(heldAfterOne, size_t(dataBytes) * 2);
    for (int i = 1; i < 100; ++i) ASSERT_EQ("", dropOn(sampler, path)) << i;
    EXPECT_LE(store.heldBytes(), heldAfterOne + limit);
    EXPECT_GE(store.heldBytes(), size_t(dataBytes) * 2) << "the frames the region plays were let go";
    EXPECT_LE(residentBytes(), residentAfterOne + limit);
    EXPECT_EQ(0u, warmer.pending()) << "frames in memory are never handed to the warmer";
    // The last drop is what the region plays.
    noteOn(60);
    EXPECT_GT(rms(render(4800).left), 0.01);
    noteOff(60);
    silence();
}
