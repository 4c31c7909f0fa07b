// The tabbed panel item ("TabbedPanel") inside a scripted UI in an offscreen
// frame: tabs from a description (names, placement, the first tab asked for
// before and after the panel is shown), tabs from scripts, switching, the
// look of a switch, and the ownership rules (the shown tab removed, a tab
// added twice), which the sanitizer build checks for double releases.

#include "../customPanel/ItemScriptFixture.h"

#include "support/GoldenImage.h"

#include "vstguicontrols/controls/tabContainer/customTabContainer.h"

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
    "tabs.position = 10x10\ntabs.size = 120x80\ntabs.backgroundColor = #FFFFFF\n"
    "page.size = 100x60\npage.position = 5x5\npage.backgroundColor = #FF0000\n"
    "page2.size = 100x60\npage2.position = 5x5\npage2.backgroundColor = #0000FF\n"
    "bare.backgroundColor = #00FF00\n";

class TabbedPanelFixture : public ItemScriptFixture {
protected:
    CustomTabContainer* makePanel(const std::string& description, const std::string& name = "tabs") {
        auto* panel = new CustomTabContainer();
        EXPECT_EQ(panel->init(json(description), "", name, ui), static_cast<CView*>(panel));
        return panel;
    }
    std::string tabName(CustomTabContainer* panel, int index) {
        auto* item = dynamic_cast<CustomPanelItem*>(panel->tabs[std::size_t(index)]);
        return item ? item->getName() : "?";
    }
};

using TabbedPanelItemTest = TabbedPanelFixture;
using GuiTabbedPanelItemTest = TabbedPanelFixture;

TEST_F(TabbedPanelItemTest, TabsFromADescription) {
    start(kSkin);
    CustomTabContainer* panel = makePanel(
        R"({"items": [{"type": "Panel"}, {"type": "Panel"}, {"type": "Panel"}, {"type": "NoSuchItem"},
                      {"type": "Panel", "class": "page", "x": 30, "y": 20},
                      {"type": "Panel", "class": "page2", "x": 30}]})");
    EXPECT_EQ(panel->getViewSize(), CRect(10, 10, 130, 90));
    EXPECT_EQ(panel->getMouseableArea(), CRect(10, 10, 130, 90));
    EXPECT_EQ(panel->sizingMode, 0);
    ASSERT_EQ(panel->getNumTabs(), 5);
    // The tabs are no views of the panel while they are built.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(tabName(panel, i), "tabs.1");
    EXPECT_EQ(panel->tabs[3]->getViewSize(), CRect(30, 20, 130, 80));
    EXPECT_EQ(panel->tabs[4]->getViewSize(), CRect(5, 5, 105, 65)) << "x without y keeps the skin's place";
    // Asked for, shown once in a window.
    EXPECT_EQ(panel->getActiveTab(), 0);
    EXPECT_EQ(panel->getNbViews(), 0u);
    ui->addView(panel);
    EXPECT_EQ(panel->getActiveTab(), 0);
    ASSERT_EQ(panel->getNbViews(), 1u);
    EXPECT_EQ(panel->getView(0), panel->tabs[0]);
}

TEST_F(TabbedPanelItemTest, DescriptionsWithoutTabs) {
    start(kSkin);
    struct Case {
        const char* description;
        const char* name;
        std::size_t problems;
        CRect size;
    };
    const Case cases[] = {
        {R"({})", "tabs", 0, CRect(10, 10, 130, 90)},
        {R"({"items": []})", "tabs", 0, CRect(10, 10, 130, 90)},
        {R"({"items": [{"type": "NoSuchItem"}]})", "tabs", 1, CRect(10, 10, 130, 90)},
        // No "size" and no bitmap: no area at all.
        {R"({})", "bare", 0, CRect(0, 0, 0, 0)},
        {R"({"items": {"type": "Panel"}})", "tabs", 1, CRect(10, 10, 130, 90)},
        {R"({"items": [5, {"type": 5}, {"type": "Panel", "class": 5}, {"type": "Panel", "x": "1", "y": 1}]})",
         "tabs", 4, CRect(10, 10, 130, 90)},
        {R"({"assets": "Shared"})", "tabs", 1, CRect(10, 10, 130, 90)},
        {R"({"assets": ["../escape"]})", "tabs", 1, CRect(10, 10, 130, 90)},
        {R"([1, 2])", "tabs", 1, CRect(10, 10, 130, 90)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description);
        CustomTabContainer* panel = makePanel(c.description, c.name);
        EXPECT_EQ(panel->getNumTabs(), 0);
        EXPECT_EQ(panel->getActiveTab(), -1);
        EXPECT_EQ(panel->getDescriptionProblems().size(), c.problems);
        EXPECT_EQ(panel->getViewSize(), c.size);
        ui->addView(panel);
        EXPECT_EQ(panel->getActiveTab(), -1);
        EXPECT_EQ(panel->getNbViews(), 0u);
    }
}

TEST_F(TabbedPanelItemTest, ScriptTabsAndSwitching) {
    start(kSkin);
    eval("var tabs = new TabbedPanel('tabs'); var p0 = new Panel('page'); var p1 = new Panel('page2');"
         "tabs.addTab(p0); tabs.addTab(p1); ui.addView(tabs);");
    auto* panel = itemOf<CustomTabContainer>("tabs");
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(eval("tabs.numTabs"), "2");
    EXPECT_EQ(eval("tabs.activeTab"), "-1") << "script tabs show nothing until asked";
    EXPECT_EQ(panel->getNbViews(), 0u);
    EXPECT_EQ(eval("tabs.getTab(1) === p1"), "true");
    for (const char* index : {"-1", "2", "100"}) EXPECT_EQ(eval(std::string("tabs.getTab(") + index + ")"), "null");
    EXPECT_EQ(eval("tabs.activeTab = 2; tabs.activeTab"), "-1");
    EXPECT_EQ(eval("p0.userData = 7; tabs.activeTab = 0; tabs.activeTab"), "0");
    EXPECT_EQ(eval("tabs.activeTab = 0; tabs.activeTab = 1; tabs.activeTab"), "1");
    EXPECT_EQ(panel->getNbViews(), 1u);
    EXPECT_EQ(panel->getView(0), itemOf<CustomContainer>("p1"));
    // Back to the same object with the state it had.
    EXPECT_EQ(eval("tabs.activeTab = 0; tabs.getTab(0) === p0 && p0.userData"), "7");
    EXPECT_EQ(panel->getView(0), itemOf<CustomContainer>("p0"));
    // "addView" children stay beside the tab.
    eval("var extra = new Panel('bare'); tabs.addView(extra); tabs.activeTab = 1;");
    EXPECT_EQ(panel->getNbViews(), 2u);
    EXPECT_TRUE(panel->isChild(itemOf<CustomContainer>("extra")));
}

TEST_F(TabbedPanelItemTest, ATabBelongsToThePanelOnce) {
    start(kSkin);
    eval("var tabs = new TabbedPanel('tabs'); var p0 = new Panel('page'); var p1 = new Panel('page2');"
         "var p2 = new Panel('bare'); tabs.addTab(p0); tabs.addTab(p1); tabs.addTab(p2); ui.addView(tabs);"
         "var outside = new Panel('bare'); ui.addView(outside); var other = new TabbedPanel('tabs');"
         "ui.addView(other); var scroller = new ScrollingPanel('bare'); ui.addView(scroller);");
    auto* panel = itemOf<CustomTabContainer>("tabs");
    struct Refusal {
        const char* code;
    };
    const Refusal refusals[] = {
        {"tabs.addTab(p0)"},       // a tab already
        {"tabs.addTab(outside)"},  // a child of another panel
        {"tabs.addTab(tabs)"},     // itself
        {"tabs.addView(p1)"},      // a tab cannot be a plain child as well
        {"outside.addView(p2)"},   // nor a child of another panel
        {"other.addTab(p2)"},      // nor a tab of another tabbed panel
        {"scroller.addView(p2)"},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.code);
        EXPECT_EQ(eval(std::string("try { ") + r.code + "; 'taken' } catch (e) { 'refused' }"), "refused");
        EXPECT_EQ(panel->getNumTabs(), 3);
        EXPECT_EQ(itemOf<CustomTabContainer>("other")->getNumTabs(), 0);
    }
    // The shown tab removed: it leaves the tabs, the later ones move down,
    // nothing is shown.
    eval("tabs.activeTab = 1; tabs.removeView(p1);");
    EXPECT_EQ(eval("tabs.numTabs + ' ' + tabs.activeTab + ' ' + (tabs.getTab(1) === p2)"), "2 -1 true");
    EXPECT_EQ(panel->getNbViews(), 0u);
    EXPECT_EQ(eval("try { p1.x; 'alive' } catch (e) { 'gone' }"), "gone");
    // A hidden tab is not a child: "removeView" leaves it.
    eval("tabs.removeView(p2);");
    EXPECT_EQ(eval("tabs.numTabs"), "2");
    // "removeAll" takes the shown tab too; the hidden one stays a tab.
    eval("tabs.activeTab = 1; tabs.addView(new Panel('bare')); tabs.removeAll();");
    EXPECT_EQ(eval("tabs.numTabs + ' ' + tabs.activeTab + ' ' + (tabs.getTab(0) === p0)"), "1 -1 true");
    EXPECT_EQ(panel->getNbViews(), 0u);
    EXPECT_EQ(eval("tabs.activeTab = 0; tabs.activeTab"), "0");
}

TEST_F(GuiTabbedPanelItemTest, SwitchingTabsChangesWhatIsDrawn) {
    start(kSkin);
    CustomTabContainer* panel = makePanel(R"({"items": [{"type": "Panel", "class": "page"},
                                    {"type": "Panel", "class": "page2", "x": 20, "y": 10}]})");
    ui->addView(panel);
    dukglue_register_global(heap, static_cast<CustomPanelItem*>(panel), "tabs");
    CBitmap* first = frame->renderToBitmap();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(GuiTest::pixel(first, 20, 20), CColor(255, 0, 0));
    EXPECT_EQ(GuiTest::pixel(first, 120, 80), CColor(255, 255, 255));
    first->forget();
    eval("tabs.activeTab = 1");
    CBitmap* second = frame->renderToBitmap();
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(GuiTest::matchesGolden(second, "vstguicontrols/golden/tabbed_panel_switch"));
    EXPECT_EQ(GuiTest::pixel(second, 20, 20), CColor(255, 255, 255)) << "tab 0 is gone";
    EXPECT_EQ(GuiTest::pixel(second, 35, 25), CColor(0, 0, 255));
    EXPECT_EQ(GuiTest::pixel(second, 125, 75), CColor(0, 0, 255));
    second->forget();
}

}  // namespace
