// The X11 back end of the frame: a child window of the host's window, drawn
// with Cairo, its events read on the UI context's run loop. See
// platformframes.h.
//
// The one display connection of the process is used only in the UI context
// (one thread at a time, under the UI lock). Nothing the editor does in its
// idle steps (a drag from another application, a menu opened from a click
// included), and nothing a host call makes it do (a cursor for a load, a
// new size, its close), waits for the X server while it holds that lock:
// host calls of other threads take the same lock, and a server that is
// slow, or held by another client, would hold them all. What needs the
// server's answer asks for it and looks for it at a later step (see
// "Answers" below, and X11Reply). A clipboard read waits for the
// clipboard's owner (a bounded time), letting waiting threads in meanwhile
// where its caller may. Only the editor's open still waits for the server
// (the host's window checked, the window made).
#include "platform/vstgui/platformframes.h"

#include "platform/ImageTeardown.h"

#include "platform/vstgui/cbitmap.h"
#include "platform/vstgui/cdrawcontext.h"
#include "platform/vstgui/cdropsource.h"
#include "platform/vstgui/cvstguitimer.h"
#include "platform/vstgui/filelistpackage.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/keysym.h>
#include <cairo-xlib.h>
#include <cairo.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <poll.h>
#include <string>
#include <vector>

namespace VSTGUI {

namespace {

void putBackHostHandler(Display* answering);

void closeDisplay(void* connection) {
    auto* d = static_cast<Display*>(connection);
    // At the exit of a program the server may be gone already: closing
    // would then end the program through Xlib's input/output error handler.
    pollfd socket{ConnectionNumber(d), POLLOUT, 0};
    const bool alive = poll(&socket, 1, 0) == 1 && (socket.revents & (POLLERR | POLLHUP | POLLNVAL)) == 0;
    putBackHostHandler(alive ? d : nullptr);
    if (alive)
        XCloseDisplay(d);
}

Display* display() {
    // Opened on first use and kept until this library is unloaded (a host
    // that loads it again and again would gather connections); a failed
    // attempt is tried again later (the display may appear, as under a
    // test's own X server).
    static Display* d = nullptr;
    if (!d) {
        d = XOpenDisplay(nullptr);
        if (d)
            platform::releaseAtImageTeardown(&closeDisplay, d);
    }
    return d;
}

}  // namespace

// ---- X errors of the toolkit's own requests -----------------------------------------------
//
// Xlib reports an error of any connection to one process-wide handler, and
// the default one ends the process. A request of ours may fail through no
// fault of ours: the host destroys its window (and so our child window with
// it) before our own destroy of the child reaches the server, a drag source
// goes away. So every step of the toolkit on its connection runs inside a
// trap that installs a handler of its own for the length of the step and
// leaves nothing of ours pending when it ends: what the step sent is synced
// before the host's handler is back. Errors of other connections (the
// host's) are passed on to the handler that was there before.
//
// A step that only sends (the idle steps' events and drawing, a cursor
// change, a new size, a close) does not wait for the server: its trap
// leaves our handler in place until the answers have come, which Xlib
// reads (and hands to the handler) only inside a later trap of ours. A
// trap that waits is for what needs the answer at once (the host's window
// checked at open).

namespace {

int g_trapDepth = 0;
int g_trappedErrors = 0;
XErrorHandler g_hostHandler = nullptr;
// Our handler is in place for requests that were sent without waiting.
bool g_unanswered = false;

// The serials of the last requests of ours that failed (X11Reply asks).
unsigned long g_failedSerials[16] = {};
unsigned g_failedCount = 0;

int trapError(Display* d, XErrorEvent* e) {
    if (d == display()) {
        ++g_trappedErrors;
        g_failedSerials[g_failedCount++ % 16] = e->serial;
        return 0;
    }
    return g_hostHandler ? g_hostHandler(d, e) : 0;
}

// Whether requests sent on the connection may still be unanswered.
bool requestsPending(Display* d) { return LastKnownRequestProcessed(d) + 1 < NextRequest(d); }

void restoreHostHandler() {
    // A handler the host installed meanwhile stays.
    const XErrorHandler current = XSetErrorHandler(g_hostHandler);
    if (current != trapError)
        XSetErrorHandler(current);
    g_hostHandler = nullptr;
}

// When the library goes: no handler of ours may stay behind, and what was
// sent without waiting is answered (through `answering`, unless the server
// is gone) before the host's handler is back.
void putBackHostHandler(Display* answering) {
    if (g_unanswered && g_trapDepth == 0) {
        if (answering)
            XSync(answering, False);
        restoreHostHandler();
    }
    g_unanswered = false;
}

}  // namespace

X11ErrorTrap::X11ErrorTrap(bool waitAtEnd) : connection(display()), waitAtEnd(waitAtEnd) {
    if (!connection)
        return;
    if (g_trapDepth++ == 0) {
        // With our handler still in place, a handler the host installed
        // meanwhile is the one to pass its errors on to.
        const XErrorHandler current = XSetErrorHandler(trapError);
        if (!g_unanswered || current != trapError)
            g_hostHandler = current;
        g_unanswered = false;
    }
    // Errors of requests sent before the trap are caught too (nothing of
    // ours reaches the host's handler), but are not this trap's failures. A
    // trap that does not wait asks nothing of its failures either.
    auto* d = static_cast<Display*>(connection);
    if (waitAtEnd && requestsPending(d))
        XSync(d, False);
    errorsBefore = g_trappedErrors;
}

X11ErrorTrap::~X11ErrorTrap() {
    auto* d = static_cast<Display*>(connection);
    if (!d)
        return;
    const bool outermost = g_trapDepth == 1;
    if (waitAtEnd && requestsPending(d))
        XSync(d, False);
    --g_trapDepth;
    if (outermost) {
        // Requests still unanswered keep our handler in place.
        g_unanswered = requestsPending(d);
        if (!g_unanswered)
            restoreHostHandler();
    }
}

bool x11RequestFailed(unsigned long serial) {
    for (const unsigned long failed : g_failedSerials)
        if (failed == serial && serial != 0)
            return true;
    return false;
}

bool X11ErrorTrap::failed() const {
    auto* d = static_cast<Display*>(connection);
    if (d && requestsPending(d))
        XSync(d, False);
    return g_trappedErrors != errorsBefore;
}

// ---- Windows of ours that are gone -----------------------------------------------------------
//
// A window destroyed without waiting for the server may still get events
// (its own destruction among them) after it went; Xlib would keep them in
// its queue for good. They are dropped whenever events are read, until the
// server has answered a request made after the destruction: by then every
// event of the window has come.

namespace {

struct GoneWindow {
    Window window;
    unsigned long destroyedAt;  // the serial of its destruction
};
// Made when a window goes and freed once empty: the message thread may still
// run while the program's static objects are destroyed, and a library
// unloaded must take no heap with it.
std::vector<GoneWindow>* g_goneWindows = nullptr;

Bool isForWindow(Display*, XEvent* e, XPointer w) { return e->xany.window == *reinterpret_cast<Window*>(w); }

}  // namespace

void forgetX11Window(unsigned long window) {
    auto* d = static_cast<Display*>(sharedX11Display());
    if (!d || window == 0)
        return;
    if (!g_goneWindows)
        g_goneWindows = new std::vector<GoneWindow>;
    g_goneWindows->push_back(GoneWindow{Window(window), NextRequest(d) - 1});
    dropEventsOfGoneX11Windows();
}

void dropEventsOfGoneX11Windows() {
    auto* d = static_cast<Display*>(sharedX11Display());
    if (!d || !g_goneWindows)
        return;
    // Reading may bring errors of earlier requests: caught, not waited for.
    X11ErrorTrap trap(false);
    XEvent e;
    for (auto it = g_goneWindows->begin(); it != g_goneWindows->end();) {
        Window w = it->window;
        while (XCheckIfEvent(d, &e, isForWindow, reinterpret_cast<XPointer>(&w))) {
        }
        // Read after the events: every event of the window came before the
        // answer that shows its destruction was taken.
        it = LastKnownRequestProcessed(d) >= it->destroyedAt ? g_goneWindows->erase(it) : it + 1;
    }
    if (g_goneWindows->empty()) {
        delete g_goneWindows;
        g_goneWindows = nullptr;
    }
}

namespace {

// Window ids from the host are checked before use.
bool isWindow(Display* d, Window w) {
    if (w == 0)
        return false;
    X11ErrorTrap trap;
    XWindowAttributes attributes;
    const Status ok = XGetWindowAttributes(d, w, &attributes);
    return ok != 0 && !trap.failed();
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

// The whole wait for a clipboard's owner to answer: the UI thread must not
// hang on an owner that is stuck or gone.
constexpr int kClipboardWaitMs = 200;
// How often a wait that may let other threads in looks whether one waits.
constexpr long long kClipboardLookMs = 5;
// Text longer than this (or sent in pieces) is not read.
constexpr long kClipboardMaxLongs = 4 * 1024 * 1024 / 4;

struct SelectionAnswer {
    Window window;
    Atom selection;
    Atom target;
};

Bool isSelectionAnswer(Display*, XEvent* e, XPointer arg) {
    const auto* wanted = reinterpret_cast<const SelectionAnswer*>(arg);
    return e->type == SelectionNotify && e->xselection.requestor == wanted->window &&
           e->xselection.selection == wanted->selection && e->xselection.target == wanted->target;
}

std::string utf8OfLatin1(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            out += c;
        } else {
            out += static_cast<char>(0xC0 | (b >> 6));
            out += static_cast<char>(0x80 | (b & 0x3F));
        }
    }
    return out;
}

constexpr uint32_t kEventPollMs = 15;
constexpr Time kDoubleClickMs = 300;

class X11PlatformFrame : public IPlatformFrame {
public:
    X11PlatformFrame(CFrame* frame, Display* d, Window parent) : frame(frame), d(d) {
        X11ErrorTrap trap;
        const CRect size = frame->getViewSize();
        width = std::max(1, int(size.getWidth()));
        height = std::max(1, int(size.getHeight()));
        window = XCreateSimpleWindow(d, parent, 0, 0, unsigned(width), unsigned(height), 0, 0, 0);
        XSelectInput(d, window,
                     ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | EnterWindowMask |
                         LeaveWindowMask | KeyPressMask | KeyReleaseMask | StructureNotifyMask |
                         PropertyChangeMask);
        answerProperty = XInternAtom(d, "PLUMROSE_ANSWER", False);
        // Files dragged from other applications (the desktop's drag and drop
        // protocol, version 5).
        dnd.aware = XInternAtom(d, "XdndAware", False);
        dnd.enter = XInternAtom(d, "XdndEnter", False);
        dnd.position = XInternAtom(d, "XdndPosition", False);
        dnd.status = XInternAtom(d, "XdndStatus", False);
        dnd.leave = XInternAtom(d, "XdndLeave", False);
        dnd.drop = XInternAtom(d, "XdndDrop", False);
        dnd.finished = XInternAtom(d, "XdndFinished", False);
        dnd.selection = XInternAtom(d, "XdndSelection", False);
        dnd.actionCopy = XInternAtom(d, "XdndActionCopy", False);
        dnd.typeList = XInternAtom(d, "XdndTypeList", False);
        dnd.uriList = XInternAtom(d, "text/uri-list", False);
        dnd.property = XInternAtom(d, "PLUMROSE_DROP", False);
        clipboard.selection = XInternAtom(d, "CLIPBOARD", False);
        clipboard.utf8 = XInternAtom(d, "UTF8_STRING", False);
        clipboard.property = XInternAtom(d, "PLUMROSE_CLIPBOARD", False);
        clipboard.incr = XInternAtom(d, "INCR", False);
        const long version = kDndVersion;
        XChangeProperty(d, window, dnd.aware, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&version), 1);
        XMapWindow(d, window);
        // The cursors of a preset load are made with the window, so that
        // the first load reads no cursor theme.
        cursorOf(XC_watch);
        cursorOf(XC_left_ptr);
        surface = cairo_xlib_surface_create(d, window, DefaultVisual(d, DefaultScreen(d)), width, height);
        XFlush(d);
        // The editor's events: on the host's thread once it idles the editor.
        timer = new CVSTGUITimer([this](CVSTGUITimer*) { this->frame->idle(); }, kEventPollMs, false);
        timer->setWindowWork(true);
        timer->start();
        dirty = CRect(0, 0, width, height);
    }

    ~X11PlatformFrame() override {
        *life = false;
        timer->stop();
        timer->forget();
        // The host may have destroyed its window, and our child with it,
        // already: the requests below then fail, harmlessly. They are sent
        // at once and not waited for: the host's close, or another host
        // call behind it, never waits for the server.
        X11ErrorTrap trap(false);
        if (backing)
            cairo_surface_destroy(backing);
        cairo_surface_destroy(surface);
        for (const auto& made : cursors)
            XFreeCursor(d, made.second);
        if (!gone)
            XDestroyWindow(d, window);
        XFlush(d);
        forgetX11Window(window);
    }

    void invalidRect(const CRect& rect) override { dirty.unite(rect); }

    void setSize(const CRect& size) override {
        if (gone)
            return;
        X11ErrorTrap trap(false);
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
        if (gone || shape == shown)
            return;
        // The wait cursor comes and goes at every preset load: the change is
        // sent at once, and its answer waited for by the next step that
        // waits anyway (the next redraw).
        X11ErrorTrap trap(false);
        XDefineCursor(d, window, cursorOf(shape));
        XFlush(d);
        shown = shape;
    }

    unsigned long nativeWindow() const override { return window; }
    bool awaitsServer() const override { return awaiting.load(); }

    // Made once per shape: making one reads the cursor theme's files.
    Cursor cursorOf(unsigned int shape) {
        Cursor& cursor = cursors[shape];
        if (!cursor)
            cursor = XCreateFontCursor(d, shape);
        return cursor;
    }

    // The CLIPBOARD selection as text: UTF-8 when the owner offers it, else
    // its Latin-1 text (made UTF-8). One text entry, or null. Waits for the
    // owner's answer (200 ms at most), never for a reply of the server: the
    // text is read from the window's property as a request answered at a
    // later look (X11Reply), and the wait lets waiting threads in whenever
    // `meanwhile` may.
    IDataPackage* getClipboard(const std::function<bool()>& meanwhile) override {
        // One read at a time (another thread let in meanwhile answers null).
        if (gone || readingClipboard)
            return nullptr;
        readingClipboard = true;
        const std::shared_ptr<bool> alive = life;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kClipboardWaitMs);
        std::string text;
        bool got = false;
        for (const Atom target : {clipboard.utf8, Atom(XA_STRING)}) {
            const Answer answer = convertSelection(target, deadline, text, meanwhile, alive);
            if (!*alive)
                return nullptr;
            if (answer == Answer::NoAnswer)
                break;
            if (answer == Answer::Text) {
                if (target == XA_STRING)
                    text = utf8OfLatin1(text);
                got = true;
                break;
            }
        }
        readingClipboard = false;
        if (!got)
            return nullptr;
        return new CDropSource(text.data(), static_cast<uint32_t>(text.size()), IDataPackage::kText);
    }

    // Never waits for the server: events already come are read, and a
    // redraw is sent only once the server has taken the one before (see
    // "Answers").
    void processEvents() override {
        X11ErrorTrap trap(false);
        XEvent e;
        while (XCheckIfEvent(d, &e, isForWindow, reinterpret_cast<XPointer>(&window)))
            handle(e);
        dropEventsOfGoneX11Windows();
        noteAnswer();
        settleDnd();
        answerLatePosition();
        if (!awaiting.load())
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
            case DestroyNotify:
                // The host destroyed its window, and ours with it.
                if (e.xdestroywindow.window == window)
                    gone = true;
                break;
            case ClientMessage:
                handleDnd(e.xclient);
                break;
            case SelectionNotify:
                if (e.xselection.selection == dnd.selection) {
                    filesGiven(e.xselection);
                } else if (e.xselection.selection == clipboard.selection && readingClipboard &&
                           clipboard.answers.size() < 4) {
                    // For the clipboard read waiting on another thread's
                    // turn (getClipboard).
                    clipboard.answers.push_back(e.xselection);
                }
                break;
            default:
                break;
        }
    }

    // ---- Answers --------------------------------------------------------------------------------
    //
    // A redraw ends with a change of a property of our own window; the
    // server tells us of it (a PropertyNotify) once it has taken every
    // request before it. Until an event read at a later step shows that
    // (Xlib counts the requests answered), the editor sends no new drawing:
    // its drawing goes at the server's pace, the image it draws into is
    // never one the server still reads (drawing into it would wait for the
    // server), and what waits for the server is the window's next redraw,
    // never a thread that holds the UI lock.

    void askForAnswer() {
        static const unsigned char nothing = 0;
        askedAt = NextRequest(d);
        XChangeProperty(d, window, answerProperty, XA_CARDINAL, 8, PropModeReplace, &nothing, 0);
        awaiting.store(true);
    }

    void noteAnswer() {
        if (awaiting.load() && LastKnownRequestProcessed(d) >= askedAt)
            awaiting.store(false);
    }

    // ---- The clipboard ------------------------------------------------------------------------

    enum class Answer { Text, Refused, NoAnswer };

    // Asks the clipboard's owner for `target` into a property of the window
    // and waits for its answer until `deadline`, leaving other events queued
    // (an idle step let in meanwhile keeps the answers it reads for this
    // wait). With no owner the server itself refuses.
    Answer convertSelection(Atom target, std::chrono::steady_clock::time_point deadline, std::string& text,
                            const std::function<bool()>& meanwhile, const std::shared_ptr<bool>& alive) {
        X11ErrorTrap trap(false);
        XDeleteProperty(d, window, clipboard.property);
        XConvertSelection(d, clipboard.selection, target, clipboard.property, window, CurrentTime);
        XFlush(d);
        clipboard.answers.clear();
        std::unique_ptr<X11Reply> contents;
        for (;;) {
            if (!contents) {
                XSelectionEvent answer{};
                if (takeSelectionAnswer(target, answer)) {
                    if (answer.property == None)
                        return Answer::Refused;
                    contents = X11Reply::getProperty(window, answer.property, true, kClipboardMaxLongs);
                    if (!contents)
                        return Answer::Refused;
                }
            }
            if (contents && contents->ready())
                break;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0)
                return Answer::NoAnswer;
            if (meanwhile && meanwhile()) {
                if (!*alive)
                    return Answer::NoAnswer;
                continue;
            }
            // A thread that comes to wait meanwhile is let in at the next
            // look.
            pollfd socket{ConnectionNumber(d), POLLIN, 0};
            poll(&socket, 1, meanwhile ? int(std::min<long long>(left, kClipboardLookMs)) : int(left));
        }
        int format = 0;
        unsigned long type = 0;
        std::vector<unsigned char> items;
        bool partial = false;
        if (!contents->property(format, type, items, partial) || format != 8 || partial || type == clipboard.incr)
            return Answer::Refused;
        text.assign(items.begin(), items.end());
        return Answer::Text;
    }

    // The owner's answer for `target`: come since, or kept by an idle step.
    bool takeSelectionAnswer(Atom target, XSelectionEvent& answer) {
        SelectionAnswer wanted{window, clipboard.selection, target};
        XEvent e;
        if (XCheckIfEvent(d, &e, isSelectionAnswer, reinterpret_cast<XPointer>(&wanted))) {
            answer = e.xselection;
            return true;
        }
        for (auto it = clipboard.answers.begin(); it != clipboard.answers.end(); ++it) {
            if (it->target == target) {
                answer = *it;
                clipboard.answers.erase(it);
                return true;
            }
        }
        return false;
    }

    // ---- Drops from other applications ------------------------------------------------------

    static constexpr long kDndVersion = 5;
    // How long a position's answer waits for the source's list of files.
    static constexpr int kDndListWaitMs = 500;
    // The files of the drag in progress: not asked for yet, asked for,
    // known, or not given by the source.
    enum class ListState { Unknown, Asked, Known, Unavailable };

    // Nothing here waits for the server: what the drag's answers need (the
    // source's types when it has more than three, where the pointer is in
    // the window, the files once given) is asked for, and the drag goes on
    // at the step that finds the answer (settleDnd).
    void handleDnd(const XClientMessageEvent& m) {
        if (m.format != 32)
            return;
        const auto source = static_cast<Window>(m.data.l[0]);
        if (m.message_type == dnd.enter) {
            dnd.source = source;
            dnd.version = static_cast<unsigned long>(m.data.l[1]) >> 24;
            dnd.dropPending = false;
            dnd.list = ListState::Unknown;
            dnd.paths.clear();
            dnd.statusPending = false;
            dnd.whereReply.reset();
            dnd.filesReply.reset();
            // More than three types: in the source's type list.
            dnd.typesReply =
                (m.data.l[1] & 1) ? X11Reply::getProperty(source, dnd.typeList, false, 1024) : nullptr;
            dnd.offersFiles = !dnd.typesReply && offersUriList(m);
        } else if (m.message_type == dnd.position) {
            if (source != dnd.source || dnd.dropPending)
                return;
            const long rootX = (m.data.l[2] >> 16) & 0xffff;
            const long rootY = m.data.l[2] & 0xffff;
            dnd.whereReply = X11Reply::translateCoordinates(DefaultRootWindow(d), window, int(rootX), int(rootY));
            dnd.positionTime = dnd.version >= 1 ? static_cast<Time>(m.data.l[3]) : CurrentTime;
            dnd.statusPending = true;
            settleDnd();
        } else if (m.message_type == dnd.leave) {
            if (source == dnd.source) {
                dnd.source = 0;
                dnd.statusPending = false;
                dnd.typesReply.reset();
                dnd.whereReply.reset();
                dnd.filesReply.reset();
                leaveViews();
            }
        } else if (m.message_type == dnd.drop) {
            if (source != dnd.source || dnd.dropPending)
                return;
            dnd.dropPending = true;
            dnd.dropTime = dnd.version >= 1 ? static_cast<Time>(m.data.l[2]) : CurrentTime;
            dnd.statusPending = false;
            settleDnd();
        }
    }

    // Takes the answers that have come and goes on with the drag as far as
    // they allow: the source's types, then the pointer's place, then the
    // files.
    void settleDnd() {
        if (!dnd.source)
            return;
        if (dnd.typesReply) {
            if (!dnd.typesReply->ready())
                return;
            dnd.offersFiles = offersUriList(*dnd.typesReply);
            dnd.typesReply.reset();
        }
        if (dnd.whereReply) {
            if (!dnd.whereReply->ready())
                return;
            int x = 0, y = 0;
            if (dnd.whereReply->position(x, y))
                dnd.where = CPoint(x, y);
            dnd.whereReply.reset();
        }
        if (dnd.filesReply) {
            if (!dnd.filesReply->ready())
                return;
            readDroppedFiles(*dnd.filesReply);
            dnd.filesReply.reset();
            return;
        }
        if (!dnd.offersFiles) {
            if (dnd.dropPending) {
                finishDrop(false);
            } else if (dnd.statusPending) {
                dnd.statusPending = false;
                sendToSource(dnd.status, 2, 0, 0, 0);
            }
            return;
        }
        if (dnd.dropPending) {
            if (dnd.list == ListState::Known)
                dropFiles(dnd.paths);
            else if (dnd.list != ListState::Asked)
                // The list, asked for now, or still on its way from the hover.
                askForFiles(dnd.dropTime);
            return;
        }
        if (!dnd.statusPending)
            return;
        // What a drop would do depends on the files: they are asked for
        // once, and the answer waits for them (or for a while at most).
        if (dnd.list == ListState::Unknown)
            askForFiles(dnd.positionTime);
        if (dnd.list != ListState::Asked)
            answerPosition();
    }

    void askForFiles(Time time) {
        XConvertSelection(d, dnd.selection, dnd.uriList, dnd.property, window, time);
        XFlush(d);
        dnd.list = ListState::Asked;
        dnd.askedAt = std::chrono::steady_clock::now();
    }

    // The answer to the last position: the views under it hear of the drag
    // (with its files when they are known) and the other application hears
    // whether a drop there would be taken. While the files cannot be known
    // (the source did not give them, or not in time) the drag is taken, as
    // the drop decides.
    void answerPosition() {
        if (!dnd.statusPending || !dnd.source)
            return;
        dnd.statusPending = false;
        auto* hovering = new FileListPackage(dnd.list == ListState::Known ? dnd.paths : std::vector<std::string>{});
        frame->platformOnDragMove(hovering, dnd.where);
        const bool taken = dnd.list == ListState::Known ? frame->platformWouldTakeDrop(hovering, dnd.where) : true;
        hovering->forget();
        sendToSource(dnd.status, taken ? 3 : 2, 0, 0, taken ? static_cast<long>(dnd.actionCopy) : 0);
    }

    // A source that has not given its files in time: answered as if it had
    // none to show.
    void answerLatePosition() {
        if (dnd.list != ListState::Asked || !dnd.statusPending || dnd.filesReply || dnd.whereReply)
            return;
        if (std::chrono::steady_clock::now() - dnd.askedAt < std::chrono::milliseconds(kDndListWaitMs))
            return;
        dnd.list = ListState::Unavailable;
        answerPosition();
    }

    // Whether the source offers a list of URIs among the three types of the
    // message.
    bool offersUriList(const XClientMessageEvent& m) const {
        for (int i = 2; i < 5; ++i)
            if (static_cast<Atom>(m.data.l[i]) == dnd.uriList)
                return true;
        return false;
    }
    // ... or in its type list, when it has more.
    bool offersUriList(X11Reply& typeList) const {
        int format = 0;
        unsigned long type = 0;
        std::vector<unsigned char> items;
        bool partial = false;
        if (!typeList.property(format, type, items, partial) || format != 32 || type != XA_ATOM)
            return false;
        for (size_t i = 0; i + sizeof(long) <= items.size(); i += sizeof(long)) {
            long atom = 0;
            std::memcpy(&atom, items.data() + i, sizeof atom);
            if (static_cast<Atom>(atom) == dnd.uriList)
                return true;
        }
        return false;
    }

    // The source's answer to the request for its files: read from the
    // window's property without waiting (settleDnd takes the contents).
    void filesGiven(const XSelectionEvent& e) {
        if (dnd.list != ListState::Asked || dnd.filesReply)
            return;
        // Up to 16 MB of list; a longer one (or one sent in pieces) is not
        // read.
        if (e.property == dnd.property)
            dnd.filesReply = X11Reply::getProperty(window, dnd.property, true, 4 * 1024 * 1024);
        if (!dnd.filesReply) {
            dnd.paths.clear();
            dnd.list = ListState::Unavailable;
            if (dnd.dropPending)
                dropFiles(dnd.paths);
            else
                answerPosition();
        }
    }

    void readDroppedFiles(X11Reply& contents) {
        int format = 0;
        unsigned long type = 0;
        std::vector<unsigned char> items;
        bool partial = false;
        const bool given = contents.property(format, type, items, partial) && format == 8 && !partial;
        const std::string text = given ? std::string(items.begin(), items.end()) : std::string();
        dnd.paths = localPathsOfUriList(text);
        dnd.list = given ? ListState::Known : ListState::Unavailable;
        if (dnd.dropPending)
            dropFiles(dnd.paths);
        else
            answerPosition();
    }

    void dropFiles(const std::vector<std::string>& paths) {
        dnd.dropPending = false;
        bool taken = false;
        if (!paths.empty()) {
            auto* package = new FileListPackage(paths);
            taken = frame->platformOnDrop(package, dnd.where);
            package->forget();
        }
        finishDrop(taken);
    }

    void leaveViews() {
        auto* none = new FileListPackage({});
        frame->platformOnDragLeave(none, dnd.where);
        none->forget();
    }

    void finishDrop(bool taken) {
        leaveViews();
        if (dnd.source)
            sendToSource(dnd.finished, taken ? 1 : 0, taken ? static_cast<long>(dnd.actionCopy) : 0, 0, 0);
        dnd.source = 0;
        dnd.list = ListState::Unknown;
        dnd.paths.clear();
        dnd.statusPending = false;
        dnd.typesReply.reset();
        dnd.whereReply.reset();
        dnd.filesReply.reset();
    }

    void sendToSource(Atom type, long l1, long l2, long l3, long l4) {
        XEvent reply{};
        reply.xclient.type = ClientMessage;
        reply.xclient.display = d;
        reply.xclient.window = dnd.source;
        reply.xclient.message_type = type;
        reply.xclient.format = 32;
        reply.xclient.data.l[0] = static_cast<long>(window);
        reply.xclient.data.l[1] = l1;
        reply.xclient.data.l[2] = l2;
        reply.xclient.data.l[3] = l3;
        reply.xclient.data.l[4] = l4;
        X11ErrorTrap trap(false);
        XSendEvent(d, dnd.source, False, NoEventMask, &reply);
    }

    // Draws what is invalid into a back buffer, then shows it.
    void redraw() {
        if (gone) {
            dirty = CRect();
            frame->clearInvalidRect();
        }
        if (dirty.isEmpty())
            return;
        CRect r = dirty;
        dirty = CRect();
        r.bound(CRect(0, 0, width, height)).makeIntegral();
        if (r.isEmpty())
            return;
        // Drawn into an image of the window's size that stays, made by the
        // window's surface: in the server's shared memory where it can be, so
        // that showing it copies nothing more. A new image at every redraw
        // was memory to fault in, clear and copy again (most of the redraw
        // after a preset load), and a new shared segment whenever the last
        // one had gone.
        if (backing && (backingWidth != width || backingHeight != height)) {
            cairo_surface_destroy(backing);
            backing = nullptr;
        }
        if (!backing) {
            backing = cairo_surface_create_similar_image(surface, CAIRO_FORMAT_ARGB32, width, height);
            backingWidth = width;
            backingHeight = height;
        }
        if (!backing || cairo_surface_status(backing) != CAIRO_STATUS_SUCCESS)
            return;
        cairo_surface_t* image = backing;
        {
            // What is redrawn starts transparent, as in a new image.
            cairo_t* clear = cairo_create(image);
            cairo_rectangle(clear, r.left, r.top, r.getWidth(), r.getHeight());
            cairo_set_operator(clear, CAIRO_OPERATOR_CLEAR);
            cairo_fill(clear);
            cairo_destroy(clear);
            CDrawContext back(image, CRect(0, 0, width, height));
            back.setClipRect(r);
            frame->platformDrawRect(&back, r);
        }
        cairo_t* cr = cairo_create(surface);
        cairo_set_source_surface(cr, image, 0, 0);
        cairo_rectangle(cr, r.left, r.top, r.getWidth(), r.getHeight());
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_fill(cr);
        cairo_destroy(cr);
        cairo_surface_flush(surface);
        frame->clearInvalidRect();
        askForAnswer();
        XFlush(d);
    }

    CFrame* frame;
    Display* d;
    // False once the frame is gone: a wait that let other threads in looks
    // at it before it touches the frame again.
    std::shared_ptr<bool> life = std::make_shared<bool>(true);
    bool readingClipboard = false;
    struct {
        Atom selection = 0, utf8 = 0, property = 0, incr = 0;
        std::vector<XSelectionEvent> answers;  // read by an idle step during a read
    } clipboard;
    Window window = 0;
    cairo_surface_t* surface = nullptr;
    std::map<unsigned int, Cursor> cursors;  // by font cursor shape
    cairo_surface_t* backing = nullptr;  // the window's pixels, kept between redraws
    int backingWidth = 0;
    int backingHeight = 0;
    unsigned int shown = ~0u;  // the shape defined for the window; none yet
    CVSTGUITimer* timer = nullptr;
    CRect dirty;
    // The property whose change asks the server for its answer, the serial
    // of the last such request, and whether its answer is still to come.
    Atom answerProperty = 0;
    unsigned long askedAt = 0;
    std::atomic<bool> awaiting{false};
    // The window no longer exists (its parent went first): nothing is drawn
    // into it or asked of it any more.
    bool gone = false;
    int width = 1;
    int height = 1;
    unsigned int lastButton = 0;
    Time lastPressTime = 0;
    struct {
        Atom aware = 0, enter = 0, position = 0, status = 0, leave = 0, drop = 0, finished = 0, selection = 0,
             actionCopy = 0, typeList = 0, uriList = 0, property = 0;
        Window source = 0;  // the drag in progress, or 0
        unsigned long version = 0;
        bool offersFiles = false;
        bool dropPending = false;    // dropped: the files go to the views once known
        bool statusPending = false;  // the last position waits for its answer
        ListState list = ListState::Unknown;
        Time positionTime = CurrentTime, dropTime = CurrentTime;
        // Answers still to come: the source's type list, where the last
        // position lies in the window, the files given.
        std::unique_ptr<X11Reply> typesReply, whereReply, filesReply;
        std::chrono::steady_clock::time_point askedAt;
        std::vector<std::string> paths;  // the files, once known
        CPoint where;
    } dnd;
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


