#pragma once
// The one process-wide pseudo-random generator that every random choice of
// the engine and the editor draws from: a linear congruential generator
// (seed x 1664525 + 1013904223, modulo 2^32) whose seed starts at 568731 and
// is never reseeded. It takes no lock: draws from the audio and UI threads
// interleave (a draw racing another may repeat its value, never tears it).

#include <atomic>
#include <cstdint>

struct RandomGenerator {
    static std::atomic<uint32_t> randseed;

    // Advances the seed once and returns the new seed.
    static uint32_t step() {
        const uint32_t next = randseed.load(std::memory_order_relaxed) * 1664525u + 1013904223u;
        randseed.store(next, std::memory_order_relaxed);
        return next;
    }

    // Bits 16 to 31 of the new seed as v: (v - 32768) / 32768, in [-1, 1).
    static float nextBipolar() { return (float(step() >> 16) - 32768.0f) / 32768.0f; }

    // v / 65536, in [0, 1).
    static float nextUnipolar() { return float(step() >> 16) / 65536.0f; }

    // Bits 24 to 31 as a byte b: (b x count) >> 8, an index among count
    // choices.
    static int32_t nextIndex(int32_t count) { return int32_t((int64_t(step() >> 24) * count) >> 8); }
};
