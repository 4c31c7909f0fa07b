#pragma once
// The script class "ParameterDisplayer": a text box showing the host
// parameter it is bound to, as the plug-in's own display text of that
// parameter, or, with "showRawValue", as a whole percentage of the value
// (45 for 0.456). The owner UI keeps it up to date through setValue on every
// change of the parameter; it never changes the parameter itself.
//
//     cutoffText.showRawValue = true       // skin key, read when it joins a panel
//
// Script callback: "whenChanged" with each value it is given.
//
// Threads: the UI context only.

#include "vstguicontrols/controls/customPanel/customEditableVectorBox.h"

#include <string>

namespace Corvane {

class CustomParameterDisplayer : public CustomEditableVectorBox {
public:
    explicit CustomParameterDisplayer(const std::string& name = std::string(), int32_t parameter = -1);

    // The text box's init, then "showRawValue" from the skin.
    VSTGUI::CView* init(const picojson::value& description, const std::string& path, const std::string& name,
                        PanelItemOwner* ui) override;
    // Shows the text of the value (when one can be made), keeps the value
    // unclamped, and raises "whenChanged". No listener is called.
    void setValue(float value) override;

    bool getShowRawValue() const { return showRawValue; }

    // ---- Script members ------------------------------------------------------------------
    bool scriptGetShowRawValue() { return showRawValue; }
    void scriptSetShowRawValue(bool show) { showRawValue = show; }

private:
    // The text for the value; false when none can be made.
    bool makeText(float value, std::string& made) const;

    bool showRawValue = false;
};

// Registers "ParameterDisplayer" (its members and constructor); "TextBox"
// must be registered already.
void registerCustomParameterDisplayerScripts(duk_context* heap);

}  // namespace Corvane
