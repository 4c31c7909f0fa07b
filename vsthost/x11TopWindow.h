#pragma once
// The X11 implementation of PlatformWindow, over the toolkit's native
// windows (platform/vstgui/nativewindow.h):
//  - kHudPanelWindow: a floating utility panel, off screen until show();
//  - kPluginPanelWindow: on screen with the focus from creation; every key
//    pressed in it goes back to the host's window (the one that had the
//    focus when the panel was made), which takes the focus again;
//  - kChildViewWindow, kPlatformViewWindow: a plain child view of the parent
//    view, shown from creation.
// Style flag kClosable gives a window a close button, kResizable lets the
// user resize it. Closing a window tells the delegate and takes the window
// off screen; it stays allocated until deleted. Nothing else happens: the
// host application is not asked to quit.

#include "vsthost/topWindow.h"

namespace VSTGUI {
class NativeWindow;
}

namespace Corvane {

class X11Window : public PlatformWindow {
public:
    X11Window(const VSTGUI::CRect& rect, const char* title, WindowType type, int styleFlags,
              IPlatformWindowDelegate* delegate, void* parentView);
    ~X11Window() override;

    void* getPlatformHandle() const override;
    void show() override;
    void hide() override;
    void center() override;
    VSTGUI::CRect getSize() override;
    void setSize(const VSTGUI::CRect& rect) override;
    void setFirstChildPosition(int x, int y) override;
    VSTGUI::CRect getFirstChildSize() override;
    void setTitle(const std::string& title) override;
    void runModal() override;
    void stopModal() override;

    WindowType getType() const { return type; }
    int getStyleFlags() const { return styleFlags; }
    // The native objects (tests look at them): the window of the window
    // types, the view of the child-view types; null otherwise.
    VSTGUI::NativeWindow* getNativeWindow() const { return nativeWindow; }
    VSTGUI::NativeWindow* getNativeView() const { return nativeView; }

private:
    class WindowDelegate;

    VSTGUI::NativeWindow* nativeWindow = nullptr;  // owned; window types
    VSTGUI::NativeWindow* nativeView = nullptr;    // owned; child-view types
    WindowDelegate* windowDelegate = nullptr;      // owned; only with a delegate
    WindowType type;
    int styleFlags;
};

}  // namespace Corvane
