// Program and bank files: byte sizes and layout of the four kinds, round
// trips through files, accepted identifiers, and the refusal of short or
// inconsistent files.
#include "support/TempDir.h"
#include "vsthost/FxpInterface.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace Corvane;

namespace {

// Exercises the codec from both ends: buffers assembled by hand go in through setRawData or load,
// headers built as structs go in through setData, and the results are read from the getters and
// from the bytes of exportData. makeFile and headerOf supply these two inputs, be32 and putBe32
// read and patch fields by offset, and exported turns an object back into file bytes. The offsets
// follow from 56 bytes of header, 100 more for the bank kinds, 4 more for the chunk kinds, then
// the payload. makeFile and headerOf use kId by default, so a case about another plug-in passes
// its own identifier.
constexpr int kId = FxpInterface::fourCC("OsP2");

// Goes through unsigned char so that a byte of 0x80 or above is not sign-extended into the higher
// bits. The bytes 00 00 00 3C give 60. There is no bounds check: at + 4 must not exceed the size.
int32_t be32(const std::vector<char>& bytes, size_t at) {
    const unsigned char* b = reinterpret_cast<const unsigned char*>(bytes.data() + at);
    return int32_t(uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]);
}

// Overwrites four bytes in place and does not grow the vector, so the field must already exist.
// The shifts work on the unsigned value, which lets the tests store negative fields: -1 becomes FF
// FF FF FF.
void putBe32(std::vector<char>& bytes, size_t at, int32_t value) {
    const uint32_t v = uint32_t(value);
    bytes[at] = char(v >> 24);
    bytes[at + 1] = char(v >> 16);
    bytes[at + 2] = char(v >> 8);
    bytes[at + 3] = char(v);
}

// The explicit length keeps zero bytes in the string, which the comparison of a bank's 100
// reserved bytes depends on.
std::string text(const std::vector<char>& bytes, size_t at, size_t n) {
    return std::string(bytes.data() + at, n);
}

// Repeats the alphabet rather than one byte, so a payload taken from a slightly wrong offset
// compares unequal. A size of 0 gives an empty vector.
std::vector<char> payloadOf(size_t n) {
    std::vector<char> payload(n);
    for (size_t i = 0; i < n; ++i) payload[i] = char('a' + i % 26);
    return payload;
}

// A file written by hand: header, extras of the kind, payload.
std::vector<char> makeFile(const char (&kind)[5], int32_t count, const std::vector<char>& payload,
                           int32_t id = kId, const char* name = "Init") {
    // kind is a reference to five chars, four letters and the terminating zero, so it can be
    // compared as a string. The two answers decide which extra fields the file gets.
    const bool bank = std::string(kind) == "FxBk" || std::string(kind) == "FBCh";
    const bool chunk = std::string(kind) == "FPCh" || std::string(kind) == "FBCh";
    // Offset of the payload: 56 for FxCk, 60 for FPCh, 156 for FxBk and 160 for FBCh.
    const size_t before = 56 + (bank ? 100 : 0) + (chunk ? 4 : 0);
    std::vector<char> bytes(before + payload.size(), 0);
    std::memcpy(bytes.data(), "CcnK", 4);
    // The byte size leaves out the magic and the size field itself. An FxCk file with 8 payload
    // bytes is 64 bytes long and stores 56.
    putBe32(bytes, 4, int32_t(bytes.size() - 8));
    std::memcpy(bytes.data() + 8, kind, 4);
    putBe32(bytes, 12, 1);
    putBe32(bytes, 16, id);
    putBe32(bytes, 20, 7);
    putBe32(bytes, 24, count);
    // A bank uses these 28 bytes for other data, so they stay zero there. Copying at most 27
    // characters into the zeroed buffer leaves the last byte as terminator.
    if (!bank)
        std::strncpy(bytes.data() + 28, name, 27);
    // The chunk size is the last field before the payload: offset 56 in an FPCh file, 156 in an
    // FBCh file. Tests that patch it use these offsets directly.
    if (chunk)
        putBe32(bytes, before - 4, int32_t(payload.size()));
    // An empty vector may return a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!payload.empty())
        std::memcpy(bytes.data() + before, payload.data(), payload.size());
    return bytes;
}

// exportData receives a pointer without a length, so the buffer has to be sized by
// getExportDataSize first. Because it has exactly that size, an export that writes more than
// announced overruns it.
std::vector<char> exported(const FxpInterface& fxp) {
    std::vector<char> bytes(fxp.getExportDataSize());
    fxp.exportData(bytes.data());
    return bytes;
}

// Builds the header as integers in memory, not as file bytes. byteSize stays 0 on purpose: setData
// is expected to work it out from the kind and the payload.
FxpInterface::FxpHeader headerOf(const char (&kind)[5], int32_t count, int32_t id = kId) {
    FxpInterface::FxpHeader header;
    std::memset(&header, 0, sizeof header);
    header.chunkMagic = FxpInterface::kChunkMagic;
    header.kind = FxpInterface::fourCC(kind);
    header.formatVersion = 1;
    header.pluginId = id;
    header.pluginVersion = 3;
    header.count = count;
    return header;
}

// The state expected both before a first file and after a refusal. A refusal that kept the
// previous payload would fail here.
void expectEmpty(const FxpInterface& fxp) {
    EXPECT_FALSE(fxp.checkHeader(false));
    EXPECT_EQ(nullptr, fxp.getPresetData());
    EXPECT_EQ(0u, fxp.getPresetDataSize());
}

}  // namespace

TEST(FxpInterface, StartsWithNoFile) {
    FxpInterface fxp(kId);
    EXPECT_EQ(FxpInterface::kNoMagic, fxp.getHeader().chunkMagic);
    expectEmpty(fxp);
    EXPECT_FALSE(fxp.isBank());
    EXPECT_FALSE(fxp.isChunked());
    // With no kind set there are no extra fields and no payload, so the export size is the bare
    // header.
    EXPECT_EQ(56u, fxp.getExportDataSize());
}

// What is written for each kind: sizes, byte size, chunk size, reserved
// bytes; and that the written bytes read back the same.
TEST(FxpInterface, ByteSizesAndLayoutOfTheFourKinds) {
    // fileSize is 56 plus the extras of the kind plus the payload, and byteSize is 8 less. For
    // FBCh that is 56 + 100 + 4 + 10 = 170 and 162; for FxCk it is 56 + 12 = 68 and 60.
    struct Case {
        const char* kind;
        int32_t count;
        size_t payload;
        size_t fileSize;
        int32_t byteSize;
        bool bank, chunked;
    } cases[] = {
        {"FxCk", 3, 12, 68, 60, false, false},
        {"FPCh", 5, 10, 70, 62, false, true},
        {"FxBk", 1, 60, 216, 208, true, false},
        {"FBCh", 2, 10, 170, 162, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        // headerOf takes a reference to an array of five chars, which a const char* cannot bind
        // to, hence the copy including the terminating zero.
        char kind[5];
        std::memcpy(kind, c.kind, 5);
        const std::vector<char> payload = payloadOf(c.payload);
        FxpInterface fxp(kId);
        // The last argument is false, so the payload remains the vector's, which outlives fxp
        // within the loop body.
        ASSERT_TRUE(fxp.setData(headerOf(kind, c.count), payload.data(), payload.size(), false));
        EXPECT_EQ(c.bank, fxp.isBank());
        EXPECT_EQ(c.chunked, fxp.isChunked());
        EXPECT_EQ(c.byteSize, fxp.getHeader().byteSize);
        const std::vector<char> bytes = exported(fxp);
        ASSERT_EQ(c.fileSize, bytes.size());
        EXPECT_EQ("CcnK", text(bytes, 0, 4));
        EXPECT_EQ(c.byteSize, be32(bytes, 4));
        EXPECT_EQ(std::string(c.kind), text(bytes, 8, 4));
        EXPECT_EQ(kId, be32(bytes, 16));
        // 3 is the plug-in version set by headerOf; makeFile writes 7 instead.
        EXPECT_EQ(3, be32(bytes, 20));
        EXPECT_EQ(c.count, be32(bytes, 24));
        // Steps over the extra fields in file order, so that after both conditions it is the
        // payload's offset: 56, 60, 156 or 160.
        size_t at = 56;
        if (c.bank) {
            EXPECT_EQ(std::string(100, '\0'), text(bytes, at, 100));
            at += 100;
        }
        if (c.chunked) {
            EXPECT_EQ(int32_t(c.payload), be32(bytes, at));
            at += 4;
        }
        EXPECT_EQ(std::string(payload.begin(), payload.end()), text(bytes, at, c.payload));

        // Read back: the same header and payload, written again identically.
        FxpInterface again(kId);
        // This form refers to the caller's buffer instead of copying it, so bytes must stay alive
        // and unchanged while again is used.
        ASSERT_TRUE(again.setRawData(bytes.data(), bytes.size()));
        EXPECT_EQ(c.payload, again.getPresetDataSize());
        EXPECT_EQ(bytes.data() + at, again.getPresetData()) << "points into the given bytes";
        EXPECT_EQ(bytes, exported(again));
    }
}

TEST(FxpInterface, SaveAndLoadRoundTrip) {
    TestSupport::TempDir dir;
    const std::string path = dir.file("bank.fxb");
    const std::vector<char> payload = payloadOf(1000);
    {
        // The writing object is gone before the file is read, so nothing checked below can come
        // from its memory.
        FxpInterface fxp(kId);
        ASSERT_TRUE(fxp.setData(headerOf("FBCh", 4), payload.data(), payload.size(), false));
        ASSERT_TRUE(fxp.save(path.c_str()));
    }
    const std::string file = TestSupport::readFile(path);
    EXPECT_EQ(56u + 100 + 4 + 1000, file.size());

    FxpInterface loaded(kId);
    ASSERT_TRUE(loaded.load(path.c_str()));
    EXPECT_TRUE(loaded.isBank());
    EXPECT_TRUE(loaded.isChunked());
    EXPECT_EQ(4, loaded.getHeader().count);
    ASSERT_EQ(1000u, loaded.getPresetDataSize());
    EXPECT_EQ(0, std::memcmp(payload.data(), loaded.getPresetData(), 1000));
    // Exporting what was loaded must give the file back byte for byte, which also covers header
    // fields not compared one by one.
    const std::vector<char> bytes = exported(loaded);
    EXPECT_EQ(file, std::string(bytes.begin(), bytes.end()));

    // save reports failure through its result when the folder does not exist; it is not expected
    // to create it.
    EXPECT_FALSE(loaded.save((dir.path() + "/missing/folder/x.fxb").c_str()));
}

TEST(FxpInterface, AnEmptyListAcceptsAnyFileAndLoadAdoptsTheFirstIdentifier) {
    TestSupport::TempDir dir;
    const std::vector<char> first = makeFile("FPCh", 0, payloadOf(8), FxpInterface::fourCC("AAAA"));
    const std::vector<char> second = makeFile("FPCh", 0, payloadOf(8), FxpInterface::fourCC("BBBB"));
    const std::string firstPath = dir.write("a.fxp", std::string(first.begin(), first.end()));
    const std::string secondPath = dir.write("b.fxp", std::string(second.begin(), second.end()));

    // An identifier of 0 stands for no restriction: the accepted list starts empty instead of
    // holding 0.
    FxpInterface fxp(0);
    EXPECT_TRUE(fxp.getAcceptedVstIDs().empty());
    EXPECT_TRUE(fxp.setRawData(second.data(), second.size()));
    EXPECT_TRUE(fxp.getAcceptedVstIDs().empty()) << "only load adopts";
    EXPECT_TRUE(fxp.load(firstPath.c_str()));
    EXPECT_EQ(std::vector<int>{FxpInterface::fourCC("AAAA")}, fxp.getAcceptedVstIDs());
    // The first load put AAAA in the list, so BBBB is now refused by load and, on the next line,
    // by setRawData, which took the same bytes before.
    EXPECT_FALSE(fxp.load(secondPath.c_str()));
    EXPECT_FALSE(fxp.setRawData(second.data(), second.size()));
    expectEmpty(fxp);
    // The refusals cleared the payload but not the adopted identifier, so the first file still
    // loads.
    EXPECT_TRUE(fxp.load(firstPath.c_str()));

    // A refused file adopts nothing.
    FxpInterface fresh(0);
    std::vector<char> broken = first;
    // Damages the magic alone and leaves AAAA readable. Had the failed load adopted it, the BBBB
    // file loaded at the end would be refused.
    broken[0] = 'X';
    const std::string brokenPath = dir.write("broken.fxp", std::string(broken.begin(), broken.end()));
    EXPECT_FALSE(fresh.load(brokenPath.c_str()));
    EXPECT_TRUE(fresh.getAcceptedVstIDs().empty());
    EXPECT_TRUE(fresh.load(secondPath.c_str()));
}

TEST(FxpInterface, AcceptedIdentifierList) {
    FxpInterface fxp(std::vector<int>{1, 2});
    EXPECT_TRUE(fxp.isAcceptedVstID(2));
    EXPECT_FALSE(fxp.isAcceptedVstID(3));
    fxp.addAcceptedVstID(3);
    // Adding an identifier twice keeps one entry, and the order of insertion is preserved.
    fxp.addAcceptedVstID(3);
    // The extra parentheses keep the commas of the braced list from being taken as separators of
    // macro arguments.
    EXPECT_EQ((std::vector<int>{1, 2, 3}), fxp.getAcceptedVstIDs());
    // The file carries identifier 3, so it passes through the entry added above and not through
    // those given to the constructor.
    const std::vector<char> file = makeFile("FxCk", 0, {}, 3);
    EXPECT_TRUE(fxp.setRawData(file.data(), file.size()));
    EXPECT_TRUE(fxp.checkHeader(true));
}

// Every file here differs from a valid one by one fault; each is refused
// and leaves nothing held. The bytes are exactly as long as the file, so a
// read past them shows under the address sanitizer.
TEST(FxpInterface, OnlyFilesThatCannotBeReadAreRefused) {
    struct Case {
        const char* what;
        std::vector<char> bytes;
    };
    // The starting files are 64, 70, 276 and 170 bytes long. The bank's 120 payload bytes are two
    // programs of 60: a 56-byte header and one 4-byte value.
    const std::vector<char> program = makeFile("FxCk", 2, payloadOf(8));
    const std::vector<char> chunk = makeFile("FPCh", 1, payloadOf(10));
    const std::vector<char> bank = makeFile("FxBk", 2, payloadOf(120));
    const std::vector<char> bankChunk = makeFile("FBCh", 2, payloadOf(10));
    // Shortens the file and then rewrites the byte size to match, so the missing fields are the
    // one fault left. With n = 0 it just corrects the size of a file that was already cut: 58
    // bytes store 50.
    auto cutKeepingSize = [&](std::vector<char> bytes, size_t n) {
        bytes.resize(bytes.size() - n);
        putBe32(bytes, 4, int32_t(bytes.size() - 8));
        return bytes;
    };
    std::vector<char> wrongMagic = program;
    wrongMagic[3] = 'k';
    std::vector<char> wrongKind = program;
    wrongKind[8] = 'G';
    // The cut files end inside the extra fields: 58 bytes where FPCh needs 60, 120 where FxBk
    // needs 156, and 170 - 20 = 150 where FBCh needs 160.
    const Case cases[] = {
        {"nothing", {}},
        {"55 bytes", std::vector<char>(program.begin(), program.begin() + 55)},
        {"wrong magic", wrongMagic},
        {"wrong kind", wrongKind},
        {"other plug-in", makeFile("FxCk", 2, payloadOf(8), FxpInterface::fourCC("Othr"))},
        {"chunk program without its chunk size", cutKeepingSize(std::vector<char>(chunk.begin(), chunk.begin() + 58), 0)},
        {"bank without its reserved bytes", cutKeepingSize(std::vector<char>(bank.begin(), bank.begin() + 120), 0)},
        {"chunk bank cut in its reserved bytes", cutKeepingSize(bankChunk, 20)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FxpInterface fxp(kId);
        // Copying and shrinking aims at an allocation that ends with the last byte; spare capacity
        // could hide a read past the end. For the empty case the pointer may be null.
        std::vector<char> exact(c.bytes);
        exact.shrink_to_fit();
        EXPECT_FALSE(fxp.setRawData(exact.data(), exact.size()));
        expectEmpty(fxp);
        // The string form must refuse the same bytes as the pointer form.
        EXPECT_FALSE(fxp.setRawData(std::string(exact.begin(), exact.end())));
        expectEmpty(fxp);
    }
}

TEST(FxpInterface, FieldsThatDisagreeWithThePayloadAreAcceptedAndMended) {
    // Hosts write such files: the payload is whatever follows the header and
    // its extra fields, and the header written back describes it.
    struct Case {
        // payload is the number of bytes expected to be held, counted from the end of the extra
        // fields to the end of the file, whatever the patched field claims.
        const char* what;
        std::vector<char> bytes;
        size_t payload;
    };
    const std::vector<char> program = makeFile("FxCk", 2, payloadOf(8));
    const std::vector<char> chunk = makeFile("FPCh", 1, payloadOf(10));
    const std::vector<char> bank = makeFile("FxBk", 2, payloadOf(120));
    const std::vector<char> bankChunk = makeFile("FBCh", 2, payloadOf(10));
    // Takes the file by value, so each row patches a fresh copy and the valid original serves the
    // next row.
    auto with = [](std::vector<char> bytes, size_t at, int32_t value) {
        putBe32(bytes, at, value);
        return bytes;
    };
    auto cut = [](std::vector<char> bytes, size_t n) {
        bytes.resize(bytes.size() - n);
        return bytes;
    };
    auto trailing = [](std::vector<char> bytes, size_t n) {
        bytes.insert(bytes.end(), n, char(0x5A));
        return bytes;
    };
    // The program is 64 bytes long with a true byte size of 56, so the first two rows store 55 and
    // 57. Three trailing bytes after a 10-byte chunk count as payload, giving 13. Three bank
    // programs would need 180 bytes where 120 are present.
    const Case cases[] = {
        {"byte size one too small", with(program, 4, int32_t(program.size() - 9)), 8},
        {"byte size one too large", with(program, 4, int32_t(program.size() - 7)), 8},
        {"byte size negative", with(program, 4, -1), 8},
        {"byte size zero", with(chunk, 4, 0), 10},
        {"program shorter than its byte size", cut(program, 1), 7},
        {"parameter count above the values", with(program, 24, 3), 8},
        {"parameter count below the values", with(program, 24, 1), 8},
        {"parameter count negative", with(program, 24, -2), 8},
        {"huge parameter count", with(program, 24, 0x7FFFFFFF), 8},
        {"chunk size above the data", with(chunk, 56, 11), 10},
        {"chunk size below the data", with(chunk, 56, 9), 10},
        {"chunk size negative", with(chunk, 56, -10), 10},
        {"chunk size zero", with(chunk, 56, 0), 10},
        {"trailing bytes after a chunk", trailing(chunk, 3), 13},
        {"bank with more programs than fit", with(bank, 24, 3), 120},
        {"bank count negative", with(bank, 24, -1), 120},
        {"chunk bank size above the data", with(bankChunk, 156, 11), 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FxpInterface fxp(kId);
        std::vector<char> exact(c.bytes);
        exact.shrink_to_fit();  // reads past the end show under the sanitizers
        // Has to be an assertion that stops the test: after a refusal the payload pointer is null,
        // and memcmp below would read through it.
        ASSERT_TRUE(fxp.setRawData(exact.data(), exact.size()));
        EXPECT_EQ(c.payload, fxp.getPresetDataSize());
        // Recovers the payload's offset from the expected size. With trailing bytes it is 73 - 13
        // = 60, the same as for the undamaged chunk file.
        const size_t before = exact.size() - c.payload;
        EXPECT_EQ(0, std::memcmp(exact.data() + before, fxp.getPresetData(), c.payload));
        const std::vector<char> written = exported(fxp);
        EXPECT_EQ(int32_t(written.size() - 8), be32(written, 4)) << "the byte size is mended";
        // The exported header has the same length as the one read, so before - 4 is where the
        // chunk size lies in written too.
        if (fxp.isChunked()) {
            EXPECT_EQ(int32_t(c.payload), be32(written, before - 4)) << "the chunk size is mended";
        }
        FxpInterface fromString(kId);
        EXPECT_TRUE(fromString.setRawData(std::string(exact.begin(), exact.end())));
        EXPECT_EQ(c.payload, fromString.getPresetDataSize());
    }
}

TEST(FxpInterface, ShortMissingAndRefusedFilesDoNotLoad) {
    TestSupport::TempDir dir;
    FxpInterface fxp(kId);
    // A path that does not exist, a null path and a folder are each reported as a failed load,
    // with no exception or crash.
    EXPECT_FALSE(fxp.load(dir.file("missing.fxp").c_str()));
    EXPECT_FALSE(fxp.load(nullptr));
    EXPECT_FALSE(fxp.load(dir.path().c_str())) << "a folder";
    const std::vector<char> file = makeFile("FxCk", 2, payloadOf(8));
    // 40 bytes end inside the 56-byte header, which cannot be made up for, unlike a payload that
    // is short.
    EXPECT_FALSE(fxp.load(dir.write("short.fxp", std::string(file.begin(), file.begin() + 40)).c_str()));
    expectEmpty(fxp);
    // A file cut short of its byte size still loads what it holds.
    ASSERT_TRUE(fxp.load(dir.write("cut.fxp", std::string(file.begin(), file.end() - 1)).c_str()));
    // The file has 63 of its 64 bytes, which leaves 63 - 56 = 7 for the payload, although the
    // stored byte size still counts 8.
    EXPECT_EQ(7u, fxp.getPresetDataSize());

    // A refused load drops what was held before.
    ASSERT_TRUE(fxp.load(dir.write("good.fxp", std::string(file.begin(), file.end())).c_str()));
    EXPECT_EQ(8u, fxp.getPresetDataSize());
    // The failure happens before there are bytes to look at, and still the 8 bytes held from
    // good.fxp must go.
    EXPECT_FALSE(fxp.load(dir.file("missing.fxp").c_str()));
    expectEmpty(fxp);
}

TEST(FxpInterface, AHeaderOnlyProgramHasAnEmptyPayload) {
    const std::vector<char> file = makeFile("FxCk", 0, {});
    ASSERT_EQ(56u, file.size());
    FxpInterface fxp(kId);
    // The lower limit for an FxCk file: 56 bytes are enough, 55 are refused in the test above. The
    // byte size is then 56 - 8 = 48.
    ASSERT_TRUE(fxp.setRawData(file.data(), file.size()));
    EXPECT_EQ(0u, fxp.getPresetDataSize());
    EXPECT_EQ(48, fxp.getHeader().byteSize);
    EXPECT_EQ(file, exported(fxp));
}

TEST(FxpInterface, SetDataRefusesOnlyAHeaderOfAnotherKindOrPlugIn) {
    const std::vector<char> payload = payloadOf(12);
    FxpInterface fxp(kId);
    FxpInterface::FxpHeader wrongMagic = headerOf("FxCk", 3);
    // Differs from the right magic in its last letter, with kind and identifier left valid.
    wrongMagic.chunkMagic = FxpInterface::fourCC("CcnX");
    EXPECT_FALSE(fxp.setData(wrongMagic, payload.data(), 12, false));
    EXPECT_FALSE(fxp.setData(headerOf("FxCk", 3, 1234), payload.data(), 12, false)) << "other plug-in";
    // A null pointer is refused because 12 bytes are announced. With a size of 0, further down,
    // the same null is accepted as an empty payload.
    EXPECT_FALSE(fxp.setData(headerOf("FPCh", 0), nullptr, 12, false)) << "no payload to take";
    expectEmpty(fxp);
    // A count that disagrees with the values is the caller's business.
    EXPECT_TRUE(fxp.setData(headerOf("FxCk", 2), payload.data(), 12, false));
    EXPECT_EQ(12u, fxp.getPresetDataSize());
    EXPECT_EQ(56 + 12 - 8, fxp.getHeader().byteSize);

    // An owned payload is the codec's to free (the leak checker watches);
    // a refused one stays the caller's.
    char* owned = new char[12];
    std::memcpy(owned, payload.data(), 12);
    // Passing true hands the array over once the call succeeds. The equal pointer on the next line
    // shows that it is taken as it is, not copied, so the test must not delete it.
    ASSERT_TRUE(fxp.setData(headerOf("FxCk", 3), owned, 12, true));
    EXPECT_EQ(owned, fxp.getPresetData());
    char* refused = new char[12];
    // Ownership moves on success alone. The test deletes the array itself, which would free it
    // twice if a refusing setData had kept or freed it.
    EXPECT_FALSE(fxp.setData(headerOf("FxCk", 3, 1234), refused, 12, true));
    delete[] refused;
    ASSERT_TRUE(fxp.setData(headerOf("FPCh", 0), nullptr, 0, false));
    // 56 bytes of header and the 4-byte chunk size, which is written even when the chunk is empty.
    EXPECT_EQ(60u, fxp.getExportDataSize());
}

TEST(FxpInterface, ProgramNamesAreBoundedAndCleanedBanksKeepTheirBytes) {
    FxpInterface fxp(kId);
    FxpInterface::FxpHeader header = headerOf("FPCh", 0);
    // The literal is 27 bytes long with its final zero: 4 letters, a zero, 21 more characters and
    // the terminator. The text after the inner zero is what has to disappear.
    std::memcpy(header.name, "Lead\0garbage-after-the-end", 27);
    ASSERT_TRUE(fxp.setData(header, nullptr, 0, false));
    EXPECT_EQ(std::string("Lead") + std::string(24, '\0'), std::string(fxp.getHeader().name, 28))
        << "a program name is cleaned after its end";

    // 24 characters are kept, a to x, although the field has 28 bytes. The byte at 28 + 24 = 52
    // must therefore be zero.
    fxp.setProgramName("abcdefghijklmnopqrstuvwxyz0123");  // 30 characters
    std::vector<char> bytes = exported(fxp);
    EXPECT_EQ("abcdefghijklmnopqrstuvwx", std::string(bytes.data() + 28));
    EXPECT_EQ(0, bytes[28 + 24]);
    // A shorter name after a longer one must end at its own zero and not run on into the old
    // letters.
    fxp.setProgramName("Pad");
    bytes = exported(fxp);
    EXPECT_EQ("Pad", std::string(bytes.data() + 28));
    // Null is accepted and clears the name.
    fxp.setProgramName(nullptr);
    EXPECT_EQ(0, fxp.getHeader().name[0]);

    // For banks the same 28 bytes are the current program and reserved
    // bytes: copied unchanged.
    FxpInterface::FxpHeader bankHeader = headerOf("FBCh", 1);
    // Holds letters after zero bytes, so cleaning it like a program name would wipe them and the
    // comparison would fail. The bytes not listed are zero.
    const char field[28] = {0, 0, 0, 5, 0, 'x', 'y', 0, 'z'};
    std::memcpy(bankHeader.name, field, 28);
    ASSERT_TRUE(fxp.setData(bankHeader, nullptr, 0, false));
    bytes = exported(fxp);
    EXPECT_EQ(0, std::memcmp(field, bytes.data() + 28, 28));
}

TEST(FxpInterface, StringFormOwnsItsCopy) {
    FxpInterface fxp(kId);
    {
        const std::vector<char> file = makeFile("FPCh", 0, payloadOf(20));
        // The string is a temporary that ends with this statement, and the vector ends with the
        // block. Data still readable afterwards must be the object's own copy, unlike with the
        // pointer form, which refers to the caller's bytes.
        ASSERT_TRUE(fxp.setRawData(std::string(file.begin(), file.end())));
    }
    ASSERT_EQ(20u, fxp.getPresetDataSize());
    EXPECT_EQ(0, std::memcmp(payloadOf(20).data(), fxp.getPresetData(), 20));
}

TEST(FxpInterface, EndianConversionSwapsTheIntegerFields) {
    FxpInterface::FxpHeader header = headerOf("FxBk", 0x01020304);
    std::memcpy(header.name, "name", 5);
    // Works on the struct in place. The name is text, not a number, so its bytes must keep their
    // order.
    FxpInterface::endianCvtHeader(&header);
    EXPECT_EQ(0x04030201, header.count);
    EXPECT_EQ(int32_t(0x4B6E6343), header.chunkMagic);  // "KncC"
    EXPECT_STREQ("name", header.name);
    // Swapping twice restores the header, so one function serves for both reading and writing.
    FxpInterface::endianCvtHeader(&header);
    EXPECT_EQ(0x01020304, header.count);
    EXPECT_EQ(FxpInterface::kChunkMagic, header.chunkMagic);
}
