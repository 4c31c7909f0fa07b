// The MIDI input lamp and the MIDI-learn button on a real engine hub: the
// lamp follows the connection status, the button hands learned notes to its
// script, notifications raised on a worker reach them at the UI thread's
// next drain, and destroyed items get nothing.

#include "vstguicontrols/controls/customPanel/ItemScriptFixture.h"

#include "src/products/vykEngine/PluginEvents.h"
#include "support/GoldenImage.h"
#include "src/products/vykEngine/ui/vykCustomFrontEndItems/CustomMidiInputLed.h"
#include "src/products/vykEngine/ui/vykCustomFrontEndItems/CustomMidiLearnButton.h"
#include "src/products/vykEngine/ui/vykCustomFrontEndItems/VykCustomFrontEndItems.h"
#include "src/vstkit/GlobalEventsQueue.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using namespace Corvane;
using namespace VSTGUI;
using namespace PanelItemTesting;

namespace {

Vyk::PluginEvents*& testHub() {
    static Vyk::PluginEvents* hub = nullptr;
    return hub;
}

// The items with the test's hub in place of an engine's.
class HubLed : public Vyk::CustomMidiInputLed {
public:
    using CustomMidiInputLed::CustomMidiInputLed;

protected:
    Vyk::PluginEvents* hubFor(PanelItemOwner*) override { return testHub(); }
};

class HubLearnButton : public Vyk::CustomMidiLearnButton {
public:
    using CustomMidiLearnButton::CustomMidiLearnButton;

protected:
    Vyk::PluginEvents* hubFor(PanelItemOwner*) override { return testHub(); }
};

class MidiItemFixture : public ItemScriptFixture {
protected:
    void SetUp() override {
        ItemScriptFixture::SetUp();
        Vyk::registerScriptsForCustomFrontEndItems(heap);
        dukglue_set_base_class<Vyk::CustomMidiInputLed, HubLed>(heap);
        registerItemConstructor<HubLed, std::string>(heap, "HubLed");
        dukglue_set_base_class<Vyk::CustomMidiLearnButton, HubLearnButton>(heap);
        registerItemConstructor<HubLearnButton, std::string>(heap, "HubLearnButton");
        GlobalEventsQueue::instance();  // made on the UI thread, drained by its timer
        testHub() = &hub;
        // A two-frame strip of 20 x 20 frames.
        COffscreenContext* strip = GuiTest::whiteCanvas(20, 40);
        dir.write("skin/.keep", "");
        ASSERT_TRUE(strip->savePng(skin() + "two.png"));
        strip->forget();
        start("led.backgroundBitmap = two.png\nled.numFrames = 2\nled.position = (10, 10)\n"
              "learn.backgroundBitmap = two.png\nlearn.numFrames = 2\nlearn.position = (50, 10)\n");
    }
    void TearDown() override {
        ItemScriptFixture::TearDown();
        testHub() = nullptr;
    }
    // Makes the script item `global` of class `cls` and hands it to the UI.
    CustomPanelItem* show(const std::string& cls, const std::string& global) {
        EXPECT_EQ("undefined", eval("var " + global + " = new " + cls + "('" + global + "');"));
        CustomPanelItem* item = itemOf<CustomPanelItem>(global);
        if (!item)
            return nullptr;
        item->init(picojson::value(), "", global, ui);
        ui->addView(item->itemView());
        return item;
    }
    static float valueOf(CustomPanelItem* item) { return item->itemControl()->getValue(); }
    void raiseOnWorker(const std::function<void()>& raise) {
        std::thread worker(raise);
        worker.join();
    }
    void drain() { clock.advance(100); }

    Vyk::PluginEvents hub{nullptr};
};

using MidiItemTest = MidiItemFixture;

TEST_F(MidiItemTest, TheLampShowsTheLastConnectionStatus) {
    const struct {
        std::vector<bool> statuses;
        float shown;
    } cases[] = {{{}, 0.f}, {{true}, 1.f}, {{true, false}, 0.f}, {{true, true}, 1.f}, {{false, true}, 1.f}};
    int n = 0;
    for (const auto& c : cases) {
        CustomPanelItem* led = show("HubLed", "led" + std::to_string(n++));
        ASSERT_NE(led, nullptr);
        for (bool status : c.statuses)
            hub.midiConnectionStatusChanged.notify(this, status);
        EXPECT_EQ(valueOf(led), c.shown) << c.statuses.size();
        ui->removeView(led->itemView(), true);
    }
    EXPECT_TRUE(hub.midiConnectionStatusChanged.empty());
}

TEST_F(MidiItemTest, TheLampIgnoresTheMouse) {
    CustomPanelItem* led = show("HubLed", "led");
    ASSERT_NE(led, nullptr);
    ASSERT_EQ("undefined", eval("led.whenClick = function () { log('click'); }; undefined"));
    EXPECT_FALSE(led->itemView()->getMouseEnabled());
    press(15, 15);
    release(15, 15);
    EXPECT_EQ(valueOf(led), 0.f);
    EXPECT_TRUE(sharedLog().empty());
    // It is a script button all the same.
    EXPECT_EQ("function", eval("typeof led.click"));
}

TEST_F(MidiItemTest, LearnedNotesReachOnlyTheMethodsTheScriptDefines) {
    show("HubLearnButton", "learn");
    ASSERT_EQ("undefined",
              eval("learn.whenMidiNoteFilterMinNoteLearned = function (n) { log('min ' + typeof n + ' ' + n); };"
                   " undefined"));
    hub.midiNoteFilterLearnedMinNoteChanged.notify(this, std::string("C#2"));
    hub.midiNoteFilterLearnedMaxNoteChanged.notify(this, std::string("G7"));  // no method: ignored
    EXPECT_EQ(std::vector<std::string>{"min string C#2"}, sharedLog());
    ASSERT_EQ("undefined",
              eval("learn.whenMidiNoteFilterMaxNoteLearned = function (n) { log('max ' + n); }; undefined"));
    hub.midiNoteFilterLearnedMaxNoteChanged.notify(this, std::string("G7"));
    EXPECT_EQ((std::vector<std::string>{"min string C#2", "max G7"}), sharedLog());
}

// A learnt controller ends the learn the button was switched on for: the
// button goes off without telling anyone (no "whenUnset") and the script
// hears the controller as text.
TEST_F(MidiItemTest, ALearntControllerSwitchesTheButtonOffAndReachesItsScript) {
    CustomPanelItem* learn = show("HubLearnButton", "learn");
    ASSERT_NE(learn, nullptr);
    ASSERT_EQ("undefined", eval("learn.whenSet = function () { log('set'); };"
                                "learn.whenUnset = function () { log('unset'); }; undefined"));
    press(55, 15);
    release(55, 15);
    EXPECT_EQ(valueOf(learn), 1.f);
    hub.midiControllerLearned.notify(this, std::string("074"));  // no method yet: only the button goes off
    EXPECT_EQ(valueOf(learn), 0.f);
    ASSERT_EQ("undefined", eval("learn.whenMidiControllerLearned = function (c) { log('learnt ' + c); }; undefined"));
    hub.midiControllerLearned.notify(this, std::string("1 - Mod Wheel"));
    // The script's own lines (the click's edit gesture is logged too).
    std::vector<std::string> scriptLines;
    for (const std::string& line : sharedLog())
        if (line.rfind("begin", 0) != 0 && line.rfind("end", 0) != 0) scriptLines.push_back(line);
    EXPECT_EQ((std::vector<std::string>{"set", "learnt 1 - Mod Wheel"}), scriptLines);
    ui->removeView(learn->itemView(), true);
    EXPECT_TRUE(hub.midiControllerLearned.empty());
}

TEST_F(MidiItemTest, NotificationsFromAWorkerArriveAtTheNextDrain) {
    CustomPanelItem* led = show("HubLed", "led");
    show("HubLearnButton", "learn");
    ASSERT_EQ("undefined",
              eval("learn.whenMidiNoteFilterMinNoteLearned = function (n) { log('min ' + n); };"
                   "learn.whenMidiNoteFilterMaxNoteLearned = function (n) { log('max ' + n); }; undefined"));
    raiseOnWorker([this] {
        hub.midiConnectionStatusChanged.notify(nullptr, true);
        hub.midiNoteFilterLearnedMinNoteChanged.notify(nullptr, std::string("A0"));
        hub.midiNoteFilterLearnedMaxNoteChanged.notify(nullptr, std::string("C8"));
    });
    EXPECT_EQ(valueOf(led), 0.f);
    EXPECT_TRUE(sharedLog().empty());
    drain();
    EXPECT_EQ(valueOf(led), 1.f);
    EXPECT_EQ((std::vector<std::string>{"min A0", "max C8"}), sharedLog());
}

TEST_F(MidiItemTest, DestroyedItemsGetNothing) {
    CustomPanelItem* led = show("HubLed", "led");
    CustomPanelItem* learn = show("HubLearnButton", "learn");
    ASSERT_EQ("undefined",
              eval("learn.whenMidiNoteFilterMinNoteLearned = function (n) { log('min ' + n); }; undefined"));
    // Posted from a worker, then the items go before the drain.
    raiseOnWorker([this] {
        hub.midiConnectionStatusChanged.notify(nullptr, true);
        hub.midiNoteFilterLearnedMinNoteChanged.notify(nullptr, std::string("A0"));
    });
    ui->removeView(led->itemView(), true);
    ui->removeView(learn->itemView(), true);
    EXPECT_TRUE(hub.midiConnectionStatusChanged.empty());
    EXPECT_TRUE(hub.midiNoteFilterLearnedMinNoteChanged.empty());
    EXPECT_TRUE(hub.midiNoteFilterLearnedMaxNoteChanged.empty());
    drain();
    // Raised on either thread after they went.
    hub.midiConnectionStatusChanged.notify(this, true);
    hub.midiNoteFilterLearnedMinNoteChanged.notify(this, std::string("B1"));
    raiseOnWorker([this] { hub.midiNoteFilterLearnedMinNoteChanged.notify(nullptr, std::string("B2")); });
    drain();
    EXPECT_TRUE(sharedLog().empty());
}

TEST_F(MidiItemTest, TheScriptClassesAreScriptButtons) {
    EXPECT_EQ("true true",
              eval("var a = new MidiInputLed('a'); var b = new MidiLearnButton('b');"
                   "(a instanceof Button) + ' ' + (b instanceof Button)"));
    EXPECT_EQ(0u, eval("MidiInputLed('a')").find("threw TypeError"));
}

}  // namespace
