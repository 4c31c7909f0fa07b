// ShellInstrument: the smallest product built the way the instrument is, on
// the framework's plug-in object. Its description (in the code) makes it a
// stereo synth rendering at twice the host rate (one decimator stage, or
// the count SHELL_INSTRUMENT_DECIMATORS names); its
// one host parameter, "Level", is the root synth's output level (default
// 0.8). When the host opens it, a root internal synth starts: sine voices at
// the MIDI note's pitch (A4 = 440 Hz), level × velocity / 127, with a 5 ms
// linear release. The host chunk is the synth's JSON state.

#include "src/vstkit/IVoice.h"
#include "src/vstkit/InternalSynth.h"
#include "src/vstkit/ParametersDescription.h"
#include "src/vstkit/PluginDescription.h"
#include "src/vstkit/VoiceManager.h"
#include "src/vstkit/VstPlugin.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>

namespace {

constexpr double kTwoPi = 6.283185307179586476925286766559;
constexpr double kReleaseSeconds = 0.005;
constexpr int kVoices = 16;

const char* const kDescription =
    "{\"vstid\":\"PlSh\",\"name\":\"Shell Instrument\",\"vendorName\":\"Plumrose Tests\","
    "\"productName\":\"Shell Instrument\",\"isSynth\":true,\"numInputs\":0,\"numOutputs\":2,"
    "\"numDecimators\":%d,\"hasOutputVu\":true}";

// The render tests choose the oversampling through the environment; one
// decimator stage unless SHELL_INSTRUMENT_DECIMATORS names another count.
int decimators() {
    const char* text = std::getenv("SHELL_INSTRUMENT_DECIMATORS");
    if (!text || !*text) return 1;
    const int n = std::atoi(text);
    return n < 0 ? 0 : n > 4 ? 4 : n;
}
const char* const kParameters = "[{\"n\":\"Level\",\"sn\":\"Lvl\"}]";

class ShellSynth;

class SineVoice : public Corvane::IVoiceWithFadeout {
public:
    explicit SineVoice(Corvane::InternalSynth* owner);

    void noteOn(char channel, unsigned char note, unsigned char velocity) override;
    void noteOff(char channel, unsigned char note, unsigned char velocity) override {
        IVoiceWithFadeout::noteOff(channel, note, velocity);
        releasing = true;
    }
    int getNumOutputs() const override { return 2; }
    bool renderMix(float** inputs, float** outputs, int offset, int frames) override;

private:
    double phase = 0, step = 0;
    float gain = 0, envelope = 0, releaseStep = 0;
    bool releasing = false;
};

class ShellSynth : public Corvane::InternalSynth {
public:
    explicit ShellSynth(Corvane::InternalPluginRegistry* registry) : InternalSynth(registry, "shellsynth") {}

    std::string getPath() const override { return "@ShellSynth"; }
    std::string getName() const override { return "Shell Synth"; }
    int getNumInputs() const override { return 0; }
    int getNumOutputs() const override { return 2; }
    int getNumParameters() const override { return 1; }
    std::string getParameterName(int) const override { return "Level"; }
    float getDefaultParameterValue(int) const override { return 0.8f; }
    void applyParameter(int, float value) override { level = value; }
    void updateSampleRate(float) override {}
    void updateBlockSize(int) override {}

    Corvane::IVoiceManager* createVoiceManager() override {
        auto* manager = new Corvane::VoiceManager<SineVoice>(getNumOutputs(), kVoices);
        manager->initVoices(this);
        return manager;
    }
    void start(Corvane::LocalEvents* hub) override {
        InternalSynth::start(hub);
        if (!getVoiceManager()) setVoiceManager(createVoiceManager());
    }

    float level = 0.8f;
};

SineVoice::SineVoice(Corvane::InternalSynth* owner) : IVoiceWithFadeout(owner) {}

void SineVoice::noteOn(char channel, unsigned char note, unsigned char velocity) {
    IVoiceWithFadeout::noteOn(channel, note, velocity);
    const auto* synth = static_cast<const ShellSynth*>(owner);
    const double rate = synth->getSampleRate();
    phase = 0;
    step = kTwoPi * 440.0 * std::pow(2.0, (note - 69) / 12.0) / rate;
    gain = synth->level * velocity / 127.0f;
    envelope = 1.0f;
    releaseStep = static_cast<float>(1.0 / (kReleaseSeconds * rate));
    releasing = false;
}

bool SineVoice::renderMix(float**, float** outputs, int offset, int frames) {
    for (int i = offset; i < offset + frames; ++i) {
        if (releasing) {
            envelope -= releaseStep;
            if (envelope <= 0.0f) return false;
        }
        const float v = gain * envelope * getFadeout() * static_cast<float>(std::sin(phase));
        phase += step;
        if (phase > kTwoPi) phase -= kTwoPi;
        outputs[0][i] += v;
        outputs[1][i] += v;
    }
    return !isFadeoutDone();
}

Corvane::JsonPluginDescription& description() {
    static auto* d = [] {
        char text[512];
        std::snprintf(text, sizeof text, kDescription, decimators());
        return new Corvane::JsonPluginDescription(text);
    }();
    return *d;
}

Corvane::JsonParametersDescription& parameters() {
    static auto* p = [] {
        auto* table = new Corvane::JsonParametersDescription();
        static_cast<Corvane::Serializable&>(*table).setState(std::string(kParameters));
        return table;
    }();
    return *p;
}

class ShellInstrument : public Corvane::VstPlugin {
public:
    explicit ShellInstrument(audioMasterCallback host)
        : VstPlugin(host, nullptr, &description(), &parameters(), nullptr) {}

    ~ShellInstrument() override {
        setRootPlugin(nullptr);
        synth.reset();
    }

    // Playback starts: the root synth is made and started.
    void open() override {
        synth.reset(new ShellSynth(&registry));
        synth->start(getEvents());
        setRootPlugin(synth.get());
    }

private:
    Corvane::InternalPluginRegistry registry;
    std::unique_ptr<ShellSynth> synth;
};

}  // namespace

VST_EXPORT AEffect* VSTPluginMain(audioMasterCallback audioMaster) {
    if (!audioMaster || audioMaster(nullptr, audioMasterVersion, 0, 0, nullptr, 0) == 0) return nullptr;
    try {
        return (new ShellInstrument(audioMaster))->getAeffect();
    } catch (...) {
        return nullptr;
    }
}
