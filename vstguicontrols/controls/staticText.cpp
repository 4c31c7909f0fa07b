/*
 * Draws one string over an optional filled background, and turns arrays of control-coded entries
 * into a table of views. For the single text, setText parses the prefix and keeps the size step,
 * which draw applies to the font for each paint; a hover change makes draw pick the other look.
 * For the block text, the layout strategy holds the current cell: a view or line goes into it
 * first, then the cell moves on.
 */
#include "vstguicontrols/controls/staticText.h"

#include "vstguicontrols/namedObject.h"

namespace Corvane {

using namespace VSTGUI;

AbstractStaticText::AbstractStaticText(const CRect& size, CControlListener* listener, long tag)
    : CControl(size, listener, static_cast<int32_t>(tag)) {}

void AbstractStaticText::setText(const std::string& s) {
    size_t start = 0;
    if (!s.empty() && s[0] == '\x05') {
        start = 1;
        // With "\x05+Title" start ends at 2, the step is 1 and the bottom edge moves down 3
        // pixels; with "\x05Title" only the control byte is dropped and the step stays as it was.
        if (s.size() > 1 && (s[1] == '+' || s[1] == '-')) {
            sizeDelta = s[1] == '+' ? 1 : -1;
            start = 2;
        }
    }
    CRect r = getViewSize();
    r.bottom += 3 * sizeDelta;
    setViewSize(r, true);
    setMouseableArea(r);
    text = s.substr(start);
}

const AbstractStaticText::IProperties* AbstractStaticText::getCurrentProperties() const {
    return getProperties(hovered ? VARIANT_HOVER : VARIANT_NONE);
}

void AbstractStaticText::draw(CDrawContext* context) {
    const IProperties* p = getCurrentProperties();
    if (p) {
        if (p->backgroundColor != kTransparentCColor) {
            context->setFillColor(p->backgroundColor);
            context->drawRect(getViewSize(), kDrawFilled);
        }
        if (!text.empty()) {
            // The font is shared: the size step lasts for this one string.
            CFontDesc* font = p->font;
            const CCoord size = font ? font->getSize() : 0;
            if (font && sizeDelta != 0)
                font->setSize(size + sizeDelta);
            context->setFont(font);
            context->setFontColor(p->textColor);
            context->drawString(text, getViewSize(), p->align, true);
            if (font && sizeDelta != 0)
                font->setSize(size);
        }
    }
    setDirty(false);
}

CMouseEventResult AbstractStaticText::onMouseEntered(CPoint&, const CButtonState&) {
    if (hasHover && !hovered) {
        hovered = true;
        hover();
    }
    return kMouseEventHandled;
}

CMouseEventResult AbstractStaticText::onMouseExited(CPoint&, const CButtonState&) {
    if (hasHover && hovered) {
        hovered = false;
        hover();
    }
    return kMouseEventHandled;
}

void AbstractMultiLineText::addText(const char** entries, int constraintType) {
    (void)constraintType;
    // From here a cell takes the size of the view put into it, raised to the minimum, until a 0x03
    // row reads its own setting from the skin.
    strategy.expandCells = false;
    if (!entries)
        return;
    for (size_t i = 0; entries[i]; ++i) {
        const char* s = entries[i];
        switch (static_cast<unsigned char>(s[0])) {
            case 0x01:
                if (s[1] == '\0') {
                    // The view rides in the array as the next element; a
                    // view marker at the very end has none and ends the text.
                    const char* next = entries[i + 1];
                    if (!next)
                        return;
                    // Steps over the pointer element, so the loop does not read a view object as a
                    // string.
                    ++i;
                    addView(reinterpret_cast<CView*>(const_cast<char*>(next)));
                    strategy.nextCell();
                }
                break;
            case 0x03:
                strategy.startRow(std::string(s + 1), 0.0);
                break;
            case 0x04:
                // A lone 0x04 has the terminator in s[1] and so sets the flag to true.
                lineFlag = s[1] != '-';
                break;
            case 0x0A:
                strategy.startRow(0.0);
                break;
            default:
                addLine(s, lineFlag);
                strategy.nextCell();
                break;
        }
    }
}

void AbstractMultiLineText::clearText(bool redraw) {
    removeAll(true);
    if (redraw)
        setDirty(true);
}

}  // namespace Corvane
