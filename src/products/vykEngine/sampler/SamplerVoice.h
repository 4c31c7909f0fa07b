#pragma once
// A sample player: one region of one note. It owns a disk streamer, reads
// the streamer's ring at a fractional position that advances by the pitch
// increment per output frame, interpolates linearly, and adds the result,
// scaled by its two levels, into a pair of output buffers. A sliced loop is
// played slice by slice at the host's tempo (each slice fades out before the
// next); a player that loses its exclusive zone fades out over ten frames.
//
// Players are built in advance and pooled process-wide (SamplerVoicePool).
// The sampler prepares one per triggered region (setSampleDataSource,
// setLevels, exclusiveZone), starts it and renders it until renderMix
// returns false; then it calls detach(), and the streaming thread gives the
// player back to the pool, with its data source back to the raw source
// pool, exactly once, after the last disk read of its streamer: it closes
// the file, lets go of the head and gives the ring's memory back there.
//
// A player starts from the preloaded head of its region, which it holds
// while it plays, and never waits for the disk: what has not arrived plays
// as silence (see sampleStreamer.h), except while the host renders offline.
//
// Threads: everything on the audio thread except whenStreamingCompleted,
// which the streaming thread calls. No allocation after construction.

#include "src/products/vykEngine/Tunables.h"
#include "src/products/vykEngine/sampler/sampleDataSource.h"
#include "src/products/vykEngine/sampler/SamplerPool.h"
#include "src/products/vykEngine/sampler/sampleStreamer.h"

#include "patterns/LockFreePtrVectorPool.h"
#include "patterns/Singleton.h"
#include "patterns/ThreadSafety.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace Corvane {
class InternalPlugin;
}

namespace Vyk {

class SampleDataSource;

class SamplerVoice : public SampleStreamer::CompletionCallback {
public:
    enum SliceState : int32_t { NotSliced = 0, Playing = 1, FadingOut = 2, Silent = 3 };

    // The most slices a sliced loop may have (the list is reserved up front).
    static constexpr size_t kMaxSlices = 1024;
    // Length of the fade at the end of a slice, in output frames.
    static constexpr uint32_t kSliceFadeFrames = 1024;

    SamplerVoice();
    ~SamplerVoice() override;
    SamplerVoice(const SamplerVoice&) = delete;
    SamplerVoice& operator=(const SamplerVoice&) = delete;

    // ---- Preparation ----
    void setSampleDataSource(SampleDataSource* source, double rootFrequency);
    void setLevels(float left, float right);
    // Forward, the player plays the resident stream of `shape` (whole in
    // memory, shared by its players: no disk read) rather than a head and
    // the disk; backward it streams as ever.
    void setResident(bool resident, const SamplePreloader::Shape& shape) {
        _resident = resident;
        _shape = shape;
    }
    SampleDataSource* getSampleDataSource() const { return streamer.getDataSource(); }

    // Starts playback of the prepared source for a note of `frequency` Hz at
    // the output rate `renderRate`, with the module voice's pitch factors.
    // `plugin` gives the host tempo for sliced loops (may be null: 120 BPM).
    void start(Corvane::InternalPlugin* plugin, int renderRate, int unused, float frequency, double fineTune,
               double portamento, double bend, double pitchShift);

    // Adds `count` frames into buffers[0] and buffers[1] from `offset`,
    // scaled by the player's levels times `outLeft` and `outRight` (the
    // owner's output levels). False when the player has finished. With
    // `offline` (the host renders offline) the disk reads are waited for.
    bool renderMix(float** buffers, int offset, int count, bool offline = false, float outLeft = 1.0f,
                   float outRight = 1.0f);
    bool render(float**, int, int) { return true; }

    // A piece of a ramp of the owner's output levels: `frames` frames at
    // the levels `left` and `right`.
    struct RampPiece {
        int frames;
        float left, right;
    };
    // The most pieces one renderMixRamped call takes.
    static constexpr int kMaxRampPieces = 64;
    // Whether renderMixRamped renders `frames` frames cut into pieces of at
    // most `longestPiece` in one pass: the player plays on unsliced and
    // unfaded, and cannot reach its end within them. Changes nothing.
    bool rampsInOnePass(int frames, int longestPiece) const;
    // As renderMix of each of the `count` pieces in turn from `offset`, to
    // the bit; in one pass (a window per kMaxWindowFrames, not one per
    // piece) where rampsInOnePass holds (`onePass`: the caller found it
    // holds, for these pieces). False when the player has finished.
    bool renderMixRamped(float** buffers, int offset, const RampPiece* pieces, int count, bool offline,
                         bool onePass = false);
    // Windows the player has read its frames through since it was built: a
    // measure of the work its renders cost beyond the frames.
    uint64_t passes() const { return _passes; }
    // Ask the caches for the player's record, and (once the record is
    // asked for) the frames its next render of `count` frames reads, no
    // more than one window. Change nothing.
    void prefetchRecord() const;
    void prefetchFrames(int count) const;

    // ---- Pitch (the module voice calls these for every player) ----
    void oscFineTuneChanged(double x);
    void oscPitchShiftChanged(double x);
    void updatePortamento(double x);
    void updateBend(double x);

    // ---- Quick fade-out ----
    void startFadeOut() { fadeStep = 0.1f; }
    bool isFadingOut() const { return fadeStep != 0.0f; }
    float getFadeout() const;
    bool isFadeoutDone() const { return fadeoutDone; }

    bool startPlayingSlice(uint64_t index);

    // ---- Release ----
    // The owner lets the player go; it returns to the pool exactly once.
    void detach();
    void whenStreamingCompleted() override;
    // Whether the player may be prepared again at once, without going
    // through the pool (a dry pool steals it): no disk read of its streamer
    // is pending.
    bool canBeReused() const { return streamer.pendingReads() == 0; }
    // How loud the player is at its outputs now (its levels times its fade).
    float loudness() const { return (leftLevel + rightLevel) * (fadeoutDone ? 0.0f : fadeGain); }

    // ---- State ----
    Corvane::InternalPlugin* plugin = nullptr;
    SampleStreamer streamer;
    double inverseRootFrequency = 1.0;
    double rootFrequency = 1.0;
    double playPosition = 0.0;
    double baseIncrement = 0.0;
    double fineTuneFactor = 1.0;
    double pitchShiftFactor = 1.0;
    double portamentoFactor = 1.0;
    double increment = 0.0;
    double bendFactor = 1.0;
    float leftLevel = 1.0f;
    float rightLevel = 1.0f;
    uint32_t exclusiveZone = 0;
    bool fadeoutDone = false;
    float fadeGain = 1.0f;
    float fadeStep = 0.0f;
    std::vector<uint32_t> sliceLengths;
    uint32_t sliceLength = 0;
    uint32_t slicePlayFrames = 0;
    uint32_t sliceSilenceFrames = 0;
    uint32_t sliceFramesBeforeFade = 0;
    uint32_t sliceFadeFrames = 0;
    uint32_t sliceFadeRemaining = 0;
    // The samples the streamer had consumed when the current slice began.
    uint64_t sliceStartConsumed = 0;
    int32_t sliceState = NotSliced;
    uint64_t sliceIndex = 0;
    float sliceLoopTempo = 120.0f;
    float sliceFadeGain = 1.0f;

private:
    void recomputeIncrement();
    void detachVoice();
    // Lets go of the head the player holds (from the streaming thread, so
    // that a last hold never frees memory on the audio thread).
    void letGoOfHead();
    // The plain and the slice-fading render loops over n frames, moving the
    // output pointers on.
    bool renderLoop(float*& left, float*& right, int n, size_t channels, bool sliceFade, bool offline, float gainLeft,
                    float gainRight);
    // The next slice after the current one; false when nothing is left.
    bool nextSlice();

    // The preloaded head the player plays (held), or null.
    const SamplePreloader::PreloadedData* _head = nullptr;
    bool _resident = false;
    // The source's direction, taken at the start (the source stays as it
    // was set up while the player plays), so that a render does not read
    // the source.
    bool _reverse = false;
    SamplePreloader::Shape _shape;
    // Set by detach, taken by the first of the two threads that sees it.
    std::atomic<bool> _detached{false};
    uint64_t _passes = 0;
};

// The process-wide pool of players: 256 at first, and made ahead for what
// the samplers may start at once (setDemand, SamplerPool.h). Below kLowMark
// free players, a take asks the streaming thread to add kTopUp more (up to
// kMaxPlayers in all, or the demands and kLowMark more), so the audio
// thread never makes one; a take from a dry pool gets none. Take and give
// back from any thread (the pool's mutex is held for the pointer move
// only).
class SamplerVoicePool : public DemandSizedPool<SamplerVoice> {
    CORVANE_SINGLETON(SamplerVoicePool)
public:
    static constexpr size_t kInitialPlayers = Tunables::kPoolInitial;
    static constexpr size_t kLowMark = Tunables::kPoolLowMark;
    static constexpr size_t kTopUp = Tunables::kPoolTopUp;
    static constexpr size_t kMaxPlayers = Tunables::kPoolMost;
    static constexpr size_t kHardMost = Tunables::kPoolHardMost;

private:
    SamplerVoicePool();
    // Lets the streaming thread hand back the players it still holds first.
    ~SamplerVoicePool() override;
};

}  // namespace Vyk
