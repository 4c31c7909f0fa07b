#pragma once
// The bus send: an effect that leaves its signal unchanged and adds a copy of
// it, scaled by a smoothed send gain, into the input of one effect bus of its
// instrument. It can sit wherever an effect sits (a layer's stacks, a layer
// voice, an effect group, the instrument, a bus).
//
// Parameters: the five of every effect, then
//   5 "Amount"  default 0   send gain = Amount x built-in gain (linear)
// Every parameter shows the framework's generic display ("%d" of value x
// 100), "Bypass" included. "Tempo sync" and "Dry/Wet" have no effect.
//
// Settings ("pluginSettings"):
//   "gainScale"  number  6   the send gain at full Amount, in dB
//   "dezipper"   number  0   smoothing time of the send gain, in ms
//
// State: the effect's state plus "busNumber" (integer, default 0): the
// position of the target bus in the instrument's bus list.
//
// Bus removal (the hub's remove-bus request, heard at priority 0 before the
// instrument deletes the bus at 10): a send on the removed bus asks the hub
// to remove the send itself; a send on a later bus moves down by one, so it
// keeps feeding the same bus once the gap has closed.
//
// A send whose number names no bus of its instrument (or that has no
// instrument) sends nothing and still passes its signal on.

#include "src/products/vykEngine/VykEffect.h"
#include "src/vstkit/audioDsp/Dezipper.h"

#include <atomic>
#include <string>

namespace Vyk {

class EffectsBus;
class EffectsBusList;
class PluginEvents;

class BusSendEffect : public VykEffect {
public:
    class Voice;
    class BusSendSettings;

    static const VykPluginInfo _pluginInfo;
    static constexpr int kAmountParameter = 5;
    static constexpr int kNumBusSendParameters = 6;
    // The priority at which sends hear the hub's remove-bus request (the
    // instrument's handler comes after them).
    static constexpr int kRemoveBusPriority = 0;
    static const char* const kBusNumberKey;

    // On `registry` under `uid`: bus number 0, settings at their defaults.
    BusSendEffect(Corvane::InternalPluginRegistry* registry, const std::string& uid);
    // Stops the send when it is still started (leaving the hub's request),
    // then the settings and the module base go.
    ~BusSendEffect() override;

    using VykEffect::getState;
    using VykEffect::setState;

    const VykPluginInfo& getPluginInfo() const override;
    std::string getPath() const override;
    std::string getName() const override;
    int getNumParameters() const override;
    std::string getParameterName(int index) const override;
    float getDefaultParameterValue(int index) const override;
    // The framework's generic display for every index.
    std::string getParameterDisplay(int index, float value) const override;
    Corvane::IVoiceManager* createVoiceManager() override;

    // The module base's start; on the engine's hub the send then hears the
    // remove-bus request.
    void start(Corvane::LocalEvents* events) override;
    // Leaves the remove-bus request, then the module base's stop.
    void stop() override;
    // Also finds the instrument's bus list for the voices.
    void setCurrentInstrument(VykInstrument* instrument) override;

    // The module state plus "busNumber".
    void getState(picojson::value& state) const override;
    // The module state; once accepted, "busNumber" (0 when missing). The
    // module base's answer.
    bool setState(const picojson::value& state) override;

    // The handler of the hub's remove-bus request.
    void onRemoveBusRequested(const void* sender, const int& busIndex);

    // The settings' two values.
    float getBuiltInGain() const;
    float getDezipperTime() const;
    // The instrument's bus at the bus number, or null.
    EffectsBus* getBus() const;
    int getBusNumber() const { return busNumber.load(std::memory_order_relaxed); }
    void setBusNumber(int number) { busNumber.store(number, std::memory_order_relaxed); }
    // The bus list of the current instrument, or null.
    EffectsBusList* getBusList() const { return busList.load(std::memory_order_relaxed); }

private:
    std::atomic<int> busNumber{0};
    std::atomic<EffectsBusList*> busList{nullptr};
    // The hub whose remove-bus request the send hears, or null.
    PluginEvents* subscribedHub = nullptr;
};

class BusSendEffect::BusSendSettings : public VykPlugin::Settings {
public:
    static constexpr float kDefaultGainScale = 6.0f;
    static constexpr float kDefaultBuiltInGain = 1.9952623f;
    static constexpr float kDefaultDezipper = 0.0f;

    using VykPlugin::Settings::getState;
    using VykPlugin::Settings::setState;

    // Writes "gainScale" and "dezipper" into the object.
    void getState(picojson::value& state) override;
    // The defaults, then the keys that are numbers; the built-in gain
    // follows the gain scale. True.
    bool setState(const picojson::value& state) override;
    void reset() override;

    float gainScale = kDefaultGainScale;
    // 10^(gainScale / 20).
    float builtInGain = kDefaultBuiltInGain;
    // Milliseconds.
    float dezipper = kDefaultDezipper;
};

// One send: adds input x gain into the bus input at the frames it renders,
// then passes the input on. The gain glides to Amount x built-in gain over
// the settings' dezipper time; a new voice and a settings change start at
// the gain without a glide. The voice does not look at the module's bypass:
// its callers do not run it while bypassed.
class BusSendEffect::Voice : public VykPlugin::VykVoice {
public:
    explicit Voice(Corvane::InternalSynth* module);
    ~Voice() override;

    // Index 5 gives the gain a new target; index 0 as every voice; the rest
    // changes nothing.
    void handleParameterChange(int index, float value) override;
    // The voice base's start, then the gain lands on its target.
    void started() override;
    // The send's gain at its target.
    void settleSmoothing() override;
    // The target from the (new) built-in gain, the (new) smoothing time, and
    // the gain lands on its target.
    void pluginSettingsChanged() override;
    int getNumOutputs() const override { return 2; }
    // True: a send never ends by itself.
    bool renderMix(float** in, float** out, int offset, int frames) override;

    float getGain() const { return static_cast<float>(gain.current); }
    float getGainTarget() const { return static_cast<float>(gain.target); }
    bool isGainSettled() const { return gain.isDone(); }

private:
    BusSendEffect* getSend() const { return static_cast<BusSendEffect*>(getModule()); }
    void updateCoefficient();

    // The smoother of the send gain. In double, so that its aim 1e-10 past
    // the target really lies beyond it and the glide ends by crossing it.
    Corvane::Dsp::Dezipper<double> gain;
};

}  // namespace Vyk
