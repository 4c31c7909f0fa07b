#pragma once
// The glue between the host's native view and the plug-in's editor window.
// On Linux the host's native view is an X11 window id, which is also what
// the plug-in's editor opens in.

// The platform window behind a native view (null for none).
void* VST2AAXCocoaGetWindowRef(void* nativeView);
