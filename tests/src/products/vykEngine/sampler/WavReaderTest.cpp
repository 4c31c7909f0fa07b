// The WAV reader on files built here byte by byte: every encoding it
// converts, chunk layouts (odd sizes, format after the data, chunks after
// the data) and the files it refuses.

#include "src/products/vykEngine/sampler/WavFiles.h"

#include "src/products/vykEngine/sampler/SampleProviders.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

std::string le16(uint32_t v) { return std::string{char(v & 0xff), char((v >> 8) & 0xff)}; }
std::string le32(uint32_t v) { return le16(v & 0xffff) + le16(v >> 16); }

std::string chunk(const std::string& id, const std::string& body) {
    std::string c = id + le32(uint32_t(body.size())) + body;
    if (body.size() & 1) c.push_back('\0');
    return c;
}

std::string fmtBody(uint32_t tag, uint32_t channels, uint32_t bits, uint32_t rate = 44100) {
    const uint32_t align = channels * bits / 8;
    return le16(tag) + le16(channels) + le32(rate) + le32(rate * align) + le16(align) + le16(bits);
}

std::string extensibleBody(uint32_t subTag, uint32_t channels, uint32_t bits) {
    std::string guidTail("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
    return fmtBody(0xFFFE, channels, bits) + le16(22) + le16(bits) + le32(0) + le16(subTag) + guidTail;
}

std::string riff(const std::string& chunks) { return "RIFF" + le32(uint32_t(4 + chunks.size())) + "WAVE" + chunks; }

std::string ints(const std::vector<int32_t>& values, int bits) {
    std::string out;
    for (int32_t v : values)
        for (int b = 0; b < bits / 8; ++b) out.push_back(char(uint32_t(v) >> (8 * b)));
    return out;
}

std::string floats(const std::vector<float>& values) {
    std::string out(values.size() * 4, '\0');
    std::memcpy(&out[0], values.data(), out.size());
    return out;
}

}  // namespace

class WavReaderTest : public ::testing::Test {
protected:
    std::string file(const std::string& bytes) { return dir.write("f" + std::to_string(++count) + ".wav", bytes); }
    std::vector<float> readAll(WavReader& wav, unsigned ask) {
        std::vector<float> out(size_t(ask) * std::max(1u, wav.getNumChannels()), std::numeric_limits<float>::quiet_NaN());
        out.resize(size_t(wav.read(out.data(), ask)) * wav.getNumChannels());
        return out;
    }
    TestSupport::TempDir dir;
    int count = 0;
};

TEST_F(WavReaderTest, ConvertsEveryEncodingItReads) {
    struct Case {
        std::string name;
        std::string fmt;
        std::string data;
        std::vector<float> expected;
    };
    const std::vector<Case> cases = {
        {"8-bit", fmtBody(1, 1, 8), std::string("\x80\xff\x00", 3), {0.0f, 1.0f, -1.0078740f}},
        {"16-bit", fmtBody(1, 1, 16), ints({32767, -32768, 0}, 16), {1.0f, -1.0000305f, 0.0f}},
        {"24-bit", fmtBody(1, 1, 24), ints({8388607, -8388608, 0}, 24), {0.99999988f, -1.0f, 2.3283064e-10f}},
        {"float", fmtBody(3, 1, 32), floats({0.25f, -0.75f, 2.0f}), {0.25f, -0.75f, 2.0f}},
        {"extensible 24-bit", extensibleBody(1, 1, 24), ints({8388607, -8388608, 0}, 24),
         {0.99999988f, -1.0f, 2.3283064e-10f}},
        {"extensible float", extensibleBody(3, 1, 32), floats({0.5f, 0.0f, -0.5f}), {0.5f, 0.0f, -0.5f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WavReader wav(file(riff(chunk("fmt ", c.fmt) + chunk("data", c.data))).c_str());
        ASSERT_TRUE(wav.isOpen()) << wav.getError();
        EXPECT_EQ(wav.getNumFrames(), 3u);
        EXPECT_EQ(wav.getNumChannels(), 1u);
        const std::vector<float> out = readAll(wav, 10);
        ASSERT_EQ(out.size(), 3u);
        for (size_t i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(out[i], c.expected[i]) << i;
    }
}

TEST_F(WavReaderTest, FindsTheChunksWhereverTheyAre) {
    const std::string data = chunk("data", ints({100, -100, 200, -200, 300, -300}, 16));
    const std::string fmt = chunk("fmt ", fmtBody(1, 2, 16, 48000));
    struct Case {
        std::string name;
        std::string chunks;
    };
    for (const Case& c : std::vector<Case>{
             {"plain", fmt + data},
             {"format after data", data + fmt},
             {"odd chunk first", chunk("junk", "abc") + fmt + data},
             {"odd chunk between", fmt + chunk("LIST", "12345") + data},
             {"chunk after data", fmt + data + chunk("LIST", std::string(64, '\x7f'))},
         }) {
        SCOPED_TRACE(c.name);
        WavReader wav(file(riff(c.chunks)).c_str());
        ASSERT_TRUE(wav.isOpen()) << wav.getError();
        EXPECT_EQ(wav.getNumChannels(), 2u);
        EXPECT_EQ(wav.getSampleRate(), 48000u);
        EXPECT_EQ(wav.getNumFrames(), 3u);
        // Reading starts at the first frame and never runs into what follows
        // the sample data.
        const std::vector<float> out = readAll(wav, 8);
        ASSERT_EQ(out.size(), 6u);
        EXPECT_FLOAT_EQ(out[0], 100 * 3.0518509e-05f);
        EXPECT_FLOAT_EQ(out[5], -300 * 3.0518509e-05f);
        EXPECT_EQ(readAll(wav, 8).size(), 0u);
    }
}

TEST_F(WavReaderTest, RefusesWhatItCannotReadInsteadOfReturningGarbage) {
    const std::string data = chunk("data", ints({1, 2, 3, 4}, 16));
    struct Case {
        std::string name;
        std::string bytes;
    };
    for (const Case& c : std::vector<Case>{
             {"no format", riff(data)},
             {"no data", riff(chunk("fmt ", fmtBody(1, 1, 16)))},
             {"no channels", riff(chunk("fmt ", fmtBody(1, 0, 16)) + data)},
             {"compressed", riff(chunk("fmt ", fmtBody(2, 1, 16)) + data)},
             {"12-bit", riff(chunk("fmt ", fmtBody(1, 1, 12)) + data)},
             {"32-bit integer", riff(chunk("fmt ", fmtBody(1, 1, 32)) + data)},
             {"64-bit float", riff(chunk("fmt ", fmtBody(3, 1, 64)) + data)},
             {"short format", riff(chunk("fmt ", fmtBody(1, 1, 16).substr(0, 10)) + data)},
             {"extensible without sub-format", riff(chunk("fmt ", fmtBody(0xFFFE, 1, 16)) + data)},
             {"not RIFF", "RIFX" + riff(data).substr(4)},
             {"not WAVE", riff(data).substr(0, 8) + "AVI " + riff(data).substr(12)},
             {"empty", ""},
         }) {
        SCOPED_TRACE(c.name);
        WavReader wav(file(c.bytes).c_str());
        EXPECT_FALSE(wav.isOpen());
        EXPECT_FALSE(wav.getError().empty());
        EXPECT_EQ(wav.getNumFrames(), 0u);
        EXPECT_EQ(wav.getNumChannels(), 0u);
        float buffer[8] = {7, 7, 7, 7, 7, 7, 7, 7};
        EXPECT_EQ(wav.read(buffer, 4), 0u);
        EXPECT_EQ(buffer[0], 7.0f);
    }
    WavReader missing(dir.file("absent.wav").c_str());
    EXPECT_FALSE(missing.isOpen());
    // A refused file leaves nothing open after one that had opened.
    WavReader wav(file(riff(chunk("fmt ", fmtBody(1, 1, 16)) + data)).c_str());
    ASSERT_TRUE(wav.isOpen());
    EXPECT_FALSE(wav.tryOpenFile(file(riff(data)).c_str()));
    EXPECT_FALSE(wav.isOpen());
}

TEST_F(WavReaderTest, TheWaveformProviderHoldsTheWholeFile) {
    Vyk::WavSampleProvider provider;
    ASSERT_TRUE(provider.setSample(file(riff(chunk("fmt ", fmtBody(3, 2, 32)) + chunk("data", floats({0.1f, 0.2f, 0.3f, 0.4f}))))));
    EXPECT_EQ(provider.getNumChannels(), 2);
    EXPECT_EQ(provider.getNumberOfSamples(), 4u);
    EXPECT_FLOAT_EQ(provider.getSample(3), 0.4f);
    EXPECT_EQ(provider.getSample(4), 0.0f);
    EXPECT_FALSE(provider.setSample(dir.file("absent.wav")));
    EXPECT_EQ(provider.getNumChannels(), 0);
    EXPECT_EQ(provider.getNumberOfSamples(), 0u);
    EXPECT_FALSE(provider.getError().empty());
}

TEST_F(WavReaderTest, WaveformProviderHoldsWhatTheFileHasAndRefusesWhatItCannotRead) {
    std::vector<int32_t> stereo, mono;
    for (int i = 0; i < 1000; ++i) {
        stereo.push_back(i * 16);
        stereo.push_back(-i * 16);
    }
    for (int i = 0; i < 300; ++i) mono.push_back(i * 1000);
    const std::string data16 = chunk("data", ints(stereo, 16));
    // A data chunk claiming 64 MB while the file ends after 4 frames.
    std::string pastEnd = "data" + le32(64u << 20) + ints({1, 2, 3, 4, 5, 6, 7, 8}, 16);
    struct Case {
        const char* name;
        std::string bytes;
        int channels;
        std::size_t values;
    } cases[] = {
        {"16-bit stereo", riff(chunk("fmt ", fmtBody(1, 2, 16)) + data16), 2, 2000},
        {"24-bit mono: frames = data / 3", riff(chunk("fmt ", fmtBody(1, 1, 24)) + chunk("data", ints(mono, 24))), 1,
         300},
        {"no channels", riff(chunk("fmt ", fmtBody(1, 0, 16)) + data16), 0, 0},
        {"4 bits", riff(chunk("fmt ", fmtBody(1, 1, 4)) + data16), 0, 0},
        {"data past the end", riff(chunk("fmt ", fmtBody(1, 2, 16)) + pastEnd), 2, 8},
        {"no WAV file", "not a wave", 0, 0},
    };
    for (const Case& c : cases) {
        Vyk::WavSampleProvider provider(file(c.bytes));
        EXPECT_EQ(provider.getNumChannels(), c.channels) << c.name;
        EXPECT_EQ(provider.getNumberOfSamples(), c.values) << c.name;
        EXPECT_EQ(provider.getSample(c.values), 0.0f) << c.name;
        EXPECT_EQ(provider.getSample(~std::size_t(0)), 0.0f) << c.name;
        EXPECT_EQ(provider.getPeakComputationMode(), Corvane::SampleProvider::kAbsolutePeaks) << c.name;
    }
    // Index 1 is the first frame's right channel; a refused file empties a
    // loaded provider.
    Vyk::WavSampleProvider provider(file(cases[0].bytes));
    EXPECT_FLOAT_EQ(provider.getSample(3), -16.f * 3.0518509e-05f);
    EXPECT_FLOAT_EQ(provider.getSample(2), 16.f * 3.0518509e-05f);
    EXPECT_FALSE(provider.setSample(file(cases[3].bytes)));
    EXPECT_EQ(provider.getNumberOfSamples(), 0u);
    EXPECT_EQ(provider.getNumChannels(), 0);
}

namespace {

// A file of `size` bytes whose first bytes are `head` and whose rest reads
// as zeros, made sparse (nothing is written past the head).
void sparseFile(const std::string& path, const std::string& head, std::int64_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(head.data(), 1, head.size(), f), head.size());
    ASSERT_EQ(ftruncate(fileno(f), off_t(size)), 0);
    std::fclose(f);
}

// The bytes the calling thread has read from files so far (the system's
// count of what its reads asked for, cached or not).
std::int64_t bytesReadByThisThread() {
    std::ifstream io("/proc/thread-self/io");
    std::string key;
    std::int64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return -1;
}

// What one open of the file reads, in bytes: counted by the system, so
// that how long it takes on a busy machine does not matter.
std::int64_t bytesOneOpenReads(const std::string& path, std::string& error) {
    const std::int64_t before = bytesReadByThisThread();
    WavReader wav(path.c_str());
    const std::int64_t read = bytesReadByThisThread() - before;
    EXPECT_FALSE(wav.isOpen());
    error = wav.getError();
    return read;
}

}  // namespace

// "RIFF....WAVE" followed by nothing but zeros is a run of empty chunks, 8
// bytes each: the walk gives up after a bounded number of them instead of
// reading the whole file, however large it is.
TEST_F(WavReaderTest, AFileOfZerosIsRefusedAtOnceWhateverItsSize) {
    const std::string head = "RIFF" + le32(0xFFFFFFF0u) + "WAVE";
    for (const std::int64_t size : {std::int64_t(64) << 20, std::int64_t(4) << 30}) {
        SCOPED_TRACE(size);
        const std::string path = dir.file("zeros" + std::to_string(size) + ".wav");
        sparseFile(path, head, size);
        std::string error;
        ASSERT_GE(bytesReadByThisThread(), 0) << "the system counts no reads here";
        // The bounded walk (its chunk headers with the reader's buffering)
        // reads a few kilobytes; the whole file would be 64 MB or 4 GB.
        EXPECT_LT(bytesOneOpenReads(path, error), std::int64_t(1) << 20);
        EXPECT_NE(error.find("no \"data\" chunk"), std::string::npos) << error;
    }
}

// The data must begin within the bounded prefix and within the bounded
// number of chunks; a file that keeps to both opens as before.
TEST_F(WavReaderTest, TheDataChunkMustComeWithinTheBoundedPrefix) {
    const std::string fmt = chunk("fmt ", fmtBody(1, 1, 16));
    const std::string data = chunk("data", ints({1, 2, 3, 4}, 16));
    std::string manyChunks;
    for (int i = 0; i < WavReader::kMaxChunks; ++i) manyChunks += chunk("junk", "");
    {
        WavReader wav(file(riff(fmt + manyChunks + data)).c_str());
        EXPECT_FALSE(wav.isOpen()) << "data after " << WavReader::kMaxChunks + 1 << " chunks";
    }
    {
        std::string fewer(manyChunks, 0, manyChunks.size() - 3 * 8);
        WavReader wav(file(riff(fmt + fewer + data)).c_str());
        EXPECT_TRUE(wav.isOpen()) << wav.getError();
        EXPECT_EQ(wav.getNumFrames(), 4u);
    }
    // One large chunk passed over in one step: data just within the prefix
    // opens, data just beyond it is refused.
    for (const bool within : {true, false}) {
        SCOPED_TRACE(within);
        // The data header begins at 12 + fmt + 8 + padding.
        const std::int64_t padding = WavReader::kMaxDataOffset - 12 - std::int64_t(fmt.size()) - 8 + (within ? 0 : 2);
        const std::string path = dir.file(within ? "within.wav" : "beyond.wav");
        std::string bytes = "RIFF" + le32(0xFFFFFFF0u) + "WAVE" + fmt + "JUNK" + le32(uint32_t(padding));
        sparseFile(path, bytes, std::int64_t(bytes.size()) + padding);
        FILE* f = std::fopen(path.c_str(), "ab");
        ASSERT_NE(f, nullptr);
        std::fwrite(data.data(), 1, data.size(), f);
        std::fclose(f);
        WavReader wav(path.c_str());
        EXPECT_EQ(wav.isOpen(), within) << wav.getError();
        if (within) {
            EXPECT_EQ(wav.getNumFrames(), 4u);
        }
    }
}
