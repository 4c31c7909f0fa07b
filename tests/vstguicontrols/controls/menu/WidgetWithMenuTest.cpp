// Widgets with a popup menu (on a text box and on a kick button), the close
// button of modal panels and panels read from the skin: which click opens
// the menu, what the derived class is handed, and how a panel goes away.

#include "../../SkinFixture.h"

#include "support/ScriptedMenu.h"
#include "platform/vstgui/cframe.h"
#include "vstguicontrols/controls/bitmapButton.h"
#include "vstguicontrols/controls/editableText.h"
#include "vstguicontrols/controls/menu/closeModalPanelButton.h"
#include "vstguicontrols/controls/menu/namedPanel.h"
#include "vstguicontrols/controls/menu/widgetWithMenu.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace Corvane;
using namespace VSTGUI;
using TestSupport::ScriptedMenu;

namespace {

const char kBoxTag[] = "menuBox";
const char kKickTag[] = "menuKick";
const char kCloseTag[] = "testPanel.closeButton";
const char kPanelTag[] = "testPanel";

using IntTree = TreeStructureWithData<int>;

// A menu text box with a list of entries and a ticked index of the test's
// choosing; it records every selection.
class MenuBox : public WidgetWithMenu<TextVectorBox<kBoxTag>, int, IntTree> {
public:
    MenuBox() : WidgetWithMenu(CRect(0, 0, 100, 20), nullptr, -1) {}
    void fillMenuData(IntTree& tree) override {
        ++fills;
        for (size_t i = 0; i < entries.size(); ++i)
            tree.addEntryWithData(entries[i], int(10 * i));
    }
    void handleMenuSelection(const int& value, const std::string& text) override {
        chosen.emplace_back(value, text);
    }
    int getSelectedEntryIndex(const IntTree&) const override { return ticked; }

    std::vector<std::string> entries{"a", "b"};
    int ticked = -1;
    int fills = 0;
    std::vector<std::pair<int, std::string>> chosen;
};

// A kick button whose menu opens with the right button.
class MenuKick : public WidgetWithMenu<BitmapKickButton<kKickTag>, int, IntTree> {
public:
    MenuKick() : WidgetWithMenu(nullptr, -1) {}
    bool isMenuButton(const CButtonState& buttons) const override {
        return buttons.getButtonState() == kRButton;
    }
    void fillMenuData(IntTree& tree) override { tree.addEntryWithData("Reset", 0); }
    void handleMenuSelection(const int& value, const std::string& text) override {
        chosen.emplace_back(value, text);
    }
    void changeValue(int frame) override {
        frames.push_back(frame);
        WidgetWithMenu::changeValue(frame);
    }
    std::vector<std::pair<int, std::string>> chosen;
    std::vector<int> frames;
};

int destroyedPanels = 0;

class TestPanel : public Panel<kPanelTag> {
public:
    explicit TestPanel(bool transient) : transient(transient) {}
    ~TestPanel() override { ++destroyedPanels; }
    bool isTransient() const override { return transient; }
    bool transient;
};

class WidgetWithMenuTest : public SkinTesting::SkinTest {
protected:
    void SetUp() override {
        SkinTesting::SkinTest::SetUp();
        destroyedPanels = 0;
    }
    CMouseEventResult down(CView* v, CPoint p, int32_t buttons) { return v->onMouseDown(p, CButtonState(buttons)); }
};

}  // namespace

TEST_F(WidgetWithMenuTest, OnlyTheMenuButtonOpensTheMenu) {
    openSkin();
    ScriptedMenu menu({"b"});
    MenuBox box;
    struct Case {
        int32_t buttons;
        CMouseEventResult result;
        int menus;
    };
    // The left button alone, modifiers and double click aside, opens it.
    const Case cases[] = {
        {kLButton, kMouseDownEventHandledButDontNeedMovedOrUpEvents, 1},
        {kLButton | kShift | kDoubleClick, kMouseDownEventHandledButDontNeedMovedOrUpEvents, 1},
        {kRButton, kMouseEventNotImplemented, 0},
        {kLButton | kRButton, kMouseEventNotImplemented, 0},
        {kMButton, kMouseEventNotImplemented, 0},
    };
    for (const Case& c : cases) {
        const int before = menu.calls;
        EXPECT_EQ(down(&box, CPoint(5, 5), c.buttons), c.result) << c.buttons;
        EXPECT_EQ(menu.calls - before, c.menus) << c.buttons;
    }
    EXPECT_EQ(box.chosen, (std::vector<std::pair<int, std::string>>{{10, "b"}, {10, "b"}}));
    EXPECT_EQ(menu.perColumn, 16);
    EXPECT_EQ(box.fills, 2) << "filled anew at every opening";
}

TEST_F(WidgetWithMenuTest, KickButtonKeepsItsLeftClickAndOpensTheMenuOnTheRight) {
    openSkin();
    ScriptedMenu menu({"Reset"});
    MenuKick kick;
    // Right: the menu, no kick frame.
    EXPECT_EQ(down(&kick, CPoint(0, 0), kRButton), kMouseDownEventHandledButDontNeedMovedOrUpEvents);
    EXPECT_EQ(kick.chosen, (std::vector<std::pair<int, std::string>>{{0, "Reset"}}));
    EXPECT_TRUE(kick.frames.empty());
    // Left: the kick press, no menu.
    EXPECT_EQ(down(&kick, CPoint(0, 0), kLButton), kMouseEventHandled);
    EXPECT_EQ(kick.frames, std::vector<int>{1});
    EXPECT_EQ(menu.calls, 1);
    CPoint p(0, 0);
    kick.onMouseUp(p, CButtonState(kLButton));
    EXPECT_EQ(kick.frames, (std::vector<int>{1, 0}));
    EXPECT_EQ(kick.chosen.size(), 1u);
}

TEST_F(WidgetWithMenuTest, SubmenusTicksAndDismissal) {
    openSkin();
    ScriptedMenu menu;
    MenuBox box;
    box.entries = {"Out", "USB\\Port 1", "Disabled"};
    box.entries[2] = std::string(Menu::kEntryDisabled) + "Off";

    // Dismissed: nothing chosen, the text stays.
    box.setText("kept");
    down(&box, CPoint(3, 4), kLButton);
    EXPECT_TRUE(box.chosen.empty());
    EXPECT_EQ(box.getText(), "kept");
    EXPECT_EQ(menu.shown, (std::vector<std::string>{"Out #0", "USB>", "  Port 1 #1", "Off [1] #2"}));

    // The backslash opens a submenu; the whole text comes back.
    menu.path = {"USB", "Port 1"};
    down(&box, CPoint(3, 4), kLButton);
    ASSERT_EQ(box.chosen.size(), 1u);
    EXPECT_EQ(box.chosen[0], std::make_pair(10, std::string("USB\\Port 1")));

    // Ticks: the chosen index, none for -1 or beyond the entries; choosing
    // the ticked entry calls again.
    struct Case {
        int ticked;
        std::string firstLine;
    };
    const Case cases[] = {{0, "Out [4] #0"}, {-1, "Out #0"}, {3, "Out #0"}, {99, "Out #0"}};
    menu.path = {"Out"};
    for (const Case& c : cases) {
        box.ticked = c.ticked;
        down(&box, CPoint(3, 4), kLButton);
        EXPECT_EQ(menu.shown.front(), c.firstLine) << c.ticked;
        EXPECT_EQ(box.chosen.back(), std::make_pair(0, std::string("Out")));
    }
    EXPECT_EQ(box.chosen.size(), 5u);
}

TEST_F(WidgetWithMenuTest, MenuOpensAtTheClickInFrameCoordinates) {
    openSkin();
    ScriptedMenu menu;
    auto* frame = new CFrame(CRect(0, 0, 300, 200), nullptr);
    auto* holder = new CViewContainer(CRect(40, 30, 240, 130));
    auto* box = new MenuBox;
    holder->addView(box);
    frame->addView(holder);
    CPoint click(60, 40);
    frame->onMouseDown(click, CButtonState(kLButton));
    EXPECT_EQ(menu.calls, 1);
    EXPECT_EQ(menu.at, CPoint(60, 40));
    frame->forget();
}

TEST_F(WidgetWithMenuTest, CloseButtonTakesAwayOnlyItsOwnPanel) {
    writeSkin("skin.properties",
              "testPanel.position = (0, 0)\ntestPanel.size = (120, 80)\ntestPanel.backgroundColor = #102030\n"
              "testPanel.borderColor = #ff0000\ntestPanel.radius = 6\ntestPanel.borderWidth = 2\n");
    openSkin();
    for (const bool transient : {true, false}) {
        SCOPED_TRACE(transient ? "transient" : "kept by its owner");
        destroyedPanels = 0;
        auto* frame = new CFrame(CRect(0, 0, 320, 240), nullptr);
        auto* panel = new TestPanel(transient);
        EXPECT_EQ(panel->getBorderColor(), CColor(255, 0, 0, 255));
        EXPECT_EQ(panel->getRadius(), 6);
        EXPECT_EQ(panel->getBorderWidth(), 2);
        EXPECT_EQ(panel->getBackgroundColor(), CColor(0x10, 0x20, 0x30, 255));
        auto* close = new CloseModalPanelButton<kCloseTag>(nullptr, -1);
        panel->addView(close);
        frame->setModalView(panel);
        frame->addView(panel);
        EXPECT_EQ(panel->getViewSize(), CRect(100, 80, 220, 160)) << "centred";

        // Middle and right presses are not the button's.
        for (const int32_t b : {kMButton, kRButton})
            EXPECT_EQ(down(close, CPoint(0, 0), b), kMouseEventNotHandled);
        EXPECT_EQ(frame->getModalView(), panel);

        // A press on the button and a release far outside it: through the
        // frame, as a user would.
        CPoint press(100, 80);
        EXPECT_EQ(frame->onMouseDown(press, CButtonState(kLButton)), kMouseEventHandled);
        CPoint outside(5, 5);
        frame->onMouseUp(outside, CButtonState(kLButton));
        EXPECT_EQ(frame->getModalView(), nullptr);
        EXPECT_EQ(frame->getNbViews(), 0u);
        EXPECT_EQ(destroyedPanels, transient ? 1 : 0);
        if (!transient)
            panel->forget();  // its owner's reference
        EXPECT_EQ(destroyedPanels, 1);
        frame->forget();
        EXPECT_EQ(destroyedPanels, 1);
    }
}

TEST_F(WidgetWithMenuTest, CloseButtonLeavesAnotherModalViewAndFrameFreesAnOpenPanelOnce) {
    openSkin();
    auto* frame = new CFrame(CRect(0, 0, 320, 240), nullptr);
    // A close button in a panel that is not the modal view drops nothing.
    auto* other = new CView(CRect(0, 0, 10, 10));
    frame->addView(other);
    frame->setModalView(other);
    auto* idle = new TestPanel(true);
    auto* close = new CloseModalPanelButton<kCloseTag>(nullptr, -1);
    idle->addView(close);
    frame->addView(idle);
    close->changeValue(0);
    EXPECT_EQ(frame->getModalView(), other);
    EXPECT_EQ(frame->getNbViews(), 2u);
    frame->setModalView(nullptr);
    frame->removeView(idle, true);
    EXPECT_EQ(destroyedPanels, 1);

    // The frame goes with a transient panel still shown: released once.
    auto* open = new TestPanel(true);
    open->addView(new CloseModalPanelButton<kCloseTag>(nullptr, -1));
    frame->setModalView(open);
    frame->addView(open);
    frame->forget();
    EXPECT_EQ(destroyedPanels, 2);
}
