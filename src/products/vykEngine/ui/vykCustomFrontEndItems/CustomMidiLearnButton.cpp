/*
 * Passes what the engine has learned from MIDI on to the button's script. init subscribes three
 * handlers to the hub; each hands its text to the relay, which calls the matching script method.
 * Only a learned controller also changes the button, switching it off; the two note handlers leave
 * its value alone. The destructor undoes the subscriptions and then closes the relay.
 */
#include "src/products/vykEngine/ui/vykCustomFrontEndItems/CustomMidiLearnButton.h"

#include "src/products/vykEngine/PluginEvents.h"

#include <Poco/Delegate.h>

namespace Vyk {

CustomMidiLearnButton::CustomMidiLearnButton(const std::string& name) : CustomVykItem(name, -1) {}

// The order matters: once the hub is left no handler can queue another lambda, and closing the
// relay then deals with those that captured this.
CustomMidiLearnButton::~CustomMidiLearnButton() {
    unregisterMidiLearnEvents();
    relay.close();
}

VSTGUI::CView* CustomMidiLearnButton::init(const picojson::value& description, const std::string& path,
                                           const std::string& name, Corvane::PanelItemOwner* ui) {
    // The base class goes first because it sets the owner through which hubFor finds the hub.
    VSTGUI::CView* view = Corvane::CustomButton::init(description, path, name, ui);
    unregisterMidiLearnEvents();  // a second init follows one hub only
    hub = hubFor(ui);
    // Each handler added here needs its counterpart in unregisterMidiLearnEvents, or the hub would
    // keep calling a destroyed button.
    if (hub) {
        hub->midiNoteFilterLearnedMinNoteChanged +=
            Poco::delegate(this, &CustomMidiLearnButton::onMidiNoteFilterLearnedMinNoteChanged);
        hub->midiNoteFilterLearnedMaxNoteChanged +=
            Poco::delegate(this, &CustomMidiLearnButton::onMidiNoteFilterLearnedMaxNoteChanged);
        hub->midiControllerLearned += Poco::delegate(this, &CustomMidiLearnButton::onMidiControllerLearned);
    }
    return view;
}

void CustomMidiLearnButton::onMidiControllerLearned(const void* sender, const std::string& controller) {
    (void)sender;
    // The text is captured by value, since the lambda may run after the hub's string is gone. The
    // button goes off before the script is called, so a script that switches it on again to learn
    // the next controller is not overruled.
    relay.run([this, controller] {
        // The learn is over: the button shows it (no listener, no host
        // parameter), and the script hears which controller it was.
        setValue(0.f);
        dispatchCustomAction("whenMidiControllerLearned", controller);
    });
}

void CustomMidiLearnButton::onMidiNoteFilterLearnedMinNoteChanged(const void* sender, const std::string& note) {
    (void)sender;
    relay.run([this, note] { dispatchCustomAction("whenMidiNoteFilterMinNoteLearned", note); });
}

void CustomMidiLearnButton::onMidiNoteFilterLearnedMaxNoteChanged(const void* sender, const std::string& note) {
    (void)sender;
    relay.run([this, note] { dispatchCustomAction("whenMidiNoteFilterMaxNoteLearned", note); });
}

PluginEvents* CustomMidiLearnButton::hubFor(Corvane::PanelItemOwner* ui) {
    (void)ui;  // the item's own owner, set by init
    return getPluginEvents();
}

// Clearing hub makes a repeated call harmless: init runs this before subscribing, and the
// destructor runs it again.
void CustomMidiLearnButton::unregisterMidiLearnEvents() {
    if (!hub)
        return;
    hub->midiNoteFilterLearnedMinNoteChanged -=
        Poco::delegate(this, &CustomMidiLearnButton::onMidiNoteFilterLearnedMinNoteChanged);
    hub->midiNoteFilterLearnedMaxNoteChanged -=
        Poco::delegate(this, &CustomMidiLearnButton::onMidiNoteFilterLearnedMaxNoteChanged);
    hub->midiControllerLearned -= Poco::delegate(this, &CustomMidiLearnButton::onMidiControllerLearned);
    hub = nullptr;
}

void CustomMidiLearnButton::registerScripts(duk_context* heap) {
    dukglue_set_base_class<Corvane::CustomButton, CustomMidiLearnButton>(heap);
    Corvane::registerItemConstructor<CustomMidiLearnButton, std::string>(heap, "MidiLearnButton");
}

}  // namespace Vyk
