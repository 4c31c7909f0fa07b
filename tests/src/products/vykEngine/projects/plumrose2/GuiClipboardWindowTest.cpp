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
#include "support/ClipboardOwner.h"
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
using TestSupport::ClipboardOwner;

namespace {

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
