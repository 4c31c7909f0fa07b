#pragma once
// The script class "TextBox": a vector-drawn box with one line of text that
// scripts set and read, and that the user edits in place once a script opens
// the inline editor ("editText"). Its look comes from the skin keys of the
// item's own name, shared by every box of that name:
//
//     total.size = 80x20
//     total.backgroundColor = #202020         total.borderColor = none
//     total.foregroundColor = #FFFFFF         total.font = arial-12
//     total.rightTrim = 3                     // "12.5 dB" shows "12.5"
//     total.backgroundBitmap = strip.png      // a filmstrip following the value
//     total.numFrames = 4
//     total.align = left                      // text style: align,
//     total.useSelectedVariant = true         // textPosition, horizontalPadding
//     total.editorBackgroundColor = #000000   // colours and font of the editor
//     total.editorForegroundColor = #FFFFFF   (magenta when missing)
//
// The text and the value are separate: the value (0 to 1 when bound) picks
// the filmstrip frame and, with "useSelectedVariant", the "selected" look at
// exactly 1; it never shows as text.
//
// Script callbacks: "whenKeyPressed" after each change of the open editor's
// text (the script may rewrite "text", and the editor then takes it),
// "whenTextEntered" when Return ends editing. Escape closes the editor with
// the last typed text kept and no callback.
//
// Threads: the UI context only.

#include "vstguicontrols/controls/customPanel/customPanelItemControl.h"
#include "vstguicontrols/controls/editableText.h"

#include <string>

namespace Corvane {

using CustomTextEditBase = TextEditVectorBox<CustomClassName>;

class CustomEditableVectorBox : public CustomPanelItemControl<CustomTextEditBase> {
public:
    // The box look of one name in one variant.
    struct CustomProperties : Named::NamedProperties, AbstractVectorBox::IProperties {
        CustomProperties(const Named* named, const char* variant);
        int32_t rightTrim = 0;
        int32_t numFrames = 1;
    };
    // The text style of one name (one record whatever the variant).
    struct CustomTextProperties : CustomTextEditBase::PropertiesBase, Named::NamedProperties {
        CustomTextProperties(const Named* named, const char* variant);
        bool useSelectedVariant = false;
    };

    explicit CustomEditableVectorBox(const std::string& name = std::string(), int32_t parameter = -1);

    // The item's part, then size and position from the skin.
    VSTGUI::CView* init(const picojson::value& description, const std::string& path, const std::string& name,
                        PanelItemOwner* ui) override;
    // "position" and "size" of the item's name as size and mouseable area,
    // "hasHover", and the item's tag as the toolkit tag.
    void initSizeAndPosition();

    AbstractVectorBox::IProperties* getProperties(const char* variant) const override;
    const PropertiesBase* getTextProperties(const char* variant) const override;
    bool usesSelectedVariant() const override;

    // The filmstrip frame of the value: always one of the strip's frames.
    VSTGUI::CPoint getBackgroundBitmapOffset() const override;
    void modifyText(std::string& shown) override;

    void initEditorColors(VSTGUI::CTextEdit* editor) const override;
    bool filterInputText(std::string& text) const override;
    void onNewTextEntered(const std::string& text, bool accepted) override;

    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseMoved(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseUp(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;

    // ---- Script members ------------------------------------------------------------------
    std::string scriptGetText() { return text; }
    void scriptSetText(const std::string& newText) { setText(newText); }
    void scriptEditText();
    int scriptGetStringWidth(const std::string& s);

protected:
    // Keeps the box alive while native code goes on after a callback.
    class Hold {
    public:
        explicit Hold(CustomEditableVectorBox* box) : view(box) { view->remember(); }
        ~Hold() { view->forget(); }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        VSTGUI::CView* view;
    };
    // Whether the box still lies in a view tree (a callback may have taken it
    // out).
    bool stillShown() const { return getParentView() != nullptr; }

    CustomProperties* defaultRecord() const;
};

// Registers "TextBox" (its members and constructor); the panel item's members
// must be registered already.
void registerCustomEditableVectorBoxScripts(duk_context* heap);

}  // namespace Corvane
