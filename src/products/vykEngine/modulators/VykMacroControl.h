#pragma once
// The macro control "lMAC": four outputs "V1" to "V4" whose values are four
// of its own parameters, each smoothed at the control rate. A user or a
// script sets the parameters; links carry the outputs on. It makes no sound.
//
// Macro i (0 to 3) is parameter 7 + i ("V1" to "V4", default 0), output i,
// and the settings keys ending in i + 1:
//   "k1"  integer  0   type; 3 makes the parameter bipolar, other values
//                      only travel with the state
//   "d1"  string   ""  JSON text of an array of display values: the
//                      parameter shows element trunc((n - 1) value + 0.4999)
//                      of the n (an integer as its decimal text, a string as
//                      itself, anything else the default display); an empty
//                      list, or a text that is no JSON array, the default
//                      display
//   "s1"  string   ""  a script, run on the UI thread each time a voice
//                      receives a value of 0.5 or more for the macro (every
//                      such change, and every voice start while it stands
//                      there)
//   "t1"  number   0   smoothing time in ms (an integer is taken too); 0
//                      makes the output follow the parameter at once
// A key of another JSON type keeps its default, like a missing key.
//
// A macro is a user's control (UserControls.h): a target that glides what
// a user changes asks its outputs as they were at the tick before.
//
// Smoothing: each voice has one dezipper per macro with the pole
// exp(-2 pi / (t 0.001 K)), K the control ticks per second; it moves toward
// its target once per control tick (while "Freeze" is off) and lands on it
// exactly. A voice starts at the current values without a glide; a settings
// change makes every voice's outputs jump to their targets. A time that is
// negative or not a number smooths nothing (a pole above 1 would diverge).
//
// Threads: parameters may change on any thread; the voice hands the new
// targets to its control ticks through atomics. A script never runs on the
// audio thread: from any other thread than the UI thread the request goes
// through the plug-in object's audio-to-UI ring (no lock, no allocation)
// and the script text is read and run when the UI thread takes it.

#include "src/products/vykEngine/VykModulator.h"
#include "src/products/vykEngine/modulators/UiThreadCall.h"
#include "src/vstkit/audioDsp/Dezipper.h"

#include <picojson.h>

#include <atomic>
#include <cstdint>
#include <string>

namespace Vyk {

class VykMacroControl : public VykModulator {
public:
    class Voice;
    class VykMacroControlSettings;

    static const VykPluginInfo _pluginInfo;  // "lMAC", "Macro", "Utility", 0x1e

    static constexpr int kNumMacros = 4;
    static constexpr int kFirstMacroParameter = 7;
    static constexpr int kNumParameters = 11;
    // The macro type that makes its parameter bipolar.
    static constexpr std::int64_t kBipolarType = 3;
    // The steps of a macro without display values.
    static constexpr int kDefaultNumSteps = 100;

    VykMacroControl(Corvane::InternalPluginRegistry* registry, const std::string& uid);
    ~VykMacroControl() override;

    std::string getPath() const override;
    std::string getName() const override;
    int getNumParameters() const override;
    // "V1" to "V4"; the modulator's below 7.
    std::string getParameterName(int index) const override;
    float getDefaultParameterValue(int index) const override;
    // 7 to 10 while the macro's type is 3; the modulator's for 0 to 6.
    bool isParameterBipolar(int index) const override;
    // 7 to 10 from the display lists (see above); the frame's for the rest.
    std::string getParameterDisplay(int index, float value) const override;
    // Macro i's parameter is in effect while an enabled link carries output
    // i on; the others always.
    bool isParameterInEffect(int index) const override;
    // Renders nothing.
    void render(float** inputs, float** outputs, int offset, int frames) override;
    Corvane::IVoiceManager* createVoiceManager() override;
    const VykPluginInfo& getPluginInfo() const override;
    // Every voice, playing and pooled, gets pluginSettingsChanged().
    void settingsClosed() override;
    // 4, named after the parameters; true.
    int getNumModulatorOutputs() const override;
    std::string getModulatorOutputName(int output) const override;
    bool canCustomizeModulatorOutputNames() const override;

    // Macro i's type as an int (0 for an index outside 0 to 3).
    int getMacroControlType(int i) const;
    // The size of display list i minus 1, or 100 for an empty list (and for
    // an index outside 0 to 3).
    int getMacroControlNumSteps(int i) const;
    // Smoothing time i in milliseconds (0 outside 0 to 3).
    float getDezipperSmoothingTime(int i) const;
    // Runs script i when it is not empty: raises the hub's executeJavascript
    // with this module as sender and the text, at once on the UI thread,
    // else when the UI thread takes the request from the ring. Nothing for an
    // index outside 0 to 3, or without a hub.
    void triggerOptionalScript(int i);

    VykMacroControlSettings& getMacroSettings() const { return *macroSettings; }

private:
    // The UI thread's part of a script request.
    void runOptionalScript(int i);

    VykMacroControlSettings* macroSettings;  // owned through the module's settings
    UiThreadCall* scriptCall;                // released, never deleted, when the module goes
};

class VykMacroControl::VykMacroControlSettings : public VykPlugin::Settings {
public:
    VykMacroControlSettings();

    using VykPlugin::Settings::getState;
    using VykPlugin::Settings::setState;

    // The sixteen keys, into `state` made an object.
    void getState(picojson::value& state) override;
    // reset(), then each present key of its type ("t" as a number or an
    // integer), then the display lists; true. A value that is not an object
    // changes nothing: false.
    bool setState(const picojson::value& state) override;
    // Types 0, texts and scripts "", times 0, empty display lists.
    void reset() override;
    // Display list i from its text: the elements of the JSON array it holds,
    // else empty. Nothing for an index outside 0 to 3.
    void initDisplayArray(unsigned long i);

    // Each getter answers the default for an index outside 0 to 3, and each
    // setter changes nothing there.
    std::int64_t getType(int i) const;
    void setType(int i, std::int64_t type);
    const std::string& getDisplayText(int i) const;
    // Also rebuilds display list i.
    void setDisplayText(int i, const std::string& text);
    const std::string& getScript(int i) const;
    // A script set so is no longer the content's (scriptsFromContent).
    void setScript(int i, const std::string& text);
    // Whether the scripts came with a preset of the installed content
    // (ContentStateScope): they then run with the content's scripts, any
    // other apart (StateScripts.h). Set by setState.
    bool scriptsFromContent() const { return fromContent; }
    // Whether script i is not empty; safe to ask from any thread.
    bool hasScript(int i) const;
    float getTime(int i) const;
    void setTime(int i, float milliseconds);
    const picojson::array& getDisplayList(int i) const;

private:
    static bool isMacro(int i) { return i >= 0 && i < kNumMacros; }

    std::int64_t types[kNumMacros] = {};
    std::string displayTexts[kNumMacros];
    std::string scripts[kNumMacros];
    float times[kNumMacros] = {};
    // Derived from the display texts, never saved.
    picojson::array displayLists[kNumMacros];
    std::atomic<bool> scriptPresent[kNumMacros] = {};
    bool fromContent = false;
};

class VykMacroControl::Voice : public VykModulator::ModulatorVoice {
public:
    explicit Voice(Corvane::InternalSynth* module);
    ~Voice() override;

    // Output i (0 for other indices); within a UserControls::AsBefore
    // scope, output i as it was at the tick before the last.
    float getModulationValue(int output) override;
    // Each dezipper takes up its latest target and steps once; the outputs
    // follow.
    void tick() override;
    // Outputs at their defaults, the frame's start (every parameter passes
    // handleParameterChange), then the dezippers settle on the targets.
    void started() override;
    // resetDezippers().
    void pluginSettingsChanged() override;
    // Each output is at its latest target at once (the layer wakes after a
    // change that nothing sounded through), and a reset's settle that no
    // tick has taken yet lands there too, not on an older target.
    void settleSmoothing() override;
    // 7 to 10: the new target (and at once the output with no smoothing),
    // then, at 0.5 or more, the macro's script. Below 7: the frame's.
    void handleParameterChange(int index, float value) override;

    // The poles from the smoothing times at the control-tick rate; the
    // outputs jump to their targets, and the dezippers take the poles and
    // settle there at the next tick (at once during a start), before they
    // take up any newer target.
    void resetDezippers();

    // The dezipper of a macro as the ticks left it (audio thread).
    const Corvane::Dsp::Dezipper<float>& getDezipper(int i) const { return macros[i].dezipper; }

private:
    struct Macro {
        Corvane::Dsp::Dezipper<float> dezipper;
        std::atomic<float> target{0.0f};
        std::atomic<float> pole{0.0f};
        std::atomic<float> output{0.0f};
        // Where a pending settle puts the dezipper: the target at the reset
        // (a later target is smoothed from there).
        std::atomic<float> settleAt{0.0f};
        // The output as the last tick left it, and as the tick before did
        // (UserControls::AsBefore answers it).
        std::atomic<float> ticked{0.0f};
        std::atomic<float> before{0.0f};
    };

    VykMacroControl* getMacroControl() const { return static_cast<VykMacroControl*>(getModule()); }
    // The dezippers take their poles and settle on their targets.
    void settle();

    Macro macros[kNumMacros];
    std::atomic<bool> settlePending{false};
};

}  // namespace Vyk
