#pragma once
// Filter modules started on a hub with a plug-in object behind it (48 kHz,
// blocks of 256), rendered in blocks with control ticks in between, and the
// measurements the filter tests make: test signals and the gain of a filter
// over a frequency band, from the spectra of its input and output.

#include "src/products/vykEngine/PluginEvents.h"
#include "src/products/vykEngine/VykEffect.h"
#include "src/vstkit/MidiEvents.h"

#include "support/AudioAnalysis.h"
#include "support/TestPluginHost.h"
#include "support/UiThreadFixture.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace FilterTest {

struct Stereo {
    std::vector<float> left;
    std::vector<float> right;
};

// Uniform white noise in [-amplitude, amplitude), the same every run.
inline std::vector<float> noise(std::size_t frames, float amplitude, std::uint32_t seed = 12345) {
    std::vector<float> x(frames);
    for (auto& v : x) {
        seed = seed * 1664525u + 1013904223u;
        v = amplitude * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
    }
    return x;
}

inline std::vector<float> sine(std::size_t frames, double hz, double rate, float amplitude) {
    std::vector<float> x(frames);
    for (std::size_t i = 0; i < frames; ++i)
        x[i] = amplitude * static_cast<float>(std::sin(2.0 * M_PI * hz * static_cast<double>(i) / rate));
    return x;
}

inline std::vector<float> square(std::size_t frames, double hz, double rate, float amplitude) {
    std::vector<float> x(frames);
    for (std::size_t i = 0; i < frames; ++i)
        x[i] = std::fmod(hz * static_cast<double>(i) / rate, 1.0) < 0.5 ? amplitude : -amplitude;
    return x;
}

// Energy of a signal between two frequencies, in dB.
inline double bandDb(const std::vector<float>& x, double rate, double loHz, double hiHz) {
    const TestSupport::Spectrum s = TestSupport::spectrum(x, rate);
    double energy = 1e-30;
    for (std::size_t k = s.binOf(loHz); k <= s.binOf(hiHz) && k < s.magnitude.size(); ++k)
        energy += s.magnitude[k] * s.magnitude[k];
    return 10.0 * std::log10(energy);
}

// Gain of a filter over a band: output energy over input energy, in dB.
inline double gainDb(const std::vector<float>& in, const std::vector<float>& out, double rate, double loHz,
                     double hiHz) {
    return bandDb(out, rate, loHz, hiHz) - bandDb(in, rate, loHz, hiHz);
}

class Fixture : public TestSupport::UiThreadTest {
protected:
    static constexpr float kRate = 48000.0f;
    static constexpr int kBlock = 256;

    // A module of class M on the hub at a processing level (1 by default:
    // one permanent voice, started with the module).
    template <class M>
    std::unique_ptr<M> make(Vyk::ProcessingLevel level = Vyk::kPreFaderLevel) {
        // Named uids: new ones are made from the clock, one per second.
        auto module = std::make_unique<M>(&registry, "filter" + std::to_string(++made));
        module->setProcessingLevel(level);
        module->start(&hub);
        return module;
    }

    // The signal through the module, block by block, with the module's
    // control ticks in between.
    Stereo render(Vyk::VykEffect& module, const std::vector<float>& left, const std::vector<float>& right) {
        Stereo out{left, right};
        std::vector<float> inLeft = left;
        std::vector<float> inRight = right;
        Corvane::MidiEventsSource none;
        for (std::size_t at = 0; at < left.size(); at += kBlock) {
            const int frames = static_cast<int>(std::min<std::size_t>(kBlock, left.size() - at));
            float* in[2] = {inLeft.data() + at, inRight.data() + at};
            float* outs[2] = {out.left.data() + at, out.right.data() + at};
            module.processReplacing(none, in, outs, frames);
        }
        return out;
    }
    Stereo render(Vyk::VykEffect& module, const std::vector<float>& mono) { return render(module, mono, mono); }

    // The host changes its rate and oversampling factor; the hub announces
    // the processing rate as an instance's own hub does.
    void changeRate(float hostRate, int oversampling = 1) {
        host.setSampleRate(hostRate);
        host.setOversampling(oversampling);
        hub.sampleRateChanged.notify(host.plugin(), hostRate * static_cast<float>(oversampling));
    }

    TestSupport::TestPluginHost host{kRate, kBlock};
    Vyk::PluginEvents hub{host.plugin()};
    Corvane::InternalPluginRegistry registry;
    int made = 0;
};

}  // namespace FilterTest
