#pragma once
// Text boxes: a styled vector box with one line of text, its self-sizing
// form, and the inline editor that lets a box's text be typed in place.
//
// The text style (alignment, offset, horizontal inset) comes from the skin
// per tag and variant, like the box colours:
//
//     CustomClass.align = left
//     CustomClass.textPosition = 4,0
//     CustomClass.horizontalPadding = 2
//     CustomClass.align.selected = right     // while the value is exactly 1
//
// An editable box opens a text field over itself on the frame; the field
// reports every change (filtered by the owner) and only Return commits:
//
//     auto* box = new TextEditVectorBox<CustomClassName>(listener, tag);
//     box->editOnClick = true;   // a click opens the editor on the box's text

#include "platform/vstgui/ctextedit.h"
#include "vstguicontrols/box.h"
#include "vstguicontrols/resizeable.h"

#include <cmath>
#include <cstring>
#include <string>

namespace Corvane {

template <const char* Tag>
class TextVectorBox : public VectorBox<Tag> {
public:
    // The text style of one variant.
    class PropertiesBase {
    public:
        virtual ~PropertiesBase() = default;
        VSTGUI::CHoriTxtAlign align = VSTGUI::kCenterText;
        VSTGUI::CPoint textPosition;
        int horizontalPadding = 0;
    };

    template <const char* Variant>
    class Properties : public PropertiesBase {
        CORVANE_SINGLETON(Properties)
    private:
        Properties() {
            // The variants read only their suffixed keys ("align.hover"), with
            // the same literal defaults as the plain record.
            using Lookup = NamedObject<Tag>;
            this->align =
                typename Lookup::template NamedProperty<VSTGUI::CHoriTxtAlign, Variant>("align", VSTGUI::kCenterText)
                    .value;
            this->textPosition = typename Lookup::template NamedProperty<VSTGUI::CPoint, Variant>(
                                     "textPosition", VSTGUI::CPoint(0, 0))
                                     .value;
            this->horizontalPadding =
                typename Lookup::template NamedProperty<int, Variant>("horizontalPadding", 0).value;
        }
    };

    TextVectorBox(const VSTGUI::CRect& size, VSTGUI::CControlListener* listener, long tag)
        : VectorBox<Tag>(size, listener, tag) {
        VSTGUI::CControl::setValue(0.f);
    }

    virtual void setText(const char* newText) {
        text = newText ? newText : "";
        this->setDirty(true);
    }
    virtual void setText(const std::string& newText) {
        text = newText;
        this->setDirty(true);
    }
    const std::string& getText() const { return text; }
    virtual bool drawTextAbove() const { return true; }
    virtual bool addStrikethrough() const { return false; }
    virtual bool clipTextToRect() const { return false; }
    virtual void modifyTextColor(VSTGUI::CColor& color) { (void)color; }
    virtual void modifyText(std::string& shown) { (void)shown; }
    virtual void modifyTextPosition(VSTGUI::CRect& r) {
        const PropertiesBase* p = getTextProperties(getCurrentVariant());
        r.left += p->textPosition.x + p->horizontalPadding;
        r.top += p->textPosition.y;
        r.right -= p->horizontalPadding;
    }
    virtual bool usesSelectedVariant() const { return true; }
    virtual const PropertiesBase* getTextProperties(const char* variant) const {
        if (variant == VARIANT_SELECTED)
            return &Properties<VARIANT_SELECTED>::instance();
        if (variant == VARIANT_SELECTED_HOVER)
            return &Properties<VARIANT_SELECTED_HOVER>::instance();
        if (variant == VARIANT_HOVER)
            return &Properties<VARIANT_HOVER>::instance();
        return &Properties<VARIANT_NONE>::instance();
    }
    virtual VSTGUI::CFontDesc* getFont(const char* variant) const {
        AbstractVectorBox::IProperties* p = getProperties(variant);
        return p ? p->font : nullptr;
    }
    virtual VSTGUI::CHoriTxtAlign getTextAlign(const char* variant) const { return getTextProperties(variant)->align; }

    // The width of s in the font of the current variant, measured without a
    // drawing context.
    double getStringWidth(const std::string& s) const {
        VSTGUI::CFontDesc* font = getFont(getCurrentVariant());
        VSTGUI::IPlatformFont* platformFont = font ? font->getPlatformFont() : nullptr;
        return platformFont ? platformFont->getStringWidth(s, true) : 0.0;
    }

    // Shows as many leading words of `words` as fit the text area and leaves
    // the rest (after the blank where it was cut) in `words`. The whole text
    // is tried first, then cuts at blanks from the end towards the start.
    // False, with nothing changed, when not even the first word fits; a text
    // area of no width, or a font that gives "|" no width, fits nothing.
    bool setTextAndTruncate(std::string& words) {
        VSTGUI::CRect area = this->getViewSize();
        modifyTextPosition(area);
        const double width = area.getWidth();
        const double bar = getStringWidth("|");
        if (!(width > 0) || !(bar > 0))
            return false;
        // No blank beyond this index can end a line that fits (no character
        // is counted narrower than "|"); the search starts there.
        const double bound = std::floor(width / bar) + 1.0;
        long long from = bound < double(words.size()) ? static_cast<long long>(bound)
                                                        : static_cast<long long>(words.size()) - 1;
        // A text that cannot fit is not measured whole: measuring the rest
        // of a long paragraph for every line would make laying it out take
        // time growing with the square of its length. No font draws eight
        // characters in the width of one "|", so beyond that the search
        // starts at once from the bound.
        std::string candidate;
        std::string rest;
        if (double(words.size()) <= 8.0 * bound) {
            candidate = words;
        } else {
            const std::size_t blank = words.rfind(' ', static_cast<std::size_t>(from));
            if (blank == std::string::npos)
                return false;
            candidate = words.substr(0, blank);
            rest = words.substr(blank + 1);
            from = static_cast<long long>(blank) - 1;
        }
        for (;;) {
            if (getStringWidth(candidate) <= width) {
                setText(candidate);
                words = rest;
                return true;
            }
            if (from < 0)
                return false;
            const std::size_t blank = words.rfind(' ', static_cast<std::size_t>(from));
            if (blank == std::string::npos)
                return false;
            candidate = words.substr(0, blank);
            rest = words.substr(blank + 1);
            from = static_cast<long long>(blank) - 1;
        }
    }

    const char* getCurrentVariant() const override {
        if (usesSelectedVariant() && this->getValue() == 1.f)
            return this->hovered ? VARIANT_SELECTED_HOVER : VARIANT_SELECTED;
        return this->hovered ? VARIANT_HOVER : VARIANT_NONE;
    }
    AbstractVectorBox::IProperties* getProperties(const char* variant) const override {
        if (variant == VARIANT_SELECTED)
            return &VectorBox<Tag>::template Properties<VARIANT_SELECTED>::instance();
        if (variant == VARIANT_SELECTED_HOVER)
            return &VectorBox<Tag>::template Properties<VARIANT_SELECTED_HOVER>::instance();
        return VectorBox<Tag>::getProperties(variant);
    }
    bool isTypeOf(const char* name) const override {
        return std::strcmp(name, "TextVectorBox<name>") == 0 || VectorBox<Tag>::isTypeOf(name);
    }
    VSTGUI::CView* newCopy() const override {
        auto* copy = new TextVectorBox(this->getViewSize(), this->listener, this->tag);
        copyStateTo(copy);
        return copy;
    }

    void draw(VSTGUI::CDrawContext* context) override {
        if (drawTextAbove())
            AbstractVectorBox::draw(context);
        if (!text.empty())
            drawText(context);
        if (!drawTextAbove())
            AbstractVectorBox::draw(context);
        this->setDirty(false);
    }

    uint8_t textAlpha = 255;

protected:
    void copyStateTo(TextVectorBox* copy) const {
        copy->setMouseableArea(this->getMouseableArea());
        copy->vmin = this->vmin;
        copy->vmax = this->vmax;
        copy->defaultValue = this->defaultValue;
        copy->value = this->value;
        copy->hovered = this->hovered;
        copy->hasHover = this->hasHover;
        copy->text = text;
        copy->textAlpha = textAlpha;
    }

    std::string text;

private:
    void drawText(VSTGUI::CDrawContext* context) {
        const char* variant = getCurrentVariant();
        context->setFont(getFont(variant));
        AbstractVectorBox::IProperties* p = this->getCurrentProperties();
        VSTGUI::CColor color = p ? p->foregroundColor : VSTGUI::kTransparentCColor;
        if (color != VSTGUI::kTransparentCColor)
            color.alpha = textAlpha;
        modifyTextColor(color);
        context->setFontColor(color);
        std::string shown = text;
        modifyText(shown);
        VSTGUI::CRect r = this->getViewSize();
        modifyTextPosition(r);
        const bool clip = clipTextToRect();
        VSTGUI::CRect oldClip;
        if (clip) {
            context->getClipRect(oldClip);
            context->setClipRect(r);
        }
        context->drawString(shown, r, getTextAlign(variant), true);
        if (addStrikethrough()) {
            const VSTGUI::CRect& view = this->getViewSize();
            const double w = context->getStringWidth(text);
            const int d = static_cast<int>((view.right - view.left - w) * 0.5) - 4;
            const int y = static_cast<int>((r.top + r.bottom) * 0.5);
            context->setLineWidth(2.0);
            context->setDrawMode(VSTGUI::kAntiAliasing);
            context->setFrameColor(color);
            context->drawLine(VSTGUI::CPoint(r.left + d, y), VSTGUI::CPoint(r.right - d, y));
        }
        if (clip)
            context->setClipRect(oldClip);
    }
};

// A text box that takes the size of its text (plus the skin's padding) at
// the next draw after each text change.
template <const char* Tag>
class AdjustingTextVectorBox : public IResizeable<TextVectorBox<Tag>> {
public:
    class AdjustingTextVectorBoxProperties {
        CORVANE_SINGLETON(AdjustingTextVectorBoxProperties)
    public:
        double paddingX = 0;
        double paddingY = 0;
        double fixedHeight = 0;

    private:
        AdjustingTextVectorBoxProperties()
            : paddingX(NamedObject<Tag>::template get<int>("paddingX", 0)),
              paddingY(NamedObject<Tag>::template get<int>("paddingY", 0)),
              fixedHeight(NamedObject<Tag>::template get<int>("fixedHeight", 0)) {}
    };

    using IResizeable<TextVectorBox<Tag>>::IResizeable;

    void setText(const char* newText) override {
        TextVectorBox<Tag>::setText(newText);
        this->needsResize = true;
    }
    void setText(const std::string& newText) override {
        TextVectorBox<Tag>::setText(newText);
        this->needsResize = true;
    }

    bool recomputeSize(VSTGUI::CRect& r, VSTGUI::CDrawContext* context) override {
        const AdjustingTextVectorBoxProperties& p = AdjustingTextVectorBoxProperties::instance();
        VSTGUI::CFontDesc* font = this->getFont(this->getCurrentVariant());
        context->setFont(font);
        // After the first measure the rectangle holds the padding already:
        // measure again from the text's own corner, so that a box whose
        // text changes keeps its place instead of creeping by the padding.
        if (padded) {
            r.left += p.paddingX;
            if (p.fixedHeight == 0)
                r.top += p.paddingY;
        }
        if (p.fixedHeight != 0) {
            r.bottom = r.top + p.fixedHeight;
        } else {
            VSTGUI::IPlatformFont* platformFont = font ? font->getPlatformFont() : nullptr;
            const double h = platformFont ? platformFont->getAscent() + platformFont->getDescent() : 0.0;
            if (h > 0)
                r.bottom = r.top + static_cast<int>(h) + 3;
            r.top -= p.paddingY;
            r.bottom += p.paddingY;
        }
        const int w = static_cast<int>(context->getStringWidth(this->text) + 1.0);
        r.right = r.left + p.paddingX + w;
        r.left -= p.paddingX;
        padded = true;
        return true;
    }

protected:
    bool padded = false;
};

// Gives a control an inline text editor: a text field placed over it on the
// frame, focused at once, filtered after every change and removed when
// editing ends. Only Return commits; Escape, Tab, a lost focus or a new
// editText close without the final text.
class EditableText {
public:
    class MyTextEdit : public VSTGUI::CTextEdit {
    public:
        MyTextEdit(EditableText* owner, const VSTGUI::CRect& rect, VSTGUI::CControlListener* listener, int tag,
                   const char* text, VSTGUI::CBitmap* background, int style);

        bool attached(VSTGUI::CView* parent) override;
        bool removed(VSTGUI::CView* parent) override;
        void looseFocus() override;
        void takeFocus() override;
        void platformTextDidChange() override;
        // The field went away under the editor: the editor leaves too.
        void handlerDeleted();
        void clearReturnPressed() { bWasReturnPressed = false; }
        bool isBeingRemoved() const { return inRemoval; }

        EditableText* owner;

    private:
        bool inRemoval = false;
        static bool flagForRecursiveLooseFocusInReaper;
    };

    EditableText() = default;
    EditableText(const EditableText&) = delete;
    EditableText& operator=(const EditableText&) = delete;
    virtual ~EditableText();

    // Opens an editor over `view` showing `text`; nothing opens when the view
    // is not in a frame.
    virtual void editText(VSTGUI::CView* view, const std::string& text);
    // The editor's rectangle in the coordinates of the view's parent.
    virtual VSTGUI::CRect getEditorRect() const = 0;
    // Every interim text (committed false) and the final text (true).
    virtual void onNewTextEntered(const std::string& text, bool committed) = 0;
    virtual void onEditorRemoved() { editor = nullptr; }
    virtual void onEditorAdded() {}
    virtual void initEditorColors(VSTGUI::CTextEdit* editor) const = 0;
    virtual VSTGUI::CHoriTxtAlign getEditorTextAlign() const = 0;
    // Edits text in place; true when it changed it.
    virtual bool filterInputText(std::string& text) const {
        (void)text;
        return false;
    }

    MyTextEdit* getEditor() const { return editor; }

    // Filters for filterInputText overrides; each returns whether it changed
    // the string.
    static bool pathNameSanitizeFilter(std::string& text);
    static bool fileNameSanitizeFilter(std::string& text);
    static bool integerEntrySanitizeFilter(std::string& text);
    // Digits and one decimal point (the first).
    static bool floatEntrySanitizeFilter(std::string& text);

protected:
    MyTextEdit* editor = nullptr;
};

template <const char* Tag>
class TextEditVectorBox : public TextVectorBox<Tag>, public EditableText {
public:
    TextEditVectorBox(VSTGUI::CControlListener* listener, long tag)
        : TextVectorBox<Tag>(NamedObject<Tag>::getDefaultRectFromProperties(), listener, tag) {}

    VSTGUI::CRect getEditorRect() const override { return this->getViewSize(); }
    VSTGUI::CHoriTxtAlign getEditorTextAlign() const override { return this->getTextAlign(VARIANT_NONE); }
    void initEditorColors(VSTGUI::CTextEdit* edit) const override {
        const AbstractVectorBox::IProperties* p = this->getProperties(VARIANT_NONE);
        VSTGUI::CColor back = p->backgroundColor;
        back.alpha = 255;
        edit->setBackColor(NamedObject<Tag>::template get<VSTGUI::CColor>("editorBackgroundColor", back));
        edit->setFontColor(NamedObject<Tag>::template get<VSTGUI::CColor>("editorForegroundColor", p->foregroundColor));
        edit->setFont(NamedObject<Tag>::template get<VSTGUI::CFontDesc*>("editorFont", this->getFont(VARIANT_NONE)));
    }
    void onNewTextEntered(const std::string& entered, bool committed) override {
        if (committed)
            this->setText(entered);
    }

    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override {
        (void)where;
        (void)buttons;
        if (editOnClick)
            editText(this, this->text);
        return VSTGUI::kMouseEventHandled;
    }
    bool isTypeOf(const char* name) const override {
        return std::strcmp(name, "TextEditVectorBox<name>") == 0 || TextVectorBox<Tag>::isTypeOf(name);
    }
    VSTGUI::CView* newCopy() const override { return nullptr; }

    bool editOnClick = false;
};

}  // namespace Corvane
