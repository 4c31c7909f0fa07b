#pragma once
// Native windows and views of the platform (X11 windows here), for content
// that the toolkit does not draw itself: top-level windows and panels, and
// plain child views inserted into another native view (such as the window
// of an open frame, CFrame::getPlatformRepresentation()).
//
// Coordinates follow the toolkit: y grows downwards. A child view's frame is
// in its parent's coordinates; a window's rectangle is its content area in
// screen coordinates.
//
// Kinds:
//  - kFloatingPanel: a utility window, off screen until orderFront.
//  - kKeyPanel: a window that is on screen and has the keyboard focus from
//    its creation; it keeps no keys: each key pressed in it goes back, as a
//    new key event, to the window that had the focus when the panel was made
//    (the host's window), which gets the focus again.
//  - kChildView: a plain view inside a parent view, shown from creation.
//
// Windows always ask the window manager to tell them of a close request
// instead of cutting the connection. A window made closable closes (goes
// off screen, stays allocated) on that request after its listener heard
// nativeWindowClosing; other windows ignore it. Size changes are reported
// to the listener; a size the window did not ask for itself (the user
// resized it) goes through constrainNativeWindowSize first.
//
// Window events are read on the UI context's run loop (a toolkit timer) and
// by the modal loop. Everything runs in the UI context. A native window
// whose X window went away with its parent (a frame closed first) turns
// every later call into nothing; the X errors are caught.

#include "platform/vstgui/crect.h"

#include <memory>
#include <string>

namespace VSTGUI {

class CVSTGUITimer;

class NativeWindow {
public:
    enum class Kind { kFloatingPanel, kKeyPanel, kChildView };

    // What a window tells its owner. Not called for child views.
    class Listener {
    public:
        virtual ~Listener() = default;
        // The content rectangle (screen coordinates) after a size change.
        virtual void nativeWindowResized(NativeWindow* window, const CRect& content) = 0;
        // The user closes the window (it is still on screen).
        virtual void nativeWindowClosing(NativeWindow* window) = 0;
        // The user resized the window's content to `size` (x width, y
        // height); the listener may change it.
        virtual void constrainNativeWindowSize(NativeWindow* window, CPoint& size) = 0;
    };

    // A child view with `frame` (parent coordinates) inside `parent`, an X11
    // window id; with a null parent the view exists but is inserted nowhere
    // (never on screen). Null when there is no display or `parent` is not a
    // window.
    static NativeWindow* createChildView(const CRect& frame, void* parent);
    // A window whose content area is `content` (screen coordinates), with a
    // title (UTF-8, may be null), a close button and resizing as asked.
    // Null for kChildView or when there is no display.
    static NativeWindow* createWindow(Kind kind, const CRect& content, const char* titleUtf8, bool closable,
                                      bool resizable);
    // A child view leaves its parent; a window leaves the screen.
    ~NativeWindow();
    NativeWindow(const NativeWindow&) = delete;
    NativeWindow& operator=(const NativeWindow&) = delete;

    Kind getKind() const { return kind; }
    // The X11 window id, as a pointer (what child views take as parent).
    void* getHandle() const;
    void setListener(Listener* l) { listener = l; }

    // Child views: hidden or shown. Windows: nothing.
    void setHidden(bool hidden);
    bool isHidden() const { return hidden; }
    // Windows: on screen, above the others; with makeKey also with the
    // keyboard focus. Child views: nothing.
    void orderFront(bool makeKey);
    // Windows: off screen (still allocated). Child views: nothing.
    void orderOut();
    // Windows: on screen. Child views: not hidden and inserted in a parent.
    bool isOnScreen() const;

    // The child view's frame, or the window's content rectangle.
    CRect getFrame() const;
    void setFrame(const CRect& frame);
    // Windows: centred on the screen. Child views: nothing.
    void center();
    // Windows: the title (UTF-8). Child views: nothing.
    void setTitle(const std::string& titleUtf8);

    // The first native view inside this one (the one placed first, at the
    // back): its frame in this view's coordinates; false when there is none.
    bool getFirstSubviewFrame(CRect& frame) const;
    // Moves that first view's top-left corner to `origin`; false when there
    // is none.
    bool setFirstSubviewOrigin(const CPoint& origin);

    // Windows: shows the window with the focus and handles events (and the
    // run loop's steps) until stopModal is called or the window closes.
    // Child views: returns at once.
    void runModal();
    void stopModal();
    bool isRunningModal() const { return modal; }

    // Handles the window's pending events (the run loop's timer does it
    // every few milliseconds).
    void processEvents();

private:
    NativeWindow(Kind kind, void* display);
    bool alive() const;
    void applySizeHints(int width, int height);
    void handle(void* event);
    void reportSize(int width, int height);
    void forwardKey(void* event);

    Kind kind;
    void* display;
    unsigned long window = 0;
    unsigned long parent = 0;
    unsigned long keyTarget = 0;  // kKeyPanel: the window its keys go back to
    CRect frame;                  // child views: as set
    bool hidden = false;
    bool closable = false;
    bool resizable = false;
    bool mapped = false;
    bool modal = false;
    bool stopRequested = false;
    int knownWidth = 0;
    int knownHeight = 0;
    int requestedWidth = -1;
    int requestedHeight = -1;
    Listener* listener = nullptr;
    CVSTGUITimer* timer = nullptr;
    bool focusOnMap = false;
    // False once the window is destroyed: callers that call out (listener,
    // run loop) hold a copy and stop when it turns false.
    std::shared_ptr<bool> lifeToken = std::make_shared<bool>(true);
};

}  // namespace VSTGUI
