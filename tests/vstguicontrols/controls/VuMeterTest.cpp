// Level lamps and bar meters drawn from skin filmstrips: golden images of
// meters in both directions and of fading lamps, and the lit pixels
// measured for each level, including levels outside 0..1.

#include "../SkinFixture.h"

#include "support/GoldenImage.h"
#include "src/vstkit/ChannelVuMeter.h"
#include "vstguicontrols/controls/vuMeter/vuLed.h"
#include "vstguicontrols/controls/vuMeter/vuMeter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <vector>

using namespace Corvane;
using namespace VSTGUI;

namespace {

// Paints filmstrips of flat colours, has lamps and meters draw them on offscreen canvases, and
// reads the resulting pixels back. A test first writes the strips and the skin.properties that
// ties them to class names, then opens the skin, and then builds its controls, which take bitmap
// and size from it. Since each frame has one distinct colour, a pixel tells which frame, or which
// blend of two, it came from. The last test draws nothing: it passes peak data to the channel
// joins and reads back the level they show.
const CColor unlit(0x20, 0x20, 0x60);
const CColor lit(0xF0, 0x40, 0x10);
const CColor third(0x10, 0xE0, 0x10);

// One fixture serves two suite names through the aliases below: GuiVuMeterTest for the tests that
// compare golden images, VuMeterTest for the rest.
class VuFixture : public SkinTesting::SkinTest {
protected:
    // A strip of frames of width x height, frame i filled with colours[i].
    void writeStrip(const std::string& name, int width, int height, const std::vector<CColor>& colours) {
        // The strip is one frame wide and all frames high: two colours at 10 x 100 make a 10 x 200
        // image.
        COffscreenContext* context = COffscreenContext::create(width, height * int(colours.size()));
        // A failed ASSERT leaves only this helper, which therefore has to return void; the calling
        // test carries on with the failure recorded.
        ASSERT_NE(context, nullptr);
        for (size_t i = 0; i < colours.size(); ++i) {
            context->setFillColor(colours[i]);
            context->drawRect(CRect(0, double(i) * height, width, double(i + 1) * height), kDrawFilled);
        }
        // savePng is given a plain path, so the skin directory has to exist before the first strip
        // is saved.
        std::filesystem::create_directories(skin());
        ASSERT_TRUE(context->savePng(skin() + name));
        context->forget();
    }
    // A vertical strip (10 x 100 frames) on CustomClass and a horizontal one
    // (100 x 10 frames) on DragBox.
    void writeMeterSkin() {
        writeStrip("vertical.png", 10, 100, {unlit, lit});
        writeStrip("horizontal.png", 100, 10, {unlit, lit});
        // Both strips are on disk and named here before openSkin runs, so the skin finds them when
        // it loads.
        writeSkin("skin.properties",
                  "CustomClass.backgroundBitmap = vertical.png\nDragBox.backgroundBitmap = horizontal.png\n");
        openSkin();
    }
    // Moves the mouse area along with the view and keeps the size, so the frame height taken from
    // the strip still holds.
    static void moveTo(CView* view, double x, double y) {
        CRect r = view->getViewSize();
        r.moveTo(CPoint(x, y));
        view->setViewSize(r);
        view->setMouseableArea(r);
    }
    // The ranges exclude x1 and y1, so a 10-pixel meter at x is counted with x and x + 10.
    static int countPixels(CBitmap* image, int x0, int y0, int x1, int y1, const CColor& colour) {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                n += GuiTest::pixel(image, x, y) == colour;
        return n;
    }
    // Compares channel by channel with a little slack, since blending rounds and may miss the
    // computed colour by a step or so. The uint8_t channels are promoted to int, so the
    // differences can't wrap.
    static bool near(const CColor& a, const CColor& b, int tolerance = 3) {
        return std::abs(a.red - b.red) <= tolerance && std::abs(a.green - b.green) <= tolerance &&
               std::abs(a.blue - b.blue) <= tolerance;
    }
    // Gives the colour expected when over is laid on under with the given opacity. Unlit to lit at
    // 0.5: red 32 to 240 gives 136, green 32 to 64 gives 48, blue 96 to 16 gives 56.
    static CColor mix(const CColor& under, const CColor& over, double alpha) {
        auto m = [alpha](uint8_t u, uint8_t o) { return uint8_t(std::lround(u + (o - u) * alpha)); };
        return CColor(m(under.red, over.red), m(under.green, over.green), m(under.blue, over.blue));
    }
};

using GuiVuMeterTest = VuFixture;
using VuMeterTest = VuFixture;

const float levels[] = {0.f, 0.333f, 1.f, 2.f};
// Lit rows or columns out of 100 for the level at the same index: 0.333 lights 33, and 2 lights no
// more than 1 does.
const int litPixels[] = {0, 33, 100, 100};

TEST_F(GuiVuMeterTest, VerticalMetersLightFromTheBottom) {
    writeMeterSkin();
    // Four meters 10 wide, 20 apart and starting at 5 end exactly at 75.
    COffscreenContext* canvas = GuiTest::whiteCanvas(75, 100);
    std::vector<GenericVuMeter<CustomClassName>*> meters;
    for (int i = 0; i < 4; ++i) {
        auto* meter = new GenericVuMeter<CustomClassName>(nullptr, 0);
        moveTo(meter, 5 + 20 * i, 0);
        meter->setValue(levels[i]);
        EXPECT_TRUE(meter->isVertical());
        EXPECT_EQ(meter->getViewSize().getHeight(), 100);
        meter->draw(canvas);
        EXPECT_FALSE(meter->isDirty());
        meters.push_back(meter);
    }
    CBitmap* image = canvas->getBitmap();
    EXPECT_TRUE(GuiTest::matchesGolden(image, "vstguicontrols/golden/vu_meter_vertical"));
    for (int i = 0; i < 4; ++i) {
        const int x = 5 + 20 * i;
        EXPECT_EQ(countPixels(image, x, 0, x + 10, 100, lit), 10 * litPixels[i]) << levels[i];
        // With the lit count this adds up to all 1000 pixels of the meter, for example 330 and
        // 670, so no pixel may be blended or left white.
        EXPECT_EQ(countPixels(image, x, 0, x + 10, 100, unlit), 10 * (100 - litPixels[i])) << levels[i];
        // Only a partly lit meter has both colours, so the check of which end lights up is skipped
        // for empty and full ones.
        if (litPixels[i] > 0 && litPixels[i] < 100) {
            EXPECT_EQ(GuiTest::pixel(image, x, 99), lit);  // the bottom row is lit
            EXPECT_EQ(GuiTest::pixel(image, x, 0), unlit);
        }
    }
    for (auto* meter : meters)
        meter->forget();
    canvas->forget();
}

TEST_F(GuiVuMeterTest, HorizontalMetersLightFromTheLeft) {
    writeMeterSkin();
    // The vertical layout turned on its side: bars 10 high at y = 5, 25, 45 and 65 fill the 75
    // rows.
    COffscreenContext* canvas = GuiTest::whiteCanvas(100, 75);
    std::vector<GenericVuMeter<DragBoxName>*> meters;
    for (int i = 0; i < 4; ++i) {
        auto* meter = new GenericVuMeter<DragBoxName>(nullptr, 0);
        moveTo(meter, 0, 5 + 20 * i);
        meter->setValue(levels[i]);
        EXPECT_FALSE(meter->isVertical());
        meter->draw(canvas);
        meters.push_back(meter);
    }
    CBitmap* image = canvas->getBitmap();
    EXPECT_TRUE(GuiTest::matchesGolden(image, "vstguicontrols/golden/vu_meter_horizontal"));
    for (int i = 0; i < 4; ++i) {
        const int y = 5 + 20 * i;
        EXPECT_EQ(countPixels(image, 0, y, 100, y + 10, lit), 10 * litPixels[i]) << levels[i];
        if (litPixels[i] > 0 && litPixels[i] < 100) {
            EXPECT_EQ(GuiTest::pixel(image, 0, y), lit);  // the left column is lit
            EXPECT_EQ(GuiTest::pixel(image, 99, y), unlit);
        }
    }
    for (auto* meter : meters)
        meter->forget();
    canvas->forget();
}

TEST_F(GuiVuMeterTest, LampsFadeAcrossTheirFrames) {
    writeStrip("two.png", 20, 20, {unlit, lit});
    // The strip is 30 pixels high, so the three-frame lamp below comes out 10 high, half the
    // height of the other.
    writeStrip("three.png", 20, 10, {unlit, lit, third});
    writeSkin("skin.properties",
              "CustomClass.backgroundBitmap = two.png\nTextLink.backgroundBitmap = three.png\n");
    openSkin();
    COffscreenContext* canvas = GuiTest::whiteCanvas(50, 20);
    auto* two = new GenericVuLed<CustomClassName>(2, nullptr, 0);
    auto* three = new GenericVuLed<TextLinkName>(3, nullptr, 0);
    // Placed beside the first lamp, since both would otherwise draw over each other at the origin.
    moveTo(three, 25, 0);
    EXPECT_EQ(three->getViewSize().getHeight(), 10);
    EXPECT_EQ(three->getNumFrames(), 3);
    two->setValue(0.5f);
    three->setValue(0.5f);
    two->draw(canvas);
    three->draw(canvas);
    CBitmap* image = canvas->getBitmap();
    EXPECT_TRUE(GuiTest::matchesGolden(image, "vstguicontrols/golden/vu_leds"));
    // Two frames leave one step between them, so 0.5 is an even blend of both.
    EXPECT_TRUE(near(GuiTest::pixel(image, 10, 10), mix(unlit, lit, 0.5)));
    // Three frames at 0.5: exactly the middle frame.
    EXPECT_TRUE(near(GuiTest::pixel(image, 35, 5), lit));
    // Row 15 lies below the 10-pixel lamp; ink here would mean that a neighbouring frame of the
    // strip had leaked in.
    EXPECT_EQ(GuiTest::pixel(image, 35, 15), kWhiteCColor);
    two->forget();
    three->forget();
    canvas->forget();
}

TEST_F(VuMeterTest, LampLevelsOutsideTheRangeAreClamped) {
    writeStrip("two.png", 10, 10, {unlit, lit});
    writeStrip("three.png", 10, 10, {unlit, lit, third});
    writeSkin("skin.properties",
              "CustomClass.backgroundBitmap = two.png\nTextLink.backgroundBitmap = three.png\n");
    openSkin();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // The position on the strip is level x (frames - 1). With three frames, 0.25 gives 0.5,
    // halfway from the first to the second, and 0.75 gives 1.5, halfway from the second to the
    // third. Finite levels stop at the nearest end, but NaN and both infinities count as 0, so
    // even +infinity stays dark.
    const struct {
        float level;
        CColor two;    // a two-frame lamp
        CColor three;  // a three-frame lamp
    } cases[] = {
        {0.f, unlit, unlit},
        {0.25f, mix(unlit, lit, 0.25), mix(unlit, lit, 0.5)},
        {0.75f, mix(unlit, lit, 0.75), mix(lit, third, 0.5)},
        {1.f, lit, third},
        {2.f, lit, third},
        {-1.f, unlit, unlit},
        {nan, unlit, unlit},
        {inf, unlit, unlit},
        {-inf, unlit, unlit},
    };
    auto* two = new GenericVuLed<CustomClassName>(2, nullptr, 0);
    auto* three = new GenericVuLed<TextLinkName>(3, nullptr, 0);
    for (const auto& c : cases) {
        two->setValue(c.level);
        three->setValue(c.level);
        // NaN fails any comparison, so this pair also shows that it was not stored as the value.
        EXPECT_GE(two->getValue(), 0.f) << c.level;
        EXPECT_LE(two->getValue(), 1.f) << c.level;
        COffscreenContext* canvas = GuiTest::whiteCanvas(10, 10);
        two->draw(canvas);
        EXPECT_TRUE(near(GuiTest::pixel(canvas->getBitmap(), 5, 5), c.two)) << c.level;
        // Drawn over the first lamp on the same canvas, so the lamp has to cover what lies beneath
        // for the sample to match.
        three->draw(canvas);
        EXPECT_TRUE(near(GuiTest::pixel(canvas->getBitmap(), 5, 5), c.three)) << c.level;
        canvas->forget();
    }
    two->forget();
    three->forget();
}

TEST_F(VuMeterTest, OneFrameLampsAndFramelessStripsDrawTheirOnlyFrame) {
    writeStrip("one.png", 10, 10, {lit});
    writeSkin("skin.properties", "CustomClass.backgroundBitmap = one.png\n");
    openSkin();
    // Counts below one are raised to one, which makes the whole strip the frame and avoids a size
    // computed from zero or negative frames.
    for (int frames : {1, 0, -3}) {
        auto* lamp = new GenericVuLed<CustomClassName>(frames, nullptr, 0);
        EXPECT_EQ(lamp->getNumFrames(), 1) << frames;
        EXPECT_EQ(lamp->getViewSize(), CRect(0, 0, 10, 10)) << frames;
        for (float level : {0.f, 0.5f, 1.f}) {
            lamp->setValue(level);
            // Two pixels larger than the lamp each way, so that the sample at (11, 11) falls
            // outside it.
            COffscreenContext* canvas = GuiTest::whiteCanvas(12, 12);
            lamp->draw(canvas);
            EXPECT_EQ(GuiTest::pixel(canvas->getBitmap(), 5, 5), lit) << frames << " " << level;
            EXPECT_EQ(GuiTest::pixel(canvas->getBitmap(), 11, 11), kWhiteCColor) << frames << " " << level;
            canvas->forget();
        }
        lamp->forget();
    }
}

TEST_F(VuMeterTest, WithoutABitmapNothingIsDrawn) {
    // The class has an entry in the skin but no bitmap, so both controls are built without a
    // strip.
    writeSkin("skin.properties", "CustomClass.position = (2, 3)\n");
    openSkin();
    auto* meter = new GenericVuMeter<CustomClassName>(nullptr, 0);
    auto* lamp = new GenericVuLed<CustomClassName>(2, nullptr, 0);
    EXPECT_TRUE(meter->isVertical());
    COffscreenContext* canvas = GuiTest::whiteCanvas(20, 20);
    for (AbstractBitmapBox* box : std::vector<AbstractBitmapBox*>{meter, lamp}) {
        box->setValue(0.7f);
        box->draw(canvas);
        // The dirty flag must drop even when nothing was painted, or the view would keep asking to
        // be redrawn.
        EXPECT_FALSE(box->isDirty());
    }
    EXPECT_TRUE(GuiTest::inkBounds(canvas->getBitmap(), kWhiteCColor, 1).isEmpty());
    canvas->forget();
    meter->forget();
    lamp->forget();
}

TEST_F(VuMeterTest, MeterLevelsAreCappedAndNeverMoveTheFrame) {
    writeMeterSkin();
    auto* meter = new GenericVuMeter<CustomClassName>(nullptr, 0);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        float level;
        float value;
    } cases[] = {{0.5f, 0.5f}, {1.f, 1.f}, {7.f, 1.f}, {-0.5f, 0.f}, {nan, 0.f},
                 {std::numeric_limits<float>::infinity(), 0.f}};
    for (const auto& c : cases) {
        // Cleared for each case so that the check below sees this setValue alone. Some cases store
        // the value already held, such as 7 after 1 or NaN after -0.5, and must mark the meter
        // dirty all the same.
        meter->setDirty(false);
        meter->setValue(c.level);
        EXPECT_EQ(meter->getValue(), c.value) << c.level;
        // A meter's level sets how much of it is lit; it must not pick a frame, as the value of a
        // lamp does.
        EXPECT_EQ(meter->getCurrentFrame(), 0) << c.level;
        EXPECT_TRUE(meter->isDirty()) << c.level;
    }
    meter->forget();
}

TEST_F(VuMeterTest, AMeterOnAStripOfOtherThanTwoFramesShowsItsFirstFrame) {
    writeMeterSkin();
    auto* meter = new GenericVuMeter<CustomClassName>(nullptr, 0);
    meter->setViewSize(CRect(0, 0, 10, 50));  // four frames of the 200-pixel strip
    // The frame count doesn't rest on the resize alone: it is worked out again here from the new
    // height, 200 / 50 = 4.
    meter->recomputeNumFrames();
    ASSERT_EQ(meter->getNumFrames(), 4);
    // Full level, so a meter that still treated the strip as an unlit and lit pair would show lit
    // pixels.
    meter->setValue(1.f);
    COffscreenContext* canvas = GuiTest::whiteCanvas(10, 100);
    meter->draw(canvas);
    CBitmap* image = canvas->getBitmap();
    EXPECT_EQ(countPixels(image, 0, 0, 10, 50, unlit), 500);
    EXPECT_EQ(GuiTest::pixel(image, 5, 75), kWhiteCColor);
    canvas->forget();
    meter->forget();
}

TEST_F(VuMeterTest, ChannelJoinsShowTheProvidersPeaksWithinTheirRange) {
    writeMeterSkin();
    ChannelVuMeter<CustomClassName> meter;
    ChannelVuLed<CustomClassName> lamp(2);
    VuMeterProcessor::VuMeterData data(2);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The shown level is the chosen channel's peak times the gain, held to 0..1: 0.5 x 1.5 gives
    // 0.75. A NaN in either factor shows 0.
    const struct {
        float left, right;
        long channel;
        float gain;
        float shown;
    } cases[] = {
        {2.f, 0.f, 0, 1.f, 1.f},   // a peak above full scale shows full
        {0.f, 0.5f, 1, 1.f, 0.5f},
        {0.f, 0.5f, 1, 1.5f, 0.75f},
        {0.5f, 0.5f, 2, 1.f, 0.f},  // channels outside the provider's read 0
        {0.5f, 0.5f, -1, 1.f, 0.f},
        {nan, 0.f, 0, 1.f, 0.f},
        {0.5f, 0.f, 0, nan, 0.f},
    };
    for (const auto& c : cases) {
        for (ChannelVuMeterBase* join : std::vector<ChannelVuMeterBase*>{&meter, &lamp}) {
            join->channelIndex = c.channel;
            join->gain = c.gain;
            // Starts each case from 0 so that the level left by the one before can't affect the
            // result.
            join->setVu(0.f);
            data.values[0] = c.left;
            data.values[1] = c.right;
            data.silent = false;
            join->vuMeterUpdated(nullptr, data);
            EXPECT_FLOAT_EQ(join->getVu(), c.shown) << c.left << " " << c.right << " channel " << c.channel;
        }
    }
    // A silent update drops both at once.
    data.silent = true;
    meter.vuMeterUpdated(nullptr, data);
    lamp.vuMeterUpdated(nullptr, data);
    EXPECT_EQ(meter.getVu(), 0.f);
    EXPECT_EQ(lamp.getVu(), 0.f);
}

}  // namespace
