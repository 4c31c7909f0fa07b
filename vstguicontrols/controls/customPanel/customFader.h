#pragma once
// "Fader": a linear slider that scripts place on their panels, bound to at
// most one host parameter. Its look comes from one record per item name and
// variant, its geometry from one record per name ("g", the "default"
// variant whatever the current one), its size from its skin's "position"
// and "size". Every value the user changes goes to the listener (the owner
// UI, and so the host), every value the user sets to "whenChanged".
//
// Skin keys under the fader's name (NAME.key, NAME.key.VARIANT):
//   look: handleBitmap, backgroundBitmap, fillBitmap, textAlign (a variant
//     reads its own key alone); borderColor, backgroundColor, fillColor,
//     handleBorderColor, handleBackgroundColor, font, textColor (a variant
//     reads the plain key, then its own);
//   geometry: handleSize, handleRange, isHorizontal, stripWidth,
//     stripInset, stripOffset;
//   bipolar, numSteps, hasHover: read when the fader joins its panel.
//
// Threads: the UI context only.

#include "vstguicontrols/controls/customPanel/customPanelItemControl.h"
#include "vstguicontrols/controls/slider.h"

namespace Corvane {

class CustomFader : public CustomPanelItemControl<Slider<CustomClassName>> {
public:
    // The look of one fader name in one variant.
    class CustomProperties : public Named::NamedProperties, public AbstractSlider::IProperties {
    public:
        CustomProperties(const Named* named, const char* variant);
    };
    // The geometry of one fader name.
    class CustomGlobalProperties : public Named::NamedProperties, public AbstractSlider::IGlobalProperties {
    public:
        CustomGlobalProperties(const Named* named, const char* variant);
    };

    CustomFader(const std::string& name, int32_t parameter);

    VSTGUI::CView* init(const picojson::value& description, const std::string& path, const std::string& name,
                        PanelItemOwner* ui) override;

    IProperties* getProperties(const char* variant) const override;
    IGlobalProperties* getGlobalProperties() const override;
    // The owner UI's default of the bound parameter; the control's own
    // default for an unbound fader or one without owner UI.
    float getDefaultValue() const override;
    void changeValue(float value) override;

    // Each holds the fader while it runs, so a callback that releases its
    // fader ends the handling cleanly.
    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseMoved(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseUp(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    // A fader taken out of its panel during a drag ends the edit first, so
    // the host's gesture closes.
    bool removed(VSTGUI::CView* parent) override;
};

// The script class "Fader" (new Fader(name, parameter)).
void registerFaderScriptClass(duk_context* heap);

}  // namespace Corvane
