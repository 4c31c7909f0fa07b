#pragma once
// Telling a single click from a double click.
//
// A view mixes this in and forwards its own mouse events to _onMouseDown,
// _onMouseMoved and _onMouseUp, returning their results. A single click is
// reported doubleclickms after its release (so that a second press can still
// make it a double click), with the point and buttons of its press; the
// second press of a double click (the platform marks it with kDoubleClick)
// cancels the pending single click and is reported at once.
//
//     class Item : public VSTGUI::CView, public Corvane::IClickable {
//         CMouseEventResult onMouseDown(CPoint& p, const CButtonState& b) override {
//             return _onMouseDown(p, b);
//         }
//         ...
//         void onClick(CPoint& where, CButtonState& buttons) override;
//         CMouseEventResult onDoubleClick(CPoint& where, const CButtonState& buttons) override;
//     };
//
// UI thread only: the mouse events and the timer both arrive there.

#include "platform/vstgui/cbuttonstate.h"
#include "platform/vstgui/crect.h"
#include "platform/vstgui/cvstguitimer.h"

namespace Corvane {

class IClickable : public VSTGUI::CBaseObject {
public:
    // How long a release waits for a second press, in milliseconds.
    static const int32_t doubleclickms;

    // The timer whose firing reports a pending single click.
    class IClickableTimer : public VSTGUI::CVSTGUITimer {
    public:
        explicit IClickableTimer(VSTGUI::CBaseObject* target) : VSTGUI::CVSTGUITimer(target, doubleclickms, false) {}
    };

    IClickable();
    ~IClickable() override;

    VSTGUI::CMessageResult notify(VSTGUI::CBaseObject* sender, VSTGUI::IdStringPtr message) override;

    virtual VSTGUI::CMouseEventResult _onMouseMoved(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons);
    virtual VSTGUI::CMouseEventResult _onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons);
    virtual VSTGUI::CMouseEventResult _onMouseUp(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons);
    // A single click, reported after the wait (its result is not used).
    virtual void onClick(VSTGUI::CPoint& where, VSTGUI::CButtonState& buttons) = 0;
    // The second press of a double click; its answer is the press's answer.
    virtual VSTGUI::CMouseEventResult onDoubleClick(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) = 0;

    bool isWaitingForSecondClick() const { return timer->isRunning(); }

protected:
    VSTGUI::CPoint clickPoint;
    VSTGUI::CButtonState clickButtons;
    bool doubleClicked = false;
    IClickableTimer* timer;
};

}  // namespace Corvane
