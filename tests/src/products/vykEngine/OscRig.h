#pragma once
// A started oscillator module on an engine hub with a plug-in object behind
// it (rate chosen per rig, no project: control rate 128), voices played by
// hand, and a renderer that ticks the control rate like the engine does.
//
//     OscTest::Rig<Vyk::Osc::AnalogOsc> rig(48000.0f);
//     auto& v = rig.play(69);
//     auto out = rig.render(48000);   // one second, both channels
//     rig.changeRate(96000.0f);       // the host switches rate under it
//
// FakeLayerVoice stands in for the layer voice that plays oscillator voices
// on behalf of a note: it supplies the layer's global tuning terms, bend and
// instrument transpose by plain fields.

#include "src/products/vykEngine/PluginEvents.h"
#include "src/products/vykEngine/VykOsc.h"
#include "src/vstkit/IVoice.h"

#include "support/TestPluginHost.h"
#include "support/UiThreadFixture.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace OscTest {

class FakeLayerVoice : public Corvane::IVoiceWithFadeout, public Vyk::VykOsc::ParentVoice {
public:
    FakeLayerVoice() : Corvane::IVoiceWithFadeout(nullptr) {}

    float getGlobalTransposeSemitones() const override { return globalTranspose; }
    float getGlobalFinetuneSemitones() const override { return globalFinetune; }
    float getGlobalPitchShiftSemitones() const override { return globalPitchShift; }
    float getLayerBend() const override { return bend; }
    float getInstrumentTransposeSemitones() const override { return instrumentTranspose; }

    int getNumOutputs() const override { return 2; }
    bool renderMix(float**, float**, int, int) override { return false; }

    float globalTranspose = 0.0f;
    float globalFinetune = 0.0f;
    float globalPitchShift = 0.0f;
    float bend = 1.0f;
    float instrumentTranspose = 0.0f;
};

struct Stereo {
    std::vector<float> left;
    std::vector<float> right;
};

template <class Module>
class Rig {
public:
    using Voice = typename Module::Voice;

    explicit Rig(float rate = 44100.0f, const std::string& uid = "osc")
        : host(rate, 256), hub(host.plugin()), module(std::make_unique<Module>(&registry, uid)) {
        module->start(&hub);
    }
    ~Rig() { module.reset(); }

    // Starts a voice on `note`, on behalf of `parent` when given.
    Voice& play(unsigned char note, unsigned char velocity = 100, Corvane::IVoice* parent = nullptr) {
        Corvane::IVoice* v = module->startVoice(note, static_cast<char>(velocity), 0, parent);
        return *static_cast<Voice*>(v);
    }
    int playing() const { return module->getVoiceManager()->getNumPlayingVoices(); }
    // The host changes its rate (and oversampling factor); the rig's hub
    // announces the processing rate as an instance's own hub does.
    void changeRate(float hostRate, int oversampling = 1) {
        host.setSampleRate(hostRate);
        host.setOversampling(oversampling);
        hub.sampleRateChanged.notify(host.plugin(), hostRate * static_cast<float>(oversampling));
    }
    Voice& voice(std::size_t i = 0) const {
        return *static_cast<Voice*>(module->getVoiceManager()->getPlayingVoice(i));
    }

    // Renders `frames` frames of every playing voice, with a control tick
    // after every 128 frames.
    Stereo render(std::size_t frames) {
        Stereo out;
        out.left.assign(frames, 0.0f);
        out.right.assign(frames, 0.0f);
        renderInto(out);
        return out;
    }
    // The same into buffers the caller made (cleared first; their length is
    // the frame count), allocating nothing.
    void renderInto(Stereo& out) {
        const std::size_t frames = out.left.size();
        std::fill(out.left.begin(), out.left.end(), 0.0f);
        std::fill(out.right.begin(), out.right.end(), 0.0f);
        float* outputs[2];
        std::size_t done = 0;
        while (done < frames) {
            const std::size_t chunk = std::min<std::size_t>(frames - done, 128 - tickPhase);
            outputs[0] = out.left.data();
            outputs[1] = out.right.data();
            module->renderMix(nullptr, outputs, static_cast<int>(done), static_cast<int>(chunk));
            done += chunk;
            tickPhase += chunk;
            if (tickPhase == 128) {
                module->krateProcessing();
                tickPhase = 0;
            }
        }
    }

    TestSupport::TestPluginHost host;
    Vyk::PluginEvents hub;
    Corvane::InternalPluginRegistry registry;
    std::unique_ptr<Module> module;

private:
    std::size_t tickPhase = 0;
};

}  // namespace OscTest
