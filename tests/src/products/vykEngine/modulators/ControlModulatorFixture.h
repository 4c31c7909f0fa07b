#pragma once
// A fixture for the modulators that run per control tick: builds and starts
// a module at a level, reaches its voices, renders outputs tick by tick
// through the module's control tick (freeze, bypass and incoming links
// included, as in an instrument), changes the tempo as a host would, and
// parses JSON.

#include "src/products/vykEngine/ModulatorFixture.h"
#include "patterns/Json.h"

#include <memory>
#include <string>
#include <vector>

namespace EngineTest {

class ControlModulatorTest : public ModulatorTest {
protected:
    template <class M>
    std::unique_ptr<M> create(const std::string& uid = "m", Vyk::ProcessingLevel level = Vyk::kPreFaderLevel) {
        auto m = std::make_unique<M>(&registry, uid);
        m->setProcessingLevel(level);
        m->start(&hub);
        return m;
    }
    // The permanent voice of a module at level 1.
    template <class M>
    static typename M::Voice& permanentVoice(M& m) {
        return *static_cast<typename M::Voice*>(m.getVoiceManager()->getPlayingVoice(0));
    }
    // A voice of a module at level 0, started by a note as a layer voice
    // starts it.
    template <class M>
    static typename M::Voice* play(M& m, unsigned char note = 60) {
        return static_cast<typename M::Voice*>(m.getVoiceManager()->noteOn(note, 100, 0, nullptr));
    }
    // `n` control ticks of the module; `output` of `voice` after each.
    static std::vector<float> run(Vyk::VykPlugin& m, Corvane::ModulationSource& voice, int n, int output = 0) {
        std::vector<float> out;
        out.reserve(static_cast<std::size_t>(n > 0 ? n : 0));
        for (int i = 0; i < n; ++i) {
            m.krateProcessing();
            out.push_back(voice.getModulationValue(output));
        }
        return out;
    }
    // Control ticks per second.
    static double tickRate(const Vyk::VykPlugin& m) {
        return static_cast<double>(m.getOversampledSampleRate()) / static_cast<double>(m.getControlRate());
    }
    // The host's tempo, and the tempo event the engine hub carries to the
    // modules that follow it.
    void setTempo(float bpm) {
        host.setTempo(bpm);
        hub.tempoChanged.notify(this, bpm);
    }
    static picojson::value json(const std::string& text) {
        picojson::value v;
        std::string error;
        if (!Corvane::Json::parse(v, text, error)) ADD_FAILURE() << error << " in " << text;
        return v;
    }
    // The module's whole state with `settings` as its "pluginSettings"
    // (none when empty), read back into the module.
    template <class M>
    static bool loadSettings(M& m, const std::string& settings) {
        picojson::value state;
        m.getState(state);
        state.get<picojson::object>().erase("pluginSettings");
        if (!settings.empty()) Corvane::Json::setMember(state, "pluginSettings", json(settings));
        return m.setState(state);
    }
};

}  // namespace EngineTest
