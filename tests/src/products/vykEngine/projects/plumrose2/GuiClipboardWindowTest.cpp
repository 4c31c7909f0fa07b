// The editor's scripts read the X11 clipboard: text another application
// put there ("getClipboardText" of any item) comes back as UTF-8 whether
// its owner offers UTF-8 or only Latin-1 text; an owner that never answers
// costs a bounded wait, and then, as when nothing is on the clipboard, the
// script gets the text its instance read last, never another instance's.
// Runs under the X server the window tests of a process share; the other
// application is a second connection of the test, answering on a thread of
// its own.
#include "platform/vstgui/cframe.h"
#include "platform/vstgui/uicontext.h"
#include "src/vstkit/VstEditor.h"
// After gtest: X11 defines names gtest uses.
#include "EngineWindowFixture.h"
#include "support/Eventually.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

using namespace EngineProductTest;
using namespace VSTGUI;

namespace {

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
                if (e.type != SelectionRequest || offer.mode == Mode::Silent) continue;
                const XSelectionRequestEvent& request = e.xselectionrequest;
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
};

class GuiClipboardWindowTest : public EngineWindowTest {
protected:
    // An instance with its editor open in a host window of its own.
    AEffect* openInstance(Window& hostWindow) {
        AEffect* e = create();
        start(e);
        ERect* r = nullptr;
        EXPECT_EQ(1, dispatch(e, effEditGetRect, 0, 0, &r));
        const int width = r ? r->right - r->left : 0, height = r ? r->bottom - r->top : 0;
        hostWindow = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, unsigned(width), unsigned(height), 0, 0, 0);
        XMapWindow(x, hostWindow);
        XSync(x, False);
        EXPECT_EQ(1, dispatch(e, effEditOpen, 0, 0, reinterpret_cast<void*>(hostWindow)));
        return e;
    }
    void closeInstance(AEffect* e, Window hostWindow) {
        dispatch(e, effEditClose);
        TestSupport::X11TestDisplay::syncToolkit();
        XDestroyWindow(x, hostWindow);
        XSync(x, False);
        close(e);
    }
    // What a script of the instance's editor reads from the clipboard.
    static std::string clipboardOf(AEffect* e) {
        UIContext::Guard ui;
        return engineOf(e)->run("window.getControls('filterKnob')[0].getClipboardText()", true);
    }
};

TEST_F(GuiClipboardWindowTest, ScriptsReadWhatAnotherApplicationPutOnTheClipboard) {
    copyFolderContent();
    ClipboardOwner owner(DisplayString(x));
    ASSERT_TRUE(owner.ready());
    ASSERT_TRUE(owner.set(ClipboardOwner::Mode::Nothing));
    Window firstWindow = 0;
    AEffect* first = openInstance(firstWindow);
    {
        auto* editor = dynamic_cast<Corvane::VstEditor*>(engineOf(first)->getEditor());
        ASSERT_NE(nullptr, editor);
        UIContext::Guard ui;
        ASSERT_NE(nullptr, editor->getFrame());
        ASSERT_NE(0u, editor->getFrame()->getPlatformFrame()->nativeWindow()) << "the editor is in a window";
    }
    EXPECT_EQ("", clipboardOf(first)) << "nothing on the clipboard, nothing read before";

    // UTF-8 text as it was copied; Latin-1 text made UTF-8.
    const std::string text = "Gr\xC3\xBC\xC3\x9F" "e, 21 \xC2\xB0" "C \xE2\x9C\x93";
    ASSERT_TRUE(owner.set(ClipboardOwner::Mode::Utf8, text));
    EXPECT_EQ(text, clipboardOf(first));
    ASSERT_TRUE(owner.set(ClipboardOwner::Mode::Latin1, "caf\xE9 cr\xE8me"));
    EXPECT_EQ("caf\xC3\xA9 cr\xC3\xA8me", clipboardOf(first));

    // An owner that never answers: the script waits a bounded time, then
    // gets what its instance read last.
    ASSERT_TRUE(owner.set(ClipboardOwner::Mode::Silent, "never sent"));
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ("caf\xC3\xA9 cr\xC3\xA8me", clipboardOf(first));
    // (That it returns at all shows the bound; the hang guard only turns a
    // wait without end into a failure.)
    EXPECT_LT(std::chrono::steady_clock::now() - asked, TestSupport::kHangGuard) << "the wait is bounded";

    // Nothing on the clipboard: the same fallback, kept per instance.
    ASSERT_TRUE(owner.set(ClipboardOwner::Mode::Nothing));
    EXPECT_EQ("caf\xC3\xA9 cr\xC3\xA8me", clipboardOf(first));
    Window secondWindow = 0;
    AEffect* second = openInstance(secondWindow);
    EXPECT_EQ("", clipboardOf(second)) << "another instance's last read is not this one's";
    ASSERT_TRUE(owner.set(ClipboardOwner::Mode::Utf8, "second"));
    EXPECT_EQ("second", clipboardOf(second));
    ASSERT_TRUE(owner.set(ClipboardOwner::Mode::Nothing));
    EXPECT_EQ("second", clipboardOf(second));
    EXPECT_EQ("caf\xC3\xA9 cr\xC3\xA8me", clipboardOf(first));

    closeInstance(second, secondWindow);
    closeInstance(first, firstWindow);
}

}  // namespace
