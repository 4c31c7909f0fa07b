// Native windows and views on X11. See nativewindow.h.
//
// The process's one display connection (platformframes.h) is used only in
// the UI context. Every request that may name a window that has gone (a
// child view whose parent window was destroyed first, a subview another
// client placed) runs under an error trap: the error is counted instead of
// ending the process, and a window found gone is forgotten.
#include "platform/vstgui/nativewindow.h"

#include "platform/vstgui/cvstguitimer.h"
#include "platform/vstgui/platformframes.h"
#include "platform/vstgui/runloop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <cmath>
#include <cstdint>
#include <cstring>

namespace VSTGUI {

namespace {

// Grows and is never reset: a trap compares it with the value at its own start. Errors inside a
// nested trap therefore count for the outer one too.
int g_errors = 0;
int countError(Display*, XErrorEvent*) {
    ++g_errors;
    return 0;
}

// Catches the X errors of the requests made while it lives.
class ErrorTrap {
public:
    // Requests are answered asynchronously, so the first sync lets errors of earlier requests
    // reach the previous handler before the counting starts.
    explicit ErrorTrap(Display* d) : d(d) {
        XSync(d, False);
        savedErrors = g_errors;
        previous = XSetErrorHandler(countError);
    }
    // The sync must come before the old handler returns: otherwise a late error of a trapped
    // request would reach it.
    ~ErrorTrap() {
        XSync(d, False);
        XSetErrorHandler(previous);
    }
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;
    // Whether a request made so far failed.
    bool failed() {
        XSync(d, False);
        return g_errors != savedErrors;
    }

private:
    Display* d;
    int savedErrors = 0;
    XErrorHandler previous = nullptr;
};

Display* displayOf(void* d) { return static_cast<Display*>(d); }

// Rounds halves upwards for negative values too: 2.5 gives 3 and -2.5 gives -2.
int whole(double v) { return int(std::floor(v + 0.5)); }
// X refuses a window of zero width or height, so an empty or negative size becomes 1.
unsigned int extent(double v) { return unsigned(std::max(1, whole(v))); }

Atom atom(Display* d, const char* name) { return XInternAtom(d, name, False); }

// Picks the events of one window out of the shared queue; w points to the window id. Xlib requires
// that such a predicate calls no Xlib function.
Bool isForWindow(Display*, XEvent* e, XPointer w) { return e->xany.window == *reinterpret_cast<Window*>(w); }

constexpr uint32_t kEventPollMs = 15;

// What the window manager is asked to offer (the usual hints record of five
// longs: flags, functions, decorations, input mode, status).
void setDecorationHints(Display* d, Window w, bool closable, bool resizable) {
    constexpr long kFunctions = 1, kDecorations = 2;
    constexpr long kFuncResize = 2, kFuncMove = 4, kFuncClose = 32;
    constexpr long kDecorBorder = 2, kDecorResizeHandle = 4, kDecorTitle = 8, kDecorMenu = 16;
    // Xlib takes 32-bit property items as an array of long, even where long has 64 bits, so the
    // element type must not change.
    long hints[5] = {kFunctions | kDecorations,
                     kFuncMove | (resizable ? kFuncResize : 0) | (closable ? kFuncClose : 0),
                     kDecorBorder | kDecorTitle | kDecorMenu | (resizable ? kDecorResizeHandle : 0), 0, 0};
    const Atom a = atom(d, "_MOTIF_WM_HINTS");
    XChangeProperty(d, w, a, a, 32, PropModeReplace, reinterpret_cast<unsigned char*>(hints), 5);
}

}  // namespace

NativeWindow::NativeWindow(Kind kind, void* display) : kind(kind), display(display) {}

NativeWindow* NativeWindow::createChildView(const CRect& frame, void* parent) {
    Display* d = displayOf(sharedX11Display());
    if (!d)
        return nullptr;
    const auto parentWindow = static_cast<Window>(reinterpret_cast<uintptr_t>(parent));
    Window created = 0;
    {
        ErrorTrap trap(d);
        // A view without a parent hangs unmapped under the root: it exists
        // (its size can be set and asked for) but is shown nowhere.
        XSetWindowAttributes attributes{};
        attributes.background_pixmap = None;
        created = XCreateWindow(d, parentWindow ? parentWindow : DefaultRootWindow(d), whole(frame.left),
                                whole(frame.top), extent(frame.getWidth()), extent(frame.getHeight()), 0,
                                CopyFromParent, InputOutput, CopyFromParent, CWBackPixmap, &attributes);
        // Xlib hands out the id before the server has answered, so a nonzero id proves nothing and
        // the trap must be asked. Destroying an id that was never created is an error too, which
        // the trap still catches.
        if (trap.failed()) {
            if (created)
                XDestroyWindow(d, created);
            return nullptr;
        }
        if (parentWindow)
            XMapWindow(d, created);
    }
    auto* view = new NativeWindow(Kind::kChildView, d);
    view->window = created;
    view->parent = parentWindow;
    view->frame = frame;
    view->mapped = parentWindow != 0;
    return view;
}

NativeWindow* NativeWindow::createWindow(Kind kind, const CRect& content, const char* titleUtf8, bool closable,
                                         bool resizable) {
    Display* d = displayOf(sharedX11Display());
    if (!d || kind == Kind::kChildView)
        return nullptr;
    auto* w = new NativeWindow(kind, d);
    w->closable = closable;
    w->resizable = resizable;
    const int width = int(extent(content.getWidth()));
    const int height = int(extent(content.getHeight()));
    // Recorded before any event is read, so a ConfigureNotify with the creation size is not
    // reported to the listener as a change.
    w->knownWidth = width;
    w->knownHeight = height;
    XSetWindowAttributes attributes{};
    attributes.event_mask = StructureNotifyMask | (kind == Kind::kKeyPanel ? KeyPressMask : 0);
    w->window = XCreateWindow(d, DefaultRootWindow(d), whole(content.left), whole(content.top), unsigned(width),
                              unsigned(height), 0, CopyFromParent, InputOutput, CopyFromParent, CWEventMask,
                              &attributes);
    // A close request always comes as a message: without it the window
    // manager would cut the whole connection, the host's included.
    Atom protocols[1] = {atom(d, "WM_DELETE_WINDOW")};
    XSetWMProtocols(d, w->window, protocols, 1);
    const Atom type = atom(d, kind == Kind::kFloatingPanel ? "_NET_WM_WINDOW_TYPE_UTILITY" : "_NET_WM_WINDOW_TYPE_NORMAL");
    XChangeProperty(d, w->window, atom(d, "_NET_WM_WINDOW_TYPE"), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&type), 1);
    setDecorationHints(d, w->window, closable, resizable);
    w->applySizeHints(width, height);
    if (titleUtf8)
        w->setTitle(titleUtf8);
    // The timer's callback holds a bare pointer to the window, which is why the destructor stops
    // the timer.
    w->timer = new CVSTGUITimer([w](CVSTGUITimer*) { w->processEvents(); }, kEventPollMs, false);
    w->timer->setWindowWork(true);
    w->timer->start();
    if (kind == Kind::kKeyPanel) {
        // Keys go back to the window that has the focus now: the host's.
        Window focus = 0;
        int revert = 0;
        // Must be read before orderFront, which moves the focus to the panel. None and PointerRoot
        // are not windows; for them and for the root window keyTarget stays 0, and forwardKey
        // drops the keys.
        XGetInputFocus(d, &focus, &revert);
        if (focus != None && focus != PointerRoot && focus != DefaultRootWindow(d))
            w->keyTarget = focus;
        w->orderFront(true);
    }
    XFlush(d);
    return w;
}

// Clears the life token before anything else, so that processEvents, reportSize or runModal
// further up the stack stop instead of touching the deleted object.
NativeWindow::~NativeWindow() {
    *lifeToken = false;
    if (timer) {
        timer->stop();
        timer->forget();
    }
    if (window) {
        Display* d = displayOf(display);
        ErrorTrap trap(d);
        XDestroyWindow(d, window);
    }
}

void* NativeWindow::getHandle() const { return reinterpret_cast<void*>(uintptr_t(window)); }

bool NativeWindow::alive() const { return window != 0; }

void NativeWindow::applySizeHints(int width, int height) {
    Display* d = displayOf(display);
    XSizeHints* hints = XAllocSizeHints();
    if (!hints)
        return;
    hints->flags = PPosition | USPosition;
    // Equal minimum and maximum make the size fixed; this is why setFrame updates the hints before
    // it resizes the window.
    if (!resizable) {
        hints->flags |= PMinSize | PMaxSize;
        hints->min_width = hints->max_width = width;
        hints->min_height = hints->max_height = height;
    }
    XSetWMNormalHints(d, window, hints);
    XFree(hints);
}

void NativeWindow::setHidden(bool hide) {
    if (kind != Kind::kChildView || !alive())
        return;
    hidden = hide;
    if (!parent)
        return;
    Display* d = displayOf(display);
    ErrorTrap trap(d);
    if (hide)
        XUnmapWindow(d, window);
    else
        XMapWindow(d, window);
    // An id of 0 marks the window as gone: alive() turns false, and the methods that test it
    // return early.
    if (trap.failed())
        window = 0;
}

void NativeWindow::orderFront(bool makeKey) {
    if (kind == Kind::kChildView || !alive())
        return;
    Display* d = displayOf(display);
    XMapRaised(d, window);
    mapped = true;
    if (makeKey) {
        // Under a window manager the window may not be viewable yet: then the
        // focus follows when it is mapped.
        ErrorTrap trap(d);
        // The server refuses the focus for a window that is not viewable. The error sets
        // focusOnMap, and handle() tries again on MapNotify.
        XSetInputFocus(d, window, RevertToParent, CurrentTime);
        focusOnMap = trap.failed();
    }
    XFlush(d);
}

void NativeWindow::orderOut() {
    if (kind == Kind::kChildView || !alive())
        return;
    Display* d = displayOf(display);
    // Withdrawing also tells the window manager, so an iconified window goes away as well.
    // Clearing focusOnMap keeps a late MapNotify from taking the focus.
    XWithdrawWindow(d, window, DefaultScreen(d));
    mapped = false;
    focusOnMap = false;
    XFlush(d);
}

bool NativeWindow::isOnScreen() const {
    if (!alive())
        return false;
    if (kind == Kind::kChildView)
        return parent != 0 && !hidden;
    return mapped;
}

CRect NativeWindow::getFrame() const {
    if (!alive())
        return CRect();
    if (kind == Kind::kChildView)
        return frame;
    Display* d = displayOf(display);
    ErrorTrap trap(d);
    Window root = 0, child = 0;
    int x = 0, y = 0;
    unsigned int width = 0, height = 0, border = 0, depth = 0;
    if (!XGetGeometry(d, window, &root, &x, &y, &width, &height, &border, &depth))
        return CRect();
    // XGetGeometry answers relative to the X parent, which under a window manager is often its
    // decoration frame. Translating the window's own origin gives screen coordinates: content at
    // 4, 24 in a frame at 100, 100 comes out as 104, 124.
    XTranslateCoordinates(d, window, root, 0, 0, &x, &y, &child);
    if (trap.failed())
        return CRect();
    return CRect(x, y, x + int(width), y + int(height));
}

void NativeWindow::setFrame(const CRect& r) {
    if (!alive())
        return;
    Display* d = displayOf(display);
    if (kind == Kind::kChildView) {
        frame = r;
        ErrorTrap trap(d);
        XMoveResizeWindow(d, window, whole(r.left), whole(r.top), extent(r.getWidth()), extent(r.getHeight()));
        if (trap.failed())
            window = 0;
        return;
    }
    // Noted so that reportSize recognises the resulting ConfigureNotify as the program's own and
    // skips the listener's constraint.
    requestedWidth = int(extent(r.getWidth()));
    requestedHeight = int(extent(r.getHeight()));
    applySizeHints(requestedWidth, requestedHeight);
    XMoveResizeWindow(d, window, whole(r.left), whole(r.top), unsigned(requestedWidth), unsigned(requestedHeight));
    XFlush(d);
}

void NativeWindow::center() {
    if (kind == Kind::kChildView || !alive())
        return;
    Display* d = displayOf(display);
    const CRect r = getFrame();
    const int screenWidth = DisplayWidth(d, DefaultScreen(d));
    const int screenHeight = DisplayHeight(d, DefaultScreen(d));
    XMoveWindow(d, window, (screenWidth - int(r.getWidth())) / 2, (screenHeight - int(r.getHeight())) / 2);
    XFlush(d);
}

void NativeWindow::setTitle(const std::string& titleUtf8) {
    if (kind == Kind::kChildView || !alive())
        return;
    Display* d = displayOf(display);
    // The window manager's own UTF-8 name, and the classic name for older
    // ones (as text of the locale when it can be converted).
    XChangeProperty(d, window, atom(d, "_NET_WM_NAME"), atom(d, "UTF8_STRING"), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(titleUtf8.data()), int(titleUtf8.size()));
    char* list[1] = {const_cast<char*>(titleUtf8.c_str())};
    XTextProperty text{};
    // A positive result counts the characters that could not be converted and still leaves a
    // usable text; only negative values are failures.
    if (Xutf8TextListToTextProperty(d, list, 1, XStdICCTextStyle, &text) >= Success) {
        XSetWMName(d, window, &text);
        XFree(text.value);
    }
    XFlush(d);
}

bool NativeWindow::getFirstSubviewFrame(CRect& result) const {
    if (!alive())
        return false;
    Display* d = displayOf(display);
    ErrorTrap trap(d);
    Window root = 0, parentReturn = 0, *children = nullptr;
    unsigned int count = 0;
    bool found = false;
    if (XQueryTree(d, window, &root, &parentReturn, &children, &count) && count > 0) {
        int x = 0, y = 0;
        unsigned int width = 0, height = 0, border = 0, depth = 0;
        // The bottom of the stacking order: the view placed first.
        if (XGetGeometry(d, children[0], &root, &x, &y, &width, &height, &border, &depth)) {
            result = CRect(x, y, x + int(width), y + int(height));
            found = true;
        }
    }
    // Xlib allocated the list, so it is freed even when the geometry request failed.
    if (children)
        XFree(children);
    return found && !trap.failed();
}

bool NativeWindow::setFirstSubviewOrigin(const CPoint& origin) {
    if (!alive())
        return false;
    Display* d = displayOf(display);
    ErrorTrap trap(d);
    Window root = 0, parentReturn = 0, *children = nullptr;
    unsigned int count = 0;
    bool moved = false;
    if (XQueryTree(d, window, &root, &parentReturn, &children, &count) && count > 0) {
        XMoveWindow(d, children[0], whole(origin.x), whole(origin.y));
        moved = true;
    }
    if (children)
        XFree(children);
    return moved && !trap.failed();
}

// Runs until stopModal is called, the window goes off screen or a callback deletes the object. A
// nested call returns at once because modal is already set.
void NativeWindow::runModal() {
    if (kind == Kind::kChildView || !alive() || modal)
        return;
    Display* d = displayOf(display);
    // This copy of the token outlives the object, so the loop can test it after each step that may
    // delete the window; members may be read only while it is true.
    const std::shared_ptr<bool> living = lifeToken;
    modal = true;
    stopRequested = false;
    orderFront(true);
    while (*living && !stopRequested && mapped) {
        processEvents();
        if (!*living)
            break;
        RunLoop::step();
        if (!*living || stopRequested || !mapped)
            break;
        // Sleeps only when Xlib's own queue is empty, since events already read from the socket
        // would not wake poll. The 10 ms limit lets RunLoop::step run again even without X
        // traffic.
        if (XPending(d) == 0) {
            pollfd wait{ConnectionNumber(d), POLLIN, 0};
            poll(&wait, 1, 10);
        }
    }
    if (*living)
        modal = false;
}

// Only raises a flag: the loop ends at its next test and the window stays on screen. A call before
// runModal has no effect, because runModal clears the flag.
void NativeWindow::stopModal() { stopRequested = true; }

void NativeWindow::processEvents() {
    if (kind == Kind::kChildView || !alive())
        return;
    Display* d = displayOf(display);
    const std::shared_ptr<bool> living = lifeToken;
    XEvent e;
    // The token is tested first, because window is a member of an object that the last event may
    // have deleted. XCheckIfEvent does not block and leaves events for other windows in the queue.
    while (*living && window && XCheckIfEvent(d, &e, isForWindow, reinterpret_cast<XPointer>(&window)))
        handle(&e);
}

void NativeWindow::handle(void* event) {
    Display* d = displayOf(display);
    XEvent& e = *static_cast<XEvent*>(event);
    const std::shared_ptr<bool> living = lifeToken;
    switch (e.type) {
        case ClientMessage:
            if (e.xclient.message_type == atom(d, "WM_PROTOCOLS") && e.xclient.format == 32 &&
                Atom(e.xclient.data.l[0]) == atom(d, "WM_DELETE_WINDOW")) {
                // A window without a close button cannot be closed.
                if (!closable)
                    break;
                if (listener)
                    listener->nativeWindowClosing(this);
                // The listener may have deleted the window, hence the check. Clearing mapped in
                // orderOut also ends a modal loop.
                if (*living)
                    orderOut();
            }
            break;
        case ConfigureNotify:
            reportSize(e.xconfigure.width, e.xconfigure.height);
            break;
        case MapNotify:
            if (focusOnMap) {
                focusOnMap = false;
                ErrorTrap trap(d);
                XSetInputFocus(d, window, RevertToParent, CurrentTime);
            }
            break;
        case KeyPress:
            if (kind == Kind::kKeyPanel)
                forwardKey(event);
            break;
        default:
            break;
    }
}

// An unchanged size, as after a plain move, is dropped; a requested one is reported directly; any
// other passes the listener's constraint first.
void NativeWindow::reportSize(int width, int height) {
    if (width == knownWidth && height == knownHeight)
        return;
    const std::shared_ptr<bool> living = lifeToken;
    const bool asked = width == requestedWidth && height == requestedHeight;
    if (asked) {
        requestedWidth = requestedHeight = -1;
    } else if (listener) {
        // The user resized the window: the listener may change the size;
        // a changed size is asked for and reported when it arrives.
        CPoint size(width, height);
        listener->constrainNativeWindowSize(this, size);
        if (!*living)
            return;
        const int w = int(extent(size.x));
        const int h = int(extent(size.y));
        // Suppose the width was 400 and the user drags it to 460, while the listener allows steps
        // of 50 and answers 450. Then 450 is requested and nothing is reported yet; the
        // ConfigureNotify for 450 matches the request and is reported.
        if (w != width || h != height) {
            requestedWidth = w;
            requestedHeight = h;
            applySizeHints(w, h);
            XResizeWindow(displayOf(display), window, unsigned(w), unsigned(h));
            XFlush(displayOf(display));
            return;
        }
    }
    // Stored before the listener is told, since that call may delete this window and so has to
    // come last.
    knownWidth = width;
    knownHeight = height;
    if (listener)
        listener->nativeWindowResized(this, getFrame());
}

void NativeWindow::forwardKey(void* event) {
    if (!keyTarget)
        return;
    Display* d = displayOf(display);
    // The event carries its receiver's id, so a copy is readdressed to keyTarget while key code,
    // modifiers and time stay as pressed.
    XEvent copy = *static_cast<XEvent*>(event);
    copy.xkey.window = keyTarget;
    copy.xkey.subwindow = None;
    ErrorTrap trap(d);
    XSetInputFocus(d, keyTarget, RevertToParent, CurrentTime);
    XSendEvent(d, keyTarget, False, KeyPressMask, &copy);
    // A target that has gone is forgotten; later keys are then dropped at the top of this method.
    if (trap.failed())
        keyTarget = 0;
}

}  // namespace VSTGUI
