#pragma once
// A small engine module for the module-base tests: five parameters (the
// base's three, then "Level" (default 0.5) and "Colour" (default 0.25)), a
// voice that writes a constant level (its modulated "Level" times the
// velocity) into every output while its module runs, and records what it is
// told. Its class record, settings, preset-parameter sets and tempo
// behaviour are set per instance. A modulation source with a value set by
// hand drives links.

#include "src/products/vykEngine/PluginEvents.h"
#include "src/products/vykEngine/VykPlugin.h"
#include "src/products/vykEngine/VykProject.h"
#include "src/vstkit/Modulation.h"

#include "ContentFixture.h"
#include "support/TestPluginHost.h"

#include <memory>

#include <string>
#include <utility>
#include <vector>

namespace EngineTest {

// Two integer settings "a" (default 5) and "b" (default 6).
class TestSettings : public Vyk::VykPlugin::Settings {
public:
    void getState(picojson::value& state) override {
        Corvane::Json::set(state, "a", a);
        Corvane::Json::set(state, "b", b);
    }
    bool setState(const picojson::value& state) override {
        if (!state.is<picojson::object>()) return false;
        ++setStateCalls;
        Corvane::Json::read(state, "a", a);
        Corvane::Json::read(state, "b", b);
        return true;
    }
    void reset() override {
        ++resetCalls;
        a = 5;
        b = 6;
    }

    long a = 5;
    long b = 6;
    int resetCalls = 0;
    int setStateCalls = 0;
};

class TestModule : public Vyk::VykPlugin {
public:
    class Voice;

    static constexpr int kLevel = 3;
    static constexpr int kColour = 4;

    TestModule(Corvane::InternalPluginRegistry* registry, const std::string& uid) : VykPlugin(registry, uid) {}

    const Vyk::VykPluginInfo& getPluginInfo() const override { return info; }
    std::string getPath() const override { return info.tag; }
    std::string getName() const override { return info.name; }
    int getNumInputs() const override { return 2; }
    int getNumOutputs() const override { return 2; }
    Corvane::IVoiceManager* createVoiceManager() override;

    int getNumParameters() const override { return 5; }
    std::string getParameterName(int index) const override {
        if (index == kLevel) return "Level";
        if (index == kColour) return "Colour";
        return VykPlugin::getParameterName(index);
    }
    float getDefaultParameterValue(int index) const override {
        if (index == kLevel) return 0.5f;
        if (index == kColour) return 0.25f;
        return VykPlugin::getDefaultParameterValue(index);
    }

    bool canBeSyncedToTempo() const override { return syncable; }
    void tempoSyncChanged() override { ++tempoSyncChangedCalls; }
    void tempoChanged(float bpm) override { tempos.push_back(bpm); }
    void refreshEditor() override { ++refreshCalls; }

    std::size_t getNumPresetParameters() const override { return presetSets.size(); }
    std::string getPresetParametersName(std::size_t i) const override {
        return i < presetSets.size() ? presetSets[i].first : std::string();
    }
    std::string getPresetParameters(std::size_t i) const override {
        return i < presetSets.size() ? presetSets[i].second : std::string();
    }

    void jsonParseError(const std::string& message) override { parseErrors.push_back(message); }

    // Gives the module a settings object.
    TestSettings* withSettings() {
        settings.reset(new TestSettings);
        return static_cast<TestSettings*>(settings.get());
    }

    // The voice at a position of the pool (playing or not).
    Voice& poolVoice(std::size_t i) const;
    // A playing voice.
    Voice& playingVoice(std::size_t i) const;
    int playing() const { return getVoiceManager() ? getVoiceManager()->getNumPlayingVoices() : -1; }
    std::size_t capacity() const { return getVoiceManager() ? getVoiceManager()->getCapacity() : 0; }

    Vyk::VykPluginInfo info{"@TestModule", "Test module", "Tests",
                            Vyk::VykPluginInfo::kAllowsLevelVoice | Vyk::VykPluginInfo::kAllowsLevelLayer};
    bool syncable = true;
    int tempoSyncChangedCalls = 0;
    std::vector<float> tempos;
    int refreshCalls = 0;
    std::vector<std::pair<std::string, std::string>> presetSets;
    std::vector<std::string> parseErrors;
};

class TestModule::Voice : public Vyk::VykPlugin::VykVoice {
public:
    explicit Voice(Corvane::InternalSynth* module) : VykVoice(module) {}

    void handleParameterChange(int index, float value) override {
        changes.emplace_back(index, value);
        VykVoice::handleParameterChange(index, value);
    }
    void bypassChanged(bool bypassed) override {
        bypassCalls.push_back(bypassed);
        VykVoice::bypassChanged(bypassed);
    }
    void pluginSettingsChanged() override { ++settingsChangedCalls; }
    void pluginStateLoaded() override { ++stateLoadedCalls; }
    void tempoChanged(float bpm) override { tempos.push_back(bpm); }
    void tempoSyncChanged(bool synced) override { tempoSyncs.push_back(synced); }
    void started() override {
        changes.clear();
        VykVoice::started();
    }
    void krateProcessing() override {
        ++ticks;
        VykVoice::krateProcessing();
    }

    int getNumOutputs() const override { return 2; }
    // Level × velocity into both channels while the module runs, faded by
    // the voice's fade-out; plays while its key is held and its fade-out
    // has not ended.
    bool renderMix(float** inputs, float** outputs, int offset, int frames) override {
        (void)inputs;
        const bool silent = getModule()->isBypassed();
        const float level = getModulatedParameterValue(kLevel) * static_cast<float>(velocity) / 127.0f;
        for (int i = offset; i < offset + frames; ++i) {
            const float g = getFadeout();
            if (silent) continue;
            outputs[0][i] += g * level;
            outputs[1][i] += g * level;
        }
        return noteIsOn && !isFadeoutDone();
    }

    std::vector<std::pair<int, float>> changes;
    std::vector<bool> bypassCalls;
    std::vector<float> tempos;
    std::vector<bool> tempoSyncs;
    int settingsChangedCalls = 0;
    int stateLoadedCalls = 0;
    int ticks = 0;
};

inline Corvane::IVoiceManager* TestModule::createVoiceManager() { return newVoiceManager<Voice>(); }

inline TestModule::Voice& TestModule::poolVoice(std::size_t i) const {
    return *static_cast<Voice*>(getVoiceManager()->getPoolVoice(i));
}

inline TestModule::Voice& TestModule::playingVoice(std::size_t i) const {
    return *static_cast<Voice*>(getVoiceManager()->getPlayingVoice(i));
}

// Modules on an engine hub with a project (control rate 128) and a plug-in
// object (48000 Hz, 256 frames, 120 BPM) behind it, in a temporary content
// root.
class ModuleTest : public ContentTest {
protected:
    std::unique_ptr<TestModule> make(const std::string& uid, Vyk::ProcessingLevel level = Vyk::kPerVoiceLevel) {
        auto module = std::make_unique<TestModule>(&registry, uid);
        module->setProcessingLevel(level);
        return module;
    }
    std::unique_ptr<TestModule> started(const std::string& uid, Vyk::ProcessingLevel level = Vyk::kPerVoiceLevel) {
        auto module = make(uid, level);
        module->start(&hub);
        return module;
    }

    TestSupport::TestPluginHost host{48000.0f, 256};
    Vyk::PluginEvents hub{host.plugin()};
    Vyk::VykProject project{&hub};
    Corvane::InternalPluginRegistry registry;
};

// A modulation source whose every output is `value`.
class TestSource : public Corvane::ModulationSource {
public:
    float getModulationValue(int output) override {
        (void)output;
        return value;
    }
    float value = 0.0f;
};

}  // namespace EngineTest
