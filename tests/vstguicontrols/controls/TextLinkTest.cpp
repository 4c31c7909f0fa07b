// The text link: which clicks open its address (through a stand-in opener
// program that logs its arguments), its self-sizing clickable area, copies.

#include "../SkinFixture.h"

#include "support/Eventually.h"
#include "support/GoldenImage.h"
#include "vstguicontrols/controls/textLink.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

using namespace Corvane;
using namespace VSTGUI;

namespace {

// Sends mouse presses straight to a text link and checks what it launches, how its box follows its
// text and what a copy carries over. SetUp writes a small shell script and names it in
// CORVANE_OPEN_COMMAND, so an address the link opens becomes a line in a log file. The script runs
// in a process of its own, so a test clicks first and then polls with waitForLog before comparing.
// TearDown removes the variable again so that later tests don't inherit it.
class TextLinkTest : public SkinTesting::SkinTest {
protected:
    void SetUp() override {
        SkinTest::SetUp();
        log = dir.path() + "/opened.log";
        // The log path is written into the script text, so log must be set first. The argument
        // count after the bar shows whether an address with a space arrived whole.
        const std::string opener = dir.write("opener.sh", "#!/bin/sh\nprintf '%s|%d\\n' \"$1\" \"$#\" >> '" + log + "'\n");
        std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
        ::setenv("CORVANE_OPEN_COMMAND", opener.c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("CORVANE_OPEN_COMMAND");
        SkinTest::TearDown();
    }
    // The opener's log once it holds `lines` lines (the opener runs detached).
    std::string waitForLog(int lines) const {
        std::string text;
        // The file is reopened on each pass and may not exist yet, which reads as empty text. When
        // the steps run out the text so far is returned, so the caller's comparison fails instead
        // of hanging.
        for (int i = 0; i < TestSupport::hangGuardSteps(std::chrono::milliseconds(10)); ++i) {
            std::ifstream in(log);
            std::stringstream s;
            s << in.rdbuf();
            text = s.str();
            // Counting newlines rather than characters keeps a half-written line from passing as
            // finished.
            if (std::count(text.begin(), text.end(), '\n') >= lines)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return text;
    }
    // Calls the handler directly, with no frame doing a hit test first, so a point outside the
    // link still reaches it and the link itself must turn it down.
    static CMouseEventResult click(TextLinkUrl* link, double x, double y, int32_t buttons = kLButton) {
        CPoint p(x, y);
        return link->onMouseDown(p, CButtonState(buttons));
    }

    std::string log;
};

TEST_F(TextLinkTest, OnlyALeftClickInsideOpensANonEmptyAddress) {
    openSkin();
    auto* link = new TextLinkUrl(CRect(10, 10, 110, 30), nullptr, 0);
    // Taken, but nothing opens: no address, another button, outside.
    EXPECT_EQ(click(link, 50, 20), kMouseDownEventHandledButDontNeedMovedOrUpEvents);
    link->setUrl("https://example.org/a b;$(x)");
    EXPECT_EQ(click(link, 50, 20, kRButton), kMouseDownEventHandledButDontNeedMovedOrUpEvents);
    EXPECT_EQ(click(link, 200, 20), kMouseDownEventHandledButDontNeedMovedOrUpEvents);
    // A left click inside: the address reaches the opener as its one argument, untouched.
    EXPECT_EQ(click(link, 50, 20), kMouseDownEventHandledButDontNeedMovedOrUpEvents);
    // The whole log is compared, so a line already written by one of the earlier clicks would
    // break the match too.
    EXPECT_EQ(waitForLog(1), "https://example.org/a b;$(x)|1\n");
    link->forget();
}

TEST_F(TextLinkTest, ALongerTextWidensTheClickableArea) {
    writeSkin("skin.properties", "TextLink.foregroundColor = #0000FF\nTextLink.paddingX = 2\n");
    openSkin();
    COffscreenContext* canvas = GuiTest::whiteCanvas(400, 40);
    auto* link = new TextLinkUrl(CRect(10, 10, 20, 30), nullptr, 0);
    link->setUrl("file:///tmp/manual.pdf");
    link->setText("Manual");
    link->draw(canvas);
    const CRect shortSize = link->getViewSize();
    link->setText("The complete manual");
    link->draw(canvas);
    const CRect longSize = link->getViewSize();
    EXPECT_EQ(longSize.left, shortSize.left);
    // Growth of more than 40 pixels puts the click at 20 pixels past the old edge well inside the
    // new box.
    EXPECT_GT(longSize.right, shortSize.right + 40);
    // A click past the old right edge is now on the link.
    click(link, shortSize.right + 20, 20);
    EXPECT_EQ(waitForLog(1), "file:///tmp/manual.pdf|1\n");
    // The drawn text lies inside the new box.
    link->draw(canvas);
    // The canvas isn't wiped between draws, so these bounds cover the short text as well as the
    // long one.
    const CRect ink = GuiTest::inkBounds(canvas->getBitmap(), kWhiteCColor);
    EXPECT_GE(ink.left, longSize.left);
    EXPECT_LE(ink.right, longSize.right);
    EXPECT_GT(ink.getWidth(), shortSize.getWidth());
    link->forget();
    canvas->forget();
}

TEST_F(TextLinkTest, CopiesKeepTextAddressAndSizingState) {
    openSkin();
    auto* link = new TextLinkUrl(CRect(0, 0, 50, 20), nullptr, 3);
    link->setText("Site");
    link->setUrl("https://example.org");
    link->centerOnResize = true;
    auto* copy = dynamic_cast<TextLinkUrl*>(link->newCopy());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->getText(), "Site");
    EXPECT_EQ(copy->getUrl(), "https://example.org");
    // Nothing has drawn the link yet, so its sizing is still pending, and the copy must know that.
    EXPECT_TRUE(copy->needsResize);
    EXPECT_TRUE(copy->centerOnResize);
    EXPECT_EQ(copy->CControl::getTag(), 3);
    for (const char* name : {"TextLinkUrl", "TextLink", "AdjustingTextVectorBox<name>", "TextVectorBox<name>",
                             "VectorBox", "CControl", "CView", "CBaseObject"})
        EXPECT_TRUE(copy->isTypeOf(name)) << name;
    EXPECT_FALSE(copy->isTypeOf("TextEditVectorBox<name>"));
    copy->forget();
    link->forget();
}

}  // namespace
