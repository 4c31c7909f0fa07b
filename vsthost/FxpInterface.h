#pragma once
// Reads and writes VST program and bank files (".fxp", ".fxb"): a 56-byte
// big-endian header, extra bytes by kind, then a payload kept as raw bytes
// (parameter values or an opaque chunk; never interpreted here).
//
//   kind    what                           before the payload   byte size
//   "FxCk"  program of parameter values    56                   48 + payload
//   "FPCh"  program as opaque chunk        56 + 4 (chunk size)  52 + payload
//   "FxBk"  bank of programs               56 + 100 reserved    148 + payload
//   "FBCh"  bank as opaque chunk           56 + 100 + 4         152 + payload
//
// The byte size field is the file's length minus 8. Files are accepted only
// when their plug-in identifier is in the accepted list (an empty list
// accepts any; load() then adopts the first file's identifier).
//
// Reading refuses, with false and nothing held, anything that is not a
// whole, consistent file: shorter than its header and extras, a wrong magic
// or kind, a byte size that is not the length minus 8, a chunk size that is
// not the rest of the data, a negative count, parameter values that are not
// 4 bytes per parameter, a bank smaller than its programs' headers. Nothing
// is read beyond the given bytes.
//
//     Corvane::FxpInterface fxp(Corvane::FxpInterface::fourCC("OsP2"));
//     if (fxp.load(path)) use(fxp.getPresetData(), fxp.getPresetDataSize());
//
// Not thread-safe: one thread uses an object at a time.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Corvane {

namespace FxpDetail {
constexpr int32_t fourCC(const char (&c)[5]) {
    return int32_t(uint32_t(uint8_t(c[0])) << 24 | uint32_t(uint8_t(c[1])) << 16 |
                   uint32_t(uint8_t(c[2])) << 8 | uint32_t(uint8_t(c[3])));
}
}  // namespace FxpDetail

class FxpInterface {
public:
    // In memory the integers are in host order; in the file big-endian.
    struct FxpHeader {
        int32_t chunkMagic;     // "CcnK"
        int32_t byteSize;       // file length minus 8
        int32_t kind;           // "FxCk", "FPCh", "FxBk" or "FBCh"
        int32_t formatVersion;
        int32_t pluginId;
        int32_t pluginVersion;
        int32_t count;          // parameters (programs) or programs (banks)
        // Programs: the name, zero-terminated within the field (a file may
        // lack the zero: read it bounded to the field). Banks: the current
        // program and reserved bytes, copied unchanged.
        char name[28];
    };
    static_assert(sizeof(FxpHeader) == 56, "the header is 56 bytes in the file");

    static constexpr size_t kHeaderSize = 56;
    static constexpr size_t kBankReservedSize = 100;
    static constexpr size_t kProgramNameMax = 24;

    // A four-character code: the characters from the most significant byte.
    static constexpr int32_t fourCC(const char (&c)[5]) { return FxpDetail::fourCC(c); }
    static constexpr int32_t kChunkMagic = FxpDetail::fourCC("CcnK");
    static constexpr int32_t kProgramParams = FxpDetail::fourCC("FxCk");
    static constexpr int32_t kProgramChunk = FxpDetail::fourCC("FPCh");
    static constexpr int32_t kBankPrograms = FxpDetail::fourCC("FxBk");
    static constexpr int32_t kBankChunk = FxpDetail::fourCC("FBCh");
    static constexpr int32_t kNoMagic = FxpDetail::fourCC("----");

    // Accepts `identifier`, or any file when it is 0.
    explicit FxpInterface(int identifier = 0);
    explicit FxpInterface(const std::vector<int>& identifiers);
    ~FxpInterface();
    FxpInterface(const FxpInterface&) = delete;
    FxpInterface& operator=(const FxpInterface&) = delete;

    bool isBank() const;
    bool isChunked() const;
    bool isAcceptedVstID(int identifier) const;
    void addAcceptedVstID(int identifier);
    const std::vector<int>& getAcceptedVstIDs() const { return _accepted; }
    // The magic is "CcnK", the kind one of the four and, when checkId is
    // true and the accepted list is not empty, the identifier in the list.
    bool checkHeader(bool checkId) const;

    // Takes a header (host order) and a payload for writing. With own, the
    // codec frees the payload with delete[] (it must come from new char[]);
    // when refused, the payload stays the caller's. Refused: a header that
    // checkHeader(true) refuses, a negative count, a null payload with a
    // length, a payload too long for the byte size field, parameter values
    // that are not 4 bytes per parameter.
    bool setData(const FxpHeader& header, const char* payload, size_t length, bool own);
    // Takes a whole file's bytes. The payload points into `bytes` (not
    // copied): keep them alive while the payload is used.
    bool setRawData(const char* bytes, size_t length);
    // The same from a string; the payload is copied (owned).
    bool setRawData(const std::string& bytes);
    // Reads a whole file; the payload is owned. With an empty accepted list
    // the file's identifier joins it.
    bool load(const char* path);

    // Header, extra bytes and payload.
    size_t getExportDataSize() const;
    // Writes the file's bytes into out (room for getExportDataSize() bytes).
    void exportData(char* out) const;
    // Writes the file's bytes, creating or truncating it; false when it
    // cannot be opened or written.
    bool save(const char* path) const;

    const char* getPresetData() const { return _payload; }
    size_t getPresetDataSize() const { return _payloadSize; }
    const FxpHeader& getHeader() const { return _header; }

    // Copies at most 24 characters into the name field and zeroes the byte
    // after them.
    void setProgramName(const char* name);
    // Drops the payload (freed when owned).
    void cleanup();

    // Swaps the byte order of the seven integer fields.
    static void endianCvtHeader(FxpHeader* header);

private:
    // Bytes between the header and the payload for the current kind.
    size_t extraSize() const;
    void fixHeader();
    void forget();  // no payload, no header
    // Checks a whole file in `bytes` and takes it; the payload points into
    // `bytes`.
    bool takeFile(const char* bytes, size_t length);

    FxpHeader _header;
    std::vector<int> _accepted;
    const char* _payload = nullptr;
    size_t _payloadSize = 0;
    std::unique_ptr<char[]> _owned;  // storage of an owned payload (it may start inside)
};

}  // namespace Corvane
