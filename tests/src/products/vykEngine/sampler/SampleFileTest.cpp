// Raw sample files: every stored encoding decoded to floats, the two data
// path forms, short files and formats that cannot be decoded.

#include "src/products/vykEngine/sampler/sampleDataSource.h"

#include "src/products/vykEngine/sampler/SampleFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <thread>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

using namespace SamplerTest;

// Stores raw sample data and its metadata in a temporary content folder, opens the pair through
// Vyk::SampleFile and checks the floats that come back. The fixture's encoders produce the bytes
// of a .vykr file, the .vyks text names that file and its format, and open, seek and read turn the
// bytes back into samples. Some tests skip the .vyks text and fill a SampleMetaData by hand, to
// reach paths and formats directly. The last test looks at the system's page cache instead of
// sample values.
class SampleFileTest : public SampleTest {
protected:
    // Writes samples/<name> with the given bytes and metadata, and opens it.
    std::unique_ptr<Vyk::SampleFile> openWith(const std::string& name, const std::string& bytes, uint32_t frames,
                                              int channels, int bits, const std::string& dataPath = "") {
        write("samples/" + name + ".vykr", bytes);
        // An empty dataPath means the .vykr file just written. The name carries no folder because
        // a data path without a leading slash is looked up below samples/.
        write("samples/" + name + ".vyks", metaText(dataPath.empty() ? name + ".vykr" : dataPath, frames, channels, bits));
        std::unique_ptr<Vyk::SampleFile> file(new Vyk::SampleFile(&expansion(), "samples/" + name + ".vyks"));
        EXPECT_TRUE(file->open(expansion().getFileSystem())) << name;
        return file;
    }
};

// Integers are divided by the largest positive value of their width, so full scale up is exactly 1
// and the most negative value falls slightly below -1: -128 / 127 = -1.0078740 and -32768 / 32767
// = -1.0000305. The 24-bit -1 shows that the sign is extended from the third byte. Floats pass
// unchanged, even 1.5, so nothing is clipped.
TEST_F(SampleFileTest, DecodesEveryStoredEncoding) {
    struct Case {
        int bits;
        std::string bytes;
        std::vector<float> expected;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<Case> cases = {
        {8, encodeInts({0, 127, -128, 64}, 8), {0.0f, 1.0f, -1.0078740f, 0.503937f}},
        {16, encodeInts({0, 32767, -32768, 16384}, 16), {0.0f, 1.0f, -1.0000305f, 0.50001526f}},
        {24, encodeInts({0, 8388607, -8388608, -1}, 24), {0.0f, 1.0f, -1.0000001f, -1.1920929e-07f}},
        {32, encodeFloats({0.25f, -0.75f, 1.5f, 0.0f}), {0.25f, -0.75f, 1.5f, 0.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        auto file = openWith("enc" + std::to_string(c.bits), c.bytes, 2, 2, c.bits);
        // NaN compares unequal to everything, so a sample that read leaves unwritten fails its
        // check.
        std::vector<float> out(4, nan);
        EXPECT_EQ(file->read(out.data(), 2), 2u);
        for (size_t i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(out[i], c.expected[i]) << i;
        // Moving to frame 1 and reading on from there.
        ASSERT_TRUE(file->seek(1, 0));
        std::vector<float> second(2, nan);
        EXPECT_EQ(file->read(second.data(), 1), 1u);
        // Samples are interleaved in stereo, so frame 1 is made of stored values 2 and 3.
        EXPECT_FLOAT_EQ(second[0], c.expected[2]);
        EXPECT_FLOAT_EQ(second[1], c.expected[3]);
    }
}

TEST_F(SampleFileTest, FramesTheFileLacksReadAsSilence) {
    // The metadata claims more frames than the file holds.
    auto file = openWith("short", encodeFloats(rampFrames(140, 1)), 1000, 1, 32);
    // The data ends at frame 140, so a read of 100 frames from 100 finds 40 real ones and has to
    // fill the other 60 with zeros.
    ASSERT_TRUE(file->seek(100, 0));
    std::vector<float> out(100, std::numeric_limits<float>::quiet_NaN());
    // The count returned covers only frames that came from the file, not the silence added after
    // them.
    EXPECT_EQ(file->read(out.data(), 100), 40u);
    for (size_t i = 0; i < 40; ++i) EXPECT_EQ(out[i], float(100 + i));
    for (size_t i = 40; i < 100; ++i) EXPECT_EQ(out[i], 0.0f) << i;
    // Relative moves count in frames.
    ASSERT_TRUE(file->seek(-30, 1));
    // The short read moved the position by the 40 frames it found, to 140 and not to 200, so 30
    // back is frame 110.
    EXPECT_EQ(file->read(out.data(), 1), 1u);
    EXPECT_EQ(out[0], 110.0f);
}

// A leading slash makes a data path start at the content root, and any other path starts at
// samples/. The three files hold different values, so the value read tells which one was opened: 7
// for the root form and 3 for the plain name. Paths that climb out with "..", name no file or name
// an absent one must not open.
TEST_F(SampleFileTest, DataPathsStayInsideTheContent) {
    write("drums/kick.vykr", encodeFloats({7.0f}));
    write("samples/kick.vykr", encodeFloats({3.0f}));
    write("outside.vykr", encodeFloats({9.0f}));
    struct Case {
        std::string dataPath;
        bool opens;
        float value;
    };
    for (const Case& c : std::vector<Case>{{"/drums/kick.vykr", true, 7.0f},
                                           {"kick.vykr", true, 3.0f},
                                           {"../outside.vykr", false, 0.0f},
                                           {"/../outside.vykr", false, 0.0f},
                                           {"/", false, 0.0f},
                                           {"", false, 0.0f},
                                           {"absent.vykr", false, 0.0f}}) {
        SCOPED_TRACE(c.dataPath);
        Vyk::SampleMetaData m;
        m.formatTag = 3;
        m.bitsPerSample = 32;
        m.numFrames = 1;
        m.dataPath = c.dataPath;
        Vyk::SampleFile file(&m);
        // The record was built by hand and knows no expansion, so the file system passed here is
        // what the data path is resolved against.
        EXPECT_EQ(file.open(expansion().getFileSystem()), c.opens);
        float v = -1.0f;
        // Reading a file that did not open is allowed and returns 0 frames; the seek below fails
        // in the same way.
        EXPECT_EQ(file.read(&v, 1), c.opens ? 1u : 0u);
        if (c.opens) {
            EXPECT_EQ(v, c.value);
        }
        EXPECT_EQ(file.seek(0, 0), c.opens);
    }
}

TEST_F(SampleFileTest, NothingOpensWithoutMetadataFileSystemOrADecodableFormat) {
    write("samples/x.vykr", encodeFloats({1.0f, 2.0f}));
    Vyk::SampleFile none;
    EXPECT_FALSE(none.open(expansion().getFileSystem()));
    Vyk::SampleMetaData m;
    m.dataPath = "x.vykr";
    Vyk::SampleFile noFs(&m);
    EXPECT_FALSE(noFs.open(nullptr));
    // Format tag, bits and channels that the reader cannot decode.
    for (auto format : std::vector<std::tuple<uint32_t, uint32_t, uint32_t>>{
             {3, 16, 1}, {1, 32, 1}, {1, 12, 1}, {2, 16, 1}, {1, 16, 0}, {3, 32, 9}}) {
        m.formatTag = std::get<0>(format);
        m.bitsPerSample = std::get<1>(format);
        m.numChannels = std::get<2>(format);
        Vyk::SampleFile file(&m);
        EXPECT_FALSE(file.open(expansion().getFileSystem()));
        float v[4] = {};
        EXPECT_EQ(file.read(v, 1), 0u);
    }
    // Clearing the metadata closes the file.
    m.formatTag = 3;
    m.bitsPerSample = 32;
    m.numChannels = 1;
    Vyk::SampleFile file(&m);
    // The same record and data open once the format is decodable, so the refusals above came from
    // the format. numFrames was never set, which does not stop the file from opening.
    ASSERT_TRUE(file.open(expansion().getFileSystem()));
    file.loadMetaData(static_cast<const Vyk::SampleMetaData*>(nullptr));
    EXPECT_FALSE(file.isOpen());
}

// willNeed has the system read a range of a file that is not cached, without
// the caller reading it (a load asks for all its heads so before reading any).
TEST_F(SampleFileTest, WillNeedHasTheSystemReadTheRangeAhead) {
    const uint32_t frames = 262144;  // 1 MB of mono floats
    auto file = openWith("ahead", encodeFloats(rampFrames(frames, 1)), frames, 1, 32);
    const std::string path = dir.file("content") + "/samples/ahead.vykr";
    // A second descriptor, used to empty the cache and to watch it. The data was just written and
    // POSIX_FADV_DONTNEED leaves dirty pages in place, so fdatasync has to come before it.
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    // Mapping the file reads none of it. The test must not touch the mapped bytes, since a page
    // fault would load the pages itself.
    void* map = ::mmap(nullptr, size_t(frames) * 4, PROT_READ, MAP_SHARED, fd, 0);
    ASSERT_NE(map, MAP_FAILED);
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    // The pages of frames [131072, 147456) (64 KB at 512 KB).
    char* from = static_cast<char*>(map) + 131072 * 4;
    const size_t bytes = 16384 * 4;
    // One entry for each page of the range: 65536 bytes are 16 entries with 4096-byte pages.
    std::vector<unsigned char> resident(bytes / page);
    auto cached = [&] {
        // mincore reports residency without loading anything. A failed call counts as nothing
        // cached, so the wait below runs out and the check fails.
        if (::mincore(from, bytes, resident.data()) != 0) return size_t(0);
        size_t n = 0;
        // Only the lowest bit of an entry says whether the page is resident; the other bits are
        // reserved.
        for (unsigned char r : resident) n += r & 1;
        return n;
    };
    file->willNeed(131072, 16384);
    // The system reads in the background, so the test polls once a millisecond, for about five
    // seconds at the longest, and stops as soon as all pages are in.
    for (int i = 0; i < 5000 && cached() < resident.size(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(cached(), resident.size());
    ::munmap(map, size_t(frames) * 4);
    ::close(fd);
}
