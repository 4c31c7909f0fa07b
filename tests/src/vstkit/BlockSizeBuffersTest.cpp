// Block-size buffers: layout (aligned, apart, capacity block size + 16),
// growth, the silence protocol, mixing, and following the hub's block-size
// event.
#include "src/vstkit/BlockSizeBuffers.h"
#include "platform/vstgui/uicontext.h"
#include "support/AllocationCounter.h"
#include "support/TestPluginHost.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

using namespace Corvane;

namespace {

bool aligned16(const float* p) {
    return reinterpret_cast<uintptr_t>(p) % 16 == 0;
}

void fill(float* p, int n, float v) {
    for (int i = 0; i < n; ++i) p[i] = v;
}

bool allEqual(const float* p, int n, float v) {
    for (int i = 0; i < n; ++i)
        if (p[i] != v)
            return false;
    return true;
}

}  // namespace

TEST(BlockSizeBuffers, StartEmpty) {
    IBlockSizeBuffers buffers(3);
    EXPECT_EQ(3, buffers.numChannels);
    EXPECT_EQ(0u, buffers.blockSize);
    EXPECT_EQ(0, buffers.capacity);
    EXPECT_EQ(nullptr, buffers.storage);
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(nullptr, buffers.channels[c]);
        EXPECT_EQ(0u, buffers.silentFrames[c]);
    }
    // Nothing to mix or clear yet, and nothing breaks.
    std::vector<float> out(16, 1.f);
    float* outputs[] = {out.data(), out.data(), out.data()};
    buffers.markSound(0);
    buffers.mixInto(3, 16, outputs);
    buffers.zeroChannel(0, 16);
    EXPECT_TRUE(allEqual(out.data(), 16, 1.f));
}

// Every channel aligned, zeroed, silent over its capacity, with room for the
// whole capacity without touching its neighbour, whatever the size.
TEST(BlockSizeBuffers, ChannelsAreAlignedZeroedAndApart) {
    for (int numChannels : {1, 2, 5}) {
        for (unsigned frames : {1u, 3u, 64u, 511u, 512u}) {
            SCOPED_TRACE(testing::Message() << numChannels << " channels, " << frames << " frames");
            IBlockSizeBuffers buffers(numChannels);
            buffers.setBlockSize(frames);
            const int capacity = int(frames) + 16;
            EXPECT_EQ(frames, buffers.blockSize);
            EXPECT_EQ(capacity, buffers.capacity);
            for (int c = 0; c < numChannels; ++c) {
                EXPECT_TRUE(aligned16(buffers.channels[c])) << "channel " << c;
                EXPECT_TRUE(allEqual(buffers.channels[c], capacity, 0.f));
                EXPECT_EQ(uint32_t(capacity), buffers.silentFrames[c]);
            }
            for (int c = 0; c < numChannels; ++c) fill(buffers.channels[c], capacity, float(c + 1));
            for (int c = 0; c < numChannels; ++c)
                EXPECT_TRUE(allEqual(buffers.channels[c], capacity, float(c + 1))) << "channel " << c << " overwritten";
        }
    }
}

TEST(BlockSizeBuffers, GrowingBeyondTheCapacityReallocatesOtherwiseTheStorageStays) {
    IBlockSizeBuffers buffers(2);
    buffers.setBlockSize(512);
    float* const first = buffers.storage;
    EXPECT_EQ(528, buffers.capacity);

    // 520 fits in 528: same storage, and the channels stay apart.
    fill(buffers.channels[1], 528, 9.f);
    buffers.setBlockSize(520);
    EXPECT_EQ(first, buffers.storage);
    EXPECT_EQ(528, buffers.capacity);
    EXPECT_EQ(520u, buffers.blockSize);
    EXPECT_TRUE(allEqual(buffers.channels[1], 528, 0.f)) << "every sizing clears";
    fill(buffers.channels[0], 520, 1.f);
    EXPECT_TRUE(allEqual(buffers.channels[1], 528, 0.f)) << "writing 520 frames into channel 0 reached channel 1";

    // A smaller block keeps the storage and clears.
    buffers.setBlockSize(128);
    EXPECT_EQ(first, buffers.storage);
    EXPECT_EQ(528, buffers.capacity);
    EXPECT_TRUE(allEqual(buffers.channels[0], 528, 0.f));

    // 600 does not fit: new storage of 616 frames per channel, all zeros.
    buffers.setBlockSize(600);
    EXPECT_EQ(616, buffers.capacity);
    EXPECT_EQ(600u, buffers.blockSize);
    for (int c = 0; c < 2; ++c) {
        EXPECT_TRUE(aligned16(buffers.channels[c]));
        EXPECT_TRUE(allEqual(buffers.channels[c], 616, 0.f));
        EXPECT_EQ(616u, buffers.silentFrames[c]);
    }
    fill(buffers.channels[0], 616, 1.f);
    EXPECT_TRUE(allEqual(buffers.channels[1], 616, 0.f));
}

TEST(BlockSizeBuffers, ASizeBeyondThe32BitCapacityIsRefusedAndChangesNothing) {
    IBlockSizeBuffers buffers(2);
    buffers.setBlockSize(64);
    buffers.markSound(0);
    float* const storage = buffers.storage;
    EXPECT_THROW(buffers.setBlockSize(0xFFFFFFF0u), std::length_error);
    EXPECT_EQ(storage, buffers.storage);
    EXPECT_EQ(80, buffers.capacity);
    EXPECT_EQ(64u, buffers.blockSize);
    EXPECT_EQ(0u, buffers.silentFrames[0]);
}

TEST(BlockSizeBuffers, MixingAddsChannelsThatHoldSoundAndSkipsSilentOnes) {
    IBlockSizeBuffers buffers(3);
    buffers.setBlockSize(64);
    fill(buffers.channels[0], 64, 0.5f);
    buffers.markSound(0);
    // Channel 1 holds samples but is marked silent over the 64 frames: it
    // must not be mixed.
    fill(buffers.channels[1], 64, 7.f);
    buffers.silentFrames[1] = 64;
    // Channel 2 is silent over fewer frames than mixed: it is mixed.
    fill(buffers.channels[2], 64, 0.25f);
    buffers.silentFrames[2] = 32;

    std::vector<float> out0(64, 1.f), out1(64, 1.f), out2(64, 1.f);
    float* outputs[] = {out0.data(), out1.data(), out2.data()};
    buffers.mixInto(3, 64, outputs);
    EXPECT_TRUE(allEqual(out0.data(), 64, 1.5f));
    EXPECT_TRUE(allEqual(out1.data(), 64, 1.f));
    EXPECT_TRUE(allEqual(out2.data(), 64, 1.25f));

    // Over 32 frames channel 2's marker covers the block: skipped.
    std::fill(out2.begin(), out2.end(), 0.f);
    buffers.mixInto(3, 32, outputs);
    EXPECT_TRUE(allEqual(out2.data(), 64, 0.f));
}

TEST(BlockSizeBuffers, MixingAtAnOffsetAndBeyondTheChannelsOrCapacity) {
    IBlockSizeBuffers buffers(1);
    buffers.setBlockSize(16);
    fill(buffers.channels[0], 32, 1.f);
    buffers.markSound(0);

    std::vector<float> out(64, 0.f), other(64, 0.f);
    float* outputs[] = {out.data(), other.data()};
    buffers.mixInto(1, 10, 8, outputs);
    EXPECT_TRUE(allEqual(out.data(), 10, 0.f));
    EXPECT_TRUE(allEqual(out.data() + 10, 8, 1.f));
    EXPECT_TRUE(allEqual(out.data() + 18, 46, 0.f));

    // Two channels asked of a one-channel buffer, 64 frames of a 32-frame
    // capacity: only what exists is read.
    std::fill(out.begin(), out.end(), 0.f);
    buffers.mixInto(2, 64, outputs);
    EXPECT_TRUE(allEqual(out.data(), 32, 1.f));
    EXPECT_TRUE(allEqual(out.data() + 32, 32, 0.f));
    EXPECT_TRUE(allEqual(other.data(), 64, 0.f));

    // A null output channel is skipped.
    float* none[] = {nullptr};
    buffers.mixInto(1, 16, none);
}

TEST(BlockSizeBuffers, ZeroOnDemandClearsOnlyWhatIsNotKnownSilent) {
    IBlockSizeBuffers buffers(1);
    buffers.setBlockSize(64);
    float* channel = buffers.channels[0];

    // Known silent over the whole capacity: a sample planted there stays
    // (nothing is cleared twice).
    channel[3] = 5.f;
    buffers.zeroChannel(0, 64);
    EXPECT_EQ(5.f, channel[3]);

    // After sound, zeroing clears exactly the frames asked and records them.
    fill(channel, 80, 2.f);
    buffers.markSound(0);
    EXPECT_EQ(0u, buffers.silentFrames[0]);
    buffers.zeroChannel(0, 32);
    EXPECT_TRUE(allEqual(channel, 32, 0.f));
    EXPECT_EQ(2.f, channel[32]);
    EXPECT_EQ(32u, buffers.silentFrames[0]);

    // A longer block clears again, a shorter one does not.
    buffers.zeroChannel(0, 48);
    EXPECT_TRUE(allEqual(channel, 48, 0.f));
    EXPECT_EQ(2.f, channel[48]);
    channel[10] = 3.f;
    buffers.zeroChannel(0, 16);
    EXPECT_EQ(3.f, channel[10]);
}

TEST(BlockSizeBuffers, MixingAndZeroingAllocateNothing) {
    IBlockSizeBuffers buffers(2);
    buffers.setBlockSize(256);
    std::vector<float> out0(256), out1(256);
    float* outputs[] = {out0.data(), out1.data()};
    TestSupport::ScopedAllocationCounter allocations;
    for (int block = 0; block < 4; ++block) {
        buffers.zeroChannel(0, 256);
        buffers.zeroChannel(1, 256);
        buffers.markSound(0);
        buffers.mixInto(2, 256, outputs);
        buffers.mixInto(2, 0, 256, outputs);
    }
    EXPECT_EQ(0u, allocations.count());
}

TEST(BlockSizeBuffers, FollowTheHubsBlockSizeEventUntilDetached) {
    LocalEvents hub(nullptr);
    LocalEvents other(nullptr);
    {
        BlockSizeBuffers buffers(2, &hub, false);
        EXPECT_EQ(&hub, buffers.getEvents());
        EXPECT_EQ(0, buffers.capacity) << "no plug-in to ask: waits for the event";

        hub.blockSizeChanged.notify(this, 1024u);
        EXPECT_EQ(1024u, buffers.blockSize);
        EXPECT_EQ(1040, buffers.capacity);

        buffers.setEvents(&other);
        hub.blockSizeChanged.notify(this, 2048u);
        EXPECT_EQ(1024u, buffers.blockSize) << "the old hub is left";
        other.blockSizeChanged.notify(this, 64u);
        EXPECT_EQ(64u, buffers.blockSize);
        EXPECT_EQ(1040, buffers.capacity);
    }
    // Destroyed buffers are no longer listeners.
    other.blockSizeChanged.notify(this, 4096u);
    hub.blockSizeChanged.notify(this, 4096u);
}

// The plug-in object reports its current size: host block size times its
// oversampling factor, or the host size alone for host-size buffers.
TEST(BlockSizeBuffers, SizeAtOnceToThePluginsCurrentBlock) {
    VSTGUI::UIContext::Guard ui;
    // A plug-in running two decimator stages (factor 4) at 256 host frames.
    TestSupport::TestPluginHost plugin(48000.0f, 256);
    plugin.setOversampling(4);
    LocalEvents bare(nullptr);
    BlockSizeBuffers oversampled(2, plugin.hub(), false);
    BlockSizeBuffers host(2, plugin.hub(), true);
    EXPECT_EQ(1024u, oversampled.blockSize);
    EXPECT_EQ(1040, oversampled.capacity);
    EXPECT_EQ(256u, host.blockSize);

    // A hub without a plug-in leaves the size alone.
    oversampled.setEvents(&bare);
    EXPECT_EQ(1024u, oversampled.blockSize);
}
