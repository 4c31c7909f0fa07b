/*
 * Keeps one aligned block of floats cut into channels, beside a count per channel of its leading
 * zero frames, which lets clearing and mixing skip work. Sizing sets up both; after it, callers
 * zero or mark channels as they render and then add them to the outputs. The derived class runs
 * the same sizing when it joins a hub and on the hub's event, so channel pointers kept from before
 * either may be stale.
 */
#include "src/vstkit/BlockSizeBuffers.h"

#include "src/vstkit/VstPluginAccess.h"

#include <Poco/Delegate.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

namespace Corvane {

namespace {

constexpr size_t kAlignFloats = 4;  // 16 bytes
constexpr std::align_val_t kAlignment{16};

// Frames rounded up so that the next channel starts on a 16-byte boundary.
size_t channelStride(int32_t capacity) {
    // A block size of 101 gives capacity 117 and a stride of 120 floats, so channel 1 starts 480
    // bytes in.
    return (size_t(capacity) + kAlignFloats - 1) / kAlignFloats * kAlignFloats;
}

void addInto(float* destination, const float* source, int n) {
    int i = 0;
#if defined(__SSE2__)
    // The source channel is aligned; the destination (a host output, or an
    // offset into one) may not be.
    for (; i + 4 <= n; i += 4)
        _mm_storeu_ps(destination + i, _mm_add_ps(_mm_loadu_ps(destination + i), _mm_load_ps(source + i)));
#endif
    // Finishes what the vector loop leaves: with n = 10 it stops at i = 8 and samples 8 and 9 are
    // added here. Without SSE2 this loop adds them all.
    for (; i < n; ++i) destination[i] += source[i];
}

// Storage from the aligned operator new[] has to be released with the same alignment argument.
void freeStorage(float* storage) {
    if (storage)
        ::operator delete[](storage, kAlignment);
}

}  // namespace

IBlockSizeBuffers::IBlockSizeBuffers(int numChannels)
    : channels(nullptr),
      numChannels(numChannels > 0 ? numChannels : 0),
      blockSize(0),
      capacity(0),
      storage(nullptr),
      silentFrames(nullptr),
      _storageFloats(0) {
    // The parentheses zero the array; zeroChannel and mixInto take a null pointer as a channel
    // without storage.
    channels = new float*[size_t(this->numChannels)]();
    silentFrames = new uint32_t[size_t(this->numChannels)]();
}

IBlockSizeBuffers::~IBlockSizeBuffers() {
    freeStorage(storage);
    delete[] channels;
    delete[] silentFrames;
}

void IBlockSizeBuffers::setBlockSize(unsigned frames) {
    if (capacity < 0 || uint64_t(capacity) < frames) {
        // The sum is made in 64 bits, since in 32 bits a huge frame count would wrap and pass the
        // test.
        if (uint64_t(frames) + 16 > uint64_t(std::numeric_limits<int32_t>::max()))
            throw std::length_error("block size too large for the buffers");
        const int32_t newCapacity = int32_t(frames + 16);
        const size_t stride = channelStride(newCapacity);
        const size_t floats = stride * size_t(numChannels);
        // The new block is made before the old one goes, so a failure leaves
        // the buffers as they were.
        float* newStorage =
            floats ? static_cast<float*>(::operator new[](floats * sizeof(float), kAlignment)) : nullptr;
        freeStorage(storage);
        storage = newStorage;
        _storageFloats = floats;
        capacity = newCapacity;
        for (int c = 0; c < numChannels; ++c) channels[c] = storage + stride * size_t(c);
    }
    blockSize = frames;
    if (storage)
        std::memset(storage, 0, _storageFloats * sizeof(float));
    // The whole capacity was cleared, not just the block: a first sizing to 256 records 272.
    for (int c = 0; c < numChannels; ++c) silentFrames[c] = uint32_t(capacity);
}

void IBlockSizeBuffers::mixInto(int count, int offset, int frames, float** outputs) const {
    if (!outputs || offset < 0 || frames <= 0)
        return;
    const int n = std::min(frames, capacity);
    const int channelsToMix = std::min(count, numChannels);
    for (int c = 0; c < channelsToMix; ++c) {
        const float* source = channels[c];
        float* destination = outputs[c];
        // A channel silent for only part of the block is mixed from its first sample.
        if (!source || !destination || silentFrames[c] >= uint32_t(frames))
            continue;
        addInto(destination + offset, source, n);
    }
}

void IBlockSizeBuffers::zeroChannel(int c, unsigned frames) {
    if (c < 0 || c >= numChannels || !channels[c])
        return;
    if (silentFrames[c] >= frames)
        return;
    const unsigned n = std::min(frames, unsigned(capacity));
    std::memset(channels[c], 0, size_t(n) * sizeof(float));
    silentFrames[c] = n;
}

BlockSizeBuffers::BlockSizeBuffers(int numChannels, LocalEvents* events, bool hostSize)
    : IBlockSizeBuffers(numChannels), events(nullptr), hostSize(hostSize) {
    // The member has to be null by now, or setEvents would try to leave a hub that was never
    // joined.
    setEvents(events);
}

BlockSizeBuffers::~BlockSizeBuffers() {
    // The hub's delegate points at this object, so it must go first, while the hub still exists.
    setEvents(nullptr);
}

void BlockSizeBuffers::setEvents(LocalEvents* newEvents) {
    if (events)
        events->blockSizeChanged -= Poco::delegate(this, &BlockSizeBuffers::onBlockSizeChanged);
    events = newEvents;
    if (!events)
        return;
    events->blockSizeChanged += Poco::delegate(this, &BlockSizeBuffers::onBlockSizeChanged);
    // The event tells only of later changes, so the present size is fetched here.
    if (VstPlugin* plugin = events->mainVst)
        setBlockSize(hostSize ? VstPluginAccess::hostBlockSize(*plugin) : VstPluginAccess::processingBlockSize(*plugin));
}

void BlockSizeBuffers::onBlockSizeChanged(const void* sender, const unsigned int& frames) {
    (void)sender;
    setBlockSize(frames);
}

}  // namespace Corvane
