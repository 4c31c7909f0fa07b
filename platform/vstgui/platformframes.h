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

class COptionMenu;
// Shows `menu` as popup windows at `where` (frame coordinates) of the
// frame's X11 window and blocks until it closes: true with the chosen menu
// and index; false when dismissed or when the frame has no X11 window.
bool runX11PopupMenu(COptionMenu* menu, CFrame* frame, const CPoint& where, COptionMenu*& chosen,
                     int32_t& index);

}  // namespace VSTGUI
