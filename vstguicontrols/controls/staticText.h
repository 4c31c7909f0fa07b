#pragma once
// Text that is shown but not edited: one string over an optional filled
// background, in the font, colour and alignment a concrete class gives per
// variant (default and hover). A text that starts with the control byte
// 0x05 followed by "+" or "-" makes the font one point larger or smaller
// and the view 3 pixels taller or shorter:
//
//     label->setText("\x05+Title");   // shows "Title", one point larger

#include "platform/vstgui/ccontrol.h"
#include "platform/vstgui/cdrawcontext.h"
#include "platform/vstgui/cfont.h"
#include "vstguicontrols/controls/strategyContainer.h"
#include "vstguicontrols/hoverable.h"

#include <string>

namespace Corvane {

class AbstractStaticText : public VSTGUI::CControl, public IHoverable {
public:
    // The look of one variant.
    struct IProperties {
        VSTGUI::CFontDesc* font = nullptr;
        VSTGUI::CColor textColor = VSTGUI::kBlackCColor;
        VSTGUI::CColor backgroundColor = VSTGUI::kTransparentCColor;
        VSTGUI::CHoriTxtAlign align = VSTGUI::kLeftText;
    };

    AbstractStaticText(const VSTGUI::CRect& size, VSTGUI::CControlListener* listener, long tag);

    // Reads the size prefix, resizes the view by it and keeps the rest.
    virtual void setText(const std::string& s);
    void hover() override { invalid(); }
    virtual const IProperties* getCurrentProperties() const;
    virtual const IProperties* getProperties(const char* variant) const = 0;
    virtual VSTGUI::CView* newCopy() const = 0;

    const std::string& getText() const { return text; }
    int getSizeDelta() const { return sizeDelta; }
    bool isHovered() const { return hovered; }
    void setHasHover(bool on) { hasHover = on; }

    void draw(VSTGUI::CDrawContext* context) override;
    VSTGUI::CMouseEventResult onMouseEntered(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseExited(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;

protected:
    bool hovered = false;
    bool hasHover = true;
    std::string text;
    int sizeDelta = 0;
};

// A block of text built from an array of entries laid out in a table. The
// first byte of each entry says what it is:
//   0x01 alone     the next array element is a view (CView*) put in the cell
//   0x03 + name    a new row described in the skin under that name
//   0x04 + "-"     lines from here on get lineFlag false ("+" or other: true)
//   "\n"           a new row below the current cell
//   anything else  a line of text, made by the subclass's addLine
// Lines and views move the cell on to the right.
class AbstractMultiLineText : public StrategyContainer<TableLayoutStrategy, VSTGUI::CViewContainer> {
public:
    explicit AbstractMultiLineText(const VSTGUI::CRect& size) : StrategyContainer(size) {}

    // Creates the view of one line (control byte included) and adds it.
    virtual void addLine(const char* entry, bool lineFlag) = 0;

    // `entries` ends with a null pointer; the layout type is not consulted.
    void addText(const char** entries, int constraintType = 0);
    // Removes and releases every child; the cell stays where it was.
    void clearText(bool redraw);

    bool lineFlag = false;
};

}  // namespace Corvane
