#pragma once
// Low-frequency oscillator: a plain phase accumulator read through one of
// five shapes.

#include <cmath>
#include <cstdint>

namespace Corvane {
namespace Dsp {

// A phase that runs over [-1, 1): one cycle spans 2 units.
template <typename T>
class NaiveSawOscillator {
public:
    T increment = T(0);  // phase units per step
    T phase = T(0);

    // Advances by the increment; wraps by 2 when the sum reaches 1. There is
    // no wrap below -1: the increment is never negative.
    void advance() {
        phase += increment;
        if (phase >= T(1)) phase -= T(2);
    }
};

template <typename T>
class SimpleLfo : public NaiveSawOscillator<T> {
public:
    enum LfoShape : int32_t {
        kRampDown = 0,
        kRampUp = 1,
        kTriangle = 2,
        kSine = 3,  // two parabolas
        kSquare = 4,
    };

    LfoShape shape = kRampUp;

    virtual ~SimpleLfo() = default;

    // The value of the shape at phase p, within [0, 1]; 0 for an unknown shape.
    static T shapeValue(int32_t s, T p) {
        switch (s) {
        case kRampDown: return (p + T(1)) * T(-0.5) + T(1);
        case kRampUp: return (p + T(1)) * T(0.5);
        case kTriangle: return std::fabs(p);
        case kSine: return T(2) * p * (T(1) - std::fabs(p)) + T(0.5);
        case kSquare: return p < T(0) ? T(0) : T(1);
        default: return T(0);
        }
    }

    // The value of the current shape at the current phase.
    T value() const { return shapeValue(shape, this->phase); }

    // For drawing: the value at a position x >= 0 counted in cycles.
    T valueAtCycles(T x) const { return shapeValue(shape, T(2) * (x - std::trunc(x)) - T(1)); }

    // One step: the value at the current phase, then the phase advances. The
    // owner keeps the returned value as the LFO's output.
    T tick() {
        const T v = value();
        this->advance();
        return v;
    }
};

}  // namespace Dsp
}  // namespace Corvane
