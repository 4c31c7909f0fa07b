#pragma once
// "VuMeter": a bar meter that follows the meter its "provider" names:
// "plugin.input", "plugin.output", or the unique id of a module of the
// current instrument that has a meter (a layer). The name is resolved when
// the meter is shown and again after each loaded instrument state; a name
// that finds nothing reads back as "" and the bar rests at 0. Levels are the
// peak of "channel" times "scaling", rising at once, falling smoothly, 0 at
// once on silence.
//
//     var m = new VuMeter("LayerMeter");
//     m.provider = "layer1";   // resolved once shown
//     m.channel = 1;
//
// Skin keys under the item's name: backgroundBitmap (two frames: unlit, lit;
// and .hover), position, hasHover (false), channel (0; one the meter lacks
// shows 0), scaling (1; a non-finite one counts as 1).
//
// Threads: the UI context; an instrument-state notification from another
// thread is handled at the UI thread's next queue drain.

#include "src/products/vykEngine/ui/frontEndEditor/CustomVykItem.h"
#include "src/products/vykEngine/ui/vykCustomFrontEndItems/UiThreadRelay.h"
#include "src/vstkit/ChannelVuMeter.h"
#include "vstguicontrols/controls/customPanel/customPanelItemControl.h"
#include "vstguicontrols/controls/vuMeter/vuMeter.h"

struct duk_hthread;
typedef struct duk_hthread duk_context;

namespace Vyk {

class PluginEvents;

class CustomChannelVuMeter
    : public CustomVykItem<Corvane::CustomPanelItemControl<Corvane::ChannelVuMeter<Corvane::CustomClassName>>> {
public:
    explicit CustomChannelVuMeter(const std::string& name);
    ~CustomChannelVuMeter() override;

    VSTGUI::CView* init(const picojson::value& description, const std::string& path, const std::string& name,
                        Corvane::PanelItemOwner* ui) override;
    bool attached(VSTGUI::CView* parent) override;
    bool removed(VSTGUI::CView* parent) override;
    VSTGUI::CBitmap* getBitmap(const char* variant) const override;
    using Corvane::BitmapBox<Corvane::CustomClassName>::getBitmap;

    // Stores the name; once shown, resolves it (see above) and follows what
    // it found.
    void reloadProvider(const std::string& name);
    const std::string& getProviderName() const { return providerName; }
    void onInstrumentStateLoaded(const void* sender, void*& argument);

    std::string scriptGetProvider() { return providerName; }
    void scriptSetProvider(const std::string& name) { reloadProvider(name); }
    int scriptGetChannel() { return static_cast<int>(channelIndex); }
    void scriptSetChannel(int channel) { channelIndex = channel; }

    static void registerScripts(duk_context* heap);

protected:
    // The meter a name selects and the hub whose loads to follow (the
    // engine's); tests may supply their own.
    virtual Corvane::VuMeterProvider* resolveProvider(const std::string& name);
    virtual PluginEvents* hubFor(Corvane::PanelItemOwner* ui);

private:
    void initSizeAndPosition();
    void unregisterStateWatch();

    std::string providerName;
    PluginEvents* hub = nullptr;
    UiThreadRelay relay;
};

}  // namespace Vyk
