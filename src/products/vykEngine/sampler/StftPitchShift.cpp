/*
 * Cuts a stream into overlapping windowed frames, moves their spectral bins by a factor and adds
 * the rebuilt frames into a new stream. shift() takes in one sample and hands out one finished
 * sample per turn; whenever the input queue fills up it calls processFrame(), which produces the
 * next step of output and slides the queues along. The previous input phases and the running
 * output phases link one frame to the next, so frames must be processed in stream order. Until
 * setBufferSizes() has succeeded, shift() gives only zeros.
 */
#include "src/products/vykEngine/sampler/StftPitchShift.h"

#include <cmath>
#include <cstring>
#include <utility>

namespace Vyk {

namespace {
constexpr double kPi = 3.14159265358979323846;
}

StftPitchShift::StftPitchShift() { clear(); }

// The mask test is zero just for powers of two, which complexFft needs, and overlap <= size keeps
// the step at 1 or more. Sizes 1024 and 4 give a step of 256 and a latency of 768. The state is
// cleared because queues and phases built for the old sizes do not fit the new ones.
bool StftPitchShift::setBufferSizes(int64_t size, int64_t overlap) {
    if (size < 2 || size > kMaxFrameSize || (size & (size - 1)) != 0) return false;
    if (overlap < 1 || overlap > size) return false;
    frameSize = size;
    oversampling = overlap;
    stepSize = size / overlap;
    inputLatency = size - stepSize;
    clear();
    return true;
}

void StftPitchShift::clear() {
    fillPosition = 0;
    std::memset(inputQueue, 0, sizeof inputQueue);
    std::memset(outputQueue, 0, sizeof outputQueue);
    std::memset(transformBuffer, 0, sizeof transformBuffer);
    std::memset(previousPhase, 0, sizeof previousPhase);
    std::memset(phaseSum, 0, sizeof phaseSum);
    std::memset(accumulator, 0, sizeof accumulator);
    std::memset(analysisFrequencies, 0, sizeof analysisFrequencies);
    std::memset(analysisMagnitudes, 0, sizeof analysisMagnitudes);
    std::memset(synthesisFrequencies, 0, sizeof synthesisFrequencies);
    std::memset(synthesisMagnitudes, 0, sizeof synthesisMagnitudes);
}

void StftPitchShift::shift(float pitchShift, int64_t count, const float* input, float* output) {
    if (count <= 0) return;
    // The negated comparison catches NaN as well. Queues and fill position are not touched here,
    // so the input of such a call never enters the stream.
    if (frameSize == 0 || !(pitchShift > 0.0f) || !std::isfinite(pitchShift)) {
        std::memset(output, 0, static_cast<size_t>(count) * sizeof(float));
        return;
    }
    // After clear() the zeros below the latency stand for silence before the stream, so with 1024
    // and 4 the first frame is complete after 256 samples.
    if (fillPosition == 0) fillPosition = inputLatency;
    for (int64_t i = 0; i < count; ++i) {
        // Read before write: input and output may be the same buffer.
        const float in = input[i];
        inputQueue[fillPosition] = in;
        output[i] = outputQueue[fillPosition - inputLatency];
        ++fillPosition;
        if (fillPosition >= frameSize) {
            fillPosition = inputLatency;
            processFrame(pitchShift);
        }
    }
}

void StftPitchShift::processFrame(double pitchShift) {
    const int64_t n = frameSize;
    const int64_t half = n / 2;
    const double freqPerBin = static_cast<double>(sampleRate) / static_cast<double>(n);
    // Phase a sine at the centre of bin 1 gains in one step; bin k gains k times that. For 1024
    // and 4 it is pi / 2.
    const double expected = 2.0 * kPi * static_cast<double>(stepSize) / static_cast<double>(n);

    for (int64_t k = 0; k < n; ++k) {
        const double window = 0.5 - 0.5 * std::cos(2.0 * kPi * static_cast<double>(k) / static_cast<double>(n));
        transformBuffer[2 * k] = static_cast<float>(inputQueue[k] * window);
        transformBuffer[2 * k + 1] = 0.0f;
    }
    complexFft(transformBuffer, n, -1);

    for (int64_t k = 0; k <= half; ++k) {
        const double re = transformBuffer[2 * k];
        const double im = transformBuffer[2 * k + 1];
        const double magnitude = 2.0 * std::sqrt(re * re + im * im);
        const double phase = std::atan2(im, re);
        double d = phase - previousPhase[k] - static_cast<double>(k) * expected;
        previousPhase[k] = static_cast<float>(phase);
        // Wraps d into -pi..pi by removing an even multiple of pi: q is truncated, then an odd q
        // moves one away from zero. For d = 3.4 pi, q goes from 3 to 4 and d becomes -0.6 pi.
        long q = static_cast<long>(d / kPi);
        if (q >= 0)
            q += q & 1;
        else
            q -= q & 1;
        d -= kPi * static_cast<double>(q);
        // The leftover phase becomes a distance from the bin's centre in bins: with oversampling
        // 4, pi / 2 is one bin.
        d = static_cast<double>(oversampling) * d / (2.0 * kPi);
        analysisFrequencies[k] = static_cast<float>(static_cast<double>(k) * freqPerBin + d * freqPerBin);
        analysisMagnitudes[k] = static_cast<float>(magnitude);
    }

    std::memset(synthesisMagnitudes, 0, static_cast<size_t>(n) * sizeof(float));
    std::memset(synthesisFrequencies, 0, static_cast<size_t>(n) * sizeof(float));
    for (int64_t k = 0; k <= half; ++k) {
        // The target bin is truncated. With factor 0.5, bins 2 and 3 both land in bin 1: their
        // magnitudes add up and the frequency of the later one stays. Targets above half are
        // dropped.
        const long j = static_cast<long>(static_cast<double>(static_cast<float>(k)) * pitchShift);
        if (j <= half) {
            synthesisMagnitudes[j] += analysisMagnitudes[k];
            synthesisFrequencies[j] = static_cast<float>(analysisFrequencies[k] * pitchShift);
        }
    }

    for (int64_t k = 0; k <= half; ++k) {
        // Inverts the analysis: frequency to offset in bins, then to phase gained per step, summed
        // over frames so that successive frames join up.
        double d = (synthesisFrequencies[k] - static_cast<double>(k) * freqPerBin) / freqPerBin;
        d = 2.0 * kPi * d / static_cast<double>(oversampling) + static_cast<double>(k) * expected;
        phaseSum[k] = static_cast<float>(phaseSum[k] + d);
        const double magnitude = synthesisMagnitudes[k];
        transformBuffer[2 * k] = static_cast<float>(magnitude * std::cos(static_cast<double>(phaseSum[k])));
        transformBuffer[2 * k + 1] = static_cast<float>(magnitude * std::sin(static_cast<double>(phaseSum[k])));
    }

    // Bins above half stay empty, as only the real part of the inverse transform is used below.
    for (int64_t k = n + 2; k < 2 * n; ++k) transformBuffer[k] = 0.0f;
    complexFft(transformBuffer, n, 1);

    const double scale = static_cast<double>(half) * static_cast<double>(oversampling);
    for (int64_t k = 0; k < n; ++k) {
        const double window = 0.5 - 0.5 * std::cos(2.0 * kPi * static_cast<double>(k) / static_cast<double>(n));
        accumulator[k] = static_cast<float>(accumulator[k] + 2.0 * window * transformBuffer[2 * k] / scale);
    }
    std::memcpy(outputQueue, accumulator, static_cast<size_t>(stepSize) * sizeof(float));
    // Moves the unfinished sums to the front. Nothing is ever added at n or beyond, so zeros
    // follow in behind them; the ranges overlap, hence memmove.
    std::memmove(accumulator, accumulator + stepSize, static_cast<size_t>(n) * sizeof(float));
    std::memmove(inputQueue, inputQueue + stepSize, static_cast<size_t>(inputLatency) * sizeof(float));
}

void StftPitchShift::complexFft(float* data, int64_t n, int sign) {
    if (n < 2) return;
    // Bit-reversal permutation, each pair swapped once.
    for (int64_t i = 1, j = 0; i < n - 1; ++i) {
        int64_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) {
            std::swap(data[2 * i], data[2 * j]);
            std::swap(data[2 * i + 1], data[2 * j + 1]);
        }
    }
    // The added 0.5 rounds to nearest, so a logarithm ratio just under a whole number does not
    // lose a pass. For n = 8 there are 3 passes, with spans 1, 2 and 4.
    const long passes = static_cast<long>(std::log(static_cast<double>(n)) / std::log(2.0) + 0.5);
    for (long p = 1, span = 1; p <= passes; ++p, span <<= 1) {
        const float angle = static_cast<float>(kPi) / static_cast<float>(span);
        const float stepRe = cosf(angle);
        const float stepIm = static_cast<float>(sign) * sinf(angle);
        float wRe = 1.0f;
        float wIm = 0.0f;
        for (long k = 0; k < span; ++k) {
            for (int64_t a = k; a < n; a += 2 * span) {
                const int64_t b = a + span;
                const float tRe = wRe * data[2 * b] - wIm * data[2 * b + 1];
                const float tIm = wRe * data[2 * b + 1] + wIm * data[2 * b];
                data[2 * b] = data[2 * a] - tRe;
                data[2 * b + 1] = data[2 * a + 1] - tIm;
                data[2 * a] += tRe;
                data[2 * a + 1] += tIm;
            }
            // Turns the twiddle factor by one step; wIm still needs the old wRe, so the new real
            // part waits in nextRe.
            const float nextRe = wRe * stepRe - wIm * stepIm;
            wIm = wRe * stepIm + wIm * stepRe;
            wRe = nextRe;
        }
    }
}

}  // namespace Vyk
