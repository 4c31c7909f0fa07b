// The scroll list item: its size and row size from the skin, one row item
// per box the list asks for (all from the same description, differing only
// by their rectangles), rows only with an owner UI and a known type, and
// rows from a data source attached to the list.

#include "../customPanel/ItemScriptFixture.h"

#include "vstguicontrols/controls/scrollList/customScrollList.h"

#include "src/vstkit/IAbstractDataSource.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Corvane;
using namespace VSTGUI;
using namespace PanelItemTesting;

namespace {

// Checks how a scroll list turns its JSON description, the skin and a data source into row items.
// The first two tests set lists up with init but never add them to the UI, so they read the parsed
// values or call createControl by hand and release what they made with forget. The last test adds
// its list to the UI and lets a source's size notification build and drop the rows. Each test
// calls start with the skin before it makes a list.
picojson::value json(const std::string& text) {
    picojson::value v;
    const std::string error = picojson::parse(v, text);
    EXPECT_TRUE(error.empty()) << error << " in " << text;
    return v;
}

// Setting count tells nobody; the list follows a new value once notifySizeChanged is called.
struct CountSource : IAbstractDataSource {
    int getNumberOfItems() const override { return count; }
    int count = 0;
};

// Position 10x10 with size 120x60 gives the list rectangle 10, 10, 130, 70. A row height of 20
// plus the vertical space of 2 gives the 22 pixel step between row tops used below.
const char* kSkin = "presets.position = 10x10\npresets.size = 120x60\npresets.verticalSpace = 2\n"
                    "row.size = 100x20\nrow.backgroundColor = #FF0000\n";

using ScrollListItemTest = ItemScriptFixture;

TEST_F(ScrollListItemTest, RowSizeAndDescription) {
    start(kSkin);
    struct Case {
        const char* description;
        CRect rowRect;
        bool hasRows;
    };
    // hasRows is true as soon as "rows" is an object, even if its class is missing or a number;
    // the row rectangle then stays empty because no skin size is found.
    const Case cases[] = {
        {R"({"rows": {"type": "Panel", "class": "row"}})", CRect(0, 0, 100, 20), true},
        {R"({})", CRect(), false},
        {R"({"rows": {"type": "Panel"}})", CRect(), true},
        {R"({"rows": "Panel"})", CRect(), false},
        {R"({"rows": {"type": "Panel", "class": 3}})", CRect(), true},
        {R"(7)", CRect(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description);
        auto* list = new CustomScrollList();
        EXPECT_EQ(list->init(json(c.description), "lists", "presets", ui), static_cast<CView*>(list));
        EXPECT_EQ(list->getViewSize(), CRect(10, 10, 130, 70));
        EXPECT_EQ(list->getRowRect(), c.rowRect);
        EXPECT_EQ(list->getRowsDescription().is<picojson::object>(), c.hasRows);
        list->forget();
    }
}

TEST_F(ScrollListItemTest, RowsFromTheOwnerUIsItemClasses) {
    start(kSkin);
    struct Case {
        const char* rows;
        bool withOwner;
        bool built;
    };
    const Case cases[] = {
        {R"({"type": "Panel", "class": "row"})", true, true},
        {R"({"type": "NoSuchItem", "class": "row"})", true, false},
        {R"({"type": 5, "class": "row"})", true, false},
        {R"({"type": "Panel", "class": 3})", true, false},
        {R"({"type": "Panel", "class": "row"})", false, false},  // no owner UI: no factory to ask
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rows);
        auto* list = new CustomScrollList();
        list->init(json(std::string(R"({"rows": )") + c.rows + "}"), "lists", "presets", c.withOwner ? ui : nullptr);
        // The rectangle is that of the second row: its top is 1 * (20 + 2) = 22 and its bottom 22
        // + 20 = 42.
        CView* row = list->createControl(CRect(0, 22, 100, 42), 1);
        EXPECT_EQ(row != nullptr, c.built);
        if (row) {
            auto* item = dynamic_cast<CustomPanelItem*>(row);
            ASSERT_NE(item, nullptr);
            EXPECT_EQ(item->getName(), "row");
            EXPECT_EQ(item->getOwnerUI(), ui);
            EXPECT_EQ(row->getViewSize(), CRect(0, 22, 100, 42));
            EXPECT_EQ(row->getMouseableArea(), CRect(0, 22, 100, 42));
            row->forget();
        }
        list->forget();
    }
}

TEST_F(ScrollListItemTest, ADataSourceGivesTheRows) {
    start(kSkin);
    auto* list = new CustomScrollList();
    list->init(json(R"({"rows": {"type": "Panel", "class": "row"}})"), "lists", "presets", ui);
    ui->addView(list);
    EXPECT_EQ(list->getNbBoxes(), 0) << "no data source, no rows";
    CountSource source;
    source.count = 5;
    list->setSource(&source);
    source.notifySizeChanged();
    ASSERT_EQ(list->getNbBoxes(), 5);
    // Rows below each other, the list's spacing between them.
    for (int i = 0; i < 5; ++i) {
        ASSERT_NE(list->getBox(i), nullptr);
        // The tops are 0, 22, 44, 66 and 88, so rows below the 60 pixel high list are built as
        // well.
        EXPECT_EQ(list->getBox(i)->getViewSize().top, i * 22.0);
        EXPECT_EQ(dynamic_cast<CustomPanelItem*>(list->getBox(i))->getName(), "row");
    }
    EXPECT_EQ(ui->findControls("row").size(), 5u);
    source.count = 2;
    source.notifySizeChanged();
    EXPECT_EQ(list->getNbBoxes(), 2);
    // Dropped rows must also leave the UI's registry, or scripts could still find them by name.
    EXPECT_EQ(ui->findControls("row").size(), 2u);
    // The source is a local while the list stays in the UI, so it is detached before it goes out
    // of scope.
    list->setSource(nullptr);
}

}  // namespace
