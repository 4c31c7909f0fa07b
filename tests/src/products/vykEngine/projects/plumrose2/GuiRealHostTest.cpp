// The product's editor under a host that behaves like the Linux hosts it
// meets: a GUI thread of the host's own makes every host call, sends editor
// idle calls while it wants to, and takes the instance's calls back on that
// thread, handing over and waiting for those that come on another thread.
// The toolkit runs as in a host (system clock, its own message thread), under
// the X server that the window tests of a process share. Every wait is
// bounded.
#include "PresetContent.h"
#include "support/Sanitizers.h"

#include "platform/vstgui/ccontrol.h"
#include "platform/vstgui/cframe.h"
#include "platform/vstgui/runloop.h"
#include "platform/vstgui/uicontext.h"
#include "src/products/vykEngine/VykProject.h"
#include "src/products/vykEngine/VykProjectParameters.h"
#include "src/products/vykEngine/ui/frontEndEditor/FrontEndEditor.h"
#include "src/products/vykEngine/ui/frontEndEditor/VykFrontEndPluginUI.h"
#include "src/products/vykEngine/ui/mainKeyboard/CustomKeyboard.h"
#include "platform/vstgui/menupanel.h"
#include "vstguicontrols/controls/customPanel/customDropDownMenu.h"
#include "vstguicontrols/controls/customPanel/customParameterDisplayer.h"
#include "xplatform/CrossPlatform.h"
// After gtest: X11 defines names gtest uses.
#include "EngineWindowFixture.h"
#include "support/ClipboardOwner.h"
#include "support/XdndDragSource.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace EngineProductTest;
using namespace VSTGUI;

namespace {

// A view that counts how often it is drawn.
class DrawCounter : public CView {
public:
    explicit DrawCounter(const CRect& size) : CView(size) {}
    void draw(CDrawContext* context) override {
        ++draws;
        CView::draw(context);
    }
    std::atomic<int> draws{0};
};

// A host's audio thread beside the editor: blocks of 256 frames, one after
// the other, counted, until it goes.
class BlocksElsewhere {
public:
    explicit BlocksElsewhere(AEffect* e) : e(e), thread([this] { run(); }) {}
    ~BlocksElsewhere() {
        stop.store(true);
        thread.join();
    }
    BlocksElsewhere(const BlocksElsewhere&) = delete;
    BlocksElsewhere& operator=(const BlocksElsewhere&) = delete;
    int blocks() const { return rendered.load(); }

private:
    void run() {
        std::vector<float> left(256), right(256);
        float* outputs[2] = {left.data(), right.data()};
        while (!stop.load()) {
            e->processReplacing(e, nullptr, outputs, 256);
            ++rendered;
            // Paced as a host's period, roughly: what is checked never
            // depends on it.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    AEffect* e;
    std::atomic<bool> stop{false};
    std::atomic<int> rendered{0};
    std::thread thread;  // last: starts when the rest is ready
};

// Another client of the X server that holds it on purpose: while it grabs
// the server, the server serves no other connection, the toolkit's and the
// test's own included, until it lets go.
class ServerHold {
public:
    explicit ServerHold(const char* name) : d(XOpenDisplay(name)) {}
    ~ServerHold() {
        release();
        if (d) XCloseDisplay(d);
    }
    ServerHold(const ServerHold&) = delete;
    ServerHold& operator=(const ServerHold&) = delete;
    bool ready() const { return d != nullptr; }
    void grab() {
        XGrabServer(d);
        XSync(d, False);
        held = true;
    }
    void release() {
        if (!held) return;
        XUngrabServer(d);
        XSync(d, False);
        held = false;
    }

private:
    Display* d;
    bool held = false;
};

// A call made on a thread of its own, as a host makes calls from its
// worker threads; whether it has returned.
class CallOnAnotherThread {
public:
    explicit CallOnAnotherThread(std::function<void()> call)
        : thread([this, call] {
              call();
              done.store(true);
          }) {}
    ~CallOnAnotherThread() { thread.join(); }
    CallOnAnotherThread(const CallOnAnotherThread&) = delete;
    CallOnAnotherThread& operator=(const CallOnAnotherThread&) = delete;
    bool returned() const { return done.load(); }

private:
    std::atomic<bool> done{false};
    std::thread thread;  // last: starts when the rest is ready
};

// Polls `done` 10 ms apart, a minute at most (a hang guard only), asking
// nothing of the X server; its last answer.
template <typename Done>
bool withoutTheServer(Done done) {
    for (int i = 0; i < 6000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
}

class GuiRealHostTest : public EngineWindowTest {
protected:
    void SetUp() override {
        EngineWindowTest::SetUp();
        if (IsSkipped()) return;
        // Time runs as in a host: the toolkit's message thread drives the
        // loop unless the host's idle calls do.
        RunLoop::setClock(nullptr);
        copyFolderContent();
        gui = std::make_unique<HostGuiThread>();
        host.marshalTo(gui.get());
    }
    void TearDown() override {
        // A test stopped half way (a failed assertion) leaves its instance
        // open, and the editor a host idled holds the windows for host idle
        // calls until it closes: closed here, or no later editor of the
        // process would be drawn without a host's idle calls.
        if (gui && e) closeAll();
        if (gui) {
            gui->idle(nullptr);
            host.marshalTo(nullptr);
            gui.reset();
        }
        // A failure on a loaded machine is seldom seen twice: what the
        // plug-in told the user goes with it.
        if (HasFailure()) {
            for (const std::string& m : alertMessages()) std::cout << "alert: " << m << "\n";
            const std::string log = CrossPlatformLogFile();
            if (!log.empty() && std::filesystem::exists(log))
                std::cout << "log " << log << ":\n" << TestSupport::readFile(log) << "\n";
        }
        EngineWindowTest::TearDown();
    }

    // An instance made, started and given its editor by the host's GUI
    // thread, in a window of the host's as large as the editor.
    void openWithEditor() {
        e = gui->call([this] {
            AEffect* made = create();
            start(made);
            return made;
        });
        ERect* r = nullptr;
        ASSERT_EQ(1, gui->call([&] { return dispatch(e, effEditGetRect, 0, 0, &r); }));
        width = r->right - r->left;
        height = r->bottom - r->top;
        ASSERT_LE(width, DisplayWidth(x, DefaultScreen(x)));
        ASSERT_LE(height, DisplayHeight(x, DefaultScreen(x)));
        hostWindow = xDisplay->makeWindow(0, 0, unsigned(width), unsigned(height));
        ASSERT_EQ(1, gui->call([&] { return dispatch(e, effEditOpen, 0, 0, reinterpret_cast<void*>(hostWindow)); }));
        editor = dynamic_cast<Vyk::EngineEditor*>(engineOf(e)->getEditor());
        ASSERT_NE(nullptr, editor);
        UIContext::Guard ui;
        ASSERT_NE(nullptr, editor->getFrame());
        child = Window(editor->getFrame()->getPlatformFrame()->nativeWindow());
        ASSERT_NE(0u, child);
    }
    // The host starts its editor idle calls and the test goes on once they
    // drive the editor: until the first one, the toolkit's message thread
    // does, and a loaded machine can delay that first call past what the
    // test does next.
    void hostIdles() {
        gui->idle(e);
        ASSERT_TRUE(until([this] {
            UIContext::Guard ui;
            return editor->isClaimedForHostIdle();
        })) << "the host's idle calls drive the editor";
    }
    // The host stops idling, closes the editor and the instance on its GUI
    // thread, and destroys its window (unless the test did already).
    void closeAll() {
        gui->idle(nullptr);
        gui->call([this] {
            dispatch(e, effEditClose);
            close(e);
            return 0;
        });
        e = nullptr;
        destroyHostWindow();
    }
    void destroyHostWindow() {
        if (hostWindow) XDestroyWindow(x, hostWindow);
        hostWindow = 0;
        XSync(x, False);
    }

    // Polls `done` (10 ms apart, a minute at most: a hang guard only, as a
    // sanitizer build on two loaded cores can take seconds to build and draw
    // the editor); its last answer.
    template <typename Done>
    bool until(Done done) {
        for (int i = 0; i < 6000; ++i) {
            XSync(x, False);
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return done();
    }
    // The editor's window shows everything the frame has to show.
    bool drawn() {
        return until([this] {
            UIContext::Guard ui;
            CFrame* frame = editor->getFrame();
            return frame && frame->getInvalidRect().isEmpty();
        });
    }
    // Where the first control (not a value text) bound to the parameter with that id sits in the
    // window.
    CRect controlOf(const std::string& id) {
        UIContext::Guard ui;
        const int index = engineOf(e)->getProject()->getParameters().findParameterById(id);
        Vyk::VykFrontEndPluginUI* front = editor->getFrontEndEditor()->getUI();
        if (index < 0 || !front) return CRect();
        // The control itself, not the text that shows its value.
        for (CControl* c : front->getBoundControls(index))
            if (!dynamic_cast<Corvane::CustomParameterDisplayer*>(c)) return c->getVisibleViewSize();
        return CRect();
    }
    // The control's place, waited for as everything else here: under a
    // sanitizer on a loaded machine it was once not there yet after the
    // frame's first complete draw.
    CRect knobOf(const std::string& id) {
        CRect knob;
        until([&] {
            knob = controlOf(id);
            return !knob.isEmpty();
        });
        return knob;
    }
    // The parameter's index in the content's table.
    int indexOf(const std::string& id) {
        UIContext::Guard ui;
        return engineOf(e)->getProject()->getParameters().findParameterById(id);
    }
    // What the value text bound to the parameter shows (the first one).
    std::string textOf(int index) {
        UIContext::Guard ui;
        Vyk::VykFrontEndPluginUI* front = editor->getFrontEndEditor()->getUI();
        if (!front) return "(no editor)";
        for (CControl* c : front->getBoundControls(index))
            if (auto* text = dynamic_cast<Corvane::CustomParameterDisplayer*>(c)) return text->getText();
        return "(no value text)";
    }
    // The parameter's display as the host reads it on its GUI thread: the
    // text, then the unit after a blank.
    std::string hostDisplayOf(int index) {
        return gui->call([&] {
            char display[64] = {}, unit[64] = {};
            dispatch(e, effGetParamDisplay, index, 0, display);
            dispatch(e, effGetParamLabel, index, 0, unit);
            return std::string(display) + (unit[0] ? std::string(" ") + unit : std::string());
        });
    }
    // An upward drag on a knob: a press, eight moves, a release.
    void dragUp(const CRect& knob) {
        const int cx = int(knob.getCenter().x), cy = int(knob.getCenter().y);
        xDisplay->pointer(child, ButtonPress, cx, cy, 0, time += 20);
        for (int step = 1; step <= 8; ++step)
            xDisplay->pointer(child, MotionNotify, cx, cy - 5 * step, Button1Mask, time += 20);
        xDisplay->pointer(child, ButtonRelease, cx, cy - 40, Button1Mask, time += 20);
    }
    // The menu windows on screen (override-redirect, mapped).
    std::vector<Window> menusOnScreen() {
        std::vector<Window> found;
        Window r = 0, p = 0, *c = nullptr;
        unsigned int n = 0;
        XSync(x, False);
        if (XQueryTree(x, DefaultRootWindow(x), &r, &p, &c, &n)) {
            for (unsigned int i = 0; i < n; ++i) {
                XWindowAttributes a;
                if (XGetWindowAttributes(x, c[i], &a) && a.override_redirect && a.map_state == IsViewable)
                    found.push_back(c[i]);
            }
            if (c) XFree(c);
        }
        return found;
    }
    // Whether the window is still there: asked of the tree alone, as the
    // window may go at any moment once a menu closes.
    bool stillThere(Window w) {
        Window r = 0, p = 0, *c = nullptr;
        unsigned int n = 0;
        bool found = false;
        if (XQueryTree(x, DefaultRootWindow(x), &r, &p, &c, &n)) {
            for (unsigned int i = 0; i < n; ++i) found = found || c[i] == w;
            if (c) XFree(c);
        }
        return found;
    }
    // Escape pressed in a menu's window (the menu has the keyboard grabbed:
    // the key reaches the toolkit whatever the window selects).
    void pressEscape(Window menuWindow) {
        XEvent k{};
        k.xkey.type = KeyPress;
        k.xkey.window = menuWindow;
        k.xkey.keycode = XKeysymToKeycode(x, XK_Escape);
        XSendEvent(x, menuWindow, False, 0, &k);
        XSync(x, False);
    }
    // The host holds its idle calls back: once this returns, none runs until
    // it idles the editor again, and the editor's window events wait.
    void holdIdleCalls() {
        gui->idle(nullptr);
        gui->call([] { return 0; });
    }
    // Another client holds the X server, then `whenHeld` lets the editor go
    // on with work that needs the server's answer (the host idles it again,
    // an owner answers): the host's idle calls and its calls on another
    // thread return while the server is held. The server is let go after.
    void hostCallsReturnWhileTheServerIsHeld(const std::string& what, const std::function<void()>& whenHeld) {
        ServerHold hold(DisplayString(x));
        ASSERT_TRUE(hold.ready());
        hold.grab();
        const int idled = gui->idleCalls();
        whenHeld();
        EXPECT_TRUE(withoutTheServer([&] { return gui->idleCalls() >= idled + 3; }))
            << what << ": the host's idle calls return while the server is held";
        const struct {
            const char* what;
            std::function<void()> call;
        } calls[] = {
            {"effGetChunk", [&] { chunkOf(e); }},
            {"effGetParamDisplay",
             [&] {
                 char text[64] = {};
                 dispatch(e, effGetParamDisplay, 0, 0, text);
             }},
        };
        for (const auto& c : calls) {
            CallOnAnotherThread call(c.call);
            EXPECT_TRUE(withoutTheServer([&] { return call.returned(); }))
                << what << ": " << c.what << " waited for the X server";
            if (!call.returned()) hold.release();
        }
        hold.release();
    }
    int count(VstInt32 opcode) {
        const auto g = host.gestures();
        return int(std::count_if(g.begin(), g.end(), [&](const Host::Gesture& one) { return one.opcode == opcode; }));
    }

    std::unique_ptr<HostGuiThread> gui;
    AEffect* e = nullptr;
    Vyk::EngineEditor* editor = nullptr;
    Window hostWindow = 0, child = 0;
    int width = 0, height = 0;
    Time time = 1000;
};

TEST_F(GuiRealHostTest, ClosingTheInstanceWithItsEditorOpenDuringADragClosesTheEditorFirst) {
    // The editor's last script call needs the instance's script heap.
    writeMain({{"ui/scripts/whenClosed.js", "function whenClosed() { throw new Error('closed on a live heap'); }"}});
    ASSERT_NO_FATAL_FAILURE(openWithEditor());
    gui->idle(e);
    ASSERT_TRUE(drawn());
    const CRect knob = knobOf("cutoff");
    ASSERT_FALSE(knob.isEmpty());
    // A drag under way: pressed and moved, not released.
    const int cx = int(knob.getCenter().x), cy = int(knob.getCenter().y);
    xDisplay->pointer(child, ButtonPress, cx, cy, 0, time += 20);
    xDisplay->pointer(child, MotionNotify, cx, cy - 10, Button1Mask, time += 20);
    ASSERT_TRUE(until([&] { return count(audioMasterAutomate) > 0; })) << "the drag has begun";

    // Several hosts close an instance this way: no editor close first.
    gui->idle(nullptr);
    gui->call([this] {
        close(e);
        return 0;
    });
    e = nullptr;
    const std::vector<std::string> alerts = alertMessages();
    EXPECT_TRUE(std::any_of(alerts.begin(), alerts.end(),
                            [](const std::string& m) { return m.find("closed on a live heap") != std::string::npos; }))
        << "the editor's scripts ran before the heap went";
    destroyHostWindow();
    EXPECT_EQ(0, xDisplay->errors().load());
}

TEST_F(GuiRealHostTest, AKnobDragIsOneGestureWhoseCallsComeOnTheIdlingThread) {
    ASSERT_NO_FATAL_FAILURE(openWithEditor());
    ASSERT_NO_FATAL_FAILURE(hostIdles());
    ASSERT_TRUE(drawn());
    const CRect knob = knobOf("cutoff");
    ASSERT_FALSE(knob.isEmpty());
    host.clearGestures();
    dragUp(knob);
    ASSERT_TRUE(until([&] {
        const auto g = host.gestures();
        return !g.empty() && g.back().opcode == audioMasterEndEdit;
    })) << "the drag's end reached the host";
    // The host waited for nothing: no call came while the plug-in held its
    // lock on another thread.
    EXPECT_EQ(0, host.marshalTimeouts.load());
    const auto gestures = host.gestures();
    EXPECT_EQ(1, count(audioMasterBeginEdit));
    EXPECT_EQ(1, count(audioMasterEndEdit));
    EXPECT_GT(count(audioMasterAutomate), 0);
    EXPECT_EQ(audioMasterBeginEdit, gestures.front().opcode);
    for (const auto& g : gestures) EXPECT_EQ(g.thread, gui->id()) << "call " << g.opcode << " on another thread";
    closeAll();
    EXPECT_EQ(0, xDisplay->errors().load());
}

// The texts under the controls show what the host reads for the value
// each gesture set, while blocks render on the host's audio thread (where
// a value reaches the sound one block later): a click on a fader, a drag of
// one step on a knob, and the macro that shows the knob's value.
TEST_F(GuiRealHostTest, TheValueTextsShowTheHostsDisplayOfEachChangeWhileBlocksRenderElsewhere) {
    ASSERT_NO_FATAL_FAILURE(openWithEditor());
    ASSERT_NO_FATAL_FAILURE(hostIdles());
    ASSERT_TRUE(drawn());
    auto audio = std::make_unique<BlocksElsewhere>(e);
    ASSERT_TRUE(until([&] { return audio->blocks() > 2; }));
    const int volume = indexOf("masterVolume"), cutoff = indexOf("cutoff"), brightness = indexOf("brightness");
    ASSERT_GE(volume, 0);
    ASSERT_GE(cutoff, 0);
    ASSERT_GE(brightness, 0);

    struct Gesture {
        const char* what;
        int changed;                // the parameter the gesture sets
        std::vector<int> shown;     // the parameters whose texts must follow
        std::function<void()> act;  // real X events on the editor's window
    };
    const Gesture gestures[] = {
        {"a click on the Volume fader, a third of the way down", volume, {volume},
         [&] {
             const CRect fader = knobOf("masterVolume");
             const int x = int(fader.getCenter().x), y = int(fader.top + fader.getHeight() / 3);
             xDisplay->pointer(child, ButtonPress, x, y, 0, time += 400);
             xDisplay->pointer(child, ButtonRelease, x, y, Button1Mask, time += 20);
         }},
        {"a drag of one step up on the Cutoff knob", cutoff, {cutoff, brightness},
         [&] {
             const CRect knob = knobOf("cutoff");
             const int x = int(knob.getCenter().x), y = int(knob.getCenter().y);
             xDisplay->pointer(child, ButtonPress, x, y, 0, time += 400);
             xDisplay->pointer(child, MotionNotify, x, y - 1, Button1Mask, time += 20);
             xDisplay->pointer(child, ButtonRelease, x, y - 1, Button1Mask, time += 20);
         }},
    };
    for (const Gesture& g : gestures) {
        const float before = e->getParameter(e, g.changed);
        host.clearGestures();
        g.act();
        // The host heard the gesture end, and blocks rendered after it: the
        // value is in the sound, and whatever the host reads now is what
        // the new value shows.
        ASSERT_TRUE(until([&] {
            const auto heard = host.gestures();
            return !heard.empty() && heard.back().opcode == audioMasterEndEdit;
        })) << g.what;
        const int blocks = audio->blocks();
        ASSERT_TRUE(until([&] { return audio->blocks() >= blocks + 2; }));
        ASSERT_TRUE(drawn());
        EXPECT_NE(before, e->getParameter(e, g.changed)) << g.what << " changed nothing";
        for (int index : g.shown)
            EXPECT_EQ(hostDisplayOf(index), textOf(index)) << g.what << ": the text of parameter " << index;
    }
    audio.reset();
    closeAll();
    EXPECT_EQ(0, xDisplay->errors().load());
}

// The editor's drawing waits for the X server's answer without the UI
// lock: while another client holds the server, a redraw of the editor is
// sent and its answer outstanding, and the host's idle calls, its calls on
// another thread (a state saved and loaded, a display, the editor's size, a
// program name) and the editor's close all return; once the server is let
// go, the window is gone and a new editor draws.
TEST_F(GuiRealHostTest, HostCallsAreNotHeldWhileTheEditorAwaitsAnXServerThatAnotherClientHolds) {
    ASSERT_NO_FATAL_FAILURE(openWithEditor());
    ASSERT_NO_FATAL_FAILURE(hostIdles());
    ASSERT_TRUE(drawn());
    const std::string state = gui->call([&] { return chunkOf(e); });
    ServerHold hold(DisplayString(x));
    ASSERT_TRUE(hold.ready());
    IPlatformFrame* window = nullptr;
    {
        UIContext::Guard ui;
        window = editor->getFrame()->getPlatformFrame();
    }
    // The server is taken once the editor's last drawing has been
    // answered, in the UI context so that no drawing goes out in between:
    // every drawing from now on is one the server cannot answer while it is
    // held.
    ASSERT_TRUE(until([&] {
        UIContext::Guard ui;
        if (window->awaitsServer()) return false;
        hold.grab();
        editor->getFrame()->invalid();
        return true;
    }));
    EXPECT_TRUE(withoutTheServer([&] { return window->awaitsServer(); })) << "the editor drew and awaits the server";
    const int idled = gui->idleCalls();
    EXPECT_TRUE(withoutTheServer([&] { return gui->idleCalls() >= idled + 3; }))
        << "the host's idle calls return while the server is held";

    const struct {
        const char* what;
        std::function<void()> call;
    } calls[] = {
        {"effGetChunk", [&] { chunkOf(e); }},
        {"effSetChunk", [&] { setChunk(e, state); }},
        {"effGetParamDisplay",
         [&] {
             char text[64] = {};
             dispatch(e, effGetParamDisplay, 0, 0, text);
         }},
        {"effEditGetRect",
         [&] {
             ERect* r = nullptr;
             dispatch(e, effEditGetRect, 0, 0, &r);
         }},
        {"effGetProgramName",
         [&] {
             char name[kVstMaxProgNameLen + 1] = {};
             dispatch(e, effGetProgramName, 0, 0, name);
         }},
    };
    for (const auto& c : calls) {
        CallOnAnotherThread call(c.call);
        EXPECT_TRUE(withoutTheServer([&] { return call.returned(); })) << c.what << " waited for the X server";
        EXPECT_TRUE(window->awaitsServer()) << "the server answered during " << c.what;
        if (!call.returned()) hold.release();
    }
    // The host closes the editor meanwhile, on its GUI thread.
    gui->idle(nullptr);
    // Shared with the GUI thread's task, which may outlive a failed test.
    auto closed = std::make_shared<std::atomic<bool>>(false);
    AEffect* instance = e;
    gui->runWithin(
        [instance, closed] {
            dispatch(instance, effEditClose);
            closed->store(true);
        },
        std::chrono::milliseconds(0));
    EXPECT_TRUE(withoutTheServer([&] { return closed->load(); })) << "the editor's close waited for the X server";
    hold.release();
    ASSERT_TRUE(withoutTheServer([&] { return closed->load(); }));

    EXPECT_TRUE(until([&] { return xDisplay->childrenOf(hostWindow).empty(); })) << "the editor's window is gone";
    ASSERT_EQ(1, gui->call([&] { return dispatch(e, effEditOpen, 0, 0, reinterpret_cast<void*>(hostWindow)); }));
    gui->idle(e);
    EXPECT_TRUE(drawn()) << "a new editor draws";
    {
        // What came for the old window after it went (its destruction
        // among it) was dropped, not left in the toolkit's queue for good.
        UIContext::Guard ui;
        auto* toolkit = static_cast<Display*>(sharedX11Display());
        XEvent event;
        EXPECT_FALSE(XCheckIfEvent(toolkit, &event,
                                   [](Display*, XEvent* ev, XPointer w) {
                                       return ev->xany.window == *reinterpret_cast<Window*>(w) ? True : False;
                                   },
                                   reinterpret_cast<XPointer>(&child)))
            << "an event of the closed editor's window is still queued";
    }
    closeAll();
    EXPECT_EQ(0, xDisplay->errors().load());
}

// A script's clipboard read waits for the owner's answer with the host's
// calls let in: while another client holds the server the owner cannot
// answer, and the host's calls return meanwhile; a read once the server is
// free pastes what the owner holds.
TEST_F(GuiRealHostTest, AClipboardReadLetsTheHostsCallsInWhileAnotherClientHoldsTheServer) {
    ASSERT_NO_FATAL_FAILURE(openWithEditor());
    ASSERT_NO_FATAL_FAILURE(hostIdles());
    ASSERT_TRUE(drawn());
    TestSupport::ClipboardOwner owner(DisplayString(x));
    ASSERT_TRUE(owner.ready());
    ASSERT_TRUE(owner.set(TestSupport::ClipboardOwner::Mode::Utf8, "Take 2"));
    owner.holdAnswers(true);
    // A script timer reads the clipboard, as the editor's scripts do: on
    // the toolkit's message thread, a call that may let host calls in.
    {
        UIContext::Guard ui;
        engineOf(e)->run("var pasted = '(not read)';"
                         "plugin.createTimer(\"pasted = window.getControls('filterKnob')[0].getClipboardText(); ''\", 0)",
                         false);
    }
    ASSERT_TRUE(withoutTheServer([&] { return owner.requestsSeen() > 0; })) << "the editor asked the owner";
    ASSERT_NO_FATAL_FAILURE(
        hostCallsReturnWhileTheServerIsHeld("a clipboard read", [&] { owner.holdAnswers(false); }));
    EXPECT_TRUE(until([&] {
        UIContext::Guard ui;
        return engineOf(e)->run("pasted", true) != "(not read)";
    })) << "the read ended";
    {
        UIContext::Guard ui;
        EXPECT_EQ("Take 2", engineOf(e)->run("window.getControls('filterKnob')[0].getClipboardText()", true))
            << "a paste pastes";
    }
    closeAll();
    EXPECT_EQ(0, xDisplay->errors().load());
}

// A menu opens without waiting for the server: a click on the preset menu
// read while another client holds the server leaves the host's calls free;
// once the server is let go the menu opens where it was clicked.
TEST_F(GuiRealHostTest, OpeningAMenuLeavesTheHostsCallsFreeWhileAnotherClientHoldsTheServer) {
    ASSERT_NO_FATAL_FAILURE(openWithEditor());
    ASSERT_NO_FATAL_FAILURE(hostIdles());
    ASSERT_TRUE(drawn());
    CRect box;
    ASSERT_TRUE(until([&] {
        UIContext::Guard ui;
        auto found = editor->getFrontEndEditor()->getUI()->findControls("presetMenu");
        auto* menu = found.size() == 1 ? dynamic_cast<Corvane::CustomDropDownMenu*>(found[0]) : nullptr;
        if (!menu || menu->scriptGetCurrent() < 0) return false;
        box = menu->getVisibleViewSize();
        return true;
    })) << "the preset menu shows the initial preset";
    ASSERT_TRUE(drawn());
    const int cx = int(box.getCenter().x), cy = int(box.getCenter().y);
    // The click waits in the window's events until the server is held.
    holdIdleCalls();
    xDisplay->pointer(child, ButtonPress, cx, cy, 0, time += 20);
    xDisplay->pointer(child, ButtonRelease, cx, cy, Button1Mask, time += 20);
    ASSERT_NO_FATAL_FAILURE(hostCallsReturnWhileTheServerIsHeld("a menu opened", [&] { gui->idle(e); }));
    ASSERT_TRUE(until([&] { return menusOnScreen().size() == 1; })) << "the menu opened";
    const Window menuWindow = menusOnScreen().at(0);
    {
        // Where it always opened: at the click, kept on the screen.
        int rootX = 0, rootY = 0;
        Window under = 0;
        XWindowAttributes a;
        ASSERT_TRUE(XGetWindowAttributes(x, menuWindow, &a));
        ASSERT_TRUE(XTranslateCoordinates(x, child, DefaultRootWindow(x), cx, cy, &rootX, &rootY, &under));
        EXPECT_EQ(std::max(0, std::min(rootX, DisplayWidth(x, DefaultScreen(x)) - a.width)), a.x);
        EXPECT_EQ(std::max(0, std::min(rootY, DisplayHeight(x, DefaultScreen(x)) - a.height)), a.y);
    }
    pressEscape(menuWindow);
    EXPECT_TRUE(until([&] { return !stillThere(menuWindow); })) << "Escape closed the menu";
    closeAll();
    EXPECT_EQ(0, xDisplay->errors().load());
}

// A drag from another application is answered without waiting for the
// server: its types (more than three, in its type list), where it is over
// the window and the files it gives are each taken while another client
// holds the server, the host's calls free meanwhile; once the server is let
// go the drag is taken and its file dropped on the knob under it.
TEST_F(GuiRealHostTest, AForeignDragLeavesTheHostsCallsFreeWhileAnotherClientHoldsTheServer) {
    ASSERT_NO_FATAL_FAILURE(openWithEditor());
    ASSERT_NO_FATAL_FAILURE(hostIdles());
    ASSERT_TRUE(drawn());
    {
        UIContext::Guard ui;
        engineOf(e)->run("var dropped = [];"
                         "window.getControls('filterKnob')[0].whenDropFile = function (p) { dropped.push(p); };",
                         false);
    }
    CRect knob;
    {
        UIContext::Guard ui;
        auto found = editor->getFrontEndEditor()->getUI()->findControls("filterKnob");
        ASSERT_FALSE(found.empty());
        ASSERT_NE(nullptr, found[0]->itemView());
        knob = found[0]->itemView()->getVisibleViewSize();
    }
    ASSERT_FALSE(knob.isEmpty());
    const std::string file = root() + "/Take 2.aif";
    const Window sourceWindow = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 10, 10, 0, 0, 0);
    TestSupport::XdndDragSource source(x, sourceWindow);
    source.list = TestSupport::fileUri(file) + "\r\n";
    const Atom types[] = {XInternAtom(x, "text/plain", False), XInternAtom(x, "UTF8_STRING", False),
                          XInternAtom(x, "text/x-moz-url", False), source.uriList};
    XChangeProperty(x, sourceWindow, XInternAtom(x, "XdndTypeList", False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(types), 4);
    int rootX = 0, rootY = 0;
    Window under = 0;
    XTranslateCoordinates(x, child, DefaultRootWindow(x), int(knob.getCenter().x), int(knob.getCenter().y), &rootX,
                          &rootY, &under);
    const Atom copy = XInternAtom(x, "XdndActionCopy", False);

    // The drag comes in and moves over the knob while the server is held.
    holdIdleCalls();
    source.send(child, "XdndEnter", (5L << 24) | 1, 0, 0, 0);
    source.send(child, "XdndPosition", 0, (long(rootX) << 16) | rootY, CurrentTime, long(copy));
    ASSERT_NO_FATAL_FAILURE(hostCallsReturnWhileTheServerIsHeld("a drag's types and place", [&] { gui->idle(e); }));
    // Its files, asked for once the editor knows the drag, come while the
    // server is held.
    ASSERT_TRUE(until([&] { return source.asked(); })) << "the editor asked for the drag's files";
    holdIdleCalls();
    source.serve();
    ASSERT_NO_FATAL_FAILURE(hostCallsReturnWhileTheServerIsHeld("a drag's files", [&] { gui->idle(e); }));

    ASSERT_TRUE(until([&] {
        source.serve();
        return !source.status.empty();
    })) << "the drag's position was answered";
    EXPECT_EQ(1, source.status[1] & 1) << "the knob takes the drag";
    source.send(child, "XdndDrop", 0, CurrentTime, 0, 0);
    ASSERT_TRUE(until([&] {
        source.serve();
        return !source.finished.empty();
    })) << "the drop was finished";
    EXPECT_EQ(1, source.finished[1] & 1) << "the drop was taken";
    {
        UIContext::Guard ui;
        EXPECT_EQ(file, engineOf(e)->run("dropped.join('|')", true)) << "the file reached the knob";
    }
    XDestroyWindow(x, sourceWindow);
    closeAll();
    EXPECT_EQ(0, xDisplay->errors().load());
}

// A host whose idle calls come late (a busy GUI thread, a loaded machine):
// the editor it idles stays its own. The drag waits for the next idle call
// instead of being handled by the toolkit's message thread meanwhile.
TEST_F(GuiRealHostTest, AHostWhoseIdleCallsComeLateKeepsTheEditorsCallsOnItsThread) {
    ASSERT_NO_FATAL_FAILURE(openWithEditor());
    ASSERT_NO_FATAL_FAILURE(hostIdles());
    ASSERT_TRUE(drawn());
    const CRect knob = knobOf("cutoff");
    ASSERT_FALSE(knob.isEmpty());
    // Idle calls three times the toolkit's grace apart from now on.
    gui->idle(e, int(3 * RunLoop::kHostIdleGraceMs));
    const int idled = gui->idleCalls();
    ASSERT_TRUE(until([&] { return gui->idleCalls() > idled; }));
    host.clearGestures();
    dragUp(knob);
    ASSERT_TRUE(until([&] {
        const auto g = host.gestures();
        return !g.empty() && g.back().opcode == audioMasterEndEdit;
    })) << "the drag's end reached the host";
    EXPECT_EQ(0, host.marshalTimeouts.load());
    EXPECT_EQ(1, count(audioMasterBeginEdit));
    EXPECT_EQ(1, count(audioMasterEndEdit));
    for (const auto& g : host.gestures()) EXPECT_EQ(g.thread, gui->id()) << "call " << g.opcode << " on another thread";
    closeAll();
    EXPECT_EQ(0, xDisplay->errors().load());
}

TEST_F(GuiRealHostTest, TheKeyboardFollowsHostMidiWhenTheHostNeverIdles) {
    ASSERT_NO_FATAL_FAILURE(openWithEditor());
    ASSERT_TRUE(drawn());
    CPoint where;
    {
        UIContext::Guard ui;
        auto found = editor->getFrontEndEditor()->getUI()->findControls("mainKeyboard");
        ASSERT_EQ(found.size(), 1u);
        auto* keyboard = dynamic_cast<Vyk::CustomKeyboard*>(found[0]);
        ASSERT_NE(keyboard, nullptr);
        CControl* key = keyboard->getKey(60);
        ASSERT_NE(key, nullptr);
        const CRect k = key->getVisibleViewSize();
        where = CPoint(k.left + k.getWidth() / 2, k.top + k.getHeight() * 0.85);
    }
    // The key's lower (down) face, or not, on screen.
    auto shownDown = [&] {
        XImage* shot = XGetImage(x, child, int(where.x), int(where.y), 1, 1, AllPlanes, ZPixmap);
        if (!shot) return false;
        const unsigned long p = XGetPixel(shot, 0, 0);
        XDestroyImage(shot);
        return CColor(uint8_t((p >> 16) & 0xff), uint8_t((p >> 8) & 0xff), uint8_t(p & 0xff)) ==
               CColor(224, 112, 160);
    };
    ASSERT_FALSE(shownDown());
    render(e, 2, 512, nullptr, {{0x90, 60, 100, 0}});
    EXPECT_TRUE(until(shownDown)) << "the note the host played shows on the keyboard";
    render(e, 2, 512, nullptr, {{0x80, 60, 0, 0}});
    EXPECT_TRUE(until([&] { return !shownDown(); })) << "and its end";
    EXPECT_EQ(0, gui->idleCalls());
    closeAll();
}

TEST_F(GuiRealHostTest, ChunkLoadsWithTheEditorOpenLeaveItsRefreshToTheNextTickAndUpdateTheHostsDisplay) {
    // The editor's own reaction to a load, counted.
    writeMain({{"ui/scripts/refreshCount.js",
                "var editorRefreshes = 0; window.whenPresetChanged = function() { editorRefreshes++; };"}});
    ASSERT_NO_FATAL_FAILURE(openWithEditor());
    gui->idle(e);
    ASSERT_TRUE(drawn());
    auto refreshes = [&] {
        UIContext::Guard ui;
        return std::stoi(engineOf(e)->run("editorRefreshes", true));
    };
    std::vector<std::string> chunks;
    for (const char* preset : {"Diode Lead.vykp", "Poly Pad.vykp"}) {
        gui->call([&] {
            requestPreset(engineOf(e), preset);
            return 0;
        });
        chunks.push_back(gui->call([&] { return chunkOf(e); }));
    }
    // Some ticks: the editor has answered those loads.
    auto someTicks = [&] {
        const int idled = gui->idleCalls();
        return until([&] { return gui->idleCalls() >= idled + 15; });
    };
    ASSERT_TRUE(someTicks());
    const int before = refreshes();
    ASSERT_GT(before, 0);
    const int updates = host.displayUpdates.load();

    // A burst, as hosts send when they restore a session or step through
    // programs: the host's thread only loads. It holds the UI context from
    // the first load to the count: the toolkit's message thread takes the
    // editor's ticks back once the host's idle calls have stopped for a
    // while (RunLoop::kClaimedHostIdleGraceMs), which a loaded machine can
    // make the burst outlast, and a tick of its own between two loads
    // would be counted here. Held out, it counts what the loads did alone.
    const int during = gui->call([&] {
        UIContext::Guard held;
        for (int i = 0; i < 8; ++i) setChunk(e, chunks[size_t(i % 2)]);
        return refreshes();
    });
    EXPECT_EQ(before, during) << "the editor refreshed inside the host's calls";
    EXPECT_EQ(updates + 8, host.displayUpdates.load()) << "the host reads the displays again after each load";
    // One refresh for the burst, on the next tick, showing the last state.
    EXPECT_TRUE(until([&] { return refreshes() == before + 1; }));
    ASSERT_TRUE(someTicks());
    EXPECT_EQ(before + 1, refreshes());
    const int cutoff = engineOf(e)->getProject()->getParameters().findParameterById("cutoff");
    {
        UIContext::Guard ui;
        const auto knobs = editor->getFrontEndEditor()->getUI()->getBoundControls(cutoff);
        ASSERT_FALSE(knobs.empty());
        EXPECT_FLOAT_EQ(knobs.front()->getValue(), e->getParameter(e, cutoff));
    }
    closeAll();
}

TEST_F(GuiRealHostTest, TheEditorDrawsNothingOnceTheHostsWindowIsGone) {
    ASSERT_NO_FATAL_FAILURE(openWithEditor());
    gui->idle(e);
    auto* counter = new DrawCounter(CRect(0, 0, 20, 20));
    {
        UIContext::Guard ui;
        editor->getFrame()->addView(counter);
    }
    ASSERT_TRUE(drawn());
    ASSERT_GT(counter->draws.load(), 0) << "drawn while the window is there";
    // Some hosts destroy their window before they close the editor.
    destroyHostWindow();
    auto someIdleCalls = [&] {
        const int idled = gui->idleCalls();
        return until([&] { return gui->idleCalls() >= idled + 5; });
    };
    ASSERT_TRUE(someIdleCalls());
    const int draws = counter->draws.load();
    // Changes that would be drawn: the view itself, and a knob under host
    // automation.
    const int resonance = engineOf(e)->getProject()->getParameters().findParameterById("resonance");
    ASSERT_GE(resonance, 0);
    for (float value : {0.1f, 0.9f, 0.3f}) {
        {
            UIContext::Guard ui;
            counter->invalid();
        }
        e->setParameter(e, resonance, value);
        ASSERT_TRUE(someIdleCalls());
    }
    EXPECT_EQ(draws, counter->draws.load()) << "drawn for a window that is gone";
    closeAll();
    EXPECT_EQ(0, xDisplay->errors().load());
}

// The preset menu is a window of its own, driven by the editor's idle work:
// while it is open the host's idle calls return at once, and it chooses as
// the user clicks in it.
TEST_F(GuiRealHostTest, ThePresetMenuLeavesTheHostsIdleCallsFreeWhileItIsOpen) {
    ASSERT_NO_FATAL_FAILURE(openWithEditor());
    gui->idle(e);
    // The initial preset has loaded (on a tick after the open) and the menu
    // shows it: nothing else is due while the menu is open.
    auto shownPreset = [&] {
        UIContext::Guard ui;
        auto found = editor->getFrontEndEditor()->getUI()->findControls("presetMenu");
        auto* menu = found.size() == 1 ? dynamic_cast<Corvane::CustomDropDownMenu*>(found[0]) : nullptr;
        return menu ? menu->scriptGetCurrent() : -1;
    };
    ASSERT_TRUE(until([&] { return shownPreset() >= 0; }));
    ASSERT_TRUE(drawn());
    CRect box;
    int current = -1, entries = 0;
    std::string wanted;
    {
        UIContext::Guard ui;
        auto found = editor->getFrontEndEditor()->getUI()->findControls("presetMenu");
        ASSERT_EQ(found.size(), 1u);
        auto* menu = dynamic_cast<Corvane::CustomDropDownMenu*>(found[0]);
        ASSERT_NE(menu, nullptr);
        box = menu->getVisibleViewSize();
        current = menu->scriptGetCurrent();
        entries = menu->scriptGetNumEntries();
        ASSERT_GT(entries, 2);
        wanted = menu->scriptGetEntry(current == 1 ? 2 : 1);
    }
    const int row = current == 1 ? 2 : 1;
    const int cx = int(box.getCenter().x), cy = int(box.getCenter().y);
    xDisplay->pointer(child, ButtonPress, cx, cy, 0, time += 20);
    xDisplay->pointer(child, ButtonRelease, cx, cy, Button1Mask, time += 20);
    ASSERT_TRUE(until([&] { return menusOnScreen().size() == 1; })) << "the menu opened";
    const Window menuWindow = menusOnScreen().at(0);

    // An idle call runs the editor's due work and returns: a call that
    // waited for the menu would wait for good, as nothing closes it before
    // the test chooses, and the host's idle calls would stop there.
    const int idled = gui->idleCalls();
    EXPECT_TRUE(until([&] { return gui->idleCalls() >= idled + 20; }))
        << "the host idles on while the menu is open: an idle call waited for the menu";
    EXPECT_TRUE(stillThere(menuWindow)) << "the idle calls returned with the menu open";

    // The user chooses another preset: it loads, and the menu goes.
    std::vector<Window> open{menuWindow};
    {
        XWindowAttributes a;
        XGetWindowAttributes(x, open[0], &a);
        const int ix = a.x + 30, iy = a.y + 1 + int(MenuPanel::kRowHeight) * row + int(MenuPanel::kRowHeight) / 2;
        // The menu has the pointer grabbed: its events reach the toolkit
        // whatever the window selects.
        for (int type : {MotionNotify, ButtonRelease}) {
            XEvent ev{};
            ev.xbutton.type = type;
            ev.xbutton.window = open[0];
            ev.xbutton.x_root = ix;
            ev.xbutton.y_root = iy;
            ev.xbutton.button = Button1;
            XSendEvent(x, open[0], False, 0, &ev);
        }
        XSync(x, False);
    }
    EXPECT_TRUE(until([&] { return !stillThere(menuWindow); })) << "the menu closed";
    EXPECT_TRUE(until([&] {
        char name[kVstMaxProgNameLen + 1] = {};
        gui->call([&] { return dispatch(e, effGetProgramName, 0, 0, name); });
        return wanted == name;
    })) << "the chosen preset loaded";
    // A menu left open (a failure above) goes before the editor.
    if (stillThere(menuWindow)) pressEscape(menuWindow);
    XSync(x, False);
    closeAll();
    EXPECT_EQ(0, xDisplay->errors().load());
}

}  // namespace
