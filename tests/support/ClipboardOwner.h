// An application that owns the CLIPBOARD selection, for tests of the
// toolkit's clipboard reads under the X server the window tests of a process
// share: a connection of its own, served on a thread of its own.
//
// Header only; the test executable links X11.
#pragma once

#include "support/Eventually.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace TestSupport {

// An application that owns the CLIPBOARD selection. Every call of its
// connection is made on its own thread (Xlib connections are not shared
// between threads here); the test thread only tells it what to do.
class ClipboardOwner {
public:
    enum class Mode {
        Nothing,    // owns nothing
        Utf8,       // offers UTF8_STRING (and STRING)
        Latin1,     // offers only STRING, the text given in Latin-1
        Silent,     // owns the selection and never answers
    };

    explicit ClipboardOwner(const std::string& displayName) : display(XOpenDisplay(displayName.c_str())) {
        if (display) server = std::thread([this] { serve(); });
    }
    ~ClipboardOwner() {
        stopping = true;
        if (server.joinable()) server.join();
        if (display) XCloseDisplay(display);
    }
    bool ready() const { return display != nullptr; }

    // While held, requests for the clipboard are kept unanswered (and
    // counted); let go, those kept are answered as the mode says.
    void holdAnswers(bool hold) { holding = hold; }
    int requestsSeen() const { return seenRequests.load(); }

    // Owns the clipboard with `text` as `mode` says (or lets go of it); true
    // once the server has taken the change.
    bool set(Mode mode, const std::string& text = "") {
        int asked = 0;
        {
            std::lock_guard<std::mutex> lock(mutex);
            wanted = {mode, text};
            asked = ++generation;
        }
        return TestSupport::eventually([&] { return applied.load() == asked; });
    }

private:
    struct Offer {
        Mode mode = Mode::Nothing;
        std::string text;
    };

    void serve() {
        Display* d = display;
        const Window window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
        const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
        const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
        XSync(d, False);
        Offer offer;
        int seen = 0;
        while (!stopping) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (generation != seen) {
                    seen = generation;
                    offer = wanted;
                    XSetSelectionOwner(d, clipboard, offer.mode == Mode::Nothing ? None : window, CurrentTime);
                    XSync(d, False);
                    applied = seen;
                }
            }
            while (XPending(d)) {
                XEvent e;
                XNextEvent(d, &e);
                if (e.type != SelectionRequest) continue;
                ++seenRequests;
                if (offer.mode != Mode::Silent) kept.push_back(e.xselectionrequest);
            }
            while (!holding && !kept.empty()) {
                const XSelectionRequestEvent request = kept.front();
                kept.erase(kept.begin());
                XEvent reply{};
                reply.xselection.type = SelectionNotify;
                reply.xselection.requestor = request.requestor;
                reply.xselection.selection = request.selection;
                reply.xselection.target = request.target;
                reply.xselection.time = request.time;
                reply.xselection.property = None;
                const bool asUtf8 = request.target == utf8 && offer.mode == Mode::Utf8;
                const bool asLatin1 = request.target == XA_STRING && offer.mode == Mode::Latin1;
                if ((asUtf8 || asLatin1) && request.property != None) {
                    XChangeProperty(d, request.requestor, request.property, request.target, 8, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(offer.text.data()),
                                    int(offer.text.size()));
                    reply.xselection.property = request.property;
                }
                XSendEvent(d, request.requestor, False, NoEventMask, &reply);
                XFlush(d);
            }
            pollfd socket{ConnectionNumber(d), POLLIN, 0};
            poll(&socket, 1, 5);
        }
        XDestroyWindow(d, window);
        XSync(d, False);
    }

    Display* display;
    std::thread server;
    std::atomic<bool> stopping{false};
    std::mutex mutex;
    Offer wanted;
    int generation = 0;
    std::atomic<int> applied{0};
    std::atomic<bool> holding{false};
    std::atomic<int> seenRequests{0};
    std::vector<XSelectionRequestEvent> kept;  // the owner thread's own
};

}  // namespace TestSupport
