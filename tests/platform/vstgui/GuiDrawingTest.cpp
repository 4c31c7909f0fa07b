// Drawing primitives, text, bitmaps and clipping on an offscreen context:
// each case compared with its committed reference image, and the facts the
// views rely on measured on the pixels.
#include "support/GoldenImage.h"

#include "platform/vstgui/cbitmap.h"
#include "platform/vstgui/cdrawcontext.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>

using namespace VSTGUI;
using GuiTest::inkBounds;
using GuiTest::pixel;

namespace {

// Contexts are reference counted, so the smart pointer gives up its reference through forget
// instead of deleting the object.
struct ContextDeleter {
    void operator()(CBaseObject* o) const { o->forget(); }
};
using Canvas = std::unique_ptr<COffscreenContext, ContextDeleter>;

// The canvas takes over the reference that whiteCanvas returns. The default 48 x 48 size is the
// one the coordinates in the primitive table are laid out for.
Canvas canvas(int w = 48, int h = 48) { return Canvas(GuiTest::whiteCanvas(w, h)); }

// A 10 x 30 filmstrip of three frames: red, green, blue (top to bottom).
CBitmap* filmstrip() {
    // The caller receives the only reference taken here and must call forget on the result.
    auto* bitmap = new CBitmap(10, 30);
    CBitmapPixelAccess* access = CBitmapPixelAccess::create(bitmap, false);
    const CColor frames[] = {kRedCColor, kGreenCColor, kBlueCColor};
    for (uint32_t y = 0; y < 30; ++y)
        for (uint32_t x = 0; x < 10; ++x) {
            access->setPosition(x, y);
            // Integer division picks the frame: rows 0 to 9 give index 0 (red), 10 to 19 give 1
            // (green) and 20 to 29 give 2 (blue).
            access->setColor(frames[y / 10]);
        }
    access->forget();
    return bitmap;
}

// The name serves both as the reference image's name and as the test's name suffix, so it must be
// unique and hold only characters that GoogleTest accepts, which are letters, digits and
// underscores.
struct PrimitiveCase {
    const char* name;
    std::function<void(CDrawContext&)> draw;
};

// Each entry is drawn on a canvas of its own, so it may leave colours, widths and modes changed.
// It also has to set whatever differs from a new context's state, because nothing carries over
// from the entry before it.
const PrimitiveCase kPrimitives[] = {
    {"rect_filled_and_stroked",
     [](CDrawContext& c) {
         c.setFillColor(kYellowCColor);
         c.setFrameColor(kBlueCColor);
         c.setLineWidth(3);
         c.drawRect(CRect(8, 8, 40, 30), kDrawFilledAndStroked);
     }},
    {"lines_widths_and_dash",
     [](CDrawContext& c) {
         c.setFrameColor(kBlackCColor);
         c.drawLine(CPoint(4, 4), CPoint(44, 4));
         c.setLineWidth(4);
         c.setFrameColor(kRedCColor);
         c.drawLine(CPoint(4, 14), CPoint(44, 14));
         c.setLineWidth(2);
         c.setLineStyle(kLineOnOffDash);
         c.drawLine(CPoint(4, 26), CPoint(44, 26));
         // Line style is context state, so without this the slanted line below would be dashed as
         // well.
         c.setLineStyle(kLineSolid);
         c.setDrawMode(kAntiAliasing);
         c.setLineWidth(1.5);
         c.drawLine(CPoint(4, 44), CPoint(44, 32));
     }},
    {"rounded_rect_path",
     [](CDrawContext& c) {
         CGraphicsPath* path = c.createGraphicsPath();
         path->addRoundRect(CRect(6, 10, 42, 38), 8);
         c.setDrawMode(kAntiAliasing);
         c.setFillColor(kCyanCColor);
         // The fill comes before the stroke so that the outline lies on top of it. Both calls use
         // the same path, which is released only after the second.
         c.drawGraphicsPath(path, CDrawContext::kPathFilled);
         c.setFrameColor(kBlackCColor);
         c.setLineWidth(2);
         c.drawGraphicsPath(path, CDrawContext::kPathStroked);
         path->forget();
     }},
    {"ellipse",
     [](CDrawContext& c) {
         c.setDrawMode(kAntiAliasing);
         c.setFillColor(kGreenCColor);
         c.setFrameColor(kBlackCColor);
         c.setLineWidth(2);
         c.drawEllipse(CRect(4, 12, 44, 36), kDrawFilledAndStroked);
     }},
    {"polygon",
     [](CDrawContext& c) {
         c.setFillColor(kMagentaCColor);
         c.setFrameColor(kBlackCColor);
         c.drawPolygon({CPoint(24, 4), CPoint(44, 40), CPoint(4, 40)}, kDrawFilledAndStroked);
     }},
    {"points",
     [](CDrawContext& c) {
         // The points run diagonally from (4, 4) to (37, 37) in steps of three, blue for even i
         // and red for odd, so each stands alone between untouched pixels.
         for (int i = 0; i < 12; ++i)
             c.drawPoint(CPoint(4 + 3 * i, 4 + 3 * i), i % 2 ? kRedCColor : kBlueCColor);
     }},
    // The knob's whole sweep (from 210 counter-clockwise to 150, so through
    // the top), and a quarter pie from 12 o'clock to 9 o'clock.
    {"arcs_knob_convention",
     [](CDrawContext& c) {
         c.setDrawMode(kAntiAliasing);
         c.setFrameColor(kBlueCColor);
         c.setLineWidth(3);
         // The end is smaller than the start, so the sweep wraps: 150 degrees from 210 to 360,
         // then another 150 from 0 to 150, which makes 300 degrees and leaves the gap at the
         // bottom.
         c.drawArc(CRect(4, 4, 44, 44), 210, 150, kDrawStroked);
         c.setFillColor(kRedCColor);
         c.drawArc(CRect(14, 14, 34, 34), 0, 90, kDrawFilled);
     }},
    {"bezier_path",
     [](CDrawContext& c) {
         CGraphicsPath* path = c.createGraphicsPath();
         path->beginSubpath(CPoint(4, 40));
         path->addBezierCurve(CPoint(10, 0), CPoint(38, 0), CPoint(44, 40));
         // Closing adds the straight base from (44, 40) back to (4, 40). The outline does not
         // cross itself, so the even-odd rule fills the whole inside.
         path->closeSubpath();
         c.setDrawMode(kAntiAliasing);
         c.setFillColor(kBlueCColor);
         c.drawGraphicsPath(path, CDrawContext::kPathFilledEvenOdd);
         path->forget();
     }},
    {"text_centred",
     [](CDrawContext& c) {
         c.setFont(kNormalFontBig);
         c.setFontColor(kBlackCColor);
         c.drawString("Hg", CRect(0, 0, 48, 48), kCenterText, true);
         c.setFontColor(kRedCColor);
         c.setFont(kNormalFontSmall);
         c.drawString("L", CRect(0, 0, 48, 16), kLeftText, true);
         c.drawString("R", CRect(0, 32, 48, 48), kRightText, true);
     }},
    {"filmstrip_frame",
     [](CDrawContext& c) {
         CBitmap* strip = filmstrip();
         // The last point is the offset into the bitmap. An offset of (0, 10) puts the strip's row
         // 10 at the top of the rectangle, and the rectangle's height of 10 ends the drawing
         // before the blue frame.
         strip->draw(&c, CRect(4, 4, 14, 14), CPoint(0, 10));   // the green frame
         strip->draw(&c, CRect(20, 4, 30, 34), CPoint(0, 0));   // the whole strip
         strip->draw(&c, CRect(34, 4, 44, 14), CPoint(0, 20), 0.5f);  // blue at half opacity
         strip->forget();
     }},
    {"clip_and_translation",
     [](CDrawContext& c) {
         // The translation lasts until t is destroyed at the end of the lambda, so the clip and
         // both rectangles are given in moved coordinates. The clip covers 10 to 30 on the canvas,
         // while the red rectangle alone would cover everything.
         CDrawContext::Transform t(c, CGraphicsTransform().translate(10, 10));
         c.setClipRect(CRect(0, 0, 20, 20));
         c.setFillColor(kRedCColor);
         c.drawRect(CRect(-10, -10, 40, 40), kDrawFilled);
         // The clip is lifted before the outline is drawn, so the outline's place depends on the
         // translation alone.
         c.resetClipRect();
         c.setFrameColor(kBlackCColor);
         c.drawRect(CRect(0, 0, 20, 20), kDrawStroked);
     }},
};

// The fixture adds nothing of its own; TEST_P needs a class that carries the parameter.
class GuiDrawingGoldenTest : public ::testing::TestWithParam<PrimitiveCase> {};

TEST_P(GuiDrawingGoldenTest, MatchesTheReferenceImage) {
    Canvas c = canvas();
    GetParam().draw(*c);
    // Antialiased edges and glyphs may move by a shade between library
    // versions; the shapes may not.
    EXPECT_TRUE(GuiTest::matchesGolden(c->getBitmap(), GetParam().name, 24, 12));
}

// The generator replaces GoogleTest's running index with the case name, so a failing test names
// the image it was compared with.
INSTANTIATE_TEST_SUITE_P(GuiPrimitives, GuiDrawingGoldenTest, ::testing::ValuesIn(kPrimitives),
                         [](const ::testing::TestParamInfo<PrimitiveCase>& info) { return std::string(info.param.name); });

TEST(GuiDrawingTest, ArcsRunCounterClockwiseFromTwelveOClock) {
    // A pie from 0 (12 o'clock) to 90 (9 o'clock) fills the top left quarter
    // only; from 90 to 180 the bottom left one.
    struct ArcCase {
        // The three sample points lie 10 pixels left or right of the centre (24, 24) and 10 above
        // or below it. That is about 14 from the centre and well within the radius of 20, so a
        // white pixel is due to the angles and not to the size of the pie.
        float start, end;
        CPoint inside, outside1, outside2;
    } cases[] = {
        {0, 90, CPoint(14, 14), CPoint(34, 14), CPoint(14, 34)},
        {90, 180, CPoint(14, 34), CPoint(14, 14), CPoint(34, 34)},
        {-90, 0, CPoint(34, 14), CPoint(14, 14), CPoint(34, 34)},
    };
    for (const ArcCase& a : cases) {
        // A new canvas for each case is essential: the first pie paints (14, 14) red, and the
        // second case expects that pixel to be white.
        Canvas c = canvas();
        c->setFillColor(kRedCColor);
        c->drawArc(CRect(4, 4, 44, 44), a.start, a.end, kDrawFilled);
        EXPECT_EQ(kRedCColor, pixel(c->getBitmap(), int(a.inside.x), int(a.inside.y))) << a.start << " to " << a.end;
        EXPECT_EQ(kWhiteCColor, pixel(c->getBitmap(), int(a.outside1.x), int(a.outside1.y))) << a.start;
        EXPECT_EQ(kWhiteCColor, pixel(c->getBitmap(), int(a.outside2.x), int(a.outside2.y))) << a.start;
    }
}

TEST(GuiDrawingTest, ShapesStayInsideTheirRectangles) {
    Canvas c = canvas();
    c->setFrameColor(kBlackCColor);
    c->setLineWidth(1);
    c->drawRect(CRect(10, 10, 20, 20), kDrawStroked);
    EXPECT_EQ(kBlackCColor, pixel(c->getBitmap(), 10, 10));
    // Right and bottom edges are exclusive. A rectangle ending at 20 has its last inked pixel at
    // 19, and inkBounds reports its result in the same way.
    EXPECT_EQ(kBlackCColor, pixel(c->getBitmap(), 19, 19));
    EXPECT_EQ(kWhiteCColor, pixel(c->getBitmap(), 20, 20));
    EXPECT_EQ(kWhiteCColor, pixel(c->getBitmap(), 15, 15));
    EXPECT_EQ(CRect(10, 10, 20, 20), inkBounds(c->getBitmap(), kWhiteCColor));

    Canvas e = canvas();
    e->setFrameColor(kBlackCColor);
    e->setLineWidth(3);
    e->drawEllipse(CRect(8, 8, 40, 40), kDrawStroked);
    const CRect ink = inkBounds(e->getBitmap(), kWhiteCColor);
    // A stroke of width 3 centred on the rectangle's edge would begin at 6.5, so this holds only
    // if the outline is moved inwards.
    EXPECT_GE(ink.left, 8);
    EXPECT_LE(ink.right, 40);
}

TEST(GuiDrawingTest, ClipLimitsDrawingAndFollowsTheTransformation) {
    Canvas c = canvas();
    {
        CDrawContext::Transform t(*c, CGraphicsTransform().translate(5, 7));
        // The clip is set in the translated coordinates and reads back unchanged while the
        // translation is active. Once the block ends, the same clip reads as (5, 7, 15, 17),
        // because it stays where it was on the canvas.
        c->setClipRect(CRect(0, 0, 10, 10));
        CRect clip;
        EXPECT_EQ(CRect(0, 0, 10, 10), c->getClipRect(clip));
        c->setFillColor(kBlueCColor);
        c->drawRect(CRect(-100, -100, 100, 100), kDrawFilled);
        // This lands on canvas pixel (25, 27), which exists, so a point that ignored the clip
        // would enlarge the ink bounds checked below.
        c->drawPoint(CPoint(20, 20), kRedCColor);  // outside the clip
    }
    CRect clip;
    EXPECT_EQ(CRect(5, 7, 15, 17), c->getClipRect(clip));
    EXPECT_EQ(CRect(5, 7, 15, 17), inkBounds(c->getBitmap(), kWhiteCColor));

    // State saved and restored: colours, clip and line width.
    c->saveGlobalState();
    c->setLineWidth(5);
    // The clip and the width are changed after saving so that the restore has something to undo.
    // Without these changes the checks below would pass even if restoring did nothing.
    c->resetClipRect();
    c->restoreGlobalState();
    // No width was set on this canvas before the save, so 1 is the value a new context starts
    // with.
    EXPECT_EQ(1, c->getLineWidth());
    EXPECT_EQ(CRect(5, 7, 15, 17), c->getClipRect(clip));
}

TEST(GuiDrawingTest, TextIsCentredVerticallyAndMeasured) {
    Canvas c = canvas(120, 40);
    c->setFont(kNormalFontBig);
    c->setFontColor(kBlackCColor);
    c->drawString("HHHH", CRect(0, 0, 120, 40), kCenterText, true);
    const CRect ink = inkBounds(c->getBitmap(), kWhiteCColor, 100);
    ASSERT_FALSE(ink.isEmpty());
    // Capitals sit on the baseline: the line box is centred, so the capitals'
    // centre lies a little below the rectangle's centre, never far from it.
    EXPECT_NEAR(60, ink.getCenter().x, 1.5);
    EXPECT_NEAR(20, ink.getCenter().y, 3.0);

    const CCoord one = c->getStringWidth("H");
    const CCoord four = c->getStringWidth("HHHH");
    EXPECT_GT(one, 5);
    EXPECT_NEAR(4 * one, four, 0.5);
    // The measured width includes the blank space at the sides of the letters, which leaves no
    // ink, so the two agree only within a few pixels.
    EXPECT_NEAR(four, ink.getWidth(), 4);
    EXPECT_EQ(0, c->getStringWidth(""));
    // Measuring needs no context.
    EXPECT_NEAR(four, kNormalFontBig->getPlatformFont()->getStringWidth("HHHH"), 1e-6);

    // Left and right alignment put the text against the rectangle's edges.
    Canvas l = canvas(120, 40);
    // No font or colour is set on this canvas or the next, so both also rely on a new context
    // being able to draw visible text.
    l->drawString("H", CRect(0, 0, 120, 40), kLeftText);
    EXPECT_LT(inkBounds(l->getBitmap(), kWhiteCColor, 100).left, 4);
    Canvas r = canvas(120, 40);
    r->drawString("H", CRect(0, 0, 120, 40), kRightText);
    EXPECT_GT(inkBounds(r->getBitmap(), kWhiteCColor, 100).right, 116);
}

TEST(GuiDrawingTest, FontsResolveByNameOrAnswerNoSuchFont) {
    struct FontCase {
        const char* name;
        const char* family;  // "" for no such font
    } cases[] = {
        {"arial", "Liberation Sans"},
        {"Arial", "Liberation Sans"},
        {"Liberation Sans", "Liberation Sans"},
        {"Liberation Mono", "Liberation Mono"},
        {"courier new", "Liberation Mono"},
        {"NoSuchFontAnywhere", ""},
        {"", ""},
    };
    for (const FontCase& f : cases) {
        EXPECT_EQ(f.family, IPlatformFont::resolveFamily(f.name)) << f.name;
        // A descriptor can be made for any name. Whether the font exists shows only when its
        // platform font is asked for, which gives null for an unknown name.
        auto* desc = new CFontDesc(f.name, 12);
        if (*f.family) {
            // The assertion stops the test here because the next line dereferences the pointer.
            ASSERT_NE(nullptr, desc->getPlatformFont()) << f.name;
            EXPECT_EQ(f.family, desc->getPlatformFont()->getFamily());
        } else {
            EXPECT_EQ(nullptr, desc->getPlatformFont()) << f.name;
        }
        desc->forget();
    }

    // Style and size change the measure; a missing font draws nothing.
    auto* plain = new CFontDesc("arial", 20);
    auto* bold = new CFontDesc("arial", 20, kBoldFace);
    EXPECT_GT(bold->getPlatformFont()->getStringWidth("Wide text"), plain->getPlatformFont()->getStringWidth("Wide text"));
    plain->setSize(10);
    // The platform font was already fetched at size 20, so this shows that setSize affects later
    // lookups. Half the size gives about half the width, and the divisor of 1.5 leaves room for
    // rounding.
    EXPECT_LT(plain->getPlatformFont()->getStringWidth("Wide text"), bold->getPlatformFont()->getStringWidth("Wide text") / 1.5);
    plain->forget();
    bold->forget();

    Canvas c = canvas();
    auto* missing = new CFontDesc("NoSuchFontAnywhere", 12);
    c->setFont(missing);
    c->drawString("text", CRect(0, 0, 48, 48));
    // A missing font measures as zero instead of failing, which matches the empty canvas checked
    // next.
    EXPECT_EQ(0, c->getStringWidth("text"));
    EXPECT_TRUE(inkBounds(c->getBitmap(), kWhiteCColor).isEmpty());
    missing->forget();

    std::list<std::string> families;
    EXPECT_TRUE(CFontDesc::getAllPlatformFontFamilies(families));
    EXPECT_NE(families.end(), std::find(families.begin(), families.end(), "Liberation Sans"));
}

TEST(GuiDrawingTest, BitmapsLoadFromPngFilesAndMemory) {
    TestSupport::TempDir dir;
    CBitmap* strip = filmstrip();
    const std::string path = dir.file("strip.png");
    ASSERT_TRUE(strip->getPlatformBitmap()->savePng(path));
    // The original is released before anything is loaded, so the pixels checked below can come
    // only from the file.
    strip->forget();

    CBitmap fromFile(IPlatformBitmap::createFromPath(path));
    ASSERT_TRUE(fromFile.isLoaded());
    EXPECT_EQ(CPoint(10, 30), fromFile.getSize());
    EXPECT_EQ(kGreenCColor, pixel(&fromFile, 5, 15));

    // The encoded bytes are kept because the truncation check further down passes half of them to
    // the decoder.
    const std::string bytes = TestSupport::readFile(path);
    CBitmap fromMemory(IPlatformBitmap::createFromMemory(bytes.data(), bytes.size()));
    ASSERT_TRUE(fromMemory.isLoaded());
    EXPECT_EQ(kBlueCColor, pixel(&fromMemory, 0, 29));

    // Each frame of the strip drawn by its offset, unscaled; a rectangle
    // reaching past the bitmap leaves the rest untouched.
    Canvas c = canvas(40, 12);
    fromFile.draw(c.get(), CRect(0, 0, 10, 10), CPoint(0, 0));
    fromFile.draw(c.get(), CRect(10, 0, 20, 10), CPoint(0, 10));
    // The rectangle is 12 high, but from offset 20 the strip has only 10 rows left. Row 9 is
    // therefore the last blue one, and row 11 must keep the white of the canvas.
    fromFile.draw(c.get(), CRect(20, 0, 30, 12), CPoint(0, 20));
    EXPECT_EQ(kRedCColor, pixel(c->getBitmap(), 5, 5));
    EXPECT_EQ(kGreenCColor, pixel(c->getBitmap(), 15, 5));
    EXPECT_EQ(kBlueCColor, pixel(c->getBitmap(), 25, 9));
    EXPECT_EQ(kWhiteCColor, pixel(c->getBitmap(), 25, 11));
    EXPECT_EQ(kWhiteCColor, pixel(c->getBitmap(), 35, 5));

    // Not a PNG, truncated, missing: no bitmap.
    const std::string garbage = "not an image at all";
    EXPECT_EQ(nullptr, IPlatformBitmap::createFromMemory(garbage.data(), garbage.size()));
    EXPECT_EQ(nullptr, IPlatformBitmap::createFromMemory(bytes.data(), bytes.size() / 2));
    EXPECT_EQ(nullptr, IPlatformBitmap::createFromMemory(nullptr, 10));
    EXPECT_EQ(nullptr, IPlatformBitmap::createFromPath(dir.file("missing.png")));
    // Here the file exists and only its content is wrong, whereas the line above covers a path
    // with no file behind it.
    EXPECT_EQ(nullptr, IPlatformBitmap::createFromPath(dir.write("fake.png", garbage)));
    EXPECT_EQ(nullptr, IPlatformBitmap::create(0, 10));
    // A bitmap object may wrap a null platform bitmap; it then reports that it is not loaded, and
    // drawing it must simply return.
    CBitmap none(nullptr);
    EXPECT_FALSE(none.isLoaded());
    none.draw(c.get(), CRect(0, 0, 10, 10));  // nothing happens
}

TEST(GuiDrawingTest, PixelAccessReadsPlainOrPremultipliedColours) {
    CBitmap bitmap(4, 4);
    CBitmapPixelAccess* plain = CBitmapPixelAccess::create(&bitmap, false);
    ASSERT_NE(nullptr, plain);
    // Valid positions run from 0 to 3 in a 4 x 4 bitmap, so 4 is the first to be refused, and the
    // return value is the only sign of it.
    EXPECT_FALSE(plain->setPosition(4, 0));
    EXPECT_TRUE(plain->setPosition(1, 2));
    plain->setColor(CColor(200, 100, 50, 128));
    CColor back;
    plain->getColor(back);
    // Passing through premultiplied form costs precision: at alpha 128, 200 becomes 100, and 100
    // converts back to 199. Alpha itself is not scaled, so it is compared exactly.
    EXPECT_NEAR(200, back.red, 2);
    EXPECT_NEAR(100, back.green, 2);
    EXPECT_EQ(128, back.alpha);
    plain->forget();

    // This reads the pixel written through the plain accessor, now without dividing the alpha back
    // out.
    CBitmapPixelAccess* premultiplied = CBitmapPixelAccess::create(&bitmap, true);
    premultiplied->setPosition(1, 2);
    premultiplied->getColor(back);
    EXPECT_NEAR(100, back.red, 2);  // 200 * 128 / 255
    premultiplied->forget();
    EXPECT_EQ(nullptr, CBitmapPixelAccess::create(nullptr));
}

TEST(GuiDrawingTest, GlobalAlphaAndAntialiasing) {
    Canvas c = canvas();
    c->setGlobalAlpha(0.5f);
    c->setFillColor(kBlackCColor);
    c->drawRect(CRect(0, 0, 10, 10), kDrawFilled);
    // Black at half opacity over white leaves half of 255, about 127, with a small tolerance for
    // rounding.
    EXPECT_NEAR(127, pixel(c->getBitmap(), 5, 5).red, 2);
    c->setGlobalAlpha(1);

    // An aliased diagonal has only two shades; an antialiased one has more.
    auto shades = [](CDrawMode mode) {
        Canvas d = canvas(20, 20);
        d->setDrawMode(mode);
        d->setFrameColor(kBlackCColor);
        d->drawLine(CPoint(0, 3), CPoint(20, 15));
        // Black on white gives only greys, so the red channel alone tells the shades apart, and
        // the size of the set is the number of different ones.
        std::set<int> s;
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 20; ++x)
                s.insert(pixel(d->getBitmap(), x, y).red);
        return s.size();
    };
    EXPECT_EQ(2u, shades(kAliasing));
    EXPECT_GT(shades(kAntiAliasing), 3u);
}

// Waveforms are drawn a pixel at a time: a point replaces its pixel with
// exactly what filling that pixel on a transparent image gives (colour and
// opacity, premultiplied, to the bit), follows the transformation, and
// leaves pixels outside the clip or the image alone.
TEST(GuiDrawingTest, APointSetsItsPixelAsFillingItWould) {
    auto premultiplied = [](CDrawContext& c, int x, int y) {
        // The cast is unchecked, so callers must pass an offscreen context, as every Canvas is.
        COffscreenContext& o = static_cast<COffscreenContext&>(c);
        // Premultiplied values are compared because converting back to plain colours would round,
        // most of all at very low alpha, and the comparison has to be exact.
        CBitmapPixelAccess* access = CBitmapPixelAccess::create(o.getBitmap(), true);
        access->setPosition(uint32_t(x), uint32_t(y));
        CColor color;
        access->getColor(color);
        access->forget();
        return color;
    };
    // The alphas cover opaque, half, the smallest step above zero, fully transparent and one below
    // opaque, where rounding differences would show.
    const CColor colours[] = {kRedCColor, CColor(200, 100, 50, 128), CColor(17, 250, 3, 1), CColor(90, 91, 92, 0),
                              CColor(255, 255, 255, 254)};
    for (const float opacity : {1.0f, 0.65f, 0.4f}) {
        for (const CColor& colour : colours) {
            SCOPED_TRACE(testing::Message() << int(colour.red) << " " << int(colour.alpha) << " at " << opacity);
            Canvas filled = canvas(12, 12);
            // The canvas starts white, so it is cleared first; otherwise the translucent fill
            // would blend with white and give a different pixel from the point.
            filled->clearRect(CRect(0, 0, 12, 12));
            filled->setGlobalAlpha(opacity);
            filled->setFillColor(colour);
            filled->drawRect(CRect(5, 7, 6, 8), kDrawFilled);
            Canvas pointed = canvas(12, 12);  // white: the point replaces, never blends
            pointed->setGlobalAlpha(opacity);
            // The position (5.6, 7.2) belongs to pixel (5, 7), the one the rectangle above fills.
            // Rounding to the nearest whole number would hit (6, 7) instead, which is why that
            // neighbour is checked for white.
            pointed->drawPoint(CPoint(5.6, 7.2), colour);
            EXPECT_EQ(premultiplied(*filled, 5, 7), premultiplied(*pointed, 5, 7));
            EXPECT_EQ(kWhiteCColor, pixel(pointed->getBitmap(), 6, 7));
        }
    }
    Canvas c = canvas(12, 12);
    {
        CDrawContext::Transform moved(*c, CGraphicsTransform().translate(3, 4));
        c->drawPoint(CPoint(1, 1), kBlueCColor);
        c->setClipRect(CRect(0, 0, 4, 4));
        // With the translation this is pixel (8, 9), inside the image but beyond the clip, which
        // ends at 7 across and 8 down on the canvas.
        c->drawPoint(CPoint(5, 5), kBlueCColor);  // outside the clip
        c->drawPoint(CPoint(-20, 30), kBlueCColor);  // outside the image
    }
    EXPECT_EQ(kBlueCColor, pixel(c->getBitmap(), 4, 5));
    EXPECT_EQ(kWhiteCColor, pixel(c->getBitmap(), 8, 9));
    // This is where the first point would have landed had the translation been ignored.
    EXPECT_EQ(kWhiteCColor, pixel(c->getBitmap(), 1, 1));
}

}  // namespace
