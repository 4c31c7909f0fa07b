// The plug-in's editor on an offscreen frame, driven through the host's
// editor calls: size, open and close, the modal stack over the obscurer,
// control-click as right click, a press during a drag, resizes reaching the
// host, the idle polling of keyboard and wheels, the wait cursor and the
// editor's state.
#include "ShellDoubles.h"

#include "src/vstkit/VstEditor.h"
#include "vsthost/KeyboardState.h"
#include "xplatform/CrossPlatform.h"

#include <cmath>

using namespace Corvane;
using namespace ShellDoubles;
using namespace VSTGUI;

namespace {

// The editor with frames that open offscreen (no X display in unit tests).
class OffscreenEditor : public VstEditor {
public:
    explicit OffscreenEditor(VstPlugin* plugin) : VstEditor(plugin) { platformType = PlatformType::kOffscreen; }
    VstEditorFrame* editorFrame() const { return dynamic_cast<VstEditorFrame*>(getFrame()); }
    bool pending() const { return resizePending; }
};

// A plug-in whose keyboard, wheels and resize the tests set, and whose
// editor hooks are the shell's own.
class EditorPlugin : public TestPlugin {
public:
    using TestPlugin::TestPlugin;
    void afterEditorOpen() override { VstPlugin::afterEditorOpen(); }
    void beforeEditorClose() override { VstPlugin::beforeEditorClose(); }
    ::KeyboardState* getKeyboardState() override { return withKeyboard ? &keyboard : nullptr; }
    float getModWheel() override { return modWheel; }
    float getPitchBend() override { return pitchBend; }
    void doResize(int width, int height) override { resized.push_back({width, height}); }

    ::KeyboardState keyboard;
    bool withKeyboard = true;
    float modWheel = 0.f;
    float pitchBend = 0.5f;
    std::vector<std::pair<int, int>> resized;
};

// A view that records the buttons of its presses.
class Pad : public CView {
public:
    explicit Pad(const CRect& size, std::vector<std::string>* log) : CView(size), log(log) { setWantsFocus(true); }
    CMouseEventResult onMouseDown(CPoint&, const CButtonState& buttons) override {
        std::string s = "down";
        if (buttons & kLButton) s += " left";
        if (buttons & kRButton) s += " right";
        if (buttons & kControl) s += " control";
        if (buttons & kShift) s += " shift";
        log->push_back(s);
        return kMouseEventHandled;
    }
    CMouseEventResult onMouseUp(CPoint&, const CButtonState&) override {
        log->push_back("up");
        return kMouseEventHandled;
    }
    std::vector<std::string>* log;
};

struct HubLog {
    explicit HubLog(LocalEvents* hub) : hub(hub) {
        hub->keyboardStateChanged += Poco::delegate(this, &HubLog::onKeyboard);
        hub->modWheelChanged += Poco::delegate(this, &HubLog::onModWheel);
        hub->pitchWheelChanged += Poco::delegate(this, &HubLog::onPitch);
        hub->saveEditorState += Poco::delegate(this, &HubLog::onSave);
        hub->applyEditorState += Poco::delegate(this, &HubLog::onApply);
    }
    ~HubLog() {
        hub->keyboardStateChanged -= Poco::delegate(this, &HubLog::onKeyboard);
        hub->modWheelChanged -= Poco::delegate(this, &HubLog::onModWheel);
        hub->pitchWheelChanged -= Poco::delegate(this, &HubLog::onPitch);
        hub->saveEditorState -= Poco::delegate(this, &HubLog::onSave);
        hub->applyEditorState -= Poco::delegate(this, &HubLog::onApply);
    }
    void onKeyboard(const void*, const ::KeyboardState*& ) { log.push_back("keyboard"); }
    void onModWheel(const void*, const float& v) { log.push_back("mod " + std::to_string(v).substr(0, 4)); }
    void onPitch(const void*, const float& v) { log.push_back("pitch " + std::to_string(v).substr(0, 4)); }
    void onSave(const void*, picojson::value& v) {
        log.push_back("save");
        v.get<picojson::object>()["zoom"] = picojson::value(2.0);
    }
    void onApply(const void*, const picojson::value& v) { log.push_back("apply " + v.serialize()); }
    LocalEvents* hub;
    std::vector<std::string> log;
};

class VstEditorTest : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        d = description("\"editorWidth\":300,\"editorHeight\":200");
        p = parameters();
        plugin = new EditorPlugin(d.get(), p.get(), nullptr);
        editor = new OffscreenEditor(plugin);  // the plug-in's editor from now on
        e = plugin->effect();
    }
    void TearDown() override {
        close(plugin);  // deletes the editor
        EXPECT_EQ(0, VstEditor::_ninstances);
        ShellTest::TearDown();
    }
    void openEditor() { ASSERT_EQ(1, dispatch(e, effEditOpen, 0, 0, reinterpret_cast<void*>(0x1))); }

    std::unique_ptr<JsonPluginDescription> d;
    std::unique_ptr<JsonParametersDescription> p;
    EditorPlugin* plugin = nullptr;
    OffscreenEditor* editor = nullptr;
    AEffect* e = nullptr;
};

TEST_F(VstEditorTest, TheHostSeesAnEditorOfTheDescribedSizeThatOpensAFreshFrameEachTime) {
    EXPECT_TRUE(e->flags & effFlagsHasEditor);
    ERect* r = nullptr;
    EXPECT_EQ(1, dispatch(e, effEditGetRect, 0, 0, &r));
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(0, r->top);
    EXPECT_EQ(0, r->left);
    EXPECT_EQ(200, r->bottom);
    EXPECT_EQ(300, r->right);

    openEditor();
    EXPECT_EQ(1, VstEditor::_ninstances);
    ASSERT_NE(nullptr, editor->editorFrame());
    EXPECT_EQ(CRect(0, 0, 300, 200), editor->editorFrame()->getViewSize());
    EXPECT_STREQ("Frame", VstEditor::VstEditorFrame::kClassName);
    dispatch(e, effEditClose);
    EXPECT_EQ(nullptr, editor->getFrame());
    EXPECT_EQ(0, VstEditor::_ninstances);
    dispatch(e, effEditClose);  // closing twice changes nothing
    EXPECT_EQ(0, VstEditor::_ninstances);

    openEditor();
    EXPECT_NE(nullptr, editor->editorFrame());
    dispatch(e, effEditClose);
}

TEST_F(VstEditorTest, AFrameThatCannotBeShownLeavesTheEditorClosed) {
    // A real window type on a window id that is no window (or no display).
    struct NativeEditor : VstEditor {
        using VstEditor::VstEditor;
    };
    plugin->setEditor(nullptr);
    delete editor;
    editor = nullptr;
    auto* native = new NativeEditor(plugin);
    EXPECT_EQ(0, dispatch(e, effEditOpen, 0, 0, reinterpret_cast<void*>(0x7fffff01)));
    EXPECT_EQ(nullptr, native->getFrame());
    EXPECT_FALSE(native->isOpen());
    EXPECT_EQ(0, VstEditor::_ninstances);
}

TEST_F(VstEditorTest, ModalViewsStackOverTheObscurerCentredInTheFrame) {
    openEditor();
    auto* frame = editor->editorFrame();
    std::vector<std::string> log;
    auto* below = new Pad(CRect(0, 0, 300, 200), &log);
    frame->addView(below);
    auto* first = new CViewContainer(CRect(0, 0, 100, 50));
    auto* inner = new Pad(CRect(10, 10, 20, 20), &log);
    first->addView(inner);
    auto* second = new Pad(CRect(0, 0, 60, 40), &log);

    EXPECT_TRUE(frame->setModalView(nullptr));  // nothing to pop
    EXPECT_TRUE(frame->setModalView(first));
    EXPECT_EQ(first, frame->getModalView());
    EXPECT_EQ(CRect(100, 75, 200, 125), first->getViewSize());
    EXPECT_EQ(CRect(100, 75, 200, 125), first->getMouseableArea());
    EXPECT_EQ(frame, frame->getObscurer()->getParentView());
    EXPECT_EQ(inner, frame->getFocusView());  // the first focusable child

    EXPECT_TRUE(frame->setModalView(second));
    EXPECT_EQ(second, frame->getModalView());
    EXPECT_EQ(CRect(120, 80, 180, 120), second->getViewSize());
    EXPECT_EQ(second, frame->getFocusView());
    EXPECT_EQ(2u, frame->getModalViews().size());

    // Clicks: only the current modal view gets them.
    CPoint outside(5, 5), onSecond(150, 100);
    frame->platformOnMouseDown(outside, kLButton);
    frame->platformOnMouseDown(onSecond, kLButton);
    frame->platformOnMouseUp(onSecond, kLButton);
    EXPECT_EQ((std::vector<std::string>{"down left", "up"}), log);

    // A view that already has a parent is refused.
    EXPECT_FALSE(frame->setModalView(below));

    // Pop: the first is modal again, centred, over the obscurer.
    EXPECT_TRUE(frame->setModalView(nullptr));
    EXPECT_EQ(first, frame->getModalView());
    EXPECT_EQ(nullptr, second->getParentView());  // handed back, not released
    EXPECT_EQ(CRect(100, 75, 200, 125), first->getViewSize());
    EXPECT_EQ(frame, frame->getObscurer()->getParentView());
    EXPECT_TRUE(frame->setModalView(nullptr));
    EXPECT_EQ(nullptr, frame->getModalView());
    EXPECT_EQ(nullptr, frame->getObscurer()->getParentView());
    EXPECT_EQ(nullptr, first->getParentView());

    // The below view takes clicks again.
    log.clear();
    frame->platformOnMouseDown(outside, kLButton);
    EXPECT_EQ((std::vector<std::string>{"down left"}), log);
    frame->platformOnMouseUp(outside, kLButton);

    // Views popped belong to the caller again.
    first->forget();
    second->forget();
    dispatch(e, effEditClose);
}

TEST_F(VstEditorTest, ClosingPopsTheModalViews) {
    openEditor();
    std::vector<std::string> log;
    auto* modal = new Pad(CRect(0, 0, 10, 10), &log);
    modal->remember();  // the test keeps it across the close
    editor->editorFrame()->setModalView(modal);
    dispatch(e, effEditClose);
    EXPECT_EQ(nullptr, modal->getParentView());
    EXPECT_EQ(2, modal->getNbReference());  // its creator's and the test's
    modal->forget();
    modal->forget();
}

// The secondary-click key (kApple) makes a left press a right press; the
// Control key stays with the press, for the controls' reset to the default.
TEST_F(VstEditorTest, SecondaryClickIsARightClickAndAPressDuringADragIsSwallowed) {
    openEditor();
    auto* frame = editor->editorFrame();
    std::vector<std::string> log;
    frame->addView(new Pad(CRect(0, 0, 100, 100), &log));

    struct ClickCase {
        int32_t buttons;
        const char* heard;
    } cases[] = {
        {kLButton, "down left"},
        {kLButton | kApple, "down right"},
        {kLButton | kApple | kShift, "down right shift"},
        {kLButton | kControl, "down left control"},
        {kRButton | kControl, "down right control"},
    };
    for (const ClickCase& c : cases) {
        log.clear();
        CPoint where(10, 10);
        frame->platformOnMouseDown(where, c.buttons);
        // A second press while the pad still tracks the first is swallowed.
        CPoint again(20, 20);
        EXPECT_EQ(kMouseDownEventHandledButDontNeedMovedOrUpEvents, frame->platformOnMouseDown(again, kLButton));
        frame->platformOnMouseUp(where, c.buttons);
        EXPECT_EQ((std::vector<std::string>{c.heard, "up"}), log) << c.buttons;
    }
    dispatch(e, effEditClose);
}

TEST_F(VstEditorTest, ResizesReachTheHostAtOnceWhenItCanSizeItsWindowAndOnTheNextIdleAlways) {
    for (bool hostSizes : {true, false}) {
        host.sizeRequests.clear();
        if (hostSizes)
            host.canDo.insert("sizeWindow");
        else
            host.canDo.erase("sizeWindow");
        openEditor();
        auto* frame = editor->editorFrame();
        frame->setViewSize(CRect(0, 0, 400, 250));
        EXPECT_EQ(CRect(0, 0, 400, 250), frame->getViewSize());
        EXPECT_TRUE(editor->pending());
        ERect* r = nullptr;
        dispatch(e, effEditGetRect, 0, 0, &r);
        EXPECT_EQ(250, r->bottom);
        EXPECT_EQ(400, r->right);
        using Sizes = std::vector<std::pair<int, int>>;
        const Sizes atOnce = hostSizes ? Sizes{{400, 250}} : Sizes{};
        EXPECT_EQ(atOnce, host.sizeRequests);
        dispatch(e, effEditIdle);
        EXPECT_FALSE(editor->pending());
        const Sizes afterIdle = hostSizes ? Sizes{{400, 250}, {400, 250}} : Sizes{{400, 250}};
        EXPECT_EQ(afterIdle, host.sizeRequests);
        dispatch(e, effEditIdle);  // once only
        EXPECT_EQ(hostSizes ? 2u : 1u, host.sizeRequests.size());
        dispatch(e, effEditClose);
        // The next frame opens at the new size.
        openEditor();
        EXPECT_EQ(CRect(0, 0, 400, 250), editor->editorFrame()->getViewSize());
        editor->editorFrame()->setViewSize(CRect(0, 0, 300, 200));
        dispatch(e, effEditIdle);
        dispatch(e, effEditClose);
    }
}

TEST_F(VstEditorTest, IdlePollsTheKeyboardAndBothWheels) {
    HubLog hub(plugin->getEvents());
    openEditor();
    hub.log.clear();
    dispatch(e, effEditIdle);  // first idle: everything is news
    EXPECT_EQ((std::vector<std::string>{"keyboard", "mod 0.00", "pitch 0.50"}), hub.log);
    hub.log.clear();
    dispatch(e, effEditIdle);
    EXPECT_TRUE(hub.log.empty());
    plugin->modWheel = 0.25f;
    plugin->keyboard.changed = true;
    dispatch(e, effEditIdle);
    dispatch(e, effEditIdle);
    plugin->pitchBend = 1.f;
    plugin->withKeyboard = false;
    dispatch(e, effEditIdle);
    EXPECT_EQ((std::vector<std::string>{"keyboard", "mod 0.25", "pitch 1.00"}), hub.log);
    dispatch(e, effEditClose);
}

TEST_F(VstEditorTest, TheWaitCursorShowsWhileTheInstanceAsksForIt) {
    plugin->getEvents()->setWaitCursorRequested.notify(nullptr, true);  // closed: nothing to do
    openEditor();
    auto* frame = editor->editorFrame();
    plugin->getEvents()->setWaitCursorRequested.notify(nullptr, true);
    EXPECT_EQ(kCursorWait, frame->getCursor());
    plugin->getEvents()->setWaitCursorRequested.notify(nullptr, false);
    EXPECT_EQ(kCursorDefault, frame->getCursor());
    dispatch(e, effEditClose);
}

TEST_F(VstEditorTest, TheEditorStateIsRestoredAtOpenAndSavedAtClose) {
    HubLog hub(plugin->getEvents());
    openEditor();
    dispatch(e, effEditClose);
    openEditor();
    dispatch(e, effEditClose);
    EXPECT_EQ((std::vector<std::string>{"apply {}", "save", "apply {\"zoom\":2}", "save"}), hub.log);
    EXPECT_EQ("{\"zoom\":2}", editor->getState().serialize());

    picojson::value other(picojson::object{});
    editor->saveState(other);
    EXPECT_EQ("{\"zoom\":2}", other.serialize());
}

}  // namespace

TEST_F(VstEditorTest, AlertsShowInABannerOnTopUntilDismissedAndThoseRaisedWhileClosedAtTheNextOpen) {
    auto bannerText = [&] {
        std::string text;
        if (VstEditor::AlertBanner* banner = editor->getAlertBanner())
            for (const std::string& line : banner->getLines()) text += line + "\n";
        return text;
    };
    openEditor();
    EXPECT_EQ(nullptr, editor->getAlertBanner()) << "alerts older than the editor are not shown";

    // Raised while the editor is closed: shown as it opens.
    dispatch(e, effEditClose);
    CrossPlatformAlert("Vykor Engine", "Missing sample Drums/Kick.vyks");
    openEditor();
    auto* frame = editor->editorFrame();
    ASSERT_NE(nullptr, editor->getAlertBanner());
    EXPECT_NE(bannerText().find("Vykor Engine: Missing sample Drums/Kick.vyks"), std::string::npos) << bannerText();
    EXPECT_NE(bannerText().find("dismiss"), std::string::npos);
    EXPECT_EQ(300, editor->getAlertBanner()->getViewSize().getWidth());

    // Panels the editor adds later do not hide it, and a second alert joins.
    frame->addView(new CView(CRect(0, 0, 300, 200)));
    CrossPlatformAlert("Error", "This preset is not compatible with this plugin version");
    dispatch(e, effEditIdle);
    ASSERT_NE(nullptr, editor->getAlertBanner());
    EXPECT_EQ(frame->getView(frame->getNbViews() - 1), editor->getAlertBanner());
    EXPECT_NE(bannerText().find("Missing sample"), std::string::npos);
    EXPECT_NE(bannerText().find("Error: This preset is not compatible"), std::string::npos);

    // Closed before anybody dismissed them: they are back at the next open.
    dispatch(e, effEditClose);
    openEditor();
    ASSERT_NE(nullptr, editor->getAlertBanner());
    EXPECT_NE(bannerText().find("Error: This preset"), std::string::npos);

    // A click dismisses them for good.
    CPoint where(10, 5);
    editor->getAlertBanner()->onMouseDown(where, CButtonState(kLButton));
    EXPECT_FALSE(editor->getAlertBanner()->isVisible());
    dispatch(e, effEditIdle);
    EXPECT_EQ(nullptr, editor->getAlertBanner());
    dispatch(e, effEditClose);
    openEditor();
    EXPECT_EQ(nullptr, editor->getAlertBanner());
}

// Wrapping at blanks, with widths as the measure gives them (here one per
// byte): words move on whole; a word wider than a row alone is cut between
// characters, never inside one.
TEST(AlertBannerWrapTest, WordsMoveOnWholeAndOnlyWordsTooWideAreCut) {
    auto bytes = [](const std::string& text) { return double(text.size()); };
    struct Case {
        std::string text;
        double width;
        std::vector<std::string> rows;
    };
    const std::vector<Case> cases = {
        {"a bb ccc", 4, {"a bb", "ccc"}},
        {"a bb ccc", 8, {"a bb ccc"}},
        {"  spaced   out  ", 20, {"spaced out"}},
        {"abcdefghij x", 4, {"abcd", "efgh", "ij x"}},
        {"\xC3\xA9\xC3\xA9\xC3\xA9", 3, {"\xC3\xA9", "\xC3\xA9", "\xC3\xA9"}},  // two bytes a letter
        {"abc", 0, {"a", "b", "c"}},  // no room at all: a character a row
        {"", 10, {""}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VstEditor::AlertBanner::wrap(c.text, c.width, bytes), c.rows) << c.text << " in " << c.width;
}

// Long alerts wrap inside the banner; together with the newest ones they
// take at most half the frame: the oldest give way, and one too long even
// alone ends with "...". Every row fits the banner's text width.
TEST_F(VstEditorTest, LongAlertsWrapInsideTheBannerWithinHalfTheFrame) {
    openEditor();
    IPlatformFont* font = VstEditor::AlertBanner::font()->getPlatformFont();
    if (!font) GTEST_SKIP() << "no font to measure with";
    const double textWidth = 300 - 2 * VstEditor::AlertBanner::kTextInset;
    std::string words;
    for (int i = 0; i < 20; ++i) words += "word" + std::to_string(i) + " ";
    CrossPlatformAlert("Vykor Engine", words);
    dispatch(e, effEditIdle);
    VstEditor::AlertBanner* banner = editor->getAlertBanner();
    ASSERT_NE(nullptr, banner);
    const std::vector<std::string> rows = banner->getRows();
    ASSERT_GT(rows.size(), 2u);
    std::string joined;
    for (const std::string& row : rows) {
        EXPECT_LE(font->getStringWidth(row), textWidth) << row;
        joined += row + " ";
    }
    for (int i = 0; i < 20; ++i) EXPECT_NE(joined.find("word" + std::to_string(i) + " "), std::string::npos) << i;
    EXPECT_EQ(banner->getViewSize().getHeight(), 6 + VstEditor::AlertBanner::kLineHeight * double(rows.size()));

    CrossPlatformAlert("Vykor Engine", std::string(4000, 'x'));
    dispatch(e, effEditIdle);
    banner = editor->getAlertBanner();
    ASSERT_NE(nullptr, banner);
    EXPECT_LE(banner->getViewSize().getHeight(), 100);
    const std::vector<std::string> cut = banner->getRows();
    EXPECT_EQ(cut.front().substr(0, 5), "Vykor") << "the newest alert from its start";
    EXPECT_EQ(cut.front().find("word"), std::string::npos) << "the older alert gave way";
    bool ellipsis = false;
    for (const std::string& row : cut) {
        EXPECT_LE(font->getStringWidth(row), textWidth) << row;
        ellipsis = ellipsis || (row.size() > 3 && row.compare(row.size() - 3, 3, "...") == 0);
    }
    EXPECT_TRUE(ellipsis);
    EXPECT_EQ(cut.back().substr(0, 5), "Click") << "the hint stays";
    dispatch(e, effEditClose);
}
