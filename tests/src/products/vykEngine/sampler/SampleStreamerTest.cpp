// The disk streamer, its request thread and the preloader: what a start
// puts in the ring and queues, when reads are asked for, the request ring's
// limit, and the preloader's use counts.

#include "src/products/vykEngine/sampler/sampleStreamer.h"

#include "src/products/vykEngine/sampler/PlayerFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace SamplerTest;

namespace {

// Waits (at most 10 s) until no read of the streamer is pending.
bool settle(const Vyk::SampleStreamer& s) {
    for (int i = 0; i < 10000 && s.pendingReads() != 0; ++i) Poco::Thread::sleep(1);
    return s.pendingReads() == 0;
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

TEST_F(StreamerTest, APreloadedStartFillsTheRingAndQueuesTheRestOfTheHalf) {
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
    Vyk::SampleStreamerThread::instance().pause(false);
    ASSERT_TRUE(settle(s));
    EXPECT_EQ(s.available(), 65536u * 2);  // 8192 + 57344 frames
    // The ring holds the file's frames in order.
    for (size_t i : {size_t(0), size_t(16383), size_t(16384), size_t(131071)}) EXPECT_EQ(s.ring()[i], data[i]) << i;
    // The first advance after that asks for the next half ring.
    EXPECT_TRUE(s.advance(2));
    ASSERT_TRUE(settle(s));
    EXPECT_EQ(s.available(), 65536u * 4 - 2);
    EXPECT_EQ(s.ring()[131072], data[131072]);
}

TEST_F(StreamerTest, AStartWithoutHeadReadsHalfARingAtOnce) {
    writeFloats("mono", noiseFrames(300000, 1), 1);
    Vyk::RawDataSource& src = source("mono");
    Vyk::SampleStreamer s;
    s.setDataSource(&src, nullptr);
    s.start(0, nullptr, 0, false);
    EXPECT_EQ(s.available(), 131072u);
    EXPECT_EQ(s.pendingReads(), 0);
    EXPECT_EQ(src.position, 131072u);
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
    writeFloats("mono", noiseFrames(300000, 1), 1);
    Vyk::SampleStreamerThread& thread = Vyk::SampleStreamerThread::instance();
    thread.pause(true);
    Vyk::SampleStreamer filler;
    for (int i = 0; i < 1023; ++i) ASSERT_TRUE(filler.scheduleRelease());
    EXPECT_EQ(thread.waitingRequests(), 1023u);
    EXPECT_FALSE(filler.scheduleRelease());
    EXPECT_EQ(filler.pendingReads(), 1023);

    Vyk::RawDataSource& src = source("mono");
    Vyk::SampleStreamer s;
    s.setDataSource(&src, nullptr);
    const uint64_t dropped = thread.droppedRequests();
    s.start(0, noiseFrames(8192, 1).data(), 8192, false);
    EXPECT_EQ(s.pendingReads(), 0);
    EXPECT_EQ(thread.droppedRequests(), dropped + 1);
    thread.pause(false);
    EXPECT_TRUE(settle(filler));
    // With nothing pending, a player asking for more than the ring holds
    // hears silence for it (and it is counted).
    s.ensureSamplesAvailable(20000);
    EXPECT_EQ(s.available(), 20000u);
    EXPECT_EQ(s.underruns(), 1u);
    EXPECT_EQ(s.ring()[8191], noiseFrames(8192, 1)[8191]);
    EXPECT_EQ(s.ring()[8192], 0.0f);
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
        EXPECT_EQ(head->numFrames(), 8192);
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
