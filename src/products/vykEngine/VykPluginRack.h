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
// thread too, under the rack's lock (InternalPluginRack.h).

#include "src/products/vykEngine/VykPlugin.h"
#include "src/vstkit/InternalPluginRack.h"

#include <string>

namespace Vyk {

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
    // A module of the factory kind `path` with `uid` (empty: a new uid) on
    // the rack's registry, at its default processing level, started on the
    // rack's hub when there is one; null when the factory does not know the
    // kind.
    template <class Factory>
    T* createFromFactory(const Factory& factory, const std::string& path, const std::string& uid) {
        T* module = factory.createPlugin(this->getRegistry(), path, uid);
        if (!module) return nullptr;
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
