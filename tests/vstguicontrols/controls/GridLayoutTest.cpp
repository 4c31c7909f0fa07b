// The grid layout strategy and the strategy container around it: cells,
// centring and rounding, the cursor, refused and disabled adds, type names,
// insertion, copies and the re-entry guards.

#include "../SkinFixture.h"

#include "vstguicontrols/controls/namedContainer.h"
#include "vstguicontrols/controls/strategyContainer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Corvane;
using namespace VSTGUI;

namespace {

using GridLayoutTest = TestSupport::UiThreadTest;
using Grid = StrategyContainer<GridLayoutStrategy, CViewContainer>;

// The rectangles come in child order, which differs from cell order once a view is inserted before
// another. They are relative to the container, not to its parent.
std::vector<CRect> childRects(const CViewContainer& c) {
    std::vector<CRect> rects;
    for (std::size_t i = 0; i < c.getNbViews(); ++i)
        rects.push_back(c.getView(i)->getViewSize());
    return rects;
}

TEST_F(GridLayoutTest, FreshGridCentresViewsInTwoByTwoCellsRowByRow) {
    auto* grid = new Grid(CRect(0, 0, 200, 100));
    // Nothing was configured: two columns and two rows over 200 by 100 give cells of 100 by 50. A
    // 40 by 20 view then starts at (100 - 40) / 2 = 30 and (50 - 20) / 2 = 15. The fifth view
    // lands in row 2, at 100 + 15 = 115, below the container's own bottom edge.
    EXPECT_EQ(grid->strategy.cellWidth, 100);
    EXPECT_EQ(grid->strategy.cellHeight, 50);
    for (int i = 0; i < 5; ++i)
        grid->addView(new CView(CRect(0, 0, 40, 20)));
    // Rows go on below the last one.
    EXPECT_EQ(childRects(*grid), (std::vector<CRect>{CRect(30, 15, 70, 35), CRect(130, 15, 170, 35),
                                                     CRect(30, 65, 70, 85), CRect(130, 65, 170, 85),
                                                     CRect(30, 115, 70, 135)}));
    // Placing moves the mouse area along with the view, so clicks land where the view is drawn.
    EXPECT_EQ(grid->getView(1)->getMouseableArea(), CRect(130, 15, 170, 35));
    // The cursor names the next free cell, not the last one filled.
    EXPECT_EQ(grid->strategy.column, 1);
    EXPECT_EQ(grid->strategy.row, 2);
    grid->forget();
}

TEST_F(GridLayoutTest, CellSizesAreTruncatedAfterTheSpacing) {
    struct Case {
        double width, height;
        int columns, rows;
        double spacingX, spacingY;
        double cellWidth, cellHeight;
    };
    // The gaps between cells are taken off first, then the rest is divided and cut to a whole
    // number. Three columns in 100 with spacing 5 give (100 - 2 * 5) / 3 = 30, and 101 gives
    // 30.33, also 30. Four rows with spacing 4 give (100 - 3 * 4) / 4 = 22. A height of 0.5 ends
    // up as 0.
    for (const Case& c : {Case{100, 100, 3, 1, 5, 0, 30, 100}, Case{101, 100, 3, 1, 5, 0, 30, 100},
                          Case{199, 51, 2, 2, 0, 0, 99, 25}, Case{100, 100, 1, 4, 0, 4, 100, 22},
                          Case{201.9, 0.5, 1, 1, 0, 0, 201, 0}}) {
        Grid grid(CRect(0, 0, c.width, c.height));
        // The cursor is moved off the origin so that the zeros checked below prove that
        // setGridSize resets it.
        grid.strategy.moveTo(1, 1);
        // The spacing has to come before the grid size. setSpacing alone does not work the cells
        // out again, as the placement test shows, where cells of 50 stay 50.
        grid.strategy.setSpacing(c.spacingX, c.spacingY);
        grid.strategy.setGridSize(c.columns, c.rows);
        EXPECT_EQ(grid.strategy.cellWidth, c.cellWidth) << c.width << " / " << c.columns;
        EXPECT_EQ(grid.strategy.cellHeight, c.cellHeight) << c.height << " / " << c.rows;
        EXPECT_EQ(grid.strategy.column, 0);
        EXPECT_EQ(grid.strategy.row, 0);
    }
}

TEST_F(GridLayoutTest, CellRectanglesAndPlacementWithPaddingSpacingAndOffset) {
    struct Case {
        const char* what;
        double cell;                          // square cells
        double padLeft, padTop, padRight, padBottom;
        double spacing, offset;
        int column, row;
        CRect view;
        CRect cellRect, placed;
    };
    // A cell starts at offset + index * (cell + spacing). For column 2 that is 3 + 2 * (50 + 6) =
    // 115, for row 1 it is 3 + 56 = 59. Padding then shrinks the cell from its edges and the view
    // is centred in what is left: 10..100 has its middle at 55, so a view 40 wide goes to 35..75.
    for (const Case& c : {
             // 34.5 and 65.5 round up: the view stays 31 wide.
             Case{"odd size rounded", 100, 0, 0, 0, 0, 0, 0, 0, 0, CRect(0, 0, 31, 31), CRect(0, 0, 100, 100),
                  CRect(35, 35, 66, 66)},
             // Padding on the left narrows the cell from the left: half of it shows.
             Case{"left padding", 100, 10, 0, 0, 0, 0, 0, 0, 0, CRect(0, 0, 40, 40), CRect(10, 0, 100, 100),
                  CRect(35, 30, 75, 70)},
             Case{"all paddings", 100, 10, 20, 30, 40, 0, 0, 0, 0, CRect(0, 0, 20, 20), CRect(10, 20, 70, 60),
                  CRect(30, 30, 50, 50)},
             Case{"spacing and offset", 50, 0, 0, 0, 0, 6, 3, 2, 1, CRect(0, 0, 10, 10), CRect(115, 59, 165, 109),
                  CRect(135, 79, 145, 89)},
             // A view larger than its cell overflows it evenly.
             Case{"overflow", 20, 0, 0, 0, 0, 0, 0, 1, 0, CRect(0, 0, 30, 10), CRect(20, 0, 40, 20),
                  CRect(15, 5, 45, 15)},
         }) {
        auto* grid = new Grid(CRect(0, 0, 400, 400));
        grid->strategy.setCellsSize(c.cell, c.cell);
        grid->strategy.setPadding(c.padLeft, c.padTop, c.padRight, c.padBottom);
        grid->strategy.setSpacing(c.spacing, c.spacing);
        grid->strategy.setItemsOffset(c.offset, c.offset);
        // The cursor is set to the cell asked for below, so the rectangle and the placement are
        // checked on the same cell.
        grid->strategy.moveTo(c.column, c.row);
        EXPECT_EQ(grid->strategy.getCellRect(c.column, c.row), c.cellRect) << c.what;
        auto* view = new CView(c.view);
        grid->addView(view);
        EXPECT_EQ(view->getViewSize(), c.placed) << c.what;
        grid->forget();
    }
}

TEST_F(GridLayoutTest, CellsSizeZeroKeepsThatDimension) {
    // The fresh cells are 100 by 50. The 100 that survives the first call comes from here, and the
    // 30 that survives the second comes from the first call.
    Grid grid(CRect(0, 0, 200, 100));
    grid.strategy.setCellsSize(0, 30);
    EXPECT_EQ(grid.strategy.cellWidth, 100);
    EXPECT_EQ(grid.strategy.cellHeight, 30);
    grid.strategy.setCellsSize(12, 0);
    EXPECT_EQ(grid.strategy.cellWidth, 12);
    EXPECT_EQ(grid.strategy.cellHeight, 30);
}

TEST_F(GridLayoutTest, CursorMovesWrapIntoRowsTruncatingTowardZero) {
    struct Case {
        int column, row, dx, dy;
        int toColumn, toRow;
    };
    // A grid of 3 columns and 2 rows.
    for (const Case& c : {Case{0, 0, 1, 0, 1, 0}, Case{2, 0, 2, 0, 1, 1}, Case{0, 0, 0, 3, 0, 1},
                          Case{1, 1, 5, 1, 0, 2}, Case{0, 1, -1, 0, -1, 1}, Case{2, 1, -5, 0, 0, 0}}) {
        // Cursor arithmetic needs no container, and setGridSize has to cope with a null one.
        GridLayoutStrategy grid(nullptr);
        grid.setGridSize(3, 2);
        grid.moveTo(c.column, c.row);
        // The column wraps at 3 and carries whole rows. The row with dy added wraps at 2 before
        // the carry is added and is not wrapped again. From 1, 1 by 5, 1 the column is 6, so 0
        // with a carry of 2, and the row is 2 % 2 + 2 = 2. C++ division truncates toward zero, so
        // column -1 stays -1 with no carry, while -3 gives 0 and a carry of -1.
        grid.move(c.dx, c.dy);
        EXPECT_EQ(grid.column, c.toColumn) << c.column << "," << c.row << " by " << c.dx << "," << c.dy;
        EXPECT_EQ(grid.row, c.toRow) << c.column << "," << c.row << " by " << c.dx << "," << c.dy;
    }
    GridLayoutStrategy grid(nullptr);
    grid.setGridSize(3, 2);
    grid.moveTo(1, 5);
    // advance does not wrap rows the way move does: from row 5 of a two-row grid it goes on to row
    // 6. That lets a grid keep filling below its last row.
    grid.advance();
    EXPECT_EQ(grid.column, 2);
    grid.advance();
    EXPECT_EQ(grid.column, 0);
    EXPECT_EQ(grid.row, 6);
}

TEST_F(GridLayoutTest, DisabledEmptyOrRefusingGridsPlaceNothing) {
    auto* other = new CViewContainer(CRect(0, 0, 10, 10));
    auto* elsewhere = new CView(CRect(1, 2, 11, 12));
    other->addView(elsewhere);
    struct Case {
        const char* what;
        bool enabled;
        int columns, rows;
        CView* view;
        bool accepted;
    };
    // The first four rows accept the view but leave its rectangle alone. The last one is refused
    // because the view already has a parent, and a refused add must not use up a cell.
    for (const Case& c : {Case{"disabled", false, 2, 2, nullptr, true}, Case{"no columns", true, 0, 2, nullptr, true},
                          Case{"no rows", true, 3, 0, nullptr, true}, Case{"negative", true, -1, -1, nullptr, true},
                          Case{"attached elsewhere", true, 2, 2, elsewhere, false}}) {
        auto* grid = new Grid(CRect(0, 0, 200, 100));
        grid->strategy.setGridSize(c.columns, c.rows);
        grid->strategy.enabled = c.enabled;
        // Read after the grid size is set, so the comparison below covers only what the add does.
        const double cellWidth = grid->strategy.cellWidth;
        CView* view = c.view ? c.view : new CView(CRect(1, 2, 11, 12));
        EXPECT_EQ(grid->addView(view), c.accepted) << c.what;
        EXPECT_EQ(view->getViewSize(), CRect(1, 2, 11, 12)) << c.what;
        EXPECT_EQ(grid->strategy.column, 0) << c.what;
        EXPECT_EQ(grid->strategy.row, 0) << c.what;
        EXPECT_EQ(grid->strategy.cellWidth, cellWidth) << c.what;
        // With zero columns or rows, wrapping the cursor would divide by zero, so move has to
        // leave such a grid alone.
        grid->strategy.move(1, 1);  // nothing to move on a grid without cells
        // The disabled grid and the refusing one do have cells, and there move may change the
        // cursor.
        if (!grid->strategy.hasCells()) {
            EXPECT_EQ(grid->strategy.column, 0) << c.what;
        }
        grid->forget();
    }
    // The refused view is still a child of the other container, which also releases it.
    EXPECT_EQ(elsewhere->getParentView(), other);
    other->forget();
}

TEST_F(GridLayoutTest, InsertionBeforeAChildIsPlacedAndMouseSettingsFollowTheAdd) {
    auto* grid = new Grid(CRect(0, 0, 200, 100));
    auto* first = new CView(CRect(0, 0, 40, 20));
    auto* second = new CView(CRect(0, 0, 40, 20));
    auto* third = new CView(CRect(0, 0, 40, 20));
    grid->addView(first);
    // Inserting changes the child order only. The view becomes child 0 but takes the next free
    // cell, the second one, and the first view stays where it is.
    EXPECT_TRUE(grid->addView(second, first));
    // Placing sets the mouse area to the view's rectangle, so the area given here has to be
    // applied after the add or it would be overwritten.
    EXPECT_TRUE(grid->addView(third, CRect(1, 2, 3, 4), false));
    EXPECT_EQ(grid->getView(0), second);
    EXPECT_EQ(second->getViewSize(), CRect(130, 15, 170, 35));  // the second cell
    EXPECT_EQ(third->getViewSize(), CRect(30, 65, 70, 85));
    EXPECT_EQ(third->getMouseableArea(), CRect(1, 2, 3, 4));
    EXPECT_FALSE(third->getMouseEnabled());
    // These overloads have work to do on the view beyond the plain add, so null must be turned
    // down before it is used.
    EXPECT_FALSE(grid->addView(nullptr, CRect(1, 2, 3, 4), false));
    EXPECT_FALSE(grid->addView(nullptr, first));
    grid->forget();
}

// Cells of its own: every view goes to one spot.
struct OneSpotGrid : GridLayoutStrategy {
    using GridLayoutStrategy::GridLayoutStrategy;
    // Column and row are ignored on purpose, so a view that lands in 50..60 proves that placing
    // called this override.
    CRect getCellRect(int, int) const override { return CRect(50, 50, 60, 60); }
};

TEST_F(GridLayoutTest, PlacingAsksTheCellThroughTheOverridableSlot) {
    auto* grid = new StrategyContainer<OneSpotGrid, CViewContainer>(CRect(0, 0, 200, 100));
    auto* view = new CView(CRect(0, 0, 4, 4));
    grid->addView(view);
    // The view is still centred by the base class: the middle of 50..60 is 55, and 4 wide gives
    // 53..57.
    EXPECT_EQ(view->getViewSize(), CRect(53, 53, 57, 57));
    // The cursor advances as usual, although the cell rectangle does not depend on it.
    EXPECT_EQ(grid->strategy.column, 1);
    grid->forget();
}

// A string literal cannot be a template argument, so the name needs an array of its own with
// static storage.
const char GridTag[] = "gridBox";

class GridContainerTest : public SkinTesting::SkinTest {};

TEST_F(GridContainerTest, EveryInstanceIsAContainerClassAndOnlyTheFrameAFrame) {
    openSkin();
    StrategyContainer<GridLayoutStrategy, NamedContainer<GridTag>> grid(CRect(0, 0, 10, 10));
    StrategyContainer<TableLayoutStrategy, NamedContainer<GridTag>> table(CRect(0, 0, 10, 10));
    auto* frame = new StrategyContainer<ConstraintLayoutStrategy, CFrame>(CRect(0, 0, 10, 10), nullptr);
    struct Case {
        const CView* view;
        const char* name;
        bool is;
    };
    // The extra class name holds whatever the strategy or base is, while CFrame holds only where
    // the base is a frame. The last row shows that names are compared with case.
    for (const Case& c : {Case{&grid, "_containerClass", true}, Case{&table, "_containerClass", true},
                          Case{frame, "_containerClass", true}, Case{&grid, "CFrame", false},
                          Case{&table, "CFrame", false}, Case{frame, "CFrame", true},
                          Case{&grid, "CViewContainer", true}, Case{frame, "CView", true},
                          Case{&grid, "_containerclass", false}})
        EXPECT_EQ(c.view->isTypeOf(c.name), c.is) << c.name;
    // A frame cannot be duplicated, so callers of newCopy have to expect null.
    EXPECT_EQ(frame->newCopy(), nullptr);
    frame->forget();
}

// A view that can be copied.
class CopyableView : public CView {
public:
    using CView::CView;
    // The copy takes over the rectangle, which lets the test below see whether copying moved a
    // child.
    CView* newCopy() const override { return new CopyableView(getViewSize()); }
};

TEST_F(GridContainerTest, CopiesKeepTheLookTheChildrenWhereTheyAreAndTheCursor) {
    openSkin();
    using NamedGrid = StrategyContainer<GridLayoutStrategy, NamedContainer<GridTag>>;
    // The container sits at 10, 10 rather than at the origin, so mixing up parent and container
    // coordinates would shift the results by 10.
    auto* grid = new NamedGrid(CRect(10, 10, 210, 110));
    grid->setBackgroundColor(CColor(1, 2, 3));
    grid->strategy.setSpacing(2, 4);
    grid->strategy.setGridSize(4, 2);
    grid->strategy.setPadding(1, 2, 3, 4);
    grid->addView(new CopyableView(CRect(0, 0, 10, 10)));
    // It sits between two views that can be copied, so the copy ends up with fewer children than
    // used cells.
    grid->addView(new CView(CRect(0, 0, 10, 10)));  // cannot be copied
    grid->addView(new CopyableView(CRect(0, 0, 12, 12)));

    auto* copy = dynamic_cast<NamedGrid*>(grid->newCopy());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->getViewSize(), grid->getViewSize());
    EXPECT_EQ(copy->CViewContainer::getBackgroundColor(), CColor(1, 2, 3));
    // Children keep their rectangles and are not placed anew. Otherwise the 12 by 12 view would
    // move from cell 2 into cell 1, which the skipped view left free.
    EXPECT_EQ(childRects(*copy), (std::vector<CRect>{grid->getView(0)->getViewSize(), grid->getView(2)->getViewSize()}));
    // The strategy's settings are copied but its container pointer must not be, or the copy would
    // go on working on the source.
    EXPECT_EQ(copy->strategy.container, copy);
    EXPECT_EQ(copy->strategy.columns, 4);
    EXPECT_EQ(copy->strategy.cellWidth, grid->strategy.cellWidth);
    EXPECT_EQ(copy->strategy.paddingBottom, 4);
    // Three cells were used in the source, so the cursor stays at 3 although only two children
    // were copied.
    EXPECT_EQ(copy->strategy.column, 3);
    // The copy goes on from the copied cursor, in its own coordinates.
    auto* next = new CView(CRect(0, 0, 10, 10));
    copy->addView(next);
    // Cells of int((200 - 3 * 2) / 4) = 48 by int((100 - 4) / 2) = 48; cell 3, 0 is 150..198
    // by 0..48, padded to 151..195 by 2..44.
    EXPECT_EQ(next->getViewSize(), CRect(168, 18, 178, 28));
    EXPECT_EQ(grid->strategy.column, 3);  // the source did not move
    copy->forget();
    grid->forget();
}

// Adjusts by resizing the view that reported (when asked to), which
// reports again; answers false so that the container's hook runs.
struct ResizingStrategy : GridLayoutStrategy {
    using GridLayoutStrategy::GridLayoutStrategy;
    bool adjustSize(CView* view) override {
        ++calls;
        // The container is left out, so that its own resize is counted without changing its size
        // again.
        if (resize && view != container) {
            CRect r = view->getViewSize();
            r.right += 1;
            // This reports a size change from inside adjustSize. The container's guard has to
            // swallow it, or every report would widen the view once more without end.
            view->setViewSize(r);
        }
        return false;
    }
    int calls = 0;
    bool resize = false;
};

class HookedContainer : public StrategyContainer<ResizingStrategy, CViewContainer> {
public:
    using StrategyContainer::StrategyContainer;
    void adjustSizeIfStrategyFails(CView* view) override { failed.push_back(view); }
    void layoutChanged() override {
        ++changes;
        // The one after an add has run (not those of the size changes the
        // placing causes meanwhile).
        if (pending && !addingView) {
            // The pointer is cleared before the add because addView leads back into layoutChanged.
            // Still set, it would add the same view again.
            CView* v = pending;
            pending = nullptr;
            addView(v);  // the add flag is down again: an ordinary add
        }
    }
    std::vector<CView*> failed;
    CView* pending = nullptr;
    int changes = 0;
};

TEST_F(GridLayoutTest, ResizesDuringARelayoutStartNoOtherAndAddsFromTheHookArePlaced) {
    auto* c = new HookedContainer(CRect(0, 0, 200, 100));
    auto* child = new CView(CRect(0, 0, 40, 20));
    c->addView(child);
    // The add above may already have called the strategy and the hook, so the checks compare with
    // these starting values.
    const int calls = c->strategy.calls;
    const int changes = c->changes;
    c->failed.clear();
    c->strategy.resize = true;
    child->setViewSize(CRect(0, 0, 10, 10));
    // The width was set to 10 and the strategy made it 11. Had the inner resize been let through,
    // there would be more calls and a wider view.
    EXPECT_EQ(c->strategy.calls, calls + 1);  // its own resize of the child started nothing more
    EXPECT_EQ(child->getViewSize(), CRect(0, 0, 11, 10));
    EXPECT_EQ(c->failed, std::vector<CView*>{child});
    EXPECT_EQ(c->changes, changes + 1);
    c->strategy.resize = false;

    c->pending = new CView(CRect(0, 0, 40, 20));
    // The hook clears pending during the add, so the pointer is kept here for the checks.
    CView* late = c->pending;
    // This view takes the second cell. The hook then adds the late one, which finds the cursor
    // already advanced and gets column 0 of row 1.
    c->addView(new CView(CRect(0, 0, 40, 20)));
    EXPECT_EQ(c->getNbViews(), 3u);
    EXPECT_EQ(late->getViewSize(), CRect(30, 65, 70, 85));  // placed in the third cell

    // The container's own resize asks the strategy with the container.
    const int before = c->strategy.calls;
    c->setViewSize(CRect(0, 0, 300, 100));
    EXPECT_EQ(c->strategy.calls, before + 1);
    c->forget();
}

}  // namespace
