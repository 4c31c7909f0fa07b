// The product's editor in a real X11 window, opened the way a host opens it
// (a child of the host's window): what is on screen is what the offscreen
// render of the same frame shows, and a click sent to the window reaches a
// control; the instrument's own editor is drawn there as its offscreen
// render draws it, a mouse drag on its cutoff knob reaches the host as one
// edit gesture and a click that changes nothing sends it none, host
// automation redraws the resonance knob, and a file
// dropped from the desktop on a knob reaches its script; a WAV file dragged
// over the waveform is announced there and, dropped, becomes the sampler's
// sample. Runs under an X
// server of the tests' own (Xvfb), shared by the window tests of the
// process. Every wait is bounded: the test never hangs on the X server.
#include "support/GoldenImage.h"

#include "platform/vstgui/cbitmap.h"
#include "platform/vstgui/ccontrol.h"
#include "platform/vstgui/cdrawcontext.h"
#include "platform/vstgui/cframe.h"
#include "src/products/vykEngine/VykProject.h"
#include "src/products/vykEngine/VykProjectParameters.h"
#include "src/products/vykEngine/ui/frontEndEditor/FrontEndEditor.h"
#include "src/products/vykEngine/ui/frontEndEditor/VykFrontEndPluginUI.h"
#include "src/products/vykEngine/ui/vykCustomFrontEndItems/CustomWaveformDisplayer.h"
#include "src/vstkit/VstEditor.h"
#include "vstguicontrols/controls/customPanel/customFader.h"
#include "vstguicontrols/controls/customPanel/customParameterDisplayer.h"
#include "PresetContent.h"
#include "support/AudioAnalysis.h"
#include "support/WavFile.h"
// After gtest: X11 defines names gtest uses.
#include "EngineWindowFixture.h"
#include "support/XdndDragSource.h"

#include <Poco/Process.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace EngineProductTest;
using namespace VSTGUI;

namespace {


// A control that records the presses it gets.
class ClickProbe : public CControl {
public:
    explicit ClickProbe(const CRect& size) : CControl(size) {}
    CMouseEventResult onMouseDown(CPoint& where, const CButtonState& buttons) override {
        presses.push_back({where, buttons});
        return kMouseEventHandled;
    }
    CMouseEventResult onMouseUp(CPoint&, const CButtonState&) override {
        ++releases;
        return kMouseEventHandled;
    }
    void draw(CDrawContext* context) override {
        context->setFillColor(kYellowCColor);
        context->drawRect(getViewSize(), kDrawFilled);
        context->setFontColor(kBlackCColor);
        context->drawString("click", getViewSize());
        CControl::draw(context);
    }
    struct Press {
        CPoint where;
        CButtonState buttons;
    };
    std::vector<Press> presses;
    int releases = 0;
};

class Swatch : public CView {
public:
    Swatch(const CRect& size, const CColor& color) : CView(size), color(color) {}
    void draw(CDrawContext* context) override {
        context->setFillColor(color);
        context->drawRect(getViewSize(), kDrawFilled);
        context->setDrawMode(kAntiAliasing);
        context->setFrameColor(kWhiteCColor);
        context->setLineWidth(3);
        context->drawArc(getViewSize(), 210, 150);
        setDirty(false);
    }
    CColor color;
};

class GuiEditorWindowTest : public EngineWindowTest {
protected:
    // The pixels of the window that differ from the frame's offscreen
    // render (over black) by more than 2 in a channel.
    int pixelsOffTheRender(Window window, CFrame* frame, int width, int height) {
        CBitmap* shot = xDisplay->screenshot(window, width, height);
        CBitmap* expected = nullptr;
        {
            UIContext::Guard ui;
            expected = frame->renderToBitmap();
        }
        const int off = GuiTest::pixelsOffOverBlack(shot, expected);
        if (shot) shot->forget();
        if (expected) expected->forget();
        if (off < 0) ADD_FAILURE() << "no screenshot or no offscreen render";
        return off;
    }
    // The window's pixels inside r, row by row.
    std::vector<unsigned long> pixelsOf(Window window, const CRect& r) {
        std::vector<unsigned long> pixels;
        XImage* shot = XGetImage(x, window, int(r.left), int(r.top), unsigned(r.getWidth()), unsigned(r.getHeight()),
                                 AllPlanes, ZPixmap);
        if (!shot)
            return pixels;
        for (int py = 0; py < int(r.getHeight()); ++py)
            for (int px = 0; px < int(r.getWidth()); ++px)
                pixels.push_back(XGetPixel(shot, px, py));
        XDestroyImage(shot);
        return pixels;
    }
    // The host's window, of the editor's size, mapped on the server.
    Window mapHostWindow(int width, int height) {
        const Window window =
            XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, unsigned(width), unsigned(height), 0, 0, 0);
        XMapWindow(x, window);
        XSync(x, False);
        return window;
    }
    // The content with its samples made, an instance on `preset` and its
    // editor open in a host window of the editor's size (the members below);
    // a skip when the screen is smaller than the editor.
    void openOnPreset(const std::string& preset) {
        copyFolderContent();
        Poco::ProcessHandle generator = Poco::Process::launch(TestSupport::binaryDir() + "/bin/sample-gen",
                                                              Poco::Process::Args{mainContent()});
        ASSERT_EQ(generator.wait(), 0);
        e = create();
        start(e);
        engine = engineOf(e);
        clock.advance(1100);  // the initial preset
        {
            UIContext::Guard ui;
            ASSERT_TRUE(engine->loadInstrumentState(preset, engine->getProject()->getExpansions().at(0), false));
            // Its samples come from the loading thread.
            engine->finishLoadWaitingForContent();
        }
        ERect* r = nullptr;
        ASSERT_EQ(1, dispatch(e, effEditGetRect, 0, 0, &r));
        const int width = r->right - r->left, height = r->bottom - r->top;
        if (DisplayWidth(x, DefaultScreen(x)) < width || DisplayHeight(x, DefaultScreen(x)) < height)
            GTEST_SKIP() << "the screen is smaller than the editor";
        hostWindow = mapHostWindow(width, height);
        ASSERT_EQ(1, dispatch(e, effEditOpen, 0, 0, reinterpret_cast<void*>(hostWindow)));
        editor = dynamic_cast<Vyk::EngineEditor*>(engine->getEditor());
        ASSERT_NE(nullptr, editor);
        frame = editor->getFrame();
        ASSERT_NE(nullptr, frame);
        UIContext::Guard ui;
        child = Window(frame->getPlatformFrame()->nativeWindow());
        ASSERT_NE(0u, child);
    }
    // The one item of that name in the editor, as T; null (and a failure)
    // when there is none or more than one.
    template <class T>
    T* onlyItem(const std::string& name) {
        UIContext::Guard ui;
        const std::vector<Corvane::CustomPanelItem*> items = editor->getFrontEndEditor()->getUI()->findControls(name);
        EXPECT_EQ(1u, items.size()) << name;
        return items.size() == 1 ? dynamic_cast<T*>(items[0]) : nullptr;
    }
    // A view's rectangle in the frame's (the window's) coordinates.
    static CRect inFrame(CView* v) {
        CRect size = v->getViewSize();
        CPoint topLeft = size.getTopLeft();
        v->getParentView()->localToFrame(topLeft);
        size.moveTo(topLeft);
        return size;
    }
    // The editor's window is gone on the server before the host's goes:
    // otherwise the toolkit's own destroy may come second and fail.
    void closeHostWindow(Window hostWindow) {
        TestSupport::X11TestDisplay::syncToolkit();
        XDestroyWindow(x, hostWindow);
    }

    // Set by openOnPreset.
    AEffect* e = nullptr;
    Vyk::EngineVst* engine = nullptr;
    Vyk::EngineEditor* editor = nullptr;
    CFrame* frame = nullptr;
    Window hostWindow = 0, child = 0;
};

TEST_F(GuiEditorWindowTest, TheEditorShowsInAChildWindowOfTheHostAndTakesClicks) {
    copyFolderContent();
    AEffect* e = create();
    start(e);
    ASSERT_TRUE(e->flags & effFlagsHasEditor);
    ERect* r = nullptr;
    ASSERT_EQ(1, dispatch(e, effEditGetRect, 0, 0, &r));
    const int width = r->right - r->left, height = r->bottom - r->top;
    ASSERT_GT(width, 100);
    ASSERT_GT(height, 100);
    if (DisplayWidth(x, DefaultScreen(x)) < width || DisplayHeight(x, DefaultScreen(x)) < height)
        GTEST_SKIP() << "the screen is smaller than the editor";

    // The host's window.
    const Window hostWindow = mapHostWindow(width, height);

    ASSERT_EQ(1, dispatch(e, effEditOpen, 0, 0, reinterpret_cast<void*>(hostWindow)));
    auto* editor = dynamic_cast<Corvane::VstEditor*>(engineOf(e)->getEditor());
    ASSERT_NE(nullptr, editor);
    CFrame* frame = editor->getFrame();
    ASSERT_NE(nullptr, frame);
    ClickProbe* probe = nullptr;
    Window child = 0;
    {
        UIContext::Guard ui;
        frame->setBackgroundColor(CColor(30, 40, 70));
        frame->addView(new Swatch(CRect(20, 20, 80, 80), CColor(200, 30, 30)));
        frame->addView(new Swatch(CRect(100, 20, 160, 80), CColor(30, 160, 60)));
        probe = new ClickProbe(CRect(40, 100, 120, 130));
        frame->addView(probe);
        child = Window(frame->getPlatformFrame()->nativeWindow());
    }
    ASSERT_NE(0u, child);

    // The child window is the frame's size, inside the host's window.
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    ASSERT_TRUE(XQueryTree(x, child, &root, &parent, &children, &count));
    if (children)
        XFree(children);
    EXPECT_EQ(hostWindow, parent);

    // On screen: what the offscreen render shows.
    ASSERT_TRUE(pumpUntil([&] {
        UIContext::Guard ui;
        return frame->getInvalidRect().isEmpty();
    }));
    XImage* shot = XGetImage(x, child, 0, 0, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
    ASSERT_NE(nullptr, shot);
    CBitmap* expected = nullptr;
    {
        UIContext::Guard ui;
        expected = frame->renderToBitmap();
    }
    ASSERT_NE(nullptr, expected);
    CBitmapPixelAccess* access = CBitmapPixelAccess::create(expected, false);
    int off = 0;
    for (int py = 0; py < height; ++py)
        for (int px = 0; px < width; ++px) {
            const unsigned long p = XGetPixel(shot, px, py);
            CColor c;
            access->setPosition(uint32_t(px), uint32_t(py));
            access->getColor(c);
            const int dr = std::abs(int((p >> 16) & 0xff) - c.red), dg = std::abs(int((p >> 8) & 0xff) - c.green),
                      db = std::abs(int(p & 0xff) - c.blue);
            if (dr > 2 || dg > 2 || db > 2)
                ++off;
        }
    access->forget();
    expected->forget();
    XDestroyImage(shot);
    EXPECT_EQ(0, off) << "pixels differ between the window and the offscreen render";

    // A click on the control, sent to the editor's window.
    for (int type : {ButtonPress, ButtonRelease}) {
        XEvent event{};
        event.xbutton.type = type;
        event.xbutton.display = x;
        event.xbutton.window = child;
        event.xbutton.root = DefaultRootWindow(x);
        event.xbutton.x = 50;
        event.xbutton.y = 110;
        event.xbutton.button = Button1;
        event.xbutton.state = type == ButtonRelease ? Button1Mask : 0;
        event.xbutton.same_screen = True;
        XSendEvent(x, child, False, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &event);
    }
    XFlush(x);
    EXPECT_TRUE(pumpUntil([&] {
        UIContext::Guard ui;
        return probe->releases > 0;
    }));
    {
        UIContext::Guard ui;
        ASSERT_EQ(1u, probe->presses.size());
        EXPECT_EQ(CPoint(50, 110), probe->presses[0].where);
        EXPECT_TRUE(probe->presses[0].buttons.isLeftButton());
    }

    dispatch(e, effEditClose);
    EXPECT_EQ(nullptr, editor->getFrame());
    closeHostWindow(hostWindow);
    XSync(x, False);
    close(e);
}

// Without its content the instance still has the editor a host's scan was
// told of: a frame of the shipped size opens in the host's window, draws,
// and closes.
TEST_F(GuiEditorWindowTest, WithoutContentTheAnnouncedEditorOpensInTheHostsWindow) {
    AEffect* e = create();
    start(e);
    ASSERT_TRUE(engineOf(e)->isInert());
    ASSERT_TRUE(e->flags & effFlagsHasEditor);
    ERect* r = nullptr;
    ASSERT_EQ(1, dispatch(e, effEditGetRect, 0, 0, &r));
    const int width = r->right - r->left, height = r->bottom - r->top;
    EXPECT_EQ(800, width);
    EXPECT_EQ(520, height);
    const Window hostWindow = mapHostWindow(width, height);

    ASSERT_EQ(1, dispatch(e, effEditOpen, 0, 0, reinterpret_cast<void*>(hostWindow)));
    auto* editor = dynamic_cast<Corvane::VstEditor*>(engineOf(e)->getEditor());
    ASSERT_NE(nullptr, editor);
    CFrame* frame = editor->getFrame();
    ASSERT_NE(nullptr, frame);
    EXPECT_TRUE(pumpUntil([&] {
        UIContext::Guard ui;
        return frame->getInvalidRect().isEmpty();
    }));
    dispatch(e, effEditIdle);
    dispatch(e, effEditClose);
    EXPECT_EQ(nullptr, editor->getFrame());
    closeHostWindow(hostWindow);
    XSync(x, False);
    close(e);
}

TEST_F(GuiEditorWindowTest, TheInstrumentsEditorOnScreenFollowsDragsAutomationAndFileDrops) {
    copyFolderContent();
    AEffect* e = create();
    start(e);
    ERect* r = nullptr;
    ASSERT_EQ(1, dispatch(e, effEditGetRect, 0, 0, &r));
    const int width = r->right - r->left, height = r->bottom - r->top;
    if (DisplayWidth(x, DefaultScreen(x)) < width || DisplayHeight(x, DefaultScreen(x)) < height)
        GTEST_SKIP() << "the screen is smaller than the editor";
    const Window hostWindow = mapHostWindow(width, height);

    ASSERT_EQ(1, dispatch(e, effEditOpen, 0, 0, reinterpret_cast<void*>(hostWindow)));
    auto* editor = dynamic_cast<Vyk::EngineEditor*>(engineOf(e)->getEditor());
    ASSERT_NE(nullptr, editor);
    CFrame* frame = editor->getFrame();
    ASSERT_NE(nullptr, frame);
    const auto& table = engineOf(e)->getProject()->getParameters();
    const int cutoff = table.findParameterById("cutoff"), resonance = table.findParameterById("resonance");
    ASSERT_GE(cutoff, 0);
    ASSERT_GE(resonance, 0);
    Window child = 0;
    CRect cutoffKnob, resonanceKnob;
    {
        UIContext::Guard ui;
        child = Window(frame->getPlatformFrame()->nativeWindow());
        Vyk::VykFrontEndPluginUI* front = editor->getFrontEndEditor()->getUI();
        ASSERT_NE(nullptr, front);
        for (auto [index, rect] : {std::pair<int, CRect*>{cutoff, &cutoffKnob}, {resonance, &resonanceKnob}}) {
            // The knob, not the text that shows its value.
            const auto bound = front->getBoundControls(index);
            const auto found = std::find_if(bound.begin(), bound.end(), [](CControl* c) {
                return dynamic_cast<Corvane::CustomParameterDisplayer*>(c) == nullptr;
            });
            ASSERT_TRUE(found != bound.end()) << "parameter " << index;
            CControl* knob = *found;
            *rect = knob->getViewSize();
            CPoint topLeft = rect->getTopLeft();
            knob->getParentView()->localToFrame(topLeft);
            rect->moveTo(topLeft);
        }
    }
    ASSERT_NE(0u, child);
    auto drawn = [&] {
        return pumpUntil([&] {
            UIContext::Guard ui;
            return frame->getInvalidRect().isEmpty();
        });
    };

    // On screen: what the offscreen render of the editor shows.
    ASSERT_TRUE(drawn());
    EXPECT_EQ(0, pixelsOffTheRender(child, frame, width, height)) << "the window differs from the offscreen render";

    // A drag upwards on the cutoff knob: one gesture on the cutoff
    // parameter (begin, automation, end), and the knob shows the new value.
    const float before = e->getParameter(e, cutoff);
    host.clearGestures();
    const int cx = int(cutoffKnob.getCenter().x), cy = int(cutoffKnob.getCenter().y);
    Time t = 1000;
    xDisplay->pointer(child, ButtonPress, cx, cy, 0, t);
    for (int step = 1; step <= 8; ++step)
        xDisplay->pointer(child, MotionNotify, cx, cy - 5 * step, Button1Mask, t += 20);
    xDisplay->pointer(child, ButtonRelease, cx, cy - 40, Button1Mask, t += 20);
    EXPECT_TRUE(pumpUntil([&] {
        const auto g = host.gestures();
        return !g.empty() && g.back().opcode == audioMasterEndEdit;
    })) << "the drag's end reached the host";
    // One begin and one end, the automation between them.
    std::vector<VstInt32> opcodes;
    for (const auto& g : host.gestures()) {
        EXPECT_EQ(g.index, cutoff);
        if (g.opcode != audioMasterAutomate || opcodes.empty() || opcodes.back() != audioMasterAutomate)
            opcodes.push_back(g.opcode);
    }
    EXPECT_EQ(opcodes, (std::vector<VstInt32>{audioMasterBeginEdit, audioMasterAutomate, audioMasterEndEdit}));
    EXPECT_GT(e->getParameter(e, cutoff), before) << "dragging up raises the cutoff";

    // Host automation of resonance: the knob is drawn anew in the window.
    ASSERT_TRUE(drawn());
    const std::vector<unsigned long> resonanceBefore = pixelsOf(child, resonanceKnob);
    e->setParameter(e, resonance, e->getParameter(e, resonance) > 0.5f ? 0.05f : 0.95f);
    EXPECT_TRUE(pumpUntil([&] { return pixelsOf(child, resonanceKnob) != resonanceBefore; }))
        << "the resonance knob did not change on screen";
    ASSERT_TRUE(drawn());
    EXPECT_EQ(0, pixelsOffTheRender(child, frame, width, height)) << "after the edits";

    // A file dropped from the desktop on the cutoff knob reaches the knob's
    // "whenDropFile" (the protocol's position is in root coordinates).
    {
        UIContext::Guard ui;
        engineOf(e)->run("var dropped = [];"
                         "window.getControls('filterKnob')[0].whenDropFile = function (p) { dropped.push(p); };",
                         false);
    }
    const std::string file = root() + "/Take 1.aif";
    const Window sourceWindow = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 10, 10, 0, 0, 0);
    TestSupport::XdndDragSource source(x, sourceWindow);
    source.list = TestSupport::fileUri(file) + "\r\n";
    int rootX = 0, rootY = 0;
    Window under = 0;
    XTranslateCoordinates(x, child, DefaultRootWindow(x), cx, cy, &rootX, &rootY, &under);
    const Atom copy = XInternAtom(x, "XdndActionCopy", False);
    source.send(child, "XdndEnter", 5L << 24, long(source.uriList), 0, 0);
    source.send(child, "XdndPosition", 0, (long(rootX) << 16) | rootY, CurrentTime, long(copy));
    ASSERT_TRUE(pumpUntil([&] {
        source.serve();
        return !source.status.empty();
    }));
    source.send(child, "XdndDrop", 0, CurrentTime, 0, 0);
    ASSERT_TRUE(pumpUntil([&] {
        source.serve();
        return !source.finished.empty();
    }));
    EXPECT_EQ(source.finished[1] & 1, 1) << "the drop was taken";
    {
        UIContext::Guard ui;
        EXPECT_EQ(engineOf(e)->run("dropped.join('|')", true), file);
    }
    XDestroyWindow(x, sourceWindow);

    dispatch(e, effEditClose);
    EXPECT_EQ(nullptr, editor->getFrame());
    closeHostWindow(hostWindow);
    XSync(x, False);
    close(e);
}

TEST_F(GuiEditorWindowTest, TheWaveformRedrawsOnScreenAsItsScrollFaderMoves) {
    ASSERT_NO_FATAL_FAILURE(openOnPreset("Sampled Keys.vykp"));
    if (IsSkipped()) return;
    auto* view = onlyItem<Vyk::CustomWaveformDisplayer>("waveView");
    ASSERT_NE(nullptr, view);
    std::vector<Corvane::CustomPanelItem*> faders;
    CRect viewRect, scrollRect;
    {
        UIContext::Guard ui;
        ASSERT_NE(nullptr, view->getShownProvider());
        faders = editor->getFrontEndEditor()->getUI()->findControls("waveFader");
        ASSERT_EQ(2u, faders.size());
        // Zoomed in to one value per column, so scrolling moves the window.
        static_cast<Corvane::CustomFader*>(faders[0])->changeValue(1.f);
        viewRect = inFrame(view);
        scrollRect = inFrame(faders[1]->itemView());
    }
    auto settled = [&] {
        UIContext::Guard ui;
        return frame->getInvalidRect().isEmpty();
    };
    // The view's pixels on screen.
    auto onScreen = [&] {
        XImage* shot = XGetImage(x, child, int(viewRect.left), int(viewRect.top), unsigned(viewRect.getWidth()),
                                 unsigned(viewRect.getHeight()), AllPlanes, ZPixmap);
        std::vector<unsigned long> pixels;
        if (!shot)
            return pixels;
        for (int py = 0; py < int(viewRect.getHeight()); ++py)
            for (int px = 0; px < int(viewRect.getWidth()); ++px) pixels.push_back(XGetPixel(shot, px, py) & 0xffffff);
        XDestroyImage(shot);
        return pixels;
    };
    ASSERT_TRUE(pumpUntil(settled));
    const std::vector<unsigned long> before = onScreen();
    ASSERT_FALSE(before.empty());

    // A click near the right end of the scroll fader, sent to the editor's window.
    for (int type : {ButtonPress, ButtonRelease}) {
        XEvent event{};
        event.xbutton.type = type;
        event.xbutton.display = x;
        event.xbutton.window = child;
        event.xbutton.root = DefaultRootWindow(x);
        event.xbutton.x = int(scrollRect.right - 6);
        event.xbutton.y = int(scrollRect.top + scrollRect.getHeight() / 2);
        event.xbutton.button = Button1;
        event.xbutton.state = type == ButtonRelease ? Button1Mask : 0;
        event.xbutton.same_screen = True;
        XSendEvent(x, child, False, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &event);
    }
    XFlush(x);
    EXPECT_TRUE(pumpUntil([&] {
        UIContext::Guard ui;
        return view->scriptGetScroll() > 0.5f;
    }));
    ASSERT_TRUE(pumpUntil(settled));
    const std::vector<unsigned long> after = onScreen();
    {
        UIContext::Guard ui;
        EXPECT_GT(view->getDisplayAdapter().startPoint, 0);
    }
    EXPECT_NE(before, after) << "the waveform on screen did not change";

    // The faders follow the view through preset changes: back to 0 with the
    // whole new waveform; on an oscillator's shape, which the view already
    // shows value by value, dimmed and deaf to the mouse; live again on a
    // sample.
    struct Step {
        const char* preset;
        bool live;
    };
    for (const Step& step : {Step{"Poly Pad.vykp", false}, Step{"Sampled Pad.vykp", true}}) {
        SCOPED_TRACE(step.preset);
        {
            UIContext::Guard ui;
            ASSERT_TRUE(engine->loadInstrumentState(step.preset, engine->getProject()->getExpansions().at(0), false));
            // A sampler preset's samples come from the loading thread: the
            // editor follows the preset once it is in place.
            engine->finishLoadWaitingForContent();
        }
        ASSERT_TRUE(pumpUntil(settled));
        UIContext::Guard ui;
        EXPECT_EQ(view->scriptGetScroll(), 0.f);
        EXPECT_EQ(view->scriptGetZoom(), 0.f);
        for (Corvane::CustomPanelItem* fader : faders) {
            EXPECT_EQ(fader->itemControl()->getValue(), 0.f);
            EXPECT_EQ(fader->itemView()->getMouseEnabled(), step.live);
        }
        // Their names are dimmed with them.
        const std::string names = engine->run("var n = window.getControls('panelName'), a = [];"
                                              "for (var i = 0; i < n.length; i++)"
                                              "  if (n[i].text === 'ZOOM' || n[i].text === 'SCROLL') a.push(n[i].alpha.toFixed(2));"
                                              "a.join(',')",
                                              true);
        EXPECT_EQ(names, step.live ? "1.00,1.00" : "0.65,0.65");
    }
    {
        UIContext::Guard ui;
        static_cast<Corvane::CustomFader*>(faders[0])->changeValue(1.f);
        EXPECT_EQ(view->scriptGetZoom(), 1.f) << "the zoom fader acts on the sample";
    }

    dispatch(e, effEditClose);
    XDestroyWindow(x, hostWindow);
    XSync(x, False);
    close(e);
}

TEST_F(GuiEditorWindowTest, AWavFileDroppedOnTheWaveformBecomesTheSamplersSample) {
    // The file the user drops: a sine of 880 Hz, one second at the host's rate.
    const TestSupport::Wav sine = TestSupport::sineWav(880.0, 48000, 48000, 0.5f);
    const std::string good = root() + "/My Samples/Sine 880.wav";
    dir.write("My Samples/.keep", "");
    TestSupport::writeWav(good, sine);
    const std::string broken = dir.write("My Samples/Broken.wav", "RIFF, then nothing a WAV file holds");
    const std::string notWav = dir.write("My Samples/Notes.txt", "not a sample");

    ASSERT_NO_FATAL_FAILURE(openOnPreset("Sampled Pad.vykp"));
    if (IsSkipped()) return;
    const std::string sampleOfRegion = "plugin.getModule('osc1').getRegion(0).sample";
    const std::string pad = evalIn(e, sampleOfRegion);
    ASSERT_EQ("Pad/Pad_60.vyks", pad);
    auto* view = onlyItem<Vyk::CustomWaveformDisplayer>("waveView");
    auto* hintItem = onlyItem<Corvane::CustomPanelItem>("dropHint");
    ASSERT_NE(nullptr, view);
    ASSERT_NE(nullptr, hintItem);
    CView* hint = hintItem->itemView();
    CRect viewRect;
    {
        UIContext::Guard ui;
        EXPECT_FALSE(hint->isVisible());
        viewRect = inFrame(view);
    }
    auto settled = [&] { return frame->getInvalidRect().isEmpty(); };
    auto hintShown = [&] { return hint->isVisible(); };
    ASSERT_TRUE(pumpUntil(settled));
    const std::vector<unsigned long> before = pixelsOf(child, viewRect);
    ASSERT_FALSE(before.empty());

    const Window sourceWindow = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 10, 10, 0, 0, 0);
    TestSupport::XdndDragSource source(x, sourceWindow);
    int rootX = 0, rootY = 0;
    Window under = 0;
    XTranslateCoordinates(x, child, DefaultRootWindow(x), int(viewRect.getCenter().x), int(viewRect.getCenter().y),
                          &rootX, &rootY, &under);
    const Atom copy = XInternAtom(x, "XdndActionCopy", False);
    auto hover = [&](const std::string& path) {
        source.list = TestSupport::fileUri(path) + "\r\n";
        source.status.clear();
        source.finished.clear();
        source.send(child, "XdndEnter", 5L << 24, long(source.uriList), 0, 0);
        source.send(child, "XdndPosition", 0, (long(rootX) << 16) | rootY, CurrentTime, long(copy));
        return pumpUntil([&] {
            source.serve();
            return !source.status.empty() && hintShown();
        });
    };
    auto drop = [&](const std::string& path) {
        if (!hover(path)) return false;
        source.send(child, "XdndDrop", 0, CurrentTime, 0, 0);
        return pumpUntil([&] {
            source.serve();
            return !source.finished.empty();
        });
    };

    // Over the view: the hint shows on screen; off it (the drag leaves the
    // window), it goes.
    ASSERT_TRUE(hover(good)) << "the hint shows while the drag is over the waveform";
    ASSERT_TRUE(pumpUntil(settled));
    EXPECT_NE(before, pixelsOf(child, viewRect)) << "the hint is not on screen";
    source.send(child, "XdndLeave", 0, 0, 0, 0);
    EXPECT_TRUE(pumpUntil([&] { return !hintShown(); })) << "the hint stays after the drag left";
    ASSERT_TRUE(pumpUntil(settled));
    EXPECT_EQ(before, pixelsOf(child, viewRect)) << "the view is not as it was";

    // What the editor's alert banner shows, a line each.
    auto banner = [&] {
        clock.advance(100);
        UIContext::Guard ui;
        std::string text;
        auto* shown = dynamic_cast<Corvane::VstEditor*>(engine->getEditor());
        if (Corvane::VstEditor::AlertBanner* b = shown ? shown->getAlertBanner() : nullptr)
            for (const std::string& line : b->getLines()) text += line + "\n";
        return text;
    };
    // What cannot be played is refused with a message naming it, in the
    // editor, and the desktop hears it was not accepted; the pad stays, and
    // the hint goes with the drop.
    // While hovering, the desktop hears at once that a file other than a
    // WAV file would not be taken (a broken WAV file shows only when read).
    for (const std::string& refused : {broken, notWav}) {
        const size_t alertsBefore = alertMessages().size();
        ASSERT_TRUE(drop(refused)) << refused;
        EXPECT_EQ(source.status[1] & 1, refused == notWav ? 0 : 1) << refused << ": the hover's answer";
        EXPECT_EQ(source.finished[1] & 1, 0) << refused << ": not accepted";
        EXPECT_FALSE(hintShown()) << refused;
        const std::vector<std::string> said = alertMessages();
        ASSERT_EQ(alertsBefore + 1, said.size()) << refused;
        EXPECT_NE(said.back().find("\"" + refused + "\""), std::string::npos) << said.back();
        EXPECT_NE(banner().find(said.back()), std::string::npos) << banner();
        EXPECT_EQ(pad, evalIn(e, sampleOfRegion)) << refused;
    }

    // The WAV file: the region plays it and the waveform shows it.
    ASSERT_TRUE(drop(good));
    EXPECT_EQ(source.status[1] & 1, 1) << "the hover's answer";
    EXPECT_EQ(source.finished[1] & 1, 1) << "the drop was taken";
    EXPECT_FALSE(hintShown());
    EXPECT_EQ(good, evalIn(e, sampleOfRegion));
    {
        UIContext::Guard ui;
        ASSERT_NE(nullptr, view->getShownProvider());
        EXPECT_EQ(48000u, view->getShownProvider()->getNumberOfSamples());
        EXPECT_EQ("Sine 880", view->scriptGetWaveformName(0));
    }
    ASSERT_TRUE(pumpUntil(settled));
    EXPECT_NE(before, pixelsOf(child, viewRect)) << "the waveform on screen did not change";
    // Rendered as an offline host: the sampler waits for its reads, so what
    // is heard does not depend on how busy the machine is.
    host.processLevel = kVstProcessLevelOffline;
    noteOn(e, 60);
    const auto heard = render(e, 60, 512);
    const std::vector<float> held = TestSupport::slice(heard[0], 12000, 8192);
    EXPECT_NEAR(TestSupport::dominantFrequency(held, 48000.0), 880.0, 10.0);
    EXPECT_GT(TestSupport::rms(held), 0.01);

    // Under the waveform, which keys and velocities play the file now: on a
    // preset of several regions the first region's, until the next preset.
    auto played = [&] {
        return evalIn(e, "var p = window.getControls('dropPlayed')[0]; p.visible ? p.text : '(hidden)'");
    };
    EXPECT_EQ("PLAYS ON EVERY KEY, EVERY VELOCITY", played()) << "the pad's one region";
    {
        UIContext::Guard ui;
        ASSERT_TRUE(engine->loadInstrumentState("Sampled Keys.vykp", engine->getProject()->getExpansions().at(0), false));
    }
    EXPECT_TRUE(pumpUntil([&] { return played() == "(hidden)"; })) << "the editor answers the load at its next tick";
    ASSERT_GT(std::stoi(evalIn(e, "plugin.getModule('osc1').numRegions")), 1);
    ASSERT_TRUE(drop(good));
    const char* names[] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    auto region = [&](const char* what) { return std::stoi(evalIn(e, "plugin.getModule('osc1').getRegion(0)." + std::string(what))); };
    auto note = [&](int key) { return std::string(names[key % 12]) + std::to_string(key / 12 - 1); };
    const int lowKey = region("lowKey"), highKey = region("highKey");
    const int lowVelocity = region("lowVelocity"), highVelocity = region("highVelocity");
    ASSERT_FALSE(lowKey == 0 && highKey == 127 && lowVelocity == 0 && highVelocity == 127);
    const std::string keys = lowKey == 0 && highKey == 127 ? "EVERY KEY" : "KEYS " + note(lowKey) + " TO " + note(highKey);
    const std::string velocities = lowVelocity == 0 && highVelocity == 127
                                       ? "EVERY VELOCITY"
                                       : "VELOCITY " + std::to_string(lowVelocity) + " TO " + std::to_string(highVelocity);
    EXPECT_EQ("PLAYS ON " + keys + ", " + velocities, played());

    // A preset without a sampler refuses the file, naming it.
    {
        UIContext::Guard ui;
        ASSERT_TRUE(engine->loadInstrumentState("Poly Pad.vykp", engine->getProject()->getExpansions().at(0), false));
    }
    const size_t alertsBefore = alertMessages().size();
    ASSERT_TRUE(drop(good));
    EXPECT_EQ(source.status[1] & 1, 0) << "the hover's answer: no sampler";
    EXPECT_EQ(source.finished[1] & 1, 0) << "not accepted";
    ASSERT_EQ(alertsBefore + 1, alertMessages().size());
    EXPECT_NE(alertMessages().back().find("no sampler"), std::string::npos) << alertMessages().back();
    EXPECT_NE(alertMessages().back().find("\"" + good + "\""), std::string::npos) << alertMessages().back();
    EXPECT_NE(banner().find(alertMessages().back()), std::string::npos) << banner();

    XDestroyWindow(x, sourceWindow);
    dispatch(e, effEditClose);
    closeHostWindow(hostWindow);
    XSync(x, False);
    close(e);
}


// The waveform drawn on screen: the pixels of the view, inside its border
// and below the waveform's name, that are not the view's background (ink).
int curvePixels(const std::vector<unsigned long>& pixels, const CRect& view) {
    const int w = int(view.getWidth()), h = int(view.getHeight());
    int drawn = 0;
    for (int py = 18; py < h - 3; ++py)
        for (int px = 3; px < w - 3; ++px) {
            const unsigned long p = pixels[size_t(py * w + px)];
            const int r = int((p >> 16) & 0xff), g = int((p >> 8) & 0xff), b = int(p & 0xff);
            if (std::abs(r - 0x1E) + std::abs(g - 0x1A) + std::abs(b - 0x22) > 24) ++drawn;
        }
    return drawn;
}

// A WAV file dropped on the waveform of Sampled Keys is drawn there, with
// the pointer still over the view as it is after a drop, and so is the next
// preset's waveform, loaded with the pointer there and then moved away: the
// view never falls back to the waveform's name alone.
TEST_F(GuiEditorWindowTest, ADroppedSampleIsDrawnAndSoIsTheNextPresetsWaveform) {
    const std::string dropped = root() + "/My Samples/Two Tones.wav";
    dir.write("My Samples/.keep", "");
    const TestSupport::Wav tone = TestSupport::sineWav(220.0, 44100, 44100 * 3, 0.8f);
    TestSupport::Wav stereo;
    stereo.sampleRate = 44100;
    stereo.channels = 2;
    for (float v : tone.interleaved) {
        stereo.interleaved.push_back(v);
        stereo.interleaved.push_back(-0.5f * v);
    }
    TestSupport::writeWav(dropped, stereo);
    ASSERT_NO_FATAL_FAILURE(openOnPreset("Sampled Keys.vykp"));
    if (IsSkipped()) return;
    auto* view = onlyItem<Vyk::CustomWaveformDisplayer>("waveView");
    ASSERT_NE(nullptr, view);
    CRect viewRect;
    {
        UIContext::Guard ui;
        viewRect = inFrame(view);
    }
    const int overX = int(viewRect.getCenter().x), overY = int(viewRect.getCenter().y);
    auto drawn = [&] {
        clock.advance(100);
        EXPECT_TRUE(pumpUntil([&] { return frame->getInvalidRect().isEmpty(); }));
        return curvePixels(pixelsOf(child, viewRect), viewRect);
    };
    const std::vector<unsigned long> keys = pixelsOf(child, viewRect);

    const Window sourceWindow = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 10, 10, 0, 0, 0);
    TestSupport::XdndDragSource source(x, sourceWindow);
    int rootX = 0, rootY = 0;
    Window under = 0;
    XTranslateCoordinates(x, child, DefaultRootWindow(x), overX, overY, &rootX, &rootY, &under);
    source.list = TestSupport::fileUri(dropped) + "\r\n";
    source.send(child, "XdndEnter", 5L << 24, long(source.uriList), 0, 0);
    source.send(child, "XdndPosition", 0, (long(rootX) << 16) | rootY, CurrentTime, 0);
    ASSERT_TRUE(pumpUntil([&] {
        source.serve();
        return !source.status.empty();
    }));
    source.send(child, "XdndDrop", 0, CurrentTime, 0, 0);
    // The pointer, released over the view, moves there.
    xDisplay->pointer(child, MotionNotify, overX, overY, 0, 5000);
    ASSERT_TRUE(pumpUntil([&] {
        source.serve();
        return !source.finished.empty();
    }));
    ASSERT_EQ(source.finished[1] & 1, 1) << "the drop was taken";
    xDisplay->pointer(child, MotionNotify, overX + 1, overY, 0, 5020);
    const int droppedDrawn = drawn();
    {
        UIContext::Guard ui;
        ASSERT_NE(nullptr, view->getShownProvider());
        EXPECT_EQ(stereo.interleaved.size(), view->getShownProvider()->getNumberOfSamples());
    }
    EXPECT_GT(droppedDrawn, 2000) << "the dropped sample's curve is not on screen";
    EXPECT_NE(keys, pixelsOf(child, viewRect));

    // Poly Pad, loaded with the pointer over the view, then the pointer gone.
    {
        UIContext::Guard ui;
        ASSERT_TRUE(engine->loadInstrumentState("Poly Pad.vykp", engine->getProject()->getExpansions().at(0), false));
    }
    EXPECT_GT(drawn(), 2000) << "Poly Pad's curve is not on screen with the pointer over it";
    xDisplay->pointer(child, MotionNotify, 2, 2, 0, 6000);
    EXPECT_GT(drawn(), 2000) << "Poly Pad's curve is not on screen after the pointer left";

    XDestroyWindow(x, sourceWindow);
    dispatch(e, effEditClose);
    closeHostWindow(hostWindow);
    XSync(x, False);
    close(e);
}

// Clicks on a knob and on a fader of the shipped editor, sent as the X
// server delivers them; the host hears a gesture (begin, the value, end)
// only for a click that changes the value. A Control-click away from the
// default sets it in one gesture; a second Control-click, at the default,
// sends nothing. A double-click, the pointer still: the fader's first click
// jumps it to the pointer (one gesture), the second click changes nothing
// and sends nothing; the knob's clicks move nothing and send nothing. A
// drag of a knob at the top of its range further up changes nothing and
// sends nothing. No empty gestures for the host's undo list.
TEST_F(GuiEditorWindowTest, OnlyClicksThatChangeTheValueSendTheHostAGesture) {
    // What the host heard, in order: "begin 1, value 1 0.750000, end 1".
    auto said = [](const std::vector<Host::Gesture>& gestures) {
        std::string text;
        for (const Host::Gesture& g : gestures) {
            if (!text.empty()) text += ", ";
            const std::string index = std::to_string(g.index);
            text += g.opcode == audioMasterBeginEdit ? "begin " + index
                    : g.opcode == audioMasterEndEdit ? "end " + index
                    : g.opcode == audioMasterAutomate ? "value " + index + " " + std::to_string(g.value)
                                                      : "opcode " + std::to_string(g.opcode);
        }
        return text;
    };
    auto oneGesture = [](int index, float value) {
        const std::string i = std::to_string(index);
        return "begin " + i + ", value " + i + " " + std::to_string(value) + ", end " + i;
    };
    ASSERT_NO_FATAL_FAILURE(openOnPreset("Poly Pad.vykp"));
    if (IsSkipped()) return;
    const auto& table = engine->getProject()->getParameters();
    Time t = 1000;
    // Sends the events, then one behind them, and waits until the editor
    // has read that last one: whatever the clicks sent the host, it has.
    auto sendAndSettle = [&](const std::vector<std::pair<int, std::pair<int, int>>>& events, unsigned int state,
                             int cx, int cy) {
        for (const auto& [type, gap] : events) {
            t += Time(gap.first);
            xDisplay->pointer(child, type, cx, cy + gap.second, state | (type == ButtonPress ? 0u : unsigned(Button1Mask)),
                              t);
        }
        xDisplay->pointer(child, MotionNotify, 2, 2, 0, t += 1000);
        EXPECT_TRUE(pumpUntil([&] { return frame->getCurrentMouseLocation() == CPoint(2, 2); }));
        EXPECT_TRUE(pumpUntil([&] { return frame->getInvalidRect().isEmpty(); }));
    };
    struct Row {
        const char* id;
        const char* control;  // the skin name of its knob or fader
        bool jumpsToThePointer;
    };
    for (const Row& row : {Row{"cutoff", "filterKnob", false}, Row{"masterVolume", "levelFader", true}}) {
        SCOPED_TRACE(row.id);
        const int index = table.findParameterById(row.id);
        ASSERT_GE(index, 0);
        CRect at;
        CControl* control = nullptr;
        float byDefault = 0.f;
        {
            UIContext::Guard ui;
            Vyk::VykFrontEndPluginUI* front = editor->getFrontEndEditor()->getUI();
            byDefault = front->getDefaultParameterValue(index);
            for (CControl* c : front->getBoundControls(index))
                if (auto* item = dynamic_cast<Corvane::CustomPanelItem*>(c); item && item->getName() == row.control) {
                    at = inFrame(c);
                    control = c;
                }
        }
        ASSERT_NE(control, nullptr);
        const int cx = int(at.getCenter().x), cy = int(at.getCenter().y);
        // Away from the default first, as the preset may hold it; the
        // control shows it before the clicks.
        const float away = byDefault > 0.5f ? 0.2f : 0.9f;
        e->setParameter(e, index, away);
        ASSERT_TRUE(pumpUntil([&] { return control->getValue() == away && frame->getInvalidRect().isEmpty(); }));
        ASSERT_NE(e->getParameter(e, index), byDefault);

        host.clearGestures();
        sendAndSettle({{ButtonPress, {0, 0}}, {ButtonRelease, {20, 0}}}, ControlMask, cx, cy);
        EXPECT_EQ(said(host.gestures()), oneGesture(index, byDefault)) << "Control-click away from the default";
        EXPECT_FLOAT_EQ(e->getParameter(e, index), byDefault);

        host.clearGestures();
        sendAndSettle({{ButtonPress, {0, 0}}, {ButtonRelease, {20, 0}}}, ControlMask, cx, cy);
        EXPECT_EQ(said(host.gestures()), "") << "Control-click at the default";
        EXPECT_FLOAT_EQ(e->getParameter(e, index), byDefault);

        host.clearGestures();
        sendAndSettle({{ButtonPress, {0, 0}}, {ButtonRelease, {50, 0}}, {ButtonPress, {100, 0}},
                       {ButtonRelease, {50, 0}}},
                      0, cx, cy);
        const float now = e->getParameter(e, index);
        EXPECT_EQ(said(host.gestures()), row.jumpsToThePointer ? oneGesture(index, now) : "")
            << "a double-click, the pointer still";
        if (!row.jumpsToThePointer) {
            EXPECT_FLOAT_EQ(now, byDefault);
        }
    }

    // The cutoff knob at the top of its range, dragged further up.
    const int cutoff = table.findParameterById("cutoff");
    CRect knob;
    CControl* knobControl = nullptr;
    {
        UIContext::Guard ui;
        for (CControl* c : editor->getFrontEndEditor()->getUI()->getBoundControls(cutoff))
            if (auto* item = dynamic_cast<Corvane::CustomPanelItem*>(c); item && item->getName() == "filterKnob") {
                knob = inFrame(c);
                knobControl = c;
            }
    }
    ASSERT_NE(knobControl, nullptr);
    e->setParameter(e, cutoff, 1.f);
    ASSERT_TRUE(pumpUntil([&] { return knobControl->getValue() == 1.f && frame->getInvalidRect().isEmpty(); }));
    host.clearGestures();
    sendAndSettle({{ButtonPress, {0, 0}}, {MotionNotify, {30, -5}}, {MotionNotify, {30, -12}},
                   {ButtonRelease, {30, -12}}},
                  0, int(knob.getCenter().x), int(knob.getCenter().y));
    EXPECT_EQ(said(host.gestures()), "") << "a drag past the top";
    EXPECT_EQ(e->getParameter(e, cutoff), 1.f);

    dispatch(e, effEditClose);
    closeHostWindow(hostWindow);
    XSync(x, False);
    close(e);
}

}  // namespace
