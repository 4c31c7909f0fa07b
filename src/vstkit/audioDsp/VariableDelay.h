#pragma once
// Delay line of variable length with a fixed read tap and linear
// interpolation. A new line has length 1 and uses one sample held inside the
// object, so construction allocates nothing; growing the length beyond the
// capacity allocates (on the calling thread, which may be the audio thread).

#include <cstdint>

namespace Corvane {
namespace Dsp {

class VariableDelay {
public:
    int32_t length = 1;    // samples in use
    int32_t capacity = 1;  // samples allocated
    int32_t writeIndex = 0;
    int32_t readIndex = 0;  // the fixed tap
    float* buffer;

    VariableDelay() : buffer(&inner) {}
    ~VariableDelay();
    VariableDelay(const VariableDelay&) = delete;
    VariableDelay& operator=(const VariableDelay&) = delete;

    // n samples (at least 1; smaller values count as 1). Above the capacity a
    // new zeroed buffer of n + n/2 samples replaces the old one and its
    // contents, the write index becomes 0 and the read index 1; a length
    // within the capacity keeps the buffer and its contents. Indices are then
    // brought below the length.
    void setDelayTime(int32_t n);

    // A new zeroed buffer of exactly this many samples (at least 1), whatever
    // the capacity was; the length is lowered to it when above, the write
    // index becomes 0 and the read index 1 (then brought below the length).
    void allocate(int32_t samples);

    // Zeroes the whole capacity.
    void clear();

    // Trades buffers with `other` without allocating or freeing: this line
    // takes the other's buffer and capacity (its length lowered to it when
    // above, write index 0, read index 1, brought below the length), the
    // other keeps this line's old buffer to be freed where freeing is
    // allowed. A line grown elsewhere is handed in so.
    void swapBuffer(VariableDelay& other);

    // As swapBuffer, but this line goes on as it was: its samples are
    // copied into the other's buffer first (as many as both hold), and it
    // keeps its length (lowered to the new capacity when above) and its
    // positions. Longer lines made elsewhere are taken so while the line
    // plays: when they arrive changes nothing in what it gives.
    void swapBufferKeepingSamples(VariableDelay& other);

    // This line becomes `other` as it plays now: its length, its positions
    // and the samples in use, copied into this line's buffer without
    // allocating. False, changing nothing, when this line's capacity is
    // short of the other's length.
    bool copyPlaying(const VariableDelay& other);

    void write(float x) {
        buffer[writeIndex] = x;
        if (++writeIndex >= length) writeIndex = 0;
    }

    // The fixed tap: while the read index stays one ahead of the write index
    // it returns the sample written one length earlier.
    float read() {
        const float y = buffer[readIndex];
        if (++readIndex >= length) readIndex = 0;
        return y;
    }

    // The sample d samples behind the write index (0 <= d <= length),
    // linearly interpolated: sample(1) is the last sample written.
    float sample(float d) const { return cursor().sample(d); }

    // The line's buffer, length and write index in a value of their own,
    // for a loop to keep in registers: a store to an output cannot touch
    // them. write() and sample() as the line's own; the line takes the
    // write index back with follow().
    struct Cursor {
        float* buffer;
        int32_t length;
        int32_t writeIndex;

        void write(float x) {
            buffer[writeIndex] = x;
            if (++writeIndex >= length) writeIndex = 0;
        }
        float sample(float d) const {
            double position = double(writeIndex) - double(d);
            if (position < 0.0)
                position += length;
            else if (position >= length)
                position -= length;
            if (!(position >= 0.0 && position < double(length))) position = wrap(position, length, writeIndex);
            int32_t i = int32_t(position);
            if (i >= length) i = length - 1;
            const int32_t j = i + 1 == length ? 0 : i + 1;
            return buffer[i] + (buffer[j] - buffer[i]) * float(position - double(i));
        }
    };
    Cursor cursor() const { return Cursor{buffer, length, writeIndex}; }
    void follow(const Cursor& c) { writeIndex = c.writeIndex; }

private:
    // A delay outside its range (or NaN) still reads inside the buffer.
    static double wrap(double position, int32_t length, int32_t writeIndex);
    bool replaceBuffer(int32_t samples);
    void reduceIndices();

    float inner = 0.0f;
};

}  // namespace Dsp
}  // namespace Corvane
