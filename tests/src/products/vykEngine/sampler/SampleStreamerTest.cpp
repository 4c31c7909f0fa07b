// The disk streamer, its request thread and the preloader: what a start
// reads in place and queues, when reads are asked for, silence instead of a
// wait for the disk, the ring's memory, the request ring's limit, and the
// preloader's use counts.

#include "src/products/vykEngine/sampler/sampleStreamer.h"

#include "src/products/vykEngine/sampler/PlayerFixture.h"
#include "src/products/vykEngine/sampler/WarmRings.h"
#include "support/Eventually.h"
#include "support/Gate.h"
#include "support/Sanitizers.h"
#include "support/ThreadScheduling.h"
#include "support/WaitCounter.h"
#include "patterns/Singleton.h"
#include "support/TempDir.h"
#include "xplatform/CrossPlatform.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

using namespace SamplerTest;

namespace {

// Waits (at most 10 s) until no read of the streamer is pending: woken as
// the streaming thread serves.
bool settle(const Vyk::SampleStreamer& s) {
    return Vyk::SampleStreamerThread::instance().waitUntil(
        [&s] { return s.pendingReads() == 0; }, std::chrono::steady_clock::now() + std::chrono::seconds(10));
}

}  // namespace

class StreamerTest : public PlayerTest {
protected:
    ~StreamerTest() override { Vyk::SampleStreamerThread::instance().pause(false); }

    Vyk::RawDataSource& source(const std::string& name) {
        sources.emplace_back(new Vyk::RawDataSource());
        EXPECT_TRUE(sources.back()->setFileSource(&expansion(), "samples/" + name + ".vyks"));
        return *sources.back();
    }
    std::vector<std::unique_ptr<Vyk::RawDataSource>> sources;
};

TEST_F(StreamerTest, AStartPlaysTheHeadWhereItLiesAndQueuesAShortFirstRead) {
    const std::vector<float> data = noiseFrames(300000, 2);
    writeFloats("stereo", data, 2);
    Vyk::RawDataSource& src = source("stereo");
    Vyk::SampleStreamer s;
    s.setDataSource(&src, nullptr);
    Vyk::SampleStreamerThread::instance().pause(true);
    s.start(0, data.data(), 8192, false);
    EXPECT_EQ(s.available(), 16384u);
    EXPECT_EQ(s.pendingReads(), 1);
    EXPECT_EQ(Vyk::SampleStreamerThread::instance().waitingRequests(), 1u);
    EXPECT_EQ(src.position, 8192u);
    // The head is read in place, not copied.
    float scratch[Vyk::SampleStreamer::kScratchFloats];
    EXPECT_EQ(s.window(1024, 0, 1, scratch, false).data, data.data());
    Vyk::SampleStreamerThread::instance().pause(false);
    ASSERT_TRUE(settle(s));
    const size_t first = Vyk::SampleStreamer::kFirstReadFrames;
    EXPECT_EQ(s.available(), 2 * (8192 + first));
    // The ring holds the frames after the head, in order.
    for (size_t i : {size_t(0), size_t(2 * first - 1)}) EXPECT_EQ(s.ring()[i], data[16384 + i]) << i;
    // Across the end of the head: gathered, in order.
    ASSERT_TRUE(s.advance(2 * 8191));
    const Vyk::SampleStreamer::Window w = s.window(4, 0, 1, scratch, false);
    EXPECT_EQ(w.data, scratch);
    for (size_t f = 0; f < 4; ++f) {
        EXPECT_EQ(w.data[f * w.stride + w.first], data[2 * (8191 + f)]) << f;
        EXPECT_EQ(w.data[f * w.stride + w.second], data[2 * (8191 + f) + 1]) << f;
    }
    // With the head played, the next read is asked for: half of what is
    // kept ahead on the ring's first lap.
    ASSERT_TRUE(s.advance(2));
    ASSERT_TRUE(settle(s));
    EXPECT_EQ(s.available(), 2 * (first + Vyk::SampleStreamer::kFirstLapAheadFrames / 2));
}

// Whatever the head's length (the preloader's heads are as long as what a
// first lap keeps ahead, or longer), the first read is asked for at the
// start, so that it has the whole head's time to arrive; the next one comes
// while the head still plays, and what is kept ahead counts from the head's
// end until the play position passes it.
TEST_F(StreamerTest, TheFirstReadIsAskedForAtTheStartWhateverTheHeadsLength) {
    const std::vector<float> data = noiseFrames(300000, 2);
    writeFloats("stereo", data, 2);
    const size_t first = Vyk::SampleStreamer::kFirstReadFrames;
    const size_t ahead = Vyk::SampleStreamer::kFirstLapAheadFrames;
    Vyk::SampleStreamerThread& thread = Vyk::SampleStreamerThread::instance();
    for (const long head : {8192L, Vyk::SamplePreloader::kPreloadFrames, 3 * long(ahead)}) {
        SCOPED_TRACE(head);
        Vyk::RawDataSource& src = source("stereo");
        Vyk::SampleStreamer s;
        s.setDataSource(&src, nullptr);
        thread.pause(true);
        s.start(0, data.data(), head, false);
        EXPECT_EQ(s.pendingReads(), 1);
        thread.pause(false);
        ASSERT_TRUE(settle(s));
        EXPECT_EQ(s.available(), 2 * (size_t(head) + first));
        ASSERT_TRUE(s.advance(2));
        ASSERT_TRUE(settle(s));
        EXPECT_EQ(s.available(), 2 * (size_t(head) + ahead - 1));
        EXPECT_EQ(s.ring()[2 * ahead - 1], data[2 * (size_t(head) + ahead) - 1]);
        // To the head's end nothing more is asked for; past it, the next
        // read once a read's worth has played.
        thread.pause(true);
        ASSERT_TRUE(s.advance(2 * unsigned(head - 1)));
        EXPECT_EQ(s.pendingReads(), 0);
        ASSERT_TRUE(s.advance(2 * unsigned(ahead - first)));
        EXPECT_EQ(s.pendingReads(), 1);
        thread.pause(false);
        ASSERT_TRUE(settle(s));
        EXPECT_EQ(s.available(), 2 * ahead);
    }
}

TEST_F(StreamerTest, AStartWithoutHeadReadsNothingOnTheCallingThread) {
    writeFloats("mono", noiseFrames(300000, 1), 1);
    Vyk::RawDataSource& src = source("mono");
    Vyk::SampleStreamer s;
    s.setDataSource(&src, nullptr);
    Vyk::SampleStreamerThread::instance().pause(true);
    s.start(0, nullptr, 0, false);
    EXPECT_EQ(s.available(), 0u);
    EXPECT_EQ(s.pendingReads(), 1);
    EXPECT_EQ(src.position, 0u);
    Vyk::SampleStreamerThread::instance().pause(false);
    ASSERT_TRUE(settle(s));
    EXPECT_EQ(s.available(), Vyk::SampleStreamer::kFirstReadFrames);
}

// The audio thread never waits for the disk: what has not arrived plays as
// silence at once, counted, and the sample stays in time.
TEST_F(StreamerTest, AWindowShortOfDataIsSilentAtOnceAndTheSampleStaysInTime) {
    const std::vector<float> data = noiseFrames(300000, 1);
    writeFloats("mono", data, 1);
    Vyk::RawDataSource& src = source("mono");
    Vyk::SampleStreamer s;
    s.setDataSource(&src, nullptr);
    Vyk::SampleStreamerThread::instance().pause(true);
    s.start(0, data.data(), 8192, false);
    float scratch[Vyk::SampleStreamer::kScratchFloats];
    ASSERT_TRUE(s.advance(8000));
    const uint64_t before = Vyk::SampleStreamer::totalUnderruns();
    Vyk::SampleStreamer::Window w = s.window(400, 0, 0, scratch, false);
    for (size_t f = 0; f < 400; ++f) ASSERT_EQ(w.data[f], f < 192 ? data[8000 + f] : 0.0f) << f;
    EXPECT_EQ(s.underruns(), 1u);
    EXPECT_EQ(Vyk::SampleStreamer::totalUnderruns(), before + 1);
    ASSERT_TRUE(s.advance(400));
    Vyk::SampleStreamerThread::instance().pause(false);
    ASSERT_TRUE(settle(s));
    w = s.window(100, 0, 0, scratch, false);
    for (size_t f = 0; f < 100; ++f) ASSERT_EQ(w.data[f], data[8400 + f]) << f;
    EXPECT_EQ(s.underruns(), 1u);
    // Past the end of a sample the silence is the sample's own: no underrun.
    const std::vector<float> tail = noiseFrames(5000, 1);
    writeFloats("short", tail, 1);
    Vyk::RawDataSource& shortSource = source("short");
    Vyk::SampleStreamer t;
    t.setDataSource(&shortSource, nullptr);
    t.start(0, tail.data(), 5000, false);
    ASSERT_TRUE(t.advance(4900));
    w = t.window(200, 0, 0, scratch, false);
    EXPECT_EQ(w.data[99], tail[4999]);
    EXPECT_EQ(w.data[100], 0.0f);
    EXPECT_EQ(t.underruns(), 0u);
}

// Offline a window waits for its reads however long the streaming thread
// takes to come round to them, as long as it serves: here three seconds of
// hand-backs, each served slowly, are queued ahead of the first read. A
// thread that serves nothing (a read stuck on a dead disk: here a paused
// thread) is given up on, and the window is silent as in real time.
TEST_F(StreamerTest, AnOfflineWindowWaitsWhileTheThreadServesAndNotForAThreadThatStalls) {
    const std::vector<float> data = noiseFrames(100000, 1, 31);
    writeFloats("queued", data, 1);
    Vyk::SampleStreamerThread& thread = Vyk::SampleStreamerThread::instance();
    // Each request served takes 10 ms at least: the top-up after it is slowed
    // by something maintained that asks for the next top-up at every call.
    struct Slow : Vyk::SampleStreamerThread::Maintained {
        Vyk::SampleStreamerThread* thread = nullptr;
        void topUp() override {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            thread->requestTopUp();
        }
    } slow;
    slow.thread = &thread;
    Vyk::SampleStreamer filler;
    thread.pause(true);
    for (int i = 0; i < 300; ++i) ASSERT_TRUE(filler.scheduleRelease());
    Vyk::SamplerVoice* p = player("queued", 440.0, 440.0f, 44100);
    thread.addMaintained(&slow);
    thread.requestTopUp();
    thread.pause(false);
    const Rendered out = render(p, 20000, 512);
    for (size_t f = 0; f < out.left.size(); ++f) ASSERT_EQ(out.left[f], data[f]) << "frame " << f;
    EXPECT_EQ(p->streamer.underruns(), 0u);
    thread.removeMaintained(&slow);
    ASSERT_TRUE(settle(filler));

    Vyk::RawDataSource& src = source("queued");
    Vyk::SampleStreamer stalled;
    stalled.setDataSource(&src, nullptr);
    thread.pause(true);
    stalled.start(0, nullptr, 0, false);
    float scratch[Vyk::SampleStreamer::kScratchFloats];
    const Vyk::SampleStreamer::Window w = stalled.window(100, 0, 0, scratch, true);
    for (size_t f = 0; f < 100; ++f) ASSERT_EQ(w.data[f], 0.0f) << f;
    EXPECT_EQ(stalled.underruns(), 1u);
    thread.pause(false);
    ASSERT_TRUE(settle(stalled));
}

// The audio thread only counts its underruns; the log hears of them with
// their number, at most once a minute, and only when there are new ones.
TEST_F(StreamerTest, UnderrunsReachTheLogWithTheirNumberAtMostOnceAMinute) {
    const std::string logFile = dir.file("user/Plumrose 2.log");
    const std::string previousLog = CrossPlatformSetLogFile(logFile);
    const std::vector<float> data = noiseFrames(300000, 1);
    writeFloats("mono", data, 1);
    Vyk::RawDataSource& src = source("mono");
    float scratch[Vyk::SampleStreamer::kScratchFloats];
    // A window short of data: one underrun.
    auto underrun = [&] {
        Vyk::SampleStreamer s;
        s.setDataSource(&src, nullptr);
        Vyk::SampleStreamerThread::instance().pause(true);
        s.start(0, data.data(), 8192, false);
        ASSERT_TRUE(s.advance(8000));
        s.window(400, 0, 0, scratch, false);
        ASSERT_EQ(s.underruns(), 1u);
        Vyk::SampleStreamerThread::instance().pause(false);
        ASSERT_TRUE(settle(s));
    };
    // A clock far from whatever the process told before.
    const uint64_t start = uint64_t(1) << 50;
    const uint64_t minute = Vyk::SampleStreamer::kUnderrunLogIntervalMs;
    underrun();
    const std::string first = Vyk::SampleStreamer::logUnderruns(start);
    EXPECT_NE(first.find(std::to_string(Vyk::SampleStreamer::totalUnderruns()) + " times in this session"),
              std::string::npos)
        << first;
    EXPECT_EQ(Vyk::SampleStreamer::logUnderruns(start + 2 * minute), "") << "nothing new, nothing said";
    underrun();
    underrun();
    EXPECT_EQ(Vyk::SampleStreamer::logUnderruns(start + minute / 2), "") << "not within the minute";
    const std::string second = Vyk::SampleStreamer::logUnderruns(start + minute);
    EXPECT_NE(second.find("(2 since the last report)"), std::string::npos) << second;
    const std::string log = TestSupport::readFile(logFile);
    EXPECT_NE(log.find(first), std::string::npos) << log;
    EXPECT_NE(log.find(second), std::string::npos) << log;
    CrossPlatformSetLogFile(previousLog);
}

// The pages of a ring the system holds in memory now.
long residentPages(const float* ring) {
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    const size_t bytes = Vyk::SampleStreamer::kRingSize * sizeof(float);
    std::vector<unsigned char> pages(bytes / page);
    EXPECT_EQ(mincore(const_cast<float*>(ring), bytes, pages.data()), 0);
    return long(std::count_if(pages.begin(), pages.end(), [](unsigned char p) { return (p & 1) != 0; }));
}
long residentPages(const Vyk::SampleStreamer& s) { return residentPages(s.ring()); }
long ringPages() { return long(Vyk::SampleStreamer::kRingSize * sizeof(float) / size_t(sysconf(_SC_PAGESIZE))); }

// Waits (at most the hang guard) until `done`.
bool waitUntil(const std::function<bool()>& done) { return TestSupport::eventually(done); }

// Every resting ring gives its pages back, and so does every warm ring of
// the store beyond the demands (all of them while no sampler wants any).
bool releaseRestingRings() {
    Vyk::SampleStreamerThread& thread = Vyk::SampleStreamerThread::instance();
    thread.requestRingRelease();
    return waitUntil([&] {
        return thread.restingRings() == 0 && thread.rings().warmRings() <= thread.rings().demand();
    });
}

// A ring's memory is the system's until the streaming thread writes into
// it, and goes back when its player is done with it: a few seconds after
// the player has returned to its pool, or at once when asked.
TEST_F(StreamerTest, ARingIsResidentOnlyWhileItStreams) {
    const std::vector<float> data = noiseFrames(300000, 2);
    writeFloats("stereo", data, 2);
    // Warm rings that earlier cases left in the store (no sampler wants
    // them now) go first: the player streams into its own ring.
    ASSERT_TRUE(releaseRestingRings());
    Vyk::RawDataSource& src = source("stereo");
    Vyk::SampleStreamer s;
    EXPECT_EQ(residentPages(s), 0);
    s.setDataSource(&src, nullptr);
    s.start(0, data.data(), 8192, false);
    ASSERT_TRUE(settle(s));
    ASSERT_TRUE(s.advance(2));
    ASSERT_TRUE(settle(s));
    EXPECT_GT(residentPages(s), 0);
    s.releaseRing();
    EXPECT_EQ(residentPages(s), 0);

    Vyk::SamplerVoice* p = player("stereo", 440.0, 440.0f, 44100);
    render(p, 100000);
    releaseAll();
    Vyk::SampleStreamerThread& thread = Vyk::SampleStreamerThread::instance();
    EXPECT_GT(residentPages(p->streamer), 0) << "resting in the pool";
    EXPECT_GT(thread.restingRings(), 0u);
    thread.requestRingRelease();
    EXPECT_TRUE(thread.waitUntil([&thread] { return thread.restingRings() == 0; },
                                 std::chrono::steady_clock::now() + std::chrono::seconds(10)));
    EXPECT_EQ(residentPages(p->streamer), 0);
}

// A stream whose own ring has no pages takes a warm ring of the store
// (every page already given, before any read wrote into it), plays the
// sample through it lap after lap, and gives it back when its player
// returns to the pool: the store warmed no ring for it.
TEST_F(StreamerTest, AStreamTakesAWarmRingFromTheStoreAndGivesItBack) {
    const std::vector<float> data = noiseFrames(300000, 1, 7);
    writeFloats("long", data, 1);
    ASSERT_TRUE(releaseRestingRings());
    Vyk::SampleStreamerThread& thread = Vyk::SampleStreamerThread::instance();
    Vyk::WarmRingStore& store = thread.rings();
    const int owner = 0;
    store.setDemand(&owner, 2);
    ASSERT_TRUE(SamplerRings::warmTheWantedRings(store));
    ASSERT_GE(store.stored(), 2u);
    const uint64_t warmed = store.warmed();
    const size_t stored = store.stored();

    thread.pause(true);  // no read writes into the ring before it is looked at
    Vyk::SamplerVoice* p = player("long", 440.0, 440.0f, 44100);
    const float* ring = p->streamer.ring();
    EXPECT_TRUE(store.holds(ring));
    EXPECT_EQ(store.stored(), stored - 1);
    EXPECT_EQ(store.taken(), 1u);
    EXPECT_EQ(residentPages(ring), ringPages()) << "warm before any read";
    thread.pause(false);
    // More than a lap of the ring (2^17 frames of one channel).
    const Rendered out = render(p, 200000);
    for (size_t f = 0; f < out.left.size(); ++f) ASSERT_EQ(out.left[f], data[f]) << "frame " << f;

    releaseAll();
    EXPECT_FALSE(store.holds(p->streamer.ring())) << "the player streams into its own ring again";
    EXPECT_EQ(store.stored(), stored);
    EXPECT_EQ(store.taken(), 0u);
    EXPECT_EQ(store.warmed(), warmed);
    EXPECT_EQ(residentPages(p->streamer), 0) << "its own ring was never written";
    store.setDemand(&owner, 0);
}

// Warm rings beyond the demands keep their pages for the rest after the
// demand fell, then give them back; those the demands still cover stay.
// A demand beyond the store is the store.
TEST_F(StreamerTest, WarmRingsBeyondTheDemandGoAfterTheRest) {
    ASSERT_TRUE(releaseRestingRings());
    Vyk::WarmRingStore& store = Vyk::SampleStreamerThread::instance().rings();
    const int owner = 0, other = 0;
    store.setDemand(&owner, 3);
    ASSERT_TRUE(SamplerRings::warmTheWantedRings(store));
    ASSERT_EQ(store.stored(), 3u);
    store.setDemand(&owner, 1);
    const double fell = Vyk::WarmRingStore::clock();
    store.releaseRested(fell + Vyk::WarmRingStore::kRestSeconds - 1.0, false);
    EXPECT_EQ(store.stored(), 3u) << "resting";
    store.releaseRested(fell + Vyk::WarmRingStore::kRestSeconds + 1.0, false);
    EXPECT_EQ(store.stored(), 1u);
    long pages = 0;
    for (int i = 0; i < int(Vyk::WarmRingStore::kRings); ++i) pages += residentPages(store.ring(i));
    EXPECT_EQ(pages, ringPages()) << "the pages of the rings given back went";

    store.setDemand(&other, 10 * Vyk::WarmRingStore::kRings);
    EXPECT_EQ(store.demand(), Vyk::WarmRingStore::kRings);
    store.setDemand(&other, 0);
    store.setDemand(&owner, 0);
    EXPECT_EQ(store.demand(), 0u);
    store.releaseRested(Vyk::WarmRingStore::clock(), true);
}

TEST_F(StreamerTest, AShortSampleQueuesNothingAndEndsOnItsLastSample) {
    const std::vector<float> data = noiseFrames(5000, 2);
    writeFloats("short", data, 2);
    Vyk::RawDataSource& src = source("short");
    Vyk::SampleStreamer s;
    s.setDataSource(&src, nullptr);
    s.start(0, data.data(), 5000, false);
    EXPECT_EQ(s.pendingReads(), 0);
    EXPECT_EQ(s.samplesLeftToRead(), 0u);
    for (int i = 0; i < 9; ++i) ASSERT_TRUE(s.advance(1000));
    EXPECT_FALSE(s.advance(1000));  // consumes the last of the 10,000 samples
    EXPECT_EQ(s.pendingReads(), 0);
}

TEST_F(StreamerTest, ThePlayHeadWrapsInsideTheLoop) {
    writeFloats("loop", noiseFrames(4000, 1), 1);
    Vyk::RawDataSource& src = source("loop");
    src.loopStart = 1000;
    src.loopEnd = 2000;
    Vyk::SampleStreamer s;
    s.setDataSource(&src, nullptr);
    s.start(0, nullptr, 0, false);
    ASSERT_TRUE(s.advance(2000));
    EXPECT_EQ(s.getPlayHead(), 1000);
    ASSERT_TRUE(s.advance(10));
    EXPECT_EQ(s.getPlayHead(), 1010);
}

TEST_F(StreamerTest, AFullRequestRingDropsAndCountsTheRequest) {
    const std::vector<float> data = noiseFrames(300000, 1);
    writeFloats("mono", data, 1);
    Vyk::SampleStreamerThread& thread = Vyk::SampleStreamerThread::instance();
    thread.pause(true);
    const uint32_t room = Vyk::SampleStreamerThread::kRequestRingSize;
    for (uint32_t i = 0; i < room; ++i) ASSERT_TRUE(thread.requestHeadRelease(nullptr));
    EXPECT_EQ(thread.waitingRequests(), room);
    EXPECT_FALSE(thread.requestHeadRelease(nullptr));

    // A player's release is still queued, and is done on the streaming
    // thread once it runs: handing it back to the caller (the audio thread)
    // would close files and free memory there.
    struct Completion : Vyk::SampleStreamer::CompletionCallback {
        std::atomic<int> calls{0};
        std::atomic<bool> onCaller{false};
        std::thread::id caller = std::this_thread::get_id();
        void whenStreamingCompleted() override {
            if (std::this_thread::get_id() == caller) onCaller = true;
            ++calls;
        }
    } completion;
    Vyk::SampleStreamer filler;
    filler.setDataSource(nullptr, &completion);
    EXPECT_TRUE(filler.scheduleRelease());
    EXPECT_EQ(filler.pendingReads(), 1);
    EXPECT_EQ(completion.calls.load(), 0);

    Vyk::RawDataSource& src = source("mono");
    Vyk::SampleStreamer s;
    s.setDataSource(&src, nullptr);
    const uint64_t dropped = thread.droppedRequests();
    s.start(0, data.data(), 8192, false);
    EXPECT_EQ(s.pendingReads(), 0);
    EXPECT_EQ(thread.droppedRequests(), dropped + 1);
    thread.pause(false);
    EXPECT_TRUE(settle(filler));
    thread.drain();  // the ring of reads too, before it is paused again
    EXPECT_EQ(thread.waitingRequests(), 0u);
    EXPECT_EQ(completion.calls.load(), 1);
    EXPECT_FALSE(completion.onCaller.load());
    // Nothing was asked for: the next advance asks again, and until the read
    // is served the frames after the head are silence (counted).
    thread.pause(true);
    ASSERT_TRUE(s.advance(8192));
    EXPECT_EQ(s.pendingReads(), 1);
    float scratch[Vyk::SampleStreamer::kScratchFloats];
    EXPECT_EQ(s.window(16, 0, 0, scratch, false).data[0], 0.0f);
    EXPECT_EQ(s.underruns(), 1u);
    thread.pause(false);
    EXPECT_TRUE(settle(s));
    EXPECT_EQ(s.window(16, 0, 0, scratch, false).data[0], data[8192]);
}

// A player lets go (queues its hand-back) just after the streaming thread
// took the count of its pending requests to zero for an earlier read, while
// that read's completion is still under way: the completion must not hand
// the player back with its hand-back still queued, or the player's next
// note would share the stream with a request it never made. The test's
// player holds the streaming thread inside any completion it is told of
// until the hand-back is queued; it must be told once, after the hand-back
// was served. When the ring of hand-backs is full, the player marks its
// hand-back itself: told after the read still pending, or at once by its
// own hand when none is.
TEST_F(StreamerTest, APlayerIsHandedBackOnlyOnceItsHandBackIsServed) {
    const std::vector<float> data = noiseFrames(300000, 1);
    writeFloats("mono", data, 1);
    Vyk::RawDataSource& src = source("mono");
    Vyk::SampleStreamerThread& thread = Vyk::SampleStreamerThread::instance();
    struct Player : Vyk::SampleStreamer::CompletionCallback {
        const Vyk::SampleStreamer* streamer = nullptr;
        TestSupport::Gate handBackQueued;
        std::atomic<int> calls{0};
        // Told while a request of the streamer was still pending.
        std::atomic<int> early{0};
        void whenStreamingCompleted() override {
            handBackQueued.wait();
            if (streamer->pendingReads() != 0) ++early;
            ++calls;
        }
    } player;
    Vyk::SampleStreamer s;
    player.streamer = &s;
    s.setDataSource(&src, &player);
    s.start(0, data.data(), 8192, false);
    const bool readServed = settle(s);
    // The first read was served and its count fell: the streaming thread is
    // now held inside any completion that read calls, and the hand-back
    // comes behind it.
    const bool queued = s.scheduleRelease();
    player.handBackQueued.open();
    ASSERT_TRUE(readServed);
    ASSERT_TRUE(queued);
    ASSERT_TRUE(settle(s));
    thread.drain();
    EXPECT_EQ(player.early.load(), 0) << "handed back while its hand-back was still queued";
    EXPECT_EQ(player.calls.load(), 1);

    // The fallback of a full ring of hand-backs: a read still pending tells
    // the player once it is done; with none pending the caller completes.
    thread.pause(true);
    s.setDataSource(&src, &player);
    s.start(0, data.data(), 8192, false);
    ASSERT_EQ(s.pendingReads(), 1);
    EXPECT_FALSE(s.markHandBack());
    EXPECT_EQ(s.pendingReads(), 1);
    thread.pause(false);
    ASSERT_TRUE(settle(s));
    thread.drain();
    EXPECT_EQ(player.calls.load(), 2);
    EXPECT_EQ(player.early.load(), 0);
    EXPECT_TRUE(s.markHandBack());
    EXPECT_EQ(s.pendingReads(), 0);
    thread.drain();
    EXPECT_EQ(player.calls.load(), 2);
}

TEST_F(StreamerTest, PreloadedHeadsAreCountedAndGoWithTheirLastRelease) {
    const std::vector<float> data = noiseFrames(20000, 2);
    writeFloats("head", data, 2);
    Vyk::SampleMetaData* meta = Vyk::SampleMetaData::lookupMetaData(&expansion(), "samples/head.vyks", true);
    Vyk::SampleFile file(meta);
    ASSERT_TRUE(file.open(expansion().getFileSystem()));
    Vyk::SamplePreloader& preloader = Vyk::SamplePreloader::instance();
    const size_t before = preloader.size();
    preloader.preload(file, 15000);
    preloader.preload(file, 15000);
    preloader.preload(file, 0);
    EXPECT_EQ(preloader.size(), before + 2);
    {
        Vyk::SamplePreloader::ReadScope scope;
        const auto* late = scope.get(meta, 15000);
        ASSERT_NE(late, nullptr);
        EXPECT_EQ(late->numFrames(), 5000);  // up to the end of the sample
        EXPECT_EQ(late->uses(), 2);
        EXPECT_EQ(late->frames()[0], data[30000]);
        const auto* head = scope.get(meta, 0);
        ASSERT_NE(head, nullptr);
        EXPECT_EQ(head->numFrames(), Vyk::SamplePreloader::kPreloadFrames);
        EXPECT_EQ(head->frames()[2 * 8191 + 1], data[2 * 8191 + 1]);
        EXPECT_EQ(scope.get(meta, 1), nullptr);
    }
    preloader.release(meta, 15000);
    EXPECT_EQ(preloader.size(), before + 2);
    preloader.release(meta, 15000);
    EXPECT_EQ(preloader.size(), before + 1);
    {
        Vyk::SamplePreloader::ReadScope scope;
        EXPECT_EQ(scope.get(meta, 15000), nullptr);
    }
    preloader.release(meta, 15000);  // nothing left to release: no change
    preloader.release(meta, 0);
    EXPECT_EQ(preloader.size(), before);
}

TEST_F(StreamerTest, LookupsStayValidWhileHeadsComeAndGo) {
    // One thread looks heads up and reads them whole while another preloads
    // and releases them.
    writeFloats("a", noiseFrames(9000, 1, 1), 1);
    writeFloats("b", noiseFrames(9000, 1, 2), 1);
    Vyk::SampleMetaData* a = Vyk::SampleMetaData::lookupMetaData(&expansion(), "samples/a.vyks", true);
    Vyk::SampleMetaData* b = Vyk::SampleMetaData::lookupMetaData(&expansion(), "samples/b.vyks", true);
    Vyk::SampleFile fa(a), fb(b);
    ASSERT_TRUE(fa.open(expansion().getFileSystem()) && fb.open(expansion().getFileSystem()));
    Vyk::SamplePreloader& preloader = Vyk::SamplePreloader::instance();
    std::atomic<bool> done{false};
    std::atomic<long> seen{0};
    std::thread reader([&] {
        while (!done.load()) {
            Vyk::SamplePreloader::ReadScope scope;
            for (auto* m : {a, b}) {
                if (const auto* head = scope.get(m, 0)) {
                    float sum = 0.0f;
                    for (long i = 0; i < head->numFrames(); ++i) sum += head->frames()[i];
                    if (sum != 12345.0f) seen.fetch_add(1);
                }
            }
        }
    });
    for (int i = 0; i < 50; ++i) {
        preloader.preload(fa, 0);
        preloader.preload(fb, 0);
        preloader.release(a, 0);
        preloader.release(b, 0);
    }
    done = true;
    reader.join();
    {
        Vyk::SamplePreloader::ReadScope scope;
        EXPECT_EQ(scope.get(a, 0), nullptr);
        EXPECT_EQ(scope.get(b, 0), nullptr);
    }
}

TEST_F(StreamerTest, BuildingAHeadLeavesTheRestOfTheFileToTheWarmer) {
    writeFloats("long", noiseFrames(100000, 2), 2);
    writeFloats("brief", noiseFrames(5000, 2), 2);
    Vyk::SampleMetaData* longMeta = Vyk::SampleMetaData::lookupMetaData(&expansion(), "samples/long.vyks", true);
    Vyk::SampleMetaData* briefMeta = Vyk::SampleMetaData::lookupMetaData(&expansion(), "samples/brief.vyks", true);
    Vyk::SampleCacheWarmer& warmer = Vyk::SampleCacheWarmer::instance();
    Vyk::SamplePreloader& preloader = Vyk::SamplePreloader::instance();
    warmer.pause(true);
    const size_t before = warmer.pending();
    ASSERT_TRUE(preloader.preload(longMeta, expansion().getFileSystem(), 0));
    EXPECT_EQ(warmer.pending(), before + 1);
    // A second head of the same sample, and a sample no longer than a head,
    // leave nothing more to read.
    ASSERT_TRUE(preloader.preload(longMeta, expansion().getFileSystem(), 90000));
    ASSERT_TRUE(preloader.preload(briefMeta, expansion().getFileSystem(), 0));
    EXPECT_EQ(warmer.pending(), before + 1);
    {
        Vyk::SamplePreloader::ReadScope scope;
        ASSERT_NE(scope.get(longMeta, 0), nullptr);
        EXPECT_EQ(scope.get(longMeta, 0)->numFrames(), Vyk::SamplePreloader::kPreloadFrames);
    }
    preloader.release(longMeta, 0);
    preloader.release(longMeta, 90000);
    preloader.release(briefMeta, 0);
    // The warmer reads it. It runs at idle priority, which a busy machine
    // never gives any time: it is lent the default scheduling meanwhile.
    TestSupport::LentScheduling lent("cache warmer");
    warmer.pause(false);
    if (!lent) GTEST_SKIP() << "this system lets no test change a thread's scheduling; the queue is not waited for";
    EXPECT_TRUE(TestSupport::eventually([&] { return warmer.pending() == before; })) << "the warmer read nothing";
}

namespace {

size_t threadsOfThisProcess() {
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        (void)entry;
        ++count;
    }
    return count;
}

}  // namespace

// The streaming thread is a thread of its own, joined when its object goes:
// nothing of it runs on afterwards, while it was just woken included.
TEST(ThreadsSampleStreaming, TheStreamingThreadEndsWithItsObject) {
    // The pools' players hold on to the thread: they go first.
    if (Vyk::SamplerVoicePool* pool = *Vyk::SamplerVoicePool::getInstancePtr(true)) Corvane::Housekeeper::cleanup(pool);
    if (Vyk::RawDataSourcePool* pool = *Vyk::RawDataSourcePool::getInstancePtr(true))
        Corvane::Housekeeper::cleanup(pool);
    if (Vyk::SampleStreamerThread* old = *Vyk::SampleStreamerThread::getInstancePtr(true))
        Corvane::Housekeeper::cleanup(old);
    // A sanitizer's runtime starts a thread of its own with the first thread
    // made: that one is not the streaming thread's.
    std::thread([] {}).join();
    for (int round = 0; round < 20; ++round) {
        const size_t before = threadsOfThisProcess();
        Vyk::SampleStreamerThread& thread = Vyk::SampleStreamerThread::instance();
        std::thread asker([&thread] {
            for (int i = 0; i < 50; ++i) thread.requestTopUp();
        });
        asker.join();
        thread.requestTopUp();
        Corvane::Housekeeper::cleanup(&thread);
        EXPECT_EQ(*Vyk::SampleStreamerThread::getInstancePtr(true), nullptr);
        // A joined thread can stay listed a moment longer while the kernel
        // finishes its exit (a loaded machine shows it): wait for the list,
        // a thread that ran on would stay in it.
        EXPECT_TRUE(waitUntil([&] { return threadsOfThisProcess() == before; }))
            << "round " << round << ": " << threadsOfThisProcess() << " threads, " << before << " before";
    }
}

// A drain waits while the thread serves, however long the queue takes (the
// hand-backs of a thousand players on a loaded machine take seconds, and a
// pool that goes when the drain gave up early is reached by them), and gives
// up once the thread serves nothing: a stuck thread cannot hold the caller
// for good.
TEST(ThreadsSampleStreaming, ADrainWaitsWhileTheThreadServesAndGivesUpWhenItStalls) {
    Vyk::SampleStreamerThread& thread = Vyk::SampleStreamerThread::instance();
    // Each request served takes 10 ms at least: the top-up after it is slowed
    // by something maintained that asks for the next top-up at every call.
    struct Slow : Vyk::SampleStreamerThread::Maintained {
        Vyk::SampleStreamerThread* thread = nullptr;
        TestSupport::Gate gate;
        std::atomic<bool> stall{false};
        void topUp() override {
            if (stall.load()) gate.wait();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            thread->requestTopUp();
        }
    } slow;
    slow.thread = &thread;
    thread.addMaintained(&slow);
    thread.requestTopUp();
    Vyk::SampleStreamer filler;
    for (int i = 0; i < 400; ++i) EXPECT_TRUE(filler.scheduleRelease());
    thread.drain();
    EXPECT_EQ(filler.pendingReads(), 0) << "the drain gave up on a thread that was still serving";

    slow.stall = true;
    thread.requestTopUp();
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(filler.scheduleRelease());
    thread.drain();
    EXPECT_GT(filler.pendingReads(), 0) << "the drain returns once the thread serves nothing";
    slow.gate.open();
    thread.removeMaintained(&slow);
    EXPECT_TRUE(settle(filler));
}

// A drain ends while players go on asking (an offline render runs faster
// than real time, and a preset load drains from the UI thread meanwhile):
// here each hand-back served queues the next one at once, so the queue is
// never empty, and the drain still returns while they go on.
TEST(ThreadsSampleStreaming, ADrainEndsWhilePlayersKeepAsking) {
    Vyk::SampleStreamerThread& thread = Vyk::SampleStreamerThread::instance();
    // The callback runs after the streamer's count of pending requests fell
    // to zero, so an owner that waits for that count alone may let the
    // streamer go while the callback still queues the next hand-back: the
    // test waits instead until every hand-back asked for has been answered
    // (`asked` counts one before it is queued, `served` one when its
    // callback is done with the streamer).
    struct Again : Vyk::SampleStreamer::CompletionCallback {
        Vyk::SampleStreamer* streamer = nullptr;
        std::atomic<bool> going{true};
        std::atomic<int> asked{0};
        std::atomic<int> served{0};
        bool ask() {
            ++asked;
            if (streamer->scheduleRelease()) return true;
            --asked;
            return false;
        }
        void whenStreamingCompleted() override {
            if (going.load()) (void)ask();
            ++served;
        }
        bool answered() const {
            const int s = served.load();
            return s == asked.load();
        }
    } again;
    Vyk::SampleStreamer asking;
    asking.setDataSource(nullptr, &again);
    again.streamer = &asking;
    ASSERT_TRUE(again.ask());
    ASSERT_TRUE(TestSupport::eventually([&] { return again.served.load() > 10; }));
    std::atomic<bool> drained{false};
    std::thread loader([&] {
        thread.drain();
        drained = true;
    });
    EXPECT_TRUE(TestSupport::eventually([&] { return drained.load(); }))
        << "the drain went on as long as the players asked";
    const int servedWhileDraining = again.served.load();
    again.going = false;
    loader.join();
    EXPECT_TRUE(
        thread.waitUntil([&] { return again.answered(); }, std::chrono::steady_clock::now() + TestSupport::kHangGuard));
    EXPECT_EQ(asking.pendingReads(), 0);
    EXPECT_GT(servedWhileDraining, 10);
}

// The audio thread queues its reads and hand-backs without waiting for the
// other threads that queue at the same time (the players of other
// instances, the threads that let go of heads): four threads push without
// pause while one pushes as a player does, and that one never blocks.
TEST(ThreadsSampleStreaming, QueuingARequestNeverWaitsForAnotherThread) {
    Vyk::SampleStreamerThread& thread = Vyk::SampleStreamerThread::instance();
    std::atomic<bool> stop{false};
    std::vector<std::thread> others;
    for (int t = 0; t < 4; ++t)
        others.emplace_back([&] {
            while (!stop.load()) thread.requestHeadRelease(nullptr);
        });
    size_t waits = 0;
    std::thread player([&] {
        TestSupport::ScopedWaitCounter counter;
        for (int i = 0; i < 200000; ++i) thread.requestLoad(nullptr, 0);
        waits = counter.count();
    });
    player.join();
    stop = true;
    for (auto& t : others) t.join();
    thread.drain();
    // (ThreadSanitizer's runtime takes locks of its own around atomics: the
    // run there looks for races only.)
    if (!PLUMROSE_TEST_TSAN) {
        EXPECT_EQ(waits, 0u) << "the player's thread blocked behind another writer";
    }
}
