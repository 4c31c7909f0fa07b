#pragma once
// Containers that hand the placement of their children to a layout strategy
// they own: the strategy places each view as it is added and is asked to
// adjust when a child (or the container) changes size.
//
//     StrategyContainer<TableLayoutStrategy, CViewContainer> text(CRect(0, 0, 300, 200));
//     text.strategy.startRow(CPoint(10, 10), 4);  // first cell at 10,10, 4 px between cells
//     text.addView(label);                         // placed in the current cell
//     text.strategy.nextCell();
//
//     StrategyContainer<GridLayoutStrategy, NamedContainer<&CustomClassName>> grid(CRect(0, 0, 200, 100));
//     grid.strategy.setGridSize(4, 2);             // 4 x 2 equal cells, filled row by row
//     grid.addView(knob);                          // centred in the next cell
//
//     StrategyContainer<ConstraintLayoutStrategy, CFrame> frame(CRect(0, 0, 400, 300), editor);
//     frame.strategy.addConstraint(footer, &frame, ConstraintLayoutStrategy::ALIGN_BOTTOM, "", 0);
//     frame.strategy.addConstraint(footer, &frame, ConstraintLayoutStrategy::STRETCH_RIGHT, "", 0);
//     frame.addView(footer);                       // and it follows every resize of the frame
//
// Threads: the UI context only. The container's two flags are re-entry
// guards, not locks.

#include "platform/vstgui/cframe.h"
#include "platform/vstgui/cviewcontainer.h"
#include "platform/vstgui/iviewlistener.h"

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace Corvane {

class ILayoutStrategy {
public:
    // A view of a container and the view that stands for it in a copy.
    using ViewMap = std::map<const VSTGUI::CView*, VSTGUI::CView*>;

    explicit ILayoutStrategy(VSTGUI::CViewContainer* c) : container(c) {}
    virtual ~ILayoutStrategy() = default;

    // After `view` (a child, or the container) changed size; true when handled.
    virtual bool adjustSize(VSTGUI::CView* view) = 0;
    // After `view` joined the container.
    virtual void addView(VSTGUI::CView* view) {
        if (enabled)
            adjustSize(view);
    }
    // `view` leaves the container and lives on.
    virtual void removeView(VSTGUI::CView* view) { (void)view; }
    // `view` leaves the container and is about to be destroyed.
    virtual void viewWillBeDeleted(VSTGUI::CView* view) { (void)view; }
    virtual void removeAll() {}
    virtual bool ignoreChildItems() const { return false; }

    // Mouseable area and size (with invalidation) to r, marked dirty; true
    // when r differs from the old size.
    bool setViewSizeAndMouseableArea(VSTGUI::CView* view, const VSTGUI::CRect& r) const;

    VSTGUI::CViewContainer* container;
    bool enabled = true;
};

// Equal cells filled row by row: each added view is centred in the cell
// under the cursor (rounded to whole pixels; it may overflow the cell) and
// the cursor moves to the next cell. Rows go on below the last one. Later
// size changes move nothing.
class GridLayoutStrategy : public ILayoutStrategy {
public:
    // 2 x 2 cells, each half the container's width and height (truncated).
    explicit GridLayoutStrategy(VSTGUI::CViewContainer* c);

    bool adjustSize(VSTGUI::CView* view) override {
        (void)view;
        return true;
    }
    void addView(VSTGUI::CView* view) override;
    bool ignoreChildItems() const override { return true; }

    // The area of a cell inside the container, paddings taken off.
    virtual VSTGUI::CRect getCellRect(int column, int row) const;

    // Cuts the container into columns x rows cells (sizes truncated; the
    // spacing counts, so set it first) and puts the cursor at 0, 0. A grid
    // with less than one column or row places nothing.
    void setGridSize(int columns, int rows);
    void setPadding(double left, double top, double right, double bottom);
    // A size of 0 keeps that dimension.
    void setCellsSize(double width, double height);
    void setSpacing(double x, double y);
    // Where cell 0, 0 starts in the container.
    void setItemsOffset(double x, double y);
    void moveTo(int column, int row);
    // Moves the cursor by dx columns (wrapping into the next rows) and dy rows.
    void move(int dx, int dy);
    // The next cell: the next column, or the first one of the next row.
    void advance();
    // Whether the grid has at least one column and one row.
    bool hasCells() const { return columns >= 1 && rows >= 1; }

    // A copy's settings and cursor come from `other`.
    void copySettingsFrom(const GridLayoutStrategy& other, const ViewMap& views);

    double cellWidth = 0;
    double cellHeight = 0;
    int columns = 2;
    int rows = 2;
    int column = 0;
    int row = 0;
    double paddingLeft = 0;
    double paddingTop = 0;
    double paddingRight = 0;
    double paddingBottom = 0;
    double spacingX = 0;
    double spacingY = 0;
    double offsetX = 0;
    double offsetY = 0;
};

// One current cell that the owner moves (next cell, new row) and that grows
// to the views put into it. Rows may be described in the skin: a row named
// "title" reads title.position, title.hspace, title.expandCells,
// title.minWidth and title.minHeight.
class TableLayoutStrategy : public ILayoutStrategy {
public:
    explicit TableLayoutStrategy(VSTGUI::CViewContainer* c) : ILayoutStrategy(c) {}

    bool adjustSize(VSTGUI::CView* view) override {
        (void)view;
        return true;
    }
    void addView(VSTGUI::CView* view) override;
    bool ignoreChildItems() const override { return true; }

    void reset(double x) { cell = VSTGUI::CRect(x, 0, 0, 0); }
    void startRow(double dx);
    void startRow(const VSTGUI::CPoint& topLeft, double gap);
    void startRow(const std::string& row, double dx);
    void nextCell() { cell.offset(cell.getWidth() + cellGap, 0); }
    void setMinCellWidth(double w);
    void setMinCellHeight(double h);

    // A copy's settings and cell come from `other`.
    void copySettingsFrom(const TableLayoutStrategy& other, const ViewMap& views);

    bool expandCells = true;
    VSTGUI::CRect cell;
    double minCellWidth = 0;
    double minCellHeight = 0;
    double cellGap = 0;
    double rowGap = 0;
};

// Places views relative to other views (siblings, or the container itself)
// by rules with an offset. Whenever a view changes size, is added or leaves,
// the constraints that use it as their reference are applied again, and the
// change runs along chains of constraints (a view placed against a view that
// just moved is placed again). A constraint is inactive while the adjustment
// that applied it runs, so cycles end.
//
// A view that leaves the container but lives on counts as a point at its top
// left for the constraints against it, so the views placed after it close the
// gap; it counts whole again when it comes back. A destroyed view takes the
// constraints that name it along (also when it is destroyed after leaving the
// container, or without ever having joined it).
class ConstraintLayoutStrategy : public ILayoutStrategy, private VSTGUI::IViewListener {
public:
    // V: the placed view's rectangle, R: the reference's, o: the offset.
    // Other values leave the view as it is.
    enum ConstraintType : int {
        RIGHT_OF = 0,           // V.left = R.right + o (size kept)
        BELOW = 1,              // V.top = R.bottom + o
        LEFT_OF = 2,            // V.right = R.left + o
        ABOVE = 3,              // V.bottom = R.top + o
        ALIGN_LEFT = 4,         // V.left = R.left + o
        ALIGN_RIGHT = 5,        // V.right = R.right - o
        ALIGN_TOP = 6,          // V.top = R.top + o
        ALIGN_BOTTOM = 7,       // V.bottom = R.bottom - o
        CENTER = 8,             // centred on R, edges rounded; o unused
        RIGHT_EDGE_TO_LEFT_OF = 9,    // V.right = R.left + o (V.left stays)
        LEFT_EDGE_TO_RIGHT_OF = 10,   // V.left = R.right + o (V.right stays)
        BOTTOM_EDGE_TO_TOP_OF = 11,   // V.bottom = R.top - o (V.top stays)
        TOP_EDGE_TO_BOTTOM_OF = 12,   // V.top = R.bottom + o (V.bottom stays)
        STRETCH_RIGHT = 13,     // V.right = max(R.right, V.left) + o
        STRETCH_BOTTOM = 14,    // V.bottom = max(R.bottom, V.top) + o
        STRETCH_LEFT = 15,      // V.left = min(R.left, V.right) + o
        STRETCH_TOP = 16,       // V.top = min(R.top, V.bottom) + o
    };

    struct Constraint {
        ConstraintType type;
        VSTGUI::CView* view;       // not owned
        VSTGUI::CView* reference;  // not owned
        double offset;
        bool active;
    };

    explicit ConstraintLayoutStrategy(VSTGUI::CViewContainer* c) : ILayoutStrategy(c) {}
    // Same settings, constraints and left views.
    ConstraintLayoutStrategy(const ConstraintLayoutStrategy& other);
    ConstraintLayoutStrategy& operator=(const ConstraintLayoutStrategy&) = delete;
    ~ConstraintLayoutStrategy() override;

    // Appends a constraint; it takes effect at the next adjustment of its
    // reference. `name` is not kept. False (nothing added) without a view or
    // a reference.
    bool addConstraint(VSTGUI::CView* view, VSTGUI::CView* reference, ConstraintType type, const std::string& name,
                       double offset);
    // Applies one constraint now; true when its view's rectangle changed.
    bool applyConstraint(Constraint& c);

    bool adjustSize(VSTGUI::CView* view) override;
    void addView(VSTGUI::CView* view) override;
    void removeView(VSTGUI::CView* view) override;
    void viewWillBeDeleted(VSTGUI::CView* view) override;
    void removeAll() override;
    bool ignoreChildItems() const override { return true; }

    const std::vector<Constraint>& getConstraints() const { return constraints; }
    bool isDetached(const VSTGUI::CView* view) const {
        return detachedViews.count(const_cast<VSTGUI::CView*>(view)) != 0;
    }

    // A copy's settings come from `other`; its constraints and left views
    // are translated to the copy's views (the container to the copy's
    // container); a constraint naming a view the copy lacks is dropped.
    void copySettingsFrom(const ConstraintLayoutStrategy& other, const ViewMap& views);

private:
    bool names(const Constraint& c, const VSTGUI::CView* view) const { return c.view == view || c.reference == view; }
    bool isNamed(const VSTGUI::CView* view) const;
    // Listens to the deletion of the views the constraints name.
    void watch(VSTGUI::CView* view);
    void unwatchUnnamed();
    void unwatchAll();

    // IViewListener: only deletion matters.
    void viewSizeChanged(VSTGUI::CView*, const VSTGUI::CRect&) override {}
    void viewAttached(VSTGUI::CView*) override {}
    void viewRemoved(VSTGUI::CView*) override {}
    void viewLostFocus(VSTGUI::CView*) override {}
    void viewTookFocus(VSTGUI::CView*) override {}
    void viewWillDelete(VSTGUI::CView* view) override;

    std::vector<Constraint> constraints;
    std::set<VSTGUI::CView*> detachedViews;
    std::set<VSTGUI::CView*> watched;
};

template <class Strategy, class Base>
class StrategyContainer : public Base {
public:
    template <class... Args>
    explicit StrategyContainer(Args&&... args) : Base(std::forward<Args>(args)...), strategy(this) {}
    // Notifications raised while the base takes its children down start no
    // relayout (the strategy, a member, is gone by then).
    ~StrategyContainer() override { layoutAllowed = false; }

    // Hooks: the strategy could not adjust to `view`; the children or the
    // layout changed.
    virtual void adjustSizeIfStrategyFails(VSTGUI::CView* view) { (void)view; }
    virtual void layoutChanged() {}

    // The view joins (as the base container adds it) and the strategy places
    // it. A view the base refuses (null, or attached elsewhere) is not
    // placed. An add made while an add of this container runs (from inside
    // the strategy) only joins: it is not placed and changes no layout.
    bool addView(VSTGUI::CView* view) override { return add(view, nullptr); }
    bool addView(VSTGUI::CView* view, VSTGUI::CView* before) override { return add(view, before); }
    // As addView, then the view's mouse-enabled state and mouseable area.
    bool addView(VSTGUI::CView* view, const VSTGUI::CRect& mouseableArea, bool mouseEnabled) {
        if (!add(view, nullptr))
            return false;
        view->setMouseEnabled(mouseEnabled);
        view->setMouseableArea(mouseableArea);
        return true;
    }
    // The strategy hears whether the view lives on: a removal with forget of
    // a view nobody else holds destroys it. A view that is not a child is
    // none of the strategy's business.
    bool removeView(VSTGUI::CView* view, bool withForget = true) override {
        if (!this->isChild(view)) {
            const bool refused = Base::removeView(view, withForget);
            layoutChanged();
            return refused;
        }
        if (withForget && view->getNbReference() <= 2)
            strategy.viewWillBeDeleted(view);
        else
            strategy.removeView(view);
        const bool result = Base::removeView(view, withForget);
        layoutChanged();
        return result;
    }
    bool removeAll(bool withForget = true) override {
        strategy.removeAll();
        const bool result = Base::removeAll(withForget);
        layoutChanged();
        return result;
    }
    void setViewSize(const VSTGUI::CRect& r, bool invalid = true) override {
        Base::setViewSize(r, invalid);
        strategy.adjustSize(this);
    }
    // A child's size change: one relayout, during which the size changes it
    // causes start no other.
    VSTGUI::CMessageResult notify(VSTGUI::CBaseObject* sender, VSTGUI::IdStringPtr message) override {
        if (message != VSTGUI::kMsgViewSizeChanged)
            return Base::notify(sender, message);
        if (!layoutAllowed)
            return VSTGUI::kMessageNotified;
        layoutAllowed = false;
        if (!strategy.adjustSize(dynamic_cast<VSTGUI::CView*>(sender)))
            adjustSizeIfStrategyFails(dynamic_cast<VSTGUI::CView*>(sender));
        layoutChanged();
        layoutAllowed = true;
        return VSTGUI::kMessageNotified;
    }
    bool isTypeOf(VSTGUI::IdStringPtr name) const override {
        return (name && std::strcmp(name, "_containerClass") == 0) || Base::isTypeOf(name);
    }
    // A container of the same size and look, with copies of the children
    // that can be copied (kept where they are) and the strategy's settings
    // and state bound to the copy. A frame is not copied (null).
    VSTGUI::CView* newCopy() const override {
        if constexpr (std::is_base_of_v<VSTGUI::CFrame, Base> ||
                      !std::is_constructible_v<Base, const VSTGUI::CRect&>) {
            return nullptr;
        } else {
            auto* copy = new StrategyContainer(this->getViewSize());
            copy->setMouseableArea(this->getMouseableArea());
            copy->setMouseEnabled(this->getMouseEnabled());
            copy->setVisible(this->isVisible());
            copy->setAlphaValue(this->getAlphaValue());
            copy->setBackground(this->getBackground());
            copy->VSTGUI::CViewContainer::setBackgroundColor(this->VSTGUI::CViewContainer::getBackgroundColor());
            ILayoutStrategy::ViewMap views;
            for (std::size_t i = 0; i < this->getNbViews(); ++i) {
                VSTGUI::CView* child = this->getView(i);
                if (VSTGUI::CView* c = child->newCopy()) {
                    copy->Base::addView(c);
                    views[child] = c;
                }
            }
            copy->strategy.copySettingsFrom(strategy, views);
            copy->layoutAllowed = layoutAllowed;
            copy->addingView = addingView;
            return copy;
        }
    }

    Strategy strategy;

protected:
    bool layoutAllowed = true;
    bool addingView = false;

private:
    bool add(VSTGUI::CView* view, VSTGUI::CView* before) {
        if (!view)
            return false;
        if (addingView)
            return Base::addView(view, before);
        addingView = true;
        const bool result = Base::addView(view, before);
        if (result)
            strategy.addView(view);
        addingView = false;
        layoutChanged();
        return result;
    }
};

}  // namespace Corvane
