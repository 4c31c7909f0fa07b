/*
 * Draws a skin record's border inside a rectangle. The mask parsed from letters selects the path:
 * 15 strokes nested outlines, any other value fills separate bands. A null record or a zero
 * thickness leaves the context untouched.
 */
#include "vstguicontrols/borderDrawer.h"

#include <algorithm>

namespace Corvane {

int IBorderDrawer::parseBorderMask(const std::string& text) {
    if (text.empty())
        return 15;
    // Each side has its own bit, so "tb" gives 1 + 4 = 5. Text with none of the four letters gives
    // 0, which draws no side.
    int mask = 0;
    for (char c : text) {
        switch (c) {
            case 't': mask += 1; break;
            case 'r': mask += 2; break;
            case 'b': mask += 4; break;
            case 'l': mask += 8; break;
            default: break;
        }
    }
    return mask;
}

void IBorderDrawer::drawBorder(VSTGUI::CDrawContext* context, const VSTGUI::CRect& rect) {
    if (!context || !hasBorder())
        return;
    const IBorderProperties* p = getBorderProperties();
    if (!p || p->border == 0)
        return;
    context->setFrameColor(p->borderColor);
    context->setLineWidth(1.0);
    context->setDrawMode(VSTGUI::kAliasing);
    if (p->borderMask == 15) {
        VSTGUI::CRect r = rect;
        // A border of 3 on a 100 by 50 rectangle strokes 100 by 50, 98 by 48 and 96 by 46.
        for (int i = 0; i < p->border; ++i) {
            context->drawRect(r, VSTGUI::kDrawStroked);
            r.inset(1, 1);
        }
        return;
    }
    // Some sides: each a band of the border's thickness along its edge,
    // inside the rectangle as the nested rectangles are.
    if (p->border < 0)
        return;
    // The clamp keeps a band from crossing the opposite edge: a border of 10 in a rectangle 6 wide
    // gives 6.
    const VSTGUI::CCoord across = std::min<VSTGUI::CCoord>(p->border, rect.getWidth());
    const VSTGUI::CCoord down = std::min<VSTGUI::CCoord>(p->border, rect.getHeight());
    const VSTGUI::CColor fill = context->getFillColor();
    context->setFillColor(p->borderColor);
    if (p->borderMask & 8)
        context->drawRect(VSTGUI::CRect(rect.left, rect.top, rect.left + across, rect.bottom), VSTGUI::kDrawFilled);
    if (p->borderMask & 1)
        context->drawRect(VSTGUI::CRect(rect.left, rect.top, rect.right, rect.top + down), VSTGUI::kDrawFilled);
    if (p->borderMask & 2)
        context->drawRect(VSTGUI::CRect(rect.right - across, rect.top, rect.right, rect.bottom), VSTGUI::kDrawFilled);
    if (p->borderMask & 4)
        context->drawRect(VSTGUI::CRect(rect.left, rect.bottom - down, rect.right, rect.bottom), VSTGUI::kDrawFilled);
    context->setFillColor(fill);
}

}  // namespace Corvane
