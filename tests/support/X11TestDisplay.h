// The X server of a native window test and the test's own connection to it
// (the host's and the user's side). The toolkit keeps one display connection
// for the process, so every test of a process uses the one Xvfb started by
// the first (ctest runs each test in a process of its own), or the server
// the toolkit already uses.
//
//     TestSupport::X11TestDisplay x;
//     if (!x.ready()) GTEST_SKIP() << x.whyNot();
//     Window host = x.makeWindow(50, 40, 300, 200);
//
// Header only; the test executable links X11.
#pragma once

#include "platform/vstgui/cbitmap.h"
#include "platform/vstgui/platformframes.h"
#include "support/OwnXServer.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace TestSupport {

class X11TestDisplay {
public:
    X11TestDisplay() {
        static std::unique_ptr<OwnXServer> shared = std::make_unique<OwnXServer>("1024x768x24");
        if (shared->name.empty()) {
            reason = "no X server could be started";
            return;
        }
        env = std::make_unique<ScopedEnv>("DISPLAY", shared->name);
        // An earlier test of the process may have opened the toolkit's
        // connection on a server of its own (still running): use that one.
        auto* toolkit = static_cast<Display*>(VSTGUI::sharedX11Display());
        if (!toolkit) {
            reason = "the toolkit cannot open the display";
            return;
        }
        user = XOpenDisplay(DisplayString(toolkit));
        if (!user) {
            reason = "cannot connect to the test's X server";
            return;
        }
        // Windows of the toolkit may go while the test looks at them.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    }
    ~X11TestDisplay() {
        if (user)
            XCloseDisplay(user);
    }
    X11TestDisplay(const X11TestDisplay&) = delete;
    X11TestDisplay& operator=(const X11TestDisplay&) = delete;

    bool ready() const { return user != nullptr; }
    const std::string& whyNot() const { return reason; }

    Display* user = nullptr;

    // The toolkit's requests have reached the server.
    static void syncToolkit() { XSync(static_cast<Display*>(VSTGUI::sharedX11Display()), False); }

    // A mapped top-level window of the test's own connection (the host's).
    Window makeWindow(int x, int y, unsigned w, unsigned h, long eventMask = 0) {
        Window made = XCreateSimpleWindow(user, DefaultRootWindow(user), x, y, w, h, 0, 0, 0);
        XSelectInput(user, made, eventMask);
        XMapWindow(user, made);
        XSync(user, False);
        return made;
    }

    // (x, y, x + width, y + height) of a window in its parent's coordinates.
    struct Geometry {
        int left = 0, top = 0, right = 0, bottom = 0;
        bool operator==(const Geometry& o) const {
            return left == o.left && top == o.top && right == o.right && bottom == o.bottom;
        }
    };
    Geometry geometry(Window w) {
        syncToolkit();
        Window root = 0;
        int x = 0, y = 0;
        unsigned width = 0, height = 0, border = 0, depth = 0;
        Geometry g;
        if (XGetGeometry(user, w, &root, &x, &y, &width, &height, &border, &depth))
            g = Geometry{x, y, x + int(width), y + int(height)};
        return g;
    }
    int mapState(Window w) {
        syncToolkit();
        XWindowAttributes a{};
        if (!XGetWindowAttributes(user, w, &a))
            return -1;
        return a.map_state;
    }
    bool exists(Window w) {
        syncToolkit();
        XWindowAttributes a{};
        return XGetWindowAttributes(user, w, &a) != 0;
    }
    Window parentOf(Window w) {
        syncToolkit();
        Window root = 0, parent = 0, *children = nullptr;
        unsigned n = 0;
        if (!XQueryTree(user, w, &root, &parent, &children, &n))
            return 0;
        if (children)
            XFree(children);
        return parent;
    }
    std::vector<Window> childrenOf(Window w) {
        syncToolkit();
        Window root = 0, parent = 0, *children = nullptr;
        unsigned n = 0;
        std::vector<Window> out;
        if (XQueryTree(user, w, &root, &parent, &children, &n))
            out.assign(children, children + n);
        if (children)
            XFree(children);
        return out;
    }
    // A property's raw items (8, 32-bit items as longs) or empty.
    std::vector<long> longs(Window w, const char* name) {
        syncToolkit();
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::vector<long> out;
        if (XGetWindowProperty(user, w, XInternAtom(user, name, False), 0, 64, False, AnyPropertyType, &type,
                               &format, &count, &after, &data) == Success &&
            data && format == 32)
            out.assign(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + count);
        if (data)
            XFree(data);
        return out;
    }
    std::string text(Window w, const char* name) {
        syncToolkit();
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::string out;
        if (XGetWindowProperty(user, w, XInternAtom(user, name, False), 0, 1024, False, AnyPropertyType, &type,
                               &format, &count, &after, &data) == Success &&
            data && format == 8)
            out.assign(reinterpret_cast<char*>(data), count);
        if (data)
            XFree(data);
        return out;
    }
    // What a window manager sends when the user clicks a close button. The
    // toolkit's requests reach the server first: a request of another
    // connection naming a window the server has not made yet would fail.
    void requestClose(Window w) {
        syncToolkit();
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = XInternAtom(user, "WM_PROTOCOLS", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = long(XInternAtom(user, "WM_DELETE_WINDOW", False));
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(user, w, False, NoEventMask, &e);
        XSync(user, False);
    }

    // A pointer event sent to a window as the server would deliver it: a
    // press or release of `button` (ButtonPress, ButtonRelease) or a motion
    // (MotionNotify) at (x, y) of the window (given as the root position
    // too), with the modifier and button state `state`, at `time`.
    void pointer(Window w, int type, int x, int y, unsigned int state, Time time, unsigned int button = Button1) {
        XEvent e{};
        // A motion has the fields of a press, its hint flag where the button is.
        XButtonEvent& b = e.xbutton;
        b.type = type;
        b.display = user;
        b.window = w;
        b.root = DefaultRootWindow(user);
        b.x = b.x_root = x;
        b.y = b.y_root = y;
        b.state = state;
        b.time = time;
        b.same_screen = True;
        if (type == MotionNotify)
            e.xmotion.is_hint = NotifyNormal;
        else
            b.button = button;
        const long mask = type == MotionNotify ? PointerMotionMask
                          : type == ButtonPress ? ButtonPressMask
                                                : ButtonReleaseMask;
        XSendEvent(user, w, False, mask, &e);
        // Synced, not just flushed: the server has taken the event before the
        // toolkit's connection can destroy the window (a close right after).
        XSync(user, False);
    }

    // From now on an X error on any connection of the process fails the
    // running test (the default handler would end the process) and is
    // counted in errors().
    static void failOnErrors() {
        errors() = 0;
        XSetErrorHandler([](Display*, XErrorEvent* error) {
            ++errors();
            ADD_FAILURE() << "X error " << int(error->error_code) << " on request " << int(error->request_code);
            return 0;
        });
    }
    static std::atomic<int>& errors() {
        static std::atomic<int> count{0};
        return count;
    }

    // What the window shows in (0, 0, width, height), as an opaque bitmap
    // (the caller forgets it); null when it cannot be read.
    VSTGUI::CBitmap* screenshot(Window w, int width, int height) {
        syncToolkit();
        XImage* shot = XGetImage(user, w, 0, 0, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
        if (!shot)
            return nullptr;
        auto* bitmap = new VSTGUI::CBitmap(width, height);
        VSTGUI::CBitmapPixelAccess* access = VSTGUI::CBitmapPixelAccess::create(bitmap, false);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const unsigned long p = XGetPixel(shot, x, y);
                access->setPosition(uint32_t(x), uint32_t(y));
                access->setColor(VSTGUI::CColor(uint8_t((p >> 16) & 0xff), uint8_t((p >> 8) & 0xff),
                                                uint8_t(p & 0xff), 255));
            }
        access->forget();
        XDestroyImage(shot);
        return bitmap;
    }

    // Calls `pump` (which lets the toolkit read its events) until `done`
    // holds, `tries` times at most (10 ms apart; by default a minute, a hang
    // guard only); the last answer of `done`.
    static bool until(const std::function<bool()>& done, const std::function<void()>& pump, int tries = 6000) {
        for (; tries > 0; --tries) {
            syncToolkit();
            pump();
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return done();
    }

private:
    std::unique_ptr<ScopedEnv> env;
    std::string reason;
};

}  // namespace TestSupport
