/*
 * Lays out the entries of one menu as rectangles, once at construction, and answers hit tests and
 * draws from them. Rectangle i belongs to menu entry i, so the menu must outlive the panel and
 * keep its entries unchanged while the panel is in use. An index found by a hit test can be passed
 * to the drawing as the hovered item, which is highlighted only when it can be chosen. Measuring
 * and drawing set the same font, so column widths match the drawn titles.
 */
#include "platform/vstgui/menupanel.h"

#include "platform/vstgui/cdrawcontext.h"
#include "platform/vstgui/cfont.h"

#include <algorithm>
#include <cmath>

namespace VSTGUI {

const CColor MenuPanel::kBackground(245, 245, 245);
const CColor MenuPanel::kHighlight(60, 110, 200);
const CColor MenuPanel::kText(20, 20, 20);
const CColor MenuPanel::kDisabledText(150, 150, 150);
const CColor MenuPanel::kHighlightedText(255, 255, 255);
const CColor MenuPanel::kSeparator(200, 200, 200);
const CColor MenuPanel::kBorder(120, 120, 120);

MenuPanel::MenuPanel(const COptionMenu* m, CDrawContext* measure) : menu(m) {
    const int32_t n = menu ? menu->getNbEntries() : 0;
    const int32_t perColumn = menu && menu->getNbItemsPerColumn() > 0 ? menu->getNbItemsPerColumn() : n;
    if (measure)
        measure->setFont(kSystemFont);
    // Coordinates start at 1 to leave a one-pixel border around the items.
    CCoord x = 1, y = 1, columnWidth = 0, height = 1;
    size_t columnStart = 0;
    // A column's width is known only after its last item, so rectangles are stored without x
    // values and get them here, from columnStart on.
    auto closeColumn = [&] {
        for (size_t k = columnStart; k < rects.size(); ++k) {
            rects[k].left = x;
            rects[k].right = x + columnWidth;
        }
        x += columnWidth;
        columnWidth = 0;
        columnStart = rects.size();
        y = 1;
    };
    for (int32_t i = 0; i < n; ++i) {
        // With 7 items and 3 per column, this closes a column before items 3 and 6; the call after
        // the loop closes the last.
        if (i > 0 && perColumn > 0 && i % perColumn == 0)
            closeColumn();
        const CMenuItem* item = menu->getEntry(i);
        const CCoord h = item->isSeparator() ? kSeparatorHeight : kRowHeight;
        const CCoord text = item->isSeparator() || !measure ? 0 : measure->getStringWidth(item->getTitle());
        // A title 75.3 wide takes 20 + 76 + 18 = 114; one narrower than 60 gets 98.
        columnWidth = std::max(columnWidth, kCheckWidth + std::max(kMinTextWidth, std::ceil(text)) + kArrowWidth);
        rects.emplace_back(0, y, 0, y + h);
        y += h;
        height = std::max(height, y);
    }
    // An empty menu still gets a window, 100 by 21 with the border.
    if (n == 0)
        columnWidth = kCheckWidth + kMinTextWidth + kArrowWidth;
    closeColumn();
    size = CPoint(x + 1, std::max(height, CCoord(kRowHeight)) + 1);
}

CRect MenuPanel::getItemRect(int32_t index) const {
    if (index < 0 || size_t(index) >= rects.size())
        return CRect();
    return rects[size_t(index)];
}

int32_t MenuPanel::itemAt(const CPoint& where) const {
    for (size_t i = 0; i < rects.size(); ++i) {
        const CRect& r = rects[i];
        // Right and bottom edges are excluded, so a point on the line between two rows belongs to
        // the lower one.
        if (where.x >= r.left && where.x < r.right && where.y >= r.top && where.y < r.bottom)
            return int32_t(i);
    }
    return -1;
}

bool MenuPanel::isSelectable(int32_t index) const {
    const CMenuItem* item = menu ? menu->getEntry(index) : nullptr;
    return item && item->isEnabled() && !item->isSeparator();
}

void MenuPanel::draw(CDrawContext* context, int32_t hovered) const {
    if (!context)
        return;
    const CRect all(0, 0, size.x, size.y);
    context->setDrawMode(kAliasing);
    context->setFillColor(kBackground);
    context->drawRect(all, kDrawFilled);
    context->setFont(kSystemFont);
    for (size_t i = 0; i < rects.size(); ++i) {
        // The menu needs no null test here: without a menu, rects is empty.
        const CMenuItem* item = menu->getEntry(int32_t(i));
        const CRect& r = rects[i];
        if (item->isSeparator()) {
            context->setFrameColor(kSeparator);
            context->setLineWidth(1);
            // The half puts the one-pixel line on pixel centres: a separator with top 21 is drawn
            // at 21 + 3 + 0.5 = 24.5.
            const CCoord mid = r.top + std::floor(r.getHeight() / 2) + 0.5;
            context->drawLine(CPoint(r.left + 4, mid), CPoint(r.right - 4, mid));
            continue;
        }
        const bool lit = int32_t(i) == hovered && isSelectable(int32_t(i));
        if (lit) {
            context->setFillColor(kHighlight);
            context->drawRect(r, kDrawFilled);
        }
        const CColor ink = !item->isEnabled() ? kDisabledText : lit ? kHighlightedText : kText;
        context->setFillColor(ink);
        context->setFrameColor(ink);
        context->setFontColor(ink);
        if (item->isChecked()) {
            // A tick in the check column.
            context->setDrawMode(kAntiAliasing);
            context->setLineWidth(2);
            const CCoord cx = r.left + 6, cy = r.top + r.getHeight() / 2;
            context->drawLine(CPoint(cx, cy), CPoint(cx + 3, cy + 4));
            context->drawLine(CPoint(cx + 3, cy + 4), CPoint(cx + 9, cy - 4));
            context->setDrawMode(kAliasing);
        }
        CRect text(r.left + kCheckWidth, r.top, r.right - kArrowWidth, r.bottom);
        context->drawString(item->getTitle(), text, kLeftText, true);
        if (item->getSubmenu()) {
            const CCoord ax = r.right - 12, cy = r.top + r.getHeight() / 2;
            context->setDrawMode(kAntiAliasing);
            context->drawPolygon({CPoint(ax, cy - 4), CPoint(ax + 5, cy), CPoint(ax, cy + 4)}, kDrawFilled);
            context->setDrawMode(kAliasing);
        }
    }
    context->setFrameColor(kBorder);
    context->setLineWidth(1);
    // Drawn last, over the items' background, with a half-pixel inset so the stroke fills the
    // outermost pixels.
    context->drawRect(CRect(0.5, 0.5, size.x - 0.5, size.y - 0.5), kDrawStroked);
}

}  // namespace VSTGUI
