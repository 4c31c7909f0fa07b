/*
 * Manages the storage of a circular delay line: its size, its indices and the exchange of buffers
 * between two lines. The buffer is either a heap array owned by the line or, for one sample, the
 * member inside the object. Length stays from 1 to capacity, and the indices are brought below
 * length whenever either changes.
 */
#include "src/vstkit/audioDsp/VariableDelay.h"

#include <cmath>
#include <new>

namespace Corvane {
namespace Dsp {

VariableDelay::~VariableDelay() {
    // The inner sample is part of the object and must not reach delete[].
    if (buffer != &inner) delete[] buffer;
}

void VariableDelay::setDelayTime(int32_t n) {
    if (n < 1) n = 1;
    if (n == length) return;
    if (n > capacity) {
        // Half as much again, so that small further increases need no allocation: 1000 asks for
        // 1500. The 64-bit sum cannot overflow before the clamp.
        const int64_t grown = int64_t(n) + n / 2;
        const int32_t samples = grown > INT32_MAX ? INT32_MAX : int32_t(grown);
        if (!replaceBuffer(samples)) return;  // out of memory: the old line stays as it was
        writeIndex = 0;
        readIndex = 1;
    }
    length = n;
    reduceIndices();
}

void VariableDelay::allocate(int32_t samples) {
    if (samples < 1) samples = 1;
    if (!replaceBuffer(samples)) return;  // out of memory: the old line stays as it was
    if (length > capacity) length = capacity;
    writeIndex = 0;
    readIndex = 1;
    reduceIndices();
}

void VariableDelay::clear() {
    // Covers the whole capacity, so a later, longer length finds silence too.
    for (int32_t i = 0; i < capacity; ++i) buffer[i] = 0.0f;
}

void VariableDelay::swapBuffer(VariableDelay& other) {
    // A line of one sample keeps it inside the object: that sample moves,
    // the pointer does not.
    float* const mine = buffer == &inner ? nullptr : buffer;
    // Null stands for "kept in its own inner", since the other line must not point into this
    // object.
    float* const theirs = other.buffer == &other.inner ? nullptr : other.buffer;
    const float myInner = inner;
    const int32_t myCapacity = capacity;
    buffer = theirs ? theirs : &inner;
    inner = other.inner;
    capacity = other.capacity;
    other.buffer = mine ? mine : &other.inner;
    other.inner = myInner;
    other.capacity = myCapacity;
    VariableDelay* const lines[2] = {this, &other};
    for (VariableDelay* line : lines) {
        if (line->length > line->capacity) line->length = line->capacity;
        line->writeIndex = 0;
        line->readIndex = 1;
        line->reduceIndices();
    }
}

void VariableDelay::swapBufferKeepingSamples(VariableDelay& other) {
    const int32_t kept = capacity < other.capacity ? capacity : other.capacity;
    // The samples go into the other buffer first, as the swap then brings it here. The swap also
    // resets the indices, hence the saved copies.
    for (int32_t i = 0; i < kept; ++i) other.buffer[i] = buffer[i];
    const int32_t keptLength = length, keptWrite = writeIndex, keptRead = readIndex;
    swapBuffer(other);
    length = keptLength > capacity ? capacity : keptLength;
    writeIndex = keptWrite;
    readIndex = keptRead;
    reduceIndices();
}

bool VariableDelay::copyPlaying(const VariableDelay& other) {
    // Refuses rather than allocates, and leaves this line unchanged.
    if (other.length > capacity) return false;
    for (int32_t i = 0; i < other.length; ++i) buffer[i] = other.buffer[i];
    length = other.length;
    writeIndex = other.writeIndex;
    readIndex = other.readIndex;
    return true;
}

bool VariableDelay::replaceBuffer(int32_t samples) {
    // The audio thread may get here: no exception may leave, so a failed
    // allocation keeps the old buffer.
    float* fresh = samples == 1 ? &inner : new (std::nothrow) float[size_t(samples)];
    if (!fresh) return false;
    for (int32_t i = 0; i < samples; ++i) fresh[i] = 0.0f;
    // The old array is freed only once its replacement exists. Length and indices are left to the
    // caller.
    if (buffer != &inner) delete[] buffer;
    buffer = fresh;
    capacity = samples;
    return true;
}

void VariableDelay::reduceIndices() {
    if (writeIndex < 0) writeIndex = 0;
    if (readIndex < 0) readIndex = 0;
    // Relies on length being at least 1.
    writeIndex %= length;
    readIndex %= length;
}

double VariableDelay::wrap(double position, int32_t length, int32_t writeIndex) {
    if (std::isnan(position)) return double(writeIndex);
    position = std::fmod(position, double(length));
    // fmod keeps the sign: with length 4, -1.5 becomes 2.5.
    if (position < 0.0) position += length;
    // A tiny negative position can round up to length itself, and an infinite one is NaN by now;
    // both become 0.
    if (!(position >= 0.0 && position < double(length))) position = 0.0;
    return position;
}

}  // namespace Dsp
}  // namespace Corvane
