#pragma once
// Per-channel float buffers that are always large enough for the current
// block, with a per-channel count of leading frames known to hold zeros, so
// that silent channels are neither cleared twice nor mixed.
//
// Layout: one allocation for all channels; each channel starts on a 16-byte
// boundary and has room for `capacity` frames (the block size + 16 at the
// last growth), channels one after the other without overlap. A smaller block
// size keeps the storage; every sizing zeroes everything.
//
// The silence protocol shared by every user:
//   - whoever writes sound into channel c sets silentFrames[c] to 0
//     (markSound(c));
//   - whoever needs channel c zeroed over n frames clears it only when
//     silentFrames[c] < n and then sets it to n (zeroChannel(c, n)).
//   - silentFrames[c] >= the frames used means the channel holds nothing for
//     that block: mixInto skips it.
//
//     Corvane::IBlockSizeBuffers buffers(2);
//     buffers.setBlockSize(256);
//     buffers.zeroChannel(0, frames);
//     render(buffers.channels[0], frames); buffers.markSound(0);
//     buffers.mixInto(2, frames, outputs);
//
// Sizing allocates and runs off the audio thread (under the plug-in's
// processing lock, never during a block); the rest runs on the audio thread
// and never allocates.

#include "src/vstkit/LocalEvents.h"

#include <cstdint>

namespace Corvane {

class IBlockSizeBuffers {
public:
    // numChannels channels (a negative count counts as 0), no storage yet:
    // channel pointers null, blockSize and capacity 0, silentFrames 0.
    explicit IBlockSizeBuffers(int numChannels);
    virtual ~IBlockSizeBuffers();
    IBlockSizeBuffers(const IBlockSizeBuffers&) = delete;
    IBlockSizeBuffers& operator=(const IBlockSizeBuffers&) = delete;

    // Makes the buffers serve blocks of `frames`: grows the storage to
    // frames + 16 per channel when the capacity is below `frames` (the
    // channel pointers change then), zeroes everything and marks every
    // channel silent over its whole capacity. Throws std::length_error for a
    // size the 32-bit capacity cannot hold and std::bad_alloc when memory
    // runs out; the buffers are unchanged then.
    void setBlockSize(unsigned frames);

    // Adds the first `frames` samples of each channel i below `count` into
    // outputs[i] (from sample `offset` on), skipping channels whose
    // silentFrames is at least `frames`. Channels beyond numChannels, null
    // outputs and channels without storage are skipped; at most `capacity`
    // frames are read.
    void mixInto(int count, int frames, float** outputs) const { mixInto(count, 0, frames, outputs); }
    void mixInto(int count, int offset, int frames, float** outputs) const;

    // Zero on demand: clears channel c over `frames` (at most the capacity)
    // unless it is already known silent that far, then records it silent.
    void zeroChannel(int c, unsigned frames);
    // Records that channel c holds sound.
    void markSound(int c) {
        if (c >= 0 && c < numChannels)
            silentFrames[c] = 0;
    }

    // Start of each channel's samples; null until the first sizing.
    float** channels;
    // Fixed at construction.
    const int32_t numChannels;
    // Frames per block the buffers are currently used for.
    uint32_t blockSize;
    // Frames each channel can hold; 0 before the first growth.
    int32_t capacity;
    // One allocation for all channels (16-byte aligned), owned.
    float* storage;
    // Per channel, frames at the start known to hold zeros.
    uint32_t* silentFrames;

private:
    size_t _storageFloats;
};

// Block-size buffers that follow a plug-in instance's hub: every raise of
// its blockSizeChanged event (the processing size, oversampling included)
// resizes them.
class BlockSizeBuffers : public IBlockSizeBuffers {
public:
    // hostSize: sized to the host block size rather than the oversampled one.
    BlockSizeBuffers(int numChannels, LocalEvents* events, bool hostSize);
    // setEvents(nullptr).
    ~BlockSizeBuffers() override;

    // Leaves the previous hub's blockSizeChanged event and, when `events` is
    // not null, subscribes to its event and sizes the buffers at once to the
    // current block size of the hub's plug-in object: its host block size,
    // multiplied by its oversampling factor unless hostSize is set. A hub
    // without a plug-in object leaves the size as it is.
    void setEvents(LocalEvents* events);
    LocalEvents* getEvents() const { return events; }

    // The handler of the hub's blockSizeChanged event.
    void onBlockSizeChanged(const void* sender, const unsigned int& frames);

    // Not owned.
    LocalEvents* events;
    const bool hostSize;
};

}  // namespace Corvane
