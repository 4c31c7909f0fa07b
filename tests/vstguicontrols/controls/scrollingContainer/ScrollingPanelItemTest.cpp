// The scrolling panel item ("ScrollingPanel") inside a scripted UI in an
// offscreen frame: its content item from a description (names, modal,
// placement, refused parts), the script members (bars, scrolling, container
// size, adding and removing items), clicks that reach the script, and the
// look with one and two scrollbars, scrolled.

#include "../customPanel/ItemScriptFixture.h"

#include "support/GoldenImage.h"

#include "vstguicontrols/controls/scrollingContainer/customScrollingContainer.h"

#include <gtest/gtest.h>

#include <string>

using namespace Corvane;
using namespace VSTGUI;
using namespace PanelItemTesting;

namespace {

picojson::value json(const std::string& text) {
    picojson::value v;
    const std::string error = picojson::parse(v, text);
    EXPECT_TRUE(error.empty()) << error << " in " << text;
    return v;
}

const char* kSkin =
    "list.position = 10x10\nlist.size = 100x60\nlist.scrollbarWidth = 10\nlist.backgroundColor = #FFFFFF\n"
    "list.scrollbarBackgroundColor = #000000\nlist.scrollbarFrameColor = #000000\n"
    "list.scrollerColor = #FF00FF\nlist.scrollerFrameColor = #FF00FF\n"
    "rows.size = 200x200\nrows.grid = 1x4\n"
    "stripe1.size = 200x50\nstripe1.backgroundColor = #FF0000\n"
    "stripe2.size = 200x50\nstripe2.backgroundColor = #00FF00\n"
    "stripe3.size = 200x50\nstripe3.backgroundColor = #0000FF\n"
    "stripe4.size = 200x50\nstripe4.backgroundColor = #FFFF00\n"
    "small.size = 20x10\nsmall.position = 3x4\n";

const char* kStripes =
    R"({"type": "Panel", "class": "rows", "items": [{"type": "Panel", "class": "stripe1"},
       {"type": "Panel", "class": "stripe2"}, {"type": "Panel", "class": "stripe3"},
       {"type": "Panel", "class": "stripe4"}]})";

class ScrollingPanelFixture : public ItemScriptFixture {
protected:
    // A panel set up by `ui` from a description, named `name`; added to the
    // UI unless told not to.
    CustomScrollingContainer* makePanel(const std::string& description, const std::string& name = "list",
                                        bool add = true) {
        auto* panel = new CustomScrollingContainer();
        EXPECT_EQ(panel->init(json(description), "", name, ui), static_cast<CView*>(panel));
        if (add) ui->addView(panel);
        return panel;
    }
    // The panel items in the content of the panel.
    std::vector<CustomPanelItem*> content(CustomScrollingContainer* panel) {
        std::vector<CustomPanelItem*> items;
        CScrollContainer* sc = panel->getScrollContainer();
        for (std::size_t i = 0; i < sc->getNbViews(); ++i)
            if (auto* item = dynamic_cast<CustomPanelItem*>(sc->getView(i))) items.push_back(item);
        return items;
    }
};

using ScrollingPanelItemTest = ScrollingPanelFixture;
using GuiScrollingPanelItemTest = ScrollingPanelFixture;

TEST_F(ScrollingPanelItemTest, SetUpFromTheSkinOfItsName) {
    start(kSkin);
    CustomScrollingContainer* panel = makePanel("{}");
    EXPECT_EQ(panel->getViewSize(), CRect(10, 10, 110, 70));
    EXPECT_EQ(panel->getMouseableArea(), CRect(10, 10, 110, 70));
    // Nothing scrolls until a script enlarges the area.
    EXPECT_EQ(panel->getContainerSize(), CRect(0, 0, 100, 60));
    EXPECT_EQ(panel->getStyle(), 7);
    EXPECT_EQ(panel->getScrollbarWidth(), 10);
    EXPECT_FALSE(panel->getTransparency());  // an opaque background colour
    EXPECT_TRUE(content(panel).empty());
}

TEST_F(ScrollingPanelItemTest, ContentItemNamesAndPlaces) {
    start(kSkin);
    struct Case {
        const char* panelName;
        const char* contentDescription;
        const char* childName;  // null: no child in the content
        CRect childRect;
    };
    const Case cases[] = {
        {"list", R"({"type": "Panel"})", "list.1", CRect(0, 0, 0, 0)},
        {"", R"({"type": "Panel"})", "", CRect(0, 0, 0, 0)},
        {"list", R"({"type": "Panel", "class": "small"})", "small", CRect(3, 4, 23, 14)},
        {"list", R"({"type": "Panel", "class": "small", "x": 40, "y": 30})", "small", CRect(40, 30, 60, 40)},
        // Only both coordinates move the child.
        {"list", R"({"type": "Panel", "class": "small", "x": 40})", "small", CRect(3, 4, 23, 14)},
        {"list", R"({"type": "NoSuchItem"})", nullptr, CRect()},
        // Made, registered with the UI, not shown.
        {"list", R"({"type": "Panel", "class": "small", "modal": true})", nullptr, CRect()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.panelName) + " " + c.contentDescription);
        CustomScrollingContainer* panel =
            makePanel(std::string(R"({"content": )") + c.contentDescription + "}", c.panelName);
        const auto items = content(panel);
        if (!c.childName) {
            EXPECT_TRUE(items.empty());
            continue;
        }
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0]->getName(), c.childName);
        EXPECT_EQ(items[0]->itemView()->getViewSize(), c.childRect);
        EXPECT_EQ(items[0]->getOwnerUI(), ui);
    }
    // The modal child is the UI's.
    EXPECT_EQ(ui->findControls("small").size(), 4u);
}

TEST_F(ScrollingPanelItemTest, MalformedDescriptionsBuildNothing) {
    start(kSkin);
    const char* cases[] = {
        R"("content")",
        R"({"content": 5})",
        R"({"content": {"class": "small"}})",
        R"({"content": {"type": 3}})",
        R"({"content": {"type": "Panel", "class": 7}})",
        R"({"content": {"type": "Panel", "modal": "yes"}})",
        R"({"content": {"type": "Panel", "x": "1", "y": 2}})",
        R"({"content": {"type": "Panel", "x": 1.5, "y": 2}})",
    };
    for (const char* description : cases) {
        SCOPED_TRACE(description);
        CustomScrollingContainer* panel = makePanel(description);
        EXPECT_TRUE(content(panel).empty());
        EXPECT_EQ(panel->getDescriptionProblems().size(), 1u);
        // The panel itself is set up all the same.
        EXPECT_EQ(panel->getViewSize(), CRect(10, 10, 110, 70));
    }
}

TEST_F(ScrollingPanelItemTest, ScriptMembers) {
    start(kSkin);
    eval("var list = new ScrollingPanel('list'); ui.addView(list); var rows = new Panel('rows');");
    auto* panel = itemOf<CustomScrollingContainer>("list");
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->getName(), "list");
    EXPECT_EQ(panel->getViewSize(), CRect(10, 10, 110, 70));
    EXPECT_EQ(eval("list.addView(rows); list.setContainerSize(200, 200); list.hasVerticalScrollbar"), "true");
    EXPECT_EQ(panel->getContainerSize(), CRect(0, 0, 200, 200));
    // A third of the visible part (50 of the 60: the bar below takes 10)
    // per notch of the wheel.
    EXPECT_FLOAT_EQ(panel->getVerticalScrollbar()->getWheelInc(), 50.f / 3.f / (200.f - 50.f));

    EXPECT_EQ(eval("list.verticalScroll = 0.5; list.verticalScroll"), "0.5");
    EXPECT_EQ(panel->getScrollOffset(), CPoint(0, 75));
    EXPECT_EQ(itemOf<CustomContainer>("rows")->getViewSize().top, -75);
    EXPECT_EQ(eval("list.horizontalScroll = 1; list.horizontalScroll"), "1");
    EXPECT_EQ(panel->getScrollOffset(), CPoint(110, 75));
    EXPECT_EQ(eval("list.verticalScroll = 3; list.verticalScroll"), "1");  // the bar keeps to 0..1
    EXPECT_EQ(eval("list.verticalScroll = NaN").rfind("threw TypeError", 0), 0u)
        << "a non-finite scroll never reaches the bar";
    EXPECT_EQ(panel->getScrollOffset(), CPoint(110, 150));

    // Without its bar a direction neither reads nor scrolls.
    EXPECT_EQ(eval("list.hasVerticalScrollbar = false; list.hasVerticalScrollbar"), "false");
    EXPECT_EQ(panel->getStyle(), 5);
    EXPECT_EQ(panel->getVerticalScrollbar(), nullptr);
    EXPECT_EQ(eval("list.verticalScroll"), "0");
    EXPECT_EQ(eval("list.verticalScroll = 0.7; list.verticalScroll"), "0");
    EXPECT_EQ(panel->getScrollOffset().y, 0);
    // The bar comes back, with the skinned look and at the top.
    EXPECT_EQ(eval("list.hasVerticalScrollbar = true; list.verticalScroll"), "0");
    EXPECT_EQ(panel->getStyle(), 7);
    ASSERT_NE(panel->getVerticalScrollbar(), nullptr);

    // setContainerSize always anchors the area at the origin.
    eval("list.setContainerSize(300, 120)");
    EXPECT_EQ(panel->getContainerSize(), CRect(0, 0, 300, 120));

    // Adding a child of another panel, or the panel into itself, is refused.
    EXPECT_EQ(eval("try { list.addView(rows); 'added' } catch (e) { 'refused' }"), "refused");
    EXPECT_EQ(eval("try { list.addView(list); 'added' } catch (e) { 'refused' }"), "refused");
    EXPECT_EQ(eval("list.removeView(null); list.removeView(rows); 'ok'"), "ok");
    EXPECT_TRUE(content(panel).empty());
    EXPECT_EQ(eval("var a = new Panel('small'); var b = new Panel('small'); list.addView(a); list.addView(b);"
                   "list.removeAll(); 'ok'"),
              "ok");
    EXPECT_TRUE(content(panel).empty());
    EXPECT_TRUE(ui->findControls("small").empty()) << "released items leave the registry";
}

TEST_F(ScrollingPanelItemTest, RemoveViewOfAForeignItemKeepsItsViewButDropsItsEntry) {
    start(kSkin);
    eval("var list = new ScrollingPanel('list'); ui.addView(list); var other = new Panel('small'); ui.addView(other);");
    auto* other = itemOf<CustomContainer>("other");
    EXPECT_EQ(ui->findControls("small").size(), 1u);
    eval("list.removeView(other)");
    EXPECT_TRUE(ui->isChild(other));
    EXPECT_TRUE(ui->findControls("small").empty());
}

TEST_F(ScrollingPanelItemTest, ClicksThatNoChildTakesReachTheScript) {
    start(kSkin);
    eval("var list = new ScrollingPanel('list'); ui.addView(list);"
         "list.whenClick = function() { log('click'); }; list.whenRelease = function() { log('release'); };"
         "var b = new Panel('small'); list.addView(b);");
    // An empty part of the content.
    press(60, 50);
    release(60, 50);
    // A child panel takes its own press (and wants no release).
    press(15, 16);
    release(15, 16);
    EXPECT_EQ(scriptLines(), (std::vector<std::string>{"click", "release"}));
}

TEST_F(GuiScrollingPanelItemTest, OneAndTwoScrollbarsScrolled) {
    start(std::string(kSkin) + "other.position = 150x10\nother.size = 100x60\nother.backgroundColor = #FFFFFF\n"
                               "other.scrollerColor = #FF00FF\nother.scrollbarBackgroundColor = #000000\n");
    CustomScrollingContainer* both = makePanel(std::string(R"({"content": )") + kStripes + "}", "list");
    CustomScrollingContainer* one = makePanel(std::string(R"({"content": )") + kStripes + "}", "other");
    dukglue_register_global(heap, static_cast<CustomPanelItem*>(both), "both");
    dukglue_register_global(heap, static_cast<CustomPanelItem*>(one), "one");
    eval("both.setContainerSize(200, 200); both.verticalScroll = 0.5; both.horizontalScroll = 0.5;"
         "one.hasHorizontalScrollbar = false; one.setContainerSize(90, 200); one.verticalScroll = 1;");
    CBitmap* image = frame->renderToBitmap();
    ASSERT_NE(image, nullptr);
    EXPECT_TRUE(GuiTest::matchesGolden(image, "vstguicontrols/golden/scrolling_panels"));
    // Both bars: 50 of 200 rows visible from 75 (stripe 2 above 100, stripe 3 below).
    EXPECT_EQ(GuiTest::pixel(image, 30, 15), CColor(0, 255, 0));
    EXPECT_EQ(GuiTest::pixel(image, 30, 45), CColor(0, 0, 255));
    // The bars: vertical at the right edge, horizontal at the bottom.
    EXPECT_EQ(GuiTest::pixel(image, 105, 15), CColor(0, 0, 0));
    EXPECT_EQ(GuiTest::pixel(image, 30, 65), CColor(0, 0, 0)) << "horizontal bar (scroller in the middle)";
    // One bar: at the bottom (140..200 of 200): stripe 3, then the last one down to 70.
    EXPECT_EQ(GuiTest::pixel(image, 170, 15), CColor(0, 0, 255));
    EXPECT_EQ(GuiTest::pixel(image, 170, 30), CColor(255, 255, 0));
    EXPECT_EQ(GuiTest::pixel(image, 170, 66), CColor(255, 255, 0));
    EXPECT_EQ(GuiTest::pixel(image, 245, 66), CColor(255, 0, 255)) << "scroller at the bottom of its bar";
    image->forget();
}

}  // namespace
