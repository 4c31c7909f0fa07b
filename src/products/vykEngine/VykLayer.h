#pragma once
// One sound layer of an instrument.
//
// A layer owns the modules that make its sound, sorted into stacks:
//   oscillators        the sound sources (the sampler among them), user order
//   effectsUiStack     every effect in user order ("fxs"), not owning
//   modulatorsUiStack  every modulator in user order ("mods"), not owning
//   preFaderEffects    effects at level 1: once, on the mixed voices, before
//                      level and pan
//   postFaderEffects   effects at level 2 (and above): after level and pan
//   voiceEffects       effects at level 0: one instance per layer voice
//   voiceModulators    modulators at level 0: one instance per layer voice
//   globalModulators   modulators at any other level: once for the layer
//   midiPlayers        MIDI players in front of the layer's voices
// The three effect level stacks together hold exactly the effects of the
// effects UI stack, each in the stack of its level, in UI order; the two
// modulator level stacks likewise. The layer owns what its level stacks, its
// oscillators and its players hold.
//
// It plays every note through a layer voice (Vyk::Voice, VykLayerVoice.h)
// from a pool of 96, which obtains one voice of every oscillator, per-voice
// effect and per-voice modulator and one of the layer's global oscillator
// parameters, links them, renders them in chunks of 128 frames and shapes
// them with the layer's main envelope.
//
// Parameters (15, values 0..1): 0 "Bypass" (1), 1 "Tempo sync" (0),
// 2 "Unused" (0), 3 "Level" (1), 4 "Pan" (0.5, bipolar), 5 "Solo" (0; soloed
// at 0.5 and above), 6 "Global Pitch" (0.5), 7 to 14 "Unused" (0).
//
// Settings ("pluginSettings", LayerSettings below): polyphony, exclusive
// zone, global transpose and pitch-shift ranges, always playing, level
// smoothing time.
//
// Layer entry in presets, beyond the module entry of the module base:
//   "oscs"                array    the oscillator stack
//   "midiPlayers"         array    the MIDI player stack
//   "fxs"                 object   the effects UI stack ({"a": [...]}; a
//                                  bare array is read too)
//   "mods"                array    the modulators UI stack
//   "mainEnv"             string   uid of the main envelope, "" for none;
//                                  read only among the per-voice modulators
//   "oscGlobalParameters" object   the global oscillator parameters' module
//                                  state; missing: defaults
// Read only (older writers): "filters" (per-voice effects, then "fxs" holds
// the pre-fader ones), "gmods" (layer-wide modulators, then "mods" holds the
// per-voice ones), top-level integers "polyphony" and "exclusiveZone".
// A key of another JSON type counts as missing.
//
// Rendering (audio thread, inside the instrument's lock): render() runs the
// MIDI players' scheduled events, the layer-wide modulators, the voices, the
// pre-fader effects, level and pan (smoothed per sample, also over what the
// pre-fader effects sound after the voices), the post-fader effects and the meter; krateProcessing() once per
// control tick glides the bend, ticks every module and voice and applies the
// modulations of the layer's own parameters. Nothing on that road allocates,
// except the modulation links a note start makes.
//
// The instrument gives every layer itself twice: setCurrentInstrument (the
// modules' instrument) and setLayerInstrument (what the layer asks of it:
// bend range, transpose, exclusive zones, global modulators, uid renewal).
//
// Threads: construction, start, stop, state, module management and custom
// actions on the UI thread; MIDI, rendering and control ticks on the audio
// thread; setParameter on any thread. The audio thread walks the stacks as
// published, without a lock (InternalPluginRack.h); what it alone touches
// while it renders (the voice manager's polyphony, the voices of a module
// that goes) the UI thread changes between two blocks
// (LayerInstrument::runBetweenBlocks).

#include "src/products/vykEngine/Tunables.h"
#include "src/products/vykEngine/VykOsc.h"
#include "src/products/vykEngine/VykPlugin.h"
#include "src/vstkit/VuMeterProvider.h"
#include "src/vstkit/VuMeterProviderInterface.h"
#include "src/vstkit/audioDsp/Dezipper.h"

#include "patterns/PluginsContainer.h"

#include <picojson.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Vyk {

class EffectsStack;
class LayerInstrument;
class ModulatorsStack;
class OscsStack;
class Voice;
class VykEffect;
class VykMidiPlayer;
class VykMidiPlayersStack;
class VykModulator;
class UiThreadCall;

class VykLayer : public VykPlugin,
                 public Corvane::PluginsContainer<Corvane::InternalPlugin>,
                 public Corvane::VuMeterProviderInterface {
public:
    class LayerSettings;
    class LayerVoiceManager;
    class VykLayerModulationProcessor;
    class LayerGlobalOscParameters;

    // The per-sample smoother of a channel gain.
    using Dezipper = Corvane::Dsp::Dezipper<float>;

    static const VykPluginInfo _pluginInfo;  // {"@Layer", "Layer", "", 0}
    static const char* const kFactoryKey;     // "@VykLayer"
    static const char* const kName;           // "VykLayer"

    // Parameters.
    static constexpr int kLevelParameter = 3;
    static constexpr int kPanParameter = 4;
    static constexpr int kSoloParameter = 5;
    static constexpr int kGlobalPitchParameter = 6;
    static constexpr int kNumLayerParameters = 15;
    // Layer voices.
    static constexpr unsigned long kNumVoices = Tunables::kLayerVoices;
    static constexpr int kStealingThreshold = 16;
    // Control ticks of a pitch-bend glide.
    static constexpr int kBendGlideTicks = 64;
    // Layer voices render their module voices in chunks of this many frames.
    static constexpr int kChunkFrames = 128;
    // Below this (-140 dBFS) a layer without voices has died away.
    static constexpr float kSilentLevel = 1e-7f;
    // The priority at which the layer hears the hub's remove-module request.
    static constexpr int kRemovePluginPriority = 100;

    // Entry keys.
    static const char* const kOscsKey;                 // "oscs"
    static const char* const kMidiPlayersKey;          // "midiPlayers"
    static const char* const kFxsKey;                  // "fxs"
    static const char* const kModsKey;                 // "mods"
    static const char* const kMainEnvKey;              // "mainEnv"
    static const char* const kOscGlobalParametersKey;  // "oscGlobalParameters"
    static const char* const kLegacyFiltersKey;        // "filters"
    static const char* const kLegacyGmodsKey;          // "gmods"
    static const char* const kLegacyPolyphonyKey;      // "polyphony"
    static const char* const kLegacyExclusiveZoneKey;  // "exclusiveZone"

    // On the instrument's uid registry, with `uid` (empty: a new one); with
    // settings, modulation processor and global oscillator parameters; the
    // instance name "Layer". Not started.
    VykLayer(Corvane::InternalPluginRegistry* registry, const std::string& uid);
    // Every module released (no notification), then the settings.
    ~VykLayer() override;

    using VykPlugin::fadeoutAllVoices;
    using VykPlugin::getState;
    using VykPlugin::handleCustomAction;
    using VykPlugin::setProgramState;
    using VykPlugin::setState;

    // --- Operations of the module base overridden ----------------------------------

    // Every oscillator's saveData.
    void saveData(SaveFlags flags) override;
    // Counters reset, the module base, the global oscillator parameters,
    // every stack and its modules, the three hub handlers, smoothing reset.
    void start(Corvane::LocalEvents* events) override;
    // Nothing without a hub; otherwise the reverse of start.
    void stop() override;
    std::string getPath() const override;   // "@VykLayer"
    int getNumInputs() const override;      // 0
    int getNumOutputs() const override;     // 2
    std::string getName() const override;   // "VykLayer"
    int getNumParameters() const override;  // 15
    std::string getParameterName(int index) const override;
    float getDefaultParameterValue(int index) const override;
    // Only "Pan".
    bool isParameterBipolar(int index) const override;
    // Solo raises the hub's layer-solo event when it crosses 0.5; a parameter
    // that no link reaches takes its modulated value at once.
    void setParameter(int index, float value) override;
    // "Pan": "L", "R", "C" or "%02d:%02d" (left share first); others the
    // module base's ("Level" as a percentage).
    std::string getParameterDisplay(int index, float value) const override;
    // To every module of the stacks; the meter's window follows the rate.
    void updateSampleRate(float sampleRate) override;
    void updateBlockSize(int blockSize) override;
    int canDo(char* text) override;  // 0
    // Whole state (wholeState true): read in place. A program (false): the
    // voices are silenced, the uids of a copy renewed by the instrument, the
    // copy read, and the modulators' links rebuilt.
    bool setProgramState(const picojson::value& state, bool wholeState) override;
    // A refused program: read back as it was, its modules under their uids.
    void restoreProgramState(const picojson::value& before) override;
    void getProgramState(picojson::value& state, bool wholeState) const override;
    // One slice: MIDI players and their scheduled events, modulators, voices,
    // effects, level and pan, meter. Outputs are replaced.
    void render(float** inputs, float** outputs, int offset, int frames) override;
    // Adds the voices only.
    void renderMix(float** inputs, float** outputs, int offset, int frames) override;
    // The control tick.
    void krateProcessing() override;
    // The layer, then every module it holds.
    void followHostTempo(float bpm) override;
    void noteOn(char channel, unsigned char note, unsigned char velocity) override;
    void noteOff(char channel, unsigned char note, unsigned char velocity) override;
    // Ends the channel's notes (255: every channel) without release voices.
    void allNotesOff(char channel) override;
    // The synth's, whatever the layer's processing level: the notes end
    // without release voices and every voice fades out over 128 samples.
    void allSoundOff(char channel) override;
    // Modules that take layer MIDI get the bend; the layer's ratio glides to
    // it over 64 control ticks.
    void bend(char channel, float value) override;
    Corvane::IVoiceManager* createVoiceManager() override;
    // Every module's sealed flag, per-voice modulators' always false.
    void setSealed(bool sealed) override;
    // The base's, and the oscillator settings module's, which the layer
    // made before it had an instrument (a module without one is held to
    // no bound of its instrument's).
    void setCurrentInstrument(VykInstrument* instrument) override;
    // 0: the bypass target; 1, 2: none; 3 and above: the layer's own
    // parameters' modulation processor.
    Corvane::ModulationTarget* getModulationTargetHandler(int which) override;
    const VykPluginInfo& getPluginInfo() const override;
    // "getPolyphony", "setPolyphony", "solo", "findMidiPlayer", "findOsc",
    // "setExclusiveZone"; anything else the module base's.
    std::string handleCustomAction(const std::string& action, const std::vector<std::string>& arguments) override;

    // --- Operations added, in slot order --------------------------------------------

    // One raw 4-byte MIDI message: through the MIDI players, then to the
    // layer's handlers.
    void handleEvent(char* midiData) override;
    Corvane::VuMeterProvider* getVuMeterProvider() override;
    // Sustain and all-notes-off for the layer; then every module that takes
    // layer MIDI.
    void midiCC(char channel, unsigned char controller, unsigned char value) override;
    void aftertouch(char channel, unsigned char pressure) override;

    // --- Settings --------------------------------------------------------------------

    LayerSettings& getLayerSettings() const;
    std::uint64_t getPolyphony() const;
    // Stores n; a voice manager whose polyphony differs takes min(n, 96) and,
    // unless that is 1, lets its parked voices go. Off the audio thread the
    // manager is edited under the instrument's layer lock (the audio thread
    // plays notes through it under that lock), and the effects of the
    // voices are told (ownerLayerPolyphonyChanged).
    void setPolyphony(std::uint64_t n);
    std::uint32_t getExclusiveZone() const;
    void setExclusiveZone(std::uint32_t zone);
    bool isAlwaysPlaying() const;
    std::int64_t getGlobalPitchShiftRange() const;
    std::int64_t getGlobalTransposeRange() const;
    // After the settings changed: polyphony, zone, smoothing.
    void applySettings();

    // --- Voices ------------------------------------------------------------------------

    // Every playing layer voice not fading yet fades out over 128 samples.
    void fadeoutAllVoices();
    // The layer's effects (pre- and post-fader) clear what they still sound.
    // Audio thread.
    void clearEffectsSound();

    // --- All sound off (audio thread) ----------------------------------------------------

    // What the layer sounds now becomes its outgoing sound: its playing
    // voices go on apart (fading out as all sound off tells them), its
    // effects' sound moves to their outgoing voices (VykPlugin::
    // takeOutgoingSound), and level and pan go on as they stand; the layer
    // itself goes on from rest, so that a note from now on sounds as on a
    // fresh layer. `heard`: whether the instrument mixes the layer now (only
    // then does the outgoing road render).
    void takeOutgoingSound(bool heard);
    // The outgoing road of one piece, into `outputs` (replaced) from
    // `offset`: the outgoing voices, the effects' outgoing voices, level and
    // pan as they stood. False, nothing written, when it is not heard.
    bool renderOutgoing(float** outputs, int offset, int frames);
    // The outgoing voices end; the effects let go of what they took.
    void endOutgoingSound();
    // Back to rest at once, after a block that was not finite: every voice
    // ends before its next render (and its modules' voices with it), the
    // layer's effects clear what they hold, the bend stands centred and the
    // level and pan where they aim. Nothing allocates or waits. Audio
    // thread.
    void rest();
    // The layer's voice manager, or null while stopped.
    LayerVoiceManager* getLayerVoiceManager() const;
    // True only while allNotesOff runs: note-offs start no release voices.
    bool dontTryToStartOscVoicesOnNoteOff() const { return dontTryToStartOscVoicesOnNoteOffFlag; }
    // The layer's current pitch-bend ratio (1 centred).
    float getBendCurrent() const { return bendCurrent; }
    float getBendTarget() const { return bendTarget; }
    int getBendTicksLeft() const { return bendTicksLeft; }
    int getHeldNotes() const { return heldNotes; }
    int getNoteOnCount() const { return noteOnCount; }
    // Whether the layer has sound to render: true after a MIDI message that
    // left a voice playing (or a player something scheduled) or a render
    // that had sound (a voice, or its effects still ringing above
    // kSilentLevel); false again at the control tick after a whole control
    // period without sound (without control ticks: after a render without
    // sound). A controller, bend or pressure does not wake it: what the
    // change moves lands when the layer wakes (wake).
    bool isActive() const { return active; }
    // An always-playing layer with nothing to sound: active, but rendering
    // nothing (see krateProcessing).
    bool isResting() const { return resting; }
    // As after a MIDI message: the layer renders its next block (a note
    // played from elsewhere, such as a sampler's audition). Audio thread.
    void markActive() { wake(); }
    // A value of one of its modules was set (a host's parameter, the
    // editor, a script): what it moves lands at the next wake, as a
    // controller's change does. Any thread.
    void followValueChange() { settlePending.store(true, std::memory_order_release); }

    // --- Rendering -----------------------------------------------------------------------

    // Modulators, voices, pre-fader effects, level and pan, post-fader
    // effects. Whether voices sounded.
    bool renderInternal(float** inputs, float** outputs, int offset, int frames);
    void renderVolPan(float** outputs, int offset, int frames);
    // The two gains of `left` and `right` over the outputs, stepped per
    // sample while they glide.
    static void applyGains(Dezipper& left, Dezipper& right, float** outputs, int offset, int frames);
    // The two gains' targets from the modulated level and pan.
    void updateVolPanTargets();
    // Smoothing coefficients from the settings; both gains jump to the
    // present level and pan.
    void resetDezippers();
    // Parameter 5 at 0.5 or above.
    bool isSoloed() const;
    // Stores Solo (1 or 0) through the module base's store; no solo event.
    void setSolo(bool solo);
    // The modulated "Level" (0 without a processor).
    float getOutputLevel() const;
    // S(1 - p), S(p) of the modulated "Pan" p (0.5 without a processor).
    void getOutputPans(float& left, float& right) const;
    const Dezipper& getLevelDezipper() const { return levelDezipper; }
    const Dezipper& getPanDezipper() const { return panDezipper; }

    // --- Modules -------------------------------------------------------------------------

    // Each returns the new module (started when the stack has a hub), or null
    // for a kind the factory does not know; an empty uid draws a new one.
    VykOsc* addOsc(const std::string& path, const std::string& uid);
    VykMidiPlayer* addMidiPlayer(const std::string& path, const std::string& uid);
    VykEffect* addEffect(const std::string& path, const std::string& uid);
    VykModulator* addModulator(const std::string& path, const std::string& uid);
    // The level stack of a module's level; every filing, move and rebuild
    // asks these. Effects: preFaderEffects for 1, voiceEffects for 0,
    // postFaderEffects otherwise. Modulators: voiceModulators for 0,
    // globalModulators otherwise.
    EffectsStack& getStackForProcessingLevel(ProcessingLevel level);
    ModulatorsStack& getModulatorStackForProcessingLevel(ProcessingLevel level);
    // The main envelope (may be null); raises the hub's main-envelope event.
    void setLayerEnvelope(VykModulator* modulator);
    VykModulator* getLayerEnvelope() const { return mainEnvelope.load(); }
    // Sets the main envelope without an event (a modulator claiming an empty
    // place at its start raises the event itself).
    void setMainEnvelope(VykModulator* modulator) { mainEnvelope = modulator; }
    void rebuildEffectsAndFilterStacksFromUiStack();
    void rebuildModulatorsAndGlobalModulatorsStacksFromUiStack();
    // Releases every module (but the oscillator settings module with
    // `keepOscSettings`); with notify the hub hears the module-removed
    // notification for each (after the layer is empty).
    void removeAllPlugins(bool notify, bool keepOscSettings = false);
    // Reads an entry (the work of setProgramState).
    bool setProgramStateInternal(const picojson::value& state, bool wholeState);

    // Hub handlers (subscribed while started).
    void onRemovePluginRequested(const void* sender, const std::string& uid);
    // Takes the module with `uid` out of the stacks; once no block reaches
    // it, its voices stop between two blocks and it is released.
    void removeModule(const std::string& uid);
    void onEffectProcessingLevelChanged(const void* sender, const PluginEvents::ProcessingLevelChange& change);
    void onModulatorProcessingLevelChanged(const void* sender, const PluginEvents::ProcessingLevelChange& change);

    // --- Script members (UI thread, inside scripts) -------------------------------------

    // Declares the module class as the layer's script base and binds the
    // layer's own members.
    static void registerScripts(duk_context* heap);
    int scriptGetPolyphony();
    // A negative count changes nothing.
    void scriptSetPolyphony(double voices);
    unsigned scriptGetExclusiveZone();
    void scriptSetExclusiveZone(double zone);
    VykPlugin* scriptGetLayerEnvelope();
    // The first module with that instance name: the oscillators, the voice,
    // pre-fader and post-fader effects, the voice and global modulators, the
    // MIDI players; null when none has it.
    VykPlugin* scriptGetModuleByName(const std::string& name);

    // --- Stacks ---------------------------------------------------------------------------

    OscsStack& getOscillators() const { return *oscillators; }
    EffectsStack& getEffectsUiStack() const { return *effectsUiStack; }
    ModulatorsStack& getModulatorsUiStack() const { return *modulatorsUiStack; }
    EffectsStack& getPreFaderEffects() const { return *preFaderEffects; }
    EffectsStack& getPostFaderEffects() const { return *postFaderEffects; }
    EffectsStack& getVoiceEffects() const { return *voiceEffects; }
    ModulatorsStack& getVoiceModulators() const { return *voiceModulators; }
    ModulatorsStack& getGlobalModulators() const { return *globalModulators; }
    VykMidiPlayersStack& getMidiPlayers() const { return *midiPlayers; }

    VykLayerModulationProcessor* getModulationProcessor() const { return modulationProcessor; }
    LayerGlobalOscParameters* getGlobalOscParameters() const { return globalOscParameters; }
    // Builds the global oscillator parameters anew (the previous ones stopped
    // and released) from a module state, or with defaults for a null one.
    void createLayerOscGlobalParametersPlugin(const picojson::value* state);

    // --- The instrument --------------------------------------------------------------------

    void setLayerInstrument(LayerInstrument* instrument) { layerInstrument = instrument; }
    LayerInstrument* getLayerInstrument() const { return layerInstrument; }

private:
    // f(stack) for every stack that owns modules (a generic callable: the
    // stacks differ in type), in one order: oscillators, pre-fader,
    // post-fader and per-voice effects, per-voice and layer-wide modulators,
    // MIDI players. The UI stacks own nothing and are not in it.
    template <class F>
    void forEachOwningStack(F&& f) const;
    // f(module) for every module of those stacks, each walked as published.
    template <class F>
    void forEachOwningModule(F&& f) const;
    // Gives a module the layer as owner.
    void adopt(VykPlugin* module);
    // Files an effect / a modulator in the level stack of its level.
    void fileEffect(VykEffect* effect);
    void fileModulator(VykModulator* modulator);
    // Releases the global oscillator parameters (stopped first).
    void releaseGlobalOscParameters();
    // Raises the layer-solo event, on the UI thread: at once there, else
    // through the solo call (from the audio thread without a lock or an
    // allocation: host automation sets Solo there).
    void raiseSoloChanged(bool soloed);
    // Sends the finalise-load notification to every modulator.
    void finalizeModulatorsLoad();

    std::unique_ptr<OscsStack> oscillators;
    std::unique_ptr<EffectsStack> effectsUiStack;
    std::unique_ptr<ModulatorsStack> modulatorsUiStack;
    std::unique_ptr<EffectsStack> preFaderEffects;
    std::unique_ptr<EffectsStack> postFaderEffects;
    std::unique_ptr<EffectsStack> voiceEffects;
    std::unique_ptr<ModulatorsStack> voiceModulators;
    std::unique_ptr<ModulatorsStack> globalModulators;
    std::unique_ptr<VykMidiPlayersStack> midiPlayers;
    // Not owned; read by the voices as they start (audio thread).
    std::atomic<VykModulator*> mainEnvelope{nullptr};
    // Released, never deleted (UiThreadCall.h); its argument is the new
    // solo state.
    UiThreadCall* soloCall = nullptr;
    // Owned.
    VykLayerModulationProcessor* modulationProcessor = nullptr;
    LayerGlobalOscParameters* globalOscParameters = nullptr;
    // The layer was made by a whole instrument state's read and has not
    // read its own entry yet: its oscillator settings module is still the
    // one its constructor made, untouched (setProgramStateInternal).
    bool freshFromStateRead = false;
    Dezipper levelDezipper;
    Dezipper panDezipper;
    // Level and pan of the outgoing road, as they stood at all sound off,
    // and whether that road is heard.
    Dezipper outgoingLevel;
    Dezipper outgoingPan;
    bool outgoingHeard = false;
    float bendTarget = 1.0f;
    float bendStep = 0.0f;
    float bendCurrent = 1.0f;
    std::int32_t bendTicksLeft = 0;
    std::int32_t bendGlideTicks = kBendGlideTicks;
    std::int32_t heldNotes = 0;
    std::int32_t noteOnCount = 0;
    bool active = false;
    // A render since the last control tick had sound.
    bool aliveSinceTick = false;
    // An always-playing layer: a render since the last control tick had
    // sound of its own (a voice, a player's event, or its effects above
    // kSilentLevel).
    bool heardSinceTick = false;
    // An always-playing layer that sounded nothing over a whole control
    // period renders nothing (output silence) until a voice or a player's
    // event comes; it stays active.
    bool resting = false;
    // A controller, bend or pressure reached a module, or a module's value
    // was set, since the layer last woke: what it moves may not have landed.
    std::atomic<bool> settlePending{false};
    bool dontTryToStartOscVoicesOnNoteOffFlag = false;
    Corvane::VuMeterProvider vuMeter;
    LayerInstrument* layerInstrument = nullptr;
    // After a controller, bend or pressure reached `modules` modules: with
    // any, what it moves lands at the layer's next wake. Audio thread.
    void followControlChange(int modules);
    // The layer becomes active. An idle layer that a controller's change
    // (or a value set) reached meanwhile first lets it land: its layer-wide
    // modulators' smoothing (a macro's glide) lands, its modulation
    // processor and its effects take their modulations as they are now, and
    // what they smooth (a filter's cutoff, the level and pan) is at its
    // target at once, as it would be had the layer been rendering all
    // along; nothing sounded to be smoothed. So the next note starts where the change left
    // it, and an idle layer costs nothing while controllers stream in.
    // Audio thread.
    void wake();
    // The layer-wide modulators' smoothing lands at once. Audio thread.
    void settleModulators();
    // setPolyphony's edit of the manager.
    static void applyPolyphony(LayerVoiceManager& manager, std::int64_t wanted);
};

// The layer's settings, its module entry's "pluginSettings":
//   "polyphony"              integer  48     playing count from which each
//                                            note-on fades one voice; 1 mono
//   "exclusiveZone"          integer  0      0 none; used as 32 bits
//   "globalPitchShiftRange"  integer  12     semitones of the global pitch
//                                            shift at either end
//   "globalTransposeRange"   integer  12     semitones of the global
//                                            transpose at either end
//   "alwaysPlaying"          boolean  false  render with no voice sounding
//   "levelDezipperTimeMs"    number   10.0   level and pan smoothing; 0 none
// Reading resets every field first; a key of another JSON type counts as
// missing. The ranges: polyphony 0 to kMaxPolyphony (the script API's own
// count; above the voices a layer has, the manager holds it, and the
// setting keeps what was asked), the two ranges 0 to
// StateRanges::kMaxSemitones, the smoothing 0 to StateRanges::kMaxSmoothingMs;
// a number outside is refused (Corvane::Json::OutOfRange) and the settings
// stay as they were. Any integer is a zone, taken as 32 unsigned bits (a
// script's zone is one of those, kMaxExclusiveZone at most).
class VykLayer::LayerSettings : public VykPlugin::Settings {
public:
    static constexpr long long kMaxPolyphony = 2147483647;
    static constexpr long long kMaxExclusiveZone = 4294967295LL;

    static const char* const kPolyphonyKey;
    static const char* const kExclusiveZoneKey;
    static const char* const kGlobalPitchShiftRangeKey;
    static const char* const kGlobalTransposeRangeKey;
    static const char* const kAlwaysPlayingKey;
    static const char* const kLevelDezipperTimeMsKey;

    LayerSettings();
    ~LayerSettings() override;

    using VykPlugin::Settings::getState;
    using VykPlugin::Settings::setState;

    void reset() override;
    // The six keys into `state` (made an object when it is not one).
    void getState(picojson::value& state) override;
    // False for anything but an object, changing nothing; otherwise the
    // defaults, then every key present with its type; true.
    bool setState(const picojson::value& state) override;

    std::uint64_t polyphony = 48;
    std::uint64_t exclusiveZone = 0;
    std::int64_t globalPitchShiftRange = 12;
    std::int64_t globalTransposeRange = 12;
    bool alwaysPlaying = false;
    float levelDezipperTimeMs = 10.0f;
};

// The modulated values of the layer's own parameters (3 and above): links
// aimed at them land here, and the layer reads level and pan from here.
class VykLayer::VykLayerModulationProcessor : public Corvane::ModulationTarget {
public:
    explicit VykLayerModulationProcessor(VykLayer* layer);
    ~VykLayerModulationProcessor() override;

    void setModulatedParameterValue(int index, float value) override;
    // The layer's parameter.
    float getBaseParameterValue(int index) const override;
    bool isParameterBipolar(int index) const override;

private:
    VykLayer* layer;
};

// The silent oscillator module of every layer whose "Pitch", "Tune" and
// "Pitch Shift" every oscillator voice of the layer adds to its tuning, per
// layer voice (its voices are started by the layer voices, so links can
// modulate them per note). Its uid is the layer's followed by
// ".oscGlobalParameters" and follows renames of the layer.
class VykLayer::LayerGlobalOscParameters : public VykOsc {
public:
    class Voice;

    static const VykPluginInfo _pluginInfo;  // {"@LayerGlobalOscParameters", "GlobalOsc", "", 0x0a}
    static const char* const kUidSuffix;     // ".oscGlobalParameters"
    // The layer's uid with the suffix, or, when that would be a longer
    // name than a state holds, a new uid with it.
    static std::string uidFor(const std::string& layerUid);

    // On `registry` under the layer's uid plus the suffix; owned by the layer
    // (its owner layer and feedback host).
    LayerGlobalOscParameters(Corvane::InternalPluginRegistry* registry, VykLayer* layer);
    ~LayerGlobalOscParameters() override;

    // As an oscillator, then follows the hub's uid-rename request.
    void start(Corvane::LocalEvents* events) override;
    void stop() override;
    std::string getPath() const override;
    std::string getName() const override;
    const VykPluginInfo& getPluginInfo() const override;
    // renderMix: adds nothing.
    void render(float** inputs, float** outputs, int offset, int frames) override;
    // 96 voices at level 0 (1 otherwise), started only by layer voices.
    Corvane::IVoiceManager* createVoiceManager() override;

    // A rename of the layer's uid renames this module to the new uid plus
    // the suffix, and raises the request again for this module's own uid.
    void onRequestUidRename(const void* sender, const PluginEvents::UidRename& rename);

    VykLayer* getLayer() const { return layer; }

private:
    VykLayer* layer;
};

class VykLayer::LayerGlobalOscParameters::Voice : public VykOsc::OscVoice {
public:
    explicit Voice(Corvane::InternalSynth* module);
    ~Voice() override;

    // Records the note; no glide, no tuning of its own.
    void noteOn(char channel, unsigned char note, unsigned char velocity) override;
    // Adds nothing; true while the note is held.
    bool renderMix(float** inputs, float** outputs, int offset, int frames) override;
    // 0: bypass; 5, 6: the parent layer voice's oscillator voices retune
    // their fine tune; 7: their pitch shift.
    void handleParameterChange(int index, float value) override;
};

}  // namespace Vyk
