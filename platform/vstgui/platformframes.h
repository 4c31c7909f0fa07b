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

}  // namespace VSTGUI
