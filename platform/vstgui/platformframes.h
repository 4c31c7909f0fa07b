#pragma once
// The window back ends of the frame (internal to the toolkit).

#include "platform/vstgui/cframe.h"

namespace VSTGUI {

// No window: invalidation is only recorded; events come from the caller.
IPlatformFrame* createOffscreenPlatformFrame(CFrame* frame);
// An X11 child window of `parent` (an X11 window id), drawn with Cairo,
// its events read on the UI context's run loop. Null when there is no
// display or `parent` is not a window of it.
IPlatformFrame* createX11PlatformFrame(CFrame* frame, void* parent);
// The process's X11 display connection (a Display*), opened on first use;
// null when there is no display.
void* sharedX11Display();

// While one lives, X errors of requests on sharedX11Display() are caught
// instead of reaching the process's error handler (Xlib's default one ends
// the process); errors of other connections go on to that handler. When the
// outermost one goes, every request sent on the connection has been
// answered. Traps nest. UI context only.
class X11ErrorTrap {
public:
    X11ErrorTrap();
    ~X11ErrorTrap();
    X11ErrorTrap(const X11ErrorTrap&) = delete;
    X11ErrorTrap& operator=(const X11ErrorTrap&) = delete;
    // Whether a request made while the trap lives failed (waits for the
    // server's answers).
    bool failed() const;

private:
    void* connection = nullptr;
    int errorsBefore = 0;
};

class COptionMenu;
// Shows `menu` as popup windows at `where` (frame coordinates) of the
// frame's X11 window and blocks until it closes: true with the chosen menu
// and index; false when dismissed or when the frame has no X11 window.
bool runX11PopupMenu(COptionMenu* menu, CFrame* frame, const CPoint& where, COptionMenu*& chosen,
                     int32_t& index);

}  // namespace VSTGUI
