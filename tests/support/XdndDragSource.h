// The dragging application of a desktop file drop: a window of its own on
// the test's X connection that owns the drag selection, speaks the desktop's
// drag-and-drop protocol (version 5) to a target window and answers its
// request for the "text/uri-list" of the drag.
//
//     TestSupport::XdndDragSource source(display, ownWindow);
//     source.list = "file:///tmp/a.wav\r\n";
//     source.send(target, "XdndEnter", 5L << 24, long(source.uriList), 0, 0);
//     ... source.serve() until source.status / source.finished arrive.
//
// Header only; the test executable links X11.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

namespace TestSupport {

// The "file://" URI of a local path: every byte but unreserved ones and '/'
// percent-encoded.
inline std::string fileUri(const std::string& path) {
    std::string uri = "file://";
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            uri += char(c);
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            uri += escaped;
        }
    }
    return uri;
}

class XdndDragSource {
public:
    // `window` is the source's own window on `display`.
    XdndDragSource(Display* display, Window window) : d(display), window(window) {
        selection = XInternAtom(d, "XdndSelection", False);
        uriList = XInternAtom(d, "text/uri-list", False);
        XSetSelectionOwner(d, selection, window, CurrentTime);
        XSync(d, False);
    }
    void send(Window target, const char* type, long l1, long l2, long l3, long l4) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = target;
        e.xclient.message_type = XInternAtom(d, type, False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = long(window);
        e.xclient.data.l[1] = l1;
        e.xclient.data.l[2] = l2;
        e.xclient.data.l[3] = l3;
        e.xclient.data.l[4] = l4;
        XSendEvent(d, target, False, NoEventMask, &e);
        XSync(d, False);
    }
    // Whether the target has asked for the list and it is not answered yet.
    bool asked() {
        XSync(d, False);
        XEvent e;
        if (!XCheckTypedWindowEvent(d, window, SelectionRequest, &e)) return false;
        XPutBackEvent(d, &e);
        return true;
    }
    // Reads what arrived: answers a request for the list, and keeps the
    // last status and finished messages.
    void serve() {
        while (XPending(d)) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == SelectionRequest) {
                const XSelectionRequestEvent& r = e.xselectionrequest;
                XEvent reply{};
                reply.xselection.type = SelectionNotify;
                reply.xselection.requestor = r.requestor;
                reply.xselection.selection = r.selection;
                reply.xselection.target = r.target;
                reply.xselection.time = r.time;
                reply.xselection.property = None;
                if (r.target == uriList) {
                    XChangeProperty(d, r.requestor, r.property, uriList, 8, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(list.data()), int(list.size()));
                    reply.xselection.property = r.property;
                }
                XSendEvent(d, r.requestor, False, NoEventMask, &reply);
                XSync(d, False);
            } else if (e.type == ClientMessage) {
                const std::string name = atomName(e.xclient.message_type);
                if (name == "XdndStatus") status.assign(e.xclient.data.l, e.xclient.data.l + 5);
                if (name == "XdndFinished") finished.assign(e.xclient.data.l, e.xclient.data.l + 5);
            }
        }
    }
    std::string atomName(Atom a) {
        char* n = XGetAtomName(d, a);
        std::string name = n ? n : "";
        if (n) XFree(n);
        return name;
    }

    Display* d;
    Window window = 0;
    Atom selection = 0, uriList = 0;
    std::string list;
    std::vector<long> status, finished;
};

}  // namespace TestSupport
