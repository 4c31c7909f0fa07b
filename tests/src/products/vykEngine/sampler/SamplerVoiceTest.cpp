// Sample players rendered into buffers: bit-exact streaming of long samples
// (with and without a preloaded head, looped or not), pitch by linear
// interpolation, the end of a sample, the quick fade-out, reverse playback
// and its pan, sliced loops at the host tempo, and the hand-back to the
// pools.

#include "src/products/vykEngine/sampler/SamplerVoice.h"

#include "src/products/vykEngine/sampler/PlayerFixture.h"
#include "support/AudioAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace SamplerTest;

namespace {

// Frame f of channel c of an interleaved buffer.
float at(const std::vector<float>& data, int channels, size_t f, int c) { return data[f * channels + c]; }

}  // namespace

class PlayerRender : public PlayerTest {
protected:
    // Plays `name` at its root (increment 1) for `frames` frames and checks
    // each output frame against `expected(frame, channel)`.
    void expectStream(const std::string& name, int channels, size_t frames, bool preload,
                      const std::function<float(size_t, int)>& expected,
                      const std::function<void(Vyk::RawDataSource&)>& configure = {}) {
        Vyk::SampleMetaData* meta = Vyk::SampleMetaData::lookupMetaData(&expansion(), "samples/" + name + ".vyks", true);
        Vyk::SampleFile file(meta);
        if (preload) {
            ASSERT_TRUE(file.open(expansion().getFileSystem()));
            Vyk::SamplePreloader::instance().preload(file, 0);
        }
        Vyk::SamplerVoice* p = player(name, 440.0, 440.0f, 44100, configure);
        const Rendered out = render(p, frames, 512);
        if (preload) Vyk::SamplePreloader::instance().release(meta, 0);
        ASSERT_EQ(out.framesUntilEnd, frames);
        for (size_t f = 0; f < frames; ++f) {
            ASSERT_EQ(out.left[f], expected(f, 0)) << "frame " << f;
            ASSERT_EQ(out.right[f], expected(f, channels > 1 ? 1 : 0)) << "frame " << f;
        }
        EXPECT_EQ(p->streamer.underruns(), 0u);
    }
};

TEST_F(PlayerRender, ALongSampleStreamsBitForBit) {
    // Twenty seconds: many laps of the ring, each half read by the
    // streaming thread while the player plays the other.
    const uint32_t frames = 20 * 44100;
    for (int channels : {1, 2}) {
        const std::string name = "long" + std::to_string(channels);
        const std::vector<float> data = noiseFrames(frames, channels, 7u + uint32_t(channels));
        writeFloats(name, data, channels);
        for (bool preload : {false, true}) {
            SCOPED_TRACE(testing::Message() << channels << " channels, preloaded " << preload);
            expectStream(name, channels, frames, preload, [&](size_t f, int c) { return at(data, channels, f, c); });
            // Looped from a second in, over five seconds; played for longer.
            const uint32_t loopStart = 44100, loopEnd = 6 * 44100;
            expectStream(name, channels, frames + 10 * 44100, preload,
                         [&](size_t f, int c) {
                             while (f >= loopEnd) f -= loopEnd - loopStart;
                             return at(data, channels, f, c);
                         },
                         [&](Vyk::RawDataSource& s) {
                             s.loopStart = loopStart;
                             s.loopEnd = loopEnd;
                         });
            releaseAll();
        }
    }
}

// A sample held whole in memory (its resident stream, shared by its
// players) plays the same samples as the same sample streamed from the
// disk, to the bit: mono and stereo, looped (many laps of the loop from
// the head) and not, at the root and at a pitch between frames, in the
// layer's chunks of 128 frames.
TEST_F(PlayerRender, ASampleHeldInMemoryPlaysAsItStreams) {
    const uint32_t frames = 3 * 44100;
    for (int channels : {1, 2}) {
        const std::string name = "held" + std::to_string(channels);
        const std::vector<float> data = noiseFrames(frames, channels, 31u + uint32_t(channels));
        writeFloats(name, data, channels);
        Vyk::SampleMetaData* meta = Vyk::SampleMetaData::lookupMetaData(&expansion(), "samples/" + name + ".vyks", true);
        ASSERT_NE(meta, nullptr);
        for (bool looped : {false, true}) {
            Vyk::SamplePreloader::Shape shape;
            shape.resident = true;
            if (looped) {
                shape.loopStart = 20000;
                shape.loopEnd = 30000;
            }
            Vyk::SamplePreloader& preloader = Vyk::SamplePreloader::instance();
            ASSERT_TRUE(preloader.preload(meta, expansion().getFileSystem(), 0, shape));
            ASSERT_TRUE(preloader.preload(meta, expansion().getFileSystem(), 0));
            for (float noteHz : {440.0f, 659.25f}) {
                SCOPED_TRACE(testing::Message() << channels << " channels, looped " << looped << ", " << noteHz << " Hz");
                Rendered out[2];
                for (int held = 0; held < 2; ++held) {
                    Vyk::SamplerVoice* p = player(name, 440.0, noteHz, 44100, [&](Vyk::RawDataSource& s) {
                        s.loopStart = shape.loopStart;
                        s.loopEnd = shape.loopEnd;
                    });
                    // Started again, now held in memory or streamed: as the
                    // engine does, only once its first start's reads are
                    // served (the streaming thread may be filling its ring).
                    Vyk::SampleStreamerThread::instance().drain();
                    ASSERT_TRUE(p->canBeReused());
                    p->setResident(held == 1, shape);
                    p->start(nullptr, 44100, 0, noteHz, 1.0, 1.0, 1.0, 1.0);
                    EXPECT_EQ(p->streamer.inMemory(), held == 1);
                    out[held] = render(p, looped ? 2 * frames : frames, 128);
                }
                ASSERT_EQ(out[1].framesUntilEnd, out[0].framesUntilEnd);
                for (size_t f = 0; f < out[0].framesUntilEnd; ++f) {
                    ASSERT_EQ(out[1].left[f], out[0].left[f]) << "frame " << f;
                    ASSERT_EQ(out[1].right[f], out[0].right[f]) << "frame " << f;
                }
                if (looped && noteHz == 440.0f) {
                    // Past the loop's end the loop comes again.
                    const size_t f = 30000 + 10000 * 7 + 123;
                    EXPECT_EQ(out[1].left[f], at(data, channels, 20000 + 123, 0));
                }
                releaseAll();
            }
            preloader.release(meta, 0, shape);
            preloader.release(meta, 0);
        }
    }
}

TEST_F(PlayerRender, PitchIsLinearInterpolationOfTheRing) {
    const std::vector<float> data = noiseFrames(50000, 2, 99);
    writeFloats("pitch", data, 2);
    for (double ratio : {2.0, 1.4983070768766815, 0.75}) {
        SCOPED_TRACE(ratio);
        Vyk::SamplerVoice* p = player("pitch", 440.0, float(440.0 * ratio), 44100);
        const double inc = p->increment;
        EXPECT_NEAR(inc, ratio, 1e-6);
        const size_t frames = size_t(40000 / ratio);
        const Rendered out = render(p, frames, 128);
        double pos = 0.0;
        for (size_t f = 0; f < frames; ++f) {
            const size_t i = size_t(pos);
            const float fr = float(pos - double(i));
            for (int c = 0; c < 2; ++c) {
                const float a = at(data, 2, i, c), b = at(data, 2, i + 1, c);
                const float want = a + (b - a) * fr;
                const float got = c == 0 ? out.left[f] : out.right[f];
                ASSERT_NEAR(got, want, 2e-5f) << "frame " << f;
            }
            pos += inc;
        }
        releaseAll();
    }
}

TEST_F(PlayerRender, ASampleEndingInsideARenderPlaysSilenceToTheEndOfIt) {
    const std::vector<float> data = noiseFrames(1000, 1, 5);
    writeFloats("end", data, 1);
    Vyk::SamplerVoice* p = player("end", 440.0, 440.0f, 44100);
    const Rendered out = render(p, 4096, 256);
    EXPECT_TRUE(out.ended);
    EXPECT_EQ(out.framesUntilEnd, 1024u);  // the block holding frame 999
    EXPECT_EQ(out.left[999], data[999]);
    for (size_t f = 1000; f < 4096; ++f) ASSERT_EQ(out.left[f], 0.0f) << f;
}

TEST_F(PlayerRender, AQuickFadeOutEndsTheRenderAtItsTenthFrame) {
    const std::vector<float> ones(5000, 1.0f);
    writeFloats("ones", ones, 1);
    Vyk::SamplerVoice* p = player("ones", 440.0, 440.0f, 44100);
    p->setLevels(0.5f, 2.0f);
    p->startFadeOut();
    EXPECT_TRUE(p->isFadingOut());
    EXPECT_FLOAT_EQ(p->getFadeout(), 0.9f);
    std::vector<float> left(64, 0.0f), right(64, 0.0f);
    float* buffers[2] = {left.data(), right.data()};
    EXPECT_FALSE(p->renderMix(buffers, 0, 64, true));
    for (int k = 0; k < 9; ++k) {
        EXPECT_NEAR(left[k], 0.5f * (0.9f - 0.1f * k), 1e-6) << k;
        EXPECT_NEAR(right[k], 2.0f * (0.9f - 0.1f * k), 1e-6) << k;
    }
    for (int k = 9; k < 64; ++k) ASSERT_EQ(left[k] + right[k], 0.0f) << k;
    EXPECT_TRUE(p->isFadeoutDone());
}

TEST_F(PlayerRender, ReversePlaybackKeepsChannelsAndPan) {
    const std::vector<float> mono = noiseFrames(3000, 1, 3), stereo = noiseFrames(3000, 2, 4);
    writeFloats("mono", mono, 1);
    writeFloats("stereo", stereo, 2);
    for (int channels : {1, 2}) {
        SCOPED_TRACE(channels);
        const std::vector<float>& data = channels == 1 ? mono : stereo;
        Vyk::SamplerVoice* p = player(channels == 1 ? "mono" : "stereo", 440.0, 440.0f, 44100, [](Vyk::RawDataSource& s) {
            s.reverse = true;
            s.startFrame = 500;
            s.endFrame = 2500;
        });
        p->setLevels(1.0f, 0.25f);  // mostly left
        const Rendered out = render(p, 4000, 256);
        EXPECT_TRUE(out.ended);
        for (size_t f = 0; f < 2000; ++f) {
            const size_t source = 2499 - f;
            ASSERT_EQ(out.left[f], at(data, channels, source, 0)) << f;
            ASSERT_EQ(out.right[f], 0.25f * at(data, channels, source, channels - 1)) << f;
        }
        for (size_t f = 2000; f < out.framesUntilEnd; ++f) ASSERT_EQ(out.left[f], 0.0f) << f;
        releaseAll();
    }
}

TEST_F(PlayerRender, SlicedLoopsFollowTheHostTempo) {
    // Four beats in four equal slices, played at 120 BPM (no module: the
    // default tempo) at the root, with the render rate equal to the sample
    // rate. The sample's length sets the tempo it was cut at: 2 s for four
    // beats is 120 BPM.
    struct Case {
        std::string name;
        uint32_t sliceFrames;  // source frames per slice
        uint32_t soundFrames;  // output frames each slice sounds (of 22050)
    };
    const std::vector<Case> cases = {
        {"at tempo", 22050, 22050},
        {"twice as fast", 44100, 22050},  // the first half of each slice, the rest skipped
        {"half as fast", 11025, 11025},   // each slice whole, then silence
    };
    const uint32_t playFrames = 22050;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Vyk::SampleMetaData::clearRegistry();
        const uint32_t total = 4 * c.sliceFrames;
        std::vector<float> data(total);
        for (uint32_t i = 0; i < total; ++i) data[i] = 0.5f + float(i) / float(4 * total);
        const std::string hits = "[0," + std::to_string(c.sliceFrames) + "," + std::to_string(2 * c.sliceFrames) + "," +
                                 std::to_string(3 * c.sliceFrames) + "]";
        writeFloats("sliced", data, 1, R"(,"B":true,"b":4,"h":)" + hits);
        // Looped over the whole sample, so that the slices come round again.
        Vyk::SamplerVoice* p = player("sliced", 440.0, 440.0f, 44100, [&](Vyk::RawDataSource& s) {
            s.loopStart = 0;
            s.loopEnd = total;
        });
        EXPECT_EQ(p->sliceState, Vyk::SamplerVoice::Playing);
        EXPECT_EQ(p->slicePlayFrames, playFrames);
        const uint32_t before = c.soundFrames - 1024;
        // Two rounds of the four slices.
        const Rendered out = render(p, 8 * playFrames, 300);
        ASSERT_FALSE(out.ended);
        for (size_t f = 0; f < out.left.size(); ++f) {
            const uint32_t slice = uint32_t(f / playFrames) % 4;
            const uint32_t w = uint32_t(f % playFrames);
            float want = 0.0f;
            if (w < c.soundFrames) {
                want = data[slice * c.sliceFrames + w];
                if (w >= before) want *= std::pow(0.99f, float(w - before));
            }
            ASSERT_NEAR(out.left[f], want, 1e-4f * (1.0f + want)) << "frame " << f;
        }
        // Each jump waited for the reads of the slice it jumped to.
        EXPECT_EQ(p->streamer.underruns(), 0u);
        releaseAll();
    }
}

TEST_F(PlayerRender, AShortSliceFadesOverItsLastThreeQuarters) {
    // A first slice of 800 frames in a 2-second sample of four beats.
    std::vector<float> data(88200, 1.0f);
    writeFloats("short", data, 1, R"(,"B":true,"b":4,"h":[0,800,1600,2400])");
    Vyk::SamplerVoice* p = player("short", 440.0, 440.0f, 44100);
    EXPECT_EQ(p->slicePlayFrames, 800u);
    EXPECT_EQ(p->sliceFramesBeforeFade, 200u);
    EXPECT_EQ(p->sliceFadeFrames, 600u);
    const Rendered out = render(p, 800, 128);
    for (size_t f = 0; f < 200; ++f) ASSERT_EQ(out.left[f], 1.0f);
    EXPECT_NEAR(out.left[200], 1.0f, 1e-6);
    EXPECT_NEAR(out.left[799], std::pow(0.99f, 599.0f), 1e-5);
}

TEST_F(PlayerRender, ASlicedSampleWithoutHitPointsPlaysUnsliced) {
    const std::vector<float> data = noiseFrames(8000, 1, 8);
    writeFloats("nohits", data, 1, R"(,"B":true,"b":4)");
    Vyk::SamplerVoice* p = player("nohits", 440.0, 440.0f, 44100);
    EXPECT_EQ(p->sliceState, Vyk::SamplerVoice::NotSliced);
    const Rendered out = render(p, 9000);
    EXPECT_TRUE(out.ended);
    EXPECT_EQ(out.left[7999], data[7999]);
}

TEST_F(PlayerRender, PlayersGoBackToThePoolsExactlyOnce) {
    writeFloats("mono", noiseFrames(400000, 1, 11), 1);
    Vyk::SamplerVoicePool& players = Vyk::SamplerVoicePool::instance();
    Vyk::RawDataSourcePool& sources = Vyk::RawDataSourcePool::instance();
    const size_t playersBefore = players.size(), sourcesBefore = sources.size();
    // Detached while reads are pending, after a render, or at once.
    for (int round = 0; round < 60; ++round) {
        Vyk::SamplerVoice* p = player("mono", 440.0, 440.0f, 44100);
        if (round % 3 == 1) render(p, 700000 / 3 + round, 4096);
        _players.clear();
        p->detach();
    }
    ASSERT_TRUE(waitForPool(playersBefore));
    // Every hand-back queued is served: none can come back twice later.
    Vyk::SampleStreamerThread::instance().drain();
    EXPECT_EQ(players.size(), playersBefore);
    EXPECT_EQ(sources.size(), sourcesBefore);
    // Each once: taking them all gives distinct players.
    std::vector<Vyk::SamplerVoice*> all;
    for (size_t i = 0; i < playersBefore; ++i) all.push_back(players.get(false));
    std::sort(all.begin(), all.end());
    EXPECT_EQ(std::unique(all.begin(), all.end()), all.end());
    for (auto* p : all) players.put(p);
}

TEST_F(PlayerRender, TwoHundredPlayersAtOnceStayClean) {
    const std::vector<float> mono = noiseFrames(200000, 1, 21), stereo = noiseFrames(100000, 2, 22);
    writeFloats("mono", mono, 1);
    writeFloats("stereo", stereo, 2, R"(,"l":[{"s":20000,"l":30000,"x":2000,"m":0}])");
    std::vector<Vyk::SamplerVoice*> voices;
    for (int i = 0; i < 200; ++i) {
        const bool isStereo = i % 2 == 1;
        voices.push_back(player(isStereo ? "stereo" : "mono", 440.0, float(440.0 * std::pow(2.0, (i % 25 - 12) / 12.0)),
                                48000, [&](Vyk::RawDataSource& s) {
                                    s.reverse = i % 7 == 0;
                                    if (isStereo && i % 3 == 0) s.setLoopIndex(0);
                                }));
    }
    std::vector<float> left(256), right(256);
    std::vector<bool> playing(voices.size(), true);
    for (int block = 0; block < 400; ++block) {
        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
        float* buffers[2] = {left.data(), right.data()};
        for (size_t v = 0; v < voices.size(); ++v)
            if (playing[v]) playing[v] = voices[v]->renderMix(buffers, 0, 256);
        ASSERT_TRUE(TestSupport::allFinite(left) && TestSupport::allFinite(right));
        ASSERT_LT(TestSupport::peak(left), 200.0f);
    }
}

// A ramp of the owner's levels handed over in pieces (as a voice does
// while its gains move) plays in one pass of the player per render, to the
// bit what the pieces rendered one by one play: mono and stereo, forward,
// backward and looped, at the root and between frames, up to the sample's
// end, where the pieces go one by one again and end where those do.
TEST_F(PlayerRender, ARampOfLevelsInOnePassIsTheRampPieceByPiece) {
    const uint32_t frames = 20000;
    for (int channels : {1, 2}) {
        const std::string name = "ramp" + std::to_string(channels);
        writeFloats(name, noiseFrames(frames, channels, 41u + uint32_t(channels)), channels);
        for (int shape = 0; shape < 3; ++shape) {
            for (float noteHz : {440.0f, 659.25f}) {
                SCOPED_TRACE(testing::Message() << channels << " channels, shape " << shape << ", " << noteHz << " Hz");
                auto configure = [&](Vyk::RawDataSource& s) {
                    s.reverse = shape == 1;
                    if (shape == 2) {
                        s.loopStart = 5000;
                        s.loopEnd = 9000;
                    }
                };
                Vyk::SamplerVoice* ramped = player(name, 440.0, noteHz, 44100, configure);
                Vyk::SamplerVoice* pieceByPiece = player(name, 440.0, noteHz, 44100, configure);
                ramped->setLevels(0.7f, 1.3f);
                pieceByPiece->setLevels(0.7f, 1.3f);
                const size_t length = 2 * frames;
                Rendered out[2];
                for (Rendered& r : out) r.left.assign(length, 0.0f), r.right.assign(length, 0.0f);
                int onePass = 0, split = 0, block = 0;
                float level = 0.5f;
                for (size_t done = 0; done < length && !out[0].ended && !out[1].ended; ++block) {
                    // The pieces of a voice's ramp: a short first, then
                    // fours, the last cut by the block.
                    const int n = int(std::min<size_t>(length - done, block % 3 == 0 ? 128 : block % 3 == 1 ? 37 : 250));
                    std::vector<Vyk::SamplerVoice::RampPiece> pieces;
                    for (int at = 0; at < n;) {
                        const int k = std::min(n - at, at == 0 ? 3 : 4);
                        level = level > 1.5f ? 0.25f : level * 1.01f;
                        pieces.push_back({k, level, 1.0f - 0.5f * level});
                        at += k;
                    }
                    ASSERT_LE(pieces.size(), size_t(Vyk::SamplerVoice::kMaxRampPieces));
                    const bool whole = ramped->rampsInOnePass(n, 4);
                    const uint64_t before = ramped->passes();
                    float* first[2] = {out[0].left.data(), out[0].right.data()};
                    out[0].ended = !ramped->renderMixRamped(first, int(done), pieces.data(), int(pieces.size()), true);
                    if (whole) {
                        EXPECT_EQ(ramped->passes() - before, 1u) << "block at " << done;
                        ++onePass;
                    } else {
                        ++split;
                    }
                    float* second[2] = {out[1].left.data(), out[1].right.data()};
                    int at = int(done);
                    for (const auto& piece : pieces) {
                        if (!pieceByPiece->renderMix(second, at, piece.frames, true, piece.left, piece.right)) {
                            out[1].ended = true;
                            break;
                        }
                        at += piece.frames;
                    }
                    done += size_t(n);
                }
                EXPECT_EQ(out[0].ended, out[1].ended);
                EXPECT_EQ(out[0].ended, shape != 2);
                EXPECT_GT(onePass, 50);
                if (shape != 2) EXPECT_GT(split, 0);
                EXPECT_EQ(out[0].left, out[1].left);
                EXPECT_EQ(out[0].right, out[1].right);
                EXPECT_GT(*std::max_element(out[0].left.begin(), out[0].left.end()), 0.1f);
                releaseAll();
            }
        }
    }
}
