#pragma once
// One 2:1 stage of the plug-in's output decimation: a 35-tap half-band
// low-pass filter that keeps every second sample. With x the stage's input
// stream (continuing from block to block, zero before the first sample),
// output m is
//
//     y[m] = c0 * x[2m - 17]
//          + sum over i = 1..9 of ci * (x[2m - 17 - (2i - 1)] + x[2m - 17 + (2i - 1)])
//
// (the taps at even distances from the centre are zero). It delays by 17
// input samples (8.5 output samples), passes up to a tenth of its input rate
// flat, is 6.02 dB down at a quarter of its input rate (the output's Nyquist
// frequency) and more than 82 dB down from 0.4 of its input rate on.
//
// Realisation: per output the even input x[2m] runs through a transposed
// 18-tap filter whose 17 state values carry the history; the odd input
// x[2m+1] meets the centre tap c0 and joins the state where it reaches the
// output nine outputs later. No allocation, safe in place (out may be in).
//
//     Corvane::HalfBandDecimator stage;      // coefficients set, state cleared
//     stage.process(in, out, frames / 2);    // reads 2 * outFrames inputs

namespace Corvane {

struct HalfBandDecimator {
    static constexpr int kNumCoefficients = 10;
    static constexpr int kNumStates = 17;

    // c0 to c9, as 32-bit floats.
    static const float kCoefficients[kNumCoefficients];

    HalfBandDecimator();

    // Zeroes the history: the next input is the stream's first.
    void clear();

    // Reads 2 * outFrames samples of `in` and writes outFrames samples to
    // `out`. `out` may be `in` (each output is written after both of its
    // inputs were read, and never ahead of an input still to be read).
    void process(const float* in, float* out, int outFrames);

    float coefficients[kNumCoefficients];
    float state[kNumStates];
};

}  // namespace Corvane
