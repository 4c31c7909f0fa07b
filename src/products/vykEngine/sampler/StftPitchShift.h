#pragma once
// A phase-vocoder pitch shifter: shifts the pitch of a stream by a factor
// without changing its length (Hann window, `oversampling` overlapping frames
// per frame length, per-bin true-frequency estimate, bins moved by the factor,
// phase-accumulating resynthesis with overlap-add). The output is late by
// `inputLatency` = frameSize - frameSize / oversampling samples.
//
// All state lives in fixed arrays sized for frames of up to 4096 samples, and
// the object carries its own complex FFT, so it allocates nothing (and never
// touches the process-wide FFT planner). An unrelated stream needs clear()
// first: queues and phases carry over from one shift() to the next.
//
// Not thread-safe; one object per thread.

#include <cstdint>

namespace Vyk {

class StftPitchShift {
public:
    static constexpr int64_t kMaxFrameSize = 4096;

    StftPitchShift();

    // Stores the sizes and clears. A frame size that is not a power of two
    // between 2 and 4096, or an oversampling outside 1..frameSize, is refused
    // (false; nothing changes).
    bool setBufferSizes(int64_t frameSize, int64_t oversampling);
    // Starts a new stream: fill position 0, queues, phases and sums zeroed.
    void clear();
    void setSampleRate(float rate) { sampleRate = rate; }

    // Shifts count samples by pitchShift (2 an octave up, 0.5 down); input
    // and output may be the same buffer. A factor that is not positive and
    // finite, or a shifter without sizes, copies nothing and writes zeros.
    void shift(float pitchShift, int64_t count, const float* input, float* output);

    // In-place complex FFT of n interleaved complex values (2n floats);
    // sign -1 forward, +1 inverse; unscaled. n a power of two.
    static void complexFft(float* data, int64_t n, int sign);

    int64_t getFrameSize() const { return frameSize; }
    int64_t getOversampling() const { return oversampling; }
    int64_t getStepSize() const { return stepSize; }
    int64_t getInputLatency() const { return inputLatency; }
    float getSampleRate() const { return sampleRate; }

private:
    void processFrame(double pitchShift);

    float sampleRate = 44100.0f;
    int64_t frameSize = 0;
    int64_t oversampling = 0;
    int64_t stepSize = 0;
    int64_t inputLatency = 0;
    float inputQueue[kMaxFrameSize];
    float outputQueue[kMaxFrameSize];
    float transformBuffer[2 * kMaxFrameSize];
    float previousPhase[kMaxFrameSize / 2 + 1];
    float phaseSum[kMaxFrameSize / 2 + 1];
    float accumulator[2 * kMaxFrameSize];
    float analysisFrequencies[kMaxFrameSize];
    float analysisMagnitudes[kMaxFrameSize];
    float synthesisFrequencies[kMaxFrameSize];
    float synthesisMagnitudes[kMaxFrameSize];
    int64_t fillPosition = 0;
};

}  // namespace Vyk
