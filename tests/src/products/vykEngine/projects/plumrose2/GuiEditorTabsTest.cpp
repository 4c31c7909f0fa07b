// The content editor's tabs section in a real X11 window, under the X server
// the window tests of a process share: a click sent to the window on a
// selector tab switches the page shown, and wheel steps over the list scroll
// it.
#include "support/GoldenImage.h"

#include "src/products/vykEngine/ui/frontEndEditor/FrontEndEditor.h"
#include "src/products/vykEngine/ui/frontEndEditor/VykFrontEndPluginUI.h"
#include "vstguicontrols/controls/scrollingContainer/customScrollingContainer.h"
#include "vstguicontrols/controls/tabContainer/customTabContainer.h"

#include "platform/vstgui/cframe.h"
// After gtest: X11 defines names gtest uses.
#include "EngineWindowFixture.h"

#include <X11/Xlib.h>

#include <cstdlib>
#include <thread>

using namespace EngineProductTest;
using namespace VSTGUI;

namespace {

class GuiEditorTabsTest : public EngineWindowTest {
protected:
    // A press and release of `button` at (px, py) of the window, a second
    // after the last (no two clicks of the test make a double click).
    void click(Window window, int px, int py, unsigned int button) {
        xDisplay->pointer(window, ButtonPress, px, py, 0, eventTime += 1000, button);
        xDisplay->pointer(window, ButtonRelease, px, py, button == Button1 ? Button1Mask : 0, eventTime += 1000,
                          button);
    }

    Time eventTime = 0;
};

TEST_F(GuiEditorTabsTest, AClickSwitchesTheTabsAndTheWheelScrollsTheList) {
    copyFolderContent();
    AEffect* e = create();
    start(e);
    ERect* r = nullptr;
    ASSERT_EQ(1, dispatch(e, effEditGetRect, 0, 0, &r));
    const int width = r->right - r->left, height = r->bottom - r->top;
    if (DisplayWidth(x, DefaultScreen(x)) < width || DisplayHeight(x, DefaultScreen(x)) < height)
        GTEST_SKIP() << "the screen is smaller than the editor";
    const Window host = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, unsigned(width), unsigned(height), 0, 0, 0);
    XMapWindow(x, host);
    XSync(x, False);
    ASSERT_EQ(1, dispatch(e, effEditOpen, 0, 0, reinterpret_cast<void*>(host)));
    auto* editor = dynamic_cast<Vyk::EngineEditor*>(engineOf(e)->getEditor());
    ASSERT_NE(nullptr, editor);
    Corvane::CustomTabContainer* tabs = nullptr;
    Corvane::CustomScrollingContainer* list = nullptr;
    Window child = 0;
    {
        UIContext::Guard ui;
        Vyk::VykFrontEndPluginUI* panel = editor->getFrontEndEditor()->getUI();
        ASSERT_NE(nullptr, panel);
        ASSERT_EQ(panel->findControls("editorTabs").size(), 1u);
        ASSERT_EQ(panel->findControls("tabsList").size(), 1u);
        tabs = dynamic_cast<Corvane::CustomTabContainer*>(panel->findControls("editorTabs")[0]);
        list = dynamic_cast<Corvane::CustomScrollingContainer*>(panel->findControls("tabsList")[0]);
        ASSERT_NE(nullptr, tabs);
        ASSERT_NE(nullptr, list);
        EXPECT_EQ(tabs->getActiveTab(), 0);
        EXPECT_EQ(tabs->getNumTabs(), 2);
        child = Window(editor->getFrame()->getPlatformFrame()->nativeWindow());
    }
    ASSERT_NE(0u, child);

    // The wheel over the list moves it down.
    for (int step = 0; step < 3; ++step) click(child, 600, 350, Button5);
    EXPECT_TRUE(pumpUntil([&] { return list->getScrollOffset().y > 0; })) << "the wheel did not scroll the list";
    // The notes selector (404..452 x 352..396) shows the second page.
    click(child, 428, 374, Button1);
    EXPECT_TRUE(pumpUntil([&] { return tabs->getActiveTab() == 1; }));
    {
        UIContext::Guard ui;
        EXPECT_FALSE(tabs->isChild(tabs->tabs[0]));
        EXPECT_TRUE(tabs->isChild(tabs->tabs[1]));
        // The notes page (plum) where the list was; the selector lit (petal).
        CBitmap* shot = editor->getFrame()->renderToBitmap();
        ASSERT_NE(nullptr, shot);
        EXPECT_EQ(GuiTest::pixel(shot, 700, 380), CColor(0x5A, 0x2A, 0x5C));
        EXPECT_EQ(GuiTest::pixel(shot, 410, 390), CColor(0xE0, 0x70, 0xA0));
        EXPECT_EQ(GuiTest::pixel(shot, 410, 310), CColor(0x2E, 0x16, 0x30));
        shot->forget();
    }
    // And the list selector the first again, still scrolled: rows (plum
    // or leaf) where the note was.
    click(child, 428, 320, Button1);
    EXPECT_TRUE(pumpUntil([&] { return tabs->getActiveTab() == 0; }));
    {
        UIContext::Guard ui;
        EXPECT_GT(list->getScrollOffset().y, 0);
        CBitmap* shot = editor->getFrame()->renderToBitmap();
        ASSERT_NE(nullptr, shot);
        const CColor row = GuiTest::pixel(shot, 600, 330);
        EXPECT_TRUE(row == CColor(0x5A, 0x2A, 0x5C) || row == CColor(0x6E, 0xAA, 0x5A));
        shot->forget();
    }
    dispatch(e, effEditClose);
    XDestroyWindow(x, host);
    XSync(x, False);
    close(e);
}

}  // namespace
