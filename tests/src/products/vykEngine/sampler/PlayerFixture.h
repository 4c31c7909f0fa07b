#pragma once
// Sample players on samples written by the test: noise whose every value
// differs, so that a played buffer shows exactly which frames it holds.
// Players and sources come from the process-wide pools and are given back
// (and waited for) before the test ends.

#include "src/products/vykEngine/sampler/SampleFixture.h"
#include "src/products/vykEngine/sampler/SamplerVoice.h"
#include "src/products/vykEngine/sampler/sampleDataSource.h"
#include "support/Eventually.h"
#include "src/products/vykEngine/sampler/sampleStreamer.h"

#include <Poco/Thread.h>

#include <chrono>
#include <functional>

namespace SamplerTest {

// Deterministic values in (−1, 1), never two alike in a short stretch.
inline std::vector<float> noiseFrames(uint32_t frames, int channels, uint32_t seed = 12345) {
    std::vector<float> v(size_t(frames) * channels);
    uint32_t s = seed;
    for (float& x : v) {
        s = s * 1664525u + 1013904223u;
        x = float(int32_t(s >> 8) - (1 << 23)) / float(1 << 23);
    }
    return v;
}

struct Rendered {
    std::vector<float> left, right;
    // Frames rendered up to and including the block whose render returned
    // false (all of them when none did).
    size_t framesUntilEnd = 0;
    bool ended = false;
};

class PlayerTest : public SampleTest {
protected:
    PlayerTest() { Vyk::SamplerVoicePool::instance(); }
    ~PlayerTest() override { releaseAll(); }

    // Writes samples/<name> holding `data` as floats.
    void writeFloats(const std::string& name, const std::vector<float>& data, int channels, const std::string& extra = "") {
        write("samples/" + name + ".vykr", encodeFloats(data));
        write("samples/" + name + ".vyks", metaText(name + ".vykr", uint32_t(data.size() / channels), channels, 32, extra));
    }

    // A prepared player of samples/<name>.vyks: `configure` may set the
    // source's range, reverse flag and loop before the start.
    Vyk::SamplerVoice* player(const std::string& name, double rootHz, float noteHz, int renderRate,
                              const std::function<void(Vyk::RawDataSource&)>& configure = {}) {
        Vyk::RawDataSource* source = Vyk::RawDataSourcePool::instance().get(true);
        EXPECT_TRUE(source->setFileSource(&expansion(), "samples/" + name + ".vyks"));
        source->reverse = false;
        source->setLoopIndex(-1);
        if (configure) configure(*source);
        Vyk::SamplerVoice* p = Vyk::SamplerVoicePool::instance().get(true);
        p->setSampleDataSource(source, rootHz);
        p->setLevels(1.0f, 1.0f);
        p->exclusiveZone = 0;
        p->start(nullptr, renderRate, 0, noteHz, 1.0, 1.0, 1.0, 1.0);
        _players.push_back(p);
        return p;
    }

    // Renders up to `frames` frames in blocks of `block` into zeroed buffers,
    // waiting for the disk as an offline host does.
    Rendered render(Vyk::SamplerVoice* p, size_t frames, size_t block = 256) {
        Rendered out;
        out.left.assign(frames, 0.0f);
        out.right.assign(frames, 0.0f);
        for (size_t done = 0; done < frames && !out.ended; done += block) {
            const int n = int(std::min(block, frames - done));
            float* buffers[2] = {out.left.data(), out.right.data()};
            if (!p->renderMix(buffers, int(done), n, true)) out.ended = true;
            out.framesUntilEnd = done + size_t(n);
        }
        return out;
    }

    // Detaches every player of the test and waits until each is back.
    void releaseAll() {
        for (Vyk::SamplerVoice* p : _players) p->detach();
        _players.clear();
        waitForPool(Vyk::SamplerVoicePool::kInitialPlayers);
    }

    // Waits (at most 10 s) until the player pool holds at least `count`:
    // players come back as the streaming thread serves their hand-backs.
    static bool waitForPool(size_t count) {
        return Vyk::SampleStreamerThread::instance().waitUntil(
            [count] { return Vyk::SamplerVoicePool::instance().size() >= count; },
            std::chrono::steady_clock::now() + std::chrono::seconds(10));
    }

    std::vector<Vyk::SamplerVoice*> _players;
};

}  // namespace SamplerTest
