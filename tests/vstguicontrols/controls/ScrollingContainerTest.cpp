// Skinned scrollbars and the skinned scroll view: the drawer's look from the
// skin (own, global, default), its shapes (round ends, extra width,
// transparent parts), the scroll view's area, wheel steps, transparency and
// workspace background, and the scrollbar that reports to a scrollable view.

#include "../SkinFixture.h"

#include "platform/vstgui/cframe.h"
#include "support/GoldenImage.h"
#include "vstguicontrols/controls/scrollbar.h"
#include "vstguicontrols/controls/scrollingContainer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Corvane;
using namespace VSTGUI;

namespace {

using SkinTesting::SkinTest;
using ScrollbarDrawerTest = SkinTest;
using GuiScrollbarDrawerTest = SkinTest;
using ScrollingContainerTest = SkinTest;
using ScrollbarTest = SkinTest;

// A drawer with its look read under a prefix, and its colours open to tests.
class Drawer : public ScrollbarDrawer {
public:
    // The look is read once, here, so the skin must be open before a Drawer is built. A skin
    // opened later would not change this object.
    explicit Drawer(const char* prefix) { initScrollbarProperties(prefix); }
    bool round() const { return roundStyle; }
    int extra() const { return scrollerExtraWidth; }
};

// These match the hex colours in the skins below, for example 160 is 0xA0, so kGreen is #00A000.
// Pixel checks compare exact values, so change both together.
const CColor kRed(255, 0, 0), kBlue(0, 0, 255), kGreen(0, 160, 0), kDark(40, 40, 40);

// The bounds of the pixels that are not white.
CRect inkOf(CBitmap* image) { return GuiTest::inkBounds(image, kWhiteCColor, 60); }

// Each look-up goes from "prefix.key" to the bare key to the built-in default. The skin gives
// "list" some keys of its own and leaves others out, so that all three steps are reached.
TEST_F(ScrollbarDrawerTest, EachKeyFromThePrefixElseTheGlobalKeyElseTheDefault) {
    writeSkin("skin.properties",
              "scrollerColor = #0000FF\nscrollerExtraWidth = 3\nscrollbarRoundStyle = true\n"
              "list.scrollerColor = #FF0000\nlist.scrollbarFrameColor = #00A000\nlist.scrollbarRoundStyle = false\n"
              "scrollbarWidth = 14\n");
    openSkin();
    // "other" has no key of its own, so what it reports comes from the bare keys or the defaults
    // and must not pick up a value set for "list".
    Drawer own("list"), other("other");
    EXPECT_EQ(own.getScrollerColor(), kRed);
    EXPECT_EQ(other.getScrollerColor(), kBlue) << "the global key";
    EXPECT_EQ(own.getScrollbarFrameColor(), kGreen);
    EXPECT_EQ(other.getScrollbarFrameColor(), kTransparentCColor) << "the default";
    EXPECT_EQ(own.getScrollbarBackgroundColor(), kTransparentCColor);
    EXPECT_EQ(own.getScrollerFrameColor(), kTransparentCColor);
    // A false under the prefix is a real answer: it must hide the global true and not be taken for
    // a missing key.
    EXPECT_FALSE(own.round());
    EXPECT_TRUE(other.round());
    // There is no list.scrollerExtraWidth, so the global 3 applies even though "list" overrides
    // other keys.
    EXPECT_EQ(own.extra(), 3);
    // The argument is only a fallback. The global scrollbarWidth of 14 beats the 10 passed in.
    EXPECT_EQ(ScrollbarDrawer::defaultScrollbarWidth(10), 14);
}

TEST_F(ScrollbarDrawerTest, WithoutSkinEverythingIsTransparentAndTheWidthIsTheCallersDefault) {
    openSkin();
    Drawer drawer("list");
    EXPECT_EQ(drawer.getScrollerColor(), kTransparentCColor);
    EXPECT_EQ(ScrollbarDrawer::defaultScrollbarWidth(10), 10);
    // Nothing at all is drawn.
    COffscreenContext* canvas = GuiTest::whiteCanvas(30, 30);
    // The drawer is called directly with a null scrollbar, so its drawing must take all it needs
    // from the rectangle, the direction and its own look.
    drawer.drawScrollbarBackground(canvas, CRect(0, 0, 10, 30), CScrollbar::kVertical, nullptr);
    drawer.drawScrollbarScroller(canvas, CRect(0, 5, 10, 15), CScrollbar::kVertical, nullptr);
    canvas->flush();
    EXPECT_TRUE(inkOf(canvas->getBitmap()).isEmpty());
    canvas->forget();
}

// Each case draws one scroller on a white canvas and compares the bounds of the pixels that are no
// longer white. This catches wrong lengths, insets and rounding without a stored image.
TEST_F(ScrollbarDrawerTest, ScrollerShapes) {
    struct Case {
        const char* name;
        const char* skin;
        CRect scroller;
        CScrollbar::ScrollbarDirection direction;
        CRect ink;  // where the scroller's pixels are
    };
    // Two rules give the expected bounds. A round scroller is at least twice its thickness long:
    // 10 thick and 12 long becomes 20, while 30 long stays 30. The extra width is added on both
    // sides across the bar only: with -2, left 5 and right 15 become 7 and 13; with 3, top 10 and
    // bottom 20 become 7 and 23.
    const std::vector<Case> cases = {
        {"plain", "s.scrollerColor = #FF0000\n", CRect(5, 5, 15, 25), CScrollbar::kVertical, CRect(5, 5, 15, 25)},
        {"round horizontal 12 x 10 is drawn 20 long", "s.scrollerColor = #FF0000\ns.scrollbarRoundStyle = true\n",
         CRect(5, 5, 17, 15), CScrollbar::kHorizontal, CRect(5, 5, 25, 15)},
        {"round vertical 10 x 12 is drawn 20 high", "s.scrollerColor = #FF0000\ns.scrollbarRoundStyle = true\n",
         CRect(5, 5, 15, 17), CScrollbar::kVertical, CRect(5, 5, 15, 25)},
        {"long round scroller keeps its length", "s.scrollerColor = #FF0000\ns.scrollbarRoundStyle = true\n",
         CRect(5, 5, 15, 35), CScrollbar::kVertical, CRect(5, 5, 15, 35)},
        {"extra width -2 on a vertical bar 10 wide", "s.scrollerColor = #FF0000\ns.scrollerExtraWidth = -2\n",
         CRect(5, 5, 15, 25), CScrollbar::kVertical, CRect(7, 5, 13, 25)},
        {"extra width 3 on a horizontal bar", "s.scrollerColor = #FF0000\ns.scrollerExtraWidth = 3\n",
         CRect(5, 10, 25, 20), CScrollbar::kHorizontal, CRect(5, 7, 25, 23)},
        {"fractional edges are rounded", "s.scrollerColor = #FF0000\n", CRect(5.4, 5.6, 15.5, 25.2),
         CScrollbar::kVertical, CRect(5, 6, 16, 25)},
        {"both scroller colours transparent", "s.scrollbarBackgroundColor = #0000FF\n", CRect(5, 5, 15, 25),
         CScrollbar::kVertical, CRect()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeSkin("skin.properties", c.skin);
        // The order matters: write the new skin file, clean up, open the skin again, and only then
        // build the drawer, which reads its keys in its constructor.
        Corvane::Housekeeper::cleanup();
        openSkin();
        Drawer drawer("s");
        COffscreenContext* canvas = GuiTest::whiteCanvas(40, 40);
        drawer.drawScrollbarScroller(canvas, c.scroller, c.direction, nullptr);
        canvas->flush();
        const CRect ink = inkOf(canvas->getBitmap());
        // An empty rectangle stands for "nothing drawn". It needs its own branch because it has no
        // centre pixel to test.
        if (c.ink.isEmpty()) {
            EXPECT_TRUE(ink.isEmpty());
        } else {
            // Anti-aliased round ends may leave the outermost pixels faint.
            EXPECT_NEAR(ink.left, c.ink.left, 1);
            EXPECT_NEAR(ink.top, c.ink.top, 1);
            EXPECT_NEAR(ink.right, c.ink.right, 1);
            EXPECT_NEAR(ink.bottom, c.ink.bottom, 1);
            // The bounds allow a pixel of error and say nothing about the fill, so the centre must
            // be exactly the scroller colour.
            EXPECT_EQ(GuiTest::pixel(canvas->getBitmap(), int(c.ink.getCenter().x), int(c.ink.getCenter().y)), kRed);
        }
        // The test owns the canvas and releases it on each pass. The bitmap is borrowed from the
        // canvas, so it is not released here and must not be used after this.
        canvas->forget();
    }
}

TEST_F(ScrollbarDrawerTest, RoundEndsHaveHalfTheShorterSideAsRadius) {
    writeSkin("skin.properties", "s.scrollerColor = #FF0000\ns.scrollbarRoundStyle = true\n");
    openSkin();
    Drawer drawer("s");
    // The minimum length is twice the side across the bar. On a horizontal bar that side is the
    // height, so 12 x 10 gives 2 x 10 = 20, and the height itself stays 10.
    EXPECT_DOUBLE_EQ(drawer.getDrawWidth(CRect(0, 0, 12, 10), CScrollbar::kHorizontal), 20);
    EXPECT_DOUBLE_EQ(drawer.getDrawHeight(CRect(0, 0, 12, 10), CScrollbar::kHorizontal), 10);
    // The same rectangle on a vertical bar has its width of 12 across the bar, so the height of 10
    // grows to 2 x 12 = 24.
    EXPECT_DOUBLE_EQ(drawer.getDrawHeight(CRect(0, 0, 12, 10), CScrollbar::kVertical), 24);
    // With a thickness of 0 the minimum is 0 too, so an empty scroller stays empty.
    EXPECT_DOUBLE_EQ(drawer.getDrawWidth(CRect(0, 0, 0, 0), CScrollbar::kHorizontal), 0);
    COffscreenContext* canvas = GuiTest::whiteCanvas(40, 40);
    drawer.drawScrollbarScroller(canvas, CRect(5, 5, 17, 15), CScrollbar::kHorizontal, nullptr);
    canvas->flush();
    CBitmap* image = canvas->getBitmap();
    // Radius 5: the corners are cut, the middle of each end is full.
    EXPECT_EQ(GuiTest::pixel(image, 5, 5), kWhiteCColor);
    // The scroller passed in ends at x = 17 but is drawn from 5 to 25, so this is the last pixel
    // of the opposite corner of the lengthened shape.
    EXPECT_EQ(GuiTest::pixel(image, 24, 14), kWhiteCColor);
    EXPECT_EQ(GuiTest::pixel(image, 6, 10), kRed);
    // x = 23 lies beyond the right edge that was passed in, so red here also proves that the
    // scroller was lengthened.
    EXPECT_EQ(GuiTest::pixel(image, 23, 10), kRed);
    canvas->forget();
}

TEST_F(GuiScrollbarDrawerTest, SkinnedBarsMatchTheirGolden) {
    writeSkin("skin.properties",
              "a.scrollbarBackgroundColor = #282828\na.scrollbarFrameColor = #000000\na.scrollerColor = #FF0000\n"
              "b.scrollbarBackgroundColor = #DDDDDD\nb.scrollerColor = #0000FF\nb.scrollerFrameColor = #000000\n"
              "b.scrollbarRoundStyle = true\n"
              "c.scrollbarBackgroundColor = #282828\nc.scrollerColor = #00A000\nc.scrollerExtraWidth = -2\n"
              "c.scrollbarRoundStyle = true\n"
              "d.scrollbarBackgroundColor = #282828\nd.scrollbarFrameColor = #FF0000\n");
    openSkin();
    CFrame* frame = new CFrame(CRect(0, 0, 120, 80), nullptr);
    frame->setBackgroundColor(kWhiteCColor);
    // The test owns the drawers. The bars only get pointers to them, so they are deleted after the
    // frame, and the bars in it, have gone.
    std::vector<Drawer*> drawers;
    auto addBar = [&](const char* prefix, const CRect& r, CScrollbar::ScrollbarDirection d, float value) {
        // The scrolled area is three times the length of the bar, so the scroller takes a third of
        // it whatever the size of the bar.
        const CRect scrollSize = d == CScrollbar::kVertical ? CRect(0, 0, 10, r.getHeight() * 3)
                                                            : CRect(0, 0, r.getWidth() * 3, 10);
        auto* bar = new CScrollbar(r, nullptr, 0, d, scrollSize);
        drawers.push_back(new Drawer(prefix));
        bar->setDrawer(drawers.back());
        bar->setValue(value);
        // The frame takes over the new bar, so the bars are not released one by one. The returned
        // pointer is good only until the frame is released.
        frame->addView(bar);
        return bar;
    };
    CScrollbar* a = addBar("a", CRect(5, 5, 15, 75), CScrollbar::kVertical, 0.f);
    addBar("b", CRect(25, 5, 115, 15), CScrollbar::kHorizontal, 0.5f);
    CScrollbar* c = addBar("c", CRect(25, 25, 35, 75), CScrollbar::kVertical, 1.f);
    addBar("d", CRect(45, 25, 115, 35), CScrollbar::kHorizontal, 0.25f);
    CBitmap* image = frame->renderToBitmap();
    ASSERT_NE(image, nullptr);
    EXPECT_TRUE(GuiTest::matchesGolden(image, "vstguicontrols/golden/scrollbar_drawers"));
    // a: a third of the bar at the top, red inside the dark bar.
    EXPECT_EQ(a->getScrollerRect(), CRect(5, 5, 15, 28));
    EXPECT_EQ(GuiTest::pixel(image, 10, 15), kRed);
    EXPECT_EQ(GuiTest::pixel(image, 10, 50), CColor(0x28, 0x28, 0x28));
    // c: at the bottom, 2 pixels narrower on each side than the bar.
    EXPECT_EQ(GuiTest::pixel(image, 30, 65), kGreen);
    // The bar spans x from 25 to 35, and the extra width of -2 leaves the scroller 27 to 33. Pixel
    // 26 therefore shows the bar's background beside the scroller.
    EXPECT_EQ(GuiTest::pixel(image, 26, 65), CColor(0x28, 0x28, 0x28));
    EXPECT_EQ(c->getScrollerRect().bottom, 75);
    // d: no scroller colours, so only the bar with its red frame.
    EXPECT_EQ(GuiTest::pixel(image, 45, 30), kRed);
    // This is where a scroller would be. The bar is 70 long, a scroller would take 23.3 of it, and
    // a value of 0.25 would place it from about 57 to 80. Background colour at x = 70 shows that
    // none was drawn.
    EXPECT_EQ(GuiTest::pixel(image, 70, 30), CColor(0x28, 0x28, 0x28));
    image->forget();
    frame->forget();
    for (Drawer* d : drawers)
        delete d;
}

// ---- The skinned scroll view -----------------------------------------------------------------

using Container = ScrollingContainer<CustomClassName>;

// The default constructor takes position, size and area from the skin. A workspace size with a
// zero side counts as none, and the area then falls back to the view's own rectangle, including
// its position of (20, 30) and not moved to the origin.
TEST_F(ScrollingContainerTest, ScrollableAreaFromWorkspaceSizeOrTheViewItself) {
    struct Case {
        const char* workspace;
        CRect container;
    };
    const std::vector<Case> cases = {
        {"CustomClass.workspaceSize = 500x300\n", CRect(0, 0, 500, 300)},
        {"CustomClass.workspaceSize = 500x0\n", CRect(20, 30, 220, 130)},
        {"", CRect(20, 30, 220, 130)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.workspace);
        writeSkin("skin.properties", std::string("CustomClass.position = 20x30\nCustomClass.size = 200x100\n"
                                                 "CustomClass.scrollbarWidth = 12\n") +
                                         c.workspace);
        Corvane::Housekeeper::cleanup();
        openSkin();
        auto* container = new Container();
        EXPECT_EQ(container->getViewSize(), CRect(20, 30, 220, 130));
        EXPECT_EQ(container->getContainerSize(), c.container);
        EXPECT_EQ(container->getScrollbarWidth(), 12);
        EXPECT_EQ(container->getStyle(), 7);
        // These are asserts because the next check dereferences a bar, and a null one would crash
        // the test run.
        ASSERT_NE(container->getVerticalScrollbar(), nullptr);
        ASSERT_NE(container->getHorizontalScrollbar(), nullptr);
        EXPECT_NE(container->getVerticalScrollbar()->getDrawer(), nullptr) << "the container draws its bars";
        // This container was never added to a frame, so the test holds the reference and must
        // release it.
        container->forget();
    }
}

TEST_F(ScrollingContainerTest, ScrollbarWidthFromTheClassElseGlobalElseTen) {
    // The first case sets both keys to different widths to show which one wins. The last sets
    // neither and reaches the built-in 10.
    const std::vector<std::pair<std::string, int>> cases = {
        {"CustomClass.scrollbarWidth = 7\nscrollbarWidth = 9\n", 7},
        {"scrollbarWidth = 9\n", 9},
        {"", 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        writeSkin("skin.properties", c.first);
        Corvane::Housekeeper::cleanup();
        openSkin();
        auto* container = new Container();
        EXPECT_EQ(container->getScrollbarWidth(), c.second);
        container->forget();
    }
}

TEST_F(ScrollingContainerTest, OpaqueOnlyWithAFullyOpaqueBackground) {
    // The last two hex digits are the alpha. FF is fully opaque; FE, one step less, must already
    // make the view transparent, since what lies behind it shows through.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"CustomClass.backgroundColor = #102030FF\n", false},
        {"CustomClass.backgroundColor = #102030FE\n", true},
        {"", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        // Each non-empty case ends in a newline, so the key appended here starts on a line of its
        // own.
        writeSkin("skin.properties", c.first + "CustomClass.autohideScrollbars = true\n");
        Corvane::Housekeeper::cleanup();
        openSkin();
        auto* container = new Container();
        EXPECT_EQ(container->getTransparency(), c.second);
        EXPECT_TRUE(container->getStyle() & CScrollView::kAutoHideScrollbars);
        container->forget();
    }
}

// A notch of the wheel moves the content by a third of its visible part
// (the view less its bars): a row of a list that shows three, whatever the
// length of the list.
TEST_F(ScrollingContainerTest, AWheelNotchMovesAThirdOfTheVisiblePart) {
    writeSkin("skin.properties", "CustomClass.position = 0x0\nCustomClass.size = 100x80\n");
    openSkin();
    CFrame* frame = new CFrame(CRect(0, 0, 200, 200), nullptr);
    auto* container = new Container();
    frame->addView(container);
    const CRect visible = container->getScrollContainer()->getViewSize();
    EXPECT_EQ(visible, CRect(0, 0, 90, 70));  // each bar takes 10
    // The two heights need very different steps for the same 23.3 pixels: the travel is 320 - 70 =
    // 250 for one and 3200 - 70 = 3130 for the other, so the step is about 0.093 or 0.0075. A
    // fixed step would fail one of them.
    for (const double height : {320.0, 3200.0}) {
        SCOPED_TRACE(height);
        container->setContainerSize(CRect(0, 0, 400, height));
        // The first pass leaves the bar scrolled, so it goes back to the top. Setting the value
        // does not move the content by itself; the container has to be told through valueChanged.
        container->getVerticalScrollbar()->setValue(0.f);
        container->valueChanged(container->getVerticalScrollbar());
        frame->platformOnMouseWheel(CPoint(40, 40), -1.f, 0);
        // A third of 70 is 23.3. The tolerance leaves room for an offset on a whole pixel, such as
        // 23.
        EXPECT_NEAR(container->getScrollOffset().y, visible.getHeight() / 3, 0.5);
        // Two more notches make three in all, which is exactly one visible height of 70.
        frame->platformOnMouseWheel(CPoint(40, 40), -2.f, 0);
        EXPECT_NEAR(container->getScrollOffset().y, visible.getHeight(), 0.5);
    }
    // The step is a share of the travel, not a number of pixels: 90 / 3 = 30 pixels out of 400 -
    // 90 = 310 gives about 0.097.
    EXPECT_FLOAT_EQ(container->getHorizontalScrollbar()->getWheelInc(), float(90.0 / 3 / (400 - 90)));
    // An area with no height leaves the step as it was.
    container->getVerticalScrollbar()->setWheelInc(0.3f);
    container->setContainerSize(CRect(0, 0, 400, 0));
    // 0.3 is unlike any step worked out above, so an overwritten value would show.
    EXPECT_FLOAT_EQ(container->getVerticalScrollbar()->getWheelInc(), 0.3f);
    frame->forget();
}

TEST_F(ScrollingContainerTest, WorkspaceBitmapSetsTheAreaAndMovesWithTheContent) {
    // A 300 x 200 picture: white with a red block at (150, 100)-(160, 110).
    COffscreenContext* painter = GuiTest::whiteCanvas(300, 200);
    painter->setFillColor(kRed);
    painter->drawRect(CRect(150, 100, 160, 110), kDrawFilled);
    painter->flush();
    // Writing a file first makes sure the skin folder is there, because the picture is saved into
    // it before writeSkin runs.
    dir.write("skin/.keep", "");
    ASSERT_TRUE(painter->getBitmap()->getPlatformBitmap()->savePng(skin() + "map.png"));
    painter->forget();
    // The 999x999 workspace size contradicts the 300 x 200 picture on purpose, so that the area
    // shows which of the two is used.
    writeSkin("skin.properties",
              "CustomClass.position = 0x0\nCustomClass.size = 100x100\nCustomClass.scrollbarWidth = 10\n"
              "CustomClass.workspaceSize = 999x999\nCustomClass.workspaceBackgroundBitmap = map.png\n");
    openSkin();
    CFrame* frame = new CFrame(CRect(0, 0, 100, 100), nullptr);
    auto* container = new Container();
    frame->addView(container);
    EXPECT_EQ(container->getContainerSize(), CRect(0, 0, 300, 200)) << "the bitmap's size wins";
    // Scroll so that the block shows at the top left: offset (150, 100) of
    // a travel of (210, 110).
    CScrollbar* h = container->getHorizontalScrollbar();
    CScrollbar* v = container->getVerticalScrollbar();
    // Bar values run from 0 to 1 over the travel. The bars leave 90 x 90 visible, so the travel is
    // 300 - 90 = 210 and 200 - 90 = 110. Each new value is followed by valueChanged, which moves
    // the content.
    h->setValue(150.f / 210.f);
    container->valueChanged(h);
    v->setValue(100.f / 110.f);
    container->valueChanged(v);
    EXPECT_EQ(container->getScrollOffset(), CPoint(150, 100));
    CBitmap* image = frame->renderToBitmap();
    // With the offset at (150, 100), view pixel (5, 5) shows picture pixel (155, 105), inside the
    // block. Pixel (15, 15) shows (165, 115), just past it.
    EXPECT_EQ(GuiTest::pixel(image, 5, 5), kRed);
    EXPECT_EQ(GuiTest::pixel(image, 15, 15), kWhiteCColor);
    image->forget();
    frame->forget();
}

// ---- The scrollbar that reports to a scrollable view ---------------------------------------------

class Follower : public IScrollable {
public:
    // The override only records the call and does not store the value as a scroll position, which
    // matters for the getScroll check in the test below.
    void onScrollChanged(float value, CView* sender) override { heard.push_back({value, sender}); }
    std::vector<std::pair<float, CView*>> heard;
};

class Listener : public IControlListener {
public:
    void valueChanged(CControl*) override { ++calls; }
    int calls = 0;
};

TEST_F(ScrollbarTest, ReportsEveryUserChangeToItsScrollableAfterTheListener) {
    writeSkin("skin.properties", "PlatformView.scrollbar.scrollerColor = #FF0000\n");
    openSkin();
    // The bar keeps pointers to both objects, so they are declared before it and the bar is
    // released before they go out of scope.
    Listener listener;
    Follower follower;
    auto* bar = new Scrollbar<ScrollingPlatformViewScrollbarName>(CRect(0, 0, 10, 100), &listener, 3,
                                                                  CScrollbar::kVertical, CRect(0, 0, 10, 400));
    // The bar is its own drawer, so no separate drawer has to be kept alive or deleted.
    EXPECT_EQ(bar->getDrawer(), static_cast<IScrollbarDrawer*>(bar));
    EXPECT_EQ(bar->getScrollerColor(), kRed);
    EXPECT_EQ(bar->getScrollable(), nullptr);
    CPoint where(5, 5);
    bar->onWheel(where, -1.f, 0);
    EXPECT_EQ(listener.calls, 1) << "a plain scrollbar without a scrollable";
    bar->setScrollable(&follower);
    // The first notch moved the bar to 0.1 with no scrollable set. These two add 0.2, so the
    // follower hears 0.3 once, and the earlier change is not reported afterwards.
    bar->onWheel(where, -2.f, 0);
    EXPECT_EQ(listener.calls, 2);
    ASSERT_EQ(follower.heard.size(), 1u);
    EXPECT_FLOAT_EQ(follower.heard[0].first, 0.3f);
    EXPECT_EQ(follower.heard[0].second, bar);
    // The follower's own override stores no position, so this value must have been kept by the
    // base class side when the bar reported it.
    EXPECT_FLOAT_EQ(follower.getScroll(), 0.3f);
    bar->forget();
}

}  // namespace
