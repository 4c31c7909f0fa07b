/*
 * Edits one line of text in place, with a caret kept as a byte offset into UTF-8. takeFocus()
 * opens a TextField holding a copy of the control's text, onKeyDown() changes that copy, and
 * platformTextDidChange() copies it back through setText() after each typed change, so the two
 * agree between keys. Losing the focus destroys the field, and keys are refused until the next
 * takeFocus(). Drawing reads the field while one is open, because the caret lives there.
 */
#include "platform/vstgui/ctextedit.h"

#include "platform/vst2/aeffectx.h"
#include "platform/vstgui/cframe.h"

namespace VSTGUI {

namespace {

// The field behind a focused text edit: the text and a caret that never
// splits a UTF-8 character.
class TextField : public IPlatformTextEdit {
public:
    explicit TextField(const std::string& initial) : text(initial), caret(initial.size()) {}

    const std::string& getText() const override { return text; }
    void setText(const std::string& t) override {
        text = t;
        if (caret > text.size())
            caret = text.size();
        // A caret kept from the old text can land inside a character of the new one. With caret 2
        // and the new text "aé" (61 C3 A9), byte 2 is a continuation byte, so the caret steps back
        // to 1, before the é.
        while (caret > 0 && caret < text.size() && isContinuation(text[caret]))
            --caret;
    }
    size_t getCaret() const override { return caret; }
    void moveCaretToEnd() override { caret = text.size(); }

    // The bytes must be whole characters, as utf8() makes them; a partial one would leave the
    // caret inside a character.
    void insert(const std::string& bytes) {
        text.insert(caret, bytes);
        caret += bytes.size();
    }
    bool eraseBefore() {
        if (caret == 0)
            return false;
        // In "aé" with the caret at 3, previous() passes A9 and stops at C3, so start is 1 and
        // both bytes of the é go together.
        const size_t start = previous(caret);
        text.erase(start, caret - start);
        caret = start;
        return true;
    }
    bool eraseAfter() {
        if (caret >= text.size())
            return false;
        text.erase(caret, next(caret) - caret);
        return true;
    }
    void left() { caret = previous(caret); }
    void right() { caret = next(caret); }

private:
    static bool isContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }
    size_t previous(size_t at) const {
        if (at == 0)
            return 0;
        --at;
        while (at > 0 && isContinuation(text[at]))
            --at;
        return at;
    }
    size_t next(size_t at) const {
        if (at >= text.size())
            return text.size();
        ++at;
        while (at < text.size() && isContinuation(text[at]))
            ++at;
        return at;
    }

    std::string text;
    size_t caret;
};

// The UTF-8 bytes of a code point; empty for what is no character.
std::string utf8(uint32_t c) {
    std::string out;
    if (c < 0x20 || c == 0x7F || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF)
        return out;
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        // For é, 0xE9: shifted right by 6 it is 3, giving C3, and its low six bits, 0x29, give A9.
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
    return out;
}

}  // namespace

CTextEdit::CTextEdit(const CRect& size, IControlListener* listener, int32_t tag, const char* initial,
                     CBitmap* background, int32_t style_)
    : CControl(size, listener, tag, background), text(initial ? initial : ""), style(style_) {
    setFont(kNormalFont);
    setWantsFocus(true);
}

CTextEdit::~CTextEdit() {
    if (font)
        font->forget();
}

void CTextEdit::setFont(CFontDesc* newFont) {
    if (!newFont || newFont == font)
        return;
    // The control holds one reference to its font, released at the next change or in the
    // destructor. Null is ignored above, so a font once set is never replaced by nothing.
    newFont->remember();
    if (font)
        font->forget();
    font = newFont;
}

void CTextEdit::setText(const std::string& t) {
    text = t;
    // Called from platformTextDidChange(), t is the field's own string, so the comparison finds no
    // difference and the field is left alone. A call from elsewhere pushes its text into the open
    // field.
    if (platformControl && platformControl->getText() != t)
        platformControl->setText(t);
    invalid();
}

void CTextEdit::platformTextDidChange() {
    // Goes through the virtual setText(), so a subclass that overrides it sees each typed change.
    if (platformControl)
        setText(platformControl->getText());
}

void CTextEdit::platformLooseFocus(bool returnPressed) {
    // Stored before the focus goes, so that code run by the loss of focus can already read it.
    bWasReturnPressed = returnPressed;
    CFrame* frame = getFrame();
    if (frame && frame->getFocusView() == this)
        frame->setFocusView(nullptr);
    else
        looseFocus();
}

void CTextEdit::takeFocus() {
    // A field that is already open is kept, caret included; a new one starts with its caret at the
    // end of the text.
    if (!platformControl)
        platformControl = std::make_unique<TextField>(text);
    invalid();
}

void CTextEdit::looseFocus() {
    // Each typed change is already in text, so the typing survives the field, after Escape as
    // after Return.
    platformControl.reset();
    invalid();
}

int32_t CTextEdit::onKeyDown(VstKeyCode& keyCode) {
    // The cast relies on platformControl holding the TextField made by takeFocus(). A subclass
    // that stores another kind there must override this method too.
    auto* field = static_cast<TextField*>(platformControl.get());
    if (!field)
        return -1;
    switch (keyCode.virt) {
        case VKEY_RETURN:
        case VKEY_ENTER:
            // Ending the editing destroys the field, so the pointer must not be used after this
            // call.
            platformLooseFocus(true);
            return 1;
        case VKEY_ESCAPE:
            platformLooseFocus(false);
            return 1;
        case VKEY_TAB:
            return -1;  // the frame moves the focus
        case VKEY_BACK:
            // With nothing to erase no change is reported, yet the key still counts as used.
            if (field->eraseBefore())
                platformTextDidChange();
            return 1;
        case VKEY_DELETE:
            if (field->eraseAfter())
                platformTextDidChange();
            return 1;
        case VKEY_LEFT:
            field->left();
            invalid();
            return 1;
        case VKEY_RIGHT:
            field->right();
            invalid();
            return 1;
        default:
            break;
    }
    // Refusing zero and negative characters here also keeps the cast to uint32_t below from
    // turning a negative one into a huge code point.
    if (keyCode.virt != 0 || keyCode.character <= 0)
        return -1;
    if (keyCode.modifier & (MODIFIER_COMMAND | MODIFIER_CONTROL))
        return -1;  // shortcuts are not typed
    const std::string bytes = utf8(static_cast<uint32_t>(keyCode.character));
    if (bytes.empty())
        return -1;
    field->insert(bytes);
    platformTextDidChange();
    return 1;
}

void CTextEdit::draw(CDrawContext* context) {
    const CRect r = getViewSize();
    if (backColor.alpha != 0) {
        context->setFillColor(backColor);
        context->drawRect(r, kDrawFilled);
    }
    const std::string& shown = platformControl ? platformControl->getText() : text;
    context->setFont(font);
    context->setFontColor(fontColor);
    if (!shown.empty())
        context->drawString(shown, r, horiAlign, true);
    if (platformControl) {
        // The caret: a thin line after the text before it.
        const CCoord full = context->getStringWidth(shown);
        // Measured with the font set above, as the text was drawn. In a field from 0 to 80 with
        // text 30 wide, 10 of it before the caret, x is 10 when left-aligned, 25 + 10 = 35 when
        // centred and 50 + 10 = 60 when right-aligned.
        const CCoord before = context->getStringWidth(shown.substr(0, platformControl->getCaret()));
        CCoord x = r.left + before;
        if (horiAlign == kCenterText)
            x = r.left + (r.getWidth() - full) / 2 + before;
        else if (horiAlign == kRightText)
            x = r.right - full + before;
        context->setFrameColor(fontColor);
        context->setLineWidth(1);
        context->drawLine(CPoint(x + 0.5, r.top + 2), CPoint(x + 0.5, r.bottom - 2));
    }
    setDirty(false);
}

}  // namespace VSTGUI
