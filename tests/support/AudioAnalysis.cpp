/*
 * Measures buffers of float samples for tests: level, loudness, pitch, spectrum, and where the
 * samples pass a threshold. The vector overloads hand their data to the pointer versions.
 * dominantFrequency and spectralCentroid both go through spectrum(), which makes, runs and
 * destroys an FFTW plan within the call, while integratedLoudness goes through the K-weighting
 * biquads, which start from rest each time. All that lasts between calls is the interpolation
 * table of truePeak and the mutex around FFTW's planner.
 */
#include "support/AudioAnalysis.h"

#include "patterns/ThreadSafety.h"

#include <fftw3.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <complex>

namespace TestSupport {

namespace {
// Built on first use and shared by all calls of spectrum(), which holds it to make and to destroy
// a plan but not while the plan runs.
Corvane::Mutex& planMutex() {
    static Corvane::Mutex m;  // FFTW's planner is not thread safe
    return m;
}
// The smallest power of two not below n: 1000 gives 1024, 1024 stays 1024, 0 gives 1.
size_t nextPow2(size_t n) {
    size_t p = 1;
    while (p < n) p <<= 1;
    return p;
}
}  // namespace

double rms(const float* x, size_t n) {
    // An empty buffer reads 0 rather than the NaN of 0/0.
    if (n == 0) return 0.0;
    double s = 0;
    for (size_t i = 0; i < n; ++i) s += double(x[i]) * x[i];
    return std::sqrt(s / double(n));
}
double rms(const std::vector<float>& x) { return rms(x.data(), x.size()); }

// A NaN sample leaves p as it was, because std::max keeps its first argument when the comparison
// is false; allFinite is the check that finds one.
float peak(const float* x, size_t n) {
    float p = 0;
    for (size_t i = 0; i < n; ++i) p = std::max(p, std::fabs(x[i]));
    return p;
}
float peak(const std::vector<float>& x) { return peak(x.data(), x.size()); }

// The floor makes zero read -600 dB instead of minus infinity, so results can still be subtracted
// and compared.
double toDb(double linear) { return 20.0 * std::log10(std::max(linear, 1e-30)); }

// Starts from the sample peak, then tries the points 1/4, 1/2 and 3/4 of the way between
// neighbours. A sine of amplitude 1 at a quarter of the rate, sampled 45 degrees off its crests,
// has only samples of plus or minus 0.707, yet the point halfway between two equal ones comes out
// near 1.0.
float truePeak(const float* x, size_t n) {
    constexpr int kOversampling = 4;
    constexpr int kHalfTaps = 32;
    // The taps of each phase between two samples: a sinc under a Kaiser
    // window (beta 8), normalised to pass a constant unchanged.
    static const std::vector<std::vector<double>> phases = [] {
        // The power series of the Bessel function I0: each term is the one before times (v / 2k)
        // squared. For v up to 8 the terms have shrunk far below double precision by the end of
        // the loop.
        auto besselI0 = [](double v) {
            double sum = 1.0, term = 1.0;
            for (int k = 1; k < 40; ++k) {
                term *= (v / (2.0 * k)) * (v / (2.0 * k));
                sum += term;
            }
            return sum;
        };
        const double beta = 8.0;
        std::vector<std::vector<double>> taps;
        // Phase 0 would fall on the samples themselves, which peak() covers. Leaving it out also
        // keeps t from being zero, so the sinc needs no special case.
        for (int p = 1; p < kOversampling; ++p) {
            const double frac = double(p) / kOversampling;
            std::vector<double> phase;
            double sum = 0.0;
            for (int k = -kHalfTaps + 1; k <= kHalfTaps; ++k) {
                const double t = double(k) - frac;  // distance from the point to sample k
                const double sinc = std::sin(M_PI * t) / (M_PI * t);
                const double r = t / kHalfTaps;
                const double window =
                    std::fabs(r) < 1.0 ? besselI0(beta * std::sqrt(1.0 - r * r)) / besselI0(beta) : 0.0;
                phase.push_back(sinc * window);
                sum += sinc * window;
            }
            for (double& tap : phase) tap /= sum;
            taps.push_back(phase);
        }
        return taps;
    }();
    float top = peak(x, n);
    for (size_t i = 0; i + 1 < n; ++i) {
        for (const std::vector<double>& phase : phases) {
            double y = 0.0;
            for (int k = -kHalfTaps + 1; k <= kHalfTaps; ++k) {
                // Signed, because j runs below zero near the start. Samples outside the buffer
                // count as zero, and k = -31 reads the tap at index 0.
                const long j = long(i) + k;
                if (j >= 0 && j < long(n)) y += phase[size_t(k + kHalfTaps - 1)] * x[j];
            }
            top = std::max(top, float(std::fabs(y)));
        }
    }
    return top;
}
float truePeak(const std::vector<float>& x) { return truePeak(x.data(), x.size()); }

namespace {
// A biquad of the K-weighting filter in direct form I.
struct Biquad {
    double b0, b1, b2, a1, a2;
    // Filters x in place from a zero state; the coefficients must already be divided by a0.
    void run(std::vector<double>& x) const {
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        for (double& v : x) {
            const double y = b0 * v + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
            // v refers into x, so the input has to be kept in x1 before the output overwrites it;
            // likewise x2 and y2 take the old values first.
            x2 = x1;
            x1 = v;
            y2 = y1;
            y1 = y;
            v = y;
        }
    }
};

// The two stages from their analog prototypes by the bilinear transform, so
// that every rate gets the filter the standard's 48 kHz coefficients
// describe.
Biquad highShelf(double rate) {
    const double f0 = 1681.974450955533, gainDb = 3.999843853973347, q = 0.7071752369554196;
    // The tangent makes up for the frequency warping of the bilinear transform, so the corner
    // lands on f0 at any rate well above it.
    const double k = std::tan(M_PI * f0 / rate);
    const double vh = std::pow(10.0, gainDb / 20.0);
    const double vb = std::pow(vh, 0.4996667741545416);
    const double a0 = 1.0 + k / q + k * k;
    // At zero frequency the coefficients give 4k² / 4k², a gain of 1; at half the rate they give
    // 4vh / 4 = vh, about 1.585 or 4 dB.
    return {(vh + vb * k / q + k * k) / a0, 2.0 * (k * k - vh) / a0, (vh - vb * k / q + k * k) / a0,
            2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0};
}
Biquad highPass(double rate) {
    const double f0 = 38.13547087602444, q = 0.5003270373238773;
    const double k = std::tan(M_PI * f0 / rate);
    const double a0 = 1.0 + k / q + k * k;
    // 1 - 2 + 1 is zero, so a constant offset is removed. The numerator is not divided by a0,
    // which leaves a gain of a0 at half the rate, about 1.005 at 48 kHz.
    return {1.0, -2.0, 1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0};
}
}  // namespace

std::vector<double> kWeighted(const std::vector<float>& x, double sampleRate) {
    std::vector<double> y(x.begin(), x.end());
    highShelf(sampleRate).run(y);
    highPass(sampleRate).run(y);
    return y;
}

double integratedLoudness(const std::vector<float>& left, const std::vector<float>& right, double sampleRate) {
    const std::vector<double> l = kWeighted(left, sampleRate), r = kWeighted(right, sampleRate);
    // Channels of different length are measured over the shorter one.
    const size_t n = std::min(l.size(), r.size());
    // At 48 kHz a block is 19200 samples and a step 4800, so neighbouring blocks share three
    // quarters of their samples.
    const size_t block = size_t(std::lround(0.4 * sampleRate)), step = size_t(std::lround(0.1 * sampleRate));
    // Running sums of the squares, so that each block's mean is a difference.
    std::vector<double> sum(n + 1, 0.0);
    for (size_t i = 0; i < n; ++i) sum[i + 1] = sum[i] + l[i] * l[i] + r[i] * r[i];
    // A mean square of 1.0 reads -0.691 and 0.01 reads -20.691; the floor keeps digital silence
    // finite.
    auto loudness = [](double meanSquare) { return -0.691 + 10.0 * std::log10(std::max(meanSquare, 1e-300)); };
    std::vector<double> blocks;
    for (size_t from = 0; from + block <= n; from += step) {
        const double z = (sum[from + block] - sum[from]) / double(block);
        if (loudness(z) > -70.0) blocks.push_back(z);
    }
    if (blocks.empty()) return kSilentLoudness;
    double mean = 0.0;
    for (const double z : blocks) mean += z;
    // The mean is taken of the energies, not of the decibels. With as many blocks at 0.01 as at
    // 0.0001 it is 0.00505, or -23.66 LUFS, so the gate lies at -33.66; the quiet blocks at -40.69
    // drop out and the result is -20.69.
    const double relativeGate = loudness(mean / double(blocks.size())) - 10.0;
    double gated = 0.0;
    size_t counted = 0;
    for (const double z : blocks) {
        if (loudness(z) <= relativeGate) continue;
        gated += z;
        ++counted;
    }
    return counted ? loudness(gated / double(counted)) : kSilentLoudness;
}

double zeroCrossingFrequency(const float* x, size_t n, double sampleRate) {
    if (n < 2) return 0;
    double mean = 0;
    for (size_t i = 0; i < n; ++i) mean += x[i];
    mean /= double(n);
    // -1 means no crossing yet; a real crossing time is never negative.
    double first = -1, last = -1;
    size_t count = 0;
    for (size_t i = 1; i < n; ++i) {
        double a = x[i - 1] - mean, b = x[i] - mean;
        if (a < 0 && b >= 0) {
            // a = -1 and b = 3 give a quarter of a sample after i - 1. The divisor cannot be zero,
            // since a is below zero and b is not.
            double t = double(i - 1) + a / (a - b);  // linear interpolation of the crossing
            if (first < 0) first = t;
            last = t;
            ++count;
        }
    }
    if (count < 2) return 0;
    // Crossings at 10, 110 and 210 span two periods in 200 samples, which at 48 kHz is 480 Hz.
    return double(count - 1) * sampleRate / (last - first);
}
double zeroCrossingFrequency(const std::vector<float>& x, double sampleRate) {
    return zeroCrossingFrequency(x.data(), x.size(), sampleRate);
}

// The nearest bin, held within the spectrum: with bins of 46.875 Hz, 440 Hz is 9.39 bins up and
// gives 9. An empty spectrum gives 0.
size_t Spectrum::binOf(double hz) const {
    if (binHz <= 0) return 0;
    double b = std::round(hz / binHz);
    if (b < 0) b = 0;
    return std::min(static_cast<size_t>(b), magnitude.empty() ? 0 : magnitude.size() - 1);
}

// Both end bins count, each rounded to the nearest, so the range can reach half a bin past either
// frequency. Reversed bounds in different bins give 0.
double Spectrum::peakBetween(double loHz, double hiHz) const {
    double p = 0;
    for (size_t k = binOf(loHz); k <= binOf(hiHz) && k < magnitude.size(); ++k) p = std::max(p, magnitude[k]);
    return p;
}

Spectrum spectrum(const float* x, size_t n, double sampleRate, size_t minFftSize, bool hann) {
    Spectrum s;
    // At least 2, so that an empty block still has a valid transform, of zeros.
    size_t size = nextPow2(std::max<size_t>({n, minFftSize, 2}));
    double* in = fftw_alloc_real(size);
    fftw_complex* out = fftw_alloc_complex(size / 2 + 1);
    fftw_plan plan;
    {
        Corvane::Mutex::ScopedLock lock(planMutex());
        plan = fftw_plan_dft_r2c_1d(int(size), in, out, FFTW_ESTIMATE);
    }
    double windowSum = 0;
    for (size_t i = 0; i < size; ++i) {
        double w = 1.0;
        // The window spans the n samples, not the padding. A single sample keeps weight 1, as n -
        // 1 would divide by zero.
        if (i < n && hann && n > 1) w = 0.5 - 0.5 * std::cos(2.0 * M_PI * double(i) / double(n - 1));
        in[i] = i < n ? double(x[i]) * w : 0.0;
        if (i < n) windowSum += w;
    }
    fftw_execute(plan);
    s.magnitude.resize(size / 2 + 1);
    // A real sine splits its energy between a positive and a negative frequency, hence the 2; a
    // constant does not, so a level of 1 reads 2 in bin 0 without a window.
    double norm = windowSum > 0 ? 2.0 / windowSum : 1.0;  // a sine of amplitude A peaks near A
    for (size_t k = 0; k < s.magnitude.size(); ++k)
        s.magnitude[k] = std::hypot(out[k][0], out[k][1]) * norm;
    s.binHz = sampleRate / double(size);
    {
        Corvane::Mutex::ScopedLock lock(planMutex());
        fftw_destroy_plan(plan);
    }
    fftw_free(in);
    fftw_free(out);
    return s;
}
Spectrum spectrum(const std::vector<float>& x, double sampleRate, size_t minFftSize, bool hann) {
    return spectrum(x.data(), x.size(), sampleRate, minFftSize, hann);
}

double dominantFrequency(const float* x, size_t n, double sampleRate, double minHz) {
    // Padding to four times the length sets the bins closer together, which gives the parabola
    // below a better start: 1000 samples use a transform of 4096.
    Spectrum s = spectrum(x, n, sampleRate, 4 * n);
    if (s.magnitude.size() < 3) return 0;
    // Bin 0 is never a candidate, so an offset is not taken for a tone. Silence gives the
    // frequency of this start bin, not 0.
    size_t start = std::max<size_t>(1, s.binOf(minHz));
    size_t best = start;
    for (size_t k = start; k + 1 < s.magnitude.size(); ++k)
        if (s.magnitude[k] > s.magnitude[best]) best = k;
    if (best == 0 || best + 1 >= s.magnitude.size()) return s.frequencyOfBin(double(best));
    double a = std::log(s.magnitude[best - 1] + 1e-30), b = std::log(s.magnitude[best] + 1e-30),
           c = std::log(s.magnitude[best + 1] + 1e-30);
    double denom = a - 2 * b + c;
    // The top of the parabola through three points, in bins from the middle one: a = -1, b = 0, c
    // = -0.5 give 0.5 * -0.5 / -1.5 = 0.17, towards the larger neighbour. Three equal values give
    // no shift.
    double delta = denom != 0 ? 0.5 * (a - c) / denom : 0;
    return s.frequencyOfBin(double(best) + delta);
}
double dominantFrequency(const std::vector<float>& x, double sampleRate, double minHz) {
    return dominantFrequency(x.data(), x.size(), sampleRate, minHz);
}

double spectralCentroid(const float* x, size_t n, double sampleRate) {
    Spectrum s = spectrum(x, n, sampleRate);
    double num = 0, den = 0;
    // Bin 0 would add nothing to num but would swell den, so an offset would pull the result down.
    for (size_t k = 1; k < s.magnitude.size(); ++k) {
        num += s.frequencyOfBin(double(k)) * s.magnitude[k];
        den += s.magnitude[k];
    }
    return den > 0 ? num / den : 0;
}

double responseDbAt(const std::vector<float>& impulse, double sampleRate, double hz) {
    // At 0 Hz this is the plain sum of the impulse: {0.5, 0.5} gives 1, or 0 dB. An empty impulse
    // reads toDb's floor.
    std::complex<double> acc = 0;
    const double w = -2.0 * M_PI * hz / sampleRate;
    for (size_t i = 0; i < impulse.size(); ++i) acc += double(impulse[i]) * std::polar(1.0, w * double(i));
    return toDb(std::abs(acc));
}

size_t firstAbove(const float* x, size_t n, float threshold) {
    for (size_t i = 0; i < n; ++i)
        if (std::fabs(x[i]) > threshold) return i;
    return npos;
}
size_t firstAbove(const std::vector<float>& x, float threshold) { return firstAbove(x.data(), x.size(), threshold); }

size_t lastAbove(const float* x, size_t n, float threshold) {
    // Counts from n down to 1 and looks at i - 1, because an unsigned index cannot go below zero
    // to end the loop.
    for (size_t i = n; i > 0; --i)
        if (std::fabs(x[i - 1]) > threshold) return i - 1;
    return npos;
}
size_t lastAbove(const std::vector<float>& x, float threshold) { return lastAbove(x.data(), x.size(), threshold); }

bool allFinite(const float* x, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (!std::isfinite(x[i])) return false;
    return true;
}
bool allFinite(const std::vector<float>& x) { return allFinite(x.data(), x.size()); }

bool hasSubnormal(const float* x, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (std::fpclassify(x[i]) == FP_SUBNORMAL) return true;
    return false;
}
bool hasSubnormal(const std::vector<float>& x) { return hasSubnormal(x.data(), x.size()); }

std::vector<float> slice(const std::vector<float>& x, size_t start, size_t length) {
    if (start >= x.size()) return {};
    // Cut at the end of x: from 10 samples, start 8 and length 5 give the last two.
    size_t end = std::min(x.size(), start + length);
    return std::vector<float>(x.begin() + long(start), x.begin() + long(end));
}

}  // namespace TestSupport
