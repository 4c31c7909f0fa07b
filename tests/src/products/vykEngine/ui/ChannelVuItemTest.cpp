// The "VuLed" and "VuMeter" items on real level meters: size from the skin,
// which meter they follow while shown, re-resolution after loaded instrument
// states, levels through the meters, and meters that go first.

#include "vstguicontrols/controls/customPanel/ItemScriptFixture.h"

#include "src/products/vykEngine/PluginEvents.h"
#include "src/products/vykEngine/ui/vykCustomFrontEndItems/CustomChannelVuLed.h"
#include "src/products/vykEngine/ui/vykCustomFrontEndItems/CustomChannelVuMeter.h"
#include "src/products/vykEngine/ui/vykCustomFrontEndItems/VykCustomFrontEndItems.h"
#include "src/vstkit/GlobalEventsQueue.h"
#include "support/GoldenImage.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <thread>

using namespace Corvane;
using namespace VSTGUI;
using namespace PanelItemTesting;

namespace {

// The engine as the items see it: its meters by name and its hub.
struct TestEngine {
    // Borrowed pointers under exact names. Tests erase or replace entries to play an instrument
    // that lacks a meter or brings a new one.
    std::map<std::string, VuMeterProvider*> meters;
    Vyk::PluginEvents* hub = nullptr;
    // Returned by reference so that the fixture can assign it; the items reach the engine through
    // this pointer because scripts construct them with nothing but a name.
    static TestEngine*& current() {
        static TestEngine* engine = nullptr;
        return engine;
    }
    // Needs a current engine, as the pointer is not checked; an unknown name gives null.
    static VuMeterProvider* meter(const std::string& name) {
        auto it = current()->meters.find(name);
        return it == current()->meters.end() ? nullptr : it->second;
    }
};

// The product lamp with only its meter lookup replaced, so everything else under test is the real
// code.
class EngineLed : public Vyk::CustomChannelVuLed {
public:
    using CustomChannelVuLed::CustomChannelVuLed;

protected:
    VuMeterProvider* outputProvider() override { return TestEngine::meter("plugin.output"); }
};

class EngineMeter : public Vyk::CustomChannelVuMeter {
public:
    using CustomChannelVuMeter::CustomChannelVuMeter;

protected:
    VuMeterProvider* resolveProvider(const std::string& name) override { return TestEngine::meter(name); }
    // The owner is ignored: every meter in a test listens to the one hub of the current engine.
    Vyk::PluginEvents* hubFor(PanelItemOwner*) override { return TestEngine::current()->hub; }
};

// Runs the items against two real meters, a real hub and a skin written to disk. Tests create
// items with make(), push levels with update() and swap engine.meters to change what names resolve
// to.
class ChannelVuFixture : public ItemScriptFixture {
protected:
    void SetUp() override {
        ItemScriptFixture::SetUp();
        Vyk::registerScriptsForCustomFrontEndItems(heap);
        // Links the script classes, so an EngineLed made in a script has the properties and
        // methods registered for the product's lamp; the same goes for EngineMeter below.
        dukglue_set_base_class<Vyk::CustomChannelVuLed, EngineLed>(heap);
        registerItemConstructor<EngineLed, std::string>(heap, "EngineLed");
        dukglue_set_base_class<Vyk::CustomChannelVuMeter, EngineMeter>(heap);
        registerItemConstructor<EngineMeter, std::string>(heap, "EngineMeter");
        // Called here on the test's thread, so that a worker notifying the hub later is not the
        // first to ask for the queue.
        GlobalEventsQueue::instance();
        engine.hub = &hub;
        TestEngine::current() = &engine;
        output = std::make_unique<VuMeterProvider>(2, 50.f);
        layer = std::make_unique<VuMeterProvider>(2, 50.f);
        engine.meters = {{"plugin.output", output.get()}, {"layer1", layer.get()}};
        writeStrip("two.png", 10, 100, 2);
        writeStrip("three.png", 10, 30, 3);
        // Each key prefix is the name a test passes to make(). "bare" and the m0, m1... meters
        // have no keys here and so show the defaults.
        start("led.backgroundBitmap = two.png\nled.position = (5, 5)\nled.scaling = 0.5\n"
              "led3.backgroundBitmap = three.png\nled3.numFrames = 3\n"
              "led0.backgroundBitmap = three.png\nled0.numFrames = 0\n"
              "meter.backgroundBitmap = two.png\nmeter.position = (20, 0)\nmeter.channel = 1\n");
    }
    void TearDown() override {
        // The base goes first, while the engine can still be found by an item that asks for it;
        // the pointer is cleared afterwards because the engine dies with the fixture.
        ItemScriptFixture::TearDown();
        TestEngine::current() = nullptr;
    }
    // Stacks the frames vertically: "three.png" with height 30 and 3 frames becomes an image of 10
    // by 90.
    void writeStrip(const std::string& name, int width, int height, int frames) {
        COffscreenContext* strip = GuiTest::whiteCanvas(width, height * frames);
        dir.write("skin/.keep", "");
        ASSERT_TRUE(strip->savePng(skin() + name));
        strip->forget();
    }
    // Makes the script item `global` of class `cls`; shown unless asked not to.
    template <class T>
    T* make(const std::string& cls, const std::string& global, bool show = true) {
        // A var statement has no value, so any other result is a script error. The global doubles
        // as the item's skin name.
        EXPECT_EQ("undefined", eval("var " + global + " = new " + cls + "('" + global + "');"));
        auto* item = dynamic_cast<T*>(itemOf<CustomPanelItem>(global));
        if (!item)
            return nullptr;
        item->init(picojson::value(), "", global, ui);
        if (show)
            ui->addView(item->itemView());
        return item;
    }
    // Hands levels straight to the item, bypassing its provider, so the values are exact and work
    // even for an item that follows no meter. Left is channel 0, right is channel 1.
    static void update(ChannelVuMeterBase* join, float left, float right, bool silent = false) {
        VuMeterProcessor::VuMeterData data(2);
        data.values[0] = left;
        data.values[1] = right;
        data.silent = silent;
        join->vuMeterUpdated(nullptr, data);
    }

    Vyk::PluginEvents hub{nullptr};
    TestEngine engine;
    std::unique_ptr<VuMeterProvider> output, layer;
};

using ChannelVuItemTest = ChannelVuFixture;

TEST_F(ChannelVuItemTest, SizesAndSettingsComeFromTheSkin) {
    auto* led = make<EngineLed>("EngineLed", "led");
    auto* led3 = make<EngineLed>("EngineLed", "led3");
    auto* led0 = make<EngineLed>("EngineLed", "led0");
    auto* bare = make<EngineLed>("EngineLed", "bare");
    auto* meter = make<EngineMeter>("EngineMeter", "meter");
    ASSERT_TRUE(led && led3 && led0 && bare && meter);
    // The image is 200 pixels high and the skin gives no frame count, so the default of 2 makes a
    // view 100 high.
    EXPECT_EQ(led->getViewSize(), CRect(5, 5, 15, 105));
    EXPECT_EQ(led->getNumFrames(), 2);
    EXPECT_FLOAT_EQ(led->gain, 0.5f);
    EXPECT_EQ(led3->getViewSize(), CRect(0, 0, 10, 30));
    EXPECT_EQ(led3->getNumFrames(), 3);
    EXPECT_EQ(led0->getViewSize(), CRect(0, 0, 10, 90));  // below one frame counts as one
    EXPECT_EQ(led0->getNumFrames(), 1);
    EXPECT_EQ(bare->getViewSize(), CRect(0, 0, 1, 1));
    EXPECT_EQ(meter->getViewSize(), CRect(20, 0, 30, 100));
    EXPECT_EQ(meter->channelIndex, 1);
    EXPECT_EQ("1", eval("meter.channel"));
    // The index is kept as given, although the meters here have just two channels.
    EXPECT_EQ("7", eval("meter.channel = 7; meter.channel"));
    EXPECT_EQ(meter->channelIndex, 7);
}

TEST_F(ChannelVuItemTest, TheLampFollowsTheOutputWhileShown) {
    auto* led = make<EngineLed>("EngineLed", "led", false);
    ASSERT_NE(led, nullptr);
    EXPECT_EQ(output->getVuMeterClientCount(), 0u);
    ui->addView(led->itemView());
    EXPECT_EQ(led->getVuProvider(), output.get());
    EXPECT_EQ(output->getVuMeterClientCount(), 1u);
    update(led, 4.f, 0.f);  // scaled by 0.5: 2, shown full
    EXPECT_EQ(led->getValue(), 1.f);
    // Passing false keeps the lamp alive after removal so it can be inspected; the forget() below
    // then releases it.
    ui->removeView(led->itemView(), false);
    EXPECT_EQ(output->getVuMeterClientCount(), 0u);
    EXPECT_EQ(led->getValue(), 0.f);
    led->forget();

    // Without an output meter the lamp stays dark.
    engine.meters.erase("plugin.output");
    auto* dark = make<EngineLed>("EngineLed", "led3");
    EXPECT_EQ(dark->getVuProvider(), nullptr);
    EXPECT_EQ(dark->getValue(), 0.f);
}

TEST_F(ChannelVuItemTest, MeterNamesResolveWhenShown) {
    const struct {
        std::string name;
        VuMeterProvider* follows;
        std::string reads;
    } cases[] = {
        {"plugin.output", output.get(), "plugin.output"},
        {"layer1", layer.get(), "layer1"},
        {"Layer1", nullptr, ""},  // names compare exactly
        {"plugin.input", nullptr, ""},
        {"", nullptr, ""},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string global = "m" + std::to_string(n++);
        auto* meter = make<EngineMeter>("EngineMeter", global, false);
        ASSERT_NE(meter, nullptr);
        // The trailing undefined replaces the assignment's own value, so any other result means an
        // error.
        ASSERT_EQ("undefined", eval(global + ".provider = '" + c.name + "'; undefined"));
        EXPECT_EQ(c.name, eval(global + ".provider")) << "kept until shown";
        EXPECT_EQ(meter->getVuProvider(), nullptr);
        ui->addView(meter->itemView());
        EXPECT_EQ(meter->getVuProvider(), c.follows) << c.name;
        // Showing the meter settles the name: one that matches no meter is dropped and reads back
        // empty.
        EXPECT_EQ(c.reads, eval(global + ".provider")) << c.name;
        EXPECT_EQ(meter->getValue(), 0.f);
        ui->removeView(meter->itemView(), true);
    }
    EXPECT_EQ(output->getVuMeterClientCount(), 0u);
    EXPECT_EQ(layer->getVuMeterClientCount(), 0u);
}

TEST_F(ChannelVuItemTest, LoadedStatesResolveTheNameAgain) {
    auto* meter = make<EngineMeter>("EngineMeter", "meter");
    ASSERT_EQ("undefined", eval("meter.provider = 'layer1'; undefined"));
    ASSERT_EQ(meter->getVuProvider(), layer.get());
    update(meter, 0.f, 0.6f);
    EXPECT_FLOAT_EQ(meter->getValue(), 0.6f);

    // The new instrument has a layer of the same id.
    auto next = std::make_unique<VuMeterProvider>(2, 50.f);
    // The new layer is allocated before the old one is freed, so their addresses differ and the
    // comparison below proves a fresh lookup.
    engine.meters["layer1"] = next.get();
    layer.reset();  // the old layer goes with its instrument
    // A dying provider detaches its followers, but the meter still remembers the name, which the
    // reload then resolves.
    EXPECT_EQ(meter->getVuProvider(), nullptr);
    void* none = nullptr;
    hub.instrumentStateLoaded.notify(this, none);
    EXPECT_EQ(meter->getVuProvider(), next.get());
    EXPECT_EQ("layer1", eval("meter.provider"));
    EXPECT_EQ(meter->getValue(), 0.f);

    // One without it, loaded on a worker: resolved at the next drain.
    engine.meters.erase("layer1");
    std::thread worker([this] {
        void* arg = nullptr;
        hub.instrumentStateLoaded.notify(nullptr, arg);
    });
    worker.join();
    // The worker's notification has only been queued; advancing the clock runs the drain on this
    // thread.
    EXPECT_EQ(meter->getVuProvider(), next.get());
    clock.advance(100);
    EXPECT_EQ(meter->getVuProvider(), nullptr);
    EXPECT_EQ("", eval("meter.provider"));
    EXPECT_EQ(next->getVuMeterClientCount(), 0u);
}

TEST_F(ChannelVuItemTest, LevelsRiseAtOnceFallSmoothlyAndDropOnSilence) {
    auto* meter = make<EngineMeter>("EngineMeter", "meter");
    auto* led = make<EngineLed>("EngineLed", "led3");
    // The steps put the peak in the right channel, which the skin already selects for the meter.
    // "led3" is used because it has no scaling.
    led->channelIndex = 1;
    const struct {
        float peak;
        bool silent;
        float shown;
    } steps[] = {{1.f, false, 1.f},    {0.2f, false, 0.8f}, {0.2f, false, 0.65f},
                 {0.2f, false, 0.5375f}, {0.f, true, 0.f},   {2.f, false, 1.f}};
    // A fall keeps three quarters of the shown level: 0.25 * 0.2 + 0.75 * 1 = 0.8, then 0.05 + 0.6
    // = 0.65. Silence skips the smoothing, and 2 is cut to 1.
    for (const auto& s : steps) {
        update(meter, 0.f, s.peak, s.silent);
        update(led, 0.f, s.peak, s.silent);
        EXPECT_FLOAT_EQ(meter->getValue(), s.shown) << s.peak;
        EXPECT_FLOAT_EQ(led->getValue(), s.shown) << s.peak;
    }
    // A channel the meter lacks shows 0.
    meter->channelIndex = 5;
    update(meter, 1.f, 1.f, false);
    // The missing channel counts as level 0, reached by the usual fall: the last step left 1, so
    // one update gives 0.75.
    EXPECT_FLOAT_EQ(meter->getValue(), 0.25f * 0.f + 0.75f * 1.f);
}

TEST_F(ChannelVuItemTest, DestroyedMetersLeaveTheirMetersAndHub) {
    auto* meter = make<EngineMeter>("EngineMeter", "meter");
    make<EngineLed>("EngineLed", "led");
    ASSERT_EQ("undefined", eval("meter.provider = 'layer1'; undefined"));
    EXPECT_EQ(layer->getVuMeterClientCount(), 1u);
    // Leaves a reload waiting in the queue while the meter it concerns is destroyed.
    std::thread worker([this] {
        void* arg = nullptr;
        hub.instrumentStateLoaded.notify(nullptr, arg);
    });
    worker.join();
    ui->removeAll(true);
    EXPECT_EQ(layer->getVuMeterClientCount(), 0u);
    EXPECT_EQ(output->getVuMeterClientCount(), 0u);
    EXPECT_TRUE(hub.instrumentStateLoaded.empty());
    clock.advance(100);  // the posted reload finds no meter
    (void)meter;
}

TEST_F(ChannelVuItemTest, TheScriptClassesAreRegistered) {
    // These are the product's own classes, not the test's subclasses. Neither item is shown, so no
    // meter is looked up and the provider reads back as set.
    EXPECT_EQ("true true plugin.output",
              eval("var a = new VuLed('a'); var b = new VuMeter('b'); b.provider = 'plugin.output';"
                   "(typeof a.refresh === 'function') + ' ' + (typeof b.channel === 'number') + ' ' + b.provider"));
}

}  // namespace
