// Vector and bitmap boxes and borders drawn from the skin: golden images of
// each kind per variant, hover switching, shared records, filmstrip frames.

#include "SkinFixture.h"

#include "support/GoldenImage.h"
#include "vstguicontrols/borderDrawer.h"
#include "vstguicontrols/box.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

using namespace Corvane;
using namespace VSTGUI;

namespace {

using SkinTesting::SkinTest;
using CustomVectorBox = VectorBox<CustomClassName>;
using CustomBitmapBox = BitmapBox<CustomClassName>;

// Fixture of both suites, whose names are aliases of it. A test writes keys and strips into the
// skin folder, calls openSkin() and then builds its boxes, because a box takes its record from the
// open skin. Boxes draw on an offscreen canvas whose pixels are read back. Views and contexts are
// reference counted: the test that creates one releases it with forget().
class BoxFixture : public SkinTest {
protected:
    // A strip of `frames` frames of width x height, frame i filled with
    // frameColor(i), written into the skin folder.
    void writeStrip(const std::string& name, int width, int height, int frames, int shift = 0) {
        // Frames are stacked downwards, so 10 frames of 20 x 10 make an image of 20 x 100 pixels.
        COffscreenContext* context = COffscreenContext::create(width, height * frames);
        // An ASSERT macro returns from the function it stands in, so this helper has to return
        // void, and a failure ends the helper but not the calling test.
        ASSERT_NE(context, nullptr);
        for (int i = 0; i < frames; ++i) {
            // The shift changes the colours and not the layout: with shift 6, frame 1 gets
            // frameColor(7), so a second strip can be told from the first.
            context->setFillColor(frameColor(i + shift));
            // The bottom edge is exclusive: frame 3 of a 10-pixel strip covers rows 30 to 39 and
            // frame 4 starts at row 40.
            context->drawRect(CRect(0, i * height, width, (i + 1) * height), kDrawFilled);
        }
        // The tests write their strips before the properties, so the folder may not exist yet; an
        // existing one is left as it is.
        std::filesystem::create_directories(skin());
        ASSERT_TRUE(context->savePng(skin() + name));
        context->forget();
    }
    // Neighbouring frames differ in all three channels: frameColor(2) is (40, 170, 60) and
    // frameColor(3) is (60, 155, 70). Keep i within 0 to 12, since at 13 red would be 260 and wrap
    // to 4.
    static CColor frameColor(int i) { return CColor(uint8_t(20 * i), uint8_t(200 - 15 * i), uint8_t(40 + 10 * i)); }

    static CPoint at(double x, double y) { return CPoint(x, y); }
    // Calls the handler directly, so hovering needs neither a window nor a real mouse. The point
    // is a named variable because the handler takes it by non-const reference.
    static void enter(CView* view) {
        CPoint p = view->getViewSize().getCenter();
        view->onMouseEntered(p, CButtonState());
    }
    static void leave(CView* view) {
        CPoint p;
        view->onMouseExited(p, CButtonState());
    }
};

// Golden images in the gui suite; the rest run with the unit tests.
using GuiBoxTest = BoxFixture;
using BoxTest = BoxFixture;

// Counts the hover() calls.
class CountingBox : public CustomVectorBox {
public:
    using CustomVectorBox::CustomVectorBox;
    // The base call keeps the box switching records, so counting does not change how it behaves.
    void hover() override {
        ++hovers;
        CustomVectorBox::hover();
    }
    int hovers = 0;
};

TEST_F(GuiBoxTest, VectorBoxesDrawEachVariantFromTheSkin) {
    // Each hover value differs from its plain one, so a single pixel tells which record was drawn.
    // The radius is given for hover alone, which leaves the plain box with square corners.
    writeSkin("skin.properties",
              "CustomClass.backgroundColor = #3060C0\n"
              "CustomClass.borderColor = #202020\n"
              "CustomClass.borderWidth = 2\n"
              "CustomClass.backgroundColor.hover = #C03060\n"
              "CustomClass.borderColor.hover = #FFD000\n"
              "CustomClass.radius.hover = 6\n"
              "CustomClass.borderWidth.hover = 3\n");
    openSkin();
    COffscreenContext* canvas = GuiTest::whiteCanvas(100, 40);
    auto* plain = new CustomVectorBox(CRect(5, 5, 45, 35), nullptr, 1);
    auto* hovered = new CustomVectorBox(CRect(55, 5, 95, 35), nullptr, 2);
    enter(hovered);
    EXPECT_EQ(hovered->getCurrentVariant(), VARIANT_HOVER);
    plain->draw(canvas);
    hovered->draw(canvas);
    CBitmap* image = canvas->getBitmap();
    // The golden image covers the whole canvas. The pixel checks after it state their own numbers,
    // so they still tie the drawing to the skin when the golden image is replaced.
    EXPECT_TRUE(GuiTest::matchesGolden(image, "vstguicontrols/golden/vector_box_variants"));
    // Measured: fills, the border widths and the hover record's corners.
    EXPECT_EQ(GuiTest::pixel(image, 25, 20), CColor(0x30, 0x60, 0xC0));
    // The plain box starts at x = 5 and its border of 2 lies inside: columns 5 and 6 are border,
    // column 7 is the first of the fill.
    EXPECT_EQ(GuiTest::pixel(image, 6, 20), CColor(0x20, 0x20, 0x20));
    EXPECT_EQ(GuiTest::pixel(image, 7, 20), CColor(0x30, 0x60, 0xC0));
    EXPECT_EQ(GuiTest::pixel(image, 75, 20), CColor(0xC0, 0x30, 0x60));
    // A path's stroke is centred on the edge: 3 pixels reach 1.5 inside.
    EXPECT_EQ(GuiTest::pixel(image, 55, 20), CColor(0xFF, 0xD0, 0x00));
    // The stroke of 3 around x = 55 covers 53.5 to 56.5, so column 57 is the first one of pure
    // fill.
    EXPECT_EQ(GuiTest::pixel(image, 57, 20), CColor(0xC0, 0x30, 0x60));
    EXPECT_EQ(GuiTest::pixel(image, 54, 5), kWhiteCColor);  // rounded corner
    // The same at the top edge, y = 5: the stroke covers 3.5 to 6.5, so row 4 is fully painted
    // although it lies outside the view's rectangle.
    EXPECT_EQ(GuiTest::pixel(image, 75, 4), CColor(0xFF, 0xD0, 0x00));
    EXPECT_EQ(GuiTest::pixel(image, 50, 20), kWhiteCColor);
    plain->forget();
    hovered->forget();
    canvas->forget();
}

TEST_F(GuiBoxTest, RadiusGivesRectangleEllipseOrRoundedRectangle) {
    // A radius of 0 gives a rectangle, -1 an ellipse and 4 rounded corners. Boxes of one class
    // name share a record, so three shapes at once need three class names.
    writeSkin("skin.properties",
              "CustomClass.backgroundColor = #208040\nCustomClass.radius = 0\n"
              "DragBox.backgroundColor = #208040\nDragBox.radius = -1\nDragBox.borderColor = #000000\n"
              "TextLink.backgroundColor = #208040\nTextLink.radius = 4\n");
    openSkin();
    COffscreenContext* canvas = GuiTest::whiteCanvas(130, 40);
    auto* rect = new CustomVectorBox(CRect(5, 5, 45, 35), nullptr, 0);
    auto* ellipse = new VectorBox<DragBoxName>(CRect(45, 5, 85, 35), nullptr, 0);
    auto* rounded = new VectorBox<TextLinkName>(CRect(85, 5, 125, 35), nullptr, 0);
    for (CView* v : std::vector<CView*>{rect, ellipse, rounded})
        v->draw(canvas);
    CBitmap* image = canvas->getBitmap();
    EXPECT_TRUE(GuiTest::matchesGolden(image, "vstguicontrols/golden/vector_box_shapes"));
    EXPECT_EQ(GuiTest::pixel(image, 5, 5), CColor(0x20, 0x80, 0x40));    // square corner, aliased
    // The pixel's centre (46.5, 6.5) is 18.5 and 13.5 away from the ellipse's centre (65, 20).
    // With half axes 20 and 15 that is 0.86 + 0.81 = 1.67, and more than 1 is outside.
    EXPECT_EQ(GuiTest::pixel(image, 46, 6), kWhiteCColor);               // outside the ellipse
    // The fill's green is 0x80, or 128, so a value below 40 must come mostly from the black
    // border. A limit is used because a curved edge may be blended.
    EXPECT_LT(GuiTest::pixel(image, 65, 5).green, 40);                   // the ellipse's border, one pixel
    // The corner's circle has its centre at (89, 9) and radius 4; the centre of this pixel is
    // about 4.9 away from it.
    EXPECT_EQ(GuiTest::pixel(image, 85, 5), kWhiteCColor);               // rounded corner
    EXPECT_EQ(GuiTest::pixel(image, 87, 20), CColor(0x20, 0x80, 0x40));  // straight edge
    for (CView* v : std::vector<CView*>{rect, ellipse, rounded})
        v->forget();
    canvas->forget();
}

TEST_F(BoxTest, StrokeAndFillFollowTheColours) {
    writeSkin("bg.png", SkinTesting::pngBytes(10, 10));  // transparent pixels
    writeSkin("skin.properties",
              // border equal to the fill: filled, no stroke
              "CustomClass.backgroundColor = #102030\nCustomClass.borderColor = #102030\nCustomClass.borderWidth = 4\n"
              // border width 0: no stroke
              "DragBox.backgroundColor = #102030\nDragBox.borderColor = #FF0000\nDragBox.borderWidth = 0\n"
              // no border width key: one pixel; foreground = border
              "TextLink.borderColor = #FF0000\n");
    openSkin();
    // The base class pointer lets one loop draw three different template classes. The boxes are
    // released in the last loop, because the third one's record is still read after the drawing.
    const struct {
        AbstractVectorBox* box;
        CColor edge;
        CColor inside;
    } cases[] = {
        {new CustomVectorBox(CRect(0, 0, 20, 20), nullptr, 0), CColor(0x10, 0x20, 0x30), CColor(0x10, 0x20, 0x30)},
        {new VectorBox<DragBoxName>(CRect(0, 0, 20, 20), nullptr, 0), CColor(0x10, 0x20, 0x30), CColor(0x10, 0x20, 0x30)},
        {new VectorBox<TextLinkName>(CRect(0, 0, 20, 20), nullptr, 0), kRedCColor, kWhiteCColor},
    };
    for (const auto& c : cases) {
        // All boxes cover the same 20 x 20 pixels, so each gets a fresh canvas; paint left by the
        // one before would spoil the white expected inside the third.
        COffscreenContext* canvas = GuiTest::whiteCanvas(20, 20);
        c.box->draw(canvas);
        EXPECT_EQ(GuiTest::pixel(canvas->getBitmap(), 0, 10), c.edge);
        EXPECT_EQ(GuiTest::pixel(canvas->getBitmap(), 1, 10), c.inside);
        // Drawing has to clear the dirty flag.
        EXPECT_FALSE(c.box->isDirty());
        canvas->forget();
    }
    EXPECT_EQ(cases[2].box->getCurrentProperties()->borderWidth, 1.0);
    EXPECT_EQ(cases[2].box->getCurrentProperties()->foregroundColor, kRedCColor);
    for (const auto& c : cases)
        c.box->forget();
}

TEST_F(BoxTest, HoverSwitchesRecordsOnlyForBoxesThatFollowIt) {
    writeSkin("skin.properties",
              "CustomClass.backgroundColor = #102030\nCustomClass.font = arial-15\n"
              "DragBox.hasHover = false\nDragBox.backgroundColor = #405060\n");
    openSkin();
    auto* box = new CountingBox(CRect(0, 0, 10, 10), nullptr, 0);
    enter(box);
    enter(box);  // twice without an exit: one hover
    EXPECT_EQ(box->hovers, 1);
    EXPECT_TRUE(box->isHovered());
    // The hover record reads only suffixed keys: no fill while hovered; the
    // font falls back to the plain key.
    AbstractVectorBox::IProperties* hover = box->getCurrentProperties();
    EXPECT_EQ(hover->backgroundColor, kTransparentCColor);
    EXPECT_EQ(hover->font->getSize(), 15);
    EXPECT_EQ(box->getProperties(VARIANT_NONE)->backgroundColor, CColor(0x10, 0x20, 0x30));
    // A named array has storage of its own, so its address differs from VARIANT_HOVER whatever its
    // text. A bare literal could be merged with an equal one by the compiler, and the lookup might
    // then succeed.
    static const char otherHover[] = "hover";
    EXPECT_EQ(box->getProperties(otherHover), nullptr);  // variants by address
    EXPECT_EQ(box->getProperties(VARIANT_SELECTED), nullptr);

    // A copy of a hovered box is hovered.
    CView* copy = box->newCopy();
    ASSERT_NE(copy, nullptr);
    // The cast is unchecked and relies on newCopy() returning a vector box behind the CView
    // pointer. The copy has its own reference count and is released separately.
    EXPECT_TRUE(static_cast<AbstractVectorBox*>(copy)->isHovered());
    EXPECT_TRUE(static_cast<AbstractVectorBox*>(copy)->isTypeOf("VectorBox"));
    EXPECT_FALSE(static_cast<AbstractVectorBox*>(copy)->isTypeOf("BitmapBox<name>"));
    copy->forget();
    leave(box);
    // hover() runs once per change of state, on leaving as well as on entering: the count is 1
    // after two entries, 2 after the first exit, and stays 2 because the second exit finds the box
    // no longer hovered.
    EXPECT_EQ(box->hovers, 2);
    leave(box);
    EXPECT_EQ(box->hovers, 2);

    auto* still = new VectorBox<DragBoxName>(CRect(0, 0, 10, 10), nullptr, 0);
    enter(still);
    EXPECT_FALSE(still->isHovered());
    EXPECT_EQ(still->getCurrentVariant(), VARIANT_NONE);
    // The slot of the hover record is still null after the box was entered: with hasHover = false
    // no such record is built.
    EXPECT_EQ(*VectorBox<DragBoxName>::Properties<VARIANT_HOVER>::getInstancePtr(true), nullptr);
    box->forget();
    still->forget();
}

TEST_F(BoxTest, RecordsAreSharedPerTagAndKeptUntilTheLastInstanceGoes) {
    writeSkin("skin.properties", "CustomClass.backgroundColor = #102030\n");
    openSkin();
    auto* a = new CustomVectorBox(CRect(0, 0, 10, 10), nullptr, 0);
    auto* b = new CustomVectorBox(CRect(0, 0, 20, 20), nullptr, 0);
    // Compares pointers: both boxes use one and the same record object.
    EXPECT_EQ(a->getCurrentProperties(), b->getCurrentProperties());
    // Both changes come after the record was filled. It keeps what it read then, so the colour
    // stays #102030 and the radius 0 while a box still uses it.
    store().addConstants("CustomClass.radius = 5\n");
    writeSkin("aaa.properties", "CustomClass.backgroundColor = #405060\n");
    EXPECT_EQ(b->getCurrentProperties()->backgroundColor, CColor(0x10, 0x20, 0x30));
    EXPECT_EQ(b->getCurrentProperties()->radius, 0);
    a->forget();
    b->forget();
    // Both boxes are gone by now, so the next box builds a new record and finds the colour of
    // aaa.properties.
    Housekeeper::cleanup();
    auto* c = new CustomVectorBox(CRect(0, 0, 10, 10), nullptr, 0);
    EXPECT_EQ(c->getCurrentProperties()->backgroundColor, CColor(0x40, 0x50, 0x60));
    c->forget();
}

TEST_F(BoxTest, VectorBoxValuesAreStoredAsTheyAre) {
    openSkin();
    auto* box = new CustomVectorBox(CRect(0, 0, 10, 10), nullptr, 0);
    // The value lies outside 0 to 1, and a vector box neither clamps nor scales it.
    box->setValue(7.5f);
    EXPECT_EQ(box->getValue(), 7.5f);
    EXPECT_TRUE(box->isDirty());
    box->forget();
}

TEST_F(BoxTest, BitmapBoxesPickTheFrameOfTheirValue) {
    writeStrip("strip.png", 20, 10, 10);
    // The strip is 100 pixels high, so with 10 frames the view is 20 x 10. Placed at (12, 7), it
    // ends at (32, 17).
    writeSkin("skin.properties", "CustomClass.backgroundBitmap = strip.png\nCustomClass.position = (12, 7)\n");
    openSkin();
    auto* box = new CustomBitmapBox(10, nullptr, 3);
    EXPECT_EQ(box->getViewSize(), CRect(12, 7, 32, 17));
    EXPECT_EQ(box->getMouseableArea(), CRect(12, 7, 32, 17));
    EXPECT_EQ(box->getNumFrames(), 10);
    // The frame is the value times the last index, rounded: 0.05 * 9 = 0.45 gives 0, 0.06 * 9 =
    // 0.54 gives 1, 0.5 * 9 = 4.5 goes up to 5 and 0.94 * 9 = 8.46 gives 8.
    const struct {
        float value;
        int frame;
    } cases[] = {{0.f, 0}, {0.05f, 0}, {0.06f, 1}, {0.5f, 5}, {0.94f, 8}, {1.f, 9}};
    for (const auto& c : cases) {
        box->setValue(c.value);
        EXPECT_EQ(box->getCurrentFrame(), c.frame) << c.value;
        COffscreenContext* canvas = GuiTest::whiteCanvas(40, 30);
        box->draw(canvas);
        EXPECT_EQ(GuiTest::pixel(canvas->getBitmap(), 20, 12), frameColor(c.frame)) << c.value;
        // The view ends at y = 17, so a white row 18 shows that just one frame of the strip is
        // drawn.
        EXPECT_EQ(GuiTest::pixel(canvas->getBitmap(), 20, 18), kWhiteCColor) << c.value;
        canvas->forget();
    }
    EXPECT_TRUE(box->isTypeOf("BitmapBox<name>"));
    EXPECT_TRUE(box->isTypeOf("AbstractBitmapBox"));
    EXPECT_FALSE(box->isTypeOf("VectorBox"));
    // Unlike a vector box, a bitmap box gives no copy, so callers must expect null.
    EXPECT_EQ(box->newCopy(), nullptr);
    box->forget();
}

TEST_F(BoxTest, FrameCountsAndSetFrameFollowTheStrip) {
    writeStrip("strip.png", 20, 10, 10);  // 100 pixels high
    writeSkin("skin.properties",
              "CustomClass.backgroundBitmap = strip.png\n"
              "CustomClass.position = 3x4\nCustomClass.size = 20x30\n");
    openSkin();
    // A 100-pixel strip on a 30-pixel view: 3 frames.
    auto* box = new CustomBitmapBox();
    // Here the size key sets the view and the strip does not: 3 + 20 = 23 and 4 + 30 = 34.
    EXPECT_EQ(box->getViewSize(), CRect(3, 4, 23, 34));
    EXPECT_EQ(box->getNumFrames(), 3);
    // With 3 frames the last index is 2, so 0.25 * 2 = 0.5 rounds up to frame 1 and 0.75 * 2 = 1.5
    // up to frame 2.
    const struct {
        float value;
        int frame;
    } values[] = {{0.f, 0}, {0.25f, 1}, {0.75f, 2}, {1.f, 2}};
    for (const auto& c : values) {
        box->setValue(c.value);
        EXPECT_EQ(box->getCurrentFrame(), c.frame) << c.value;
    }
    // Requests are clamped to 0 to 2 first, and the value becomes the frame divided by the last
    // index: 7 turns into frame 2 and value 1, while frame 1 gives 1 / 2 = 0.5.
    const struct {
        int request;
        int frame;
        float value;
    } frames[] = {{7, 2, 1.f}, {-3, 0, 0.f}, {1, 1, 0.5f}};
    for (const auto& c : frames) {
        box->setFrame(c.request);
        EXPECT_EQ(box->getCurrentFrame(), c.frame) << c.request;
        EXPECT_FLOAT_EQ(box->getValue(), c.value) << c.request;
    }
    // 0.3 * 2 = 0.6 already rounds to frame 1. Asking for that frame again must not move the value
    // to 0.5.
    box->setValue(0.3f);
    box->setFrame(1);  // the current frame: nothing changes
    EXPECT_FLOAT_EQ(box->getValue(), 0.3f);
    box->forget();
}

TEST_F(BoxTest, UnevenAndEmptyStripsNeverDivideByZero) {
    writeStrip("nine.png", 4, 9, 1);  // 9 pixels high
    writeStrip("one.png", 4, 10, 1);
    writeSkin("skin.properties", "CustomClass.backgroundBitmap = nine.png\nDragBox.backgroundBitmap = one.png\n");
    openSkin();
    // 9 / (9/7) is 6.999... and truncates.
    auto* uneven = new CustomBitmapBox(7, nullptr, 0);
    EXPECT_NEAR(uneven->getViewSize().getHeight(), 9.0 / 7.0, 1e-12);
    EXPECT_EQ(uneven->getNumFrames(), 6);
    uneven->forget();

    // One frame: values never change the frame.
    auto* single = new BitmapBox<DragBoxName>(1, nullptr, 0);
    // The last index is 0 here, which is the divisor when a frame is turned into a value.
    EXPECT_EQ(single->getNumFrames(), 1);
    single->setValue(1.f);
    EXPECT_EQ(single->getCurrentFrame(), 0);
    single->forget();

    // No frames asked for: no frame shown, nothing drawn, no division.
    for (int count : {0, -2}) {
        // The strip itself is usable, so it is the count that leaves the box without frames; a
        // negative count acts like 0. The frame -1 means none, and neither setFrame() nor
        // setValue() may move it.
        auto* none = new CustomBitmapBox(count, nullptr, 0);
        EXPECT_EQ(none->getNumFrames(), 0) << count;
        EXPECT_EQ(none->getCurrentFrame(), -1) << count;
        none->setFrame(3);
        none->setValue(0.5f);
        EXPECT_EQ(none->getCurrentFrame(), -1) << count;
        // With no frames there is no last index to divide by, so the answer is a plain 0.
        EXPECT_EQ(none->frameToValue(1), 0.f);
        COffscreenContext* canvas = GuiTest::whiteCanvas(10, 10);
        none->draw(canvas);
        // Empty ink bounds mean that no pixel differs from white.
        EXPECT_TRUE(GuiTest::inkBounds(canvas->getBitmap(), kWhiteCColor, 0).isEmpty()) << count;
        canvas->forget();
        none->forget();
    }

    // No strip at all: a 1 by 1 box that draws nothing.
    Housekeeper::cleanup();
    writeSkin("skin.properties", "");
    // No key names a bitmap for this class, so the 4 frames asked for are not used and the count
    // is 1.
    auto* bare = new BitmapBox<TextLinkName>(4, nullptr, 0);
    EXPECT_EQ(bare->getViewSize(), CRect(0, 0, 1, 1));
    EXPECT_EQ(bare->getNumFrames(), 1);
    bare->forget();
}

// Frames blended by value.
class BlendingBox : public CustomBitmapBox {
public:
    using CustomBitmapBox::CustomBitmapBox;
    // Makes the box mix two frames where a plain bitmap box rounds to the nearest one.
    bool drawWithAlphaInterpolation() const override { return true; }
};

TEST_F(BoxTest, AlphaInterpolationBlendsNeighbouringFrames) {
    writeStrip("five.png", 10, 10, 5);
    writeSkin("skin.properties", "CustomClass.backgroundBitmap = five.png\n");
    openSkin();
    auto* box = new BlendingBox(5, nullptr, 0);
    // 0.6 times the last index 4 is 2.4: the whole part picks frame 2, and the remaining 0.4 is
    // the alpha of frame 3 over it.
    box->setValue(0.6f);
    COffscreenContext* canvas = GuiTest::whiteCanvas(10, 10);
    box->draw(canvas);
    // Frame 2 at full alpha, then frame 3 at 0.4.
    const CColor a = frameColor(2), b = frameColor(3), got = GuiTest::pixel(canvas->getBitmap(), 5, 5);
    // Worked out, the mix is red 40 * 0.6 + 60 * 0.4 = 48, green 164 and blue 64. The tolerance of
    // 2 leaves room for rounding to 8 bits.
    EXPECT_NEAR(got.red, a.red * 0.6 + b.red * 0.4, 2);
    EXPECT_NEAR(got.green, a.green * 0.6 + b.green * 0.4, 2);
    EXPECT_NEAR(got.blue, a.blue * 0.6 + b.blue * 0.4, 2);
    canvas->forget();
    // The value 1 lands exactly on the last frame, which has no neighbour to blend with, so its
    // pure colour is expected.
    box->setValue(1.f);
    canvas = GuiTest::whiteCanvas(10, 10);
    box->draw(canvas);
    EXPECT_EQ(GuiTest::pixel(canvas->getBitmap(), 5, 5), frameColor(4));
    canvas->forget();
    box->forget();
}

TEST_F(GuiBoxTest, BitmapBoxesDrawTheirHoverStrip) {
    writeStrip("plain.png", 20, 20, 2);
    // The shift gives this strip the colours 6 and 7, which the plain strip with 0 and 1 does not
    // contain.
    writeStrip("hover.png", 20, 20, 2, 6);
    writeSkin("skin.properties",
              "CustomClass.backgroundBitmap = plain.png\nCustomClass.backgroundBitmap.hover = hover.png\n"
              "DragBox.backgroundBitmap = plain.png\n");
    openSkin();
    auto* plain = new CustomBitmapBox(2, nullptr, 0);
    auto* hovered = new CustomBitmapBox(2, nullptr, 0);
    auto* vanishing = new BitmapBox<DragBoxName>(2, nullptr, 0);
    // Without a position key the boxes share one place, so two are moved to lie side by side with
    // gaps of 5 pixels.
    hovered->setViewSize(CRect(25, 0, 45, 20));
    hovered->setValue(1.f);
    vanishing->setViewSize(CRect(50, 0, 70, 20));
    enter(hovered);
    enter(vanishing);
    COffscreenContext* canvas = GuiTest::whiteCanvas(70, 20);
    for (CView* v : std::vector<CView*>{plain, hovered, vanishing})
        v->draw(canvas);
    CBitmap* image = canvas->getBitmap();
    EXPECT_TRUE(GuiTest::matchesGolden(image, "vstguicontrols/golden/bitmap_box_variants"));
    EXPECT_EQ(GuiTest::pixel(image, 10, 10), frameColor(0));
    EXPECT_EQ(GuiTest::pixel(image, 35, 10), frameColor(7));  // hover strip, frame 1
    EXPECT_EQ(GuiTest::pixel(image, 60, 10), kWhiteCColor);   // no hover strip: nothing
    // Asking for the selected bitmap falls back to the plain one, whereas the hovered box above
    // without a hover strip draws nothing.
    EXPECT_EQ(plain->getBitmap(VARIANT_SELECTED), plain->getBitmap(VARIANT_NONE));
    canvas->forget();
    for (CView* v : std::vector<CView*>{plain, hovered, vanishing})
        v->forget();
}

// A bitmap box that ignores clicks on transparent pixels.
class ShapedBox : public CustomBitmapBox {
public:
    using CustomBitmapBox::CustomBitmapBox;
    bool ignoreClicksOnTransparentAreas() const override { return true; }
};

TEST_F(BoxTest, TransparentAreasCanLetClicksThrough) {
    {
        // writeStrip() fills whole frames, but this image needs a transparent half: columns 0 to 4
        // are painted black and 5 to 9 stay untouched.
        COffscreenContext* context = COffscreenContext::create(10, 10);
        context->setFillColor(kBlackCColor);
        context->drawRect(CRect(0, 0, 5, 10), kDrawFilled);
        std::filesystem::create_directories(skin());
        ASSERT_TRUE(context->savePng(skin() + "half.png"));
        context->forget();
    }
    writeSkin("skin.properties", "CustomClass.backgroundBitmap = half.png\n");
    openSkin();
    auto* shaped = new ShapedBox(1, nullptr, 0);
    auto* plain = new CustomBitmapBox(1, nullptr, 0);
    // x = 2 falls on the black half and x = 7 on the transparent one. The plain box accepts x = 7
    // too, as it looks at its rectangle and not at the pixels.
    EXPECT_TRUE(shaped->hitTest(at(2, 5)));
    EXPECT_FALSE(shaped->hitTest(at(7, 5)));
    EXPECT_FALSE(shaped->hitTest(at(12, 5)));  // outside the view
    EXPECT_TRUE(plain->hitTest(at(7, 5)));
    shaped->forget();
    plain->forget();
}

// A view that draws a border from a record of its own.
class Bordered : public IBorderDrawer {
public:
    // Hands out a pointer to the member, so a change to the record shows in the next drawBorder()
    // call. The object has to outlive the drawing.
    const IBorderProperties* getBorderProperties() const override { return &record; }
    IBorderProperties record;
};

TEST_F(GuiBoxTest, BordersAreNestedRectanglesOrSingleSides) {
    // Letters add up: t is 1, r is 2, b is 4 and l is 8. So "lr" is 10, a repeated "bb" is 4 + 4 =
    // 8, other letters count nothing, and an empty text means all sides, 15.
    const struct {
        const char* text;
        int mask;
    } masks[] = {{"", 15}, {"lr", 10}, {"top", 1}, {"X", 0}, {"tblr", 15}, {"bb", 8}};
    for (const auto& c : masks)
        EXPECT_EQ(IBorderDrawer::parseBorderMask(c.text), c.mask) << c.text;

    Bordered all;
    all.record.borderColor = kBlackCColor;
    all.record.border = 3;
    COffscreenContext* canvas = GuiTest::whiteCanvas(10, 10);
    all.drawBorder(canvas, CRect(0, 0, 10, 10));
    // A border of 3 is three nested one-pixel rectangles; number i runs through columns i and 9 -
    // i. The mask is left at its default, which draws all four sides.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(GuiTest::pixel(canvas->getBitmap(), i, 5), kBlackCColor) << i;
        EXPECT_EQ(GuiTest::pixel(canvas->getBitmap(), 9 - i, 5), kBlackCColor) << i;
        EXPECT_EQ(GuiTest::pixel(canvas->getBitmap(), 5, i), kBlackCColor) << i;
    }
    EXPECT_EQ(GuiTest::pixel(canvas->getBitmap(), 3, 5), kWhiteCColor);
    canvas->forget();

    // Some sides: bands as thick as the border, inside the rectangle (its
    // last column and row are 9).
    Bordered sides;
    sides.record.borderColor = kBlackCColor;
    sides.record.border = 3;
    sides.record.borderMask = 10;  // left and right
    canvas = GuiTest::whiteCanvas(12, 12);
    // Red is a marker: drawBorder() paints in black and must put the canvas's own fill colour
    // back.
    canvas->setFillColor(kRedCColor);
    sides.drawBorder(canvas, CRect(1, 1, 10, 10));
    EXPECT_EQ(canvas->getFillColor(), kRedCColor);
    EXPECT_TRUE(GuiTest::matchesGolden(canvas->getBitmap(), "vstguicontrols/golden/border_sides"));
    // The rectangle spans columns 1 to 9, so bands of 3 cover 1 to 3 on the left and 7 to 9 on the
    // right.
    for (int x : {1, 2, 3, 7, 8, 9})
        EXPECT_EQ(GuiTest::pixel(canvas->getBitmap(), x, 5), kBlackCColor) << x;
    for (int x : {0, 4, 6, 10})
        EXPECT_EQ(GuiTest::pixel(canvas->getBitmap(), x, 5), kWhiteCColor) << x;
    // The middle of the top row stays white because the mask leaves out the top side.
    EXPECT_EQ(GuiTest::pixel(canvas->getBitmap(), 5, 1), kWhiteCColor);
    EXPECT_EQ(GuiTest::pixel(canvas->getBitmap(), 1, 10), kWhiteCColor) << "nothing below the rectangle";
    canvas->forget();
    // The same object is drawn again with changed settings: a thickness of 2 gives rows 1 and 2 at
    // the top and 8 and 9 at the bottom.
    sides.record.border = 2;
    sides.record.borderMask = 5;  // top and bottom
    canvas = GuiTest::whiteCanvas(12, 12);
    sides.drawBorder(canvas, CRect(1, 1, 10, 10));
    for (int y : {1, 2, 8, 9})
        EXPECT_EQ(GuiTest::pixel(canvas->getBitmap(), 5, y), kBlackCColor) << y;
    for (int y : {0, 3, 7, 10})
        EXPECT_EQ(GuiTest::pixel(canvas->getBitmap(), 5, y), kWhiteCColor) << y;
    canvas->forget();

    Bordered none;
    none.record.borderColor = kBlackCColor;
    // A negative thickness has to draw nothing, even with a visible colour.
    none.record.border = -2;
    canvas = GuiTest::whiteCanvas(10, 10);
    none.drawBorder(canvas, CRect(0, 0, 10, 10));
    EXPECT_TRUE(GuiTest::inkBounds(canvas->getBitmap(), kWhiteCColor, 0).isEmpty());
    canvas->forget();
}

TEST_F(BoxTest, BorderRecordsReadTheirVariantsKeysOnly) {
    writeSkin("skin.properties",
              "CustomClass.borderColor = #FF0000\nCustomClass.border = 2\nCustomClass.borderMask = lt\n"
              "CustomClass.border.hover = 4\n");
    openSkin();
    // The records are bound to names first because the comma between the template arguments would
    // split the argument of an EXPECT macro.
    const auto& plain = IBorderDrawer::BorderProperties<CustomClassName, VARIANT_NONE>::instance();
    const auto& hover = IBorderDrawer::BorderProperties<CustomClassName, VARIANT_HOVER>::instance();
    EXPECT_EQ(plain.borderColor, kRedCColor);
    EXPECT_EQ(plain.border, 2);
    // The top's 1 plus the left's 8.
    EXPECT_EQ(plain.borderMask, 9);
    // The hover record does not fall back to the plain keys: without its own colour it is
    // transparent, and without its own mask it has all sides.
    EXPECT_EQ(hover.borderColor, kTransparentCColor);
    EXPECT_EQ(hover.border, 4);
    EXPECT_EQ(hover.borderMask, 15);
}

}  // namespace
