// Single versus double click. See clickable.h.
#include "vstguicontrols/clickable.h"

namespace Corvane {

const int32_t IClickable::doubleclickms = 300;

IClickable::IClickable() : timer(new IClickableTimer(this)) {}

// Stopping before the release keeps a timer that is still referenced elsewhere from calling back
// into a destroyed object.
IClickable::~IClickable() {
    timer->stop();
    timer->forget();
}

VSTGUI::CMessageResult IClickable::notify(VSTGUI::CBaseObject* sender, VSTGUI::IdStringPtr message) {
    if (message != VSTGUI::CVSTGUITimer::kMsgTimer || sender != timer)
        return VSTGUI::kMessageUnknown;
    // The timer repeats until stopped, and one release must give one onClick.
    timer->stop();
    // The handler may start another click; it gets copies of the stored press.
    VSTGUI::CPoint where = clickPoint;
    VSTGUI::CButtonState buttons = clickButtons;
    onClick(where, buttons);
    return VSTGUI::kMessageNotified;
}

VSTGUI::CMouseEventResult IClickable::_onMouseMoved(VSTGUI::CPoint&, const VSTGUI::CButtonState&) {
    return VSTGUI::kMouseEventHandled;
}

VSTGUI::CMouseEventResult IClickable::_onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) {
    // The second press cancels the single click still waiting on the timer, so a double click does
    // not also report onClick. The flag makes the release that follows leave the timer alone.
    if (buttons & VSTGUI::kDoubleClick) {
        timer->stop();
        doubleClicked = true;
        return onDoubleClick(where, buttons);
    }
    doubleClicked = false;
    clickPoint = where;
    clickButtons = buttons;
    return VSTGUI::kMouseEventHandled;
}

VSTGUI::CMouseEventResult IClickable::_onMouseUp(VSTGUI::CPoint&, const VSTGUI::CButtonState&) {
    // A single click is reported only when this timer fires, using the position and buttons stored
    // at the press.
    if (!doubleClicked)
        timer->start();
    return VSTGUI::kMouseEventHandled;
}

}  // namespace Corvane
