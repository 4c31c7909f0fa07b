#pragma once
// The effect group ("FX Group"): an effect that holds an ordered rack of
// child effects and a rack of child modulators, and routes its stereo input
// through the child effects in one of four modes, mixed with the dry input
// by "Dry/Wet":
//   0 "Parallel"       every active child on the input, outputs summed
//   1 "Feedback (//)"  two children on the input, with cross feedback
//   2 "Feedback (==)"  two children in series, with cross feedback
//   3 "Serial"         the active children one after the other
// Its modulators modulate its children as a layer's modulate the layer's
// modules.
//
// Parameters: the five of every effect, then
//    5 "Mode"           0    trunc(3x + 0.5) (shown as the mode's name)
//    6 "Feedback1"      0    feedback into the first child, 2x - 1
//    7 "Feedback1 Mix"  0    share of the second child's output in it
//    8 "Feedback2"      0    feedback into the second child, 2x - 1
//    9 "Feedback2 Mix"  1    share of the first child's output in it
//   10 "FX Mix"         0.5  share of the second child in the wet signal
//   11 "Silent Out"     0    on at 0.5: the group outputs silence (its
//                            children still run, e.g. sends inside it)
// 6 to 10 are bipolar for display and modulation.
//
// Program state: the module's, plus "fxs" (the effects rack, as a layer's)
// and "mods" (the modulators rack, an array).
//
// Children: every child records the group as its parent module, shares its
// owner layer and instrument, and follows its processing level (modulators
// only for levels other than 0). A child keeps a voice while bypassed. The
// group hears the hub's remove-module request at priority 10, before the
// instrument (200): its own uid removes its children first (effects, then
// modulators), a child's uid removes that child.
//
// Scripts: the group's class adds "getModuleByName(name)" (a child effect,
// else a child modulator, else null).
//
// Threads: everything here but the voices' render and krateProcessing runs
// on the UI thread (under the instrument lock for state loads); the racks
// are walked as published, without a lock (InternalPluginRack.h).

#include "src/products/vykEngine/EffectsStack.h"
#include "src/products/vykEngine/ModulatorsStack.h"
#include "src/products/vykEngine/VykEffect.h"
#include "src/products/vykEngine/VykLayerVoice.h"

#include <string>

struct duk_hthread;

namespace Vyk {

class PluginEvents;

class ParallelEffectChain : public VykEffect {
public:
    class Voice;

    static const VykPluginInfo _pluginInfo;
    static constexpr int kModeParameter = 5;
    static constexpr int kFeedback1Parameter = 6;
    static constexpr int kFeedback1MixParameter = 7;
    static constexpr int kFeedback2Parameter = 8;
    static constexpr int kFeedback2MixParameter = 9;
    static constexpr int kFxMixParameter = 10;
    static constexpr int kSilentOutParameter = 11;
    static constexpr int kNumChainParameters = 12;
    enum Mode { kParallel = 0, kFeedbackParallel = 1, kFeedbackSerial = 2, kSerial = 3 };
    // The priority at which groups hear the hub's remove-module request.
    static constexpr int kRemovePluginPriority = 10;
    static const char* const kEffectsKey;
    static const char* const kModulatorsKey;

    ParallelEffectChain(Corvane::InternalPluginRegistry* registry, const std::string& uid);
    // Stops a started group, then releases every child.
    ~ParallelEffectChain() override;

    using VykEffect::getProgramState;
    using VykEffect::setProgramState;

    const VykPluginInfo& getPluginInfo() const override;
    std::string getPath() const override;
    std::string getName() const override;
    int getNumParameters() const override;
    std::string getParameterName(int index) const override;
    float getDefaultParameterValue(int index) const override;
    bool isParameterBipolar(int index) const override;
    std::string getParameterDisplay(int index, float value) const override;
    Corvane::IVoiceManager* createVoiceManager() override;
    static int modeOf(float value);
    static const char* modeName(int mode);

    // The children's racks start on the hub, then the group; on the
    // engine's hub the group then hears the remove-module request.
    void start(Corvane::LocalEvents* events) override;
    // The request left, the group stopped, then its modulators and effects.
    void stop() override;
    // Child modulators', child effects', then the group's own tick.
    void krateProcessing() override;
    // The group, then its children.
    void followHostTempo(float bpm) override;
    void setOwnerLayer(VykLayer* layer) override;
    void setCurrentInstrument(VykInstrument* instrument) override;
    // Children follow (see above), then the group restarts at the level.
    void setProcessingLevel(ProcessingLevel level) override;
    void allNotesOff(char channel) override;
    void bend(char channel, float value) override;
    void sustainPedal(char channel, bool down) override;
    void shutup(bool fade) override;
    // To the children that take layer MIDI, then the group's own handling.
    void midiCC(char channel, unsigned char controller, unsigned char value) override;
    void aftertouch(char channel, unsigned char pressure) override;
    // Whether one of the modules the chain hands pressure to reads it.
    bool readsChannelPressure() const override;

    // A new child of the registered tag (uid empty: a new one), attached
    // and running; null, changing nothing, for an unknown tag.
    VykEffect* addEffect(const std::string& typeTag, const std::string& uid);
    VykModulator* addModulator(const std::string& typeTag, const std::string& uid);
    // The child effect, else the child modulator, with that instance name;
    // null when none has it.
    VykPlugin* scriptGetModuleByName(const std::string& name);

    // The module's program state plus "fxs" and "mods".
    void getProgramState(picojson::value& state, bool wholeState) const override;
    // keepIds false loads a copy with fresh uids (the instrument's). Then
    // the children follow the group's level and the child modulators
    // finish their links. False when a rack refused its entry or the
    // module's own state failed; what was loaded stays.
    bool setProgramState(const picojson::value& state, bool keepIds) override;
    bool setProgramStateInternal(const picojson::value& state, bool wholeState);

    // Handler of the hub's remove-module request (see above).
    void onRemovePluginRequested(const void* sender, const std::string& uid);
    // On a hub: one remove-module request per child effect, then per child
    // modulator. Off a hub: nothing.
    void clearAllWithNotification();

    // Registers the group's script class and "getModuleByName" (the module
    // script classes must be registered first).
    static void registerScripts(duk_hthread* heap);

    EffectsStack& getEffectsStack() { return effects; }
    ModulatorsStack& getModulatorsStack() { return modulators; }
    const EffectsStack& getEffectsStack() const { return effects; }
    const ModulatorsStack& getModulatorsStack() const { return modulators; }

private:
    void attach(VykPlugin& child);
    // start and stop but for the removal request, which the group keeps
    // hearing.
    void startWithMembers(Corvane::LocalEvents* events);
    void stopWithMembers();

    EffectsStack effects;
    ModulatorsStack modulators;
    // The hub the group was started on, whose request it hears; or null.
    PluginEvents* subscribedHub = nullptr;
    Corvane::LocalEvents* startedHub = nullptr;
    // clearAllWithNotification is removing every member.
    bool clearing = false;
};

// One instance of the group (per note at level 0, the only one otherwise):
// a macro voice that holds a voice of every child module and routes the
// input through the child effect voices in chunks of at most 128 frames.
class ParallelEffectChain::Voice : public MacroVoice<VykPlugin::VykVoice> {
public:
    static constexpr int kChunk = MacroVoiceBase::kBufferFrames;

    explicit Voice(Corvane::InternalSynth* module);
    ~Voice() override;

    // Feedback memory cleared, then the voice base's start.
    void started() override;
    // All sound off: the feedback memory and every child voice cleared, then the base's.
    void clearSound() override;
    // The feedback memory, the mode and the children's sound: every child
    // module's outgoing voice takes over its voice of `from`
    // (VykPlugin::takeOutgoingSound) and plays in its place here.
    void takeSoundOf(VykPlugin::VykVoice& from) override;
    // The children's outgoing voices let go, then the base's.
    void dropSound() override;
    // Every filter voice of the chain applies its modulations and settles.
    void settleSmoothing() override;
    // Going bypassed: the base's step, then the feedback memory cleared.
    void bypassChanged(bool bypassed) override;
    // 0 as every voice; 5 the mode; 11 Silent Out.
    void handleParameterChange(int index, float value) override;
    bool renderMix(float** in, float** out, int offset, int frames) override;
    virtual bool renderMixChunk(float** in, float** out, int offset, int frames);

    VykLayer* getLayer() override;
    EffectRack* getFiltersStack() override;
    ModulatorRack* getModulatorsStack() override;

    int getMode() const { return mode; }
    bool isSilentOut() const { return silentOut; }

private:
    ParallelEffectChain* chain() const { return static_cast<ParallelEffectChain*>(getModule()); }
    static bool isActive(VykPlugin::VykVoice* child);
    void renderMixParallel(float** in, int frames);
    void renderMixSerial(float** in, int frames);
    void renderMixFeedback(float** in, int frames, bool serial);
    void clearFeedback();

    float workLeft[kChunk];
    float workRight[kChunk];
    float* work[2];
    int mode = kParallel;
    bool silentOut = false;
    float y1[2] = {0.0f, 0.0f};
    float y2[2] = {0.0f, 0.0f};
};

}  // namespace Vyk
