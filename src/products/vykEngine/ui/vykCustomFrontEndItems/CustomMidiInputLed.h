#pragma once
// "MidiInputLed": a script button that shows whether the engine's MIDI input
// is connected (frame 1 lit, frame 0 dark) and ignores the mouse. It follows
// the hub's connection status from init until it is destroyed; a status
// raised off the UI thread is shown at the UI thread's next queue drain.
//
//     var led = new MidiInputLed("MidiLed");   // skin: MidiLed.backgroundBitmap, numFrames 2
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

class CustomMidiInputLed : public CustomVykItem<Corvane::CustomButton> {
public:
    explicit CustomMidiInputLed(const std::string& name);
    ~CustomMidiInputLed() override;

    VSTGUI::CView* init(const picojson::value& description, const std::string& path, const std::string& name,
                        Corvane::PanelItemOwner* ui) override;

    void onMidiConnectionStatusChanged(const void* sender, const bool& connected);

    static void registerScripts(duk_context* heap);

protected:
    // The hub to follow (the engine's); tests may supply their own.
    virtual PluginEvents* hubFor(Corvane::PanelItemOwner* ui);

private:
    void unregisterMidiEvent();

    PluginEvents* hub = nullptr;
    UiThreadRelay relay;
};

}  // namespace Vyk
