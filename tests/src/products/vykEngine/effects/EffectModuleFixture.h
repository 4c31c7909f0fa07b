#pragma once
// Effect modules on a hub (48 kHz, blocks of 256; see FilterFixture.h),
// with what the effect tests measure: impulse responses, their magnitude
// response by FFT, and access to a module's voice and settings.

#include "../filters/FilterFixture.h"

#include "patterns/Json.h"
#include "src/products/vykEngine/VykEffect.h"

#include "support/AudioAnalysis.h"

#include <picojson.h>

#include <cmath>
#include <string>
#include <vector>

namespace EffectsTest {

using FilterTest::noise;
using FilterTest::sine;
using FilterTest::Stereo;
using TestSupport::slice;

// An impulse of `amplitude` at frame 0, then silence.
inline std::vector<float> impulse(std::size_t frames, float amplitude = 1.0f) {
    std::vector<float> x(frames, 0.0f);
    x[0] = amplitude;
    return x;
}

// |H| at the FFT bins k * rate / n of an impulse response of n frames (a
// power of two), with no window; `scale` is the impulse's amplitude.
struct MagnitudeResponse {
    std::vector<double> magnitude;
    double binHz = 0.0;
    std::size_t binOf(double hz) const { return static_cast<std::size_t>(std::lround(hz / binHz)); }
    double hzOf(std::size_t bin) const { return static_cast<double>(bin) * binHz; }
};

inline MagnitudeResponse magnitudeResponse(const std::vector<float>& ir, double rate, double scale = 1.0) {
    const TestSupport::Spectrum s = TestSupport::spectrum(ir, rate, 0, false);
    MagnitudeResponse r;
    r.binHz = s.binHz;
    r.magnitude.resize(s.magnitude.size());
    // The unwindowed spectrum is normalised by 2 / n.
    const double n = static_cast<double>(ir.size());
    for (std::size_t k = 0; k < s.magnitude.size(); ++k) r.magnitude[k] = s.magnitude[k] * n / 2.0 / scale;
    return r;
}

inline picojson::value parseJson(const std::string& text) {
    picojson::value v;
    std::string error;
    EXPECT_TRUE(Corvane::Json::parse(v, text, error)) << error;
    return v;
}

class Fixture : public FilterTest::Fixture {
protected:
    template <class Voice, class M>
    static Voice& voiceOf(const M& module, int i = 0) {
        return *static_cast<Voice*>(module.getVoiceManager()->getPlayingVoice(static_cast<std::size_t>(i)));
    }

    // Applies a settings object as the settings editor does: the record
    // reads it, then the voices hear of it.
    static void applySettings(Vyk::VykPlugin& module, const std::string& json) {
        module.getSettings()->setState(parseJson(json));
        module.settingsClosed();
    }

    static std::string settingsJson(const Vyk::VykPlugin& module) {
        picojson::value state{picojson::object()};
        module.getSettings()->getState(state);
        return Corvane::Json::serialize(state);
    }
};

}  // namespace EffectsTest
