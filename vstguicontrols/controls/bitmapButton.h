#pragma once
// Filmstrip buttons on a class tag: a toggle button that steps through its
// frames at each left click, a kick button that shows frame 1 while the
// left button is held and frame 0 after, and an on-screen keyboard key (a
// kick button that can latch).
//
// The value follows the frame: frame f of n shows the value f / (n - 1),
// and a value v (limited to 0 .. 1) shows the frame (n - 1) v + 0.5,
// truncated. A host value of 0.5 or more therefore shows frame 1 of a
// two-frame button.
//
//     BitmapButton<CustomClassName> power(2, listener, 4);  // CustomClass.backgroundBitmap
//     BitmapKickButton<CustomClassName> reset(listener, 5);
//
// Threads: the UI context only.

#include "vstguicontrols/box.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Corvane {

template <const char* Tag>
class BitmapButton : public BitmapBox<Tag> {
public:
    BitmapButton(int numFrames, VSTGUI::CControlListener* listener, long tag)
        : BitmapBox<Tag>(numFrames, listener, tag) {}

    // Limited to 0 .. 1 (NaN counts as 0); the frame follows.
    void setValue(float v) override {
        if (!(v >= 0.f)) v = 0.f;
        if (v > 1.f) v = 1.f;
        BitmapBox<Tag>::setValue(v);
    }
    // A change of frame asked by the user; the frame is clamped to the strip.
    virtual void changeValue(int frame) { this->setFrame(frame); }

    // A left click shows the next frame, after the last the first, and
    // tells the listener when the frame changed.
    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override {
        (void)where;
        if (!(buttons & VSTGUI::kLButton)) return VSTGUI::kMouseEventNotHandled;
        this->beginEdit();
        const int before = this->getCurrentFrame();
        const int next = before + 1 >= this->getNumFrames() ? 0 : before + 1;
        changeValue(next);
        if (this->listener && this->getCurrentFrame() != before) this->listener->valueChanged(this);
        if (this->isEditing()) this->endEdit();
        return VSTGUI::kMouseDownEventHandledButDontNeedMovedOrUpEvents;
    }
    bool isTypeOf(const char* name) const override {
        return std::strcmp(name, "BitmapButton") == 0 || BitmapBox<Tag>::isTypeOf(name);
    }
};

template <const char* Tag>
class BitmapKickButton : public BitmapButton<Tag> {
public:
    BitmapKickButton(VSTGUI::CControlListener* listener, long tag) : BitmapButton<Tag>(2, listener, tag) {}

    // Frame 1 while the left button alone is held.
    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override {
        (void)where;
        if ((buttons.getButtonState() & kAllButtons) != VSTGUI::kLButton) return VSTGUI::kMouseEventNotHandled;
        this->beginEdit();
        this->changeValue(1);
        this->invalid();
        if (this->listener) this->listener->valueChanged(this);
        return VSTGUI::kMouseEventHandled;
    }
    VSTGUI::CMouseEventResult onMouseMoved(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override {
        (void)where;
        (void)buttons;
        return VSTGUI::kMouseEventHandled;
    }
    // Frame 0 at any release.
    VSTGUI::CMouseEventResult onMouseUp(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override {
        (void)where;
        (void)buttons;
        this->changeValue(0);
        this->invalid();
        if (this->listener) this->listener->valueChanged(this);
        if (this->isEditing()) this->endEdit();
        return VSTGUI::kMouseEventHandled;
    }
    bool isTypeOf(const char* name) const override {
        return std::strcmp(name, "BitmapKickButton") == 0 || BitmapButton<Tag>::isTypeOf(name);
    }

protected:
    static constexpr int32_t kAllButtons =
        VSTGUI::kLButton | VSTGUI::kMButton | VSTGUI::kRButton | VSTGUI::kButton4 | VSTGUI::kButton5;
};

// A key of an on-screen keyboard: a kick button whose latch flag, when
// set, keeps it down after the release.
template <const char* Tag>
class MidiKey : public BitmapKickButton<Tag> {
public:
    MidiKey(VSTGUI::CControlListener* listener, long tag) : BitmapKickButton<Tag>(listener, tag) {}

    bool isLatched() const { return latched; }
    void setLatched(bool value) { latched = value; }
    bool isTypeOf(const char* name) const override {
        return std::strcmp(name, "MidiKey") == 0 || BitmapKickButton<Tag>::isTypeOf(name);
    }

protected:
    bool latched = false;
};

}  // namespace Corvane
