/*
 * Computes where a container's children go. Grid and table strategies place a view once, when it
 * is added, by centring it on a current cell; the grid moves its cursor on by itself, the table's
 * cell waits for its owner. The constraint strategy keeps a list of rules, applies those that
 * refer to a view when that view is adjusted, then follows the views that moved. It does not own
 * the views in its rules, so it listens for their deletion.
 */
#include "vstguicontrols/controls/strategyContainer.h"

#include "vstguicontrols/guiProperties.h"

#include <algorithm>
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

namespace {

// floor(x + 0.5) on each edge: placed views sit on whole pixels.
CRect roundedEdges(const CRect& r) {
    // Each edge is rounded for itself, so a fractional size can change: 15.25 to 34.75 becomes 15
    // to 35, 20 wide instead of 19.5.
    return CRect(std::floor(r.left + 0.5), std::floor(r.top + 0.5), std::floor(r.right + 0.5),
                 std::floor(r.bottom + 0.5));
}

// `r` moved so that its centre is the centre of `on`, then rounded.
CRect centredOn(CRect r, const CRect& on) {
    const CPoint from = r.getCenter();
    const CPoint to = on.getCenter();
    r.offset(to.x - from.x, to.y - from.y);
    return roundedEdges(r);
}

}  // namespace

// ---- Grid ---------------------------------------------------------------------------------------

GridLayoutStrategy::GridLayoutStrategy(CViewContainer* c) : ILayoutStrategy(c) {
    if (c) {
        cellWidth = int(c->getViewSize().getWidth() * 0.5);
        cellHeight = int(c->getViewSize().getHeight() * 0.5);
    }
}

CRect GridLayoutStrategy::getCellRect(int c, int r) const {
    // Neighbouring cells start one size plus one spacing apart: with width 42 and spacing 10,
    // column 1 runs from 52 to 94 before offset and padding. A left padding of 10 alone shifts a
    // centred view by 5.
    const double left = (cellWidth + spacingX) * c + offsetX;
    const double top = (cellHeight + spacingY) * r + offsetY;
    return CRect(left + paddingLeft, top + paddingTop, left + cellWidth - paddingRight,
                 top + cellHeight - paddingBottom);
}

void GridLayoutStrategy::addView(CView* view) {
    if (!enabled || !view || !hasCells())
        return;
    setViewSizeAndMouseableArea(view, centredOn(view->getViewSize(), getCellRect(column, row)));
    advance();
}

void GridLayoutStrategy::setGridSize(int c, int r) {
    columns = c;
    rows = r;
    column = 0;
    row = 0;
    if (!hasCells())
        return;
    const CRect size = container ? container->getViewSize() : CRect();
    // There is one gap less than there are columns: 200 wide with 4 columns and a spacing of 10
    // leaves 170, and 42.5 truncates to 42.
    cellWidth = int((size.getWidth() - (columns - 1) * spacingX) / columns);
    cellHeight = int((size.getHeight() - (rows - 1) * spacingY) / rows);
}

void GridLayoutStrategy::setPadding(double left, double top, double right, double bottom) {
    paddingLeft = left;
    paddingTop = top;
    paddingRight = right;
    paddingBottom = bottom;
}

void GridLayoutStrategy::setCellsSize(double width, double height) {
    if (width != 0)
        cellWidth = width;
    if (height != 0)
        cellHeight = height;
}

void GridLayoutStrategy::setSpacing(double x, double y) {
    spacingX = x;
    spacingY = y;
}

void GridLayoutStrategy::setItemsOffset(double x, double y) {
    offsetX = x;
    offsetY = y;
}

void GridLayoutStrategy::moveTo(int c, int r) {
    column = c;
    row = r;
}

void GridLayoutStrategy::move(int dx, int dy) {
    if (!hasCells())
        return;
    // Both from the old column; / and % truncate toward zero.
    const int newColumn = (column + dx) % columns;
    // The row wraps before the carry from the columns is added, so the carry can lead below the
    // last row: in a 4 x 2 grid, dx 2 from column 3 of row 1 gives column 1 of row 2.
    const int newRow = (row + dy) % rows + (column + dx) / columns;
    column = newColumn;
    row = newRow;
}

void GridLayoutStrategy::advance() {
    if (!hasCells())
        return;
    if (++column >= columns) {
        column = 0;
        ++row;
    }
}

void GridLayoutStrategy::copySettingsFrom(const GridLayoutStrategy& other, const ViewMap& views) {
    (void)views;
    // The assignment copies the container pointer as well; it is put back so that the strategy
    // stays bound to its own container.
    CViewContainer* own = container;
    *this = other;
    container = own;
}

// ---- Table --------------------------------------------------------------------------------------

void TableLayoutStrategy::copySettingsFrom(const TableLayoutStrategy& other, const ViewMap& views) {
    (void)views;
    CViewContainer* own = container;
    *this = other;
    container = own;
}

void TableLayoutStrategy::addView(CView* view) {
    if (!enabled || !view)
        return;
    CRect r = view->getViewSize();
    const double vw = r.getWidth();
    const double vh = r.getHeight();
    // With expandCells the cell only grows; without it the cell takes the view's size, smaller or
    // not. The minimums come after: with expandCells off, a view 50 wide and a minimum of 80 give
    // a cell of 80, the view 15 from its left edge.
    if (vw > cell.getWidth() || !expandCells)
        cell.right = cell.left + vw;
    if (vh > cell.getHeight() || !expandCells)
        cell.bottom = cell.top + vh;
    if (minCellWidth > cell.getWidth())
        cell.right = cell.left + minCellWidth;
    if (minCellHeight > cell.getHeight())
        cell.bottom = cell.top + minCellHeight;
    setViewSizeAndMouseableArea(view, centredOn(r, cell));
}

void TableLayoutStrategy::startRow(double dx) {
    // The new row hangs from the current cell, not from the first or tallest cell of the row
    // before.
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
    // The setters above only enlarge a cell, so the size is set outright here; otherwise a larger
    // cell of the row before would carry over.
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

// ---- Constraints --------------------------------------------------------------------------------

ConstraintLayoutStrategy::ConstraintLayoutStrategy(const ConstraintLayoutStrategy& other)
    : ILayoutStrategy(other.container), IViewListener(), constraints(other.constraints),
      detachedViews(other.detachedViews) {
    // The base constructor sets only the container. The watched set is not copied either: this
    // object has to register with the views as a listener of its own.
    enabled = other.enabled;
    for (const Constraint& c : constraints) {
        watch(c.view);
        watch(c.reference);
    }
}

ConstraintLayoutStrategy::~ConstraintLayoutStrategy() { unwatchAll(); }

bool ConstraintLayoutStrategy::addConstraint(CView* view, CView* reference, ConstraintType type,
                                             const std::string& name, double offset) {
    (void)name;
    if (!view || !reference)
        return false;
    constraints.push_back(Constraint{type, view, reference, offset, true});
    watch(view);
    watch(reference);
    return true;
}

bool ConstraintLayoutStrategy::applyConstraint(Constraint& c) {
    if (c.type < RIGHT_OF || c.type > STRETCH_TOP || !c.view || !c.reference)
        return false;
    CRect v = c.view->getViewSize();
    CRect r = c.reference->getViewSize();
    // The container's own rectangle is its children's space.
    if (c.reference == container)
        r.moveTo(0, 0);
    // A detached reference shrinks to its top left corner: with RIGHT_OF, offset 4 and a reference
    // from 100 to 150, the view starts at 154 while the reference is present and at 104 once it
    // has left.
    if (detachedViews.count(c.reference)) {
        r.right = r.left;
        r.bottom = r.top;
    }
    const double w = v.getWidth();
    const double h = v.getHeight();
    const double o = c.offset;
    // The cases up to ALIGN_BOTTOM restore the old width or height; those after CENTER move a
    // single edge and so resize the view. ALIGN_RIGHT, ALIGN_BOTTOM and BOTTOM_EDGE_TO_TOP_OF
    // subtract the offset, the others that use it add it, so a gap of 4 under LEFT_OF takes an
    // offset of -4.
    switch (c.type) {
        case RIGHT_OF: v.left = r.right + o; v.right = v.left + w; break;
        case BELOW: v.top = r.bottom + o; v.bottom = v.top + h; break;
        case LEFT_OF: v.right = r.left + o; v.left = v.right - w; break;
        case ABOVE: v.bottom = r.top + o; v.top = v.bottom - h; break;
        case ALIGN_LEFT: v.left = r.left + o; v.right = v.left + w; break;
        case ALIGN_RIGHT: v.right = r.right - o; v.left = v.right - w; break;
        case ALIGN_TOP: v.top = r.top + o; v.bottom = v.top + h; break;
        case ALIGN_BOTTOM: v.bottom = r.bottom - o; v.top = v.bottom - h; break;
        case CENTER: v = centredOn(v, r); break;
        case RIGHT_EDGE_TO_LEFT_OF: v.right = r.left + o; break;
        case LEFT_EDGE_TO_RIGHT_OF: v.left = r.right + o; break;
        case BOTTOM_EDGE_TO_TOP_OF: v.bottom = r.top - o; break;
        case TOP_EDGE_TO_BOTTOM_OF: v.top = r.bottom + o; break;
        // The limit comes before the offset: a reference ending at 80 and a view starting at 100
        // give a width of 0 with offset 0, not -20.
        case STRETCH_RIGHT: v.right = std::max(r.right, v.left) + o; break;
        case STRETCH_BOTTOM: v.bottom = std::max(r.bottom, v.top) + o; break;
        case STRETCH_LEFT: v.left = std::min(r.left, v.right) + o; break;
        case STRETCH_TOP: v.top = std::min(r.top, v.bottom) + o; break;
    }
    return setViewSizeAndMouseableArea(c.view, v);
}

bool ConstraintLayoutStrategy::adjustSize(CView* view) {
    if (!enabled)
        return true;
    std::vector<std::size_t> applied;
    std::set<CView*> moved;
    // The list may change while constraints are applied: its length is read
    // at every step, and each constraint is applied from a copy.
    for (std::size_t i = 0; i < constraints.size(); ++i) {
        if (!constraints[i].active || constraints[i].reference != view)
            continue;
        // Switched off before it is applied, because resizing the view can lead back here. With A
        // and B placed against each other, adjusting A moves B, adjusting B moves A, and the next
        // call for A finds nothing active and ends.
        constraints[i].active = false;
        applied.push_back(i);
        Constraint c = constraints[i];
        if (applyConstraint(c))
            moved.insert(c.view);
    }
    // A set, so a view moved by two constraints passes its change on once. A destroyed view has
    // left watched through viewWillDelete; the container is not watched and is tested by itself.
    for (CView* v : moved)
        if (v == container || watched.count(v))  // not destroyed meanwhile
            adjustSize(v);
    // Only after the chain has run, and only what this call switched off; constraints of an outer
    // call stay inactive until that one ends.
    for (std::size_t i : applied)
        if (i < constraints.size())
            constraints[i].active = true;
    if (container)
        container->setDirty(true);
    return true;
}

void ConstraintLayoutStrategy::addView(CView* view) {
    if (!enabled)
        return;
    // Cleared first, so the view counts with its full size below. The second adjustment applies
    // the rules set against the container, the new view's among them.
    detachedViews.erase(view);
    adjustSize(view);
    adjustSize(container);
}

void ConstraintLayoutStrategy::removeView(CView* view) {
    if (!view || !isNamed(view))
        return;
    // Marked before the adjustment, which has to see the view as a point already.
    detachedViews.insert(view);
    adjustSize(view);
}

void ConstraintLayoutStrategy::viewWillBeDeleted(CView* view) {
    // The constraints go first, since unwatchUnnamed decides by those that are left; the other
    // view of a dropped constraint is released too if nothing else names it.
    constraints.erase(std::remove_if(constraints.begin(), constraints.end(),
                                     [&](const Constraint& c) { return names(c, view); }),
                      constraints.end());
    detachedViews.erase(view);
    unwatchUnnamed();
}

void ConstraintLayoutStrategy::removeAll() {
    constraints.clear();
    detachedViews.clear();
    unwatchAll();
}

void ConstraintLayoutStrategy::copySettingsFrom(const ConstraintLayoutStrategy& other, const ViewMap& views) {
    removeAll();
    enabled = other.enabled;
    auto translate = [&](CView* v) -> CView* {
        if (v == other.container)
            return container;
        auto it = views.find(v);
        return it == views.end() ? nullptr : it->second;
    };
    for (const Constraint& c : other.constraints) {
        CView* view = translate(c.view);
        CView* reference = translate(c.reference);
        if (view && reference)
            addConstraint(view, reference, c.type, "", c.offset);
    }
    // Runs after the constraints are in place, since isNamed looks at the copy's own list, which
    // may lack some of them.
    for (CView* v : other.detachedViews)
        if (CView* t = translate(v); t && isNamed(t))
            detachedViews.insert(t);
}

bool ConstraintLayoutStrategy::isNamed(const CView* view) const {
    return std::any_of(constraints.begin(), constraints.end(), [&](const Constraint& c) { return names(c, view); });
}

// Registers each view once however many constraints name it, so a single unregister is enough.
void ConstraintLayoutStrategy::watch(CView* view) {
    // The container outlives its strategy.
    if (view == container || !watched.insert(view).second)
        return;
    view->registerViewListener(this);
}

void ConstraintLayoutStrategy::unwatchUnnamed() {
    for (auto it = watched.begin(); it != watched.end();) {
        if (isNamed(*it)) {
            ++it;
        } else {
            (*it)->unregisterViewListener(this);
            it = watched.erase(it);
        }
    }
}

void ConstraintLayoutStrategy::unwatchAll() {
    for (CView* v : watched)
        v->unregisterViewListener(this);
    watched.clear();
}

void ConstraintLayoutStrategy::viewWillDelete(CView* view) {
    // Constraints never point at freed views.
    viewWillBeDeleted(view);
    if (watched.erase(view))
        view->unregisterViewListener(this);
}

}  // namespace Corvane
