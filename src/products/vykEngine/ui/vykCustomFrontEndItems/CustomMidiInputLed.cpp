/*
 * Mirrors the hub's MIDI connection status in the value of a button that takes no mouse input.
 * init subscribes to the hub, each notification passes through the relay to setValue, and the
 * destructor ends both. The status is shown from the first notification on; init does not ask for
 * the current one.
 */
#include "src/products/vykEngine/ui/vykCustomFrontEndItems/CustomMidiInputLed.h"

#include "src/products/vykEngine/PluginEvents.h"

#include <Poco/Delegate.h>

namespace Vyk {

CustomMidiInputLed::CustomMidiInputLed(const std::string& name) : CustomVykItem(name, -1) {
    setMouseEnabled(false);
}

// Unsubscribing comes first, so that nothing new reaches the relay while it closes; its lambdas
// capture this.
CustomMidiInputLed::~CustomMidiInputLed() {
    unregisterMidiEvent();
    relay.close();
}

VSTGUI::CView* CustomMidiInputLed::init(const picojson::value& description, const std::string& path,
                                        const std::string& name, Corvane::PanelItemOwner* ui) {
    VSTGUI::CView* view = Corvane::CustomButton::init(description, path, name, ui);
    unregisterMidiEvent();  // a second init follows one hub only
    hub = hubFor(ui);
    if (hub)
        hub->midiConnectionStatusChanged += Poco::delegate(this, &CustomMidiInputLed::onMidiConnectionStatusChanged);
    return view;
}

void CustomMidiInputLed::onMidiConnectionStatusChanged(const void* sender, const bool& connected) {
    (void)sender;
    // Copied because the lambda may run after the notification has returned, when the reference
    // may no longer be valid.
    const bool on = connected;
    relay.run([this, on] { setValue(on ? 1.f : 0.f); });
}

PluginEvents* CustomMidiInputLed::hubFor(Corvane::PanelItemOwner* ui) {
    (void)ui;  // the item's own owner, set by init
    return getPluginEvents();
}

void CustomMidiInputLed::unregisterMidiEvent() {
    if (!hub)
        return;
    hub->midiConnectionStatusChanged -= Poco::delegate(this, &CustomMidiInputLed::onMidiConnectionStatusChanged);
    hub = nullptr;
}

void CustomMidiInputLed::registerScripts(duk_context* heap) {
    dukglue_set_base_class<Corvane::CustomButton, CustomMidiInputLed>(heap);
    Corvane::registerItemConstructor<CustomMidiInputLed, std::string>(heap, "MidiInputLed");
}

}  // namespace Vyk
