#pragma once
// A content folder in a temporary directory with samples written by the
// test: raw frames in any of the stored encodings and their metadata. The
// metadata registry is emptied before and after each test (records are
// keyed by path alone, and every test uses the same paths), and alerts are
// recorded.

#include "src/products/vykEngine/VykExpansion.h"
#include "src/products/vykEngine/sampler/SampleMetaData.h"
#include "support/RecordingAlertSink.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace SamplerTest {

// Little-endian bytes of samples in an encoding: bits 8, 16, 24 (integer)
// or 32 (float). Integer values are given as integers.
inline std::string encodeInts(const std::vector<int32_t>& values, int bits) {
    std::string out;
    for (int32_t v : values)
        for (int b = 0; b < bits / 8; ++b) out.push_back(char(uint32_t(v) >> (8 * b)));
    return out;
}
inline std::string encodeFloats(const std::vector<float>& values) {
    std::string out(values.size() * 4, '\0');
    std::memcpy(&out[0], values.data(), out.size());
    return out;
}

// A ".vyks" text with the required keys and `extra` members added.
inline std::string metaText(const std::string& dataPath, uint32_t frames, int channels = 1, int bits = 32,
                            const std::string& extra = "") {
    const int tag = bits == 32 ? 3 : 1;
    return "{\"k\":60,\"f\":" + std::to_string(tag) + ",\"r\":44100,\"d\":" + std::to_string(bits) +
           ",\"c\":" + std::to_string(channels) + ",\"e\":" + std::to_string(frames) +
           ",\"t\":0,\"v\":0,\"n\":\"s\",\"p\":\"" + dataPath + "\"" + extra + "}";
}

// Frames whose every sample tells where it came from: channel 0 holds the
// frame index, channel 1 (when present) its negative, so a read shows which
// frame and which channel landed where.
inline std::vector<float> rampFrames(uint32_t frames, int channels) {
    std::vector<float> v(size_t(frames) * channels);
    for (uint32_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c) v[size_t(i) * channels + c] = c == 0 ? float(i) : -float(i);
    return v;
}

class SampleTest : public ::testing::Test {
protected:
    SampleTest() { Vyk::SampleMetaData::clearRegistry(); }
    ~SampleTest() override { Vyk::SampleMetaData::clearRegistry(); }

    // Writes a file of the content folder (relative to its root).
    void write(const std::string& path, const std::string& bytes) { dir.write("content/" + path, bytes); }
    // Writes samples/<name>.vyks and samples/<name>.vykr holding `frames`
    // as floats.
    void writeRamp(const std::string& name, uint32_t frames, int channels, const std::string& extra = "") {
        write("samples/" + name + ".vykr", encodeFloats(rampFrames(frames, channels)));
        write("samples/" + name + ".vyks", metaText(name + ".vykr", frames, channels, 32, extra));
    }
    // The expansion over the content folder (made on first use, after the
    // files are written).
    Vyk::VykExpansion& expansion() {
        if (!_expansion) _expansion.reset(new Vyk::VykExpansion(nullptr, dir.file("content") + "/"));
        return *_expansion;
    }

    TestSupport::TempDir dir;
    TestSupport::ScopedAlertRecorder alerts;

private:
    std::unique_ptr<Vyk::VykExpansion> _expansion;
};

}  // namespace SamplerTest
