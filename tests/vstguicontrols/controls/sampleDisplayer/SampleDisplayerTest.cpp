// Cached sample views: the provider chain (one channel of an interleaved
// source, a window reduced to one peak per column), the offscreen cache,
// stacked channels drawn with two-sided peaks, the active area's drags and
// the deformer's road from press to release.

#include "../../SkinFixture.h"

#include "platform/vstgui/cframe.h"
#include "src/vstkit/audioDsp/RandomGenerator.h"
#include "support/GoldenImage.h"
#include "vstguicontrols/controls/customPanel/customPanelItemControl.h"
#include "vstguicontrols/controls/sampleDisplayer/curveDisplayerWithActiveArea.h"
#include "vstguicontrols/controls/sampleDisplayer/deformableVisualizer.h"
#include "vstguicontrols/controls/sampleDisplayer/sampleChannelProvider.h"
#include "vstguicontrols/controls/sampleDisplayer/sampleDisplayAdapter.h"
#include "vstguicontrols/controls/sampleDisplayer/sampleDisplayer.h"
#include "vstguicontrols/controls/scrollbar.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

using namespace Corvane;
using namespace VSTGUI;

namespace {

// Interleaved values with a channel count and a values range; remembers the
// peak modes it was given.
class Values : public SampleProvider {
public:
    Values(std::vector<float> v, int channels = 1) : values(std::move(v)), channels(channels) {}
    std::size_t getNumberOfSamples() const override { return values.size(); }
    float getSample(std::size_t i) const override { return i < values.size() ? values[i] : 0.f; }
    int getNumChannels() const override { return channels; }
    int getValuesRange() const override { return range; }
    void setPeakComputationMode(PeakComputationMode m) override {
        SampleProvider::setPeakComputationMode(m);
        modes.push_back(m);
    }
    std::vector<float> values;
    int channels;
    int range = kRangeBipolar;
    std::vector<int> modes;
};

std::vector<float> ramp(std::size_t n) {
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = float(i);
    return v;
}

TEST(SampleChainTest, ChannelProviderReadsOneChannel) {
    Values source(ramp(10), 2);
    SampleChannelProvider channel;
    EXPECT_EQ(channel.getNumberOfSamples(), 0u);  // no source
    EXPECT_EQ(channel.getSample(0), 0.f);
    channel.source = &source;
    channel.numChannels = 2;
    channel.setCurrentChannel(1);
    struct Case {
        std::size_t index;
        float value;
    } cases[] = {{0, 1.f}, {2, 5.f}, {4, 9.f}, {5, 0.f}, {std::numeric_limits<std::size_t>::max(), 0.f}};
    EXPECT_EQ(channel.getNumberOfSamples(), 5u);
    for (const Case& c : cases)
        EXPECT_EQ(channel.getSample(c.index), c.value) << c.index;
    // Peaks over the channel's values only, runs cut at its end.
    struct Run {
        std::size_t start, count;
        SampleProvider::PeakComputationMode mode;
        float peak;
    } runs[] = {
        {0, 2, SampleProvider::kAbsolutePeaks, 3.f},
        {3, 100, SampleProvider::kAbsolutePeaks, 9.f},
        {0, std::numeric_limits<std::size_t>::max(), SampleProvider::kPositivePeaks, 9.f},
        {0, 5, SampleProvider::kNegativePeaks, 0.f},
        {5, 3, SampleProvider::kAbsolutePeaks, 0.f},
        {2, 0, SampleProvider::kAbsolutePeaks, 0.f},
    };
    for (const Run& r : runs) {
        channel.setPeakComputationMode(r.mode);
        EXPECT_EQ(channel.getPeakSample(r.start, r.count), r.peak) << r.start << " " << r.count << " " << r.mode;
    }
    channel.setPeakComputationMode(SampleProvider::kAbsolutePeaks);
    // Channels outside 0 .. count - 1 leave the current one.
    for (int bad : {2, -1, 1000}) {
        channel.setCurrentChannel(bad);
        EXPECT_EQ(channel.getCurrentChannel(), 1) << bad;
    }
    // A count of 0 channels reads as one value; a negative one as one channel.
    channel.numChannels = 0;
    EXPECT_EQ(channel.getNumberOfSamples(), 1u);
    channel.numChannels = -3;
    EXPECT_EQ(channel.getNumberOfSamples(), 10u);
    EXPECT_EQ(channel.getSample(9), 9.f);
}

TEST(SampleChainTest, AdapterShowsOnePeakPerBlockOfItsWindow) {
    Values source(ramp(40));
    SampleDisplayAdapter adapter(&source);
    adapter.numberOfPoints = 6;
    adapter.samplesPerPoint = 4;
    adapter.startPoint = 3;
    EXPECT_EQ(adapter.getNumberOfSamples(), 6u);
    struct Case {
        int64_t start;
        std::size_t point;
        float value;
    } cases[] = {
        {3, 0, 15.f},   // values 12 .. 15
        {3, 6, 39.f},   // 36 .. 39, the last block
        {3, 7, 0.f},    // past the end of the source
        {-2, 0, 0.f},   // before its start
        {-2, 1, 0.f},
        {-2, 2, 3.f},   // the first block
        {std::numeric_limits<int64_t>::max(), 1, 0.f},  // no overflow, past the end
        {std::numeric_limits<int64_t>::min(), 5, 0.f},
    };
    for (const Case& c : cases) {
        adapter.startPoint = c.start;
        EXPECT_EQ(adapter.getSample(c.point), c.value) << c.start << " " << c.point;
    }
    adapter.startPoint = 0;
    adapter.samplesPerPoint = std::numeric_limits<uint64_t>::max();
    EXPECT_EQ(adapter.getSample(1), 0.f);
    adapter.samplesPerPoint = 0;  // counts as 1
    EXPECT_EQ(adapter.getSample(7), 7.f);
}

TEST(SampleChainTest, PeakModeGoesDownTheChainAndEachLinkSearchesInIt) {
    // Channel 0: 1, -3, 2, -1; channel 1: 0.5 throughout.
    Values source({1.f, 0.5f, -3.f, 0.5f, 2.f, 0.5f, -1.f, 0.5f}, 2);
    SampleChannelProvider channel;
    channel.source = &source;
    channel.numChannels = 2;
    SampleDisplayAdapter adapter(&channel);
    adapter.numberOfPoints = 1;
    adapter.samplesPerPoint = 4;
    EXPECT_EQ(adapter.getSample(0), -3.f);  // largest magnitude by default
    adapter.setPeakComputationMode(SampleProvider::kPositivePeaks);
    EXPECT_EQ(channel.getPeakComputationMode(), SampleProvider::kPositivePeaks);
    EXPECT_EQ(source.getPeakComputationMode(), SampleProvider::kPositivePeaks);
    EXPECT_EQ(adapter.getSample(0), 2.f);
    adapter.setPeakComputationMode(SampleProvider::kNegativePeaks);
    EXPECT_EQ(adapter.getSample(0), -3.f);
    adapter.setCurrentChannel(1);
    EXPECT_EQ(channel.getCurrentChannel(), 1);
    EXPECT_EQ(adapter.getNumChannels(), 2);
    EXPECT_EQ(adapter.getSample(0), 0.f);  // no negative value in channel 1
}

TEST(SampleChainTest, SourcesWithoutEditsReportNone) {
    struct Plain : ISampleDataProviderInterface {
        int getNumWaveforms() override { return 1; }
        SampleProvider* getWaveformProvider(int, int, int) override { return nullptr; }
        std::string getWaveformName(int) override { return "w"; }
    } plain;
    std::function<float(float)> undeformed = [](float) { return 1.f; };
    EXPECT_EQ(plain.getNumDeformers(), 0);
    EXPECT_EQ(plain.getDeformerName(3), "");
    plain.setDeformerID(5);
    EXPECT_EQ(plain.getDeformerID(), 0);
    EXPECT_EQ(plain.createDeformer(), 0);
    EXPECT_FALSE(plain.deformerStart(0.5f, 0.5f));
    EXPECT_FALSE(plain.deformerMove(0.5f, 0.5f));
    EXPECT_FALSE(plain.deformerEnd(0.5f, 0.5f));
    EXPECT_FALSE(plain.deformerCanGetSample());
    EXPECT_EQ(plain.deformerGetSample(0.5f, undeformed), 0.f);
}

// The composition the instrument's waveform item is built on, with a
// deformer chosen by the test.
using AreaView = CurveDisplayerWithActiveArea<SampleDisplayer<CustomClassName>>;
using ItemBase = DeformableVisualizer<CustomPanelItemControl<AreaView>>;

class SampleView : public ItemBase {
public:
    explicit SampleView(const CRect& size) : ItemBase("wave", -1) {
        setViewSize(size);
        setMouseableArea(size);
    }
    ICurveDisplayer::Deformer* createDeformer(const CButtonState&) override { return makeDeformer(); }
    void applyDeformer() override { ++applied; }
    bool drawCurveUsingPositiveAndNegativePeaks() const override { return peaks; }
    void drawOffscreen(COffscreenContext* context) override {
        ++renders;
        ItemBase::drawOffscreen(context);
    }
    void activeAreaStartChanged(float v) override { heard.push_back({'s', v}); }
    void activeAreaEndChanged(float v) override { heard.push_back({'e', v}); }
    void activeAreaLengthChanged() override { heard.push_back({'l', 0.f}); }

    std::function<ICurveDisplayer::Deformer*()> makeDeformer = [] { return nullptr; };
    bool peaks = false;
    int applied = 0;
    int renders = 0;
    std::vector<std::pair<char, float>> heard;
    using ItemBase::deformer;
};

class SampleViewTest : public SkinTesting::SkinTest {
protected:
    void TearDown() override {
        if (image)
            image->forget();
        if (frame)
            frame->forget();
        SkinTesting::SkinTest::TearDown();
    }
    CFrame* openFrame(double w, double h) {
        frame = new CFrame(CRect(0, 0, w, h), nullptr);
        EXPECT_TRUE(frame->open(nullptr, PlatformType::kOffscreen));
        frame->setBackgroundColor(kWhiteCColor);
        return frame;
    }
    CBitmap* render() {
        if (image)
            image->forget();
        image = frame->renderToBitmap();
        return image;
    }
    CFrame* frame = nullptr;
    CBitmap* image = nullptr;
};

TEST_F(SampleViewTest, CacheIsBuiltOnceInAFrameAndRebuiltWhenDroppedOrResized) {
    openSkin();
    auto* view = new SampleView(CRect(10, 10, 110, 50));
    COffscreenContext* canvas = GuiTest::whiteCanvas(120, 60);
    // Not in a frame: nothing drawn, clean, no cache.
    view->setDirty(true);
    view->draw(canvas);
    EXPECT_FALSE(view->isDirty());
    EXPECT_FALSE(view->hasOffscreenCache());
    EXPECT_EQ(view->renders, 0);
    canvas->forget();

    openFrame(120, 60)->addView(view);
    view->setViewSize(CRect(10, 10, 10, 50));  // width 0
    render();
    EXPECT_EQ(view->renders, 0);
    view->setViewSize(CRect(10, 10, 110, 50));
    render();
    render();
    EXPECT_EQ(view->renders, 1);
    EXPECT_TRUE(view->hasOffscreenCache());
    view->setScroll(0.5f, nullptr);  // scrolling drops the cache
    EXPECT_EQ(view->getScroll(), 0.5f);
    EXPECT_FALSE(view->hasOffscreenCache());
    render();
    EXPECT_EQ(view->renders, 2);
    view->setViewSize(CRect(10, 10, 60, 30));  // a resized view renders anew
    render();
    EXPECT_EQ(view->renders, 3);
    render();
    EXPECT_EQ(view->renders, 3);
}

// The cache holds the look it was drawn in: when the pointer comes over the
// view (or leaves it) the curve is drawn anew in the look of that moment,
// not blitted in the one before.
TEST_F(SampleViewTest, TheCacheFollowsTheLookOfTheMoment) {
    writeSkin("skin.properties", "CustomClass.fillColor = #3080FF\nCustomClass.fillColor.hover = #FF8000\n");
    openSkin();
    Values source(std::vector<float>(40, 0.5f));
    auto* view = new SampleView(CRect(0, 0, 40, 20));
    view->sampleProvider = &source;
    openFrame(40, 20)->addView(view);
    // The fill under the curve (0.5 of a -1 .. 1 range), above the zero
    // line: blue in the plain look, orange in the hover look.
    auto fill = [&] {
        const CColor c = GuiTest::pixel(render(), 20, 7);
        return c.blue > c.red ? "plain" : c.red > c.blue ? "hover" : "neither";
    };
    EXPECT_STREQ(fill(), "plain");
    CPoint where(20, 7);
    view->onMouseEntered(where, CButtonState());
    EXPECT_STREQ(fill(), "hover");
    view->onMouseExited(where, CButtonState());
    EXPECT_STREQ(fill(), "plain");
    EXPECT_EQ(view->renders, 3);
    render();
    EXPECT_EQ(view->renders, 3) << "an unchanged look keeps its cache";
}

// A view larger than any bitmap (a waveform item 32,000 pixels square)
// gets no cache: it draws nothing and asks for no memory, and draws again
// once it has a size a bitmap can hold.
TEST_F(SampleViewTest, AViewLargerThanAnyBitmapDrawsNothing) {
    writeSkin("skin.properties", "CustomClass.fillColor = #3080FF\nCustomClass.fillWithGradient = 1\n");
    openSkin();
    auto* view = new SampleView(CRect(0, 0, 32000, 32000));
    openFrame(120, 60)->addView(view);
    render();
    EXPECT_EQ(view->renders, 0);
    EXPECT_FALSE(view->hasOffscreenCache());
    view->setViewSize(CRect(0, 0, 32000, 100));
    render();
    EXPECT_EQ(view->renders, 1);
    EXPECT_TRUE(view->hasOffscreenCache());
}

TEST_F(SampleViewTest, TheSkinnedScrollbarScrollsASampleDisplay) {
    openSkin();
    auto* view = new SampleView(CRect(0, 0, 100, 40));
    auto* bar = new Scrollbar<ScrollingPlatformViewScrollbarName>(CRect(0, 40, 100, 50), nullptr, 0,
                                                                  CScrollbar::kHorizontal, CRect(0, 0, 400, 10));
    bar->setScrollable(view);
    openFrame(100, 50);
    frame->addView(view);
    frame->addView(bar);
    render();
    EXPECT_EQ(view->renders, 1);
    // The wheel moves the bar; the display follows and draws its new window.
    CPoint where(50, 45);
    bar->onWheel(where, kMouseWheelAxisX, -2.f, 0);
    EXPECT_FLOAT_EQ(view->getScroll(), bar->getValue());
    EXPECT_GT(view->getScroll(), 0.f);
    EXPECT_FALSE(view->hasOffscreenCache());
    render();
    EXPECT_EQ(view->renders, 2);
    // Any change of the bar's value reaches the display, a drag's as well.
    bar->setValue(1.f);
    bar->valueChanged();
    EXPECT_EQ(view->getScroll(), 1.f);
    render();
    EXPECT_EQ(view->renders, 3);
}

TEST_F(SampleViewTest, ColumnsFollowTheOffsetAndBareCurvesLetPressesThrough) {
    writeSkin("skin.properties", "CustomClass.offset = 10x0\n");
    openSkin();
    SampleView* view = new SampleView(CRect(0, 0, 100, 20));
    EXPECT_EQ(view->getNumberOfPixels(), 80);
    view->setViewSize(CRect(0, 0, 20, 20));
    EXPECT_EQ(view->getNumberOfPixels(), 0);
    CurveDisplayer<CustomClassName>* bare = view;
    CPoint where(5, 5);
    EXPECT_EQ(bare->CurveDisplayer<CustomClassName>::onMouseDown(where, CButtonState(kLButton)),
              kMouseEventNotHandled);
    view->forget();
}

TEST_F(SampleViewTest, SingleAndTwoPassDrawsSetTheirPeakModes) {
    openSkin();
    Values source(std::vector<float>(40, 0.5f));
    auto* view = new SampleView(CRect(0, 0, 40, 20));
    view->sampleProvider = &source;
    openFrame(40, 20)->addView(view);
    struct Case {
        bool peaks;
        int range;
        std::vector<int> modes;
    } cases[] = {
        {true, SampleProvider::kRangeBipolar, {0, 1}},
        {false, SampleProvider::kRangeUnipolar, {2}},  // not the 1 the draw before left
        {true, SampleProvider::kRangeUnipolar, {0}},
        {true, SampleProvider::kRangeNegative, {1}},
        {true, 7, {}},
    };
    for (const Case& c : cases) {
        view->peaks = c.peaks;
        source.range = c.range;
        source.modes.clear();
        view->dropOffscreenCache();
        render();
        EXPECT_EQ(source.modes, c.modes) << c.peaks << " " << c.range;
    }
}

TEST_F(SampleViewTest, StackedChannelsTakeOneBandEach) {
    // Two views: stereo (+0.8 left, -0.8 right) with two-sided gradient
    // peaks and an active area; four channels, each k at (k + 1) / 4.
    writeSkin("skin.properties",
              "CustomClass.fillColor = #2060A0\n"
              "CustomClass.fillColorGradientEnd = #E0F0FF\n"
              "CustomClass.fillWithGradient = true\n"
              "CustomClass.gradientRandomization = 0.3\n"
              "CustomClass.curveColor = #102040\n"
              "CustomClass.borderColor = #000000\n");
    openSkin();
    std::vector<float> stereo, quad;
    for (int i = 0; i < 120; ++i) {
        const float shape = float(i % 40) / 40.f;
        stereo.push_back(0.8f * shape);
        stereo.push_back(-0.8f * shape);
        for (int k = 0; k < 4; ++k)
            quad.push_back(float(k + 1) / 4.f * (i % 2 ? -1.f : 1.f));
    }
    Values two(stereo, 2), four(quad, 4);
    SampleChannelProvider channels2, channels4;
    channels2.source = &two;
    channels2.numChannels = 2;
    channels4.source = &four;
    channels4.numChannels = 4;
    SampleDisplayAdapter adapter2(&channels2), adapter4(&channels4);
    adapter2.numberOfPoints = adapter4.numberOfPoints = 120;
    auto* a = new SampleView(CRect(0, 0, 120, 60));
    auto* b = new SampleView(CRect(0, 64, 120, 144));
    a->sampleProvider = &adapter2;
    b->sampleProvider = &adapter4;
    a->peaks = b->peaks = true;
    a->activeAreaColor = CColor(255, 0, 0, 80);
    a->activeAreaStart = 0.5f;
    a->activeAreaEnd = 0.75f;
    openFrame(120, 144);
    frame->addView(a);
    frame->addView(b);
    RandomGenerator::randseed = 777u;
    CBitmap* shot = render();
    EXPECT_TRUE(GuiTest::matchesGolden(shot, "vstguicontrols/golden/sample_bands", 6, 8));

    // Ink rows of one column within [y0, y1).
    auto inkRows = [&](int x, int y0, int y1) {
        std::vector<int> rows;
        for (int y = y0; y < y1; ++y)
            if (GuiTest::pixel(shot, x, y) != kWhiteCColor)
                rows.push_back(y);
        return rows;
    };
    // Stereo, column 30 (0.8 x 30/40 = 0.6): the left channel fills up
    // from its zero line (y 15) inside the top band only, the right one
    // down from y 45 inside the bottom band.
    std::vector<int> top = inkRows(30, 1, 29), bottom = inkRows(30, 31, 59);
    ASSERT_FALSE(top.empty());
    ASSERT_FALSE(bottom.empty());
    EXPECT_NEAR(top.front(), 15 - 0.6 * 15, 1.5);
    EXPECT_GE(top.back(), 14);
    EXPECT_LE(top.back(), 16);
    // (the right channel's positive pass is its zero line, drawn smoothed)
    EXPECT_GE(bottom.front(), 43) << ::testing::PrintToString(bottom);
    EXPECT_LE(bottom.front(), 46);
    EXPECT_NEAR(bottom.back(), 45 + 0.6 * 15, 2);
    // Four bands of 20 rows: channel k reaches (k + 1) / 4 of its half band
    // above and below its zero line (band middle 64 + 10 + 20 k).
    for (int k = 0; k < 4; ++k) {
        const int middle = 64 + 10 + 20 * k;
        std::vector<int> rows = inkRows(60, middle - 10 + 1, middle + 10);
        ASSERT_FALSE(rows.empty()) << k;
        EXPECT_NEAR(rows.front(), middle - (k + 1) / 4.0 * 10, 1.5) << k;
        EXPECT_NEAR(rows.back(), middle + (k + 1) / 4.0 * 10, 1.5) << k;
    }
    // The active area tints the white above the curve in x 0.5 .. 0.75.
    const CColor tinted = GuiTest::pixel(shot, 70, 5), plain = GuiTest::pixel(shot, 100, 5);
    EXPECT_EQ(plain, kWhiteCColor);
    EXPECT_GT(tinted.red, tinted.blue);
    EXPECT_LT(tinted.blue, 255);
    // A provider of no channels draws the box and no curve.
    Values none({1.f, 1.f}, 0);
    b->sampleProvider = &none;
    b->dropOffscreenCache();
    shot = render();
    EXPECT_TRUE(inkRows(60, 66, 142).empty());
}

TEST_F(SampleViewTest, ActiveAreaDrags) {
    openSkin();
    // 101 columns: x value v lies at pixel 100 v.
    struct Drag {
        const char* what;
        float start, end;
        double press, move;
        int32_t buttons;
        int mode;
        float newStart, newEnd;
    } drags[] = {
        {"centre drags the whole", 0.4f, 0.6f, 50, 60, kLButton, 2, 0.5f, 0.7f},
        {"near the start", 0.4f, 0.6f, 42, 30, kLButton, 1, 0.3f, 0.6f},
        {"modifiers do not matter", 0.4f, 0.6f, 58, 90, kLButton | kShift, 3, 0.4f, 0.9f},
        {"short area: a tie picks the end", 0.5f, 0.51f, 50.5, 70, kLButton, 3, 0.5f, 0.7f},
        {"centre stops at the right", 0.8f, 0.9f, 85, 200, kLButton, 2, 0.9f, 1.0f},
        {"centre stops at the left", 0.1f, 0.3f, 20, -50, kLButton, 2, 0.f, 0.2f},
        {"start past the end", 0.2f, 0.4f, 20, 90, kLButton, 1, 0.4f, 0.4f},
        {"end before the start", 0.2f, 0.4f, 40, 5, kLButton, 3, 0.2f, 0.2f},
    };
    for (const Drag& d : drags) {
        auto* view = new SampleView(CRect(0, 0, 101, 20));
        view->activeAreaStart = d.start;
        view->activeAreaEnd = d.end;
        CPoint press(d.press, 5), move(d.move, 5);
        EXPECT_EQ(view->AreaView::onMouseDown(press, CButtonState(d.buttons)), kMouseEventHandled) << d.what;
        EXPECT_EQ(view->dragMode, d.mode) << d.what;
        EXPECT_EQ(view->onMouseMoved(move, CButtonState(d.buttons)), kMouseEventHandled) << d.what;
        EXPECT_NEAR(view->activeAreaStart, d.newStart, 1e-5) << d.what;
        EXPECT_NEAR(view->activeAreaEnd, d.newEnd, 1e-5) << d.what;
        view->forget();
    }
    auto* view = new SampleView(CRect(0, 0, 101, 20));
    view->activeAreaStart = 0.4f;
    view->activeAreaEnd = 0.6f;
    CPoint where(42, 5);
    // The hooks: an edge tells its change and the length; the centre both ends.
    view->AreaView::onMouseDown(where, CButtonState(kLButton));
    ASSERT_EQ(view->heard.size(), 2u);
    EXPECT_EQ(view->heard[0].first, 's');
    EXPECT_EQ(view->heard[1].first, 'l');
    view->heard.clear();
    where = CPoint(50, 5);
    view->AreaView::onMouseDown(where, CButtonState(kLButton));
    ASSERT_EQ(view->heard.size(), 2u);
    EXPECT_EQ(view->heard[0].first, 's');
    EXPECT_EQ(view->heard[1].first, 'e');
    // A right press is taken without wanting more, and changes nothing.
    const float start = view->activeAreaStart;
    where = CPoint(90, 5);
    EXPECT_EQ(view->ItemBase::onMouseDown(where, CButtonState(kRButton)),
              kMouseDownEventHandledButDontNeedMovedOrUpEvents);
    EXPECT_EQ(view->dragMode, 0);
    EXPECT_EQ(view->activeAreaStart, start);
    // A hidden area is not editable.
    view->activeAreaVisible = false;
    where = CPoint(90, 5);
    view->makeDeformer = [] { return nullptr; };
    EXPECT_EQ(view->AreaView::onMouseDown(where, CButtonState(kLButton)),
              kMouseDownEventHandledButDontNeedMovedOrUpEvents);
    EXPECT_EQ(view->activeAreaStart, start);
    view->forget();
}

// Records what the visualizer feeds it; deforms by adding 10.
class Recorder : public ICurveDisplayer::Deformer {
public:
    explicit Recorder(std::vector<std::pair<float, float>>* fed) : fed(fed) {}
    void start(float x, float y) override { fed->push_back({x, y}); }
    void process(float x, float y) override { fed->push_back({x, y}); }
    float getSample(float x, std::function<float(float)>& undeformed) const override { return undeformed(x) + 10.f; }
    std::vector<std::pair<float, float>>* fed;
};

TEST_F(SampleViewTest, DeformerRunsFromLeftPressToRelease) {
    openSkin();
    Values source(ramp(11));
    auto* view = new SampleView(CRect(20, 30, 31, 51));  // 11 columns, 21 rows
    view->sampleProvider = &source;
    openFrame(60, 60)->addView(view);
    EXPECT_EQ(view->getSample(0.5f), 5.f);
    EXPECT_EQ(view->getSample(1.f), 10.f);
    EXPECT_EQ(view->getSample(-0.5f), 0.f);  // never a negative index made unsigned
    EXPECT_EQ(view->getSample(std::nanf("")), 0.f);

    // No deformer: the left press is consumed and the area stays.
    view->activeAreaStart = 0.2f;
    view->activeAreaEnd = 0.4f;
    CPoint where(22, 40);
    EXPECT_EQ(view->onMouseDown(where, CButtonState(kLButton)), kMouseEventHandled);
    EXPECT_EQ(view->activeAreaStart, 0.2f);
    EXPECT_FALSE(view->isDeforming());

    std::vector<std::pair<float, float>> fed;
    view->makeDeformer = [&] { return new Recorder(&fed); };
    render();
    const int renders = view->renders;
    where = CPoint(0, 0);  // left of and above the view
    EXPECT_EQ(view->onMouseDown(where, CButtonState(kLButton)), kMouseEventHandled);
    EXPECT_EQ(where, CPoint(-20, -30));  // moved into the view's coordinates
    ASSERT_EQ(fed.size(), 1u);
    EXPECT_EQ(fed[0], std::make_pair(0.f, 1.f));
    EXPECT_TRUE(view->isDeforming());
    EXPECT_EQ(view->getSample(0.5f), 15.f);
    where = CPoint(25, 50);  // x 0.5, bottom row: -1
    EXPECT_EQ(view->onMouseMoved(where, CButtonState(kLButton)), kMouseEventHandled);
    ASSERT_EQ(fed.size(), 2u);
    EXPECT_FLOAT_EQ(fed[1].first, 0.5f);
    EXPECT_FLOAT_EQ(fed[1].second, -1.f);
    EXPECT_FALSE(view->hasOffscreenCache());
    render();
    EXPECT_EQ(view->renders, renders + 1);
    // Other buttons while deforming are not the deformer's.
    EXPECT_EQ(view->onMouseUp(where, CButtonState(kRButton)), kMouseEventNotHandled);
    EXPECT_EQ(view->onMouseUp(where, CButtonState(kLButton)), kMouseEventHandled);
    EXPECT_EQ(view->applied, 1);
    EXPECT_FALSE(view->isDeforming());
    EXPECT_EQ(view->deformer, nullptr);
    EXPECT_EQ(view->getSample(0.5f), 5.f);
    EXPECT_EQ(view->onMouseUp(where, CButtonState(kLButton)), kMouseEventNotHandled);
    // A view destroyed while deforming frees its deformer (the sanitizer run
    // would see the leak).
    where = CPoint(25, 40);
    view->onMouseDown(where, CButtonState(kLButton));
    EXPECT_TRUE(view->isDeforming());
}

}  // namespace
