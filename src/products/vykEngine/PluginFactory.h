#pragma once
// The engine's module factory: the process-wide object whose construction
// registers every creatable module class of the product, with its info
// record and its creator, in the framework's global factory of its kind.
//
// Kinds and their factories (racks create through these by type tag):
//   oscillators (and the sampler)   PluginFactory::Oscillators   Vyk::VykOsc
//   effects and filters             PluginFactory::Effects       Vyk::VykEffect
//   modulators                      PluginFactory::Modulators    Vyk::VykModulator
//   MIDI players                    PluginFactory::MidiPlayers   Vyk::VykMidiPlayer (none registered)
//
//     Vyk::PluginFactory::instance();   // registers the classes (once per life of the singletons)
//     Vyk::VykEffect* e = Vyk::PluginFactory::Effects::instance().createPlugin(&registry, "@Delay", uid);
//     // null for a tag not registered with that kind
//
// A module class registers with one line in the constructor (PluginFactory.cpp),
// naming its kind and itself:
//
//     registerModule<VykEffect, VykDelay>();
//
// The class provides its record as the static member _pluginInfo (tag, display
// name, category, flags) and a constructor (registry, uid). The tag is the
// factory key; a second registration under a tag already present changes
// nothing (the first stays).
//
// The factory has no fields and its destructor does nothing: the
// registrations belong to the global factories, separate singletons created
// during its construction and destroyed after it. When the housekeeper
// destroys the singletons (the last instance went), the next request builds
// the global factories and this factory again, and the classes register anew.
//
// Created and used on the UI thread.

#include "patterns/Factory.h"
#include "patterns/Singleton.h"
#include "src/products/vykEngine/VykPluginInfo.h"

namespace Vyk {

class VykOsc;
class VykEffect;
class VykModulator;
class VykMidiPlayer;

class PluginFactory {
    // getInstancePtr(bool noCreate) and instance(): the address of the
    // singleton's slot; with noCreate false an empty slot is filled with a
    // new factory (which registers the classes) and its holder joins the
    // housekeeper's list; with noCreate true nothing is created and the slot
    // may be empty.
    CORVANE_SINGLETON(PluginFactory)
public:
    using Oscillators = Corvane::GlobalPluginFactory<VykOsc, VykOsc, VykPluginInfo>;
    using Effects = Corvane::GlobalPluginFactory<VykEffect, VykEffect, VykPluginInfo>;
    using Modulators = Corvane::GlobalPluginFactory<VykModulator, VykModulator, VykPluginInfo>;
    using MidiPlayers = Corvane::GlobalPluginFactory<VykMidiPlayer, VykMidiPlayer, VykPluginInfo>;

    // Registers Module in the global factory of Kind under its record's tag,
    // with the record and a creator that builds Module(registry, uid). A tag
    // already registered with that kind keeps its first class.
    template <class Kind, class Module>
    static void registerModule() {
        using FactoryType = typename Corvane::GlobalPluginFactory<Kind, Kind, VykPluginInfo>::FactoryType;
        FactoryType::instance().add(Module::_pluginInfo.tag, &FactoryType::template CreatorFunc<Module>,
                                    Module::_pluginInfo);
    }

    PluginFactory(const PluginFactory&) = delete;
    PluginFactory& operator=(const PluginFactory&) = delete;

private:
    // Registers every creatable module class of the product.
    PluginFactory();
    ~PluginFactory();
};

}  // namespace Vyk
