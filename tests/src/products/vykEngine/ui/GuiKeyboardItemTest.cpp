// The instrument's keyboard drawn with its real key buttons and the content's
// key pictures: the layout read from the skin (the default 88 keys, black-key
// offset and white-key spacing, a range cut to MIDI notes, a keyboard made
// narrow) and the keys a keyboard state shows held, compared with golden
// images.

#include "vstguicontrols/SkinFixture.h"

#include "src/products/vykEngine/PluginEvents.h"
#include "src/products/vykEngine/ui/mainKeyboard/CustomMidiKey.h"
#include "src/products/vykEngine/ui/mainKeyboard/VykMidiKeyboard.h"
#include "support/GoldenImage.h"
#include "vsthost/KeyboardState.h"

#include "platform/vstgui/cframe.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

using namespace VSTGUI;

namespace {

constexpr char kPiano[] = "piano";
constexpr char kSpaced[] = "spaced";
constexpr char kHigh[] = "high";
constexpr char kLow[] = "low";
constexpr char kNone[] = "none";
constexpr char kBeyond[] = "beyond";

// A keyboard of the editor's key buttons, skinned under the tag's name.
template <const char* Tag>
class Keys : public Vyk::MidiKeyboard<Tag> {
public:
    CControl* createWhiteKey(long note) const override {
        return new Vyk::CustomMidiKey(std::string(Tag) + ".whiteKey", note);
    }
    CControl* createBlackKey(long note) const override {
        return new Vyk::CustomMidiKey(std::string(Tag) + ".blackKey", note);
    }
};

std::string keySkin(const std::string& tag) {
    return tag + ".whiteKey.backgroundBitmap = white-key.png\n" + tag +
           ".blackKey.backgroundBitmap = black-key.png\n" + tag + ".whiteKey.hasHover = false\n" + tag +
           ".blackKey.hasHover = false\n";
}

class GuiKeyboardItemTest : public SkinTesting::SkinTest {
protected:
    void SetUp() override {
        SkinTest::SetUp();
        const std::string images = TestSupport::sourceDir() + "/content/Ostreline/Plumrose 2/Plumrose 2.vykz/ui/images/";
        dir.write("skin/.keep", "");
        for (const char* file : {"white-key.png", "black-key.png"})
            std::filesystem::copy_file(images + file, skin() + file);
        std::string text;
        for (const char* tag : {kPiano, kSpaced, kHigh, kLow, kNone, kBeyond}) text += keySkin(tag);
        text += "spaced.firstNote = 48\nspaced.numKeys = 25\nspaced.blackKeysOffset = 3\nspaced.whiteKeysSpacing = 2\n";
        text += "high.firstNote = 120\nhigh.numKeys = 20\n";
        text += "low.firstNote = -5\nlow.numKeys = 12\n";
        text += "none.firstNote = 60\nnone.numKeys = 0\n";
        text += "beyond.firstNote = 200\nbeyond.numKeys = -3\n";
        writeSkin("skin.properties", text);
        openSkin();
    }
    void TearDown() override {
        if (frame) frame->forget();
        SkinTest::TearDown();
    }
    // A keyboard at (2, 2) of a frame of that size.
    template <const char* Tag>
    Keys<Tag>* attach(const CRect& frameSize = CRect(0, 0, 630, 84)) {
        frame = new CFrame(frameSize, nullptr);
        auto* keys = new Keys<Tag>();
        keys->setViewSize(CRect(2, 2, 3, 3));
        frame->addView(keys);
        return keys;
    }
    CFrame* frame = nullptr;
};

TEST_F(GuiKeyboardItemTest, WithoutLayoutKeysItIsThePiano) {
    auto* keys = attach<kPiano>();
    EXPECT_EQ(keys->getFirstNote(), 21);
    EXPECT_EQ(keys->getNumKeys(), 88);
    ASSERT_NE(keys->getKey(108), nullptr);
    EXPECT_EQ(keys->getKey(109), nullptr);
    // 52 white keys of 12 pixels without gaps, from the keyboard's left edge.
    EXPECT_EQ(keys->getViewSize(), CRect(2, 2, 2 + 52 * 12, 2 + 80));
    EXPECT_EQ(keys->getKey(21)->getViewSize(), CRect(0, 0, 12, 80));
    EXPECT_EQ(keys->getKey(23)->getViewSize(), CRect(12, 0, 24, 80));
    CBitmap* image = frame->renderToBitmap();
    ASSERT_NE(image, nullptr);
    EXPECT_TRUE(GuiTest::matchesGolden(image, "src/products/vykEngine/ui/golden/keyboard_piano"));
    image->forget();
}

TEST_F(GuiKeyboardItemTest, OffsetAndSpacingComeFromTheSkin) {
    auto* keys = attach<kSpaced>(CRect(0, 0, 220, 84));
    EXPECT_EQ(keys->getFirstNote(), 48);
    EXPECT_EQ(keys->getNumKeys(), 25);
    // White keys 2 pixels apart; C# straddles the gap 3 pixels to the right
    // and one to the left of its middle.
    EXPECT_EQ(keys->getKey(48)->getViewSize(), CRect(2, 0, 14, 80));
    EXPECT_EQ(keys->getKey(50)->getViewSize(), CRect(16, 0, 28, 80));
    EXPECT_EQ(keys->getKey(49)->getViewSize(), CRect(14 + 3 - 1 - 4, 0, 14 + 3 - 1 + 4, 50));
    CBitmap* image = frame->renderToBitmap();
    ASSERT_NE(image, nullptr);
    EXPECT_TRUE(GuiTest::matchesGolden(image, "src/products/vykEngine/ui/golden/keyboard_spaced"));
    image->forget();
}

TEST_F(GuiKeyboardItemTest, KeysExistOnlyForMidiNotes) {
    auto* high = attach<kHigh>();
    EXPECT_EQ(high->getFirstNote(), 120);
    EXPECT_EQ(high->getNumKeys(), 8) << "120 .. 127";
    EXPECT_NE(high->getKey(127), nullptr);
    EXPECT_EQ(high->getKey(128), nullptr);
    frame->forget();
    auto* low = attach<kLow>();
    EXPECT_EQ(low->getFirstNote(), 0);
    EXPECT_EQ(low->getNumKeys(), 12);
    frame->forget();
    auto* none = attach<kNone>();
    EXPECT_EQ(none->getNbViews(), 0u);
    EXPECT_EQ(none->getViewSize().getWidth(), 0);
    frame->forget();
    auto* beyond = attach<kBeyond>();
    EXPECT_EQ(beyond->getFirstNote(), 127);
    EXPECT_EQ(beyond->getNbViews(), 0u) << "a count below 1 makes no keys";
}

TEST_F(GuiKeyboardItemTest, ANarrowKeyboardShowsTheKeysThatFit) {
    auto* keys = attach<kPiano>(CRect(0, 0, 130, 84));
    keys->setViewSize(CRect(2, 2, 2 + 120, 82));
    // Ten white keys of 12 pixels fit: A4 to B5.
    EXPECT_EQ(keys->getFirstNote(), 69);
    EXPECT_EQ(keys->getNumKeys(), 15);
    EXPECT_LE(keys->getKey(83)->getViewSize().right, 120);
    CBitmap* image = frame->renderToBitmap();
    ASSERT_NE(image, nullptr);
    EXPECT_TRUE(GuiTest::matchesGolden(image, "src/products/vykEngine/ui/golden/keyboard_narrow"));
    image->forget();
}

TEST_F(GuiKeyboardItemTest, KeysShowTheNotesOfAKeyboardState) {
    Vyk::PluginEvents hub(nullptr);
    auto* keys = attach<kSpaced>(CRect(0, 0, 220, 84));
    keys->setEvents(&hub);
    ::KeyboardState state;
    state.held[1].store((1u << (48 - 32)) | (1u << (49 - 32)) | (1u << (55 - 32)));
    state.held[2].store(1u << (70 - 64));
    const ::KeyboardState* shown = &state;
    hub.keyboardStateChanged.notify(this, shown);
    for (int note : {48, 49, 55, 70}) EXPECT_EQ(keys->getKey(note)->getValue(), 1.f) << note;
    EXPECT_EQ(keys->getKey(50)->getValue(), 0.f);
    CBitmap* image = frame->renderToBitmap();
    ASSERT_NE(image, nullptr);
    EXPECT_TRUE(GuiTest::matchesGolden(image, "src/products/vykEngine/ui/golden/keyboard_held"));
    // A key whose bitmap's lower frame is drawn: lit face colour inside it.
    EXPECT_EQ(GuiTest::pixel(image, 2 + 8, 2 + 70), CColor(224, 112, 160));
    EXPECT_EQ(GuiTest::pixel(image, 2 + 15, 2 + 25), CColor(160, 70, 120)) << "C#3, a black key, down";
    EXPECT_EQ(GuiTest::pixel(image, 2 + 57, 2 + 25), CColor(34, 30, 40)) << "F#3 up";
    image->forget();
    // Released notes go up; the keyboard leaves the hub with it.
    state.held[1].store(1u << (55 - 32));
    state.held[2].store(0);
    hub.keyboardStateChanged.notify(this, shown);
    EXPECT_EQ(keys->getKey(48)->getValue(), 0.f);
    EXPECT_EQ(keys->getKey(55)->getValue(), 1.f);
    frame->forget();
    frame = nullptr;
    EXPECT_TRUE(hub.keyboardStateChanged.empty());
}

}  // namespace
