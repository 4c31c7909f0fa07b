// The instrument's script commands and the waveform display's source of the
// plug-in's output levels.

#include "src/products/vykEngine/VykInstrument.h"

#include "src/vstkit/VstPlugin.h"

#include <cstdio>
#include <map>

namespace Vyk {

namespace {

// What "%d" / "%f" read at the start of the text; false when nothing does.
bool readInt(const std::string& text, int& out) { return std::sscanf(text.c_str(), "%d", &out) == 1; }
bool readFloat(const std::string& text, float& out) { return std::sscanf(text.c_str(), "%f", &out) == 1; }

unsigned char byteOf(int value) { return static_cast<unsigned char>(value); }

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
            if (PluginEvents* hub = getPluginEvents())
                hub->addMidiCCRequested.notify(
                    nullptr, Corvane::LocalEvents::MidiBytes(byteOf(controller),
                                                             byteOf(static_cast<int>(value * 127.0f + 0.5f)),
                                                             byteOf(channel)));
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
        if (arguments.size() == 1 && readInt(arguments[0], semitones)) setPitchBendRanges(semitones, semitones);
        return std::string();
    }

    if (action == "getAllLayers") {
        std::string result = "{";
        Corvane::Mutex::ScopedLock guard(layers->getLock());
        bool first = true;
        for (VykLayer* layer : layers->getPlugins()) {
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

Corvane::SampleProvider* VykInstrument::getWaveformProvider(int /*index*/, int /*count*/, int frames) {
    Corvane::VstPlugin* plugin = getMainVst();
    return new OutputWaveformSource(plugin ? plugin->getOutputVuMeterProvider() : nullptr, frames);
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
