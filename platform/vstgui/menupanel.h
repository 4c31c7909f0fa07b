#pragma once
// The look of an open popup menu (internal to the toolkit): where each item
// of one COptionMenu sits in its window, which item lies under a point, and
// how the window is drawn. Items run down in columns of the menu's items per
// column (one column when that is not positive); a separator is a thin row.
// The window back ends use it; it draws into any context.

#include "platform/vstgui/coptionmenu.h"
#include "platform/vstgui/ccolor.h"
#include "platform/vstgui/crect.h"

#include <vector>

namespace VSTGUI {

class CDrawContext;

class MenuPanel {
public:
    static constexpr CCoord kRowHeight = 20;
    static constexpr CCoord kSeparatorHeight = 7;
    static constexpr CCoord kCheckWidth = 20;   // left of the text: the check mark
    static constexpr CCoord kArrowWidth = 18;   // right of the text: the submenu arrow
    static constexpr CCoord kMinTextWidth = 60;

    // Measures the items of menu with the context's current font.
    MenuPanel(const COptionMenu* menu, CDrawContext* measure);

    const COptionMenu* getMenu() const { return menu; }
    // The size of the window.
    CPoint getSize() const { return size; }
    // The rectangle of item i in the window; empty when there is no such item.
    CRect getItemRect(int32_t index) const;
    // The item at `where` (window coordinates), or -1.
    int32_t itemAt(const CPoint& where) const;
    // Whether item i can be chosen or hovered: enabled, not a separator.
    bool isSelectable(int32_t index) const;

    // Draws the whole window, `hovered` highlighted (-1: none).
    void draw(CDrawContext* context, int32_t hovered) const;

    static const CColor kBackground;
    static const CColor kHighlight;
    static const CColor kText;
    static const CColor kDisabledText;
    static const CColor kHighlightedText;
    static const CColor kSeparator;
    static const CColor kBorder;

private:
    const COptionMenu* menu;
    std::vector<CRect> rects;
    CPoint size;
};

}  // namespace VSTGUI
