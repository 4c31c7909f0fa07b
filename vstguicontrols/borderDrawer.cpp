#include "vstguicontrols/borderDrawer.h"

namespace Corvane {

int IBorderDrawer::parseBorderMask(const std::string& text) {
    if (text.empty())
        return 15;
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
        for (int i = 0; i < p->border; ++i) {
            context->drawRect(r, VSTGUI::kDrawStroked);
            r.inset(1, 1);
        }
        return;
    }
    const VSTGUI::CPoint topLeft(rect.left, rect.top), topRight(rect.right, rect.top);
    const VSTGUI::CPoint bottomLeft(rect.left, rect.bottom), bottomRight(rect.right, rect.bottom);
    if (p->borderMask & 8)
        context->drawLine(topLeft, bottomLeft);
    if (p->borderMask & 1)
        context->drawLine(topLeft, topRight);
    if (p->borderMask & 2)
        context->drawLine(topRight, bottomRight);
    if (p->borderMask & 4)
        context->drawLine(bottomLeft, bottomRight);
}

}  // namespace Corvane
