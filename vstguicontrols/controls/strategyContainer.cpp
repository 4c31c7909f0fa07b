#include "vstguicontrols/controls/strategyContainer.h"

#include "vstguicontrols/guiProperties.h"

#include <cmath>

namespace Corvane {

using namespace VSTGUI;

bool ILayoutStrategy::setViewSizeAndMouseableArea(CView* view, const CRect& r) const {
    const CRect previous = view->getViewSize();
    view->setMouseableArea(r);
    view->setViewSize(r, true);
    view->setDirty(true);
    return previous != r;
}

void TableLayoutStrategy::addView(CView* view) {
    if (!enabled || !view)
        return;
    CRect r = view->getViewSize();
    const double vw = r.getWidth();
    const double vh = r.getHeight();
    if (vw > cell.getWidth() || !expandCells)
        cell.right = cell.left + vw;
    if (vh > cell.getHeight() || !expandCells)
        cell.bottom = cell.top + vh;
    if (minCellWidth > cell.getWidth())
        cell.right = cell.left + minCellWidth;
    if (minCellHeight > cell.getHeight())
        cell.bottom = cell.top + minCellHeight;
    const CPoint from = r.getCenter();
    const CPoint to = cell.getCenter();
    r.offset(to.x - from.x, to.y - from.y);
    r = CRect(std::floor(r.left + 0.5), std::floor(r.top + 0.5), std::floor(r.right + 0.5),
              std::floor(r.bottom + 0.5));
    setViewSizeAndMouseableArea(view, r);
}

void TableLayoutStrategy::startRow(double dx) {
    const CPoint topLeft(cell.left + dx, cell.bottom + rowGap);
    cell = CRect(topLeft.x, topLeft.y, topLeft.x + minCellWidth, topLeft.y + minCellHeight);
}

void TableLayoutStrategy::startRow(const CPoint& topLeft, double gap) {
    cell = CRect(topLeft.x, topLeft.y, topLeft.x + minCellWidth, topLeft.y + minCellHeight);
    cellGap = gap;
}

void TableLayoutStrategy::startRow(const std::string& row, double dx) {
    GuiProperties& skin = GuiProperties::instance();
    const CPoint position = skin.get<CPoint>(row, "position", CPoint(0, 0));
    cell.moveTo(position.x + dx, position.y);
    cellGap = skin.get<int>(row, "hspace", 0);
    expandCells = skin.get<bool>(row, "expandCells", false);
    setMinCellWidth(skin.get<int>(row, "minWidth", 0));
    setMinCellHeight(skin.get<int>(row, "minHeight", 0));
    cell.right = cell.left + minCellWidth;
    cell.bottom = cell.top + minCellHeight;
}

void TableLayoutStrategy::setMinCellWidth(double w) {
    minCellWidth = w;
    if (w > cell.getWidth())
        cell.right = cell.left + w;
}

void TableLayoutStrategy::setMinCellHeight(double h) {
    minCellHeight = h;
    if (h > cell.getHeight())
        cell.bottom = cell.top + h;
}

}  // namespace Corvane
