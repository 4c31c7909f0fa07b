/*
 * Opens a WAV file, finds its format and sample data, and converts samples to float on request.
 * Both ways of opening end in walk(), which either leaves the stream at the first sample byte or
 * closes the file through fail(). From then on the stream's own position is the read position, so
 * successive read() calls continue where the last one stopped. An open file has passed the checks
 * on channels and encoding, and the frame arithmetic relies on that.
 */
#include "src/products/vykEngine/sampler/WavFiles.h"

#include <cstring>
#include <unistd.h>

namespace {

// Assembled byte by byte, so neither the host's byte order nor the pointer's alignment matters.
uint32_t le32(const unsigned char* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t le16(const unsigned char* p) { return uint16_t(p[0] | p[1] << 8); }

constexpr uint16_t kPcm = 1;
constexpr uint16_t kFloat = 3;
constexpr uint16_t kExtensible = 0xFFFE;

}  // namespace

WavReader::WavReader() = default;

WavReader::WavReader(const char* path) { tryOpenFile(path); }

WavReader::~WavReader() { cleanup(); }

// Clearing the pointer lets this run again without a second fclose, as on reopening or destruction
// after a failure.
void WavReader::cleanup() {
    if (_file) std::fclose(_file);
    _file = nullptr;
}

bool WavReader::fail(const std::string& why) {
    cleanup();
    _error = why;
    return false;
}

bool WavReader::tryOpenFile(const char* path) {
    cleanup();
    _error.clear();
    _riff = RiffHeader{};
    _format = FormatRecord{};
    _data = DataHeader{};
    _encoding = 0;
    if (!path) return fail("no path");
    _file = std::fopen(path, "rb");
    if (!_file) return fail(std::string("cannot open ") + path);
    return walk();
}

// The descriptor should stand at offset 0: walk() reads the header from the current position but
// then seeks by offsets from the start of the file.
bool WavReader::tryOpenDescriptor(int fd) {
    cleanup();
    _error.clear();
    if (fd < 0) return fail("no file");
    _file = fdopen(fd, "rb");
    // A failed fdopen does not take over the descriptor, so it is closed by hand; after a success
    // fclose closes it.
    if (!_file) {
        ::close(fd);
        return fail("cannot read the file");
    }
    return walk();
}

bool WavReader::walk() {
    _riff = RiffHeader{};
    _format = FormatRecord{};
    _data = DataHeader{};
    _encoding = 0;

    unsigned char header[12];
    if (std::fread(header, 1, 12, _file) != 12 || std::memcmp(header, "RIFF", 4) != 0 ||
        std::memcmp(header + 8, "WAVE", 4) != 0)
        return fail("not a RIFF WAVE file");
    std::memcpy(_riff.id, header, 4);
    _riff.size = le32(header + 4);
    std::memcpy(_riff.formType, header + 8, 4);

    _dataOffset = 0;
    bool haveFormat = false;
    // Each chunk is passed over in one seek by its size; the walk reads at
    // most kMaxChunks headers, and the sample data must begin within the
    // first kMaxDataOffset bytes: a file of zeros (a run of empty chunks) or
    // a chunk list that never reaches "data" is refused at once instead of
    // holding the reading thread for every 8 bytes of the file.
    int64_t p = 12;
    for (int walked = 0; walked < kMaxChunks; ++walked) {
        // The bound applies only until sample data is found; later chunks are still walked, since
        // the format may follow the data.
        if (_dataOffset == 0 && p > kMaxDataOffset) break;
        unsigned char chunk[8];
        if (std::fread(chunk, 1, 8, _file) != 8) break;
        const uint32_t size = le32(chunk + 4);
        p += 8;
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            unsigned char fmt[40];
            // Sizes between 16 and 39 have just the common 16 bytes read. An extensible record
            // that short gets encoding 0, which the check after the walk refuses.
            const size_t want = size >= 40 ? 40 : 16;
            if (size < 16 || std::fread(fmt, 1, want, _file) != want) break;
            std::memcpy(_format.id, chunk, 4);
            _format.size = size;
            _format.formatTag = le16(fmt);
            _format.numChannels = le16(fmt + 2);
            _format.sampleRate = le32(fmt + 4);
            _format.byteRate = le32(fmt + 8);
            _format.blockAlign = le16(fmt + 12);
            _format.bitsPerSample = le16(fmt + 14);
            // An extensible file names its encoding in the first two bytes
            // of its sub-format identifier.
            _encoding = _format.formatTag == kExtensible ? (want == 40 ? le16(fmt + 24) : 0) : _format.formatTag;
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            // A later "data" beyond the bound does not replace this one.
            if (p - 8 <= kMaxDataOffset) {
                std::memcpy(_data.id, chunk, 4);
                _data.size = size;
                // Offset of the first sample byte. It is at least 20, so 0 can mean that no data
                // was found.
                _dataOffset = p;
            }
        }
        // Goes to the next header, past the pad byte of an odd size: a 16-byte payload at 20 leads
        // to 36, a 5-byte one to 26. The 64-bit sum keeps sizes near 4 GB from wrapping.
        p += int64_t(size) + (size & 1);
        if (fseeko(_file, p, SEEK_SET) != 0) break;
    }

    if (_dataOffset == 0)
        return fail("no \"data\" chunk within the first " + std::to_string(kMaxChunks) + " chunks and " +
                    std::to_string(kMaxDataOffset >> 20) + " MB");
    if (!haveFormat) return fail("no \"fmt \" chunk");
    if (_format.numChannels == 0) return fail("no channels");
    const bool pcm = _encoding == kPcm &&
                     (_format.bitsPerSample == 8 || _format.bitsPerSample == 16 || _format.bitsPerSample == 24);
    const bool ieee = _encoding == kFloat && _format.bitsPerSample == 32;
    if (!pcm && !ieee)
        return fail("unsupported encoding (format " + std::to_string(_encoding) + ", " +
                    std::to_string(_format.bitsPerSample) + " bits)");
    // The walk left the stream elsewhere, and read() starts wherever it stands.
    if (fseeko(_file, _dataOffset, SEEK_SET) != 0) return fail("cannot seek to the sample data");
    return true;
}

unsigned WavReader::getNumFrames() const {
    if (!_file) return 0;
    // Counts by the size the header declares, dropping a partial last frame; a truncated file
    // yields fewer frames from read(). The divisor is not zero because walk() refuses files
    // without channels or with other sample widths.
    return _data.size / frameSize();
}

unsigned WavReader::read(float* buffer, unsigned frames) const {
    if (!_file || !buffer) return 0;
    const uint32_t size = frameSize();
    // Never past the end of the sample data (chunks may follow it).
    const int64_t at = ftello(_file);
    const int64_t end = _dataOffset + int64_t(_data.size);
    const int64_t left = at < end ? (end - at) / size : 0;
    if (int64_t(frames) > left) frames = unsigned(left);
    // The raw bytes go into the caller's buffer itself, which has room because no sample is wider
    // than a float. 32-bit float data is then left as it came, in the file's little-endian order.
    const size_t n = std::fread(buffer, size, frames, _file);
    const size_t count = n * _format.numChannels;
    if (_encoding == kPcm) {
        const unsigned char* raw = reinterpret_cast<const unsigned char*>(buffer);
        switch (_format.bitsPerSample) {
        case 8:
            // Converts from the last sample down: a float covers 4 bytes where the raw sample took
            // fewer, so going upwards would overwrite samples not yet read. The same holds for the
            // two cases below. Raw 255 becomes 1.0 and raw 0 about -1.008.
            for (size_t i = count; i-- > 0;) buffer[i] = float(int(raw[i]) - 128) * 0.007874016f;
            break;
        case 16:
            for (size_t i = count; i-- > 0;) buffer[i] = float(int16_t(le16(raw + 2 * i))) * 3.0518509e-05f;
            break;
        case 24:
            for (size_t i = count; i-- > 0;) {
                const unsigned char* s = raw + 3 * i;
                // Placing the three bytes at the top puts the sample's sign in bit 31, so no
                // separate sign extension is needed. Raw 0x800000 becomes -1.0, and a zero sample
                // about 2.3e-10 because of the added half.
                const int32_t v = int32_t(uint32_t(s[0]) << 8 | uint32_t(s[1]) << 16 | uint32_t(s[2]) << 24);
                buffer[i] = (float(v) + 0.5f) * 4.656613e-10f;
            }
            break;
        default:
            break;
        }
    }
    return unsigned(n);
}
