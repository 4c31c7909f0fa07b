// The content editor's tabs section in a real X11 window, under the X server
// the window tests of a process share: a click sent to the window on a
// selector tab switches the page shown, each wheel notch over the list
// scrolls it by a row or more, and the list shows every preset of the content, the loaded one
// marked, and loads the one clicked.
#include "support/GoldenImage.h"

#include "src/products/vykEngine/VykProject.h"
#include "src/products/vykEngine/VykProjectParameters.h"
#include "src/products/vykEngine/ui/frontEndEditor/FrontEndEditor.h"
#include "src/products/vykEngine/ui/frontEndEditor/VykFrontEndPluginUI.h"
#include "vstguicontrols/controls/scrollingContainer/customScrollingContainer.h"
#include "vstguicontrols/controls/tabContainer/customTabContainer.h"

#include "platform/vstgui/cframe.h"
// After gtest: X11 defines names gtest uses.
#include "EngineWindowFixture.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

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

    // The editor's own window, a child of the host's.
    static Window childOf(Vyk::EngineEditor* editor) {
        UIContext::Guard ui;
        return Window(editor->getFrame()->getPlatformFrame()->nativeWindow());
    }

    Time eventTime = 0;
};

// The rows of the presets list, top to bottom: each row's text, the loaded
// one in brackets.
std::string listedPresets(Vyk::EngineVst* engine) {
    UIContext::Guard ui;
    return engine->run("var rows = window.getControls('tabsListRow'), shown = [];"
                       "for (var i = 0; i < rows.length; i++) {"
                       "  var text = window.getControls('tabsListRowText')[i].text;"
                       "  shown.push(rows[i].variant === 'selected' ? '[' + text + ']' : text);"
                       "}"
                       "shown.join('|')",
                       true);
}

TEST_F(GuiEditorTabsTest, AClickSwitchesTheTabsAndTheWheelScrollsTheList) {
    copyFolderContent();
    AEffect* e = create();
    start(e);
    Window host = 0;
    Vyk::EngineEditor* editor = nullptr;
    openEditorIn(e, host, editor);
    if (IsSkipped() || HasFatalFailure()) return;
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

    // Each notch of the wheel over the list moves it down by a row or more
    // (24 pixels, the rows' pitch in the content's script), and the rows
    // with it: 17 rows, three in sight, are all seen in a few notches.
    auto firstRowTop = [&] {
        UIContext::Guard ui;
        const auto rows = editor->getFrontEndEditor()->getUI()->findControls("tabsListRow");
        return rows.empty() ? 0.0 : rows[0]->itemView()->getVisibleViewSize().top;
    };
    const double top = firstRowTop();
    for (int step = 1; step <= 3; ++step) {
        SCOPED_TRACE(step);
        click(child, 600, 350, Button5);
        EXPECT_TRUE(pumpUntil([&] { return list->getScrollOffset().y >= 24 * step; }))
            << "the list moved " << list->getScrollOffset().y << " pixels";
        EXPECT_LE(firstRowTop(), top - 24 * step) << "the rows did not move with it";
    }
    // The notes selector (404..452 x 358..396) shows the second page.
    click(child, 428, 366, Button1);
    EXPECT_TRUE(pumpUntil([&] { return tabs->getActiveTab() == 1; }));
    {
        UIContext::Guard ui;
        EXPECT_FALSE(tabs->isChild(tabs->tabs[0]));
        EXPECT_TRUE(tabs->isChild(tabs->tabs[1]));
        // The notes page (plum) where the list was; the selector lit (rose).
        CBitmap* shot = editor->getFrame()->renderToBitmap();
        ASSERT_NE(nullptr, shot);
        EXPECT_EQ(GuiTest::pixel(shot, 700, 380), CColor(0x5A, 0x2A, 0x5C));
        EXPECT_EQ(GuiTest::pixel(shot, 410, 390), CColor(0x9A, 0x3A, 0x72));
        EXPECT_EQ(GuiTest::pixel(shot, 410, 320), CColor(0x2E, 0x16, 0x30));
        shot->forget();
    }
    // And the list selector the first again, still scrolled: rows (plum
    // or leaf) where the note was.
    click(child, 428, 324, Button1);
    EXPECT_TRUE(pumpUntil([&] { return tabs->getActiveTab() == 0; }));
    {
        UIContext::Guard ui;
        EXPECT_GT(list->getScrollOffset().y, 0);
        CBitmap* shot = editor->getFrame()->renderToBitmap();
        ASSERT_NE(nullptr, shot);
        const CColor row = GuiTest::pixel(shot, 600, 330);
        EXPECT_TRUE(row == CColor(0x5A, 0x2A, 0x5C) || row == CColor(0x7A, 0x3A, 0x7C));
        shot->forget();
    }
    dispatch(e, effEditClose);
    XDestroyWindow(x, host);
    XSync(x, False);
    close(e);
}

TEST_F(GuiEditorTabsTest, TheListShowsEveryPresetMarksTheLoadedOneAndLoadsTheOneClicked) {
    copyFolderContent();
    AEffect* e = create();
    start(e);
    Vyk::EngineVst* engine = engineOf(e);
    clock.advance(1100);  // the initial preset
    Window host = 0;
    Vyk::EngineEditor* editor = nullptr;
    openEditorIn(e, host, editor);
    if (IsSkipped() || HasFatalFailure()) return;
    Window child = childOf(editor);
    // Every preset of the content, by name, in the content's order.
    std::vector<std::string> presets;
    for (const auto& entry : std::filesystem::directory_iterator(mainContent() + "/presets"))
        presets.push_back(entry.path().stem().string());
    std::sort(presets.begin(), presets.end());
    ASSERT_EQ(presets.size(), 17u);
    auto listed = [&](const std::string& loaded) {
        std::string text;
        for (const std::string& name : presets) {
            std::string upper = name;
            std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
            text += (text.empty() ? "" : "|") + (name == loaded ? "[" + upper + "]" : upper);
        }
        return text;
    };
    EXPECT_EQ(listedPresets(engine), listed("Poly Pad"));

    // A row's place in the window, and whether the list shows it whole.
    auto placeOf = [&](const std::string& name, size_t index = 0) {
        UIContext::Guard ui;
        const auto items = editor->getFrontEndEditor()->getUI()->findControls(name);
        return index < items.size() ? items[index]->itemView()->getVisibleViewSize() : CRect();
    };
    auto rowAt = [&](size_t index) { return placeOf("tabsListRow", index); };
    auto shownWhole = [&](size_t index) {
        const CRect list = placeOf("tabsList"), row = rowAt(index);
        return row.top >= list.top && row.bottom <= list.bottom;
    };
    // The loaded one is in sight, lighter than the others and framed.
    const size_t poly = size_t(std::find(presets.begin(), presets.end(), "Poly Pad") - presets.begin());
    ASSERT_TRUE(pumpUntil([&] { return editor->getFrame()->getInvalidRect().isEmpty(); }));
    EXPECT_TRUE(shownWhole(poly));
    {
        UIContext::Guard ui;
        const CRect marked = rowAt(poly);
        CBitmap* shot = editor->getFrame()->renderToBitmap();
        ASSERT_NE(nullptr, shot);
        EXPECT_EQ(GuiTest::pixel(shot, int(marked.right) - 4, int(marked.top) + 11), CColor(0x7A, 0x3A, 0x7C));
        EXPECT_EQ(GuiTest::pixel(shot, int(marked.left), int(marked.top) + 11), CColor(0xE0, 0x70, 0xA0));
        shot->forget();
    }

    // A click on the row below, in sight, then, scrolled by the wheel, on
    // the last row and on the first: each loads its preset, and the mark
    // follows.
    for (size_t target : {poly + 1, presets.size() - 1, size_t(0)}) {
        SCOPED_TRACE(presets[target]);
        for (int step = 0; step < 200 && !shownWhole(target); ++step) {
            click(child, 600, 350, rowAt(target).top < placeOf("tabsList").top ? Button4 : Button5);
            pumpUntil([&] { return editor->getFrame()->getInvalidRect().isEmpty(); });
        }
        ASSERT_TRUE(shownWhole(target));
        const CPoint at = rowAt(target).getCenter();
        click(child, int(at.x), int(at.y), Button1);
        EXPECT_TRUE(pumpUntil([&] {
            clock.advance(100);
            UIContext::Guard ui;
            return engine->run("plugin.programName", true) == presets[target];
        })) << "the click did not load the preset";
        EXPECT_TRUE(pumpUntil([&] { return listedPresets(engine) == listed(presets[target]); }))
            << listedPresets(engine);
    }
    dispatch(e, effEditClose);
    XDestroyWindow(x, host);
    XSync(x, False);
    close(e);
}

// The loaded preset's row says when its sound has been edited, whoever
// edited it (the host here, and while the editor was closed), and stops
// saying so when the edit is undone. A click on that row asks before it
// drops the edits: the edits stay, the row asks; a double-click is no
// answer (its second click comes before the question can be read); a
// click elsewhere in the list withdraws the question; only a click after
// the question, on the row, loads the preset again.
TEST_F(GuiEditorTabsTest, AnEditedPresetIsMarkedAndAClickOnItAsksBeforeDroppingTheEdits) {
    copyFolderContent();
    AEffect* e = create();
    start(e);
    Vyk::EngineVst* engine = engineOf(e);
    clock.advance(1100);  // the initial preset, Poly Pad
    Window host = 0;
    Vyk::EngineEditor* editor = nullptr;
    openEditorIn(e, host, editor);
    if (IsSkipped() || HasFatalFailure()) return;
    Window child = childOf(editor);
    // The loaded row's text, brackets round it.
    auto loadedRow = [&] {
        const std::string rows = listedPresets(engine);
        const size_t open = rows.find('['), close = rows.find(']');
        return open == std::string::npos || close == std::string::npos ? std::string()
                                                                         : rows.substr(open + 1, close - open - 1);
    };
    auto shows = [&](const std::string& text) { return pumpUntil([&] { return loadedRow() == text; }); };
    // Where the loaded (marked) row is in the window.
    auto rowCentre = [&] {
        UIContext::Guard ui;
        for (Corvane::CustomPanelItem* row : editor->getFrontEndEditor()->getUI()->findControls("tabsListRow"))
            if (row->getVariant() == "selected") return row->itemView()->getVisibleViewSize().getCenter();
        return CPoint();
    };
    const int cutoff = engine->getProject()->getParameters().findParameterById("cutoff");
    ASSERT_GE(cutoff, 0);
    const float loaded = e->getParameter(e, cutoff);
    const float edited = loaded > 0.5f ? 0.25f : 0.75f;
    ASSERT_TRUE(shows("POLY PAD"));

    e->setParameter(e, cutoff, edited);
    EXPECT_TRUE(shows("POLY PAD (EDITED)")) << loadedRow();
    e->setParameter(e, cutoff, loaded);
    EXPECT_TRUE(shows("POLY PAD")) << "the edit undone: " << loadedRow();
    // Edited while the editor is closed: marked when it opens.
    dispatch(e, effEditClose);
    XDestroyWindow(x, host);
    e->setParameter(e, cutoff, edited);
    openEditorIn(e, host, editor);
    if (HasFatalFailure()) return;
    child = childOf(editor);
    EXPECT_TRUE(shows("POLY PAD (EDITED)")) << loadedRow();

    const CPoint at = rowCentre();
    ASSERT_NE(at, CPoint());
    const std::string asks = "POLY PAD: CLICK AGAIN TO DROP THE EDITS";
    // A double-click: the first click asks, the second is no answer.
    xDisplay->pointer(child, ButtonPress, int(at.x), int(at.y), 0, eventTime += 1000);
    xDisplay->pointer(child, ButtonRelease, int(at.x), int(at.y), Button1Mask, eventTime += 50);
    xDisplay->pointer(child, ButtonPress, int(at.x), int(at.y), 0, eventTime += 100);
    xDisplay->pointer(child, ButtonRelease, int(at.x), int(at.y), Button1Mask, eventTime += 50);
    EXPECT_TRUE(shows(asks)) << loadedRow();
    // Whatever the clicks did has been done: the editor read a later event.
    xDisplay->pointer(child, MotionNotify, 2, 2, 0, eventTime += 500);
    EXPECT_TRUE(pumpUntil([&] { return editor->getFrame()->getCurrentMouseLocation() == CPoint(2, 2); }));
    EXPECT_EQ(e->getParameter(e, cutoff), edited) << "the edits stay";
    // A click in the list beside the row (the space under the last row,
    // scrolled to) withdraws the question.
    CPoint under;
    std::string scrolled;
    {
        UIContext::Guard ui;
        scrolled = engine->run("window.getControls('tabsList')[0].verticalScroll", true);
        engine->run("window.getControls('tabsList')[0].verticalScroll = 1", true);
        const CRect last =
            editor->getFrontEndEditor()->getUI()->findControls("tabsListRow").back()->itemView()->getVisibleViewSize();
        under = CPoint(last.getCenter().x, last.bottom + 1);
    }
    click(child, int(under.x), int(under.y), Button1);
    EXPECT_TRUE(shows("POLY PAD (EDITED)")) << loadedRow();
    EXPECT_EQ(e->getParameter(e, cutoff), edited);
    {
        UIContext::Guard ui;
        engine->run("window.getControls('tabsList')[0].verticalScroll = " + scrolled, true);
    }
    // Asked again, then answered: the preset loads again, its edits gone.
    click(child, int(rowCentre().x), int(rowCentre().y), Button1);
    EXPECT_TRUE(shows(asks)) << loadedRow();
    EXPECT_EQ(e->getParameter(e, cutoff), edited);
    click(child, int(rowCentre().x), int(rowCentre().y), Button1);
    EXPECT_TRUE(pumpUntil([&] {
        clock.advance(100);
        return loadedRow() == "POLY PAD";
    })) << loadedRow();
    EXPECT_EQ(e->getParameter(e, cutoff), loaded);
    dispatch(e, effEditClose);
    XDestroyWindow(x, host);
    XSync(x, False);
    close(e);
}

}  // namespace
