// The on-screen keyboard: key layout by width, notes shown held, and
// playing by click and glide through a real frame.

#include "platform/vstgui/cdrawcontext.h"
#include "platform/vstgui/cframe.h"
#include "support/GoldenImage.h"
#include "vstguicontrols/controls/keyboard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Corvane;
using namespace VSTGUI;

namespace {

const CColor kHeld(0xE0, 0x30, 0x30);

// A key that logs the mouse, goes down on a press and up on a release, and
// is drawn white, black or (held) red.
class LoggingKey : public CControl {
public:
    LoggingKey(long note, CCoord width, CCoord height, std::vector<std::string>* log)
        : CControl(CRect(0, 0, width, height), nullptr, int32_t(note)), log(log) {}

    CMouseEventResult onMouseDown(CPoint&, const CButtonState&) override {
        log->push_back("down " + std::to_string(getTag()));
        setValue(1.f);
        valueChanged();
        return kMouseEventHandled;
    }
    CMouseEventResult onMouseUp(CPoint&, const CButtonState&) override {
        log->push_back("up " + std::to_string(getTag()));
        setValue(0.f);
        valueChanged();
        return kMouseEventHandled;
    }
    void draw(CDrawContext* context) override {
        const bool white = MidiKeyboardBase::isWhiteNote(getTag());
        context->setFillColor(getValue() > 0.5f ? kHeld : white ? kWhiteCColor : kBlackCColor);
        context->drawRect(getViewSize(), kDrawFilled);
        setDirty(false);
    }

private:
    std::vector<std::string>* log;
};

// White keys 20 x 60, black keys 12 x 36; a key that changes plays its note.
template <class Base>
class Keys : public Base {
public:
    Keys(int first, int count) : Base(first, count) {}

    CControl* createWhiteKey(long note) const override { return new LoggingKey(note, 20, 60, &log); }
    CControl* createBlackKey(long note) const override { return new LoggingKey(note, 12, 36, &log); }
    void valueChanged(CControl* key) override { this->triggerNoteMessage(key->getTag(), key->getValue() > 0 ? 100 : 0); }
    void triggerNoteMessage(int note, int velocity) override {
        log.push_back((velocity ? "on " : "off ") + std::to_string(note));
    }

    mutable std::vector<std::string> log;
};
using Keyboard = Keys<MidiKeyboardBase>;

class KeyboardTest : public ::testing::Test {
protected:
    void TearDown() override { frame->forget(); }
    // A keyboard attached at (10, 10) of a frame.
    template <class K = Keyboard>
    K* attach(int first, int count) {
        auto* k = new K(first, count);
        k->setViewSize(CRect(10, 10, 11, 11));
        frame->addView(k);
        return k;
    }
    static std::vector<CRect> rects(MidiKeyboardBase* k) {
        std::vector<CRect> out;
        for (CControl* key : k->getKeys())
            out.push_back(key->getViewSize());
        return out;
    }
    CMouseEventResult down(double x, double y, int32_t buttons = kLButton) {
        CPoint p(x, y);
        return frame->platformOnMouseDown(p, CButtonState(buttons));
    }
    CMouseEventResult move(double x, double y, int32_t buttons = kLButton) {
        CPoint p(x, y);
        return frame->platformOnMouseMoved(p, CButtonState(buttons));
    }
    CMouseEventResult up(double x, double y, int32_t buttons = kLButton) {
        CPoint p(x, y);
        return frame->platformOnMouseUp(p, CButtonState(buttons));
    }

    CFrame* frame = new CFrame(CRect(0, 0, 1200, 100), nullptr);
};
using GuiKeyboardTest = KeyboardTest;

TEST_F(KeyboardTest, KeysAreLaidOutAsAPianoWhenFirstAttached) {
    struct Case {
        int offset, spacing;
        std::vector<CRect> firstFour;
        double width;
    };
    const Case cases[] = {
        // Each white key starts at the previous one's right edge; a black key
        // straddles it, C# one pixel left, D# one right.
        {0, 0, {{0, 0, 20, 60}, {13, 0, 25, 36}, {20, 0, 40, 60}, {35, 0, 47, 36}}, 160},
        {2, 1, {{1, 0, 21, 60}, {16, 0, 28, 36}, {22, 0, 42, 60}, {39, 0, 51, 36}}, 168},
    };
    for (const Case& c : cases) {
        auto* k = new Keyboard(60, 13);
        k->setBlackKeysOffset(c.offset);
        k->setWhiteKeysSpacing(c.spacing);
        k->setViewSize(CRect(10, 10, 11, 11));
        frame->addView(k);
        ASSERT_EQ(k->getKeys().size(), 13u);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(rects(k)[i], c.firstFour[i]) << c.offset << " key " << i;
        for (int i = 0; i < 13; ++i) {
            EXPECT_EQ(k->getKey(60 + i)->getTag(), 60 + i);
            EXPECT_EQ(k->getKey(60 + i)->getListener(), k);
            EXPECT_EQ(k->getKey(60 + i)->getMouseableArea(), k->getKey(60 + i)->getViewSize());
        }
        // As wide as the last white key's right edge, as tall as a white key.
        EXPECT_EQ(k->getViewSize(), CRect(10, 10, 10 + c.width, 70));
        EXPECT_EQ(k->getMouseableArea(), k->getViewSize());
        // Given its own size again, it keeps its keys.
        k->setViewSize(k->getViewSize());
        EXPECT_EQ(k->getKeys().size(), 13u) << c.offset;
        // The eight white keys first, then the five black ones above them.
        for (std::size_t i = 0; i < k->getNbViews(); ++i)
            EXPECT_EQ(MidiKeyboardBase::isWhiteNote(static_cast<CControl*>(k->getView(i))->getTag()), i < 8) << i;
        frame->removeView(k);
    }
}

TEST_F(KeyboardTest, OnlyBlackKeysLeaveTheRowEmpty) {
    auto* k = new Keyboard(61, 1);
    EXPECT_EQ(k->setupKeys(1, 66), CRect(0, 0, 0, 0));
    EXPECT_EQ(k->setupKeys(0, 60), CRect(0, 0, 0, 0));
    EXPECT_EQ(k->getKeys().size(), 1u);
    k->forget();
    Keyboard* attached = attach(70, 1);  // A#
    EXPECT_EQ(attached->getViewSize().getWidth(), 0);
    EXPECT_EQ(attached->getNbViews(), 1u);
}

TEST_F(KeyboardTest, TheWidthChoosesHowManyKeysShow) {
    Keyboard* k = attach(60, 13);
    struct Case {
        int whites;
        int keys, first, last;
    };
    const Case cases[] = {
        {1, 1, 84, 84},  {7, 10, 74, 83}, {8, 13, 72, 84}, {15, 25, 60, 84}, {21, 34, 50, 83},
        {52, 87, 0, 86}, {60, 87, 0, 86}, {0, 0, 0, 0},    {8, 13, 72, 84},
    };
    for (const Case& c : cases) {
        // Up to a pixel less than the next whole key makes no difference.
        k->setViewSize(CRect(10, 10, 10 + c.whites * 20 + 19, 70));
        EXPECT_EQ(k->getNumKeys(), c.keys) << c.whites;
        EXPECT_EQ(k->getKeys().size(), std::size_t(c.keys)) << c.whites;
        EXPECT_EQ(k->getNbViews(), std::size_t(c.keys)) << c.whites;
        EXPECT_EQ(k->getViewSize().getWidth(), c.whites * 20 + 19);
        if (c.keys > 0) {
            EXPECT_EQ(k->getFirstNote(), c.first) << c.whites;
            EXPECT_EQ(k->getKeys().back()->getTag(), c.last) << c.whites;
            EXPECT_TRUE(k->getKey(c.first)->isAttached());
        }
    }
    // The same count again keeps the very same keys.
    CControl* same = k->getKey(80);
    k->setViewSize(CRect(10, 10, 10 + 8 * 20, 70));
    EXPECT_EQ(k->getKey(80), same);
}

TEST_F(KeyboardTest, NotesOutsideTheKeyboardAreIgnored) {
    Keyboard* k = attach(60, 13);
    for (int note : {59, 73, -1, 1000})
        EXPECT_EQ(k->getKey(note), nullptr) << note;
    k->setNoteOn(59, true);
    k->setNoteOn(73, true);
    for (CControl* key : k->getKeys())
        EXPECT_EQ(key->getValue(), 0.f);
    k->setNoteOn(64, true);
    k->setNoteOn(61, true);
    EXPECT_EQ(k->getKey(64)->getValue(), 1.f);
    EXPECT_EQ(k->getKey(61)->getValue(), 1.f);
    k->setNoteOn(61, false);
    EXPECT_EQ(k->getKey(61)->getValue(), 0.f);
    k->allNotesOff();
    EXPECT_EQ(k->getKey(64)->getValue(), 0.f);
    // A child that is not one of the keys is never taken for one.
    auto* stranger = new LoggingKey(61, 30, 30, &k->log);
    k->addView(stranger);
    stranger->setViewSize(CRect(300, 0, 330, 30));
    EXPECT_EQ(k->getKey(CPoint(10 + 310, 10 + 10)), nullptr);
    EXPECT_EQ(k->getKey(CPoint(10 + 15, 10 + 20)), k->getKey(61));  // the black key above 60 and 62
    EXPECT_EQ(k->getKey(CPoint(10 + 15, 10 + 50)), k->getKey(60));
}

TEST_F(GuiKeyboardTest, HeldNotesAreShown) {
    Keyboard* k = attach(60, 13);
    k->setNoteOn(62, true);
    k->setNoteOn(66, true);
    CBitmap* image = frame->renderToBitmap();
    ASSERT_NE(image, nullptr);
    // 62: keyboard x 19..39 below the black keys; 66 (F#): x 72..84.
    EXPECT_EQ(GuiTest::pixel(image, 10 + 29, 10 + 50), kHeld);
    EXPECT_EQ(GuiTest::pixel(image, 10 + 78, 10 + 20), kHeld);
    EXPECT_EQ(GuiTest::pixel(image, 10 + 49, 10 + 50), kWhiteCColor);  // 64
    EXPECT_EQ(GuiTest::pixel(image, 10 + 40, 10 + 20), kBlackCColor);   // 63 (x 34..46)
    image->forget();
    k->allNotesOff();
    image = frame->renderToBitmap();
    EXPECT_EQ(GuiTest::pixel(image, 10 + 29, 10 + 50), kWhiteCColor);
    image->forget();
}

// Frame coordinates (keyboard at 10, 10) under the black keys' bottom.
constexpr double kAt60 = 10 + 9, kAt62 = 10 + 29, kAt64 = 10 + 49, kLow = 10 + 50;

TEST_F(KeyboardTest, ClickingAndGlidingPlayTheKeys) {
    struct Case {
        const char* what;
        int32_t buttons;
        std::vector<double> path;  // press, moves..., release
        std::vector<std::string> log;
    };
    const Case cases[] = {
        {"click", kLButton, {kAt60, kAt60}, {"down 60", "on 60", "up 60", "off 60"}},
        {"glide and release on the new key", kLButton, {kAt60, kAt62, kAt62},
         {"down 60", "on 60", "up 60", "off 60", "down 62", "on 62", "up 62", "off 62"}},
        {"glide over three keys", kLButton, {kAt60, kAt62, kAt64, kAt64},
         {"down 60", "on 60", "up 60", "off 60", "down 62", "on 62", "up 62", "off 62", "down 64", "on 64",
          "up 64", "off 64"}},
        {"glide back and release on the pressed key", kLButton, {kAt60, kAt62, kAt60, kAt60},
         {"down 60", "on 60", "up 60", "off 60", "down 62", "on 62", "up 62", "off 62", "down 60", "on 60",
          "up 60", "off 60"}},
        {"moves within the key", kLButton, {kAt60, kAt60 + 3, kAt60 + 5, kAt60},
         {"down 60", "on 60", "up 60", "off 60"}},
        {"modifier keys do not matter", kLButton | kShift | kControl, {kAt60, kAt62, kAt62},
         {"down 60", "on 60", "up 60", "off 60", "down 62", "on 62", "up 62", "off 62"}},
        {"the right button does not glide", kRButton, {kAt60, kAt62, kAt62}, {"down 60", "on 60", "up 60", "off 60"}},
        {"nor the middle one", kMButton, {kAt60, kAt62, kAt62}, {"down 60", "on 60", "up 60", "off 60"}},
        {"nor two buttons", kLButton | kRButton, {kAt60, kAt62, kAt62}, {"down 60", "on 60", "up 60", "off 60"}},
    };
    for (const Case& c : cases) {
        Keyboard* k = attach(60, 13);
        down(c.path.front(), kLow, c.buttons);
        for (std::size_t i = 1; i + 1 < c.path.size(); ++i)
            move(c.path[i], kLow, c.buttons);
        up(c.path.back(), kLow, c.buttons);
        EXPECT_EQ(k->log, c.log) << c.what;
        // Nothing is left tracking the press.
        EXPECT_EQ(k->getMouseDownView(), nullptr) << c.what;
        frame->removeView(k);
    }
}

TEST_F(KeyboardTest, GlidingOffTheKeysLeavesTheLastKeyPlaying) {
    Keyboard* k = attach(60, 13);
    down(kAt60, kLow);
    move(kAt62, kLow);
    // Below the keyboard: the pressed key's own move handling, no new key.
    move(kAt62, 10 + 80);
    EXPECT_EQ(k->getCurrentKey(), k->getKey(62));
    // Released there: the key being played gets the release.
    up(kAt62, 10 + 80);
    EXPECT_EQ(k->log, (std::vector<std::string>{"down 60", "on 60", "up 60", "off 60", "down 62", "on 62",
                                                "up 62", "off 62"}));
    EXPECT_EQ(k->getCurrentKey(), nullptr);
}

TEST_F(KeyboardTest, ARebuildDuringAGlideForgetsThePlayedKey) {
    Keyboard* k = attach(60, 13);
    down(kAt60, kLow);
    move(kAt62, kLow);
    ASSERT_NE(k->getCurrentKey(), nullptr);
    k->setViewSize(CRect(10, 10, 10 + 7 * 20, 70));  // 10 keys from 74
    EXPECT_EQ(k->getCurrentKey(), nullptr);
    // The glide goes on over the new keys; the old ones are gone.
    k->log.clear();
    move(kAt60, kLow);
    up(kAt60, kLow);
    EXPECT_EQ(k->log, (std::vector<std::string>{"down 74", "on 74", "up 74", "off 74"}));
}

TEST_F(KeyboardTest, AKeyRemovedFromTheKeyboardIsForgotten) {
    Keyboard* k = attach(60, 13);
    down(kAt60, kLow);
    CControl* key = k->getKey(60);
    ASSERT_EQ(k->getCurrentKey(), key);
    k->removeView(key);
    EXPECT_EQ(k->getKey(60), nullptr);
    EXPECT_EQ(k->getCurrentKey(), nullptr);
    k->setNoteOn(60, true);  // nothing to show it on
    k->allNotesOff();
    up(kAt60, kLow);
}

TEST_F(KeyboardTest, VectorKeyboardPlacesKeysOnASemitoneGrid) {
    using VKeys = Keys<VectorKeyboard>;
    VKeys* k = attach<VKeys>(60, 5);
    k->setBlackKeyWidth(10);
    const std::vector<CRect> expected = {
        {600, 0, 614, 60},  // C: to half a unit under C#
        {609, 0, 620, 36},  // C#: one unit from 60 x 10 - 1
        {615, 0, 634, 60},  // D: from half a unit under C#
        {629, 0, 640, 36},
        {635, 0, 649, 60},  // E: F above is white
    };
    EXPECT_EQ(rects(k), expected);
    EXPECT_EQ(k->getViewSize(), CRect(10, 10, 10 + 649, 70));
    EXPECT_EQ(k->keyPositionStart(61), 609);
    for (CControl* key : k->getKeys())
        EXPECT_EQ(key->getMouseableArea(), key->getViewSize());

    // The same width again lays nothing out.
    k->getKey(62)->setViewSize(CRect(0, 0, 5, 5));
    k->setBlackKeyWidth(10);
    EXPECT_EQ(k->getKey(62)->getViewSize(), CRect(0, 0, 5, 5));
    // Resizing keeps the keys.
    k->setViewSize(CRect(10, 10, 30, 70));
    EXPECT_EQ(k->getNumKeys(), 5);
    EXPECT_EQ(k->getKeys().size(), 5u);
    EXPECT_EQ(k->getViewSize(), CRect(10, 10, 30, 70));
}

}  // namespace
