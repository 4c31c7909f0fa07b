#pragma once
// The product's AAX module (Plumrose2-aax.so) in the recording host, on a
// copy of the content in a temporary Application Support folder.

#include "platform/aax/RecordingHost.h"
#include "support/Eventually.h"
#include "support/Process.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace AaxWrapperTest {

class PlumroseAaxTest : public ::testing::Test {
protected:
    void SetUp() override {
        TestSupport::copyTree(TestSupport::sourceDir() + "/content", dir.path());
        host = std::make_unique<AaxHost::RecordingHost>(AaxHost::RecordingHost::load(modulePath()));
        ASSERT_EQ(AAX_SUCCESS, host->scan());
        ASSERT_EQ(1u, host->description().effects.size());
    }
    static std::string modulePath() { return TestSupport::binaryDir() + "/plugins/Plumrose2-aax.so"; }

    const AaxHost::Effect& effect() const { return host->description().effects[0]; }
    AAX_CTypeID uniqueId() const {
        return AAX_CTypeID(effect().components.at(0).properties.at(AAX_eProperty_PlugInID_Native));
    }
    // A new instance of the stereo component at 48 kHz.
    std::unique_ptr<AaxHost::Instance> instance() { return host->instantiate(0, 0, float(kRate)); }
    // The content's initial preset in place, as a host restoring a session
    // has it: handed over as the instance's state. (What the host reads and
    // saves names the initial preset from the open on, whether or not the
    // UI timer has brought it in yet, so waiting for the state to name it
    // would not wait for it.)
    void settle(AaxHost::Instance& i) {
        const std::string content = dir.path() + "/Ostreline/Plumrose 2/Plumrose 2.vykz/";
        const std::string description = TestSupport::readFile(content + "pluginDescription.json");
        const std::string key = "\"initialPreset\":\"";
        const size_t at = description.find(key);
        ASSERT_NE(std::string::npos, at) << "the content names no initial preset";
        std::string name = description.substr(at + key.size());
        name = name.substr(0, name.find(".vykp\""));
        ASSERT_EQ(AAX_SUCCESS, i.setChunk(uniqueId(), TestSupport::readFile(content + "presets/" + name + ".vykp")));
        EXPECT_NE(std::string::npos, i.getChunk(uniqueId()).find("\"programName\":\"" + name + "\""));
    }

    // A note played as packets: on at `on` seconds, off at `off`.
    struct Note {
        double on, off;
        unsigned char key, velocity;
    };
    // Renders `seconds` in blocks of 1024 with a playing transport at
    // 120 BPM and every input at `inputLevel`; returns the output channels.
    std::vector<std::vector<float>> render(AaxHost::Instance& i, double seconds, const std::vector<Note>& notes,
                                           float inputLevel = 0.0f) {
        const int channels = i.component().outputChannels();
        const int64_t total = int64_t(seconds * kRate);
        std::vector<std::vector<float>> out(static_cast<size_t>(channels));
        std::vector<std::vector<float>> block(size_t(channels), std::vector<float>(size_t(kBlock), 0.0f));
        std::vector<std::vector<float>> input(size_t(std::max(i.component().inputChannels(), 1)),
                                              std::vector<float>(size_t(kBlock), inputLevel));
        std::vector<float*> inputs, outputs;
        for (auto& c : input) inputs.push_back(c.data());
        for (auto& c : block) outputs.push_back(c.data());
        i.transport.playing = true;
        i.transport.tempo = 120.0;
        for (int64_t start = 0; start < total; start += kBlock) {
            std::vector<AAX_CMidiPacket> packets;
            for (const Note& n : notes)
                for (const bool on : {true, false}) {
                    const int64_t at = int64_t((on ? n.on : n.off) * kRate);
                    if (at < start || at >= start + kBlock) continue;
                    AAX_CMidiPacket p;
                    p.mTimestamp = uint32_t(at - start);
                    p.mLength = 3;
                    p.mData[0] = on ? 0x90 : 0x80;
                    p.mData[1] = n.key;
                    p.mData[2] = on ? n.velocity : 0;
                    packets.push_back(p);
                }
            i.transport.sample = start;
            i.transport.tick = int64_t(double(start) / kRate * 2.0 * AAX_kTicksPerQuarter);
            i.clock = int64_t(double(start) / kRate * 1e9);
            for (auto& c : block) std::fill(c.begin(), c.end(), -3.0f);
            i.render(inputs, outputs, kBlock, packets);
            const int64_t frames = std::min<int64_t>(kBlock, total - start);
            for (size_t c = 0; c < block.size(); ++c)
                out[c].insert(out[c].end(), block[c].begin(), block[c].begin() + frames);
        }
        return out;
    }

    static constexpr int kRate = 48000;
    static constexpr int kBlock = 1024;
    TestSupport::TempDir dir;
    TestSupport::ScopedEnv env{"CORVANE_APPLICATION_SUPPORT", dir.path()};
    std::unique_ptr<AaxHost::RecordingHost> host;
};

inline float largestDifference(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size()) return 1e9f;
    float worst = 0.0f;
    for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
    return worst;
}

}  // namespace AaxWrapperTest
