// The instrument's editor under the companion standalone host (a fake one
// answering scripted replies): the configuration button sits above the
// editor at its top right only under that host; in a real X11 window a right
// click opens the menu window, a left click the panel, and a device chosen in
// the menu window is stored. Runs under the test process's X server (Xvfb).

#include "EngineFixture.h"
#include "support/Eventually.h"
#include "support/FakeCompanionHost.h"

#include "platform/vstgui/cframe.h"
#include "platform/vstgui/menupanel.h"
#include "src/products/vykEngine/ui/frontEndEditor/FrontEndEditor.h"
#include "src/products/vykEngine/ui/standaloneIoConfig/IoAudioDevicesList.h"
#include "src/products/vykEngine/ui/standaloneIoConfig/IoConfigPanel.h"
#include "src/products/vykEngine/ui/standaloneIoConfig/IoPopupButton.h"
// X11's macros last: they clash with names of the headers above.
#include "support/X11TestDisplay.h"

#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace EngineProductTest;
using namespace VSTGUI;

namespace {

const char* const kDevices = R"([{"id":3,"name":"Desk","sr":[44100,48000]},{"id":8,"name":"Card","sr":[44100]}])";

class GuiIoConfigEditorTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        copyFolderContent();
        companion.reply("vyk4", R"({"audioOut":3,"sampleRate":44100,"internalMidiIn":0})");
        companion.reply("vyk1", R"(["Keys"])");
        companion.reply("vyk3", kDevices);
    }
    void TearDown() override {
        if (effect) {
            dispatch(effect, effEditClose);
            close(effect);
        }
        if (user)
            XCloseDisplay(user);
        if (hostWindow && x)
            XDestroyWindow(x, hostWindow);
        xDisplay.reset();
        EngineTest::TearDown();
    }
    void startUnderCompanion() {
        effect = VSTPluginMain(&TestSupport::FakeCompanionHost::callback);
        ASSERT_NE(effect, nullptr);
        start(effect);
    }
    Vyk::FrontEndEditor* frontEnd() {
        auto* editor = dynamic_cast<Vyk::EngineEditor*>(engineOf(effect)->getEditor());
        return editor ? editor->getFrontEndEditor() : nullptr;
    }
    // The configuration button among the front-end editor's children.
    Vyk::IoPopupButton* button() {
        Vyk::FrontEndEditor* front = frontEnd();
        if (!front)
            return nullptr;
        for (size_t i = 0; i < front->getNbViews(); ++i)
            if (auto* b = dynamic_cast<Vyk::IoPopupButton*>(front->getView(i)))
                return b;
        return nullptr;
    }
    bool openX() {
        // The process's X server, shared with the toolkit's connection.
        xDisplay = std::make_unique<TestSupport::X11TestDisplay>();
        if (!xDisplay->ready())
            return false;
        x = xDisplay->user;
        user = XOpenDisplay(DisplayString(x));
        return user != nullptr;
    }
    template <typename Done>
    bool pumpUntil(Done done) {
        for (int i = 0; i < TestSupport::hangGuardSteps(std::chrono::milliseconds(20)); ++i) {
            XSync(x, False);
            clock.advance(20);
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    void sendButton(Window w, int type, int px, int py, unsigned int which) {
        const unsigned int held = which == Button1 ? Button1Mask : Button3Mask;
        xDisplay->pointer(w, type, px, py, type == ButtonRelease ? held : 0, CurrentTime, which);
    }
    // The mapped menu window, waited for on the user's connection; 0 when
    // none shows.
    Window menuWindow() {
        for (int tries = 0; tries < TestSupport::hangGuardSteps(std::chrono::milliseconds(10)); ++tries) {
            Window rootReturn = 0, parent = 0, *children = nullptr;
            unsigned int n = 0;
            Window found = 0;
            if (XQueryTree(user, DefaultRootWindow(user), &rootReturn, &parent, &children, &n)) {
                for (unsigned int i = 0; i < n; ++i) {
                    XWindowAttributes a;
                    if (XGetWindowAttributes(user, children[i], &a) && a.override_redirect &&
                        a.map_state == IsViewable)
                        found = children[i];
                }
                if (children)
                    XFree(children);
            }
            if (found)
                return found;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return 0;
    }
    // The user moves onto item `item` of the menu window and releases there.
    void chooseItem(Window w, int item) {
        XWindowAttributes a;
        XGetWindowAttributes(user, w, &a);
        const int rx = a.x + 30;
        const int ry = a.y + 1 + int(MenuPanel::kRowHeight) * item + int(MenuPanel::kRowHeight) / 2;
        XEvent e{};
        e.xmotion.type = MotionNotify;
        e.xmotion.window = w;
        e.xmotion.x_root = rx;
        e.xmotion.y_root = ry;
        XSendEvent(user, w, False, 0, &e);
        XEvent r{};
        r.xbutton.type = ButtonRelease;
        r.xbutton.window = w;
        r.xbutton.button = Button1;
        r.xbutton.x_root = rx;
        r.xbutton.y_root = ry;
        XSendEvent(user, w, False, 0, &r);
        XFlush(user);
    }
    // A press on the editor's window while the user's side waits for the
    // menu window and picks `item` in it; true when a menu window showed.
    bool pressIntoMenu(Window editor, int px, int py, unsigned int which, int item) {
        std::atomic<bool> shown{false}, finished{false};
        std::thread player([&] {
            const Window w = menuWindow();
            shown = w != 0;
            if (w)
                chooseItem(w, item);
            finished = true;
        });
        sendButton(editor, ButtonPress, px, py, which);
        // The press opens the menu inside the frame's event handling: the
        // pump's step returns once the menu has closed.
        pumpUntil([&] { return finished.load(); });
        player.join();
        sendButton(editor, ButtonRelease, px, py, which);
        pumpUntil([] { return true; });
        return shown;
    }

    TestSupport::FakeCompanionHost companion;
    AEffect* effect = nullptr;
    std::unique_ptr<TestSupport::X11TestDisplay> xDisplay;
    Display* x = nullptr;
    Display* user = nullptr;
    Window hostWindow = 0;
};

}  // namespace

TEST_F(GuiIoConfigEditorTest, TheButtonSitsAboveTheEditorOnlyUnderTheCompanionHost) {
    for (const bool isCompanion : {false, true}) {
        SCOPED_TRACE(isCompanion ? "companion host" : "another host");
        companion.companion = isCompanion;
        startUnderCompanion();
        auto* editor = dynamic_cast<Vyk::EngineEditor*>(engineOf(effect)->getEditor());
        ASSERT_NE(editor, nullptr);
        editor->setPlatformType(VSTGUI::PlatformType::kOffscreen);
        ASSERT_EQ(1, dispatch(effect, effEditOpen));
        {
            UIContext::Guard ui;
            Vyk::FrontEndEditor* front = frontEnd();
            ASSERT_NE(front, nullptr);
            Vyk::IoPopupButton* b = button();
            if (!isCompanion) {
                EXPECT_EQ(b, nullptr);
            } else {
                ASSERT_NE(b, nullptr);
                EXPECT_EQ(front->getView(front->getNbViews() - 1), b) << "the last child, above the UI";
                EXPECT_EQ(b->getViewSize(), CRect(760, 8, 792, 40)) << "the content's skin places it";
                // The editor holds the button even when the UI is smaller.
                const CRect& size = front->getViewSize();
                EXPECT_GE(size.right, 792);
                EXPECT_GE(size.bottom, 40);
                EXPECT_EQ(front->getMouseableArea(), size);
            }
        }
        EXPECT_TRUE(companion.requests.empty()) << "nothing is asked before a click";
        dispatch(effect, effEditClose);
        close(effect);
        effect = nullptr;
    }
}

TEST_F(GuiIoConfigEditorTest, MenuWindowPanelAndADeviceChosenInTheMenuWindow) {
    if (!openX())
        GTEST_SKIP() << "no X server could be started";
    startUnderCompanion();
    ERect* r = nullptr;
    ASSERT_EQ(1, dispatch(effect, effEditGetRect, 0, 0, &r));
    const int width = r->right - r->left, height = r->bottom - r->top;
    hostWindow = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, unsigned(width), unsigned(height), 0, 0, 0);
    XMapWindow(x, hostWindow);
    XSync(x, False);
    ASSERT_EQ(1, dispatch(effect, effEditOpen, 0, 0, reinterpret_cast<void*>(hostWindow)));
    CFrame* frame = nullptr;
    Window editorWindow = 0;
    {
        UIContext::Guard ui;
        frame = dynamic_cast<Corvane::VstEditor*>(engineOf(effect)->getEditor())->getFrame();
        ASSERT_NE(frame, nullptr);
        editorWindow = Window(frame->getPlatformFrame()->nativeWindow());
        ASSERT_NE(button(), nullptr);
    }
    ASSERT_TRUE(pumpUntil([&] {
        UIContext::Guard ui;
        return frame->getInvalidRect().isEmpty();
    }));

    // Right click: the menu window with "Reset Audio Engine"; choosing it
    // hands the host its configuration back.
    EXPECT_TRUE(pressIntoMenu(editorWindow, 776, 24, Button3, 0));
    EXPECT_EQ(companion.requests, (std::vector<std::string>{"vyk4", "vyk5"}));
    EXPECT_EQ(companion.stores,
              std::vector<std::string>{R"({"audioOut":3,"internalMidiIn":0,"sampleRate":44100})"});
    {
        UIContext::Guard ui;
        EXPECT_EQ(frame->getModalView(), nullptr) << "the right click opens no panel";
    }

    // Left click: the panel.
    sendButton(editorWindow, ButtonPress, 776, 24, Button1);
    sendButton(editorWindow, ButtonRelease, 776, 24, Button1);
    Vyk::IoConfigPanel* panel = nullptr;
    ASSERT_TRUE(pumpUntil([&] {
        UIContext::Guard ui;
        panel = dynamic_cast<Vyk::IoConfigPanel*>(frame->getModalView());
        return panel != nullptr;
    }));
    CRect list;
    {
        UIContext::Guard ui;
        auto* devices = dynamic_cast<Vyk::IoAudioDevicesList*>(panel->getView(3));
        ASSERT_NE(devices, nullptr);
        EXPECT_EQ(devices->getText(), "Desk");
        list = devices->getViewSize();
        list.offset(panel->getViewSize().left, panel->getViewSize().top);
    }

    // The device list's menu window: the second device is stored.
    companion.stores.clear();
    const CPoint at = list.getCenter();
    EXPECT_TRUE(pressIntoMenu(editorWindow, int(at.x), int(at.y), Button1, 1));
    ASSERT_EQ(companion.stores.size(), 1u);
    EXPECT_EQ(companion.stores[0], R"({"audioOut":8,"firstChannel":0,"internalMidiIn":0,"sampleRate":44100})");
    {
        UIContext::Guard ui;
        EXPECT_EQ(dynamic_cast<Vyk::IoAudioDevicesList*>(panel->getView(3))->getText(), "Card");
    }
    // Closing the editor with the panel open.
    dispatch(effect, effEditClose);
    close(effect);
    effect = nullptr;
}
