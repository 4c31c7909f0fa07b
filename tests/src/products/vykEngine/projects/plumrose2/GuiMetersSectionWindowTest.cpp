// The content's meters section in a real X11 window (a child of the host's
// window, as hosts open editors): the layer meter's lit bar shows on screen
// while a note plays, and a mouse drag sent to the window over the vibrato
// pad reaches the host as two edit gestures with their automation. Runs under
// an X server of the tests' own (Xvfb), shared by the window tests of the
// process.
// Every wait is a bounded pump of the run loop and the X connection.
#include "EngineFixture.h"
#include "PresetContent.h"
#include "support/Eventually.h"

#include "src/products/vykEngine/VykProject.h"
#include "src/products/vykEngine/VykProjectParameters.h"
#include "src/products/vykEngine/ui/frontEndEditor/FrontEndEditor.h"
#include "src/products/vykEngine/ui/frontEndEditor/VykFrontEndPluginUI.h"
#include "src/products/vykEngine/ui/vykCustomFrontEndItems/CustomChannelVuMeter.h"
#include "src/products/vykEngine/ui/vykCustomFrontEndItems/CustomXYPad.h"

#include "platform/vstgui/cframe.h"
#include "platform/vstgui/uicontext.h"
// After gtest: X11 defines names gtest uses.
#include "support/X11TestDisplay.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

using namespace EngineProductTest;
using namespace VSTGUI;

namespace {

constexpr unsigned char kNote = 57;

class GuiMetersSectionWindow : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        xDisplay = std::make_unique<TestSupport::X11TestDisplay>();
        if (!xDisplay->ready())
            GTEST_SKIP() << xDisplay->whyNot();
        x = xDisplay->user;
        copyFolderContent();
        effect = create();
        start(effect);
        clock.advance(1100);  // the initial preset
        ERect* r = nullptr;
        ASSERT_EQ(1, dispatch(effect, effEditGetRect, 0, 0, &r));
        const int width = r->right - r->left, height = r->bottom - r->top;
        if (DisplayWidth(x, DefaultScreen(x)) < width || DisplayHeight(x, DefaultScreen(x)) < height)
            GTEST_SKIP() << "the screen is smaller than the editor";
        hostWindow = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, unsigned(width), unsigned(height), 0, 0, 0);
        XMapWindow(x, hostWindow);
        XSync(x, False);
        ASSERT_EQ(1, dispatch(effect, effEditOpen, 0, 0, reinterpret_cast<void*>(hostWindow)));
        auto* editor = dynamic_cast<Vyk::EngineEditor*>(engineOf(effect)->getEditor());
        ASSERT_NE(nullptr, editor);
        UIContext::Guard ui;
        frame = editor->getFrame();
        ASSERT_NE(nullptr, frame);
        child = Window(frame->getPlatformFrame()->nativeWindow());
        Vyk::VykFrontEndPluginUI* front = editor->getFrontEndEditor() ? editor->getFrontEndEditor()->getUI() : nullptr;
        ASSERT_NE(nullptr, front);
        ASSERT_EQ(1u, front->findControls("layerMeter").size());
        ASSERT_EQ(1u, front->findControls("vibratoPad").size());
        meter = dynamic_cast<Vyk::CustomChannelVuMeter*>(front->findControls("layerMeter")[0]);
        pad = dynamic_cast<Vyk::CustomXYPad*>(front->findControls("vibratoPad")[0]);
        ASSERT_TRUE(meter && pad);
    }
    void TearDown() override {
        if (effect) {
            dispatch(effect, effEditClose);
            close(effect);
        }
        if (x && hostWindow)
            XDestroyWindow(x, hostWindow);
        xDisplay.reset();
        EngineTest::TearDown();
    }
    // Lets the run loop and the X server work (the window reads its events
    // and redraws on the run loop's timer) until done, 300 rounds of 20 ms
    // at most. While `playing`, each round first renders its 20 ms of audio,
    // so that the meters see sound at every tick, as in a host.
    template <typename Done>
    bool pumpUntil(Done done) {
        for (int i = 0; i < TestSupport::hangGuardSteps(std::chrono::milliseconds(20)); ++i) {
            if (playing)
                render(effect, 2, 480);
            XSync(x, False);
            TestSupport::X11TestDisplay::syncToolkit();
            clock.advance(20);
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
    bool drawn() {
        UIContext::Guard ui;
        return frame->getInvalidRect().isEmpty();
    }
    // Rows of the meter's bar on screen that show a lit segment colour
    // (green, yellow or red, sampled down its middle column), counted from
    // the bottom; -1 when a lit row sits above an unlit one.
    int litRowsOnScreen() {
        CRect r;
        {
            UIContext::Guard ui;
            r = meter->getViewSize();
        }
        XImage* shot = XGetImage(x, child, int(r.left), int(r.top), unsigned(r.getWidth()), unsigned(r.getHeight()),
                                 AllPlanes, ZPixmap);
        if (!shot)
            return -2;
        int lit = 0;
        bool unlitSeen = false, outOfOrder = false;
        for (int row = int(r.getHeight()) - 2; row >= 1; --row) {
            const unsigned long p = XGetPixel(shot, int(r.getWidth()) / 2, row);
            const int red = int((p >> 16) & 0xff), green = int((p >> 8) & 0xff);
            const bool isLit = red > 80 || green > 80;
            const bool isGap = red < 30 && green < 30;
            if (isGap)
                continue;
            if (isLit) {
                ++lit;
                outOfOrder |= unlitSeen;
            } else {
                unlitSeen = true;
            }
        }
        XDestroyImage(shot);
        return outOfOrder ? -1 : lit;
    }
    void send(int type, int px, int py, unsigned int state) {
        xDisplay->pointer(child, type, px, py, state, CurrentTime);
    }

    std::unique_ptr<TestSupport::X11TestDisplay> xDisplay;
    Display* x = nullptr;  // the host's connection
    Window hostWindow = 0;
    Window child = 0;
    AEffect* effect = nullptr;
    bool playing = false;
    CFrame* frame = nullptr;
    Vyk::CustomChannelVuMeter* meter = nullptr;
    Vyk::CustomXYPad* pad = nullptr;
};

TEST_F(GuiMetersSectionWindow, TheLayerMeterLightsUpOnScreenWhileANotePlays) {
    ASSERT_TRUE(pumpUntil([&] { return drawn(); }));
    EXPECT_EQ(0, litRowsOnScreen()) << "silence: the unlit bar";

    render(effect, 1, 480, nullptr, {{0x90, kNote, 110, 0}});
    playing = true;
    int rounds = 0;
    ASSERT_TRUE(pumpUntil([&] { return ++rounds > 25 && drawn(); })) << "half a second of the note, drawn";
    float shown = 0.f;
    {
        UIContext::Guard ui;
        shown = meter->getValue();
    }
    ASSERT_GT(shown, 0.f);
    const int lit = litRowsOnScreen();
    EXPECT_GT(lit, 0) << "the lit bar rises from the bottom";
    // Three of every four rows are segments; the edge is snapped to a pixel.
    EXPECT_NEAR(lit, shown * 118 * 0.75, 4) << "value " << shown;
}

TEST_F(GuiMetersSectionWindow, ADragOnThePadAutomatesVibratoRateAndDepth) {
    Vyk::EngineVst* engine = engineOf(effect);
    // A preset with a vibrato: elsewhere the pad is shown inactive.
    requestPreset(engine, "Vibrato Lead.vykp");
    ASSERT_TRUE(pumpUntil([&] {
        bool enabled = false;
        {
            UIContext::Guard ui;
            enabled = pad->getMouseEnabled();
        }
        return enabled && drawn();
    }));
    const int rate = engine->getProject()->getParameters().findParameterById("vibratoRate");
    const int depth = engine->getProject()->getParameters().findParameterById("vibratoDepth");
    ASSERT_GE(rate, 0);
    ASSERT_GE(depth, 0);
    // The pad's active area in the window: its skin's rectangle inside it.
    CRect area;
    {
        UIContext::Guard ui;
        const CRect p = pad->getViewSize();
        area = CRect(p.left + 7, p.top + 7, p.left + 7 + 134, p.top + 7 + 134);
    }
    host.clearGestures();
    const int toX = int(area.left + 67), toY = int(area.top + 33);  // half across, a quarter down
    send(ButtonPress, int(area.left + 20), int(area.top + 100), 0);
    send(MotionNotify, int(area.left + 40), int(area.top + 60), Button1Mask);
    send(MotionNotify, toX, toY, Button1Mask);
    send(ButtonRelease, toX, toY, Button1Mask);
    ASSERT_TRUE(pumpUntil([&] {
        const auto g = host.gestures();
        return !g.empty() && g.back().opcode == audioMasterEndEdit && g.back().index == depth;
    })) << "the drag's release ends both gestures";

    const std::vector<Host::Gesture> gestures = host.gestures();
    ASSERT_GE(gestures.size(), 4u);
    EXPECT_EQ((Host::Gesture{audioMasterBeginEdit, rate, 0.f}), gestures[0]);
    EXPECT_EQ((Host::Gesture{audioMasterBeginEdit, depth, 0.f}), gestures[1]);
    EXPECT_EQ((Host::Gesture{audioMasterEndEdit, rate, 0.f}), gestures[gestures.size() - 2]);
    float lastRate = -1.f, lastDepth = -1.f;
    int automations = 0;
    for (size_t i = 2; i + 2 < gestures.size(); ++i) {
        ASSERT_EQ(audioMasterAutomate, gestures[i].opcode) << i;
        (gestures[i].index == rate ? lastRate : lastDepth) = gestures[i].value;
        ++automations;
    }
    EXPECT_EQ(automations, 6) << "press and two moves, both axes each";
    EXPECT_FLOAT_EQ(lastRate, 0.5f);
    EXPECT_NEAR(lastDepth, 1.f - 33.f / 134.f, 1e-5) << "upward is deeper";
    EXPECT_FLOAT_EQ(effect->getParameter(effect, rate), 0.5f);
    EXPECT_NEAR(effect->getParameter(effect, depth), 1.f - 33.f / 134.f, 1e-5);
    // The hot spot is drawn where the drag ended.
    UIContext::Guard ui;
    EXPECT_EQ(pad->getHotSpotView()->getViewSize().getCenter() + pad->getViewSize().getTopLeft(), CPoint(toX, toY));
}

}  // namespace
