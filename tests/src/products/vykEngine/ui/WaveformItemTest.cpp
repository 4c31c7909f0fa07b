// The "Waveform" item: its own table, the view window over a waveform of a
// source (scroll, zoom, loop points, playhead), the script members and
// callbacks, and what it draws: curve bands, loop area, name and playhead.

#include "vstguicontrols/controls/customPanel/ItemScriptFixture.h"

#include "src/products/vykEngine/ui/vykCustomFrontEndItems/CustomWaveformDisplayer.h"
#include "src/products/vykEngine/ui/vykCustomFrontEndItems/VykCustomFrontEndItems.h"
#include "src/vstkit/audioDsp/RandomGenerator.h"
#include "support/GoldenImage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace Corvane;
using namespace VSTGUI;
using namespace PanelItemTesting;

namespace {

// Interleaved values, copied into each provider it hands out.
class Values : public SampleProvider {
public:
    Values(std::vector<float> v, int channels) : values(std::move(v)), channels(channels) {}
    std::size_t getNumberOfSamples() const override { return values.size(); }
    float getSample(std::size_t i) const override { return i < values.size() ? values[i] : 0.f; }
    int getNumChannels() const override { return channels; }
    std::vector<float> values;
    int channels;
};

// A module's waveforms as the item sees them: `count` waveforms of the same
// values, named "wave <i>".
class Source : public ISampleDataProviderInterface {
public:
    int getNumWaveforms() override { return count; }
    SampleProvider* getWaveformProvider(int, int, int) override { return new Values(values, channels); }
    std::string getWaveformName(int index) override { return "wave " + std::to_string(index); }
    std::vector<float> values;
    int channels = 1;
    int count = 1;
};

std::map<std::string, Source*>& sources() {
    static std::map<std::string, Source*> known;
    return known;
}

// The item with its module sources found in the test's map.
class SourcedWaveform : public Vyk::CustomWaveformDisplayer {
public:
    using CustomWaveformDisplayer::CustomWaveformDisplayer;

protected:
    ISampleDataProviderInterface* findModuleSource(const std::string& uid) const override {
        auto it = sources().find(uid);
        return it == sources().end() ? nullptr : it->second;
    }
};

class WaveformFixture : public ItemScriptFixture {
protected:
    void SetUp() override {
        ItemScriptFixture::SetUp();
        Vyk::registerScriptsForCustomFrontEndItems(heap);
        dukglue_set_base_class<Vyk::CustomWaveformDisplayer, SourcedWaveform>(heap);
        registerItemConstructor<SourcedWaveform, std::string>(heap, "SourcedWaveform");
        sources().clear();
    }
    void TearDown() override {
        ItemScriptFixture::TearDown();
        sources().clear();
    }
    // The script item `global` of class `cls`, initialised and shown.
    Vyk::CustomWaveformDisplayer* make(const std::string& global, const std::string& cls = "SourcedWaveform",
                                       bool show = true) {
        EXPECT_EQ("undefined", eval("var " + global + " = new " + cls + "('" + global + "');"));
        auto* item = dynamic_cast<Vyk::CustomWaveformDisplayer*>(itemOf<CustomPanelItem>(global));
        if (!item)
            return nullptr;
        item->init(picojson::value(), "", global, ui);
        if (show)
            ui->addView(item->itemView());
        return item;
    }
    CBitmap* render() {
        if (image)
            image->forget();
        image = frame->renderToBitmap();
        return image;
    }
    void TearDownImage() {
        if (image)
            image->forget();
        image = nullptr;
    }
    ~WaveformFixture() override { TearDownImage(); }

    CBitmap* image = nullptr;
};

using WaveformItemTest = WaveformFixture;

std::vector<float> ramp(int n, int channels = 1) {
    std::vector<float> v;
    for (int i = 0; i < n; ++i)
        for (int c = 0; c < channels; ++c)
            v.push_back(float(i) / float(n) * (c % 2 ? -1.f : 1.f));
    return v;
}

TEST_F(WaveformItemTest, OwnTableHoldsWhatTheScriptWritesUntilRemoved) {
    start("own.size = 91x40\nnone.size = 91x40\nown.numWaveforms = 1\n");
    auto* bare = make("none", "Waveform");
    auto* own = make("own", "Waveform");
    ASSERT_TRUE(bare && own);
    EXPECT_EQ(bare->getShownProvider(), nullptr);  // the skin offers no waveform
    EXPECT_EQ("0", eval("none.numSamples"));
    EXPECT_EQ("0", eval("none.numWaveforms"));
    ASSERT_NE(own->getShownProvider(), nullptr);
    EXPECT_EQ("91", eval("own.numSamples"));
    SampleProvider* table = own->getShownProvider();
    // i^2 / n^2 on the positive side, its mirror on the negative one.
    EXPECT_FLOAT_EQ(table->getSample(45), 45.f * 45.f / (91.f * 91.f));
    table->setPeakComputationMode(SampleProvider::kNegativePeaks);
    EXPECT_FLOAT_EQ(table->getSample(45), -45.f * 45.f / (91.f * 91.f));
    table->setPeakComputationMode(SampleProvider::kAbsolutePeaks);

    render();
    EXPECT_TRUE(own->hasOffscreenCache());
    // (the two-pass draw left the chain in negative mode)
    table->setPeakComputationMode(SampleProvider::kPositivePeaks);
    eval("own.setSample(0, 3, 0.5)");
    EXPECT_FLOAT_EQ(table->getSample(3), 0.5f);
    EXPECT_TRUE(own->hasOffscreenCache());  // shown after a refresh only
    eval("own.refresh()");
    EXPECT_FALSE(own->hasOffscreenCache());
    // Channel 1 of a one-channel table, negative indexes and channels: nothing.
    eval("own.setSample(1, 4, 0.5); own.setSample(-1, 4, 0.5); own.setSample(0, -4, 0.5)");
    EXPECT_FLOAT_EQ(table->getSample(4), 16.f / (91.f * 91.f));
    EXPECT_EQ("0", eval("own.shiftSamples()"));
    EXPECT_FLOAT_EQ(table->getSample(2), 0.5f);  // rotated by one

    // Taken out and shown again: a new table.
    ui->removeView(own->itemView(), false);
    EXPECT_EQ(own->getShownProvider(), nullptr);
    ui->addView(own->itemView());
    ASSERT_NE(own->getShownProvider(), nullptr);
    EXPECT_FLOAT_EQ(own->getShownProvider()->getSample(3), 9.f / (91.f * 91.f));
}

TEST_F(WaveformItemTest, WindowFollowsScrollAndZoom) {
    start("wave.size = 90x40\n");
    Source source;
    source.values = ramp(900);
    sources()["osc"] = &source;
    auto* w = make("wave");
    ASSERT_TRUE(w);
    eval("wave.sampleSource = 'osc'");
    const SampleDisplayAdapter& window = w->getDisplayAdapter();
    auto expect = [&](const std::string& script, uint64_t s, int64_t p, const char* what) {
        eval(script);
        EXPECT_EQ(window.samplesPerPoint, s) << what;
        EXPECT_EQ(window.startPoint, p) << what;
    };
    EXPECT_EQ(window.numberOfPoints, 90u);
    expect("", 10, 0, "the whole waveform fits");
    expect("wave.zoom = 1", 1, 0, "zoom 1: one value per point");
    expect("wave.scroll = 1", 1, 810, "scroll 1: the last 90 values");
    expect("wave.scroll = 0.5", 1, 405, "half way");
    expect("wave.zoom = 0.5", 5, 45, "zoom 0.5 keeps the relative position");
    expect("wave.zoom = 0; wave.scroll = 0; wave.zoom = 0.5", 5, 0, "zoom 0.5 from the start");
    EXPECT_EQ("0.5", eval("wave.zoom"));
    // Refused: the window stays.
    for (const char* bad : {"wave.zoom = 2", "wave.zoom = -0.1", "wave.zoom = NaN", "wave.scroll = Infinity",
                            "wave.scroll = 'x'"}) {
        EXPECT_EQ(eval(bad).rfind("threw", 0), 0u) << bad;
        EXPECT_EQ(window.samplesPerPoint, 5u) << bad;
        EXPECT_EQ(window.startPoint, 0) << bad;
    }
    EXPECT_EQ("0.5", eval("wave.zoom"));
    EXPECT_EQ("0", eval("wave.scroll"));

    // A provider reset fits the whole waveform again, and scroll and zoom
    // follow it back to 0. 900 values in 90 columns: there is something to
    // zoom into.
    eval("wave.scroll = 1");
    eval("wave.currentWaveform = 0");
    EXPECT_EQ(window.samplesPerPoint, 10u);
    EXPECT_EQ(window.startPoint, 0);
    EXPECT_EQ("0", eval("wave.scroll"));
    EXPECT_EQ("0", eval("wave.zoom"));
    EXPECT_EQ("true", eval("wave.canZoom"));

    // A waveform shorter than the view: one value per point, nothing to
    // zoom into; scrolled right with 0 shown before its start.
    source.values = ramp(50);
    eval("wave.currentWaveform = 0");
    EXPECT_EQ("false", eval("wave.canZoom"));
    source.values = ramp(90);
    eval("wave.currentWaveform = 0");
    EXPECT_EQ("false", eval("wave.canZoom")) << "one value per column already";
    source.values = ramp(50);
    eval("wave.currentWaveform = 0; wave.scroll = 1");
    EXPECT_EQ(window.samplesPerPoint, 1u);
    EXPECT_EQ(window.startPoint, -40);
    EXPECT_EQ(w->getDisplayAdapter().getSample(0), 0.f);
    EXPECT_EQ(w->getDisplayAdapter().getSample(39), 0.f);
    EXPECT_FLOAT_EQ(w->getDisplayAdapter().getSample(41), 1.f / 50.f);
}

TEST_F(WaveformItemTest, LoopPointsMapIntoTheWindow) {
    start("wave.size = 90x40\n");
    Source source;
    source.values = ramp(900);
    sources()["osc"] = &source;
    auto* w = make("wave");
    ASSERT_TRUE(w);
    eval("wave.sampleSource = 'osc'");
    struct Case {
        const char* script;
        bool visible;
        float start, end;
    } cases[] = {
        {"wave.activeAreaStart = 225; wave.activeAreaEnd = 330", true, 22.f / 90, 34.f / 90},
        {"wave.zoom = 1; wave.scroll = 1", false, -585.f / 90, -479.f / 90},  // both before the window (P 810)
        {"wave.scroll = 0", false, 225.f / 90, 331.f / 90},                    // both after it
        {"wave.scroll = 0.25", true, 23.f / 90, 129.f / 90},                   // P 202: the start inside
        // Back to the whole waveform; an end in an earlier point than the
        // start: an area of no positive length (not drawn).
        {"wave.zoom = 0; wave.activeAreaStart = 100; wave.activeAreaEnd = 95", true, 10.f / 90, 10.f / 90},
        {"wave.activeAreaStart = 4000000000; wave.activeAreaEnd = 4000000001", false, 4e8f / 90, (4e8f + 1) / 90},
    };
    for (const Case& c : cases) {
        eval(c.script);
        EXPECT_EQ(w->activeAreaVisible, c.visible) << c.script;
        EXPECT_FLOAT_EQ(w->activeAreaStart, c.start) << c.script;
        EXPECT_FLOAT_EQ(w->activeAreaEnd, c.end) << c.script;
    }
    EXPECT_EQ("4000000000", eval("wave.activeAreaStart"));
    // The edit hooks give value indexes to the scripts, not storing them.
    eval("wave.activeAreaStart = 225; wave.activeAreaEnd = 330; wave.zoom = 0;"
         "var heard = []; wave.whenActiveAreaStartChanged = function (i) { heard.push('s' + i); };"
         "wave.whenActiveAreaEndChanged = function (i) { heard.push('e' + i); };");
    w->activeAreaStartChanged(0.5f);
    w->activeAreaEndChanged(1.f / 90.f);
    EXPECT_EQ("s450,e10", eval("heard.join()"));
    EXPECT_FLOAT_EQ(w->activeAreaStart, 22.f / 90);
    EXPECT_FALSE(w->canDragActiveAreaCenter());
}

TEST_F(WaveformItemTest, SourcesWaveformIndexesAndChannels) {
    start("wave.size = 90x40\nmono.size = 90x40\nmono.forceMonoDisplay = true\n");
    Source stereo;
    stereo.values = ramp(300, 2);
    stereo.channels = 2;
    stereo.count = 2;
    sources()["smp"] = &stereo;
    auto* w = make("wave");
    auto* mono = make("mono");
    ASSERT_TRUE(w && mono);
    eval("wave.sampleSource = 'smp'; mono.sampleSource = 'smp'");
    EXPECT_EQ(w->getChannelProvider().numChannels, 2);
    EXPECT_EQ(mono->getChannelProvider().numChannels, 1);
    EXPECT_EQ("600", eval("wave.numSamples"));
    EXPECT_EQ("2", eval("wave.numWaveforms"));
    EXPECT_EQ("wave 1", eval("wave.getWaveformName(1)"));
    EXPECT_EQ(w->getShownWaveformName(), "wave 0");
    struct Case {
        const char* script;
        bool shown;
    } cases[] = {
        {"wave.currentWaveform = 2", false}, {"wave.currentWaveform = -1", false},
        {"wave.currentWaveform = 1", true},  {"wave.sampleSource = 'nothing'", false},
        {"wave.sampleSource = 'smp'", true},
    };
    for (const Case& c : cases) {
        eval(c.script);
        EXPECT_EQ(w->getShownProvider() != nullptr, c.shown) << c.script;
    }
    EXPECT_EQ("0", eval("wave.sampleSource = 'nothing'; wave.numWaveforms"));
    EXPECT_EQ("", eval("wave.getWaveformName(0)"));
    EXPECT_EQ("0", eval("wave.numSamples"));
    EXPECT_EQ("undefined", eval("wave.setSample(0, 1, 1); wave.deformStart(0.5, 0.5)"));
    // A source offering no waveforms is none; deformer members keep the
    // interface's defaults on one that offers some.
    stereo.count = 0;
    EXPECT_EQ("0", eval("wave.sampleSource = 'smp'; wave.numWaveforms"));
    stereo.count = 2;
    EXPECT_EQ("0 0 ", eval("wave.sampleSource = 'smp'; wave.currentDeformer = 3;"
                           "wave.currentDeformer + ' ' + wave.numDeformers + ' ' + wave.getDeformerName(0)"));
    // A source whose waveform has no channels shows nothing.
    stereo.channels = 0;
    eval("wave.currentWaveform = 0");
    EXPECT_EQ(w->getShownProvider(), nullptr);
}

TEST_F(WaveformItemTest, MouseReachesScriptsAsCurveValues) {
    start("wave.position = 10x20\nwave.size = 101x41\n");
    auto* w = make("wave");
    ASSERT_TRUE(w);
    eval("var log = []; function rec(n) { return function (x, y) { log.push(n + ' ' + x + ' ' + y); }; }"
         "wave.whenClick = rec('click'); wave.whenDrag = rec('drag'); wave.whenRelease = rec('release');"
         "wave.whenRightClick = rec('right'); wave.whenDoubleClick = rec('double');");
    EXPECT_EQ(press(10, 40), kMouseEventHandled);
    EXPECT_EQ(move(60, 20), kMouseEventHandled);
    EXPECT_EQ(release(200, 61), kMouseEventHandled);
    EXPECT_EQ(press(110, 30, kRButton), kMouseEventHandled);
    release(110, 30, kRButton);
    EXPECT_EQ(press(35, 30, kLButton | kDoubleClick), kMouseEventHandled);
    release(35, 30);
    EXPECT_EQ("click 0 0,drag 0.5 1,release 1 -1,right 1 0.5,double 0.25 0.5,release 0.25 0.5", eval("log.join()"));
    // Handled without a callback; a middle press is not.
    eval("wave.whenClick = undefined");
    EXPECT_EQ(press(20, 30), kMouseEventHandled);
    release(20, 30);
    CPoint where(20, 30);
    EXPECT_EQ(w->onMouseDown(where, CButtonState(kMButton)), kMouseEventNotHandled);
}

TEST_F(WaveformItemTest, DrawsBandsLoopNameAndPlayhead) {
    writeSkin("skin.properties",
              "wave.position = 5x5\nwave.size = 180x80\n"
              "wave.backgroundColor = #101820\nwave.borderColor = #607080\n"
              "wave.fillColor = #204878\nwave.fillColorGradientEnd = #A0D0FF\nwave.fillWithGradient = true\n"
              "wave.gradientRandomization = 0.25\nwave.curveColor = #C0E0FF\n"
              "wave.activeAreaColor = #FFFFFF30\nwave.playHeadColor = #FF4020\n"
              "wave.waveformName = (4, 2, 120, 16)\nwave.waveformName.color = #FFFF80\n"
              "wave.waveformName.font = Liberation Sans-11\n");
    start("", CRect(0, 0, 190, 90));
    Source stereo;
    for (int i = 0; i < 720; ++i) {
        const float env = float(i % 240) / 240.f;
        stereo.values.push_back(env * std::sin(float(i) * 0.3f));
        stereo.values.push_back(-env * 0.6f);
    }
    stereo.channels = 2;
    sources()["smp"] = &stereo;
    auto* w = make("wave");
    ASSERT_TRUE(w);
    eval("wave.sampleSource = 'smp'; wave.activeAreaStart = 240; wave.activeAreaEnd = 479; wave.playHead = 600");
    RandomGenerator::randseed = 4242u;
    CBitmap* shot = render();
    EXPECT_TRUE(GuiTest::matchesGolden(shot, "src/products/vykEngine/ui/golden/waveform_item", 6, 12));
    // 180 columns of 4 values: the playhead at column 150 (x 155), dashed:
    // some rows of it in its colour, some not.
    int red = 0, other = 0;
    for (int y = 10; y < 80; ++y) {
        const CColor c = GuiTest::pixel(shot, 155, y);
        (c.red > 200 && c.green < 120 ? red : other)++;
    }
    EXPECT_GT(red, 10);
    EXPECT_GT(other, 10);
    // The name's yellow lies at its rectangle (9..125, 7..21) only (the
    // glyphs' smoothing reaches a few pixels out).
    int inName = 0, elsewhere = 0;
    for (int y = 0; y < 90; ++y)
        for (int x = 0; x < 190; ++x) {
            const CColor c = GuiTest::pixel(shot, x, y);
            if (c.red > 180 && c.green > 180 && c.blue < 140)
                (x >= 5 && x < 127 && y >= 3 && y < 25 ? inName : elsewhere)++;
        }
    EXPECT_GT(inName, 10);
    EXPECT_EQ(elsewhere, 0) << inName;
    // The loop (values 240 .. 479: columns 60 .. 119) lightens the empty
    // upper half of the bottom band.
    const CColor inLoop = GuiTest::pixel(shot, 5 + 90, 52), outside = GuiTest::pixel(shot, 5 + 30, 52);
    EXPECT_GT(inLoop.red, outside.red + 20);

    // Setting the playhead to its value does not redraw; moving it does,
    // without rebuilding the curve.
    w->setDirty(false);
    eval("wave.playHead = 600");
    EXPECT_FALSE(w->isDirty());
    eval("wave.playHead = 5000");  // beyond the window: no line
    EXPECT_TRUE(w->isDirty());
    EXPECT_TRUE(w->hasOffscreenCache());
    shot = render();
    for (int y = 10; y < 80; ++y) {
        const CColor c = GuiTest::pixel(shot, 155, y);
        EXPECT_FALSE(c.red > 200 && c.green < 120) << y;
    }
}

}  // namespace
