#pragma once
// Mouse buttons and modifier keys of a mouse event, and what a view answers
// to one.

#include <cstdint>

namespace VSTGUI {

enum CButton : int32_t {
    kLButton = 1 << 1,
    kMButton = 1 << 2,
    kRButton = 1 << 3,
    kShift = 1 << 4,
    kControl = 1 << 5,
    kAlt = 1 << 6,
    kApple = 1 << 7,
    kButton4 = 1 << 8,
    kButton5 = 1 << 9,
    kDoubleClick = 1 << 10,
};

class CButtonState {
public:
    CButtonState(int32_t state = 0) : state(state) {}

    int32_t getButtonState() const { return state & (kLButton | kMButton | kRButton | kButton4 | kButton5); }
    int32_t getModifierState() const { return state & (kShift | kControl | kAlt | kApple); }
    bool isLeftButton() const { return (state & kLButton) != 0; }
    bool isRightButton() const { return (state & kRButton) != 0; }
    bool isDoubleClick() const { return (state & kDoubleClick) != 0; }

    int32_t operator()() const { return state; }
    CButtonState& operator=(int32_t s) {
        state = s;
        return *this;
    }
    CButtonState& operator|=(int32_t s) {
        state |= s;
        return *this;
    }
    CButtonState& operator&=(int32_t s) {
        state &= s;
        return *this;
    }
    bool operator&(int32_t s) const { return (state & s) != 0; }
    bool operator==(int32_t s) const { return state == s; }
    bool operator!=(int32_t s) const { return state != s; }

private:
    int32_t state;
};

// What a view answers to a mouse press, move or release.
enum CMouseEventResult {
    kMouseEventNotImplemented = 0,
    kMouseEventHandled,
    kMouseEventNotHandled,
    // The press was taken; the view wants no moves and no release for it.
    kMouseDownEventHandledButDontNeedMovedOrUpEvents,
    kMouseMoveEventHandledButDontNeedMoreEvents,
};

enum CCursorType { kCursorDefault = 0, kCursorWait, kCursorHSize, kCursorVSize, kCursorSizeAll, kCursorHand };

}  // namespace VSTGUI
