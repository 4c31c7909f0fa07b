#pragma once
// The engine's rack of modules of one kind T (effects, MIDI players, ...): a
// framework rack that also knows the module that owns it (a layer, or none)
// and builds its modules on the instrument's uid registry.
//
// Concrete stacks create through the process-wide factory of their kind:
//
//     class EffectsStack : public Vyk::VykPluginRack<Vyk::VykEffect> {
//         Vyk::VykEffect* createPlugin(const std::string& path, const std::string& uid) override {
//             return createFromFactory(EffectFactory::instance(), path, uid);
//         }
//     };
//
// A module made that way runs at its class's default processing level and,
// when the rack already has a hub, is started on it at once.
//
// Threads: creation, edits and state on the UI thread; walks on the audio
// thread too, without a lock (InternalPluginRack.h).

#include "src/products/vykEngine/VykPlugin.h"
#include "src/vstkit/InternalPluginRack.h"

#include <functional>
#include <string>
#include <vector>

namespace Vyk {

// The modules' playing voices let go of everything the audio thread still
// renders (VykPlugin::letGoOfVoices), between two blocks of the instrument
// each plays in; a module without a playing voice has nothing to let go of
// and waits for no block. For modules that have left their racks (no voice
// of theirs starts any more). UI thread.
void letGoBetweenBlocks(const std::vector<VykPlugin*>& modules);

// A preset or a script named a module this instrument does not have: one
// alert names the module and, while a preset file loads, that preset
// (PresetBeingLoaded); the rest of the preset loads without it. A module
// named several times in one load is told of once.
void reportUnknownModule(const std::string& tag);

// While one lives on a thread, unknown modules are reported as parts of what
// `name` calls the preset ("The preset \"presets/Lead.vykp\"").
class PresetBeingLoaded {
public:
    explicit PresetBeingLoaded(const std::string& name);
    ~PresetBeingLoaded();
    PresetBeingLoaded(const PresetBeingLoaded&) = delete;
    PresetBeingLoaded& operator=(const PresetBeingLoaded&) = delete;

    // The innermost one of this thread, or null.
    static PresetBeingLoaded* current();
    const std::string& getName() const { return name; }
    // True the first time `tag` is reported in this load.
    bool firstReportOf(const std::string& tag);

private:
    std::string name;
    std::vector<std::string> reported;
    PresetBeingLoaded* outer;
};

// While one lives on a thread, modules whose state names content that takes
// long to read and prepare (a sampler's multisample and its samples, a
// reverb's impulses and its voices' spectra) leave that work to a loading
// thread instead of doing it inside setProgramState: the host's state and
// preset loads give the UI thread back at once, and the sound follows when
// the loading thread is done (VykPlugin::hasContentOnItsWay). Modules read
// it through active(); the scope of an instrument's load carries the notice
// they give, from the loading thread, once their content has arrived.
class BackgroundContentLoads {
public:
    // `arrived`: called (from any thread but the audio thread) by each
    // module whose content has arrived; may be empty.
    explicit BackgroundContentLoads(std::function<void()> arrived = {});
    ~BackgroundContentLoads();
    BackgroundContentLoads(const BackgroundContentLoads&) = delete;
    BackgroundContentLoads& operator=(const BackgroundContentLoads&) = delete;

    // True while one lives on the calling thread.
    static bool active();
    // The innermost scope's notice (empty outside a scope or without one).
    static std::function<void()> arrivalNotice();

private:
    std::function<void()> arrived;
    BackgroundContentLoads* outer;
};

template <class T>
class VykPluginRack : public Corvane::InternalPluginRack<T> {
public:
    // An empty, stopped rack building on `registry`, owned by `owner` (a
    // layer) or by none.
    VykPluginRack(Corvane::InternalPluginRegistry* registry, VykPlugin* owner)
        : Corvane::InternalPluginRack<T>(registry), owner(owner) {}

    // The module that owns the rack, or null.
    VykPlugin* getOwner() const { return owner; }

protected:
    // Their voices let go between two blocks first: a module that leaves
    // the rack may still sound in the voices of its layer, or feed their
    // modulation.
    void releaseUnits(const typename Corvane::InternalPluginRack<T>::PluginList& units) override {
        letGoBetweenBlocks(std::vector<VykPlugin*>(units.begin(), units.end()));
        Corvane::InternalPluginRack<T>::releaseUnits(units);
    }

    // A module of the factory kind `path` with `uid` (empty: a new uid) on
    // the rack's registry, at its default processing level, started on the
    // rack's hub when there is one; null when the factory does not know the
    // kind.
    template <class Factory>
    T* createFromFactory(const Factory& factory, const std::string& path, const std::string& uid) {
        T* module = factory.createPlugin(this->getRegistry(), path, uid);
        if (!module) {
            reportUnknownModule(path);
            return nullptr;
        }
        module->setProcessingLevel(module->getDefaultProcessingLevel());
        if (Corvane::LocalEvents* hub = this->getEvents()) {
            try {
                module->start(hub);
            } catch (...) {
                module->release();
                throw;
            }
        }
        return module;
    }

private:
    VykPlugin* owner;
};

}  // namespace Vyk
