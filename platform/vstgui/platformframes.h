#pragma once
// The window back ends of the frame (internal to the toolkit).

#include "platform/vstgui/cframe.h"

#include <functional>
#include <memory>
#include <vector>

namespace VSTGUI {

// No window: invalidation is only recorded; events come from the caller.
IPlatformFrame* createOffscreenPlatformFrame(CFrame* frame);
// An X11 child window of `parent` (an X11 window id), drawn with Cairo,
// its events read on the UI context's run loop. Null when there is no
// display or `parent` is not a window of it.
IPlatformFrame* createX11PlatformFrame(CFrame* frame, void* parent);
// The process's X11 display connection (a Display*), opened on first use;
// null when there is no display.
void* sharedX11Display();

// While one lives, X errors of requests on sharedX11Display() are caught
// instead of reaching the process's error handler (Xlib's default one ends
// the process); errors of other connections go on to that handler. One made
// with `waitAtEnd` waits, when it goes, until every request sent on the
// connection has been answered; one made without waits for nothing: its
// requests' errors are caught all the same (the handler stays until a later
// trap has read their answers). Traps nest. UI context only; a trap that
// waits holds the UI context for as long as the server takes, so the
// editor's idle work and what host calls make it do use traps that do not.
class X11ErrorTrap {
public:
    explicit X11ErrorTrap(bool waitAtEnd = true);
    ~X11ErrorTrap();
    X11ErrorTrap(const X11ErrorTrap&) = delete;
    X11ErrorTrap& operator=(const X11ErrorTrap&) = delete;
    // Whether a request made while the trap lives failed (waits for the
    // server's answers).
    bool failed() const;

private:
    void* connection = nullptr;
    bool waitAtEnd = true;
    int errorsBefore = 0;
};

// Whether the request of that serial on sharedX11Display() failed (one of
// the last few that did, their errors caught by a trap). UI context only.
bool x11RequestFailed(unsigned long serial);

// A request sent on sharedX11Display() whose answer is taken at a later
// step, never waited for: Xlib takes its reply whenever it reads from the
// connection (any event read in the UI context), and ready() tells once it
// has come (or the request failed: its error is caught, as under a trap that
// does not wait). Destroying one whose answer has not come leaves nothing
// behind but a record freed when the answer comes. UI context only.
class X11Reply {
public:
    ~X11Reply();
    X11Reply(const X11Reply&) = delete;
    X11Reply& operator=(const X11Reply&) = delete;

    // Where (x, y) of window `from` lies in window `to`.
    static std::unique_ptr<X11Reply> translateCoordinates(unsigned long from, unsigned long to, int x, int y);
    // Up to `longs` 32-bit units of a window's property of any type,
    // deleted once read when `remove` (and read whole).
    static std::unique_ptr<X11Reply> getProperty(unsigned long window, unsigned long property, bool remove,
                                                 long longs);
    // An active grab of the pointer (with the events of `eventMask`) or the
    // keyboard on `window`, both devices asynchronous.
    static std::unique_ptr<X11Reply> grabPointer(unsigned long window, unsigned int eventMask);
    static std::unique_ptr<X11Reply> grabKeyboard(unsigned long window);

    // Whether the answer has come, or the request failed (then the
    // accessors below answer false).
    bool ready();
    // The answer, once ready and not failed.
    //  translateCoordinates: the position in `to`.
    bool position(int& x, int& y);
    //  grabs: whether the grab was granted.
    bool granted();
    //  getProperty: its format (8, 16, 32; 0 when there is no such property),
    //  type, items (format / 8 bytes each, as Xlib gives them: 32-bit items
    //  as longs) and whether part of it was left unread.
    bool property(int& format, unsigned long& type, std::vector<unsigned char>& items, bool& partial);

    struct Record;

private:
    explicit X11Reply(Record* record) : record(record) {}
    Record* record;
};

// A window of ours destroyed without waiting for the server: its events
// still to come are dropped whenever events are read
// (dropEventsOfGoneX11Windows), until the server has answered past its
// destruction. UI context only.
void forgetX11Window(unsigned long window);
void dropEventsOfGoneX11Windows();

class COptionMenu;
// Reports how a popup menu closed: the chosen menu (the root or a submenu)
// and the index in it, or null and -1 when it was dismissed.
using PopupFinished = std::function<void(COptionMenu* chosen, int32_t index)>;
// Shows `menu` as popup windows at `where` (frame coordinates) of the
// frame's X11 window and returns at once, without waiting for the server:
// true when the menu opens, and `done` then runs once when it closes, on a
// later step of the run loop (as dismissed when it could not open: the
// pointer refused to it). False, without calling `done`, when the frame has
// no X11 window or the menu has no entries. A menu still open is dismissed
// first.
bool openX11PopupMenu(COptionMenu* menu, CFrame* frame, const CPoint& where, PopupFinished done);
// Dismisses the open popup menu of `frame` (of any frame when null).
void dismissX11PopupMenus(CFrame* frame);

}  // namespace VSTGUI
