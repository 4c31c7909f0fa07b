/*
 * Carries out the window interface by forwarding each call to one native toolkit object. The
 * constructor picks that object from the type: a window, a child view, or nothing for an unknown
 * type, so at most one of the two native pointers is set. The other methods test those pointers,
 * which turns a call that does not suit the type into a no-op or an empty result. News travels the
 * other way, from the native window through a small listener to the caller's delegate.
 */
#include "vsthost/x11TopWindow.h"

#include "platform/vstgui/nativewindow.h"

#include <cmath>

namespace Corvane {

using VSTGUI::CPoint;
using VSTGUI::CRect;
using VSTGUI::NativeWindow;

// Passes the native window's news to the delegate, with the PlatformWindow.
class X11Window::WindowDelegate : public NativeWindow::Listener {
public:
    // Neither pointer is owned. The delegate is called without a null check, so the constructor of
    // X11Window makes this object only when it was given one.
    WindowDelegate(IPlatformWindowDelegate* delegate, PlatformWindow* platformWindow)
        : delegate(delegate), platformWindow(platformWindow) {}

    void nativeWindowResized(NativeWindow*, const CRect& content) override {
        delegate->onWindowResized(content, platformWindow);
    }
    void nativeWindowClosing(NativeWindow*) override { delegate->onWindowClosing(platformWindow); }
    // The size is passed on by reference, so a change the delegate makes reaches the native
    // window.
    void constrainNativeWindowSize(NativeWindow*, CPoint& size) override {
        delegate->constrainContentSize(size, platformWindow);
    }

private:
    IPlatformWindowDelegate* delegate;
    PlatformWindow* platformWindow;
};

PlatformWindow* PlatformWindow::create(const CRect& rect, const char* title, WindowType type, int styleFlags,
                                       IPlatformWindowDelegate* delegate, void* parentView) {
    return new X11Window(rect, title, type, styleFlags, delegate, parentView);
}

X11Window::X11Window(const CRect& rect, const char* title, WindowType type, int styleFlags,
                     IPlatformWindowDelegate* delegate, void* parentView)
    : type(type), styleFlags(styleFlags) {
    switch (type) {
        case kChildViewWindow:
        case kPlatformViewWindow:
            nativeView = NativeWindow::createChildView(rect, parentView);
            // Leaves before the listener is set up: child views never report to the delegate.
            return;
        case kHudPanelWindow:
        case kPluginPanelWindow:
            nativeWindow = NativeWindow::createWindow(
                type == kHudPanelWindow ? NativeWindow::Kind::kFloatingPanel : NativeWindow::Kind::kKeyPanel, rect,
                title, (styleFlags & kClosable) != 0, (styleFlags & kResizable) != 0);
            break;
        default:
            return;
    }
    if (nativeWindow && delegate) {
        windowDelegate = new WindowDelegate(delegate, this);
        nativeWindow->setListener(windowDelegate);
    }
}

X11Window::~X11Window() {
    if (nativeWindow) {
        // The listener is detached before it is deleted, and both happen before the window goes
        // off screen, so nothing reported from then on can reach a freed listener or the delegate.
        nativeWindow->setListener(nullptr);
        delete windowDelegate;
        windowDelegate = nullptr;
        nativeWindow->orderOut();
        delete nativeWindow;
    }
    // Null for windows and unknown types, where the delete does nothing.
    delete nativeView;
}

void* X11Window::getPlatformHandle() const {
    if (nativeView)
        return nativeView->getHandle();
    return nativeWindow ? nativeWindow->getHandle() : nullptr;
}

void X11Window::show() {
    if (nativeWindow) {
        nativeWindow->orderFront(type == kPluginPanelWindow);
        return;
    }
    if (!nativeView)
        return;
    // Content lower than the view starts at the view's top edge.
    CRect subview;
    if (nativeView->getFirstSubviewFrame(subview)) {
        // The fraction is cut off: a view 300 high with content 200 high gives 100 and moves it,
        // while content 299.5 high gives 0 and stays put.
        const int d = int(std::trunc(nativeView->getFrame().getHeight() - subview.getHeight()));
        if (d > 0)
            setFirstChildPosition(0, 0);
    }
    // Unhidden last, so the content is already in place when the view appears.
    nativeView->setHidden(false);
}

void X11Window::hide() {
    if (nativeView)
        nativeView->setHidden(true);
}

void X11Window::center() {
    if (nativeWindow)
        nativeWindow->center();
}

CRect X11Window::getSize() {
    if (nativeWindow)
        return nativeWindow->getFrame();
    if (nativeView)
        return nativeView->getFrame();
    return CRect();
}

void X11Window::setSize(const CRect& rect) {
    if (nativeWindow)
        nativeWindow->setFrame(rect);
    else if (nativeView)
        nativeView->setFrame(rect);
}

void X11Window::setFirstChildPosition(int x, int y) {
    if (nativeView)
        nativeView->setFirstSubviewOrigin(CPoint(x, y));
}

CRect X11Window::getFirstChildSize() {
    CRect subview;
    if (nativeView && nativeView->getFirstSubviewFrame(subview))
        return subview;
    return CRect();
}

void X11Window::setTitle(const std::string& title) {
    if (nativeWindow)
        nativeWindow->setTitle(title);
}

void X11Window::runModal() {
    if (nativeWindow)
        nativeWindow->runModal();
}

void X11Window::stopModal() {
    if (nativeWindow)
        nativeWindow->stopModal();
}

}  // namespace Corvane
