// The instrument's script commands and the waveform display's source of the
// plug-in's output levels.

#include "src/products/vykEngine/VykInstrument.h"

#include "patterns/Json.h"
#include "src/products/vykEngine/ScriptApiSupport.h"

#include "src/vstkit/VstPlugin.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <map>

namespace Vyk {

namespace {

// What "%d" / "%f" read at the start of the text; false when nothing does.
bool readInt(const std::string& text, int& out) { return std::sscanf(text.c_str(), "%d", &out) == 1; }
bool readFloat(const std::string& text, float& out) { return std::sscanf(text.c_str(), "%f", &out) == 1; }

unsigned char byteOf(int value) { return static_cast<unsigned char>(value); }

// int(value x 127 + 0.5), held within the range of an int (a script may
// pass any number; NaN gives 0).
int controllerValueOf(float value) {
    const double x = static_cast<double>(value) * 127.0 + 0.5;
    if (std::isnan(x)) return 0;
    return static_cast<int>(std::clamp(x, static_cast<double>(INT_MIN), static_cast<double>(INT_MAX)));
}

}  // namespace

std::string VykInstrument::handleCustomAction(const std::string& action, const std::vector<std::string>& arguments) {
    if (action == "getVersion") return "1.0.0.6224";

    if (action == "savePreset") {
        if (!arguments.empty()) setProgramName(arguments[0]);
        saveUserProgram();
        return std::string();
    }

    if (action == "sendMidiCC") {
        int channel = 0;
        int controller = 0;
        float value = 0.0f;
        if (arguments.size() == 3 && readInt(arguments[0], channel) && readInt(arguments[1], controller) &&
            readFloat(arguments[2], value)) {
            // The data bytes are masked to seven bits, as the script API's
            // own MIDI requests are: a controller or value out of range
            // never reaches the host as a status byte.
            if (PluginEvents* hub = getPluginEvents())
                hub->addMidiCCRequested.notify(
                    nullptr, ScriptApi::midiRequest(byteOf(channel), byteOf(controller),
                                                    byteOf(controllerValueOf(value))));
        }
        return std::string();
    }

    if (action == "sendPitchBend") {
        float bend = 0.0f;
        if (arguments.size() == 3 && readFloat(arguments[0], bend)) {
            if (PluginEvents* hub = getPluginEvents()) hub->addPitchBendRequested.notify(this, bend);
        }
        return std::string();
    }

    if (action == "setPitchBendRange") {
        int semitones = 0;
        if (arguments.size() == 1 && readInt(arguments[0], semitones)) {
            // A range out of bounds changes nothing; the answer says why.
            try {
                setPitchBendRanges(semitones, semitones);
            } catch (const Corvane::Json::OutOfRange& refused) {
                return refused.what();
            }
        }
        return std::string();
    }

    if (action == "getAllLayers") {
        std::string result = "{";
        bool first = true;
        for (VykLayer* layer : layers->units()) {
            if (!first) result += ",";
            result += layer->getBracketedUid();
            first = false;
        }
        return result + "}";
    }

    if (action == "findAll") {
        if (arguments.size() != 1) return "{}";
        const std::string& pattern = arguments[0];
        const bool suffix = !pattern.empty() && pattern[0] == '*';
        const std::string tail = suffix ? pattern.substr(1) : pattern;
        // A copy: a module made or removed by whoever reads the answer does
        // not disturb the walk.
        const std::map<std::string, Corvane::InternalPlugin*> names = pluginsRegistry.map();
        std::string result = "{";
        bool first = true;
        for (const auto& entry : names) {
            const std::string& name = entry.first;
            bool match = false;
            if (!suffix)
                match = name == pattern;
            else
                match = name.size() >= pattern.size() &&
                        name.compare(name.size() - tail.size(), tail.size(), tail) == 0;
            if (!match) continue;
            if (!first) result += ",";
            result += "[" + name + "]";
            first = false;
        }
        return result + "}";
    }

    return std::string();
}

// --- Output display source ---------------------------------------------------------------------

int VykInstrument::getNumWaveforms() { return 2; }

std::string VykInstrument::getWaveformName(int index) {
    if (index == 0) return "Left";
    if (index == 1) return "Right";
    return std::string();
}

Corvane::SampleProvider* VykInstrument::getWaveformProvider(int /*index*/, int count, int /*cycles*/) {
    // As every source does, `count` is the number of values asked for (a
    // waveform view asks one per column): here frames of both channels. A
    // record of the output has no cycles.
    Corvane::VstPlugin* plugin = getMainVst();
    return new OutputWaveformSource(plugin ? plugin->getOutputVuMeterProvider() : nullptr, count);
}

VykInstrument::OutputWaveformSource::OutputWaveformSource(Corvane::VuMeterProvider* provider, int frames)
    : provider(provider), ring(frames > 0 ? 2 * static_cast<std::size_t>(frames) : 0, 0.0f) {
    if (provider) provider->addVuMeterClient(this);
}

VykInstrument::OutputWaveformSource::~OutputWaveformSource() {
    if (provider) provider->removeVuMeterClient(this);
}

std::uint64_t VykInstrument::OutputWaveformSource::getNumberOfSamples() const { return ring.size(); }

float VykInstrument::OutputWaveformSource::getSample(unsigned long i) const {
    if (ring.empty()) return 0.0f;
    const std::size_t position =
        (head + 2 * static_cast<std::size_t>(i) + static_cast<std::size_t>(getCurrentChannel() & 1)) % ring.size();
    return ring[position];
}

int VykInstrument::OutputWaveformSource::getNumChannels() const { return 2; }

void VykInstrument::OutputWaveformSource::vuMeterUpdated(Corvane::VuMeterProvider* /*provider*/,
                                                         const Corvane::VuMeterProcessor::VuMeterData& data) {
    if (ring.empty()) return;
    ring[head] = data.valueAt(0);
    ring[head + 1] = data.valueAt(1);
    head = (head + 2) % ring.size();
}

void VykInstrument::OutputWaveformSource::vuMeterProviderDeleted(Corvane::VuMeterProvider* gone) {
    // A source that outlives the meter must not reach it again.
    if (gone == provider) provider = nullptr;
}

}  // namespace Vyk
