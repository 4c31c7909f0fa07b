#pragma once
// Preset texts made of the real modules, for the tests that load presets
// through the plug-in object: one layer with an analog oscillator ("osc1"),
// a 2-pole filter per voice ("filter"), the main envelope ("ampEnv",
// quick attack, no hold, sustain 0.6) and a filter envelope ("filterEnv",
// decaying to 0) whose link 0 scales the cutoff down by its amount once it
// has decayed; the instrument's uid is "Instrument". These are the uids the
// content's "parameters.json" names (layer "layer1" too).

#include "platform/vst2/aeffectx.h"
#include "src/products/vykEngine/EngineVst.h"
#include "src/products/vykEngine/PluginEvents.h"
#include "src/products/vykEngine/VykProject.h"

#include "EngineFixture.h"

#include <picojson.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace EngineProductTest {

// ",\"parameters\":[...]": n values, "-" (the default) where none is given.
inline std::string parameterList(int n, const std::vector<std::pair<int, double>>& values) {
    std::string text = ",\"parameters\":[";
    for (int i = 0; i < n; ++i) {
        if (i) text += ",";
        auto it = std::find_if(values.begin(), values.end(), [&](const auto& v) { return v.first == i; });
        if (it == values.end()) {
            text += "\"-\"";
        } else {
            char number[32];
            std::snprintf(number, sizeof number, "%.6f", it->second);
            text += number;
        }
    }
    return text + "]";
}

// The sound: `cutoff` of the filter (0..1), `filterEnvAmount` of its link,
// the oscillator's level.
inline std::string synthPreset(double cutoff, double filterEnvAmount = 0.25, double oscLevel = 0.5) {
    return std::string(R"({"path":"@VykInstrument","uid":"Instrument","templateVersion":"1","layers":[)") +
           R"({"path":"@VykLayer","uid":"layer1","mainEnv":"ampEnv",)" +
           R"("oscs":[{"path":"@SAnlg","uid":"osc1")" + parameterList(20, {{3, oscLevel}}) + "}]," +
           R"("mods":[{"path":"@ADSR","uid":"ampEnv","processingLevel":0)" +
           parameterList(16, {{7, 0.05}, {8, 0.0}, {9, 0.3}, {10, 0.6}, {11, 0.1}}) + "}," +
           R"({"path":"@ADSR","uid":"filterEnv","processingLevel":0)" +
           parameterList(16, {{7, 0.05}, {8, 0.0}, {9, 0.2}, {10, 0.0}, {11, 0.1}}) +
           R"(,"links":[{"uid":"filter","p":5,"s":0,"k":)" + std::to_string(filterEnvAmount) +
           R"(,"m":0.0,"M":1.0,"t":0,"e":true}]}],)" +
           R"("fxs":{"a":[{"path":"@SVF","uid":"filter","processingLevel":0)" + parameterList(8, {{5, cutoff}}) +
           "}]}}]}";
}

// The synth preset with `script` as the "js" of its oscillator: a host state
// that runs it once loaded.
inline std::string synthPresetWithScript(const std::string& script, double cutoff = 0.3) {
    std::string state = synthPreset(cutoff);
    const std::string oscillator = R"("uid":"osc1")";
    state.replace(state.find(oscillator), oscillator.size(),
                  oscillator + R"(,"js":)" + picojson::value(script).serialize());
    return state;
}

// MIDI messages for the instance, kept alive until sent.
class MidiBatch {
public:
    MidiBatch& add(unsigned char status, unsigned char data1, unsigned char data2, int frame = 0) {
        VstMidiEvent e{};
        e.type = kVstMidiType;
        e.byteSize = sizeof(VstMidiEvent);
        e.deltaFrames = frame;
        e.midiData[0] = static_cast<char>(status);
        e.midiData[1] = static_cast<char>(data1);
        e.midiData[2] = static_cast<char>(data2);
        midi.push_back(e);
        return *this;
    }
    // Hands the messages to the instance for its next block.
    void send(AEffect* e) {
        storage.assign(sizeof(VstEvents) + midi.size() * sizeof(VstEvent*), 0);
        auto* events = reinterpret_cast<VstEvents*>(storage.data());
        events->numEvents = static_cast<VstInt32>(midi.size());
        for (size_t i = 0; i < midi.size(); ++i) vstEventAt(events, i) = reinterpret_cast<VstEvent*>(&midi[i]);
        dispatch(e, effProcessEvents, 0, 0, events);
    }

private:
    std::vector<VstMidiEvent> midi;
    std::vector<char> storage;
};

// A host keeps the events it hands over alive until the next block has
// run: the last batch sent lives until the next one is.
inline void sendMidi(AEffect* e, unsigned char status, unsigned char data1, unsigned char data2) {
    static MidiBatch last;
    last = MidiBatch();
    last.add(status, data1, data2).send(e);
}
inline void noteOn(AEffect* e, unsigned char note, unsigned char velocity = 100) { sendMidi(e, 0x90, note, velocity); }
inline void noteOff(AEffect* e, unsigned char note) { sendMidi(e, 0x80, note, 0); }

// Root mean square of samples [from, to) of a channel.
inline double rms(const std::vector<float>& channel, size_t from, size_t to) {
    to = std::min(to, channel.size());
    if (to <= from) return 0.0;
    double sum = 0.0;
    for (size_t i = from; i < to; ++i) sum += double(channel[i]) * channel[i];
    return std::sqrt(sum / double(to - from));
}

// The instance's hub requests, raised as the project and scripts raise them
// (on the UI thread). The load's samples and impulses are read on loading
// threads: it returns once they are in and the preset is in place.
inline void requestPreset(Vyk::EngineVst* engine, const std::string& name) {
    VSTGUI::UIContext::Guard ui;
    Vyk::VykProject* project = engine->getProject();
    Vyk::PluginEvents::PresetLocation location(project ? project->getMainContent() : nullptr, name);
    engine->getPluginEvents()->loadInstrumentState.notify(nullptr, location);
    engine->finishLoadWaitingForContent();
}

}  // namespace EngineProductTest
