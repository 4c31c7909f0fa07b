// Data sources: forward, looped (with the crossfade) and reverse reads of
// a sample whose frames tell where they came from (frame i holds i, and -i
// on the second channel), checked against a reference computed here.

#include "src/products/vykEngine/sampler/sampleDataSource.h"
#include "src/products/vykEngine/sampler/sampleStreamer.h"

#include "patterns/Json.h"
#include "src/products/vykEngine/sampler/SampleFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

using namespace SamplerTest;

namespace {

// The value of channel c of the frame that a looped stream delivers at the
// sample position f (inside [loopStart, loopEnd) once looping), with a
// crossfade of x frames and curve `curve`.
float expectedLooped(uint64_t f, int c, uint32_t loopStart, uint32_t loopEnd, uint32_t x, int curve) {
    const float sign = c == 0 ? 1.0f : -1.0f;
    if (x == 0 || f < loopEnd - x) return sign * float(f);
    const uint32_t i = uint32_t(f - (loopEnd - x));
    const float t = float(i) * (1.0f / float(x));
    const float in = curve == 0 ? std::sqrt(t) : t;
    const float out = curve == 0 ? std::sqrt(1.0f - t) : 1.0f - t;
    return sign * (float(loopStart - x + i) * in + float(f) * out);
}

}  // namespace

class DataSourceTest : public SampleTest {
protected:
    // A raw source over a ramp of `frames` frames.
    std::unique_ptr<Vyk::RawDataSource> ramp(uint32_t frames, int channels, const std::string& extra = "") {
        const std::string name = "ramp" + std::to_string(frames) + "x" + std::to_string(channels);
        writeRamp(name, frames, channels, extra);
        std::unique_ptr<Vyk::RawDataSource> s(new Vyk::RawDataSource());
        EXPECT_TRUE(s->setFileSource(&expansion(), "samples/" + name + ".vyks"));
        return s;
    }
    // Reads `total` frames through getSamplesWithLoop in blocks of `block`.
    std::vector<float> stream(Vyk::SampleDataSource& s, size_t total, size_t block) {
        const size_t channels = s.getNumChannels();
        std::vector<float> out(total * channels);
        std::vector<float> buffer(block * channels);
        for (size_t done = 0; done < total; done += block) {
            std::fill(buffer.begin(), buffer.end(), std::numeric_limits<float>::quiet_NaN());
            EXPECT_EQ(s.getSamplesWithLoop(buffer.data(), block), block);
            const size_t n = std::min(block, total - done);
            std::copy(buffer.begin(), buffer.begin() + n * channels, out.begin() + done * channels);
        }
        return out;
    }
};

TEST_F(DataSourceTest, ALoopShorterThanTheBlockIsReadOnceAndRepeated) {
    for (int channels : {1, 2}) {
        SCOPED_TRACE(channels);
        auto s = ramp(3000, channels);
        s->loopStart = 1000;
        s->loopEnd = 1100;
        s->seek(1090);
        std::vector<float> block(1000 * channels, std::numeric_limits<float>::quiet_NaN());
        ASSERT_EQ(s->getSamplesWithLoop(block.data(), 1000), 1000u);
        for (size_t i = 0; i < 1000; ++i) {
            const float frame = i < 10 ? float(1090 + i) : float(1000 + (i - 10) % 100);
            ASSERT_EQ(block[i * channels], frame) << i;
            if (channels == 2) {
                ASSERT_EQ(block[i * channels + 1], -frame) << i;
            }
        }
        // The next block carries on where the copies stopped.
        EXPECT_EQ(s->position, 1090u);
        ASSERT_EQ(s->getSamplesWithLoop(block.data(), 20), 20u);
        EXPECT_EQ(block[0], 1090.0f);
        EXPECT_EQ(block[10 * channels], 1000.0f);
    }
}

TEST_F(DataSourceTest, TheCrossfadeMixesTheFramesBeforeTheLoopStartIntoTheLoopEnd) {
    // The cases of a linear crossfade of 100 frames over the loop [1000, 2000).
    auto s = ramp(3000, 1);
    s->loopStart = 1000;
    s->loopEnd = 2000;
    s->crossfadeLength = 100;
    s->crossfadeCurve = Vyk::SampleMetaData::kCrossfadeLinear;
    s->seek(1900);
    std::vector<float> block(100);
    ASSERT_EQ(s->getSamplesWithLoop(block.data(), 100), 100u);
    EXPECT_FLOAT_EQ(block[0], 1900.0f);                       // the zone's first frame is all loop end
    EXPECT_FLOAT_EQ(block[50], 0.5f * 950.0f + 0.5f * 1950.0f);  // its midpoint half and half
    EXPECT_NEAR(block[99], 0.99f * 999.0f + 0.01f * 1999.0f, 1e-3);
    ASSERT_EQ(s->getSamplesWithLoop(block.data(), 1), 1u);
    EXPECT_EQ(block[0], 1000.0f);  // after the jump, the loop start
}

TEST_F(DataSourceTest, TheEqualPowerLawKeepsThePowerAcrossTheZone) {
    // Gains at a quarter of the way: in √0.25 and out √0.75 (a law whose
    // out-gain were √(1 − √x) would give 0.7071 here and dip the power).
    auto s = ramp(10, 1);
    s->crossfadeLength = 100;
    s->crossfadeCurve = Vyk::SampleMetaData::kCrossfadeEqualPower;
    const float one = 1.0f;
    float target = 0.0f;
    s->crossFadeMix(&one, &target, 1, 25);
    EXPECT_FLOAT_EQ(target, 0.5f);
    target = 1.0f;
    const float zero = 0.0f;
    s->crossFadeMix(&zero, &target, 1, 25);
    EXPECT_FLOAT_EQ(target, 0.8660254f);
    for (size_t i = 0; i <= 100; i += 5) {
        float in = 0.0f, out = 1.0f;
        s->crossFadeMix(&one, &in, 1, i);
        s->crossFadeMix(&zero, &out, 1, i);
        EXPECT_NEAR(in * in + out * out, 1.0f, 1e-5) << i;
    }
    // Any other curve mixes nothing.
    s->crossfadeCurve = 7;
    target = 3.0f;
    s->crossFadeMix(&one, &target, 1, 50);
    EXPECT_EQ(target, 3.0f);
}

TEST_F(DataSourceTest, LoopedStreamsDoNotDependOnTheBlockSize) {
    struct Case {
        int channels;
        uint32_t loopStart, loopEnd, crossfade;
        int curve;
        uint32_t effectiveCrossfade;  // the zone that stays after frame 0
    };
    const std::vector<Case> cases = {
        {1, 1000, 1100, 30, 1, 30},
        {2, 1000, 2000, 100, 0, 100},
        {2, 1000, 1100, 0, 0, 0},
        {2, 600, 4000, 3000, 1, 600},   // longer than the frames before the loop: cut to them
        {2, 3000, 7000, 2500, 0, 2500}, // a zone of 5000 floats, wider than the scratch buffer
        {1, 500, 501, 0, 0, 0},         // a loop of one frame
        {1, 100, 300, 900, 1, 100},     // longer than the loop start and the loop
    };
    for (const Case& c : cases) {
        for (size_t block : {1u, 7u, 64u, 1000u, 4096u}) {
            SCOPED_TRACE(testing::Message() << c.loopStart << ".." << c.loopEnd << " x" << c.crossfade << " block "
                                            << block << " channels " << c.channels);
            auto s = ramp(8000, c.channels);
            s->loopStart = c.loopStart;
            s->loopEnd = c.loopEnd;
            s->crossfadeLength = c.crossfade;
            s->crossfadeCurve = c.curve;
            s->seek(c.loopStart > 300 ? c.loopStart - 300 : 0);
            const size_t total = 9000;
            const std::vector<float> out = stream(*s, total, block);
            uint64_t f = s->loopStart > 300 ? s->loopStart - 300 : 0;
            for (size_t i = 0; i < total; ++i) {
                for (int ch = 0; ch < c.channels; ++ch) {
                    const float want = expectedLooped(f, ch, c.loopStart, c.loopEnd, c.effectiveCrossfade, c.curve);
                    const float got = out[i * c.channels + ch];
                    ASSERT_NEAR(got, want, 1e-3f * (1.0f + std::fabs(want))) << "frame " << i;
                }
                if (++f == c.loopEnd) f = c.loopStart;
            }
        }
    }
}

TEST_F(DataSourceTest, ReverseReadsGoBackwardsAndEndAtTheStartFrame) {
    auto s = ramp(2000, 2);
    s->reverse = true;
    s->seek(1000);
    std::vector<float> block(512, std::numeric_limits<float>::quiet_NaN());
    ASSERT_EQ(s->getSamplesWithLoop(block.data(), 256), 256u);
    for (size_t k = 0; k < 256; ++k) {
        // Frames 999 down to 744, each with its right sample first.
        ASSERT_EQ(block[2 * k], -float(999 - k)) << k;
        ASSERT_EQ(block[2 * k + 1], float(999 - k)) << k;
    }
    EXPECT_EQ(s->position, 744u);

    // Near the start frame, what is left and then silence.
    s->startFrame = 600;
    ASSERT_EQ(s->getSamplesWithLoop(block.data(), 256), 144u);
    EXPECT_EQ(block[1], 743.0f);
    EXPECT_EQ(block[2 * 143 + 1], 600.0f);
    for (size_t i = 2 * 144; i < 512; ++i) ASSERT_EQ(block[i], 0.0f) << i;
    EXPECT_EQ(s->position, 600u);
    EXPECT_EQ(s->getSamplesWithLoop(block.data(), 256), 0u);
    for (float v : block) ASSERT_EQ(v, 0.0f);
}

TEST_F(DataSourceTest, ForwardReadsStopAtTheEndFrame) {
    auto s = ramp(1000, 1);
    s->endFrame = 900;
    s->seek(850);
    std::vector<float> block(100, std::numeric_limits<float>::quiet_NaN());
    ASSERT_EQ(s->getSamplesWithLoop(block.data(), 100), 50u);
    EXPECT_EQ(block[49], 899.0f);
    for (size_t i = 50; i < 100; ++i) ASSERT_EQ(block[i], 0.0f);
    EXPECT_EQ(s->getSamplesWithLoop(block.data(), 100), 0u);
    // Without an end frame, the file's end: the rest is silence.
    s->endFrame = 0;
    s->seek(950);
    EXPECT_EQ(s->getSamplesWithLoop(block.data(), 100), 50u);
    EXPECT_EQ(block[50], 0.0f);
}

TEST_F(DataSourceTest, ADataFileShorterThanItsMetadataNeverLoopsForever) {
    // The record claims 10000 frames; the file holds 500 (a lookup would
    // believe only those: the file changed after the record was read).
    write("samples/short.vykr", encodeFloats(rampFrames(500, 1)));
    Vyk::SampleMetaData record;
    picojson::value state;
    std::string error;
    ASSERT_TRUE(Corvane::Json::parse(state, metaText("short.vykr", 10000, 1, 32, R"(,"l":[{"s":1000,"l":1000,"x":200}])"),
                                     error));
    ASSERT_TRUE(record.setState(state));
    Vyk::RawDataSource s;
    ASSERT_TRUE(s.setFileSource(&record, expansion().getFileSystem()));
    s.setLoopIndex(0);
    ASSERT_EQ(s.loopEnd, 2000u);
    std::vector<float> block(4096, std::numeric_limits<float>::quiet_NaN());
    for (uint64_t start : {0u, 1500u, 1999u}) {
        s.seek(start);
        const size_t n = s.getSamplesWithLoop(block.data(), 4096);
        EXPECT_LE(n, 4096u);
        for (size_t i = 0; i < 4096; ++i) ASSERT_TRUE(std::isfinite(block[i]));
        for (size_t i = std::max<size_t>(n, start < 500 ? 500 - start : 0); i < 4096; ++i) ASSERT_EQ(block[i], 0.0f) << i;
    }
}

TEST_F(DataSourceTest, LoopSelectionFollowsTheMetadataAndThePlaybackRange) {
    auto s = ramp(5000, 1, R"(,"l":[{"s":100,"l":200,"x":50,"m":1},{"s":4000,"l":1500,"x":10}])");
    EXPECT_EQ(s->startFrame, 0u);
    EXPECT_EQ(s->endFrame, 5000u);
    struct Case {
        int index;
        uint32_t startFrame, endFrame;
        uint32_t loopStart, loopEnd, crossfade;
        int curve;
    };
    for (const Case& c : std::vector<Case>{
             {0, 0, 5000, 100, 300, 50, 1},
             {0, 0, 250, 100, 100, 0, 1},     // ends beyond the range: off
             {0, 400, 5000, 100, 100, 0, 1},  // ends before the range: off
             {1, 0, 5000, 4000, 4000, 0, 0},  // ends beyond the sample: off
             {2, 0, 5000, 0, 0, 0, 0},        // no such loop
             {-1, 0, 5000, 0, 0, 0, 0},
         }) {
        SCOPED_TRACE(c.index);
        s->startFrame = c.startFrame;
        s->endFrame = c.endFrame;
        s->loopStart = s->loopEnd = 7;
        s->crossfadeLength = 99;
        s->setLoopIndex(c.index);
        EXPECT_EQ(s->loopStart, c.loopStart);
        EXPECT_EQ(s->loopEnd, c.loopEnd);
        EXPECT_EQ(s->crossfadeLength, c.crossfade);
        if (c.index >= 0) {
            EXPECT_EQ(s->crossfadeCurve, c.curve);
        }
    }
}

TEST_F(DataSourceTest, SlicedLoopsRunFromHitPointToHitPoint) {
    for (const auto& c : std::vector<std::pair<std::string, uint32_t>>{{"[0,100,200,300,400]", 1000},
                                                                        {"[0,100,200,300,400,500]", 500}}) {
        SCOPED_TRACE(c.first);
        Vyk::SampleMetaData::clearRegistry();
        auto s = ramp(1000, 1, R"(,"B":true,"h":)" + c.first + R"(,"sl":[{"i":2,"n":3,"x":16,"m":1},[9]])");
        s->setLoopIndex(0);
        EXPECT_EQ(s->loopStart, 200u);
        EXPECT_EQ(s->loopEnd, c.second);
        EXPECT_EQ(s->crossfadeLength, 16u);
        s->setLoopIndex(1);
        EXPECT_EQ(s->loopStart, s->loopEnd);
        EXPECT_EQ(s->crossfadeLength, 0u);
    }
}

TEST_F(DataSourceTest, ThePoolHandsOutSourcesAndGrowsWhenEmpty) {
    Vyk::RawDataSourcePool& pool = Vyk::RawDataSourcePool::instance();
    const size_t before = pool.size();
    EXPECT_GE(before, 1u);
    std::vector<Vyk::RawDataSource*> taken;
    for (size_t i = 0; i < before + 1; ++i) taken.push_back(pool.get(true));
    for (auto* s : taken) EXPECT_NE(s, nullptr);
    EXPECT_EQ(pool.size(), Corvane::LockFreePtrVectorPool<Vyk::RawDataSource>::kGrowBy - 1);
    for (auto* s : taken) pool.put(s);
    Corvane::Housekeeper::cleanup(&pool);
}

namespace {

// Takes every spare out for the scope of a test and gives them back after
// it: the heads that earlier tests of the process let go of are spares that
// may fit any size the test asks for. Each spare's size lies between a
// power of two and the next, and a take of that power of two hands it out.
// The heads earlier tests let go of on the streaming thread are given back
// first, so that none comes back while the test runs.
class SparesSetAside {
public:
    SparesSetAside() {
        Vyk::SampleStreamerThread::instance().drain();
        for (size_t size = 1; size <= Vyk::SampleBuffers::kSpareBytes / sizeof(float); size *= 2) {
            for (;;) {
                const size_t spare = Vyk::SampleBuffers::spareBytes();
                size_t capacity = 0;
                std::unique_ptr<float[]> buffer = Vyk::SampleBuffers::take(size, capacity);
                if (Vyk::SampleBuffers::spareBytes() == spare) break;  // a new one (freed): no spare fits
                _held.emplace_back(capacity, std::move(buffer));
            }
        }
    }
    ~SparesSetAside() {
        for (auto& held : _held) Vyk::SampleBuffers::give(std::move(held.second), held.first);
    }
    SparesSetAside(const SparesSetAside&) = delete;
    SparesSetAside& operator=(const SparesSetAside&) = delete;

private:
    std::vector<std::pair<size_t, std::unique_ptr<float[]>>> _held;
};

}  // namespace

// The buffers of heads let go of are handed out again for a head of their
// size or a little smaller (not for one under half their size, nor for a
// larger one), and are freed once the spares are full.
TEST(SampleBuffers, ABufferLetGoOfIsHandedOutAgainForASizeItFits) {
    const SparesSetAside others;
    const size_t floats = 12347;
    const size_t before = Vyk::SampleBuffers::spareBytes();
    ASSERT_EQ(before, 0u);
    size_t capacity = 0;
    std::unique_ptr<float[]> first = Vyk::SampleBuffers::take(floats, capacity);
    ASSERT_EQ(capacity, floats);
    const float* kept = first.get();
    const struct {
        const char* name;
        size_t asked;
        bool same;
    } cases[] = {
        {"the same size", floats, true},
        {"half of it", floats / 2 + 1, true},
        {"under half", floats / 2 - 1, false},
        {"a larger one", floats + 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Vyk::SampleBuffers::give(std::move(first), floats);
        EXPECT_EQ(Vyk::SampleBuffers::spareBytes(), before + floats * sizeof(float));
        size_t got = 0;
        std::unique_ptr<float[]> other = Vyk::SampleBuffers::take(c.asked, got);
        EXPECT_EQ(other.get() == kept, c.same);
        EXPECT_GE(got, c.asked);
        if (c.same) {
            EXPECT_EQ(got, floats);
            first = std::move(other);
        } else {
            // Take the spare back for the next case.
            first = Vyk::SampleBuffers::take(floats, got);
            EXPECT_EQ(first.get(), kept);
        }
        EXPECT_EQ(Vyk::SampleBuffers::spareBytes(), before);
    }
    // Beyond the spares' room, a buffer is freed rather than kept.
    const size_t room = Vyk::SampleBuffers::kSpareBytes / sizeof(float);
    size_t big = 0;
    std::unique_ptr<float[]> large = Vyk::SampleBuffers::take(room + 1, big);
    Vyk::SampleBuffers::give(std::move(large), big);
    EXPECT_EQ(Vyk::SampleBuffers::spareBytes(), before);
    Vyk::SampleBuffers::give(std::move(first), floats);
}
