#pragma once
// The base of every modulator module (envelope, LFOs, ramp, random,
// smoother, macro control, the MIDI-driven modulators).
//
// A modulator renders no audio. Its voices (ModulatorVoice) compute output
// values once per control tick; modulation links carry those values into the
// parameters of other modules' voices (Modulation.h). On top of the module
// base it keeps:
// - its outputs (getNumModulatorOutputs, names, default values, optional
//   custom names shown instead of the class's);
// - its links model (ModulationLinksModel, one row per link, stored as the
//   preset's "links") and the live links between its voices and the voices
//   of its targets;
// - the hub requests that add, remove, retarget and report links;
// - the common parameters 3 "Mod amount" and 4 "Freeze".
//
// Parameters (0 to 2 are the module base's; a concrete class numbers its own
// from kNumModulatorParameters = 7 on and hands lower indices to this class):
//   0 "Bypass"      1.0   "OFF" at exactly 1, else "ON"
//   1 "Tempo sync"  0.0   "OFF" at exactly 0, else "ON"
//   2 "Unused"      0.0   default display
//   3 "Mod amount"  1.0   default display; bipolar while "bp" is on
//   4 "Freeze"      0.0   "OFF" at exactly 0, else "ON"; at 0.5 and above
//                         the voices stop advancing
//   5, 6 "unused"   0.0   default display
//
// Deriving a modulator:
//
//     class VykMyMod : public Vyk::VykModulator {
//     public:
//         static const Vyk::VykPluginInfo _pluginInfo;  // {"@MyMod", "My mod", "LFOs", 0x1e}
//         VykMyMod(Corvane::InternalPluginRegistry* registry, const std::string& uid)
//             : VykModulator(registry, uid) { settings.reset(new MySettings()); }  // when it has some
//         const Vyk::VykPluginInfo& getPluginInfo() const override { return _pluginInfo; }
//         std::string getPath() const override { return _pluginInfo.tag; }
//         std::string getName() const override { return _pluginInfo.name; }
//         Corvane::IVoiceManager* createVoiceManager() override { return newVoiceManager<Voice>(); }
//         void render(float**, float**, int, int) override {}  // the voices work per control tick
//         int getNumParameters() const override { return kNumModulatorParameters + 2; }
//         std::string getParameterName(int i) const override;   // VykModulator's below 7
//         float getDefaultParameterValue(int i) const override;  // VykModulator's below 7
//         std::string getParameterDisplay(int i, float v) const override;  // likewise
//         // More than one unnamed output:
//         int getNumModulatorOutputs() const override { return 2; }
//         std::string getModulatorOutputName(int output) const override;
//
//         class Voice : public Vyk::VykModulator::ModulatorVoice {
//         public:
//             explicit Voice(Corvane::InternalSynth* module) : ModulatorVoice(module) {}
//             float getModulationValue(int output) override;  // stored floats
//             void tick() override;                           // one control tick
//             void handleParameterChange(int index, float value) override;  // ModulatorVoice's below 7
//             void started() override;  // ModulatorVoice::started() first, then own resets
//         };
//     };
//
// The module factory registers it in the modulator kind's global factory
// (PluginFactory.cpp), and modulator racks create it by its tag:
//
//     registerModule<VykModulator, VykMyMod>();
//     Vyk::PluginFactory::Modulators::instance().createPlugin(&registry, "@MyMod", uid);
//
// Links. Row i of the model is link i everywhere. A voice's live links are
// created in row order (here, and by the layer voice at note start), so the
// link at position i of a voice's source list is normally the live copy of
// row i; removals and property updates address a voice's links by position.
// Live links are made here only where the voice structure is fixed: to a
// target's own modulation-target handler (the module's bypass), or from the
// first voice of this modulator to the single voice of a target that has
// one; per-voice links are made by each layer voice when a note starts.
//
// Loading. setState keeps the "links" of the state as pending links; they
// become links only when the owner sends the finalise-load notification
// (notify(kNotifyFinalizeLoadState, ...)), when every target module exists.
// Rows whose target is missing are dropped then.
//
// Module entry (the JSON object of a module in a preset), beyond the module
// base's keys:
//   "links"          array of link rows   always written; read when a
//                                         non-empty array (pending)
//   "o"              integer              always written; a stored number
//                                         that nothing else uses
//   "bp"             boolean              always written; missing: false
//   "customOutputs"  array of strings     written when there is a custom
//                                         name; read when present
// A key of another JSON type counts as missing; a "customOutputs" element
// that is not a string reads as an empty name (later names keep their
// outputs).
//
// Threads: the handlers run on the thread that raises the event (requests
// come from scripts and the editor on the UI thread). The model is read and
// edited under the instrument's module registry lock, which the audio
// thread only tries (host automation of link properties); the handlers take
// it, so this modulator raises its link requests without it, never under
// it. The live links take no lock (Modulation.h), so the audio thread keeps
// applying modulation while links change.

#include "src/products/vykEngine/VykPlugin.h"
#include "src/vstkit/ModulationLinksModel.h"

#include <picojson.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Vyk {

class VykModulator : public VykPlugin {
public:
    class ModulatorVoice;

    // The notification that finalises a load; recognised by the pointer's
    // identity, not by its text ("FinalizeLoadState").
    static const char* const kNotifyFinalizeLoadState;

    // Common parameters beyond the module base's.
    static constexpr int kModAmountParameter = 3;
    static constexpr int kFreezeParameter = 4;
    static constexpr int kUnusedParameter5 = 5;
    static constexpr int kUnusedParameter6 = 6;
    static constexpr int kNumModulatorParameters = 7;
    // Voices of a modulator unless a class says otherwise.
    static constexpr int kDefaultNumVoices = 64;
    // The priority at which modulators hear the hub's remove-module request:
    // before the modules that own the target delete it.
    static constexpr int kRemoveLinksPriority = 10;

    // State keys.
    static const std::string kLinksKey;          // "links"
    static const std::string kStoredIntegerKey;  // "o"
    static const std::string kBipolarKey;        // "bp"
    static const std::string kCustomOutputsKey;  // "customOutputs"

    // The module base on `registry` (also where link targets are looked up),
    // no links, no pending links, bipolar mode off, no custom names.
    VykModulator(Corvane::InternalPluginRegistry* registry, const std::string& uid);
    // Stops the modulator when it is still started (its own subscriptions
    // first), then the module base.
    ~VykModulator() override;

    using VykPlugin::getState;
    using VykPlugin::setState;
    using VykPlugin::handleCustomAction;

    // --- Module-base operations overridden -------------------------------------

    // The module base's start, then the seven link handlers on an engine hub
    // (nothing is subscribed without one).
    void start(Corvane::LocalEvents* events) override;
    // The seven link handlers leave, then the module base stops.
    void stop() override;
    // kNotifyFinalizeLoadState: rebuilds the pending links (if any) through
    // recreateLinks. Any other message is ignored.
    void notify(const char* message, void* data) override;
    // 0 and 1.
    int getNumInputs() const override;
    int getNumOutputs() const override;
    // 7: the common rows above.
    int getNumParameters() const override;
    std::string getParameterName(int index) const override;
    float getDefaultParameterValue(int index) const override;
    // Row 3 while bipolar mode is on; the module base's for the others.
    bool isParameterBipolar(int index) const override;
    // Stores the module's bypassed flag; true.
    bool setBypass(bool bypass) override;
    // Rows 0, 1 and 4 as above; the others the internal plug-in default.
    std::string getParameterDisplay(int index, float value) const override;
    // The module base's state plus "links", "o", "bp", "customOutputs".
    void getState(picojson::value& state) const override;
    // The module base's texts, the uids its links name (the pending ones
    // too) and its custom output names.
    std::size_t savedTextBytes() const override;
    // The rows of its links model (under the registry's lock, as every
    // read of the model).
    std::size_t linkCount() const;
    // Its links that name the module `uid` (they follow a rename of it).
    std::size_t linksNaming(const std::string& uid) const;
    // Removes every link and drops the custom names and pending links; the
    // module base reads its part (false: returned at once); then "links"
    // (kept pending), "o", "bp", "customOutputs". The links come back at the
    // finalise-load notification.
    bool setState(const picojson::value& state) override;
    // Keeps the rows that the new level allows, moves the module base to the
    // level (voices lose their incoming links, are silenced, the module
    // restarts) and rebuilds the kept links.
    void setProcessingLevel(ProcessingLevel level) override;
    // "enableModulationLink" (link, flag: "1" enables, anything else
    // disables) and "setModulationLinkAmount" (link, amount), each with
    // exactly two arguments, answer ""; anything else goes to the module
    // base.
    std::string handleCustomAction(const std::string& action, const std::vector<std::string>& arguments) override;

    // --- Operations added, in slot order ------------------------------------------

    // 1.
    virtual int getNumModulatorOutputs() const;
    // "".
    virtual std::string getModulatorOutputName(int output) const;
    // 0.0 for every output.
    virtual float getDefaultModulationValue(int output) const;
    // The first playing voice's value of that output, or
    // getDefaultModulationValue without one. For displays (UI thread).
    virtual float getModulatorGraphicOutput(int output);
    // False: only the envelope may be a layer's main envelope.
    virtual bool canBeUsedAsLayerMasterEnv() const;
    // 64.
    virtual int getNumVoices() const;
    // False.
    virtual bool canCustomizeModulatorOutputNames() const;
    // Hub handlers (the modulator subscribes them while started).
    // Every row targeting the old uid targets the new one.
    virtual void onRequestUidRename(const void* sender, const PluginEvents::UidRename& rename);
    // Removes every row targeting that uid (priority 10); the size
    // notification when one went.
    virtual void onRemovePluginRequested(const void* sender, const std::string& uid);
    // A target changed its level: a per-voice modulator loses its rows to a
    // target that left level 0; otherwise the links to it are rebuilt.
    virtual void onEffectProcessingLevelChanged(const void* sender, const PluginEvents::ProcessingLevelChange& change);

    // --- Other hub handlers ----------------------------------------------------------

    // For this modulator and a target: a row (type 1 for a bipolar target
    // parameter, else 0) and, where the voice structure is fixed, its live
    // link.
    void onAddModulationLink(const void* sender, const PluginEvents::ModulationLinkRequest& request);
    // For this modulator and an existing link: every voice loses that link,
    // modulationLinkRemoved is raised with the same arguments, the row goes.
    void onRemoveModulationLink(const void* sender, const PluginEvents::ModulationLinkIndex& request);
    // As onEffectProcessingLevelChanged.
    void onModulatorProcessingLevelChanged(const void* sender, const PluginEvents::ProcessingLevelChange& change);
    // Appends a record for every row on that uid and parameter (-1: any).
    void onQueryModulationLinksForTarget(const void* sender, PluginEvents::ModulationLinksQuery& query);

    // --- Script members (UI thread, inside scripts) -----------------------------------
    // A link or output index outside the modulator's rows or outputs: a
    // setter does nothing, a getter answers 0, false or the empty text.

    static void registerScripts(duk_context* heap);
    float scriptGetModulatorGraphicOutput(int output);
    int scriptGetModulatorNumLinks();
    void scriptEnableLink(int link, bool enabled);
    bool scriptIsLinkEnabled(int link);
    float scriptGetModulatorAmount(int link);
    void scriptSetModulatorAmount(int link, float amount);
    int scriptGetLinkSource(int link);
    std::string scriptGetLinkTarget(int link);
    int scriptGetLinkTargetParameter(int link);
    float scriptGetLinkMin(int link);
    float scriptGetLinkMax(int link);
    void scriptSetLinkMin(int link, float minimum);
    void scriptSetLinkMax(int link, float maximum);
    void scriptSetLinkRange(int link, float minimum, float maximum);
    // Asks for a link from `output` to parameter `parameter` of the module
    // `targetUid` of the instance; the number of links after the request, or
    // -1 when the modulator is not started, the target is not a module, or
    // the output or parameter does not exist.
    int scriptCreateLink(int output, const std::string& targetUid, int parameter);
    // The hub's remove request for that link; nothing while not started.
    void scriptRemoveLink(int link);
    // The custom name when the class allows them and it is not empty, else
    // the class's name of that output.
    std::string scriptGetOutputName(int output);
    // A level 0 to 2 goes to the hub's modulator-level request; nothing else.
    void scriptSetProcessingLevel(int level) override;

    // --- Outputs ------------------------------------------------------------------------

    // The custom name, or "" beyond the custom names.
    std::string getCustomModulatorOutputName(int output) const;
    // Grows the custom names with "" up to `output` (0 or more; a negative
    // index changes nothing), then sets it.
    void setCustomModulatorOutputName(int output, const std::string& name);
    const std::vector<std::string>& getCustomModulatorOutputNames() const { return customOutputNames; }

    // --- Links ---------------------------------------------------------------------------

    // Set one property of row `link`, then modulationLinkPropertiesUpdated.
    // A link index outside the rows changes nothing.
    void enableLink(int link, bool enabled);
    void setLinkAmount(int link, float amount);
    void setLinkMin(int link, float minimum);
    void setLinkMax(int link, float maximum);
    // Pushes row `link`'s six properties to the live links: with a single
    // voice, into that voice's link at the same position (under the voice's
    // source mutex); several voices keep theirs until their next note. A
    // disabled row sets its target's parameter again to its own value so the
    // target shows its unmodulated value. Nothing for an index outside the
    // rows.
    void modulationLinkPropertiesUpdated(std::uint64_t link);
    // Only while started: removes every link (remove requests, last first),
    // then asks for a link per row of `from` whose target module exists and
    // gives each new row the stored amount, type, enabled, once and range.
    // Rows the add request refuses are dropped. Not started, only in a
    // state read apart (Corvane::InternalPlugin::ReadApart): the rows as the
    // add request makes them, without live links (there are no voices).
    void recreateLinks(const Corvane::ModulationLinksModel& from);
    // Every link goes, last first: through the hub's remove request while
    // started, directly (rows and the voices' live links) otherwise.
    void removeAllLinks();
    // Whether this modulator, at its own level or at `level`, may drive
    // parameter `parameter` of `target`: its own layer only at level 1,
    // never a module of another layer, never a target's bypass at level 0,
    // otherwise at level 1 or at the target's level.
    bool canModulate(VykPlugin* target, std::uint32_t parameter) const;
    bool canModulate(VykPlugin* target, ProcessingLevel level, std::uint32_t parameter) const;

    // The rows. Scripts and the parameter table change them through the
    // model's setters followed by modulationLinkPropertiesUpdated.
    Corvane::ModulationLinksModel& getLinksModel() { return links; }
    const Corvane::ModulationLinksModel& getLinksModel() const { return links; }
    // The "links" of the last state read until the load is finalised, or null.
    const picojson::value* getPendingLinks() const { return pendingLinks.get(); }

    // Bipolar mode ("bp"): "Mod amount" is bipolar and the voices report it
    // to their links.
    bool isBipolarMode() const { return bipolarMode; }
    void setBipolarMode(bool bipolar) { bipolarMode = bipolar; }
    // The stored integer "o".
    std::int32_t getStoredInteger() const { return storedInteger; }
    void setStoredInteger(std::int32_t value) { storedInteger = value; }

protected:
    // The module registry of the instance (where targets are looked up).
    VykPlugin* findModule(const std::string& uid) const;
    // Whether `target` is the layer this modulator belongs to.
    bool isOwnLayer(const VykPlugin* target) const;
    // Whether `target` belongs to a layer other than this modulator's.
    bool belongsToOtherLayer(const VykPlugin* target) const;

private:
    bool isScriptLink(int link) const;
    bool isScriptOutput(int output) const;
    // Takes row `link` and every voice's live link at that position out
    // directly (the modulator's own remove, without the hub).
    void removeLinkDirectly(std::uint64_t link);
    // A new row for a link from `output` to `parameter` of `target`, its
    // type following the target's parameter; no live link.
    std::uint64_t addLinkRow(VykPlugin* target, int parameter, int output);
    // Calls f(ModulatorVoice&) for every voice of the pool that is one.
    template <class F>
    void forEachModulatorVoice(F f) const;

    // Mutable: the model hands out its rows through a non-const getState.
    mutable Corvane::ModulationLinksModel links;
    std::unique_ptr<picojson::value> pendingLinks;
    bool bipolarMode = false;
    std::vector<std::string> customOutputNames;
    std::int32_t storedInteger = 0;
    Corvane::InternalPluginRegistry* moduleRegistry;
};

// The voice of every modulator: a modulation source (the links that leave
// it) and a module voice (its own parameters, which links may modulate too)
// in one object. A concrete voice supplies getModulationValue and tick; its
// outputs are plain stored floats, computed per control tick.
class VykModulator::ModulatorVoice : public Corvane::ModulationSource, public VykPlugin::VykVoice {
public:
    explicit ModulatorVoice(Corvane::InternalSynth* module);
    ~ModulatorVoice() override;

    // --- Modulation source ---------------------------------------------------------

    // The current value of `output` (0 to 1 normally).
    float getModulationValue(int output) override = 0;
    // While the module is bypassed 0.5 in bipolar mode and 0.0 otherwise
    // (both leave the targets unmodulated); else the voice's modulated
    // "Mod amount".
    float getGlobalModulationAmount() override;
    // The module's bipolar mode.
    bool getGlobalModulationAmountBipolarMode() override;
    // One control tick of progress.
    void tick() override = 0;

    // --- Voice ---------------------------------------------------------------------

    // 1.
    int getNumOutputs() const override;
    // Renders nothing; true.
    bool renderMix(float** inputs, float** outputs, int offset, int frames) override;
    // Applies the voice's incoming modulations, then tick() unless the
    // modulated "Freeze" is 0.5 or more (or not a number).
    void krateProcessing() override;
    // The module-voice reaction, then the source is active exactly while
    // not bypassed.
    void bypassChanged(bool bypassed) override;
    // The source is active unless the module is bypassed; then the module
    // voice's start (every parameter through handleParameterChange, then the
    // modulations).
    void started() override;

    // The owning modulator.
    VykModulator* getModulator() const { return static_cast<VykModulator*>(getModule()); }
};

template <class F>
void VykModulator::forEachModulatorVoice(F f) const {
    forEachVoice([&f](VykVoice& voice) {
        if (auto* modulatorVoice = dynamic_cast<ModulatorVoice*>(&voice)) f(*modulatorVoice);
    });
}

}  // namespace Vyk
