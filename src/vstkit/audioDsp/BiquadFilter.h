#pragma once
// Second-order sections in transposed direct form II: a biquad with Udo
// Zoelzer's designs (Q in place of 1/sqrt(2)) and a three-band shelving
// equaliser folded into one section.

#include "src/vstkit/audioDsp/Units.h"

#include <cmath>
#include <cstdint>

namespace Corvane {
namespace Dsp {

namespace Detail {
// One channel of a second-order section; g is the anti-denormal guard.
template <typename T>
inline T secondOrderTick(T x, T b0, T b1, T b2, T a1, T a2, T& s1, T& s2, T g) {
    const T y = b0 * x + s1;
    s1 = b1 * x - a1 * y + s2;
    s2 = b2 * x - a2 * y + g;
    return y;
}
constexpr double kPi = 3.14159265358979323846;
constexpr float kDbToLog = kNepersPerDecibel<float>;
}  // namespace Detail

template <typename T>
class BiquadFilter {
public:
    enum Type : int32_t {
        kLowShelf = 0,
        kLowPass = 1,
        kHighPass = 2,
        kBandPass = 3,
        kNotch = 4,
        kPeak = 5,
        kHighShelf = 6,
        kOff = 7,  // no coefficients are computed
    };

    T sampleRate = T(44100);
    T b0 = T(1), b1 = T(0), b2 = T(0), a1 = T(0), a2 = T(0);
    T leftS1 = T(0), leftS2 = T(0);
    T rightS1 = T(0), rightS2 = T(0);
    T frequency = T(1000);  // Hz
    T q = T(0.70710678);
    T gain = T(0);  // dB
    T n = T(1e-24);  // anti-denormal guard; its sign flips after every stereo sample
    int32_t type = kOff;

    virtual ~BiquadFilter() = default;

    // Stores the rate, clears the states, then recomputes the coefficients
    // unless the section is off.
    void setSampleRate(T rate) {
        sampleRate = rate;
        resetState();
        if (type != kOff) computeZLZ();
    }

    void resetState() { leftS1 = leftS2 = rightS1 = rightS2 = T(0); }

    // The coefficients from type, frequency, Q and gain; a type outside 0..6
    // leaves them as they are. The states are not touched.
    void computeZLZ() {
        if (type < kLowShelf || type > kHighShelf) return;
        const T K = std::tan(T(Detail::kPi) * frequency / sampleRate);
        const T V = std::exp(std::fabs(gain) * T(Detail::kDbToLog));
        const T K2 = K * K;
        const T KQ = K / q;
        const T SK = std::sqrt(V) * K / q;
        const bool boost = gain >= T(0);
        T nb0, nb1, nb2, na1, na2, N;
        switch (type) {
        case kLowPass:
            nb0 = K2; nb1 = T(2) * K2; nb2 = K2;
            na1 = T(2) * (K2 - T(1)); na2 = T(1) - KQ + K2; N = T(1) + KQ + K2;
            break;
        case kHighPass:
            nb0 = T(1); nb1 = T(-2); nb2 = T(1);
            na1 = T(2) * (K2 - T(1)); na2 = T(1) - KQ + K2; N = T(1) + KQ + K2;
            break;
        case kBandPass:
            nb0 = KQ; nb1 = T(0); nb2 = -KQ;
            na1 = T(2) * (K2 - T(1)); na2 = T(1) - KQ + K2; N = T(1) + KQ + K2;
            break;
        case kNotch:
            nb0 = T(1) + K2; nb1 = T(2) * (K2 - T(1)); nb2 = T(1) + K2;
            na1 = T(2) * (K2 - T(1)); na2 = T(1) - KQ + K2; N = T(1) + KQ + K2;
            break;
        case kPeak:
            if (boost) {
                nb0 = T(1) + V * KQ + K2; nb1 = T(2) * (K2 - T(1)); nb2 = T(1) - V * KQ + K2;
                na1 = T(2) * (K2 - T(1)); na2 = T(1) - KQ + K2; N = T(1) + KQ + K2;
            } else {
                nb0 = T(1) + KQ + K2; nb1 = T(2) * (K2 - T(1)); nb2 = T(1) - KQ + K2;
                na1 = T(2) * (K2 - T(1)); na2 = T(1) - V * KQ + K2; N = T(1) + V * KQ + K2;
            }
            break;
        case kLowShelf:
            if (boost) {
                nb0 = T(1) + SK + V * K2; nb1 = T(2) * (V * K2 - T(1)); nb2 = T(1) - SK + V * K2;
                na1 = T(2) * (K2 - T(1)); na2 = T(1) - KQ + K2; N = T(1) + KQ + K2;
            } else {
                nb0 = T(1) + KQ + K2; nb1 = T(2) * (K2 - T(1)); nb2 = T(1) - KQ + K2;
                na1 = T(2) * (V * K2 - T(1)); na2 = T(1) - SK + V * K2; N = T(1) + SK + V * K2;
            }
            break;
        default:  // kHighShelf
            if (boost) {
                nb0 = V + SK + K2; nb1 = T(2) * (K2 - V); nb2 = V - SK + K2;
                na1 = T(2) * (K2 - T(1)); na2 = T(1) - KQ + K2; N = T(1) + KQ + K2;
            } else {
                nb0 = T(1) + KQ + K2; nb1 = T(2) * (K2 - T(1)); nb2 = T(1) - KQ + K2;
                na1 = T(2) * (K2 - V); na2 = V - SK + K2; N = V + SK + K2;
            }
            break;
        }
        const T inv = T(1) / N;
        b0 = nb0 * inv;
        b1 = nb1 * inv;
        b2 = nb2 * inv;
        a1 = na1 * inv;
        a2 = na2 * inv;
    }

    // One stereo sample in place. Owners add their own tiny input offsets.
    void stereoTick(T& left, T& right) {
        left = Detail::secondOrderTick(left, b0, b1, b2, a1, a2, leftS1, leftS2, n);
        right = Detail::secondOrderTick(right, b0, b1, b2, a1, a2, rightS1, rightS2, n);
        n = -n;
    }
};

// Three-band equaliser: a first-order low shelf at the low frequency (low
// gain relative to mid gain), a first-order shelf at the high frequency (mid
// gain relative to high gain) and the high gain overall, in one section.
template <typename T>
class C3BandEQ {
public:
    T b0 = T(1), b1 = T(0), b2 = T(0), a1 = T(0), a2 = T(0);
    T leftS1 = T(0), leftS2 = T(0);
    T rightS1 = T(0), rightS2 = T(0);
    T n = T(1e-24);  // anti-denormal guard; its sign flips after every stereo sample
    T sampleRate = T(44100);  // set by the owner before set()
    T lowGain = T(0), midGain = T(0), highGain = T(0);  // dB
    T lowFrequency = T(250), highFrequency = T(8000);   // Hz

    void set(T lowFreq, T highFreq, T lowGainDb, T midGainDb, T highGainDb) {
        lowFrequency = lowFreq;
        highFrequency = highFreq;
        lowGain = lowGainDb;
        midGain = midGainDb;
        highGain = highGainDb;
        const T c = T(Detail::kDbToLog);
        const T A1 = std::exp((lowGain - midGain) * c);
        const T A2 = std::exp((midGain - highGain) * c);
        const T G = std::exp(highGain * c);
        const T pi = T(Detail::kPi);
        const T K1 = std::tan(pi * lowFrequency / sampleRate) / std::sqrt(A1);
        const T K2 = std::tan(pi * highFrequency / sampleRate) / std::sqrt(A2);
        b0 = G * (A2 * K2 + T(1)) / (K2 + T(1)) * (A1 * K1 + T(1)) / (K1 + T(1));
        const T z1 = (A1 * K1 - T(1)) / (A1 * K1 + T(1));
        const T z2 = (A2 * K2 - T(1)) / (A2 * K2 + T(1));
        b1 = (z1 + z2) * b0;
        b2 = z1 * z2 * b0;
        const T p1 = (K1 - T(1)) / (K1 + T(1));
        const T p2 = (K2 - T(1)) / (K2 + T(1));
        a1 = p1 + p2;
        a2 = p1 * p2;
    }

    void resetState() { leftS1 = leftS2 = rightS1 = rightS2 = T(0); }

    void stereoTick(T& left, T& right) {
        left = Detail::secondOrderTick(left, b0, b1, b2, a1, a2, leftS1, leftS2, n);
        right = Detail::secondOrderTick(right, b0, b1, b2, a1, a2, rightS1, rightS2, n);
        n = -n;
    }
};

}  // namespace Dsp
}  // namespace Corvane
