// Named containers: layering of colour, polygon, border, bitmaps, overlay
// and children; hover looks; click swallowing; sizes from the skin.

#include "../SkinFixture.h"

#include "support/GoldenImage.h"
#include "vstguicontrols/controls/namedContainer.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace Corvane;
using namespace VSTGUI;

namespace {

// The tags are named arrays because a string literal cannot be a template argument. Each one
// serves twice: its address picks the container's template instance, and its text is the key
// prefix in the skin files written below.
const char UnderTag[] = "underBox";
const char OverTag[] = "overBox";
const char BorderTag[] = "borderBox";
const char PolygonTag[] = "polygonBox";

using SkinTesting::SkinTest;

// A child that fills a band across its parent, and takes clicks.
class Band : public CView {
public:
    explicit Band(const CRect& size) : CView(size) {}
    // Paints the same colour as kBand below, which the pixel checks compare against, so the two
    // have to change together.
    void draw(CDrawContext* context) override {
        context->setFillColor(CColor(0x20, 0xA0, 0x40));
        context->drawRect(getViewSize(), kDrawFilled);
        setDirty(false);
    }
    // Counting here shows whether the container passed a click on; the returned result is also the
    // one the container is expected to hand back.
    CMouseEventResult onMouseDown(CPoint&, const CButtonState&) override {
        ++clicks;
        return kMouseEventHandled;
    }
    int clicks = 0;
};

// Records its hover calls.
template <const char* Tag>
class CountingContainer : public NamedContainer<Tag> {
public:
    using NamedContainer<Tag>::NamedContainer;
    // Counts first, then forwards, so the real look still changes. The call comes on entering and
    // on leaving alike, so one full pass of the mouse counts 2.
    void hover() override {
        ++hovers;
        NamedContainer<Tag>::hover();
    }
    int hovers = 0;
};

// Records the size-change messages of its children.
class RecordingParent : public CViewContainer {
public:
    using CViewContainer::CViewContainer;
    // The message still goes on to the base class, so the parent behaves as an ordinary container
    // while it counts.
    CMessageResult notify(CBaseObject* sender, IdStringPtr message) override {
        if (message == kMsgViewSizeChanged)
            ++sizeChanges;
        return CViewContainer::notify(sender, message);
    }
    int sizeChanges = 0;
};

// Both suite names below are aliases of this one fixture, so the rendering tests and the plain
// ones share its helpers.
class ContainerFixture : public SkinTest {
protected:
    // A transparent image with one filled rectangle.
    void writeImage(const std::string& name, int w, int h, const CRect& filled, const CColor& color) {
        COffscreenContext* context = COffscreenContext::create(w, h);
        ASSERT_NE(context, nullptr);
        // Pixels outside the filled rectangle must stay transparent, or the image would cover the
        // layers that the tests look for beneath it.
        context->clearRect(CRect(0, 0, w, h));
        context->setFillColor(color);
        context->drawRect(filled, kDrawFilled);
        // Images may be written before any skin text, so the directory is made here; an existing
        // one is no error.
        std::filesystem::create_directories(skin());
        // A failed assertion returns from this helper only; the calling test runs on.
        ASSERT_TRUE(context->savePng(skin() + name));
        context->forget();
    }
    // Calls the handler directly, so no frame or real mouse is needed. The point is a named
    // variable because the handler takes it by non-const reference.
    static void enter(CView* view) {
        CPoint p;
        view->onMouseEntered(p, CButtonState());
    }
    static void leave(CView* view) {
        CPoint p;
        view->onMouseExited(p, CButtonState());
    }
};
using GuiContainerTest = ContainerFixture;
using ContainerTest = ContainerFixture;

// These repeat colours given elsewhere: kFill is the #E0D8B0 of the skin text and kBand is what
// Band draws. A change on one side alone breaks the pixel checks.
const CColor kFill(0xE0, 0xD8, 0xB0);
const CColor kBand(0x20, 0xA0, 0x40);
const CColor kOverlay(0xD0, 0x20, 0x20);
const CColor kBitmap(0x20, 0x40, 0xD0);

TEST_F(GuiContainerTest, LayersStackInTheirOrder) {
    writeImage("bg.png", 40, 40, CRect(4, 4, 14, 14), kBitmap);
    writeImage("overlay.png", 40, 40, CRect(0, 17, 40, 23), kOverlay);
    std::string skinText;
    // All four tags get the same fill, bitmap and 2-pixel black border, so that differences in the
    // picture come from the few keys added after the loop.
    for (const char* tag : {UnderTag, OverTag, BorderTag, PolygonTag}) {
        const std::string t = tag;
        skinText += t + ".backgroundColor = #E0D8B0\n" + t + ".backgroundBitmap = bg.png\n" + t +
                    ".border = 2\n" + t + ".borderColor = #000000\n";
    }
    // overBox names no overlayOverChilds and underBox no borderOverChilds, so the test also pins
    // the defaults: overlay above the children, border below them.
    skinText +=
        "underBox.overlayBitmap = overlay.png\nunderBox.overlayOverChilds = false\n"
        "overBox.overlayBitmap = overlay.png\n"
        "borderBox.borderOverChilds = true\n"
        "polygonBox.solidColorPolygon.npoints = 3\n"
        "polygonBox.solidColorPolygon.point1 = (0, 0)\n"
        "polygonBox.solidColorPolygon.point2 = (40, 0)\n"
        "polygonBox.solidColorPolygon.point3 = (20, 40)\n";
    writeSkin("skin.properties", skinText);
    openSkin();

    std::vector<CViewContainer*> containers = {
        new NamedContainer<UnderTag>(CRect(0, 0, 40, 40)),
        new NamedContainer<OverTag>(CRect(50, 0, 90, 40)),
        new NamedContainer<BorderTag>(CRect(100, 0, 140, 40)),
        new NamedContainer<PolygonTag>(CRect(150, 0, 190, 40)),
    };
    // Child coordinates count from the container's own corner, so the same rectangle fits all
    // four. The overlay bar covers rows 17 to 22 and the band starts at row 20, which leaves rows
    // 17 to 19 of the bar uncovered.
    for (CViewContainer* c : containers)
        c->addView(new Band(CRect(0, 20, 40, 30)));  // the lower half of the overlay bar and the side borders
    COffscreenContext* canvas = GuiTest::whiteCanvas(190, 40);
    for (CViewContainer* c : containers)
        c->draw(canvas);
    // The bitmap is borrowed from the canvas, so it is not forgotten here, and the canvas has to
    // outlive the last pixel check.
    CBitmap* image = canvas->getBitmap();
    EXPECT_TRUE(GuiTest::matchesGolden(image, "vstguicontrols/golden/container_layers"));

    // Overlay under the children: the band hides it; over: it shows.
    EXPECT_EQ(GuiTest::pixel(image, 20, 21), kBand);
    // Row 18 lies above the band, which proves that the lower overlay is drawn at all and not
    // merely missing at row 21.
    EXPECT_EQ(GuiTest::pixel(image, 20, 18), kOverlay);
    // Column 70 is column 20 of the second container, which starts at 50.
    EXPECT_EQ(GuiTest::pixel(image, 70, 21), kOverlay);
    // Border under the children is hidden by the band, over them it shows.
    EXPECT_EQ(GuiTest::pixel(image, 0, 25), kBand);
    // Row 35 is below the band, so the border shows there even when it is drawn under the
    // children.
    EXPECT_EQ(GuiTest::pixel(image, 0, 35), kBlackCColor);
    // The border is 2 wide: columns 100 and 101 are black over the band, and 102 is the band
    // again.
    EXPECT_EQ(GuiTest::pixel(image, 100, 25), kBlackCColor);
    EXPECT_EQ(GuiTest::pixel(image, 101, 25), kBlackCColor);
    EXPECT_EQ(GuiTest::pixel(image, 102, 25), kBand);
    // The background bitmap lies over the colour and the border.
    EXPECT_EQ(GuiTest::pixel(image, 8, 8), kBitmap);
    // Column 20 is outside the bitmap's filled square (4 to 13), so the fill shows through its
    // transparent part.
    EXPECT_EQ(GuiTest::pixel(image, 20, 8), kFill);
    // The polygon replaces rectangle and border.
    EXPECT_EQ(GuiTest::pixel(image, 170, 5), kFill);
    // At row 36 the triangle's left edge is at 36 / 2 = 18, and this pixel is at 152 - 150 = 2:
    // inside the container's rectangle but outside the polygon, so the canvas stays white.
    EXPECT_EQ(GuiTest::pixel(image, 152, 36), kWhiteCColor);
    EXPECT_EQ(GuiTest::pixel(image, 160, 2), kFill);
    // Local point (8, 8) is inside both the triangle, whose edge is at 4 there, and the bitmap's
    // square: the bitmap lies over the polygon too.
    EXPECT_EQ(GuiTest::pixel(image, 158, 8), kBitmap);
    for (CViewContainer* c : containers)
        c->forget();
    canvas->forget();
}

TEST_F(ContainerTest, HoverLooksFollowTheSkinsHoverKeysOnly) {
    writeSkin("skin.properties",
              "CustomClass.backgroundColor = #102030\n"
              "overBox.hasHover = true\noverBox.backgroundColor = #102030\n"
              "overBox.border = 1\noverBox.border.hover = 3\n"
              "borderBox.hasHover = true\nborderBox.backgroundColor = #102030\n"
              "borderBox.backgroundColor.hover = #405060\n");
    openSkin();
    // No "hasHover": never hovered, the hover record is never built.
    auto* plain = new CountingContainer<CustomClassName>(CRect(0, 0, 10, 10));
    enter(plain);
    EXPECT_FALSE(plain->isHovered());
    EXPECT_EQ(plain->hovers, 0);
    // Looks at the stored pointer itself, because instance() returns a reference and could not
    // show that a record is absent.
    EXPECT_EQ(*NamedContainer<CustomClassName>::Properties<VARIANT_HOVER>::getInstancePtr(true), nullptr);
    plain->forget();

    // Hover without hover keys: a transparent look that inherits nothing.
    auto* bare = new CountingContainer<OverTag>(CRect(0, 0, 10, 10));
    EXPECT_EQ(bare->getBackgroundColor(), CColor(0x10, 0x20, 0x30));
    EXPECT_FALSE(bare->getTransparency());
    enter(bare);
    // A second enter without a leave between them must not call hover() again; the count stays 1.
    enter(bare);
    EXPECT_EQ(bare->hovers, 1);
    EXPECT_TRUE(bare->isHovered());
    EXPECT_EQ(bare->getBackgroundColor(), kTransparentCColor);
    EXPECT_TRUE(bare->getTransparency());
    EXPECT_EQ(bare->getBackground(), nullptr);
    // Neither this key nor the stretching one is set for the tag, so both checks show the values a
    // look has without keys.
    EXPECT_TRUE(bare->drawOverlayAboveChilds());
    EXPECT_TRUE(bare->stretchBackgroundBitmap());
    // border.hover is the one hover key this tag has, so the border goes from 1 to 3 while the
    // background colour is not taken over.
    EXPECT_EQ(bare->getBorderProperties()->border, 3);
    leave(bare);
    EXPECT_EQ(bare->hovers, 2);
    EXPECT_EQ(bare->getBackgroundColor(), CColor(0x10, 0x20, 0x30));
    EXPECT_EQ(bare->getBorderProperties()->border, 1);
    bare->forget();

    auto* styled = new NamedContainer<BorderTag>(CRect(0, 0, 10, 10));
    enter(styled);
    EXPECT_EQ(styled->getBackgroundColor(), CColor(0x40, 0x50, 0x60));
    // Comparing pointers shows that the selected variant shares the normal record here instead of
    // having an equal one of its own.
    EXPECT_EQ(styled->getProperties(VARIANT_SELECTED), styled->getProperties(VARIANT_NONE));
    styled->forget();
}

TEST_F(ContainerTest, ClicksOnEmptyPartsAreConsumed) {
    openSkin();
    auto* container = new NamedContainer<CustomClassName>(CRect(0, 0, 40, 40));
    auto* band = new Band(CRect(0, 20, 40, 30));
    container->addView(band);
    CPoint onChild(5, 25), empty(5, 5);
    EXPECT_EQ(container->onMouseDown(onChild, CButtonState(kLButton)), kMouseEventHandled);
    EXPECT_EQ(band->clicks, 1);
    // Ends the press on the child before the next one begins.
    container->onMouseUp(onChild, CButtonState(kLButton));
    // The press is consumed although no child lies there, and the result asks for no move or
    // release events to follow.
    EXPECT_EQ(container->onMouseDown(empty, CButtonState(kLButton)), kMouseDownEventHandledButDontNeedMovedOrUpEvents);
    EXPECT_EQ(band->clicks, 1);
    container->forget();
}

TEST_F(ContainerTest, SizesComeFromTheBitmapOrTheTagsRectangle) {
    writeImage("big.png", 20, 12, CRect(0, 0, 20, 12), kBitmap);
    writeSkin("skin.properties",
              "overBox.backgroundBitmap = big.png\n"
              "underBox.position = (3, 4)\nunderBox.size = 30x20\n");
    openSkin();
    // Width and height are decided separately: only a side of exactly 1 is replaced by the 20 x 12
    // bitmap's. In the first case 5 + 20 = 25 and 6 + 12 = 18; in the last the height of 10 stays.
    const struct {
        CRect given;
        CRect expected;
    } cases[] = {
        {CRect(5, 6, 6, 7), CRect(5, 6, 25, 18)},    // 1 x 1 takes the bitmap's size
        {CRect(5, 6, 55, 7), CRect(5, 6, 55, 18)},   // a width other than 1 stays
        {CRect(5, 6, 6, 16), CRect(5, 6, 25, 16)},
    };
    for (const auto& c : cases) {
        auto* parent = new RecordingParent(CRect(0, 0, 100, 100));
        auto* box = new NamedContainer<OverTag>(c.given);
        parent->addView(box);
        // Called after the box has joined its parent, so that the parent is there to hear of the
        // new size.
        box->initFromProperties(nullptr, true);
        EXPECT_EQ(box->getViewSize(), c.expected);
        EXPECT_EQ(box->getMouseableArea(), c.expected);
        // One message is expected even where both sides change.
        EXPECT_EQ(parent->sizeChanges, 1);  // through the size change
        parent->forget();
    }
    // With the second argument true the tag's rectangle replaces the given one: (3, 4) plus 30 x
    // 20 ends at (33, 24).
    auto* fromSkin = new NamedContainer<UnderTag>(CRect(0, 0, 1, 1), true);
    EXPECT_EQ(fromSkin->getViewSize(), CRect(3, 4, 33, 24));
    EXPECT_EQ(fromSkin->getMouseableArea(), CRect(3, 4, 33, 24));
    fromSkin->forget();
    // Construction alone does not take the bitmap's size, although this tag has one; that happened
    // above in initFromProperties().
    auto* kept = new NamedContainer<OverTag>(CRect(0, 0, 1, 1));
    EXPECT_EQ(kept->getViewSize(), CRect(0, 0, 1, 1));
    kept->forget();
}

TEST_F(ContainerTest, PolygonsAreReadPointByPointWithinALimit) {
    writeSkin("skin.properties",
              "overBox.solidColorPolygon.npoints = 2\noverBox.solidColorPolygon.point1 = 1x2\n"
              "underBox.solidColorPolygon.npoints = 2000000000\n"
              "borderBox.solidColorPolygon.npoints = -4\n");
    openSkin();
    // The record can be read without building a container. Skin points count from 1, so point1
    // lands at index 0; point2 is left out of the text.
    auto& two = NamedContainer<OverTag>::Properties<VARIANT_NONE>::instance();
    ASSERT_EQ(two.solidColorPolygon.size(), 2u);
    EXPECT_EQ(two.solidColorPolygon[0], CPoint(1, 2));
    EXPECT_EQ(two.solidColorPolygon[1], CPoint(0, 0));  // a missing point is (0, 0)
    // The huge count is cut to the limit, so a skin cannot ask for two billion points.
    EXPECT_EQ(NamedContainer<UnderTag>::Properties<VARIANT_NONE>::instance().solidColorPolygon.size(),
              std::size_t(NamedContainer<UnderTag>::kMaxPolygonPoints));
    EXPECT_TRUE(NamedContainer<BorderTag>::Properties<VARIANT_NONE>::instance().solidColorPolygon.empty());
    // Starts as a valid address, not null, so that the check below can tell an output left alone
    // from one that was cleared.
    const CPoint* untouched = &two.solidColorPolygon[0];
    auto* none = new NamedContainer<BorderTag>(CRect(0, 0, 5, 5));
    EXPECT_EQ(none->getSolidColorPolygon(untouched), 0);
    EXPECT_EQ(untouched, &two.solidColorPolygon[0]);
    none->forget();
}

TEST_F(ContainerTest, ADisabledContainerShowsItsDisabledBackground) {
    writeImage("on.png", 4, 4, CRect(0, 0, 4, 4), kBitmap);
    writeImage("off.png", 4, 4, CRect(0, 0, 4, 4), kOverlay);
    writeSkin("skin.properties", "overBox.backgroundBitmap = on.png\n");
    auto& s = openSkin();
    auto* box = new NamedContainer<OverTag>(CRect(0, 0, 4, 4));
    box->setDisabledBackground(s.loadBitmap("off.png"));
    // Compares pointers, which relies on loadBitmap() returning the same object each time it is
    // given the same name.
    EXPECT_EQ(box->getBackgroundBitmap(), s.loadBitmap("on.png"));
    // Switching the mouse off is what makes the container count as disabled; the background is
    // then chosen anew on asking.
    box->setMouseEnabled(false);
    EXPECT_EQ(box->getBackgroundBitmap(), s.loadBitmap("off.png"));
    box->forget();
}

}  // namespace
