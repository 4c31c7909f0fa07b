// The table layout strategy and its container: cells growing to views, rows,
// disabled placing, and what the strategy hears of removals.

#include "support/UiThreadFixture.h"
#include "vstguicontrols/controls/strategyContainer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Corvane;
using namespace VSTGUI;

namespace {

using TableLayoutTest = TestSupport::UiThreadTest;
using Table = StrategyContainer<TableLayoutStrategy, CViewContainer>;

// Without expandCells the cell takes the size of the view just added, so 50 is followed by 30 and
// the second view starts at 0. With it the cell keeps the larger width and the 30-wide view is
// centred in it: (50 - 30) / 2 = 10, hence 10 to 40.
TEST_F(TableLayoutTest, CellsFollowViewsUnlessTheyExpand) {
    for (bool expand : {false, true}) {
        auto* table = new Table(CRect(0, 0, 200, 100));
        table->strategy.expandCells = expand;
        table->addView(new CView(CRect(0, 0, 50, 10)));
        table->addView(new CView(CRect(0, 0, 30, 10)));  // same cell: no nextCell between
        EXPECT_EQ(table->strategy.cell.getWidth(), expand ? 50 : 30);
        EXPECT_EQ(table->getView(1)->getViewSize(), expand ? CRect(10, 0, 40, 10) : CRect(0, 0, 30, 10));
        table->forget();
    }
}

// startRow(5.0) works from the current cell: left is 10 + 5 = 15, top is the old bottom 20 plus
// rowGap 4 = 24, and the new cell starts empty. The minimum sizes stretch it to 12 by 7, nextCell
// begins at the old right edge 27, and startRow with a point jumps there, still 12 by 7, and sets
// cellGap.
TEST_F(TableLayoutTest, RowsAndMinimumSizes) {
    TableLayoutStrategy t(nullptr);
    t.cell = CRect(10, 0, 60, 20);
    t.rowGap = 4;
    t.startRow(5.0);
    EXPECT_EQ(t.cell, CRect(15, 24, 15, 24));
    t.setMinCellWidth(12);
    t.setMinCellHeight(7);
    EXPECT_EQ(t.cell, CRect(15, 24, 27, 31));
    t.nextCell();
    EXPECT_EQ(t.cell, CRect(27, 24, 39, 31));
    t.startRow(CPoint(3, 4), 6);
    EXPECT_EQ(t.cell, CRect(3, 4, 15, 11));
    EXPECT_EQ(t.cellGap, 6);
    t.reset(8);
    EXPECT_EQ(t.cell, CRect(8, 0, 0, 0));
}

TEST_F(TableLayoutTest, DisabledTablePlacesNothing) {
    auto* table = new Table(CRect(0, 0, 200, 100));
    table->strategy.enabled = false;
    // With the cell far from the view, any placing would show as a move towards 50, 50 or as a
    // changed cell.
    table->strategy.cell = CRect(50, 50, 60, 60);
    auto* view = new CView(CRect(1, 2, 31, 12));
    EXPECT_TRUE(table->addView(view));
    EXPECT_EQ(view->getViewSize(), CRect(1, 2, 31, 12));
    EXPECT_EQ(table->strategy.cell, CRect(50, 50, 60, 60));
    EXPECT_FALSE(table->addView(nullptr));
    table->forget();
}

// Records what the strategy hears.
struct RecordingTable : TableLayoutStrategy {
    using TableLayoutStrategy::TableLayoutStrategy;
    void removeView(CView*) override { log.push_back("removeView"); }
    void viewWillBeDeleted(CView*) override { log.push_back("viewWillBeDeleted"); }
    void removeAll() override { log.push_back("removeAll"); }
    std::vector<std::string> log;
};

TEST_F(TableLayoutTest, RemovalsTellTheStrategyWhetherTheViewGoes) {
    auto* table = new StrategyContainer<RecordingTable, CViewContainer>(CRect(0, 0, 200, 100));
    auto* kept = new CView(CRect(0, 0, 10, 10));
    auto* dropped = new CView(CRect(0, 0, 10, 10));
    auto* held = new CView(CRect(0, 0, 10, 10));
    table->addView(kept);
    table->addView(dropped);
    table->addView(held);
    // The container takes over the reference from new. This extra one, plus the one that
    // removeView(kept, false) leaves alone, makes the two forget calls at the end; held has three
    // and loses one in its removal, so it needs two as well.
    kept->remember();
    held->remember();
    held->remember();  // two more holders: the removal will not destroy it
    table->removeView(kept, false);
    table->removeView(dropped, true);
    table->removeView(held, true);
    // The container is already empty here, yet the strategy is still told.
    table->removeAll(true);
    EXPECT_EQ(table->strategy.log,
              (std::vector<std::string>{"removeView", "viewWillBeDeleted", "removeView", "removeAll"}));
    kept->forget();
    kept->forget();
    held->forget();
    held->forget();
    table->forget();
}

// A table container that counts its relayouts and, once, adds a view from
// inside the strategy's placing.
struct AddingTable : TableLayoutStrategy {
    using TableLayoutStrategy::TableLayoutStrategy;
    void addView(CView* view) override {
        ++placed;
        TableLayoutStrategy::addView(view);
        if (extra) {
            CView* v = extra;
            // Cleared before the nested call, so a second pass through this method could not add
            // the same view again.
            extra = nullptr;
            container->addView(v);  // joins without being placed
        }
    }
    CView* extra = nullptr;
    int placed = 0;
};

class CountingContainer : public StrategyContainer<AddingTable, CViewContainer> {
public:
    using StrategyContainer::StrategyContainer;
    // Replaces the base relayout with a count, so a relayout leaves the views where they are.
    void layoutChanged() override { ++changes; }
    int changes = 0;
};

// The strategy's addView runs once although two views join: the nested one skips placing, keeps
// its 7, 7 position and shares the outer call's single layoutChanged.
TEST_F(TableLayoutTest, NestedAddsAndSizeNotificationsRelayoutOnce) {
    auto* table = new CountingContainer(CRect(0, 0, 200, 100));
    table->strategy.extra = new CView(CRect(7, 7, 17, 17));
    table->addView(new CView(CRect(0, 0, 20, 10)));
    EXPECT_EQ(table->getNbViews(), 2u);
    EXPECT_EQ(table->strategy.placed, 1);
    EXPECT_EQ(table->changes, 1);
    EXPECT_EQ(table->getView(1)->getViewSize(), CRect(7, 7, 17, 17));  // not placed
    // A child's size change is one relayout.
    table->getView(0)->setViewSize(CRect(0, 0, 25, 10));
    EXPECT_EQ(table->changes, 2);
    table->forget();
}

}  // namespace
