#pragma once
// "VuLed": a lamp on the plug-in's output level. While shown it follows the
// engine's output meter (dark when the plug-in has none): the peak of its
// "channel" times "scaling", rising at once, falling smoothly, dark at once
// on silence.
//
// Skin keys under the item's name: backgroundBitmap (and .hover), numFrames
// (2; below 1 counts as 1), position, hasHover (false), channel (0; one the
// meter lacks shows 0), scaling (1; a non-finite one counts as 1).
//
// Threads: the UI context only.

#include "src/products/vykEngine/ui/frontEndEditor/CustomVykItem.h"
#include "src/vstkit/ChannelVuMeter.h"
#include "vstguicontrols/controls/customPanel/customPanelItemControl.h"
#include "vstguicontrols/controls/vuMeter/vuLed.h"

struct duk_hthread;
typedef struct duk_hthread duk_context;

namespace Vyk {

class CustomChannelVuLed
    : public CustomVykItem<Corvane::CustomPanelItemControl<Corvane::ChannelVuLed<Corvane::CustomClassName>>> {
public:
    explicit CustomChannelVuLed(const std::string& name);

    VSTGUI::CView* init(const picojson::value& description, const std::string& path, const std::string& name,
                        Corvane::PanelItemOwner* ui) override;
    bool attached(VSTGUI::CView* parent) override;
    bool removed(VSTGUI::CView* parent) override;
    VSTGUI::CBitmap* getBitmap(const char* variant) const override;
    using Corvane::BitmapBox<Corvane::CustomClassName>::getBitmap;

    static void registerScripts(duk_context* heap);

protected:
    // The meter to follow while shown (the engine's output); tests may supply
    // their own.
    virtual Corvane::VuMeterProvider* outputProvider();

private:
    void initSizeAndPosition();
};

}  // namespace Vyk
