#pragma once
// "MidiLearnButton": a script button that also passes the notes learned for
// the MIDI note filter to its script, each as text: the lowest to
// "whenMidiNoteFilterMinNoteLearned", the highest to
// "whenMidiNoteFilterMaxNoteLearned" (nothing when the script has no such
// method). When a MIDI CC modulator of the engine learns the controller just
// moved (its learn switch, which the button's script turns on), the button
// goes off and its script's "whenMidiControllerLearned" gets the controller
// as the modulator shows it. What is learned off the UI thread arrives at
// the UI thread's next queue drain; none arrives once the button is
// destroyed.
//
//     var learn = new MidiLearnButton("Learn");
//     learn.whenMidiNoteFilterMinNoteLearned = function(note) { lowLabel.text = note; };
//     learn.whenSet = function() { plugin.getModule("cc").setParameter(11, 1); };
//     learn.whenMidiControllerLearned = function(cc) { ccLabel.text = cc; };
//
// Threads: the UI context; hub notifications from any thread but the audio
// thread.

#include "src/products/vykEngine/ui/frontEndEditor/CustomVykItem.h"
#include "src/products/vykEngine/ui/vykCustomFrontEndItems/UiThreadRelay.h"
#include "vstguicontrols/controls/customPanel/customButton.h"

struct duk_hthread;
typedef struct duk_hthread duk_context;

namespace Vyk {

class PluginEvents;

class CustomMidiLearnButton : public CustomVykItem<Corvane::CustomButton> {
public:
    explicit CustomMidiLearnButton(const std::string& name);
    ~CustomMidiLearnButton() override;

    VSTGUI::CView* init(const picojson::value& description, const std::string& path, const std::string& name,
                        Corvane::PanelItemOwner* ui) override;

    void onMidiNoteFilterLearnedMinNoteChanged(const void* sender, const std::string& note);
    void onMidiNoteFilterLearnedMaxNoteChanged(const void* sender, const std::string& note);
    void onMidiControllerLearned(const void* sender, const std::string& controller);

    static void registerScripts(duk_context* heap);

protected:
    // The hub to follow (the engine's); tests may supply their own.
    virtual PluginEvents* hubFor(Corvane::PanelItemOwner* ui);

private:
    void unregisterMidiLearnEvents();

    PluginEvents* hub = nullptr;
    UiThreadRelay relay;
};

}  // namespace Vyk
