#pragma once
// A small internal plug-in for tests: it records what block processing,
// parameter changes and rate changes ask of it. The audio-thread log is a
// fixed array, so recording allocates nothing.

#include "src/vstkit/InternalPlugin.h"

#include <array>
#include <cmath>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace TestUnits {

struct Call {
    enum Kind { Render, RenderMix, Tick, NoteOn, NoteOff };
    Kind kind;
    int a = 0;  // offset, or note
    int b = 0;  // frames, or velocity
    bool operator==(const Call& o) const { return kind == o.kind && a == o.a && b == o.b; }
};

inline std::ostream& operator<<(std::ostream& out, const Call& c) {
    static const char* names[] = {"render", "renderMix", "tick", "noteOn", "noteOff"};
    return out << names[c.kind] << "(" << c.a << ", " << c.b << ")";
}

// What a unit of this kind is: its factory key, display name, parameters.
struct Kind {
    std::string path = "@Recording";
    std::string name = "Recording";
    int numParameters = 2;
    std::vector<bool> bipolar;  // per parameter; missing: unipolar
};

class RecordingUnit : public Corvane::InternalPlugin {
public:
    RecordingUnit(Corvane::InternalPluginRegistry* registry, const std::string& uid, Kind kind = Kind())
        : InternalPlugin(registry, uid), kind(std::move(kind)) {}

    // --- what the unit is
    std::string getPath() const override { return kind.path; }
    std::string getName() const override { return kind.name; }
    int getNumInputs() const override { return 0; }
    int getNumOutputs() const override { return 2; }
    int getNumParameters() const override { return kind.numParameters; }
    std::string getParameterName(int index) const override { return "p" + std::to_string(index); }
    bool isParameterBipolar(int index) const override {
        return index >= 0 && static_cast<size_t>(index) < kind.bipolar.size() && kind.bipolar[index];
    }
    int getControlRate() const override { return controlRateToUse; }

    // --- parameters: with shapeParameter1, parameter 1 is quantised to
    // tenths and squared on its way to the sound
    void quantizeParameterValue(int index, float& value) override {
        if (shapeParameter1 && index == 1)
            value = std::round(value * 10.0f) / 10.0f;
    }
    void modifyParameterValue(int index, float& value) override {
        if (shapeParameter1 && index == 1)
            value = value * value;
    }
    void applyParameter(int index, float value) override { applied.emplace_back(index, value); }

    void updateSampleRate(float rate) override { sampleRates.push_back(rate); }
    void updateBlockSize(int size) override { blockSizes.push_back(size); }

    // --- audio thread
    void render(float**, float**, int offset, int frames) override { record({Call::Render, offset, frames}); }
    void renderMix(float**, float**, int offset, int frames) override { record({Call::RenderMix, offset, frames}); }
    void krateProcessing() override { record({Call::Tick, 0, 0}); }
    void noteOn(char, unsigned char note, unsigned char velocity) override { record({Call::NoteOn, note, velocity}); }
    void noteOff(char, unsigned char note, unsigned char velocity) override {
        record({Call::NoteOff, note, velocity});
    }

    // --- editor
    VSTGUI::CView* createEditor() override { return makeEditor ? makeEditor() : nullptr; }
    void refreshEditor() override { ++refreshes; }
    void jsonParseError(const std::string& message) override { parseErrors.push_back(message); }
    void saveData(SaveFlags flags) override { savedWith.push_back(flags); }

    std::vector<Call> calls() const { return std::vector<Call>(log.begin(), log.begin() + logged); }
    void clearCalls() { logged = 0; }

    Kind kind;
    int controlRateToUse = 0;
    bool shapeParameter1 = false;
    std::vector<std::pair<int, float>> applied;
    std::vector<float> sampleRates;
    std::vector<int> blockSizes;
    std::vector<std::string> parseErrors;
    std::vector<SaveFlags> savedWith;
    int refreshes = 0;
    VSTGUI::CView* (*makeEditor)() = nullptr;

private:
    void record(const Call& call) {
        if (logged < log.size())
            log[logged++] = call;
    }
    std::array<Call, 64> log{};
    size_t logged = 0;
};

}  // namespace TestUnits
