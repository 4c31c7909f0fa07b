// Requests whose answers are taken at a later step. See platformframes.h.
//
// Xlib waits for the reply of every request that has one (a window's
// property, a position, a grab). Here such a request is written into Xlib's
// buffer by hand, with a handler of Xlib's own kind for replies that come
// while nobody waits for them: whenever Xlib reads from the connection (an
// event looked for in the UI context) it hands the reply to that handler,
// which keeps it. The requests' errors are caught by the trap of the
// toolkit (x11frame.cpp): a request the server answered past without a reply
// failed.
//
// Built on its own (no unity batch): the header below defines macros that
// would leak into other sources.
#include "platform/vstgui/platformframes.h"

#include <X11/Xlib.h>
#include <X11/Xlibint.h>
#include <X11/Xproto.h>

#undef min
#undef max

#include <cstring>

namespace VSTGUI {

struct X11Reply::Record {
    _XAsyncHandler handler{};
    Display* d = nullptr;
    unsigned long sequence = 0;
    bool registered = false;  // the handler is among Xlib's
    bool answered = false;
    std::vector<unsigned char> bytes;
};

namespace {

// Records whose owners went before the answer came.
std::vector<X11Reply::Record*>* g_orphans = nullptr;

void unregister(X11Reply::Record* r) {
    if (!r->registered)
        return;
    Display* dpy = r->d;
    LockDisplay(dpy);
    DeqAsyncHandler(dpy, &r->handler);
    UnlockDisplay(dpy);
    r->registered = false;
}

// Whether the request will have no reply: it failed, or the server has
// answered a later request (replies and events are read in order; an event
// the request itself caused may come before its reply).
bool passed(const X11Reply::Record* r) {
    return x11RequestFailed(r->sequence) || LastKnownRequestProcessed(r->d) > r->sequence;
}

void freeAnsweredOrphans() {
    if (!g_orphans)
        return;
    for (auto it = g_orphans->begin(); it != g_orphans->end();) {
        X11Reply::Record* r = *it;
        if (r->answered || passed(r)) {
            unregister(r);
            delete r;
            it = g_orphans->erase(it);
        } else {
            ++it;
        }
    }
    if (g_orphans->empty()) {
        delete g_orphans;
        g_orphans = nullptr;
    }
}

// Called by Xlib, with the display locked, for each reply nobody waits for.
Bool takeReply(Display* dpy, xReply* rep, char* buf, int len, XPointer data) {
    auto* r = reinterpret_cast<X11Reply::Record*>(data);
    if (dpy->last_request_read != r->sequence || rep->generic.type != X_Reply)
        return False;
    const int extra = int(rep->generic.length);
    r->bytes.resize(sizeof(xReply) + size_t(extra) * 4);
    // Answers where the whole reply lies (in the buffer given, or read
    // into ours).
    const char* whole = _XGetAsyncReply(dpy, reinterpret_cast<char*>(r->bytes.data()), rep, buf, len, extra, False);
    if (whole != reinterpret_cast<const char*>(r->bytes.data()))
        std::memcpy(r->bytes.data(), whole, r->bytes.size());
    r->answered = true;
    DeqAsyncHandler(dpy, &r->handler);
    r->registered = false;
    return True;
}

// Sends what `fill` writes as one request, the handler in place for its
// reply. Null without a display.
template <typename Fill>
std::unique_ptr<X11Reply> send(Fill fill, X11Reply* (*make)(X11Reply::Record*)) {
    auto* dpy = static_cast<Display*>(sharedX11Display());
    if (!dpy)
        return nullptr;
    freeAnsweredOrphans();
    // Its error, if any, is caught and not waited for.
    X11ErrorTrap trap(false);
    auto* r = new X11Reply::Record;
    r->d = dpy;
    LockDisplay(dpy);
    fill(dpy);
    r->sequence = dpy->request;
    r->handler.next = dpy->async_handlers;
    r->handler.handler = takeReply;
    r->handler.data = reinterpret_cast<XPointer>(r);
    dpy->async_handlers = &r->handler;
    r->registered = true;
    UnlockDisplay(dpy);
    SyncHandle();
    // Sent after the handler is in place: Xlib then looks out for its reply.
    XFlush(dpy);
    return std::unique_ptr<X11Reply>(make(r));
}

}  // namespace

X11Reply::~X11Reply() {
    if (!record)
        return;
    if (record->answered || passed(record)) {
        unregister(record);
        delete record;
        return;
    }
    if (!g_orphans)
        g_orphans = new std::vector<Record*>;
    g_orphans->push_back(record);
}

std::unique_ptr<X11Reply> X11Reply::translateCoordinates(unsigned long from, unsigned long to, int x, int y) {
    return send(
        [&](Display* dpy) {
            xTranslateCoordsReq* req;
            GetReq(TranslateCoords, req);
            req->srcWid = from;
            req->dstWid = to;
            req->srcX = static_cast<INT16>(x);
            req->srcY = static_cast<INT16>(y);
        },
        [](Record* r) { return new X11Reply(r); });
}

std::unique_ptr<X11Reply> X11Reply::getProperty(unsigned long window, unsigned long property, bool remove,
                                                long longs) {
    return send(
        [&](Display* dpy) {
            xGetPropertyReq* req;
            GetReq(GetProperty, req);
            req->window = window;
            req->property = property;
            req->type = AnyPropertyType;
            req->c_delete = remove ? xTrue : xFalse;
            req->longOffset = 0;
            req->longLength = static_cast<CARD32>(longs);
        },
        [](Record* r) { return new X11Reply(r); });
}

std::unique_ptr<X11Reply> X11Reply::grabPointer(unsigned long window, unsigned int eventMask) {
    return send(
        [&](Display* dpy) {
            xGrabPointerReq* req;
            GetReq(GrabPointer, req);
            req->grabWindow = window;
            req->ownerEvents = xFalse;
            req->eventMask = static_cast<CARD16>(eventMask);
            req->pointerMode = GrabModeAsync;
            req->keyboardMode = GrabModeAsync;
            req->confineTo = None;
            req->cursor = None;
            req->time = CurrentTime;
        },
        [](Record* r) { return new X11Reply(r); });
}

std::unique_ptr<X11Reply> X11Reply::grabKeyboard(unsigned long window) {
    return send(
        [&](Display* dpy) {
            xGrabKeyboardReq* req;
            GetReq(GrabKeyboard, req);
            req->grabWindow = window;
            req->ownerEvents = xFalse;
            req->pointerMode = GrabModeAsync;
            req->keyboardMode = GrabModeAsync;
            req->time = CurrentTime;
        },
        [](Record* r) { return new X11Reply(r); });
}

bool X11Reply::ready() {
    freeAnsweredOrphans();
    if (record->answered)
        return true;
    // Xlib reads what has come (the reply among it, handed to takeReply)
    // when it looks for an event that is not queued yet; one that never
    // matches takes no event.
    XEvent none;
    XCheckIfEvent(record->d, &none, [](Display*, XEvent*, XPointer) -> Bool { return False; }, nullptr);
    if (record->answered)
        return true;
    if (!passed(record))
        return false;
    // No reply will come: it failed.
    unregister(record);
    return true;
}

bool X11Reply::position(int& x, int& y) {
    if (!ready() || !record->answered)
        return false;
    xTranslateCoordsReply reply;
    std::memcpy(&reply, record->bytes.data(), sizeof reply);
    // Windows on different screens have no common place.
    if (!reply.sameScreen)
        return false;
    x = reply.dstX;
    y = reply.dstY;
    return true;
}

bool X11Reply::granted() {
    if (!ready() || !record->answered)
        return false;
    xGrabPointerReply reply;  // a keyboard grab's answer has the same shape
    std::memcpy(&reply, record->bytes.data(), sizeof reply);
    return reply.status == GrabSuccess;
}

bool X11Reply::property(int& format, unsigned long& type, std::vector<unsigned char>& items, bool& partial) {
    if (!ready() || !record->answered)
        return false;
    xGetPropertyReply reply;
    std::memcpy(&reply, record->bytes.data(), sizeof reply);
    format = reply.format;
    type = reply.propertyType;
    partial = reply.bytesAfter != 0;
    items.clear();
    if (format != 8 && format != 16 && format != 32)
        return true;
    const size_t size = size_t(reply.nItems) * size_t(format / 8);
    if (sizeof(xReply) + size > record->bytes.size())
        return false;
    const unsigned char* data = record->bytes.data() + sizeof(xReply);
    if (format == 32) {
        // As Xlib gives them: one long per item.
        items.resize(size_t(reply.nItems) * sizeof(long));
        for (CARD32 i = 0; i < reply.nItems; ++i) {
            CARD32 v;
            std::memcpy(&v, data + i * 4, 4);
            const long value = long(v);
            std::memcpy(items.data() + i * sizeof(long), &value, sizeof(long));
        }
    } else {
        items.assign(data, data + size);
    }
    return true;
}

}  // namespace VSTGUI



