#pragma once
// Native windows of the GUI toolkit: floating panels, key panels that give
// their keys back to the host's window, and plain child views inserted into
// another native view (the editor frame's). The platform's implementation
// is X11Window (x11TopWindow.h); PlatformWindow::create is the only way to
// get one.
//
//     PlatformWindow* view = PlatformWindow::create(rect, "Platform",
//         PlatformWindow::kPlatformViewWindow, 0, nullptr, frameNativeView);
//     ...
//     delete view;   // the native view leaves its parent
//
// Coordinates are the toolkit's: y grows downwards. The rectangle given to
// create is the content area in screen coordinates for windows and the
// frame in the parent's coordinates for child views.
//
// UI context only.

#include "platform/vstgui/crect.h"
#include "platform/vstgui/vstguibase.h"

#include <string>

namespace Corvane {

class PlatformWindow;

// Hears what happens to a window made with it.
class IPlatformWindowDelegate {
public:
    virtual ~IPlatformWindowDelegate() = default;
    // The content rectangle (screen coordinates) after a size change.
    virtual void onWindowResized(const VSTGUI::CRect& contentRect, PlatformWindow* window) = 0;
    // The user closes the window.
    virtual void onWindowClosing(PlatformWindow* window) = 0;
    // The user resizes the content to size.x by size.y; may change it.
    virtual void constrainContentSize(VSTGUI::CPoint& size, PlatformWindow* window) = 0;
};

class PlatformWindow : public VSTGUI::CBaseObject {
public:
    enum WindowType {
        kHudPanelWindow = 0,      // a floating utility panel, shown by show()
        kPluginPanelWindow = 1,   // on screen with the focus from creation; keys go back to the host
        kChildViewWindow = 2,     // a plain view inside the parent view
        kPlatformViewWindow = 3,  // the same; what platform views make
    };
    // Style flags of the window types.
    enum StyleFlags {
        kClosable = 1 << 0,
        kResizable = 1 << 1,
    };

    // A new window or child view owned by the caller (delete it). The title
    // (UTF-8) and the delegate are for windows and may be null; the parent
    // view (a native view handle) is for the child-view types, null inserts
    // the view nowhere. A type outside 0 to 3 makes no native object: every
    // operation of the result does nothing and the sizes are all zero.
    static PlatformWindow* create(const VSTGUI::CRect& rect, const char* title, WindowType type, int styleFlags,
                                  IPlatformWindowDelegate* delegate, void* parentView);

    // The child view's native handle, or the window's content view.
    virtual void* getPlatformHandle() const = 0;
    // Windows: on screen (a plug-in panel also takes the focus). Child views:
    // unhidden, a first subview lower than the view moved to the top.
    virtual void show() = 0;
    // Child views: hidden. Windows: nothing.
    virtual void hide() = 0;
    // Windows: centred on the screen. Child views: nothing.
    virtual void center() = 0;
    // The window's content rectangle or the child view's frame, as
    // (x, y, x + width, y + height).
    virtual VSTGUI::CRect getSize() = 0;
    virtual void setSize(const VSTGUI::CRect& rect) = 0;
    // Child views: the first subview (the native content another component
    // placed inside) moved to (x, y); its frame, or all zero without one.
    // Windows: nothing, all zero.
    virtual void setFirstChildPosition(int x, int y) = 0;
    virtual VSTGUI::CRect getFirstChildSize() = 0;
    virtual void refresh() {}
    virtual void setTitle(const std::string& title) = 0;
    // Windows: shown with the focus; returns when stopModal is called or the
    // window closes. Child views: returns at once.
    virtual void runModal() = 0;
    virtual void stopModal() = 0;
    virtual void run() { runModal(); }
};

}  // namespace Corvane
