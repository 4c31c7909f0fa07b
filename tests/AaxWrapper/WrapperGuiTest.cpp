// The GUI object around a probe plug-in with an editor: initialisation,
// opening in the host's native view, idle, size, resize requests, draw,
// highlights and clicks handed to the host.
#include "WrapperFixture.h"

using namespace AaxWrapperTest;

namespace {

// Tests call instance() first, which sets the probe pointer that editor() and callsOf()
// dereference, and then open the GUI on the view handle. What the plug-in received is read from
// the probe and its editor, what the host received from the instance.
class WrapperGuiTest : public WrapperTest {
protected:
    void SetUp() override {
        // The base version must run first: it resets all settings and would wipe out hasEditor if
        // it came second.
        WrapperTest::SetUp();
        AaxProbe::settings().hasEditor = true;
    }
    AaxProbe::ProbeEditor* editor() const { return static_cast<AaxProbe::ProbeEditor*>(probe->getEditor()); }
    // Returns copies in call order. The probe's list also holds the start-up calls, so a test that
    // counts its own must clear the list beforehand.
    std::vector<AaxProbe::DispatchCall> callsOf(VstInt32 opcode) const {
        std::vector<AaxProbe::DispatchCall> found;
        for (const auto& c : probe->calls)
            if (c.opcode == opcode) found.push_back(c);
        return found;
    }
    // An arbitrary non-null handle; the tests only compare it with what the editor was opened on.
    void* const view = reinterpret_cast<void*>(uintptr_t(0x5a5a));
};

class NoParameters : public AAX_IHostContext {
public:
    AAX_IEffectParameters* GetEffectParameters() override { return nullptr; }
};

}  // namespace

TEST_F(WrapperGuiTest, InitialisationNeedsTheHostsParametersObject) {
    VST2AAX_GUI gui;
    EXPECT_EQ(AAX_ERROR_NOT_INITIALIZED, gui.Initialize(nullptr));
    NoParameters none;
    // A missing context and a context without a parameters object are told apart by their error
    // codes.
    EXPECT_EQ(AAX_ERROR_NULL_OBJECT, gui.Initialize(&none));
    AAX_Point size;
    EXPECT_EQ(AAX_ERROR_NULL_OBJECT, gui.GetViewSize(&size));
    // The idle timer succeeds as a no-op on a GUI that was never initialised, whereas asking for
    // its size is an error.
    EXPECT_EQ(AAX_SUCCESS, gui.TimerWakeup());
}

TEST_F(WrapperGuiTest, TheEditorOpensInTheNativeViewIdlesAndCloses) {
    auto made = instance();
    ASSERT_EQ(AAX_SUCCESS, made->openGui(view));
    auto* wrapper = dynamic_cast<VST2AAX_Parameters*>(made->parameters());
    EXPECT_EQ(made->gui(), wrapper->gui());
    EXPECT_EQ(1, editor()->opens);
    EXPECT_EQ(view, editor()->openedOn);
    made->gui()->TimerWakeup();
    made->gui()->TimerWakeup();
    EXPECT_EQ(2, editor()->idles);
    AAX_Point size;
    ASSERT_EQ(AAX_SUCCESS, made->gui()->GetViewSize(&size));
    EXPECT_EQ(200.0f, size.horz);
    EXPECT_EQ(100.0f, size.vert);

    // The plug-in asks for a new size: the host's view follows the editor.
    editor()->area = ERect{0, 0, 150, 320};
    // ERect lists top, left, bottom, right, so the new area is 320 wide and 150 high. The callback
    // takes the width as index and the height as value.
    audioMaster(probe->getAeffect(), audioMasterSizeWindow, 320, 150, nullptr, 0.0f);
    ASSERT_EQ(1u, made->viewSizes.size());
    EXPECT_EQ(320.0f, made->viewSizes[0].horz);
    EXPECT_EQ(150.0f, made->viewSizes[0].vert);

    made->closeGui();
    EXPECT_EQ(1, editor()->closes);
    // Closing also clears the parameters object's link to the GUI, which is why the resize below
    // finds nothing to do.
    EXPECT_EQ(nullptr, wrapper->gui());
    EXPECT_EQ(AAX_SUCCESS, wrapper->ResizeEditor()) << "no GUI: nothing happens";
}

TEST_F(WrapperGuiTest, AViewThatIsNotNativeOpensNoEditor) {
    auto made = instance();
    // Opening still succeeds for a foreign container type; the editor is just left out, and with
    // it the idle and close calls.
    ASSERT_EQ(AAX_SUCCESS, made->openGui(view, AAX_eViewContainer_Type_NULL));
    EXPECT_EQ(0, editor()->opens);
    made->gui()->TimerWakeup();
    EXPECT_EQ(0, editor()->idles);
    made->closeGui();
    EXPECT_EQ(0, editor()->closes);
    ASSERT_EQ(AAX_SUCCESS, made->openGui(nullptr));
    EXPECT_EQ(0, editor()->opens) << "a native view without handle";
}

TEST_F(WrapperGuiTest, DrawAndHighlightReachThePlugin) {
    auto made = instance();
    ASSERT_EQ(AAX_SUCCESS, made->openGui(view));
    // Drops the calls made while starting and opening, so the counts below cover this test's
    // actions alone.
    probe->calls.clear();
    AAX_Rect area;
    area.top = 10;
    area.left = 20;
    area.width = 300;
    // 40000 is above 32767, the largest signed 16-bit value. Only the arrival of the call is
    // checked, not its rectangle.
    area.height = 40000;  // past 16 bits
    made->gui()->Draw(&area);
    ASSERT_EQ(1u, callsOf(16).size());

    made->gui()->SetControlHighlightInfo("ctl0002", true, 5);
    made->gui()->SetControlHighlightInfo("ctl0001", false, 2);
    const auto highlights = callsOf(effVendorSpecific);
    ASSERT_EQ(2u, highlights.size());
    EXPECT_EQ(VstInt32(0x76326130), highlights[0].index);
    EXPECT_EQ(2, highlights[0].value);
    // The highlight state and the colour share one number: 256 for "on" plus colour 5 gives 261,
    // while "off" with colour 2 is plain 2. The parameter's position travels in value.
    EXPECT_EQ(261.0f, highlights[0].opt);
    EXPECT_EQ(1, highlights[1].value);
    EXPECT_EQ(2.0f, highlights[1].opt);
}

TEST_F(WrapperGuiTest, ClicksGoToTheHostsParameterHandling) {
    auto made = instance();
    ASSERT_EQ(AAX_SUCCESS, made->openGui(view));
    auto* wrapper = dynamic_cast<VST2AAX_Parameters*>(made->parameters());
    made->mouseDownAccepts = {"ctl0000"};
    made->mouseUpAccepts = {"ctl0001"};
    struct Case {
        int32_t index;
        bool taken;
    };
    // Index 0 is taken on mouse down and 1 on mouse up, so either is enough. Index 2 exists but
    // the host accepts neither; 3, -1 and 99 name no plug-in parameter.
    const Case cases[] = {{0, true}, {1, true}, {2, false}, {3, false}, {-1, false}, {99, false}};
    for (const Case& c : cases) EXPECT_EQ(c.taken, wrapper->HandleClick(c.index)) << "index " << c.index;
    made->closeGui();
    // The host would still accept "ctl0000", so the refusal comes from the closed GUI.
    EXPECT_FALSE(wrapper->HandleClick(0)) << "no GUI";
}

TEST_F(WrapperGuiTest, ReleasingTheParametersFirstClosesTheEditor) {
    auto made = instance();
    ASSERT_EQ(AAX_SUCCESS, made->openGui(view));
    VST2AAX_GUI* gui = dynamic_cast<VST2AAX_GUI*>(made->gui());
    ASSERT_NE(nullptr, gui);
    EXPECT_TRUE(gui->editorOpen());
    // The host releases the instance while the view is still up.
    made->releaseParameters();
    // The GUI object outlives the parameters object here, but its editor must already be closed,
    // because the plug-in behind it goes with the parameters.
    EXPECT_FALSE(gui->editorOpen());
}
