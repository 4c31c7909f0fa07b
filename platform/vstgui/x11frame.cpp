// The X11 back end of the frame: a child window of the host's window, drawn
// with Cairo, its events read on the UI context's run loop. See
// platformframes.h.
//
// The one display connection of the process is used only in the UI context
// (one thread at a time, under the UI lock).
#include "platform/vstgui/platformframes.h"

#include "platform/vstgui/cbitmap.h"
#include "platform/vstgui/cdrawcontext.h"
#include "platform/vstgui/cvstguitimer.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/keysym.h>
#include <cairo-xlib.h>
#include <cairo.h>

#include <cstdint>
#include <cstdlib>

namespace VSTGUI {

namespace {

Display* display() {
    // Opened on first use and kept; a failed attempt is tried again later
    // (the display may appear, as under a test's own X server).
    static Display* d = nullptr;
    if (!d)
        d = XOpenDisplay(nullptr);
    return d;
}

// Window ids from the host are checked before use: a bad one raises an X
// error, which is caught here instead of ending the process.
bool g_badWindow = false;
int catchError(Display*, XErrorEvent* e) {
    if (e->error_code == BadWindow || e->error_code == BadDrawable || e->error_code == BadMatch)
        g_badWindow = true;
    return 0;
}

bool isWindow(Display* d, Window w) {
    if (w == 0)
        return false;
    XSync(d, False);
    g_badWindow = false;
    auto* previous = XSetErrorHandler(catchError);
    XWindowAttributes attributes;
    const Status ok = XGetWindowAttributes(d, w, &attributes);
    XSync(d, False);
    XSetErrorHandler(previous);
    return ok != 0 && !g_badWindow;
}

int32_t modifiersOf(unsigned int state) {
    int32_t b = 0;
    if (state & ShiftMask)
        b |= kShift;
    if (state & ControlMask)
        b |= kControl;
    if (state & Mod1Mask)
        b |= kAlt;
    return b;
}

int32_t buttonsOf(unsigned int state) {
    int32_t b = modifiersOf(state);
    if (state & Button1Mask)
        b |= kLButton;
    if (state & Button2Mask)
        b |= kMButton;
    if (state & Button3Mask)
        b |= kRButton;
    return b;
}

unsigned char virtualKeyOf(KeySym k) {
    switch (k) {
        case XK_BackSpace: return VKEY_BACK;
        case XK_Tab: case XK_ISO_Left_Tab: return VKEY_TAB;
        case XK_Return: return VKEY_RETURN;
        case XK_KP_Enter: return VKEY_ENTER;
        case XK_Escape: return VKEY_ESCAPE;
        case XK_space: return VKEY_SPACE;
        case XK_End: return VKEY_END;
        case XK_Home: return VKEY_HOME;
        case XK_Left: return VKEY_LEFT;
        case XK_Up: return VKEY_UP;
        case XK_Right: return VKEY_RIGHT;
        case XK_Down: return VKEY_DOWN;
        case XK_Page_Up: return VKEY_PAGEUP;
        case XK_Page_Down: return VKEY_PAGEDOWN;
        case XK_Insert: return VKEY_INSERT;
        case XK_Delete: return VKEY_DELETE;
        default: return 0;
    }
}

Bool isForWindow(Display*, XEvent* e, XPointer w) { return e->xany.window == *reinterpret_cast<Window*>(w); }

constexpr uint32_t kEventPollMs = 15;
constexpr Time kDoubleClickMs = 300;

class X11PlatformFrame : public IPlatformFrame {
public:
    X11PlatformFrame(CFrame* frame, Display* d, Window parent) : frame(frame), d(d) {
        const CRect size = frame->getViewSize();
        width = std::max(1, int(size.getWidth()));
        height = std::max(1, int(size.getHeight()));
        window = XCreateSimpleWindow(d, parent, 0, 0, unsigned(width), unsigned(height), 0, 0, 0);
        XSelectInput(d, window,
                     ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | EnterWindowMask |
                         LeaveWindowMask | KeyPressMask | KeyReleaseMask | StructureNotifyMask);
        XMapWindow(d, window);
        surface = cairo_xlib_surface_create(d, window, DefaultVisual(d, DefaultScreen(d)), width, height);
        XFlush(d);
        timer = new CVSTGUITimer([this](CVSTGUITimer*) { this->frame->idle(); }, kEventPollMs, true);
        dirty = CRect(0, 0, width, height);
    }

    ~X11PlatformFrame() override {
        timer->stop();
        timer->forget();
        cairo_surface_destroy(surface);
        if (cursorHandle)
            XFreeCursor(d, cursorHandle);
        XDestroyWindow(d, window);
        XFlush(d);
    }

    void invalidRect(const CRect& rect) override { dirty.unite(rect); }

    void setSize(const CRect& size) override {
        width = std::max(1, int(size.getWidth()));
        height = std::max(1, int(size.getHeight()));
        XResizeWindow(d, window, unsigned(width), unsigned(height));
        cairo_xlib_surface_set_size(surface, width, height);
        dirty = CRect(0, 0, width, height);
        XFlush(d);
    }

    void setCursor(CCursorType type) override {
        const unsigned int shape = type == kCursorWait      ? XC_watch
                                   : type == kCursorHSize   ? XC_sb_h_double_arrow
                                   : type == kCursorVSize   ? XC_sb_v_double_arrow
                                   : type == kCursorSizeAll ? XC_fleur
                                   : type == kCursorHand    ? XC_hand2
                                                            : XC_left_ptr;
        if (cursorHandle)
            XFreeCursor(d, cursorHandle);
        cursorHandle = XCreateFontCursor(d, shape);
        XDefineCursor(d, window, cursorHandle);
        XFlush(d);
    }

    unsigned long nativeWindow() const override { return window; }

    void processEvents() override {
        XEvent e;
        while (XCheckIfEvent(d, &e, isForWindow, reinterpret_cast<XPointer>(&window)))
            handle(e);
        redraw();
    }

private:
    void handle(XEvent& e) {
        switch (e.type) {
            case Expose:
                dirty.unite(CRect(e.xexpose.x, e.xexpose.y, e.xexpose.x + e.xexpose.width,
                                  e.xexpose.y + e.xexpose.height));
                break;
            case ButtonPress: {
                const unsigned int b = e.xbutton.button;
                CPoint where(e.xbutton.x, e.xbutton.y);
                if (b == Button4 || b == Button5) {
                    frame->platformOnMouseWheel(where, b == Button4 ? 1.f : -1.f, modifiersOf(e.xbutton.state));
                    break;
                }
                // Buttons 6 and 7 are the sideways wheel (left, right).
                if (b == 6 || b == 7) {
                    frame->platformOnMouseWheel(where, kMouseWheelAxisX, b == 6 ? 1.f : -1.f,
                                                modifiersOf(e.xbutton.state));
                    break;
                }
                int32_t buttons = modifiersOf(e.xbutton.state) |
                                  (b == Button1 ? kLButton : b == Button2 ? kMButton : b == Button3 ? kRButton : 0);
                if (b == lastButton && e.xbutton.time - lastPressTime < kDoubleClickMs)
                    buttons |= kDoubleClick;
                lastButton = b;
                lastPressTime = e.xbutton.time;
                frame->platformOnMouseDown(where, buttons);
                break;
            }
            case ButtonRelease: {
                const unsigned int b = e.xbutton.button;
                if (b == Button4 || b == Button5 || b == 6 || b == 7)
                    break;
                CPoint where(e.xbutton.x, e.xbutton.y);
                const int32_t buttons = modifiersOf(e.xbutton.state) |
                                        (b == Button1 ? kLButton : b == Button2 ? kMButton : kRButton);
                frame->platformOnMouseUp(where, buttons);
                break;
            }
            case MotionNotify: {
                CPoint where(e.xmotion.x, e.xmotion.y);
                frame->platformOnMouseMoved(where, buttonsOf(e.xmotion.state));
                break;
            }
            case LeaveNotify: {
                CPoint where(e.xcrossing.x, e.xcrossing.y);
                frame->platformOnMouseExited(where, buttonsOf(e.xcrossing.state));
                break;
            }
            case KeyPress:
            case KeyRelease: {
                char text[8] = {};
                KeySym sym = 0;
                XLookupString(&e.xkey, text, sizeof(text) - 1, &sym, nullptr);
                VstKeyCode key{};
                key.virt = virtualKeyOf(sym);
                key.character = key.virt ? 0 : static_cast<unsigned char>(text[0]);
                key.modifier = (e.xkey.state & ShiftMask ? MODIFIER_SHIFT : 0) |
                               (e.xkey.state & Mod1Mask ? MODIFIER_ALTERNATE : 0) |
                               (e.xkey.state & ControlMask ? MODIFIER_COMMAND : 0);
                if (e.type == KeyPress)
                    frame->platformOnKeyDown(key);
                else
                    frame->platformOnKeyUp(key);
                break;
            }
            default:
                break;
        }
    }

    // Draws what is invalid into a back buffer, then shows it.
    void redraw() {
        if (dirty.isEmpty())
            return;
        CRect r = dirty;
        dirty = CRect();
        r.bound(CRect(0, 0, width, height)).makeIntegral();
        if (r.isEmpty())
            return;
        COffscreenContext* back = COffscreenContext::create(r.getWidth(), r.getHeight());
        if (!back)
            return;
        {
            CDrawContext::Transform t(*back, CGraphicsTransform().translate(-r.left, -r.top));
            back->setClipRect(r);
            frame->platformDrawRect(back, r);
        }
        back->flush();
        cairo_t* cr = cairo_create(surface);
        cairo_set_source_surface(cr, static_cast<cairo_surface_t*>(back->getBitmap()->getPlatformBitmap()->nativeSurface()),
                                 r.left, r.top);
        cairo_rectangle(cr, r.left, r.top, r.getWidth(), r.getHeight());
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_fill(cr);
        cairo_destroy(cr);
        cairo_surface_flush(surface);
        back->forget();
        frame->clearInvalidRect();
        XFlush(d);
    }

    CFrame* frame;
    Display* d;
    Window window = 0;
    cairo_surface_t* surface = nullptr;
    Cursor cursorHandle = 0;
    CVSTGUITimer* timer = nullptr;
    CRect dirty;
    int width = 1;
    int height = 1;
    unsigned int lastButton = 0;
    Time lastPressTime = 0;
};

}  // namespace

void* sharedX11Display() {
    return display();
}

IPlatformFrame* createX11PlatformFrame(CFrame* frame, void* parent) {
    Display* d = display();
    const auto parentWindow = static_cast<Window>(reinterpret_cast<uintptr_t>(parent));
    if (!d || !isWindow(d, parentWindow))
        return nullptr;
    return new X11PlatformFrame(frame, d, parentWindow);
}

}  // namespace VSTGUI
