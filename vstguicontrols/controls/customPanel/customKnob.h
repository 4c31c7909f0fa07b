#pragma once
// "Knob": a rotary control that scripts place on their panels, bound to at
// most one host parameter. It draws with one look record per item name and
// variant (shared by every knob of that name), is sized by its skin
// (filmstrip or "position"/"size"), passes every value the user sets to its
// listener (the owner UI, and so the host) and to "whenChanged", and can
// hold the listener back until the gesture ends ("notifyOnEndEditOnly").
//
// Skin keys under the knob's name (NAME.key, NAME.key.VARIANT):
//   backgroundBitmap, font, textColor, arcColor, secondaryArcColor,
//   secondaryArcHandleStartColor/EndColor, markColor: a variant reads the
//     plain key, then its own key;
//   the other look keys (arcLineWidth, textureAlpha, markLength, ...): a
//     variant reads its own key alone, else the built-in default;
//   numSteps (drag resolution, 200), bipolar (arc from the centre),
//   numFrames (of the filmstrip), position, size, hasHover: the "default"
//     variant only, read when the knob joins its panel.
//
// Callbacks: "whenChanged" (value), "whenSecondaryArcStartChanged" (start),
// "whenSecondaryArcEndChanged" (end), "whenRelease"/"whenRightRelease".
//
// Threads: the UI context only.

#include "vstguicontrols/controls/customPanel/customPanelItemControl.h"
#include "vstguicontrols/controls/vectorKnob.h"

namespace Corvane {

class CustomKnob : public CustomPanelItemControl<VectorKnob<CustomClassName>> {
public:
    // The look of one knob name in one variant.
    class CustomProperties : public Named::NamedProperties, public VectorKnobBase::IProperties {
    public:
        CustomProperties(const Named* named, const char* variant);
    };

    CustomKnob(const std::string& name, int32_t parameter);

    VSTGUI::CView* init(const picojson::value& description, const std::string& path, const std::string& name,
                        PanelItemOwner* ui) override;

    IProperties* getProperties(const char* variant) const override;
    // The owner UI's default of the bound parameter; the control's own
    // default for an unbound knob or one without owner UI.
    float getDefaultValue() const override;
    void changeValue(float value) override;
    void secondaryArcStartChanged() override;
    void secondaryArcEndChanged() override;

    // The press, the drag and the wheel are the knob's own; the release
    // also raises the release callbacks and, for the left button, ends the
    // edit (a right release leaves it open). Each holds the knob while it
    // runs, so a callback that releases its knob ends the handling cleanly.
    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseMoved(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseUp(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    bool onWheel(const VSTGUI::CPoint& where, const float& distance, const VSTGUI::CButtonState& buttons) override;
    // A knob taken out of its panel during a drag (by one of its own
    // callbacks, say) ends the edit first, so the host's gesture closes.
    bool removed(VSTGUI::CView* parent) override;

    // ---- Script members ------------------------------------------------------------------
    double scriptGetSecondaryArcStart() { return getSecondaryArcStart(); }
    void scriptSetSecondaryArcStart(FiniteNumber value);
    double scriptGetSecondaryArcEnd() { return getSecondaryArcEnd(); }
    void scriptSetSecondaryArcEnd(FiniteNumber value);
    // The widths live in the "default" record of the knob's name, so a write
    // changes every knob of that name (their hover looks keep their own).
    int scriptGetArcLineWidth();
    void scriptSetArcLineWidth(int width);
    int scriptGetSecondaryArcLineWidth();
    void scriptSetSecondaryArcLineWidth(int width);
    bool scriptGetNotifyOnEndEditOnly() { return getArcData().notifyOnEndEditOnly; }
    void scriptSetNotifyOnEndEditOnly(bool value) { setNotifyOnEndEditOnly(value); }
    // 0 from the minimum, 1 from the centre, 2 a segment at the value; any
    // other number is refused with a script error.
    int scriptGetKnobMode() { return static_cast<int>(getMode()); }
    void scriptSetKnobMode(int mode);

private:
    CustomProperties* defaultRecord() const;
};

// The script class "Knob" (new Knob(name, parameter)) with its members.
void registerKnobScriptClass(duk_context* heap);

}  // namespace Corvane
