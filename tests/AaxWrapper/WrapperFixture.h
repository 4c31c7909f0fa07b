#pragma once
// The wrapper around a probe plug-in, driven by the recording host: each
// test shapes the probe (settings()), scans, and makes instances.

#include "AaxWrapper/ProbePlugin.h"
#include "AaxWrapper/VST2AAX.h"
#include "platform/aax/RecordingHost.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace AaxWrapperTest {

class WrapperTest : public ::testing::Test {
protected:
    void SetUp() override { AaxProbe::settings() = AaxProbe::Settings(); }
    void TearDown() override { AaxProbe::settings() = AaxProbe::Settings(); }

    // Scans and makes an instance of the first effect's component.
    std::unique_ptr<AaxHost::Instance> instance(size_t component = 0, float rate = 48000.0f) {
        EXPECT_EQ(AAX_SUCCESS, host.scan());
        auto made = host.instantiate(0, component, rate);
        probe = AaxProbe::Probe::last;
        return made;
    }
    const AaxHost::Effect& effect() const { return host.description().effects.at(0); }

    AaxHost::RecordingHost host{&GetEffectDescriptions};
    AaxProbe::Probe* probe = nullptr;
};

// Channel buffers of one block.
struct Buffers {
    Buffers(int channels, int frames, float fill = 0.0f)
        : data(size_t(channels), std::vector<float>(size_t(frames), fill)) {
        for (auto& c : data) pointers.push_back(c.data());
    }
    std::vector<std::vector<float>> data;
    std::vector<float*> pointers;
};

inline AAX_CMidiPacket packet(uint32_t time, std::vector<unsigned char> bytes, bool immediate = false) {
    AAX_CMidiPacket p;
    p.mTimestamp = time;
    p.mLength = uint32_t(bytes.size());
    for (size_t i = 0; i < bytes.size() && i < 4; ++i) p.mData[i] = bytes[i];
    p.mIsImmediate = immediate;
    return p;
}

}  // namespace AaxWrapperTest
