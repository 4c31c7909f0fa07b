#pragma once
// Panel items that reach the engine of the editor they live in.
//
//   CustomVykItem<T>                 a panel item of kind T (an item class)
//                                    that finds the editor's engine and its
//                                    hub whenever it needs them.
//   CustomVykItemWithStateWatch<T>   the same, told each time the engine has
//                                    loaded an instrument state (a preset, a
//                                    quick slot, the initial preset) through
//                                    onInstrumentStateLoaded.
//
//     class Meter : public CustomVykItemWithStateWatch<Corvane::CustomPanelItemControl<...>> {
//         void onInstrumentStateLoaded(const void*, void*&) override { resolveProvider(); }
//     };
//
// The state watch subscribes in init (an item never initialised never
// subscribes) and leaves the hub in its destructor, or earlier through
// unregisterEvents; leaving twice changes nothing. The hub delivers without
// holding its lock, so an item may be destroyed by a handler of the same
// event; it is not called afterwards.
//
// Threads: the UI context only.

#include "src/products/vykEngine/EngineVst.h"
#include "src/products/vykEngine/PluginEvents.h"
#include "vstguicontrols/controls/customPanel/customPluginUI.h"

#include <Poco/Delegate.h>

#include <picojson.h>

#include <string>
#include <utility>

namespace Vyk {

template <class T>
class CustomVykItem : public T {
public:
    template <class... Args>
    explicit CustomVykItem(Args&&... args) : T(std::forward<Args>(args)...) {}

    // The engine of the editor the item was initialised with; null before
    // init or in an editor without one.
    EngineVst* getEngine() const {
        auto* ui = dynamic_cast<Corvane::CustomPluginUI*>(this->getOwnerUI());
        return ui ? dynamic_cast<EngineVst*>(ui->getEffect()) : nullptr;
    }
    PluginEvents* getPluginEvents() const {
        EngineVst* engine = getEngine();
        return engine ? engine->getPluginEvents() : nullptr;
    }
};

template <class T>
class CustomVykItemWithStateWatch : public CustomVykItem<T> {
public:
    template <class... Args>
    explicit CustomVykItemWithStateWatch(Args&&... args) : CustomVykItem<T>(std::forward<Args>(args)...) {}

    ~CustomVykItemWithStateWatch() override { unregisterEvents(subscribedHub); }

    VSTGUI::CView* init(const picojson::value& description, const std::string& path, const std::string& name,
                        Corvane::PanelItemOwner* ui) override {
        VSTGUI::CView* view = T::init(description, path, name, ui);
        PluginEvents* hub = this->getPluginEvents();
        // Initialised again (a second description): one subscription.
        if (hub && hub != subscribedHub) {
            unregisterEvents(subscribedHub);
            hub->instrumentStateLoaded += Poco::delegate(this, &CustomVykItemWithStateWatch::stateLoaded);
            subscribedHub = hub;
        }
        return view;
    }

    // Leaves the hub's instrument-state-loaded event; nothing when the item
    // is not on that hub.
    void unregisterEvents(PluginEvents* hub) {
        if (!hub || hub != subscribedHub) return;
        hub->instrumentStateLoaded -= Poco::delegate(this, &CustomVykItemWithStateWatch::stateLoaded);
        subscribedHub = nullptr;
    }

    bool isWatchingState() const { return subscribedHub != nullptr; }

    // After the engine loaded an instrument state; the argument carries nothing.
    virtual void onInstrumentStateLoaded(const void* sender, void*& argument) = 0;

private:
    void stateLoaded(const void* sender, void*& argument) { onInstrumentStateLoaded(sender, argument); }

    // The hub the item is subscribed to: the item leaves the very hub it
    // joined, even when its editor is gone by then.
    PluginEvents* subscribedHub = nullptr;
};

}  // namespace Vyk
