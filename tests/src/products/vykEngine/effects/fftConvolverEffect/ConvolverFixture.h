/*
 * Gives the reverb tests impulses they know sample by sample, modules ready to render, and the
 * reference maths to judge the output by. A test writes an impulse as raw frames plus a JSON
 * descriptor, makes a module, and loads the impulse by the descriptor's path. It then compares the
 * render with the direct convolution, scaled by a gain worked out from the impulse's energy. The
 * project is made with the first module and shared by later ones.
 */
#pragma once
// The convolution reverb on a hub with a project whose main content (a copy
// of the repository's content in a temporary folder) holds impulses written
// by the test as float samples below "impulses/".

#include "src/products/vykEngine/VykProject.h"
#include "src/products/vykEngine/effects/fftConvolverEffect/ConvolverEffect.h"
#include "src/products/vykEngine/effects/fftConvolverEffect/ConvolverVoice.h"
#include "src/products/vykEngine/sampler/SampleMetaData.h"

#include "../EffectModuleFixture.h"

#include "support/RecordingAlertSink.h"
#include "support/TempDir.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace ConvolverTest {

using EffectsTest::noise;
using EffectsTest::Stereo;
using Vyk::ConvolverEffect;

// Direct convolution in double precision, as long as x.
inline std::vector<double> convolve(const std::vector<float>& x, const std::vector<float>& h) {
    // Whatever rings on past the end of x is dropped; a caller that wants the whole tail appends
    // h.size() zeros to x first.
    std::vector<double> y(x.size(), 0.0);
    for (std::size_t n = 0; n < x.size(); ++n)
        for (std::size_t k = 0; k < h.size() && k <= n; ++k) y[n] += double(x[n - k]) * double(h[k]);
    return y;
}

// Sum of squares; the tests expect a channel gain of 6 / energy, so a unit impulse (energy 1)
// plays at 6.
inline double energy(const std::vector<float>& h) {
    double e = 0.0;
    for (float v : h) e += double(v) * double(v);
    return e;
}

// A decaying noise burst of `frames`.
inline std::vector<float> decayingNoise(std::size_t frames, uint32_t seed, float amplitude = 0.5f) {
    std::vector<float> h = noise(frames, amplitude, seed);
    // Falls from 1 at the first frame to about exp(-3) = 0.05 at the last.
    for (std::size_t i = 0; i < frames; ++i) h[i] *= std::exp(-3.0f * float(i) / float(frames));
    return h;
}

class Fixture : public EffectsTest::Fixture {
protected:
    // The registry is static and outlives a fixture, while tests reuse names such as "a" for
    // different samples.
    Fixture() { Vyk::SampleMetaData::clearRegistry(); }
    ~Fixture() override { Vyk::SampleMetaData::clearRegistry(); }

    // Writes impulses/<name>.vyks and .vykr (float frames, interleaved).
    void writeImpulse(const std::string& name, const std::vector<std::vector<float>>& channels,
                      uint32_t rate = 48000) {
        // The first channel sets the length: there must be one, and no other may be shorter.
        const std::size_t frames = channels[0].size();
        std::string bytes(frames * channels.size() * 4, '\0');
        // With two channels, frame 3 of channel 1 starts at byte (3 * 2 + 1) * 4 = 28.
        for (std::size_t i = 0; i < frames; ++i)
            for (std::size_t c = 0; c < channels.size(); ++c)
                std::memcpy(&bytes[(i * channels.size() + c) * 4], &channels[c][i], 4);
        writeContent("impulses/" + name + ".vykr", bytes);
        writeContent("impulses/" + name + ".vyks",
                     "{\"k\":60,\"f\":3,\"r\":" + std::to_string(rate) + ",\"d\":32,\"c\":" +
                         std::to_string(channels.size()) + ",\"e\":" + std::to_string(frames) +
                         ",\"t\":0,\"v\":0,\"n\":\"" + name + "\",\"p\":\"/impulses/" + name + ".vykr\"}");
    }
    void writeContent(const std::string& path, const std::string& bytes) {
        dir.write("Ostreline/Plumrose 2/Plumrose 2.vykz/" + path, bytes);
    }
    static std::string impulsePath(const std::string& name) { return "impulses/" + name + ".vyks"; }

    // A started module (level 1 unless said) with settings applied before its
    // voices are built.
    std::unique_ptr<ConvolverEffect> makeConvolver(const std::string& settingsJson = "{}",
                                                   Vyk::ProcessingLevel level = Vyk::kPreFaderLevel) {
        if (!project) {
            project = std::make_unique<Vyk::VykProject>(&hub);
            project->loadProject();
        }
        auto m = std::make_unique<ConvolverEffect>(&registry, "conv" + std::to_string(++made));
        m->getSettings()->setState(EffectsTest::parseJson(settingsJson));
        m->setProcessingLevel(level);
        m->start(&hub);
        return m;
    }

    static ConvolverEffect::VoiceBase& voice(ConvolverEffect& m) {
        return *static_cast<ConvolverEffect::VoiceBase*>(m.getVoiceManager()->getPlayingVoice(0));
    }

    // Order matters: env and copied read dir, and project, declared last, is destroyed before the
    // folder and the environment setting.
    TestSupport::TempDir dir;
    TestSupport::ScopedEnv env{"CORVANE_APPLICATION_SUPPORT", dir.path()};
    TestSupport::ScopedAlertRecorder alerts;
    // The comma expression runs the copy during construction; the value is true whatever copyTree
    // returns.
    bool copied = (TestSupport::copyTree(TestSupport::sourceDir() + "/content", dir.path()), true);
    std::unique_ptr<Vyk::VykProject> project;
};

}  // namespace ConvolverTest
