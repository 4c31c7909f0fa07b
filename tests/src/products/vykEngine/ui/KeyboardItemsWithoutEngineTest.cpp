// The keyboard, pad and wheel items in an editor whose plug-in is not the
// engine: they have no hub, so clicked keys and turned wheels change only
// the items; pads still light while pressed; and items that scripts make and
// never hand over go with their heap without touching any hub.

#include "vstguicontrols/controls/customPanel/ItemScriptFixture.h"

#include "src/products/vykEngine/ui/mainKeyboard/CustomKeyboard.h"
#include "src/products/vykEngine/ui/vykCustomFrontEndItems/CustomPad.h"
#include "src/products/vykEngine/ui/vykCustomFrontEndItems/CustomWheels.h"
#include "src/products/vykEngine/ui/vykCustomFrontEndItems/VykCustomFrontEndItems.h"

#include "support/GoldenImage.h"

#include <gtest/gtest.h>
#include <tuple>

using namespace Corvane;
using namespace VSTGUI;
using namespace PanelItemTesting;

namespace {

class KeyboardItemsWithoutEngine : public ItemScriptFixture {
protected:
    void SetUp() override {
        ItemScriptFixture::SetUp();
        Vyk::registerScriptsForCustomFrontEndItems(heap);
        // White keys of 10 x 40, black ones of 6 x 20 (two frames), a pad of 30 x 30.
        dir.write("skin/.keep", "");
        for (auto [file, w, h] : {std::tuple<const char*, int, int>{"key.png", 10, 80}, {"black.png", 6, 40}, {"pad.png", 30, 30}}) {
            COffscreenContext* strip = GuiTest::whiteCanvas(w, h);
            ASSERT_TRUE(strip->savePng(skin() + file));
            strip->forget();
        }
        start("keys.firstNote = 60\nkeys.numKeys = 12\nkeys.position = (10, 100)\n"
              "keys.whiteKey.backgroundBitmap = key.png\nkeys.blackKey.backgroundBitmap = black.png\n"
              "pad.backgroundBitmap = pad.png\npad.position = (200, 10)\n"
              "wheel.size = 30x30\nwheel.position = (250, 10)\n");
    }
};

TEST_F(KeyboardItemsWithoutEngine, ItemsWorkAsPlainItems) {
    ASSERT_EQ("undefined", eval(R"(
        var log = [];
        var keys = new Keyboard("keys"); ui.addView(keys);
        keys.notifyNotes = true;
        keys.whenNoteOn = function(n) { log.push(n); };
        var pad = new Pad("pad"); ui.addView(pad);
        pad.whenSet = function() { log.push("set"); };
        var mod = new Modwheel("wheel"); ui.addView(mod);
        var bend = new Pitchwheel("wheel"); ui.addView(bend);
        // Never handed over: released with the heap.
        new Keyboard("keys"); new Pad("pad"); new Modwheel("wheel"); new Pitchwheel("wheel");
        undefined;
    )"));
    auto* keys = itemOf<Vyk::CustomKeyboard>("keys");
    auto* pad = itemOf<Vyk::CustomPad>("pad");
    auto* mod = itemOf<Vyk::CustomModWheel>("mod");
    auto* bend = itemOf<Vyk::CustomPitchWheel>("bend");
    ASSERT_TRUE(keys && pad && mod && bend);
    EXPECT_EQ(keys->getEvents(), nullptr);
    EXPECT_EQ(mod->getEvents(), nullptr);
    EXPECT_EQ(bend->getEvents(), nullptr);
    EXPECT_EQ(keys->getNumKeys(), 12);
    EXPECT_EQ(mod->getValue(), 0.f);
    EXPECT_EQ(bend->getValue(), 0.5f);

    // A clicked key goes down and up; nothing is sounding afterwards.
    CRect k = keys->getKey(60)->getViewSize();
    CPoint at(k.left + 5, k.top + 35);
    keys->getKey(60)->localToFrame(at);
    EXPECT_EQ(press(at.x, at.y), kMouseEventHandled);
    EXPECT_EQ(keys->getKey(60)->getValue(), 1.f);
    EXPECT_FALSE(keys->isSounding(60));
    release(at.x, at.y);
    EXPECT_EQ(keys->getKey(60)->getValue(), 0.f);

    // The pad lights while pressed.
    press(215, 25);
    EXPECT_TRUE(pad->isActive());
    release(215, 25);
    EXPECT_FALSE(pad->isActive());
    EXPECT_EQ(eval("log.join()"), "set") << "no state ever reaches the keyboard";

    // Wheels change only the knob; the pitch wheel still springs back.
    mod->changeValue(0.7f);
    EXPECT_FLOAT_EQ(mod->getValue(), 0.7f);
    bend->beginEdit();
    bend->changeValue(0.9f);
    EXPECT_FLOAT_EQ(bend->getValue(), 0.9f);
    bend->endEdit();
    EXPECT_EQ(bend->getValue(), 0.5f);

    // Removed and gone without a hub.
    ASSERT_EQ("undefined", eval("ui.removeView(keys); ui.removeView(pad); undefined"));
}

}  // namespace
