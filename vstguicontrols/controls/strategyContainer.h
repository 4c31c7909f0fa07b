#pragma once
// Containers that hand the placement of their children to a layout strategy
// they own: the strategy places each view as it is added and is asked to
// adjust when a child (or the container) changes size.
//
//     StrategyContainer<TableLayoutStrategy, CViewContainer> text(CRect(0, 0, 300, 200));
//     text.strategy.startRow(CPoint(10, 10), 4);  // first cell at 10,10, 4 px between cells
//     text.addView(label);                         // placed in the current cell
//     text.strategy.nextCell();

#include "platform/vstgui/cviewcontainer.h"

#include <string>

namespace Corvane {

class ILayoutStrategy {
public:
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

    bool expandCells = true;
    VSTGUI::CRect cell;
    double minCellWidth = 0;
    double minCellHeight = 0;
    double cellGap = 0;
    double rowGap = 0;
};

template <class Strategy, class Base>
class StrategyContainer : public Base {
public:
    template <class... Args>
    explicit StrategyContainer(Args&&... args) : Base(std::forward<Args>(args)...), strategy(this) {}
    ~StrategyContainer() override { layoutAllowed = false; }

    // Hooks: the strategy could not adjust to `view`; the children or the
    // layout changed.
    virtual void adjustSizeIfStrategyFails(VSTGUI::CView* view) { (void)view; }
    virtual void layoutChanged() {}

    bool addView(VSTGUI::CView* view) override {
        if (!view)
            return false;
        if (addingView)
            return Base::addView(view);
        addingView = true;
        const bool result = Base::addView(view);
        // The base refuses a view attached elsewhere; the strategy still
        // places it.
        strategy.addView(view);
        addingView = false;
        layoutChanged();
        return result;
    }
    bool addView(VSTGUI::CView* view, const VSTGUI::CRect& mouseableArea, bool mouseEnabled) {
        if (!addView(view))
            return false;
        view->setMouseEnabled(mouseEnabled);
        view->setMouseableArea(mouseableArea);
        return true;
    }
    bool removeView(VSTGUI::CView* view, bool withForget = true) override {
        if (withForget && view && view->getNbReference() <= 2)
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

    Strategy strategy;

protected:
    bool layoutAllowed = true;
    bool addingView = false;
};

}  // namespace Corvane
