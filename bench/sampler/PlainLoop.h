#pragma once
// The yardstick of the sampler's benches: N voices of a plain loop, one
// block at a time: linear interpolation of a stereo buffer at each voice's
// increment, times an envelope ramped across the block, added into a
// stereo output.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

class PlainLoop {
public:
    PlainLoop(const std::vector<double>& increments, int block)
        : data(kFrames * 2 + 2), increments(increments), positions(increments.size(), 0.0),
          envelopes(increments.size(), 0.5f), block(block) {
        for (size_t i = 0; i < data.size(); ++i) data[i] = float(std::sin(0.001 * double(i)));
    }
    // The first `voices` voices (all by default).
    void render(float* left, float* right, size_t voices = SIZE_MAX) {
        const size_t count = voices < increments.size() ? voices : increments.size();
        for (size_t v = 0; v < count; ++v) {
            double p = positions[v];
            const double inc = increments[v];
            // Back by half the buffer whenever the block would run past it.
            while (p + double(block) * inc + 2.0 >= double(kFrames)) p -= double(kFrames / 2);
            const float from = envelopes[v], to = 0.5f + 0.25f * float((blocks + long(v)) % 2);
            const float step = (to - from) / float(block);
            for (int i = 0; i < block; ++i) {
                const size_t k = size_t(p);
                const float f = float(p - double(k));
                const float g = 0.7f * (from + step * float(i + 1));
                const size_t a = 2 * k;
                left[i] += (data[a] + (data[a + 2] - data[a]) * f) * g;
                right[i] += (data[a + 1] + (data[a + 3] - data[a + 1]) * f) * g;
                p += inc;
            }
            envelopes[v] = to;
            positions[v] = p;
        }
        ++blocks;
    }

private:
    static constexpr size_t kFrames = 88200;
    std::vector<float> data;
    std::vector<double> increments, positions;
    std::vector<float> envelopes;
    int block;
    long blocks = 0;
};
