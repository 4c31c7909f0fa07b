#pragma once
// A one-line text field for editing in place.
//
// While the field has the frame's focus it owns a platform text field
// (IPlatformTextEdit) that holds the text being typed and its caret; the
// frame routes the keys of the focus view here. After each edit the field
// calls platformTextDidChange(). Return ends editing with the return-pressed
// flag set, Escape ends it with the flag clear; Tab is left to the frame,
// which moves the focus on (and so ends editing too). Ending editing takes
// the focus away (setFocusView(nullptr)).
//
//     auto* edit = new CTextEdit(CRect(0, 0, 80, 20), listener, 1, "text");
//     frame->addView(edit);
//     frame->setFocusView(edit);   // opens the platform field

#include "platform/vstgui/ccolor.h"
#include "platform/vstgui/ccontrol.h"
#include "platform/vstgui/cdrawcontext.h"
#include "platform/vstgui/cfont.h"

#include <cstddef>
#include <memory>
#include <string>

namespace VSTGUI {

class CBitmap;

// The text and caret of a field being edited.
class IPlatformTextEdit {
public:
    virtual ~IPlatformTextEdit() = default;
    virtual const std::string& getText() const = 0;
    // Replaces the text; the caret stays where it was, within the new text.
    virtual void setText(const std::string& text) = 0;
    // The caret as a byte offset into the text.
    virtual size_t getCaret() const = 0;
    virtual void moveCaretToEnd() = 0;
};

class CTextEdit : public CControl {
public:
    CTextEdit(const CRect& size, IControlListener* listener, int32_t tag, const char* text = nullptr,
              CBitmap* background = nullptr, int32_t style = 0);
    ~CTextEdit() override;

    // The text shown; also the platform field's text while one is open.
    virtual void setText(const std::string& text);
    const std::string& getText() const { return text; }

    void setFont(CFontDesc* font);
    CFontDesc* getFont() const { return font; }
    void setFontColor(const CColor& color) { fontColor = color; }
    const CColor& getFontColor() const { return fontColor; }
    void setBackColor(const CColor& color) { backColor = color; }
    const CColor& getBackColor() const { return backColor; }
    void setHoriAlign(CHoriTxtAlign align) { horiAlign = align; }
    CHoriTxtAlign getHoriAlign() const { return horiAlign; }
    int32_t getStyle() const { return style; }

    // Whether Return ended the last editing.
    bool wasReturnPressed() const { return bWasReturnPressed; }

    // The open platform field, null while the view has no focus.
    IPlatformTextEdit* getPlatformTextEdit() const { return platformControl.get(); }

    // Called by the platform field after each edit.
    virtual void platformTextDidChange();
    // The platform field ends editing.
    virtual void platformLooseFocus(bool returnPressed);

    void takeFocus() override;
    void looseFocus() override;
    int32_t onKeyDown(VstKeyCode& keyCode) override;
    void draw(CDrawContext* context) override;

protected:
    std::string text;
    CFontDesc* font = nullptr;
    CColor fontColor = kBlackCColor;
    CColor backColor = kWhiteCColor;
    CHoriTxtAlign horiAlign = kCenterText;
    int32_t style;
    bool bWasReturnPressed = false;
    std::unique_ptr<IPlatformTextEdit> platformControl;
};

}  // namespace VSTGUI
