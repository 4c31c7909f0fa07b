#pragma once
// The engine's per-instance event hub: the framework's events (LocalEvents)
// plus the engine's own. The plug-in object, the project and its
// expansions, the instruments, layers, modules, the script API and the
// editor's items talk through it without holding pointers to each other.
//
// Every event delivers synchronously on the raising thread. Its mutex is held
// only while its handler list is read, copied or changed, never while the
// handlers run, so a handler may raise, subscribe to or unsubscribe from any
// event, its own included. A handler removed during a delivery is skipped by
// the rest of that delivery; one added during a delivery is first called by
// the next. An exception thrown by a handler ends the delivery and reaches the
// raiser. A disabled event drops its raises (they are not replayed when it is
// enabled again).
//
// Plain events call their handlers in subscription order:
//
//     hub->contentChanged += Poco::delegate(this, &Listener::onContentChanged);
//     void Listener::onContentChanged(const void* sender, void*& unused);
//
// Priority events call the lowest priority first; equal priorities keep
// their order of subscription:
//
//     hub->removePluginRequested += Poco::priorityDelegate(this, &Layer::onRemovePluginRequested, 100);
//     hub->removePluginRequested -= Poco::priorityDelegate(this, &Layer::onRemovePluginRequested, 100);
//
// Names: a handler of event x is onX. Events ending in Requested or beginning
// with request, load, recall, store, add or remove ask their handlers to act;
// those ending in Changed, Loaded or Removed tell what happened; those
// beginning with query pass a variable that a handler who knows the answer
// fills (with no handler it keeps what the raiser put there). Requests aimed
// at one object name it in the argument; no handler looks at the sender.
//
// Threads: raised on any thread, handlers run on the raising thread; each
// event's mutex is held only while its handler list is read or changed, never
// while handlers run.

#include "src/products/vykEngine/ProcessingLevel.h"
#include "src/vstkit/LocalEvents.h"

#include <Poco/BasicEvent.h>
#include <Poco/PriorityDelegate.h>
#include <Poco/PriorityEvent.h>
#include <Poco/Tuple.h>

#include <atomic>
#include <string>
#include <vector>

namespace Corvane {
class InternalPlugin;
class VstPlugin;
struct ModulationLinkModel;
}  // namespace Corvane

namespace Vyk {

class VykExpansion;
class VykInstrument;
class VykLayer;
class VykModulator;
class VykPlugin;
class VykProject;

class PluginEvents : public Corvane::LocalEvents {
public:
    // Module uid, parameter index, value.
    using PanelParameter = Poco::Tuple<std::string, int, float>;
    // Old uid, new uid.
    using UidRename = Poco::Tuple<std::string, std::string>;
    // The expansion whose presets hold the preset, and the preset's path
    // relative to its "presets/" folder.
    using PresetLocation = Poco::Tuple<const VykExpansion*, std::string>;
    using PluginNotice = Poco::Tuple<Corvane::InternalPlugin*, bool>;
    // The layer and whether it is now soloed.
    using LayerSolo = Poco::Tuple<VykLayer*, bool>;
    // Modulator, target module, target parameter index, modulator output.
    using ModulationLinkRequest = Poco::Tuple<VykModulator*, VykPlugin*, int, int>;
    // Modulator, link index.
    using ModulationLinkIndex = Poco::Tuple<VykModulator*, unsigned>;
    // Module uid, its new processing level.
    using ProcessingLevelChange = Poco::Tuple<std::string, ProcessingLevel>;
    // Target uid, parameter index, the list that modulators append their
    // links on that parameter to.
    using ModulationLinksQuery = Poco::Tuple<std::string, int, std::vector<Corvane::ModulationLinkModel>*>;
    // The layer and its new envelope modulator.
    using LayerEnvelope = Poco::Tuple<VykLayer*, VykModulator*>;
    // A note, and the pad name that a handler writes.
    using PadByNoteQuery = Poco::Tuple<char, std::string*>;
    // Randomizer group ("*": every parameter that has one), amount.
    using RandomizeRequest = Poco::Tuple<std::string, float>;

    // Every event enabled and without handlers. The plug-in object is handed
    // to the framework's hub, which keeps it for the hub's users.
    explicit PluginEvents(Corvane::VstPlugin* plugin);
    // The events go in reverse order of declaration, then the framework's.
    ~PluginEvents() override;

    // A script text to evaluate in the instance's heap; the handler replaces
    // it with the result text.
    Poco::BasicEvent<std::string> executeJavascript;
    // A script text that a state brought (not the installed content): it
    // runs apart from the content's and the editor's scripts
    // (StateScripts.h), and only while its state is the one loaded.
    struct StateScript {
        std::string text;
        // The state it came with: scriptsState when it was read.
        unsigned state = 0;
        // The module registry (of an instrument) of the module that carries
        // it; null when none does.
        const void* registry = nullptr;
    };
    Poco::BasicEvent<StateScript> executeStateJavascript;
    // The state whose scripts modules read now: during a load the load's
    // own number, else the number of the state loaded (EngineVst). Written
    // on the UI thread.
    std::atomic<unsigned> scriptsState{0};
    Poco::BasicEvent<const VykLayer*> layerNotification;
    // The instrument's racks changed.
    Poco::BasicEvent<VykInstrument*> instrumentStructureChanged;
    // Query: the project of the instance.
    Poco::BasicEvent<VykProject*> queryCurrentProject;
    // The project's lists (expansions, user presets) changed; the argument
    // carries nothing.
    Poco::BasicEvent<void*> contentChanged;
    // The instrument that became current.
    Poco::BasicEvent<VykInstrument*> currentInstrumentChanged;
    // Query: the current instrument.
    Poco::BasicEvent<VykInstrument*> queryCurrentInstrument;
    Poco::BasicEvent<const PanelParameter> requestSetPanelParameter;
    Poco::BasicEvent<const UidRename> requestUidRename;
    // Load a preset of an expansion.
    Poco::PriorityEvent<const PresetLocation> loadInstrumentState;
    // Load a user preset (by name).
    Poco::PriorityEvent<const std::string> loadUserInstrumentState;
    // A preset was loaded; the argument is always null.
    Poco::BasicEvent<void*> instrumentStateLoaded;
    // A load was applied and is what the host reads now (its name, values
    // and displays), while the content it left to loading threads is still
    // on its way: instrumentStateLoaded follows once that is in. Raised by
    // EngineVst::applyLoad, in the UI context; the argument is always null.
    Poco::BasicEvent<void*> instrumentStateAwaitsContent;
    // The content that a load of this instrument left to loading threads
    // (VykInstrument::isAwaitingContent) is all in place; raised by the
    // instrument, in the UI context.
    Poco::BasicEvent<VykInstrument*> instrumentContentArrived;
    // A preset of an older patch format is being brought up to this version.
    Poco::BasicEvent<const int> updateCurrentPatchToVersion;
    // Remove the module of this uid. Those who refer to it drop it before its
    // owner deletes it: modulators and parallel chains 10, modules 20,
    // layers 100, the instrument 200.
    // This one and removeBusRequested are raised, joined and left only
    // under the UI lock, and their listeners leave them while they are being
    // raised (a removed module stops listening): an event lock of their own
    // would be taken in the opposite order to a listener's, so they have
    // none.
    Poco::PriorityEvent<const std::string, Poco::NullMutex> removePluginRequested;
    // Remove the effect bus of this index: sends 0, the instrument 10.
    Poco::PriorityEvent<const int, Poco::NullMutex> removeBusRequested;
    Poco::BasicEvent<const PluginNotice> pluginNotification;
    Poco::BasicEvent<const LayerSolo> layerSoloChanged;
    Poco::BasicEvent<const ModulationLinkRequest> addModulationLink;
    Poco::BasicEvent<const ModulationLinkIndex> removeModulationLink;
    Poco::BasicEvent<const ModulationLinkIndex> modulationLinkRemoved;
    Poco::BasicEvent<const ProcessingLevelChange> effectProcessingLevelChanged;
    Poco::BasicEvent<const ProcessingLevelChange> modulatorProcessingLevelChanged;
    // Query: the links that reach one parameter of one module.
    Poco::BasicEvent<ModulationLinksQuery> queryModulationLinksForTarget;
    Poco::BasicEvent<const LayerEnvelope> layerEnvelopeChanged;
    // Quick-slot name.
    Poco::BasicEvent<const std::string> storeInstrumentInQuickSlot;
    Poco::BasicEvent<const std::string> recallInstrumentInQuickSlot;
    // A MIDI CC modulator whose learn switch was on took the controller just
    // moved as its own: the controller as the modulator shows it ("074",
    // "1 - Mod Wheel"). Raised on the UI thread (the learn happens where MIDI
    // arrives and is posted there); the MIDI learn button listens.
    Poco::BasicEvent<const std::string> midiControllerLearned;
    Poco::BasicEvent<const std::string> midiNoteFilterLearnedMinNoteChanged;
    Poco::BasicEvent<const std::string> midiNoteFilterLearnedMaxNoteChanged;
    // Pad name.
    Poco::BasicEvent<const std::string> midiPadLearnedNoteChanged;
    // Query: the pad that plays a note.
    Poco::BasicEvent<const PadByNoteQuery> queryPadByNote;
    Poco::BasicEvent<const RandomizeRequest> randomizePresetRequested;
    // A module was released by its layer while the layer emptied itself
    // (its uid).
    Poco::BasicEvent<const std::string> pluginRemoved;
};

}  // namespace Vyk
