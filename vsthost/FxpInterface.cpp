/*
 * Turns the bytes of a preset file into a host-order header plus a payload pointer, and back.
 * Input from a path, a buffer or a string goes through takeFile(), while setData() takes a ready
 * header and payload. The header's kind decides how many extra bytes lie between header and
 * payload, so it must be set before extraSize() is used. The payload may be borrowed or owned; the
 * owning pointer is filled only once the input has been accepted. A refused input leaves no
 * payload and a header whose magic checkHeader() rejects.
 */
#include "vsthost/FxpInterface.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <limits>

namespace Corvane {

namespace {

// The largest length whose byte size field, length minus 8, still fits a signed 32-bit integer.
constexpr size_t kMaxFileSize = size_t(std::numeric_limits<int32_t>::max()) + 8;

// Going through unsigned char keeps bytes of 0x80 and above from being sign-extended into the
// higher ones. The bytes 43 63 6E 4B ("CcnK") give 0x43636E4B on any host.
int32_t readBigEndian(const char* bytes) {
    const unsigned char* b = reinterpret_cast<const unsigned char*>(bytes);
    return int32_t(uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]));
}

void writeBigEndian(char* out, int32_t value) {
    const uint32_t v = uint32_t(value);
    out[0] = char(v >> 24);
    out[1] = char(v >> 16);
    out[2] = char(v >> 8);
    out[3] = char(v);
}

int32_t swapBytes(int32_t value) {
    const uint32_t v = uint32_t(value);
    return int32_t((v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24));
}

// The integers are converted one by one; the name field is copied raw, as it has no byte order of
// its own for programs and is passed through unchanged for banks.
void readHeader(const char* bytes, FxpInterface::FxpHeader& header) {
    int32_t* fields[] = {&header.chunkMagic, &header.byteSize, &header.kind,  &header.formatVersion,
                         &header.pluginId,   &header.pluginVersion, &header.count};
    for (size_t i = 0; i < 7; ++i) *fields[i] = readBigEndian(bytes + 4 * i);
    std::memcpy(header.name, bytes + 28, sizeof header.name);
}

}  // namespace

FxpInterface::FxpInterface(int identifier) {
    forget();
    if (identifier != 0)
        _accepted.push_back(identifier);
}

FxpInterface::FxpInterface(const std::vector<int>& identifiers) : _accepted(identifiers) {
    forget();
}

FxpInterface::~FxpInterface() = default;

bool FxpInterface::isBank() const {
    return _header.kind == kBankPrograms || _header.kind == kBankChunk;
}

bool FxpInterface::isChunked() const {
    return _header.kind == kProgramChunk || _header.kind == kBankChunk;
}

bool FxpInterface::isAcceptedVstID(int identifier) const {
    return _accepted.empty() || std::find(_accepted.begin(), _accepted.end(), identifier) != _accepted.end();
}

// Adding the first identifier to an empty list ends the accept-any state: from then on only listed
// identifiers pass.
void FxpInterface::addAcceptedVstID(int identifier) {
    if (std::find(_accepted.begin(), _accepted.end(), identifier) == _accepted.end())
        _accepted.push_back(identifier);
}

bool FxpInterface::checkHeader(bool checkId) const {
    if (_header.chunkMagic != kChunkMagic)
        return false;
    if (_header.kind != kProgramParams && _header.kind != kProgramChunk && _header.kind != kBankPrograms &&
        _header.kind != kBankChunk)
        return false;
    return !checkId || isAcceptedVstID(_header.pluginId);
}

// For "FBCh" this is 100 + 4 = 104, so the payload starts at byte 160 of the file.
size_t FxpInterface::extraSize() const {
    return (isBank() ? kBankReservedSize : 0) + (isChunked() ? 4 : 0);
}

void FxpInterface::forget() {
    cleanup();
    std::memset(&_header, 0, sizeof _header);
    _header.chunkMagic = kNoMagic;
}

// Frees an owned payload and leaves the header alone, so the kind and name stay readable.
void FxpInterface::cleanup() {
    _payload = nullptr;
    _payloadSize = 0;
    _owned.reset();
}

// The old payload is freed first, so the new one must not point into it.
bool FxpInterface::setData(const FxpHeader& header, const char* payload, size_t length, bool own) {
    cleanup();
    _header = header;
    // Uses the kind just stored in _header. What is subtracted is the part of the byte size that
    // is not payload, so the sum in fixHeader() cannot overflow.
    const size_t limit = size_t(std::numeric_limits<int32_t>::max()) - (kHeaderSize + extraSize() - 8);
    if (!checkHeader(true) || (!payload && length != 0) || length > limit) {
        forget();
        return false;
    }
    _payload = payload;
    _payloadSize = length;
    if (own)
        _owned.reset(const_cast<char*>(payload));
    fixHeader();
    return true;
}

bool FxpInterface::takeFile(const char* bytes, size_t length) {
    cleanup();
    if (!bytes || length < kHeaderSize || length > kMaxFileSize) {
        forget();
        return false;
    }
    // Has to come before extraSize() and checkHeader(), which both read _header. A 1000-byte
    // "FBCh" file then has 160 bytes before the payload, a payload of 840 and a byte size of 992.
    readHeader(bytes, _header);
    // Hosts write files whose byte size, count or chunk size field disagree
    // with what follows (or leave them zero), and some add bytes at the end:
    // the payload is whatever follows the header and its extra fields. Only
    // a file too short to hold those is refused.
    const size_t before = kHeaderSize + extraSize();
    if (!checkHeader(true) || length < before) {
        forget();
        return false;
    }
    _payload = bytes + before;
    _payloadSize = length - before;
    fixHeader();
    return true;
}

bool FxpInterface::setRawData(const char* bytes, size_t length) {
    return takeFile(bytes, length);
}

bool FxpInterface::setRawData(const std::string& bytes) {
    // At least one byte is allocated, so an empty string still gives a valid buffer, which
    // takeFile() then refuses for its length.
    std::unique_ptr<char[]> copy(new char[bytes.size() ? bytes.size() : 1]);
    std::memcpy(copy.get(), bytes.data(), bytes.size());
    if (!takeFile(copy.get(), bytes.size()))
        return false;
    // Ownership is taken only now because takeFile() resets _owned. Moving the pointer does not
    // move the bytes, so _payload stays valid.
    _owned = std::move(copy);
    return true;
}

bool FxpInterface::load(const char* path) {
    forget();
    if (!path)
        return false;
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;
    file.seekg(0, std::ios::end);
    const std::streamoff end = file.tellg();
    // A failed tellg() gives -1, which the lower bound also turns away.
    if (end < std::streamoff(kHeaderSize) || uint64_t(end) > kMaxFileSize)
        return false;
    file.seekg(0, std::ios::beg);
    const size_t length = size_t(end);
    std::unique_ptr<char[]> bytes(new char[length]);
    if (!file.read(bytes.get(), std::streamsize(length)) || size_t(file.gcount()) != length)
        return false;
    // An empty list adopts the file's identifier; it is checked like any
    // other meanwhile.
    const bool adopt = _accepted.empty();
    // The identifier is at byte 16, after four 4-byte fields, and the length check above
    // guarantees those bytes exist. If the file is refused, the list is emptied again so that the
    // next load can still adopt one.
    if (adopt)
        _accepted.push_back(readBigEndian(bytes.get() + 16));
    if (!takeFile(bytes.get(), length)) {
        if (adopt)
            _accepted.clear();
        return false;
    }
    _owned = std::move(bytes);
    return true;
}

// Derives the byte size from the payload really held, whatever the header said before. For
// programs it also clears the bytes after the name's terminator; a bank's field holds other data
// and is left as it is.
void FxpInterface::fixHeader() {
    _header.byteSize = int32_t(kHeaderSize + extraSize() + _payloadSize - 8);
    if (!isBank()) {
        char* end = static_cast<char*>(std::memchr(_header.name, 0, sizeof _header.name));
        if (end)
            std::memset(end, 0, size_t(_header.name + sizeof _header.name - end));
    }
}

size_t FxpInterface::getExportDataSize() const {
    return kHeaderSize + extraSize() + _payloadSize;
}

void FxpInterface::exportData(char* out) const {
    const int32_t fields[] = {_header.chunkMagic, _header.byteSize, _header.kind, _header.formatVersion,
                              _header.pluginId,   _header.pluginVersion, _header.count};
    for (size_t i = 0; i < 7; ++i) writeBigEndian(out + 4 * i, fields[i]);
    std::memcpy(out + 28, _header.name, sizeof _header.name);
    char* position = out + kHeaderSize;
    if (isBank()) {
        std::memset(position, 0, kBankReservedSize);
        position += kBankReservedSize;
    }
    if (isChunked()) {
        // The chunk size comes from the payload held, not from a value read earlier.
        writeBigEndian(position, int32_t(_payloadSize));
        position += 4;
    }
    // An empty payload may have a null pointer, which must not reach memcpy.
    if (_payloadSize)
        std::memcpy(position, _payload, _payloadSize);
}

bool FxpInterface::save(const char* path) const {
    if (!path)
        return false;
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file)
        return false;
    std::vector<char> bytes(getExportDataSize());
    exportData(bytes.data());
    file.write(bytes.data(), std::streamsize(bytes.size()));
    // Closing flushes the buffered bytes, so the test after it also catches an error that shows up
    // only then.
    file.close();
    return !file.fail();
}

void FxpInterface::setProgramName(const char* name) {
    // n is at most 24, so the terminator lands inside the 28-byte field; a null name becomes an
    // empty one.
    const size_t n = name ? strnlen(name, kProgramNameMax) : 0;
    if (n)
        std::memcpy(_header.name, name, n);
    _header.name[n] = 0;
}

// Swaps whatever the host's byte order is, so a second call restores the header.
void FxpInterface::endianCvtHeader(FxpHeader* header) {
    if (!header)
        return;
    int32_t* fields[] = {&header->chunkMagic, &header->byteSize, &header->kind,  &header->formatVersion,
                         &header->pluginId,   &header->pluginVersion, &header->count};
    for (int32_t* field : fields) *field = swapBytes(*field);
}

}  // namespace Corvane
