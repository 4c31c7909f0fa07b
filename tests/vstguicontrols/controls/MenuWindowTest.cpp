// Popup menu windows: the layout and look of an open menu (offscreen), and
// real menu windows on an X server chosen from and dismissed by events sent
// to them; the file dialog in a real frame window.

#include "support/X11TestDisplay.h"
#include "support/Eventually.h"
#include "support/GoldenImage.h"
#include "support/TempDir.h"

#include "platform/vstgui/cframe.h"
#include "platform/vstgui/menupanel.h"
#include "platform/vstgui/platformframes.h"
#include "platform/vstgui/runloop.h"
#include "platform/vstgui/uicontext.h"
#include "vstguicontrols/controls/fileSelector.h"
#include "vstguicontrols/controls/menu.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace Corvane;
using namespace VSTGUI;

TEST(GuiMenuWindowTest, ItemsRunDownInColumnsAndDrawTheirState) {
    auto* menu = new COptionMenu();
    menu->setNbItemsPerColumn(3);
    menu->addEntry("Alpha");
    menu->addEntry("Beta", -1, CMenuItem::kDisabled);
    menu->addSeparator();
    menu->addEntry("Gamma", -1, CMenuItem::kChecked);
    auto* sub = new COptionMenu();
    sub->addEntry("Inner");
    menu->addEntry(sub, "More");
    sub->forget();

    COffscreenContext* canvas = GuiTest::whiteCanvas(400, 100);
    MenuPanel panel(menu, canvas);
    const CRect a = panel.getItemRect(0), sep = panel.getItemRect(2), g = panel.getItemRect(3),
                m = panel.getItemRect(4);
    EXPECT_EQ(a.top, 1);
    EXPECT_EQ(a.getHeight(), MenuPanel::kRowHeight);
    EXPECT_EQ(sep.getHeight(), MenuPanel::kSeparatorHeight);
    // The fourth item starts the second column, at the top.
    EXPECT_EQ(g.top, 1);
    EXPECT_EQ(g.left, a.right);
    EXPECT_EQ(m.top, g.bottom);
    EXPECT_EQ(panel.getSize().x, g.right + 1);
    EXPECT_EQ(panel.getItemRect(5), CRect());

    EXPECT_EQ(panel.itemAt(CPoint(a.left + 5, a.top + 5)), 0);
    EXPECT_EQ(panel.itemAt(CPoint(g.left + 5, m.top + 5)), 4);
    EXPECT_EQ(panel.itemAt(CPoint(-3, 5)), -1);
    EXPECT_TRUE(panel.isSelectable(0));
    EXPECT_FALSE(panel.isSelectable(1));
    EXPECT_FALSE(panel.isSelectable(2));
    EXPECT_TRUE(panel.isSelectable(4));

    // Hovering a selectable item lights it; a disabled one stays unlit.
    panel.draw(canvas, 0);
    CBitmap* image = canvas->getBitmap();
    EXPECT_EQ(GuiTest::pixel(image, int(a.right) - 3, int(a.top) + 3), MenuPanel::kHighlight);
    panel.draw(canvas, 1);
    const CRect b = panel.getItemRect(1);
    EXPECT_EQ(GuiTest::pixel(image, int(b.right) - 3, int(b.top) + 3), MenuPanel::kBackground);
    EXPECT_EQ(GuiTest::pixel(image, int(a.right) - 3, int(a.top) + 3), MenuPanel::kBackground);
    // The separator line, the tick of the checked item, the submenu arrow.
    EXPECT_EQ(GuiTest::pixel(image, int(sep.left) + 20, int(sep.top) + 3), MenuPanel::kSeparator);
    CRect tick(g.left, g.top, g.left + MenuPanel::kCheckWidth, g.bottom);
    EXPECT_FALSE(GuiTest::inkBounds(image, MenuPanel::kBackground, 60).isEmpty());
    int inkInTick = 0, inkInArrow = 0;
    for (int y = int(g.top); y < int(g.bottom); ++y)
        for (int x = int(tick.left); x < int(tick.right); ++x)
            inkInTick += GuiTest::pixel(image, x, y) == MenuPanel::kBackground ? 0 : 1;
    for (int y = int(m.top); y < int(m.bottom); ++y)
        for (int x = int(m.right) - MenuPanel::kArrowWidth; x < int(m.right); ++x)
            inkInArrow += GuiTest::pixel(image, x, y) == MenuPanel::kBackground ? 0 : 1;
    EXPECT_GT(inkInTick, 8);
    EXPECT_GT(inkInArrow, 8);
    const CRect alpha = panel.getItemRect(0);
    int inkInAlphaTick = 0;
    for (int y = int(alpha.top); y < int(alpha.bottom); ++y)
        for (int x = int(alpha.left); x < int(alpha.left) + MenuPanel::kCheckWidth; ++x)
            inkInAlphaTick += GuiTest::pixel(image, x, y) == MenuPanel::kBackground ? 0 : 1;
    EXPECT_EQ(inkInAlphaTick, 0);
    canvas->forget();
    menu->forget();
}

namespace {


// The user's side, on a connection of its own: finds the open menu windows
// and sends them pointer and key events.
class User {
public:
    explicit User(Display* d) : d(d) {}

    // The mapped override-redirect windows, oldest first; waits for `count`.
    std::vector<Window> menus(size_t count) {
        for (int tries = 0; tries < TestSupport::hangGuardSteps(std::chrono::milliseconds(10)); ++tries) {
            std::vector<Window> found;
            Window rootReturn = 0, parent = 0, *children = nullptr;
            unsigned int n = 0;
            if (XQueryTree(d, DefaultRootWindow(d), &rootReturn, &parent, &children, &n)) {
                for (unsigned int i = 0; i < n; ++i) {
                    XWindowAttributes a;
                    if (XGetWindowAttributes(d, children[i], &a) && a.override_redirect && a.map_state == IsViewable)
                        found.push_back(children[i]);
                }
                if (children)
                    XFree(children);
            }
            if (found.size() >= count)
                return found;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return {};
    }

    // Root coordinates of item i's middle in menu window w.
    void itemCentre(Window w, int item, int& x, int& y) {
        XWindowAttributes a;
        XGetWindowAttributes(d, w, &a);
        x = a.x + 30;
        y = a.y + 1 + int(MenuPanel::kRowHeight) * item + int(MenuPanel::kRowHeight) / 2;
    }

    void pointer(Window w, int type, int x, int y) {
        XEvent e{};
        if (type == MotionNotify) {
            e.xmotion.type = MotionNotify;
            e.xmotion.window = w;
            e.xmotion.x_root = x;
            e.xmotion.y_root = y;
        } else {
            e.xbutton.type = type;
            e.xbutton.window = w;
            e.xbutton.button = Button1;
            e.xbutton.x_root = x;
            e.xbutton.y_root = y;
        }
        XSendEvent(d, w, False, 0, &e);
        XFlush(d);
    }

    void key(Window w, KeySym sym) {
        XEvent e{};
        e.xkey.type = KeyPress;
        e.xkey.window = w;
        e.xkey.keycode = XKeysymToKeycode(d, sym);
        XSendEvent(d, w, False, 0, &e);
        XFlush(d);
    }

    Display* d;
};

class GuiMenuWindowX11Test : public ::testing::Test {
protected:
    void SetUp() override {
        // The toolkit keeps one display connection for the process: every
        // window test of the process uses the server it opened.
        xDisplay = std::make_unique<TestSupport::X11TestDisplay>();
        if (!xDisplay->ready())
            GTEST_SKIP() << xDisplay->whyNot();
        const char* server = DisplayString(static_cast<Display*>(sharedX11Display()));
        host = XOpenDisplay(server);
        user = XOpenDisplay(server);
        // A menu window may go while the user's side looks at it.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        ASSERT_TRUE(host && user);
        hostWindow = XCreateSimpleWindow(host, DefaultRootWindow(host), 50, 40, 300, 200, 0, 0, 0);
        XMapWindow(host, hostWindow);
        XSync(host, False);
        frame = new CFrame(CRect(0, 0, 300, 200), nullptr);
        ASSERT_TRUE(frame->open(reinterpret_cast<void*>(uintptr_t(hostWindow))));
    }
    void TearDown() override {
        if (frame) {
            frame->close();
            frame = nullptr;
        }
        if (user)
            XCloseDisplay(user);
        if (host)
            XCloseDisplay(host);
    }

    // Pops the tree up at (20, 30) of the frame while `script` plays the
    // user on another thread; the chosen index. The popup returns at once:
    // the menu's events are read on the steps of the run loop, which this
    // thread runs (a host's idle calls) until the menu reports.
    int popupWith(const TreeStructure& tree, std::function<void(User&)> script) {
        User u(user);
        int chosen = -2;
        {
            Menu menu(-1);
            menu.popup(frame, CButtonState(), CPoint(20, 30), &tree, -1, [&chosen](int index) { chosen = index; });
        }
        EXPECT_EQ(chosen, -2) << "the menu waits for the user";
        std::thread player([&] { script(u); });
        for (int i = 0; i < TestSupport::hangGuardSteps(std::chrono::milliseconds(5)) && chosen == -2; ++i) {
            RunLoop::step();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        player.join();
        // The windows of this menu are gone before the next one opens.
        XSync(static_cast<Display*>(sharedX11Display()), False);
        return chosen;
    }

    std::unique_ptr<TestSupport::X11TestDisplay> xDisplay;
    Display* host = nullptr;
    Display* user = nullptr;
    Window hostWindow = 0;
    CFrame* frame = nullptr;
    UIContext::Guard ui;
};

}  // namespace

TEST_F(GuiMenuWindowX11Test, ChoosesFromWindowsAndSubmenusAndDismisses) {
    const std::string slash("/");
    TreeStructure tree(slash, 0);
    tree.addEntries(std::vector<std::string>{"One", "Two", "Sub/Three", "\x01! Off"});

    // The menu opens at the frame point: host window (50, 40) + (20, 30).
    int openedAt[2] = {0, 0};
    EXPECT_EQ(popupWith(tree,
                        [&](User& u) {
                            std::vector<Window> w = u.menus(1);
                            ASSERT_EQ(w.size(), 1u);
                            XWindowAttributes a;
                            XGetWindowAttributes(u.d, w[0], &a);
                            openedAt[0] = a.x;
                            openedAt[1] = a.y;
                            int x, y;
                            u.itemCentre(w[0], 1, x, y);
                            u.pointer(w[0], MotionNotify, x, y);
                            u.pointer(w[0], ButtonRelease, x, y);
                        }),
              1);
    EXPECT_EQ(openedAt[0], 70);
    EXPECT_EQ(openedAt[1], 70);

    // Into the submenu: its window opens beside the item.
    EXPECT_EQ(popupWith(tree,
                        [&](User& u) {
                            std::vector<Window> w = u.menus(1);
                            ASSERT_EQ(w.size(), 1u);
                            int x, y;
                            u.itemCentre(w[0], 2, x, y);
                            u.pointer(w[0], MotionNotify, x, y);
                            std::vector<Window> both = u.menus(2);
                            ASSERT_EQ(both.size(), 2u);
                            u.itemCentre(both[1], 0, x, y);
                            u.pointer(w[0], MotionNotify, x, y);
                            u.pointer(w[0], ButtonRelease, x, y);
                        }),
              2);

    // A release on a disabled item chooses nothing; Escape dismisses.
    EXPECT_EQ(popupWith(tree,
                        [&](User& u) {
                            std::vector<Window> w = u.menus(1);
                            ASSERT_EQ(w.size(), 1u);
                            int x, y;
                            u.itemCentre(w[0], 3, x, y);
                            u.pointer(w[0], MotionNotify, x, y);
                            u.pointer(w[0], ButtonRelease, x, y);
                            u.key(w[0], XK_Escape);
                        }),
              -1);

    // A press outside every menu window dismisses it.
    EXPECT_EQ(popupWith(tree,
                        [&](User& u) {
                            std::vector<Window> w = u.menus(1);
                            ASSERT_EQ(w.size(), 1u);
                            u.pointer(w[0], ButtonPress, 5, 5);
                        }),
              -1);
    // Every menu window is gone (the toolkit's connection may still be on
    // its way: look again for a while).
    int open = -1;
    for (int tries = 0; tries < TestSupport::hangGuardSteps(std::chrono::milliseconds(10)) && open != 0; ++tries) {
        if (tries)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        Window r = 0, p = 0, *c = nullptr;
        unsigned int n = 0;
        XSync(user, False);
        ASSERT_TRUE(XQueryTree(user, DefaultRootWindow(user), &r, &p, &c, &n));
        open = 0;
        for (unsigned int i = 0; i < n; ++i) {
            XWindowAttributes a;
            if (XGetWindowAttributes(user, c[i], &a) && a.override_redirect && a.map_state != IsUnmapped)
                ++open;
        }
        if (c)
            XFree(c);
    }
    EXPECT_EQ(open, 0);
}

// The keyboard: Down and Up light the next and previous selectable item
// (wrapping, past disabled items), Right and Return go into a submenu, Left
// comes back out, Return chooses the lit item.
TEST_F(GuiMenuWindowX11Test, ArrowKeysStepThroughItemsAndSubmenus) {
    const std::string slash("/");
    TreeStructure tree(slash, 0);
    // Root: One, Off (disabled), Two, Sub (Three, Four), Five.
    tree.addEntries(std::vector<std::string>{"One", "\x01! Off", "Two", "Sub/Three", "Sub/Four", "Five"});
    const struct {
        std::vector<KeySym> keys;
        int chosen;
    } cases[] = {
        {{XK_Down, XK_Down, XK_Return}, 2},
        {{XK_Up, XK_Return}, 5},
        {{XK_Down, XK_Down, XK_Down, XK_Down, XK_Down, XK_Return}, 0},
        {{XK_Up, XK_Up, XK_Right, XK_Down, XK_Return}, 4},
        {{XK_Up, XK_Up, XK_Return, XK_Return}, 3},
        {{XK_Up, XK_Up, XK_Right, XK_Down, XK_Down, XK_Return}, 3},
        {{XK_Up, XK_Up, XK_Right, XK_Left, XK_Up, XK_Return}, 2},
        {{XK_Left, XK_Right, XK_Return}, -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(popupWith(tree,
                            [&](User& u) {
                                std::vector<Window> w = u.menus(1);
                                ASSERT_EQ(w.size(), 1u);
                                for (KeySym k : c.keys)
                                    u.key(w[0], k);
                            }),
                  c.chosen)
            << "case ending in " << c.chosen;
    }
}

// The file dialog drawn in the frame's window: keys typed into the window
// name the file, Escape cancels.
TEST_F(GuiMenuWindowX11Test, FileDialogInTheFrameWindow) {
    TestSupport::TempDir tmp;
    tmp.write("lib/a.fxp", "x");
    const Window frameWindow = Window(frame->getPlatformFrame()->nativeWindow());
    auto type = [&](std::vector<KeySym> keys) {
        for (KeySym k : keys) {
            XEvent e{};
            e.xkey.type = KeyPress;
            e.xkey.window = frameWindow;
            e.xkey.keycode = XKeysymToKeycode(user, k);
            XSendEvent(user, frameWindow, False, 0, &e);
        }
        XSync(user, False);
    };
    const VstFileType fxp("Preset", "", "fxp", "fxp");

    type({XK_k, XK_Return});
    FileSelector save(frame, CNewFileSelector::kSelectSaveFile, {&fxp}, false);
    EXPECT_TRUE(save.run("Save", tmp.path() + "/lib/", false));
    EXPECT_EQ(save.selectedFiles, (std::vector<std::string>{tmp.path() + "/lib/k.fxp"}));
    EXPECT_EQ(frame->getModalView(), nullptr);
    EXPECT_EQ(frame->getNbViews(), 0u);

    type({XK_Escape});
    FileSelector cancelled(frame, CNewFileSelector::kSelectFile, {&fxp}, false);
    EXPECT_FALSE(cancelled.run("Open", tmp.path() + "/lib/", false));
    EXPECT_TRUE(cancelled.selectedFiles.empty());
}
