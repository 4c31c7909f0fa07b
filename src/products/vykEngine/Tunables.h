#pragma once
// The engine's units and tunables in one place: the unit factors (semitones,
// decibels, from Corvane's units), and the sizes that trade memory for
// safety on the audio thread: what the sampler preloads and streams, how
// large its pools start and may grow, and the limits of what one note,
// voice or multisample may hold. The classes that use them name them as
// their own constants (Vyk::SamplePreloader::kPreloadFrames and the
// others), which is where their headers say what each one does.
//
//     static constexpr size_t kInitialPlayers = Tunables::kPoolInitial;

#include "src/vstkit/audioDsp/Units.h"

#include <cstddef>
#include <cstdint>

namespace Vyk {
namespace Tunables {

using Corvane::Dsp::decibelsToGain;
using Corvane::Dsp::gainToDecibels;
using Corvane::Dsp::semitonesToRatio;

// --- Preload and streaming (frames) ---------------------------------------------------

// The head of every sample read when its metadata loads.
constexpr long kPreloadFrames = 16384;
// A streaming ring holds 2^17 floats.
constexpr unsigned kStreamingBufferNumBits = 17;
// The first read after the head, and every later one at most.
constexpr std::size_t kFirstReadFrames = 8192;
constexpr std::size_t kReadFrames = 16384;
// Read ahead of the play position at most, and on a ring's first lap.
constexpr std::size_t kAheadFrames = 32768;
constexpr std::size_t kFirstLapAheadFrames = 16384;
// Rings resting in the pool keep their pages this long (seconds).
constexpr double kRingRestSeconds = 5.0;
// Warm rings (their pages already given by the system) kept for the
// streams the loaded presets may start at once, at most (bytes): 128 rings,
// one for each of 128 players streaming at once, as many as the streaming
// thread serves without a gap on two cores. A ring's first lap otherwise
// costs a page fault per 4 KB, which on a cold start of that many players
// takes longer than the heads last.
constexpr std::size_t kWarmRingStoreBytes = std::size_t(64) << 20;
// Samples one sampler module holds whole in memory, at most (bytes of
// float frames): a region whose played frames (up to its loop's end, for a
// loop) fit what is left of it plays from memory, shared by all its
// players; the others stream from the disk.
constexpr std::size_t kResidentBudgetBytes = std::size_t(32) << 20;
// The most one region's resident stream may take of it (4 MB of float
// frames: 11 s of a stereo sample at 48 kHz): a longer sample streams, so
// that a load reads no more of it than its heads.
constexpr std::size_t kResidentStreamMaxBytes = std::size_t(4) << 20;
// Buffers of heads and resident streams let go of are kept for the next
// loads up to this many bytes, rather than given back to the system (which
// makes every core drop its mappings of them) only to be asked for again.
constexpr std::size_t kSpareSampleBufferBytes = std::size_t(16) << 20;

// --- Pools of the sampler's players and sources -----------------------------------------

// Made at first; below the low mark a take asks for a top-up of this many,
// up to the most, or up to what the samplers' demands need (their voices
// times the players a note may start, made ahead) and the low mark more;
// never beyond the hard most.
constexpr std::size_t kPoolInitial = 256;
constexpr std::size_t kPoolLowMark = 64;
constexpr std::size_t kPoolTopUp = 64;
constexpr std::size_t kPoolMost = 1024;
constexpr std::size_t kPoolHardMost = 4096;
// Requests to the streaming thread waiting at once: more than three for
// every player the pools may ever hold.
constexpr std::uint32_t kStreamRequestRingSize = 16384;

// --- Limits -------------------------------------------------------------------------------

// Regions of one multisample, and of them holding any one key.
constexpr std::size_t kMaxRegions = 4096;
constexpr std::size_t kMaxRegionsPerKey = 128;
// Players one sampler note-on or note-off starts at most: one for every
// region of its key, which a multisample may hold (more only when scripts
// gave a key more regions).
constexpr std::size_t kMaxPlayersPerEvent = kMaxRegionsPerKey;
// Layer voices (notes sounding at once in one layer).
constexpr unsigned long kLayerVoices = 96;

}  // namespace Tunables
}  // namespace Vyk
