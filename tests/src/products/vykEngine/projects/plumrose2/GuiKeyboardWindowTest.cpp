// The content's editor in a real X11 window: a button press sent to the
// window on a key of the on-screen keyboard plays the note (the host hears
// it) and the window shows the key down until the release. Runs under the
// X server that the window tests of a process share.

#include "platform/vstgui/cframe.h"
#include "platform/vstgui/uicontext.h"
#include "src/products/vykEngine/ui/frontEndEditor/FrontEndEditor.h"
#include "src/products/vykEngine/ui/frontEndEditor/VykFrontEndPluginUI.h"
#include "src/products/vykEngine/ui/mainKeyboard/CustomKeyboard.h"
#include "EngineWindowFixture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdlib>
#include <thread>

using namespace EngineProductTest;
using namespace VSTGUI;

namespace {

// Adds a left-button helper to the shared window fixture and runs one click through the whole
// editor. The events go to the editor's own child window, pumping lets the toolkit handle and
// redraw them, and a rendered block then brings the resulting note to the host, so each check of
// the notes follows a render.
class GuiKeyboardWindowTest : public EngineWindowTest {
protected:
    // X reports the buttons held just before an event, so a press carries an empty state and a
    // release carries Button1Mask.
    void button(Window window, int type, const CPoint& where) {
        xDisplay->pointer(window, type, int(where.x), int(where.y), type == ButtonRelease ? Button1Mask : 0,
                          CurrentTime);
    }

};

TEST_F(GuiKeyboardWindowTest, AClickOnAKeyOfTheEditorPlaysItAndShowsItDown) {
    copyFolderContent();
    AEffect* e = create();
    start(e);
    ERect* r = nullptr;
    ASSERT_EQ(1, dispatch(e, effEditGetRect, 0, 0, &r));
    const int width = r->right - r->left, height = r->bottom - r->top;
    if (DisplayWidth(x, DefaultScreen(x)) < width || DisplayHeight(x, DefaultScreen(x)) < height)
        GTEST_SKIP() << "the screen is smaller than the editor";
    const Window hostWindow =
        XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, unsigned(width), unsigned(height), 0, 0, 0);
    XMapWindow(x, hostWindow);
    // The server must know the window before its id is handed to the editor as a parent.
    XSync(x, False);
    ASSERT_EQ(1, dispatch(e, effEditOpen, 0, 0, reinterpret_cast<void*>(hostWindow)));
    auto* editor = dynamic_cast<Vyk::EngineEditor*>(engineOf(e)->getEditor());
    ASSERT_NE(nullptr, editor);
    CFrame* frame = editor->getFrame();
    ASSERT_NE(nullptr, frame);
    Window child = 0;
    CControl* key = nullptr;
    CPoint where;
    {
        UIContext::Guard ui;
        child = Window(frame->getPlatformFrame()->nativeWindow());
        auto found = editor->getFrontEndEditor()->getUI()->findControls("mainKeyboard");
        ASSERT_EQ(found.size(), 1u);
        auto* keyboard = dynamic_cast<Vyk::CustomKeyboard*>(found[0]);
        ASSERT_NE(keyboard, nullptr);
        key = keyboard->getKey(60);
        ASSERT_NE(key, nullptr);
        const CRect k = key->getViewSize();
        where = CPoint(k.left + k.getWidth() / 2, k.top + k.getHeight() * 0.85);
        key->localToFrame(where);
    }
    ASSERT_NE(0u, child);
    ASSERT_TRUE(pumpUntil([&] {
        UIContext::Guard ui;
        return frame->getInvalidRect().isEmpty();
    }));
    // Flushes and drops earlier MIDI output, since the later comparisons are exact.
    render(e, 1, 512);
    host.clearMidiOut();

    button(child, ButtonPress, where);
    // The window shows the key's lower (down) frame under the pointer.
    CColor shown;
    const bool down = pumpUntil([&] {
        XImage* shot = XGetImage(x, child, int(where.x), int(where.y), 1, 1, AllPlanes, ZPixmap);
        if (!shot) return false;
        const unsigned long p = XGetPixel(shot, 0, 0);
        XDestroyImage(shot);
        // Reads 8 bits per channel with red highest, so the expected colour is pixel 0xE070A0.
        shown = CColor(uint8_t((p >> 16) & 0xff), uint8_t((p >> 8) & 0xff), uint8_t(p & 0xff));
        return shown == CColor(224, 112, 160);
    });
    EXPECT_TRUE(down) << int(shown.red) << "," << int(shown.green) << "," << int(shown.blue);
    {
        UIContext::Guard ui;
        EXPECT_EQ(key->getValue(), 1.f);
    }
    render(e, 1, 512);
    EXPECT_EQ(host.midiOut(), (std::vector<Host::MidiOut>{{0x90, 60, 100}}));

    button(child, ButtonRelease, where);
    ASSERT_TRUE(pumpUntil([&] {
        UIContext::Guard ui;
        return key->getValue() == 0.f;
    }));
    render(e, 1, 512);
    // The list was not cleared after the press, so it holds both events; the release arrives as a
    // note-on with velocity 0.
    EXPECT_EQ(host.midiOut(), (std::vector<Host::MidiOut>{{0x90, 60, 100}, {0x90, 60, 0}}));

    // The editor closes first because destroying the host window would also destroy its child.
    dispatch(e, effEditClose);
    XDestroyWindow(x, hostWindow);
    XSync(x, False);
    close(e);
}

}  // namespace
