#pragma once
// Helpers of the file-system tests: archive bytes written by hand (so damaged
// archives can be built exactly), an in-memory source handle that records
// its reads, and enumeration into a list.

#include "src/products/vykEngine/filesystem/FileSystem.h"
#include "src/products/vykEngine/filesystem/VirtualFileSystem.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace FsTest {

inline std::string le32(uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[i] = char((v >> (8 * i)) & 0xff);
    return s;
}

inline std::string le16(uint16_t v) { return std::string{char(v & 0xff), char(v >> 8)}; }

// Magic and the 44 bytes nobody reads.
inline std::string archiveHeader() { return std::string("!VYK") + std::string(44, '\0'); }

// One entry with an explicit header; nothing is checked, so any damage can
// be expressed.
inline std::string rawEntry(uint32_t word, uint32_t check, uint16_t nameLength, const std::string& name,
                            uint8_t flag, int32_t size, const std::string& data) {
    return le32(word) + le32(0) + le32(check) + le16(nameLength) + name + char(flag) + le32(uint32_t(size)) + data;
}

inline std::string entry(const std::string& name, const std::string& data, uint8_t flag = 0,
                         uint32_t word = 0x01020304u) {
    return rawEntry(word, word ^ Vyk::VirtualFileSystem::kEntryConstant, uint16_t(name.size()), name, flag,
                    int32_t(data.size()), data);
}

inline void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

inline std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::vector<std::string> listOf(const Vyk::FileSystem& fs, const std::string& folder, int maxDepth) {
    std::vector<std::string> names;
    fs.enumerate([&](const std::string& name) { names.push_back(name); }, folder, maxDepth);
    return names;
}

inline std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// A source handle over bytes in memory. It may claim a larger size than it
// holds (a source that comes up short while being copied). Every fread
// records the bytes asked for.
class MemoryHandle : public Vyk::FileSystem::Handle {
public:
    explicit MemoryHandle(std::string data, long claimedSize = -1)
        : _data(std::move(data)), _claimed(claimedSize < 0 ? long(_data.size()) : claimedSize) {}

    bool fseek(long offset, int whence) override {
        long target = whence == 0 ? offset : whence == 1 ? _pos + offset : _claimed + offset;
        if (target < 0) return false;
        _pos = target;
        return true;
    }
    size_t fread(void* buffer, size_t size, size_t count) override {
        requests.push_back(size * count);
        if (size == 0 || _pos >= long(_data.size())) return 0;
        size_t items = std::min(count, (_data.size() - size_t(_pos)) / size);
        std::memcpy(buffer, _data.data() + _pos, items * size);
        _pos += long(items * size);
        return items;
    }
    size_t fwrite(const void*, size_t, size_t) override { return 0; }
    long ftell() const override { return _pos; }
    bool eof() const override { return _pos >= long(_data.size()); }

    std::vector<size_t> requests;

private:
    std::string _data;
    long _claimed;
    long _pos = 0;
};

// Bytes 0..n-1 of a pattern that holds NULs and every byte value.
inline std::string patternBytes(size_t n, unsigned seed = 7) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = char((i * 31 + seed) & 0xff);
    return s;
}

}  // namespace FsTest
