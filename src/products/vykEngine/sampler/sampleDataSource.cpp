/*
 * Turns sample files on disk into blocks of floats for playback, and keeps the starts of samples
 * in memory so that notes can begin before the disk answers. A source holds the play position and
 * range and asks its file for frames, adding looping, crossfades and backward reading on top. The
 * preloader builds its heads through the same two layers and publishes them as sorted immutable
 * tables, which readers search inside a scope while writers take turns under a mutex. Opened files
 * then pass to a background thread that reads them through once. Loop and range fields must be set
 * before blocks are requested.
 */
#include "src/products/vykEngine/sampler/sampleDataSource.h"

#include "src/products/vykEngine/VykExpansion.h"
#include "src/products/vykEngine/VykProject.h"
#include "src/products/vykEngine/sampler/SampleMetaData.h"
#include "src/products/vykEngine/sampler/DroppedSamples.h"
#include "xplatform/CrossPlatform.h"
#include "src/products/vykEngine/sampler/sampleStreamer.h"

#include <algorithm>
#include <cmath>
#include <cstring>


namespace Vyk {

// ---- SampleFile --------------------------------------------------------------------

SampleFile::SampleFile() = default;

SampleFile::SampleFile(const SampleMetaData* metaData) : _metaData(metaData) {}

// Only the metadata is looked up here; reads give nothing until open has succeeded.
SampleFile::SampleFile(const VykExpansion* expansion, const std::string& name) {
    if (!name.empty()) _metaData = SampleMetaData::lookupMetaData(expansion, name, true);
}

SampleFile::~SampleFile() = default;

void SampleFile::loadMetaData(const VykExpansion* expansion, const std::string& name) {
    if (name.empty()) {
        loadMetaData(nullptr);
        return;
    }
    // An open handle is left alone here; open closes it before it opens the data file of the new
    // record.
    _metaData = SampleMetaData::lookupMetaData(expansion, name, true);
}

void SampleFile::loadMetaData(const SampleMetaData* metaData) {
    _metaData = metaData;
    if (!metaData) close();
}

bool SampleFile::open(const FileSystem* fileSystem) {
    // Closing first means that a failed open leaves no file at all, rather than the previous
    // sample's file under the new metadata.
    close();
    if (!fileSystem || !_metaData || _metaData->dataPath.empty() || !_metaData->hasSupportedFormat()) return false;
    // The file system refuses names that would leave its root.
    _handle.reset(fileSystem->fopen(_metaData->getDataFilePath(), "rb"));
    return _handle != nullptr;
}

void SampleFile::close() { _handle.reset(); }

bool SampleFile::seek(long frame, int whence) {
    if (!_handle || !_metaData) return false;
    // The handle counts in bytes, so frames are scaled by the frame size: with 6-byte frames
    // (24-bit stereo), frame 100 is byte 600. Negative frames move back when whence is 1.
    return _handle->fseek(frame * long(_metaData->getFrameSize()), whence);
}

void SampleFile::willNeed(long frame, long frames) {
    if (!_handle || !_metaData || frame < 0 || frames <= 0) return;
    const long frameSize = long(_metaData->getFrameSize());
    _handle->willNeed(frame * frameSize, frames * frameSize);
}

// The raw bytes are read straight into the float buffer and widened in place, so no second buffer
// is needed. This works because a stored sample takes at most the 4 bytes of a float. Without a
// file or metadata the result is 0 and the buffer is left untouched, so a caller that needs
// silence then must fill it itself.
size_t SampleFile::read(float* buffer, size_t frames) {
    if (!_handle || !_metaData) return 0;
    const size_t channels = _metaData->numChannels;
    const size_t frameSize = _metaData->getFrameSize();
    if (frameSize == 0) return 0;
    const size_t n = _handle->fread(buffer, frameSize, frames);
    std::fill(buffer + n * channels, buffer + frames * channels, 0.0f);
    const size_t count = n * channels;
    if (_metaData->formatTag == 1 && count != 0) {
        const unsigned char* raw = reinterpret_cast<const unsigned char*>(buffer);
        switch (_metaData->bitsPerSample) {
        case 24:
            // Runs from the last sample to the first, since each float is wider than its source.
            // Sample 1 is written to bytes 4 to 7 while sample 0 still waits in bytes 0 to 2;
            // going upwards, the float of sample 0 would overwrite the first byte of sample 1
            // before it was read.
            for (size_t i = count; i-- > 0;) {
                const unsigned char* s = raw + 3 * i;
                // The three bytes go into the top of the word so that the shift down by 8 extends
                // the sign: FF FF FF becomes FFFFFF00 and then -1. The scale is 1/8388607, so the
                // largest positive value gives 1.0.
                const int32_t v = int32_t(uint32_t(s[0]) << 8 | uint32_t(s[1]) << 16 | uint32_t(s[2]) << 24) >> 8;
                buffer[i] = float(double(v) * 1.1920930376163597e-07);
            }
            break;
        case 16:
            for (size_t i = count; i-- > 0;) {
                // The scale is 1/32767: 32767 becomes 1.0, and -32768 lands very slightly below
                // -1.0.
                const int16_t v = int16_t(uint16_t(raw[2 * i] | raw[2 * i + 1] << 8));
                buffer[i] = float(v) * 3.0518509e-05f;
            }
            break;
        case 8:
            // Bytes are taken as signed, with 0 as silence, and scaled by 1/127: 127 becomes 1.0
            // and -128 about -1.008.
            for (size_t i = count; i-- > 0;) buffer[i] = float(int8_t(raw[i])) * 0.007874016f;
            break;
        default:
            break;
        }
    } else if (count != 0) {
        // A stray value that is no number plays as silence; one far beyond
        // full scale refuses the whole sample.
        bool wild = _metaData->isDataRefused();
        // A record refused earlier starts out wild, so the scan is skipped and its block is
        // silenced at once.
        for (size_t i = 0; i < count && !wild; ++i) {
            if (!std::isfinite(buffer[i]))
                buffer[i] = 0.0f;
            else if (std::fabs(buffer[i]) > SampleMetaData::kFarBeyondFullScale)
                wild = true;
        }
        if (wild) {
            // The whole block is cleared, including samples that passed before the wild one. The
            // frame count returned stays the same, so the position of a source still advances as
            // if the data had been played.
            std::fill(buffer, buffer + count, 0.0f);
            // The refusal is told only when refuseData returns true, not for each silenced block.
            if (_metaData->refuseData()) _metaData->tellDataRefused();
        }
    }
    return n;
}

int64_t SampleFile::framesInFile() {
    const size_t frameSize = _metaData ? _metaData->getFrameSize() : 0;
    // Whence 2 seeks to the end, so that the position then read is the file's length in bytes. An
    // incomplete last frame is dropped by the division: 1003 bytes of 4-byte frames count as 250
    // frames.
    if (!_handle || frameSize == 0 || !_handle->fseek(0, 2)) return 0;
    const long bytes = _handle->ftell();
    _handle->rewind();
    return bytes > 0 ? int64_t(bytes) / int64_t(frameSize) : 0;
}

// ---- SampleDataSource ----------------------------------------------------------------

float SampleDataSource::getSampleRate() const {
    const SampleMetaData* m = getMetaData();
    return m ? float(m->sampleRate) : 44100.0f;
}
size_t SampleDataSource::getNumChannels() const {
    const SampleMetaData* m = getMetaData();
    return m ? m->numChannels : 1;
}
size_t SampleDataSource::getNumFrames() const {
    const SampleMetaData* m = getMetaData();
    return m ? m->numFrames : 0;
}
int SampleDataSource::getRootKey() const {
    const SampleMetaData* m = getMetaData();
    return m ? m->rootKey.get() : 0;
}
int SampleDataSource::getTune() const {
    const SampleMetaData* m = getMetaData();
    return m ? m->tune : 0;
}
int SampleDataSource::getVolume() const {
    const SampleMetaData* m = getMetaData();
    return m ? m->volume : 100;
}
float SampleDataSource::getMaxLevel() const {
    const SampleMetaData* m = getMetaData();
    return m ? m->maxLevel : 0.0f;
}
bool SampleDataSource::getNormalize() const {
    const SampleMetaData* m = getMetaData();
    return m ? m->normalize : false;
}

// The result is left in the loop fields, where loopEnd equal to loopStart means no loop; the block
// readers test for exactly that. Without metadata, an index other than -1 leaves the fields as
// they were.
void SampleDataSource::setLoopIndex(int index) {
    if (index == -1) {
        loopStart = loopEnd = 0;
        crossfadeLength = 0;
        return;
    }
    const SampleMetaData* m = getMetaData();
    if (!m) return;
    if (m->sliced) {
        // With these defaults an index out of range gives a loop of no slices, which starts and
        // ends at the first hit point and so counts as no loop.
        uint32_t s = 0, k = 0;
        crossfadeLength = 0;
        crossfadeCurve = 0;
        if (index >= 0 && size_t(index) < m->slicedLoops.size()) {
            const auto& loop = m->slicedLoops[size_t(index)];
            s = loop.firstSlice;
            k = loop.numSlices;
            crossfadeLength = loop.crossfadeLength;
            crossfadeCurve = int32_t(loop.crossfadeCurve);
        }
        if (s < m->hitPoints.size()) {
            loopStart = m->hitPoints[s];
            // Slices run from one hit point to the next, and the last one runs to the end of the
            // sample. With hit points 0, 1000 and 2000, first slice 1 and one slice give the loop
            // 1000 to 2000; two slices make this index 3, past the list, so the loop ends at
            // numFrames. The sum is 64-bit so that it cannot wrap.
            const uint64_t last = uint64_t(s) + k;
            loopEnd = last < m->hitPoints.size() ? m->hitPoints[last] : m->numFrames;
        } else {
            loopStart = loopEnd = 0;
        }
    } else if (index >= 0 && size_t(index) < m->loops.size()) {
        const auto& loop = m->loops[size_t(index)];
        loopStart = loop.start;
        // A length that would wrap past the 32-bit frame range ends there.
        const uint64_t end = uint64_t(loop.start) + loop.length;
        loopEnd = end > UINT32_MAX ? UINT32_MAX : uint32_t(end);
        crossfadeLength = loop.crossfadeLength;
        crossfadeCurve = int32_t(loop.crossfadeCurve);
    } else {
        loopStart = loopEnd = 0;
        crossfadeLength = 0;
        crossfadeCurve = 0;
    }
    // A loop outside the playback range, or one running backwards, cannot be
    // played.
    const uint32_t rangeEnd = endFrame ? endFrame : uint32_t(std::min<size_t>(m->numFrames, UINT32_MAX));
    if (loopEnd < startFrame || loopEnd > rangeEnd || loopEnd < loopStart) {
        loopEnd = loopStart;
        crossfadeLength = 0;
    }
}

// The material mixed in lies in the X frames before loopStart, hence the first limit. A loop from
// 300 to 1000 with a crossfade of 500 gets 300. The subtraction is unsigned and relies on loopEnd
// not being below loopStart, which setLoopIndex ensures.
uint32_t SampleDataSource::safeCrossfade() const {
    uint32_t x = crossfadeLength;
    x = std::min(x, loopStart);
    x = std::min(x, loopEnd - loopStart);
    return x;
}

size_t SampleDataSource::limitToEnd(size_t frames) const {
    if (endFrame == 0) return frames;
    // This test also keeps the unsigned subtraction below from wrapping when the position is
    // already past the end.
    if (position >= endFrame) return 0;
    return size_t(std::min<uint64_t>(frames, endFrame - position));
}

size_t SampleDataSource::getSamplesWithLoop(float* buffer, size_t frames) {
    const size_t channels = getNumChannels();
    if (channels == 0 || !buffer) return 0;
    float* cursor = buffer;
    size_t delivered;
    // Reverse reading ignores the loop. A forward position already past loopEnd plays on to
    // endFrame without looping, while a position exactly on loopEnd still belongs to the loop and
    // jumps back at once.
    if (reverse)
        delivered = getSamplesReverseMode(cursor, frames);
    else if (loopEnd != loopStart && position <= loopEnd)
        delivered = getSamplesForwardModeWithLoop(cursor, frames, loopEnd - loopStart);
    else
        delivered = getSamplesForwardModeNoLoop(cursor, frames);
    std::fill(buffer + delivered * channels, buffer + frames * channels, 0.0f);
    return delivered;
}

// Here the position is the exclusive upper edge of what is still to be played. From position 1000
// with startFrame 100, a block of 512 reads frames 488 to 999 and leaves the position at 488; the
// next one gets the remaining 388 frames, and the one after that none.
size_t SampleDataSource::getSamplesReverseMode(float*& cursor, size_t frames) {
    const size_t channels = getNumChannels();
    const uint64_t d64 = position > startFrame ? std::min<uint64_t>(position - startFrame, frames) : 0;
    const size_t d = size_t(d64);
    if (d == 0) return 0;
    const uint64_t from = position - d;
    seek(size_t(from));
    read(cursor, unsigned(d));  // what the file lacks reads as silence
    // The read moved the position forward again, so it is put back to the lower edge, where the
    // next block backwards ends.
    seek(size_t(from));
    std::reverse(cursor, cursor + d * channels);
    cursor += d * channels;
    return d;
}

size_t SampleDataSource::getSamplesForwardModeNoLoop(float*& cursor, size_t frames) {
    const size_t n = read(cursor, unsigned(limitToEnd(frames)));
    cursor += n * getNumChannels();
    return n;
}

// Reads up to the loop end, jumps back and repeats until one whole lap is in the buffer, then
// copies that lap. For a loop from 100 to 400, position 350 and 1000 frames, it reads 50 and then
// 300 frames, and copies the remaining 650.
size_t SampleDataSource::getSamplesForwardModeWithLoop(float*& cursor, size_t frames, uint32_t loopLength) {
    const size_t channels = getNumChannels();
    const uint64_t L = loopLength;
    // Strictly less: a block that ends exactly on loopEnd takes the general path below.
    if (position + frames < loopEnd) {
        const size_t n = read(cursor, unsigned(limitToEnd(frames)));
        cursor += n * channels;
        processLoopCrossfade(cursor, n);
        return n;
    }
    size_t r = frames;
    size_t t = 0;
    while (true) {
        size_t want = position < loopEnd ? size_t(std::min<uint64_t>(r, loopEnd - position)) : 0;
        want = limitToEnd(want);
        const size_t n = want ? read(cursor, unsigned(want)) : 0;
        cursor += n * channels;
        processLoopCrossfade(cursor, n);
        t += n;
        r -= n;
        // Returning before the jump leaves the position on loopEnd; the next call accepts that
        // position, reads nothing in its first pass and then jumps.
        if (r == 0) return t;
        if (position != loopEnd) return t;  // the data ends early: no progress possible
        // Once t reaches L, the latest pass has covered the loop from loopStart to loopEnd, so the
        // last L frames in the buffer are in loop order and can be repeated.
        if (t >= L) break;
        seek(loopStart);
    }
    // The last L frames written are one whole loop period, crossfade
    // included: continue it by copying, in pieces that double.
    const size_t period = size_t(L) * channels;
    float* const start = cursor;
    size_t copied = 0;  // frames
    while (copied < r) {
        // The source of each copy starts at the same lap, and L + copied frames lie between it and
        // the cursor, so source and target don't overlap. Until the last piece, whole laps are
        // copied, which keeps the loop in phase: with L 300 and 650 frames to fill, the pieces are
        // 300 and 350.
        const size_t piece = std::min(r - copied, size_t(L) + copied);
        std::memcpy(cursor, start - period, piece * channels * sizeof(float));
        cursor += piece * channels;
        copied += piece;
    }
    // The copies did not move the position, so it is set to where real reading would have ended:
    // 650 copied frames of a 300-frame loop from 100 give 100 + 50 = 150.
    seek(size_t(loopStart + uint64_t(r) % L));
    return frames;
}

// Relies on the position being the frame just after the block, as it is straight after a read.
// With a loop from 1000 to 5000 and X 100, the zone starts at 4900. A 64-frame block ending at
// 4930 has its last 30 frames mixed with frames from 900 on; the next, ending at 4994, is mixed
// whole with frames from 930 on.
void SampleDataSource::processLoopCrossfade(float* blockEnd, size_t frames) {
    const uint32_t X = safeCrossfade();
    if (X == 0 || frames == 0 || loopEnd == loopStart) return;
    // Leaves before the source frames are read, since crossFadeMix would do nothing with them.
    if (crossfadeCurve != 0 && crossfadeCurve != 1) return;
    const uint64_t p = position;
    const uint64_t z = uint64_t(loopEnd) - X;
    if (p <= z || p > loopEnd) return;
    const size_t channels = getNumChannels();
    const size_t k = size_t(p - z);
    const size_t m = std::min(frames, k);
    float scratch[kCrossfadeScratchFloats];
    // Long zones are mixed in chunks that fit the stack buffer, 2048 frames at a time in stereo.
    // The division needs at least one channel; getSamplesWithLoop returns early when there is
    // none.
    const size_t chunkFrames = kCrossfadeScratchFloats / channels;
    // With more channels than scratch floats a chunk would hold no frame, and the loop below would
    // never advance.
    if (chunkFrames == 0) return;
    float* target = blockEnd - m * channels;
    size_t done = 0;
    while (done < m) {
        const size_t piece = std::min(chunkFrames, m - done);
        // Counted from the start of the zone, so the curve carries on smoothly over chunks and
        // blocks.
        const size_t offset = k - m + done;
        seek(size_t(uint64_t(loopStart) - X + offset));
        read(scratch, unsigned(piece));  // missing frames read as silence
        crossFadeMix(scratch, target + done * channels, piece, offset);
        done += piece;
    }
    // Reading the loop-start material moved both position and file. Without this the caller would
    // compare the wrong position with loopEnd and go on reading from the wrong place.
    seek(size_t(p));
}

void SampleDataSource::crossFadeMix(const float* source, float* target, size_t frames, size_t offset) const {
    // When the limited length is 0, as without a loop, the plain crossfadeLength sets the width of
    // the curve, so a direct call can still mix.
    const uint32_t X = safeCrossfade() ? safeCrossfade() : crossfadeLength;
    if (X == 0) return;
    const size_t channels = getNumChannels();
    const float step = 1.0f / float(X);
    for (size_t i = 0; i < frames; ++i) {
        // The curve starts at 0 and stops one step short of 1: for X = 4, the linear gains of the
        // source are 0, 0.25, 0.5 and 0.75. The following frame is loopStart itself, which
        // continues the source material after the jump.
        const float x = float(offset + i) * step;
        float in, out;
        if (crossfadeCurve == 1) {
            in = x;
            out = 1.0f - x;
        } else if (crossfadeCurve == 0) {
            // Equal power: in² + out² = 1 across the zone.
            in = std::sqrt(x);
            // The bound at 0 keeps rounding from passing a negative number to the square root.
            out = std::sqrt(std::max(0.0f, 1.0f - x));
        } else {
            return;
        }
        for (size_t c = 0; c < channels; ++c) {
            float& t = target[i * channels + c];
            t = source[i * channels + c] * in + t * out;
        }
    }
}

// ---- RawDataSource --------------------------------------------------------------------

RawDataSource::~RawDataSource() = default;

bool RawDataSource::setFileSource(const VykExpansion* expansion, const std::string& name) {
    position = 0;
    if (name.empty()) {
        file.loadMetaData(nullptr);
        startFrame = endFrame = 0;
        return false;
    }
    file.loadMetaData(expansion, name);
    const bool opened = file.open(expansion ? expansion->getFileSystem() : nullptr);
    startFrame = 0;
    // The range comes from the metadata even when the file did not open, so the return value is
    // the only sign of failure.
    endFrame = file.getMetaData() ? file.getMetaData()->numFrames : 0;
    return opened;
}

bool RawDataSource::setFileSource(const SampleMetaData* metaData, const FileSystem* fileSystem) {
    position = 0;
    file.loadMetaData(metaData);
    const bool opened = metaData && file.open(fileSystem);
    startFrame = 0;
    endFrame = metaData ? metaData->numFrames : 0;
    return opened;
}

void RawDataSource::prepareFileSource(const SampleMetaData* metaData, const VykProject* project,
                                      const std::string& samplePath) {
    position = 0;
    file.loadMetaData(metaData);
    startFrame = 0;
    endFrame = metaData ? metaData->numFrames : 0;
    // A path that is too long is cut to 511 characters. openDeferred refuses any path that fills
    // the buffer this way, so a shortened name can't open some other file; a path of exactly 511
    // characters is refused as well.
    const size_t n = std::min(samplePath.size(), kMaxDeferredPath - 1);
    std::memcpy(_deferredPath, samplePath.data(), n);
    _deferredPath[n] = '\0';
    // A project set here is what marks the open as pending: until it is cleared, seeks only record
    // the position and the first read calls openDeferred.
    _deferredProject = project;
}

void RawDataSource::openDeferred() {
    const VykProject* project = _deferredProject;
    // Cleared before the attempt, so a file that fails to open is tried and logged once, not on
    // every read.
    _deferredProject = nullptr;
    bool opened = false;
    std::string path = _deferredPath;
    {
        // The scope stays open over both the path lookup and the file open. If the gate does not
        // grant it, the file counts as not opened.
        ContentGate::ReadScope scope(project->getContentGate());
        if (scope && path.size() < kMaxDeferredPath - 1) {
            if (DroppedSamples::isDroppedPath(path))
                opened = file.open(DroppedSamples::instance().getFileSystem());
            else if (const VykExpansion* expansion = project->parsePath(path))
                opened = file.open(expansion->getFileSystem());
        }
    }
    if (opened) {
        // Seeks made while the open was pending changed only the position, so the file catches up
        // here.
        file.seek(long(position), 0);
        return;
    }
    const std::string shown = std::strlen(_deferredPath) > 7 && _deferredPath[0] == '<' ? _deferredPath + 7 : _deferredPath;
    CrossPlatformLogMessage(("*** Vyk::RawDataSource::openDeferred - can't open sample file: " + shown).c_str());
}

void RawDataSource::seek(size_t frame) {
    position = frame;
    if (!_deferredProject) file.seek(long(frame), 0);
}

void RawDataSource::seekCur(long frames) {
    if (!_deferredProject) file.seek(frames, 1);
    position = uint64_t(int64_t(position) + frames);
}

size_t RawDataSource::read(float* buffer, unsigned frames) {
    if (_deferredProject) openDeferred();
    // The position advances by the frames the file gave, not by those requested. The forward loop
    // reader depends on this to notice that the data ended early.
    const size_t n = file.read(buffer, frames);
    position += n;
    return n;
}

void RawDataSource::release() {
    // Dropping a pending open as well keeps a later user of the source from opening this sample's
    // file.
    _deferredProject = nullptr;
    file.close();
    file.loadMetaData(nullptr);
}

RawDataSourcePool::RawDataSourcePool()
    : DemandSizedPool<RawDataSource>(kInitialSources, kLowMark, kTopUp, kMaxSources, kHardMost) {
    maintain();
}

RawDataSourcePool::~RawDataSourcePool() { stopMaintaining(); }

// ---- SampleBuffers ---------------------------------------------------------------------

namespace {

// The byte count is the sum of the capacities in the list, so both change together under the
// mutex.
struct Spares {
    Corvane::Mutex mutex;
    std::vector<std::pair<size_t, std::unique_ptr<float[]>>> buffers GUARDED_BY(mutex);
    size_t bytes GUARDED_BY(mutex) = 0;
};

// Never destroyed: heads may be let go of late in the process's end.
Spares& spares() {
    static Spares* s = new Spares;
    return *s;
}

}  // namespace

// At least one float is requested, so even an empty head owns a buffer. The caller must keep the
// capacity and pass it to give: it may exceed the request, and the byte count is built on it.
std::unique_ptr<float[]> SampleBuffers::take(size_t floats, size_t& capacity) {
    floats = std::max<size_t>(1, floats);
    {
        Spares& s = spares();
        Corvane::Mutex::ScopedLock guard(s.mutex);
        // The smallest spare that holds it and is not twice as large.
        size_t best = s.buffers.size();
        // For 1000 floats and spares of 900, 1500 and 2400, the one of 1500 is taken: the first is
        // too small, and half of the last exceeds the request. The upper limit keeps small heads
        // from tying up large buffers.
        for (size_t i = 0; i < s.buffers.size(); ++i) {
            const size_t c = s.buffers[i].first;
            if (c >= floats && c / 2 <= floats && (best == s.buffers.size() || c < s.buffers[best].first)) best = i;
        }
        if (best != s.buffers.size()) {
            capacity = s.buffers[best].first;
            std::unique_ptr<float[]> buffer = std::move(s.buffers[best].second);
            // The order of the spares carries no meaning, so the gap is filled with the last one
            // instead of shifting the rest.
            s.buffers[best] = std::move(s.buffers.back());
            s.buffers.pop_back();
            s.bytes -= capacity * sizeof(float);
            return buffer;
        }
    }
    // No spare fits, so a new buffer is made after the lock has been let go. Its floats are
    // uninitialised.
    capacity = floats;
    return std::unique_ptr<float[]>(new float[floats]);
}

void SampleBuffers::give(std::unique_ptr<float[]> buffer, size_t capacity) {
    if (!buffer) return;
    Spares& s = spares();
    Corvane::Mutex::ScopedLock guard(s.mutex);
    if (s.bytes + capacity * sizeof(float) > kSpareBytes) return;  // freed here
    s.bytes += capacity * sizeof(float);
    s.buffers.emplace_back(capacity, std::move(buffer));
}

size_t SampleBuffers::spareBytes() {
    Spares& s = spares();
    Corvane::Mutex::ScopedLock guard(s.mutex);
    return s.bytes;
}

// ---- SamplePreloader ------------------------------------------------------------------

SamplePreloader::PreloadedData::~PreloadedData() { SampleBuffers::give(std::move(_frames), _capacity); }

void SamplePreloader::PreloadedData::allocate(size_t floats) { _frames = SampleBuffers::take(floats, _capacity); }

SamplePreloader::PreloadedData::PreloadedData(SampleFile& file, long start) {
    const SampleMetaData* m = file.getMetaData();
    _channels = m ? std::max<size_t>(1, m->numChannels) : 1;
    const long total = m ? long(m->numFrames) : 0;
    // A start at or past the end gives an empty head rather than a negative length.
    _numFrames = std::max(0L, std::min(total - start, kPreloadFrames));
    allocate(size_t(_numFrames) * _channels);
    if (_numFrames == 0) return;
    file.seek(start, 0);
    // Frames the file lacks read as silence; a file that gives nothing may
    // have left the buffer untouched.
    if (file.read(_frames.get(), size_t(_numFrames)) == 0)
        std::fill(_frames.get(), _frames.get() + size_t(_numFrames) * _channels, 0.0f);
}

long SampleStreamShape::residentFrames(const SampleMetaData& m, long start) const {
    const long frames = long(m.numFrames);
    // For a loop from 1000 to 5000 played from 0, this is 5000 frames plus the tail, which holds
    // the beginning of the next lap.
    if (looped()) return long(loopEnd) - start + SamplePreloader::kLoopTailFrames;
    return std::max(0L, frames - start);
}

SamplePreloader::PreloadedData::PreloadedData(RawDataSource& source, long start, const Shape& shape) {
    const SampleMetaData* m = source.getMetaData();
    _channels = m ? std::max<size_t>(1, m->numChannels) : 1;
    _numFrames = m ? std::max(0L, shape.residentFrames(*m, start)) : 0;
    _resident = true;
    allocate(size_t(_numFrames) * _channels);
    if (_numFrames == 0) return;
    // Read as a player's stream is: through the loop and its crossfade.
    source.reverse = false;
    source.startFrame = uint32_t(start);
    source.endFrame = m ? uint32_t(m->numFrames) : 0;
    // The loop fields are set directly, without the range checks of setLoopIndex, so the shape
    // must describe a loop that has already been limited to the sample.
    source.loopStart = shape.loopStart;
    source.loopEnd = shape.loopEnd;
    source.crossfadeLength = shape.crossfade;
    source.crossfadeCurve = shape.curve;
    source.seek(size_t(start));
    source.getSamplesWithLoop(_frames.get(), size_t(_numFrames));
}

SamplePreloader::SamplePreloader() : _table(new Table()) {}

SamplePreloader::~SamplePreloader() {
    const Table* table = _table.exchange(nullptr);
    // Heads that players still play live on until they let go.
    if (table)
        for (const Entry& e : *table) releaseHold(e.data);
    delete table;
}

SamplePreloader::ReadScope::ReadScope() : _preloader(*SamplePreloader::getInstancePtr(true)) {
    // Entering before the table is loaded is what protects the snapshot: publish swaps the table
    // first and then waits for the readers, so a reader that got the old table has already been
    // counted.
    if (_preloader) _preloader->_readers.enter();
}

SamplePreloader::ReadScope::~ReadScope() {
    if (_preloader) _preloader->_readers.leave();
}

const SamplePreloader::PreloadedData* SamplePreloader::ReadScope::get(const SampleMetaData* metaData, long start,
                                                                      const Shape& shape) const {
    if (!_preloader || !metaData) return nullptr;
    const Table* table = _preloader->_table.load(std::memory_order_seq_cst);
    if (!table) return nullptr;
    const Entry key{metaData, start, shape, nullptr};
    // The table is sorted by record, start and shape. The entry's data takes no part in the order,
    // so the key can leave it null.
    auto it = std::lower_bound(table->begin(), table->end(), key);
    if (it == table->end() || !it->sameKey(key)) return nullptr;
    return it->data;
}

const SamplePreloader::PreloadedData* SamplePreloader::ReadScope::acquire(const SampleMetaData* metaData,
                                                                          long start, const Shape& shape) const {
    const PreloadedData* head = get(metaData, start, shape);
    // The table still holds it while this scope is open, so it cannot go.
    if (head) head->_holds.fetch_add(1, std::memory_order_relaxed);
    return head;
}

void SamplePreloader::releaseHold(const PreloadedData* head) {
    // Whoever drops the last hold deletes the head, be it the table or a player. The deletion
    // hands the buffer to the spares under a mutex, which is why the audio thread must not do it.
    if (head && head->_holds.fetch_sub(1, std::memory_order_acq_rel) == 1) delete head;
}

void SamplePreloader::insertBuilt(const Entry& entry) {
    const Table& current = *_table.load();
    auto it = std::lower_bound(current.begin(), current.end(), entry);
    std::unique_ptr<Table> next(new Table(current));
    // The index found in the current table is valid in the copy too, as both hold the same entries
    // at this point.
    next->insert(next->begin() + (it - current.begin()), entry);
    publish(next.release());
}

void SamplePreloader::insert(const SampleMetaData* m, long start, SampleFile& file, bool warm) {
    const Table& current = *_table.load();
    const Entry key{m, start, Shape(), nullptr};
    auto it = std::lower_bound(current.begin(), current.end(), key);
    // Entries of one record lie side by side because the record sorts first. Looking at the
    // neighbours on both sides of the insertion point therefore shows whether the sample has any
    // other entry.
    const bool firstHead = !(it != current.end() && it->metaData == m) &&
                           !(it != current.begin() && std::prev(it)->metaData == m);
    std::unique_ptr<Table> next(new Table(current));
    next->insert(next->begin() + (it - current.begin()), Entry{m, start, Shape(), new PreloadedData(file, start)});
    publish(next.release());
    // The rest of the file is read in the background, not here. Frames held
    // in memory (a dropped file) have nothing to warm, and a queued handle
    // would keep them alive for as long as the warmer waits for idle time.
    if (warm && firstHead && m->numFrames > uint64_t(kPreloadFrames) && !file.isHeldInMemory()) {
        // During a load the handles are collected, to be offered when the last WarmAfterLoad ends.
        if (_loads > 0)
            _toWarm.push_back(file.takeHandle());
        else
            SampleCacheWarmer::instance().offer(file.takeHandle());
    }
}

void SamplePreloader::preload(SampleFile& file, long start) {
    const SampleMetaData* m = file.getMetaData();
    if (!m || !file.isOpen()) return;
    Corvane::Mutex::ScopedLock guard(_writers);
    const Table& current = *_table.load();
    const Entry key{m, start, Shape(), nullptr};
    auto it = std::lower_bound(current.begin(), current.end(), key);
    if (it != current.end() && it->sameKey(key)) {
        ++it->data->_uses;  // only writers read the count
        return;
    }
    // No warming here: handing the handle over would close the file the caller passed in.
    insert(m, start, file, false);
}

bool SamplePreloader::preload(const SampleMetaData* m, const FileSystem* fileSystem, long start,
                              const Shape& shape) {
    if (!m) return false;
    Corvane::Mutex::ScopedLock guard(_writers);
    const Table& current = *_table.load();
    const Entry key{m, start, shape, nullptr};
    auto it = std::lower_bound(current.begin(), current.end(), key);
    if (it != current.end() && it->sameKey(key)) {
        // Another use needs no file, so this succeeds without touching the file system.
        ++it->data->_uses;
        return true;
    }
    // A resident entry holds all the frames its players need, so its file is closed after the
    // build and not offered to the cache warmer.
    if (shape.resident) {
        // The whole stream is read here, once for every player of it.
        RawDataSource source;
        if (!source.setFileSource(m, fileSystem)) return false;
        Entry entry = key;
        entry.data = new PreloadedData(source, start, shape);
        source.release();
        insertBuilt(entry);
        return true;
    }
    SampleFile file(m);
    // On failure no entry and no use has been added, so there is nothing for the caller to
    // release.
    if (!file.open(fileSystem)) return false;
    insert(m, start, file, true);
    return true;
}

SamplePreloader::WarmAfterLoad::WarmAfterLoad() {
    SamplePreloader& p = SamplePreloader::instance();
    Corvane::Mutex::ScopedLock guard(p._writers);
    ++p._loads;
}

SamplePreloader::WarmAfterLoad::~WarmAfterLoad() {
    SamplePreloader& p = SamplePreloader::instance();
    std::vector<std::unique_ptr<FileSystem::Handle>> files;
    {
        Corvane::Mutex::ScopedLock guard(p._writers);
        // Scopes may nest or overlap; only the last one to end offers the files.
        if (--p._loads > 0) return;
        // Taken out under the lock and offered after it, so that other writers don't wait for the
        // warmer. Files offered while its queue is full are closed unwarmed.
        files.swap(p._toWarm);
    }
    for (auto& file : files) SampleCacheWarmer::instance().offer(std::move(file));
}

void SamplePreloader::prefetch(const SampleMetaData* m, const FileSystem* fileSystem, long start, long end) {
    if (!m || m->numFrames == 0) return;
    const long frames = long(m->numFrames);
    // An end of 0, one not after the start or one past the sample stands for the end of the
    // sample.
    if (end <= start || end > frames) end = frames;
    SampleFile file(m);
    if (!file.open(fileSystem)) return;
    file.willNeed(start, kPreloadFrames + long(SampleStreamer::kFirstReadFrames));
    // For an end closer to the beginning than one head, this requests frames 0 to end; otherwise
    // it requests the kPreloadFrames frames before end.
    file.willNeed(std::max(0L, end - kPreloadFrames), std::min(end, kPreloadFrames));
}

void SamplePreloader::release(const SampleMetaData* metaData, long start, const Shape& shape) {
    Corvane::Mutex::ScopedLock guard(_writers);
    const Table& current = *_table.load();
    const Entry key{metaData, start, shape, nullptr};
    auto it = std::lower_bound(current.begin(), current.end(), key);
    if (it == current.end() || !it->sameKey(key)) return;
    if (--it->data->_uses > 0) return;
    // Kept aside because publish deletes the table that the iterator points into.
    PreloadedData* gone = it->data;
    std::unique_ptr<Table> next(new Table(current));
    next->erase(next->begin() + (it - current.begin()));
    publish(next.release());
    releaseHold(gone);  // no reader can find it any more; players may still play it
}

// After this call, references and iterators into the previous table are dangling. It waits for the
// readers with the writers' mutex held, so a thread must not preload or release while it has a
// ReadScope open: it would wait for itself.
void SamplePreloader::publish(Table* next) {
    const Table* old = _table.exchange(next, std::memory_order_seq_cst);
    // Readers that found the old table are inside a scope; new ones see the
    // new table. Scopes are short (a lookup).
    _readers.waitUntilNone();
    delete old;
}

size_t SamplePreloader::size() const {
    Corvane::Mutex::ScopedLock guard(_writers);
    return _table.load()->size();
}

// ---- SampleCacheWarmer -----------------------------------------------------------------

namespace {

// The lowest priority for the processor and the disk: the warmer only takes
// what nobody else wants.
Corvane::WorkerThread::Options warmerOptions() {
    Corvane::WorkerThread::Options options;
    options.name = "cache warmer";
    options.priority = Corvane::WorkerThread::Priority::kIdle;
    // Rings become due for warming a moment after the load that wants them.
    options.period = std::chrono::milliseconds(100);
    return options;
}

}  // namespace

SampleCacheWarmer::SampleCacheWarmer() : _buffer(65536), _worker(warmerOptions()) {
    // The store is created here, before the thread that uses it starts.
    WarmRingStore::instance();
    _worker.start([this] { serve(); });
}

void SampleCacheWarmer::warmRings() { _worker.wake(); }

void SampleCacheWarmer::warmWantedRings() {
    WarmRingStore& store = WarmRingStore::instance();
    while (!_worker.stopping() && store.warmOne(WarmRingStore::clock())) {
    }
}

SampleCacheWarmer::~SampleCacheWarmer() {
    // The thread is stopped first, so it can't take another handle while the rest of the queue is
    // closed.
    _worker.stop();
    Corvane::Mutex::ScopedLock guard(_mutex);
    _queue.clear();
}

bool SampleCacheWarmer::offer(std::unique_ptr<FileSystem::Handle> handle) {
    if (!handle) return false;
    {
        Corvane::Mutex::ScopedLock guard(_mutex);
        // A refused handle is closed when the parameter goes out of scope.
        if (_worker.stopping() || _queue.size() >= kMaxQueued) return false;
        _queue.push_back(std::move(handle));
    }
    _worker.wake();
    return true;
}

size_t SampleCacheWarmer::pending() const {
    Corvane::Mutex::ScopedLock guard(_mutex);
    return _queue.size() + _reading;
}

void SampleCacheWarmer::pause(bool paused) {
    {
        Corvane::Mutex::ScopedLock guard(_mutex);
        // Takes effect between files: one already being read is finished, and rings are still
        // warmed. The wake below lets the waiting files go on after a pause.
        _paused = paused;
    }
    _worker.wake();
}

// One call works until the queue is empty, paused or stopping, then returns to the worker, which
// calls it again later.
void SampleCacheWarmer::serve() {
    for (;;) {
        warmWantedRings();
        std::unique_ptr<FileSystem::Handle> handle;
        {
            Corvane::Mutex::ScopedLock guard(_mutex);
            if (_worker.stopping() || _paused || _queue.empty()) return;
            handle = std::move(_queue.front());
            _queue.pop_front();
            // Set under the same lock that takes the file off the queue, so pending doesn't miss
            // the file in between.
            _reading = 1;
        }
        handle->fseek(0, 0);
        // The bytes are thrown away; reading them is enough to have the system cache them. A short
        // read marks the end: 150000 bytes come as 65536, 65536 and 18928. Rings get their turn
        // after each full buffer, so a long file does not hold them up.
        while (!_worker.stopping() && handle->fread(_buffer.data(), 1, _buffer.size()) == _buffer.size())
            warmWantedRings();
        handle.reset();
        Corvane::Mutex::ScopedLock guard(_mutex);
        _reading = 0;
    }
}

}  // namespace Vyk
