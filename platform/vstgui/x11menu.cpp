// The X11 back end of popup menus: one override-redirect window per open
// level (the menu, then each open submenu beside its item), drawn by
// MenuPanel, with the pointer and the keyboard grabbed until the menu
// closes. A release on a selectable item chooses it (after the pointer has
// moved onto it or a press inside the loop); a press outside every level or
// Escape dismisses the menu.
//
// The keyboard works on the deepest level with a highlighted item (the menu
// itself when none is lit): Down and Up light the next and the previous
// selectable item, wrapping around and passing over separators and disabled
// items; Right, or Return on an item with a submenu, enters that submenu at
// its first selectable item; Left closes the submenu it is in, back to the
// item that opened it; Return chooses the lit item, or dismisses the menu
// when none is lit.
//
// The menu does not block, nor wait for the X server: opening it asks the
// server where the menu goes on the screen and returns; a window-work timer
// of the run loop (so the host's idle calls, when a host idles the editor)
// takes that answer at a later step, maps the menu's window and asks for the
// pointer and the keyboard, then reads the menu's events a few at a time and
// reports the choice when the menu closes. A menu refused the pointer closes
// as dismissed. One menu is
// open at a time; a frame that closes dismisses its menu.
//
// Runs in the UI context.
#include "platform/vstgui/cbitmap.h"
#include "platform/vstgui/cdrawcontext.h"
#include "platform/vstgui/menupanel.h"
#include "platform/vstgui/cvstguitimer.h"
#include "platform/vstgui/platformframes.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <cairo-xlib.h>
#include <cairo.h>

#include <memory>
#include <vector>

namespace VSTGUI {

namespace {

struct Level {
    std::unique_ptr<MenuPanel> panel;
    COptionMenu* menu = nullptr;
    Window window = 0;
    cairo_surface_t* surface = nullptr;
    int x = 0, y = 0, w = 1, h = 1;
    int32_t hovered = -1;
    int32_t parentItem = -1;  // the item of the level above that opened it
};

class PopupSession {
public:
    PopupSession(Display* d, COptionMenu* menu, CFrame* frame, PopupFinished done)
        : d(d), root(DefaultRootWindow(d)), menu(menu), frame(frame), done(std::move(done)) {
        measure = COffscreenContext::create(1, 1);
    }
    ~PopupSession() {
        if (timer) {
            timer->stop();
            timer->forget();
        }
        if (grabbed) {
            XUngrabKeyboard(d, CurrentTime);
            XUngrabPointer(d, CurrentTime);
        }
        while (!levels.empty())
            closeLast();
        if (measure)
            measure->forget();
        XFlush(d);
    }

    CFrame* getFrame() const { return frame; }

    bool open(COptionMenu* menu, int x, int y, int32_t parentItem) {
        if (levels.size() >= 32 || !measure)
            return false;
        auto level = std::make_unique<Level>();
        level->panel = std::make_unique<MenuPanel>(menu, measure);
        level->menu = menu;
        level->w = std::max(1, int(level->panel->getSize().x));
        level->h = std::max(1, int(level->panel->getSize().y));
        // Keep the window on the screen.
        const int sw = DisplayWidth(d, DefaultScreen(d)), sh = DisplayHeight(d, DefaultScreen(d));
        level->x = std::max(0, std::min(x, sw - level->w));
        level->y = std::max(0, std::min(y, sh - level->h));
        level->parentItem = parentItem;
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        attributes.save_under = True;
        level->window = XCreateWindow(d, root, level->x, level->y, unsigned(level->w), unsigned(level->h), 0,
                                      CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWSaveUnder,
                                      &attributes);
        XSelectInput(d, level->window, ExposureMask);
        XMapRaised(d, level->window);
        level->surface =
            cairo_xlib_surface_create(d, level->window, DefaultVisual(d, DefaultScreen(d)), level->w, level->h);
        levels.push_back(std::move(level));
        paint(*levels.back());
        return true;
    }

    // Not waited for: a menu closes (the editor's close dismisses it) while
    // the server is slow without the UI lock held meanwhile. What the window
    // still had queued, or gets later, goes with it.
    void closeLast() {
        Level& l = *levels.back();
        cairo_surface_destroy(l.surface);
        XDestroyWindow(d, l.window);
        XFlush(d);
        forgetX11Window(l.window);
        levels.pop_back();
    }
    static Bool isForSession(Display*, XEvent* e, XPointer arg) {
        const auto* self = reinterpret_cast<const PopupSession*>(arg);
        for (const auto& l : self->levels)
            if (l->window == e->xany.window)
                return True;
        return False;
    }

    void paint(Level& l) {
        COffscreenContext* back = COffscreenContext::create(l.w, l.h);
        if (!back)
            return;
        l.panel->draw(back, l.hovered);
        back->flush();
        cairo_t* cr = cairo_create(l.surface);
        cairo_set_source_surface(
            cr, static_cast<cairo_surface_t*>(back->getBitmap()->getPlatformBitmap()->nativeSurface()), 0, 0);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_paint(cr);
        cairo_destroy(cr);
        cairo_surface_flush(l.surface);
        back->forget();
        XFlush(d);
    }

    // The deepest level under the root point, its index and the item there.
    int levelAt(int rx, int ry, int32_t& item) const {
        for (int i = int(levels.size()) - 1; i >= 0; --i) {
            const Level& l = *levels[size_t(i)];
            if (rx >= l.x && rx < l.x + l.w && ry >= l.y && ry < l.y + l.h) {
                item = l.panel->itemAt(CPoint(rx - l.x, ry - l.y));
                return i;
            }
        }
        item = -1;
        return -1;
    }

    void hover(int li, int32_t item) {
        // Deeper levels close, except the submenu of the hovered item itself.
        while (int(levels.size()) > li + 2)
            closeLast();
        if (int(levels.size()) == li + 2 && levels.back()->parentItem != item)
            closeLast();
        Level& l = *levels[size_t(li)];
        const int32_t lit = l.panel->isSelectable(item) ? item : -1;
        if (lit != l.hovered) {
            l.hovered = lit;
            paint(l);
        }
        if (lit >= 0 && int(levels.size()) == li + 1) {
            if (COptionMenu* sub = l.menu->getEntry(lit)->getSubmenu()) {
                const CRect r = l.panel->getItemRect(lit);
                open(sub, l.x + int(r.right), l.y + int(r.top) - 1, lit);
            }
        }
    }

    // The level the keyboard works on: the deepest with a lit item, else the
    // menu itself.
    int keyLevel() const {
        for (int i = int(levels.size()) - 1; i > 0; --i)
            if (levels[size_t(i)]->hovered >= 0)
                return i;
        return 0;
    }

    // The selectable item after (dir 1) or before (dir -1) `from` in level l,
    // wrapping around; from -1 the first or the last one. -1 when none is.
    int32_t nextSelectable(const Level& l, int32_t from, int dir) const {
        const int32_t n = l.menu->getNbEntries();
        int32_t i = from >= 0 && from < n ? from : (dir > 0 ? -1 : n);
        for (int32_t k = 0; k < n; ++k) {
            i = (i + dir + n) % n;
            if (l.panel->isSelectable(i))
                return i;
        }
        return -1;
    }

    // Lights the next or previous item of the keyboard's level.
    void step(int dir) {
        const int li = keyLevel();
        const int32_t item = nextSelectable(*levels[size_t(li)], levels[size_t(li)]->hovered, dir);
        if (item >= 0)
            hover(li, item);
    }

    // Into the submenu of the lit item of the keyboard's level, at its first
    // selectable item; false when that item has none.
    bool enterSubmenu() {
        const int li = keyLevel();
        Level& l = *levels[size_t(li)];
        if (l.hovered < 0 || !l.menu->getEntry(l.hovered)->getSubmenu())
            return false;
        if (int(levels.size()) == li + 1 || levels[size_t(li) + 1]->parentItem != l.hovered)
            hover(li, l.hovered);  // opens it
        if (int(levels.size()) > li + 1) {
            Level& sub = *levels[size_t(li) + 1];
            const int32_t first = nextSelectable(sub, -1, 1);
            if (first >= 0)
                hover(li + 1, first);
        }
        return true;
    }

    // Closes the submenu the keyboard is in.
    void leaveSubmenu() {
        const int li = keyLevel();
        if (li == 0)
            return;
        while (int(levels.size()) > li)
            closeLast();
    }

    // Asks where `where` of the frame's window lies on the screen and
    // starts the session's steps: the menu opens at the step that finds the
    // answer, never waiting for the server.
    void place(Window frameWindow, const CPoint& where) {
        placing = X11Reply::translateCoordinates(frameWindow, root, int(where.x), int(where.y));
        timer = new CVSTGUITimer([this](CVSTGUITimer*) { pump(); }, kPollMs, false);
        timer->setWindowWork(true);
        timer->start();
    }

    // Handles the events that have come for the menu's windows; when they
    // close the menu, reports the result and ends the session. Before that,
    // takes the answers the opening waits for: the menu's place on the
    // screen, then whether the pointer is the menu's.
    void pump() {
        if (!frame->getPlatformFrame() || !placing) {
            end(nullptr, -1);
            return;
        }
        if (!placing->ready())
            return;
        if (levels.empty()) {
            int rx = 0, ry = 0;
            if (!placing->position(rx, ry) || !open(menu, rx, ry, -1) || !grab()) {
                end(nullptr, -1);
                return;
            }
        }
        if (pointerGrab) {
            if (!pointerGrab->ready())
                return;
            // Without the pointer, a click elsewhere would never close it.
            if (!pointerGrab->granted()) {
                end(nullptr, -1);
                return;
            }
            pointerGrab.reset();
            keyboardGrab.reset();
        }
        COptionMenu* chosen = nullptr;
        int32_t index = -1;
        XEvent e;
        while (!levels.empty() && XCheckIfEvent(d, &e, isForSession, reinterpret_cast<XPointer>(this))) {
            if (handle(e, chosen, index)) {
                end(chosen, index);
                return;
            }
        }
    }

    // Closes the windows, then reports (the report may open another menu).
    void end(COptionMenu* chosen, int32_t index);

private:
    static constexpr uint32_t kPollMs = 10;

    // Asks for the pointer and the keyboard; their answers come at later
    // steps (pump).
    bool grab() {
        const unsigned int mask = ButtonPressMask | ButtonReleaseMask | PointerMotionMask;
        pointerGrab = X11Reply::grabPointer(levels.front()->window, mask);
        keyboardGrab = X11Reply::grabKeyboard(levels.front()->window);
        grabbed = pointerGrab != nullptr;
        return grabbed;
    }

    // One event; true when it closes the menu (chosen set for a choice).
    bool handle(XEvent& e, COptionMenu*& chosen, int32_t& index) {
        switch (e.type) {
            case Expose:
                for (auto& l : levels)
                    if (l->window == e.xexpose.window && e.xexpose.count == 0)
                        paint(*l);
                return false;
            case MotionNotify: {
                int32_t item = -1;
                const int li = levelAt(e.xmotion.x_root, e.xmotion.y_root, item);
                if (li >= 0) {
                    armed = true;
                    hover(li, item);
                }
                return false;
            }
            case ButtonPress: {
                int32_t item = -1;
                armed = true;
                return levelAt(e.xbutton.x_root, e.xbutton.y_root, item) < 0;
            }
            case ButtonRelease: {
                if (!armed)
                    return false;
                int32_t item = -1;
                const int li = levelAt(e.xbutton.x_root, e.xbutton.y_root, item);
                if (li >= 0) {
                    Level& l = *levels[size_t(li)];
                    if (l.panel->isSelectable(item) && !l.menu->getEntry(item)->getSubmenu()) {
                        chosen = l.menu;
                        index = item;
                        return true;
                    }
                }
                return false;
            }
            case KeyPress: {
                const KeySym sym = XLookupKeysym(&e.xkey, 0);
                if (sym == XK_Escape)
                    return true;
                if (sym == XK_Down || sym == XK_KP_Down) {
                    step(1);
                } else if (sym == XK_Up || sym == XK_KP_Up) {
                    step(-1);
                } else if (sym == XK_Right || sym == XK_KP_Right) {
                    enterSubmenu();
                } else if (sym == XK_Left || sym == XK_KP_Left) {
                    leaveSubmenu();
                } else if (sym == XK_Return || sym == XK_KP_Enter) {
                    if (!enterSubmenu()) {
                        Level& l = *levels[size_t(keyLevel())];
                        if (l.hovered >= 0) {
                            chosen = l.menu;
                            index = l.hovered;
                        }
                        return true;
                    }
                }
                return false;
            }
            default:
                return false;
        }
    }

    Display* d;
    Window root;
    COptionMenu* menu;
    CFrame* frame;
    PopupFinished done;
    COffscreenContext* measure = nullptr;
    std::vector<std::unique_ptr<Level>> levels;
    CVSTGUITimer* timer = nullptr;
    // Answers the opening waits for: the menu's place on the screen, the
    // grabs.
    std::unique_ptr<X11Reply> placing, pointerGrab, keyboardGrab;
    bool grabbed = false;
    bool armed = false;  // a press or a move since the menu opened
};

// The open menu, if any.
PopupSession*& openSession() {
    static PopupSession* session = nullptr;
    return session;
}

void PopupSession::end(COptionMenu* chosen, int32_t index) {
    PopupFinished report = std::move(done);
    CFrame* owner = frame;
    if (openSession() == this)
        openSession() = nullptr;
    // The timer may be firing this call: it holds a reference of its own.
    delete this;
    // The menu's events took none of the frame's, but its windows covered
    // part of it: draw it again.
    if (owner->getPlatformFrame())
        owner->invalid();
    if (report)
        report(chosen, index);
}

}  // namespace

bool openX11PopupMenu(COptionMenu* menu, CFrame* frame, const CPoint& where, PopupFinished done) {
    if (!menu || !frame || !frame->getPlatformFrame())
        return false;
    const Window frameWindow = static_cast<Window>(frame->getPlatformFrame()->nativeWindow());
    auto* d = static_cast<Display*>(sharedX11Display());
    if (!d || frameWindow == 0 || menu->getNbEntries() == 0)
        return false;
    // One menu at a time: one still open is dismissed first.
    if (PopupSession* previous = openSession())
        previous->end(nullptr, -1);
    auto* session = new PopupSession(d, menu, frame, std::move(done));
    session->place(frameWindow, where);
    openSession() = session;
    return true;
}

void dismissX11PopupMenus(CFrame* frame) {
    PopupSession* session = openSession();
    if (session && (!frame || session->getFrame() == frame))
        session->end(nullptr, -1);
}

}  // namespace VSTGUI
