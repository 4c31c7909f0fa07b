// The product's editor is one more reader and writer of the one state the
// host reads and saves (the last load made, with every value set since), in
// a real X11 window under the X server the window tests of a process share:
// its answer to a rebuild for a new rate or block size, which comes at the
// UI timer's next tick, never puts the values of the instrument that still
// plays over those set on a load that waits for its content.
#include "src/products/vykEngine/VykInstrument.h"
#include "src/products/vykEngine/VykProject.h"
#include "src/products/vykEngine/VykProjectParameters.h"
#include "src/products/vykEngine/sampler/MultiSampleLoads.h"
#include "src/products/vykEngine/ui/frontEndEditor/FrontEndEditor.h"
#include "src/products/vykEngine/ui/frontEndEditor/VykFrontEndPluginUI.h"
#include "vstguicontrols/controls/customPanel/customParameterDisplayer.h"

#include "PresetContent.h"
#include "platform/vstgui/cframe.h"
#include "support/Process.h"
// After gtest: X11 defines names gtest uses.
#include "EngineWindowFixture.h"

#include <X11/Xlib.h>

#include <string>

using namespace EngineProductTest;
using namespace VSTGUI;

namespace {

class GuiEditorHostState : public EngineWindowTest {
protected:
    void SetUp() override {
        EngineWindowTest::SetUp();
        if (IsSkipped()) return;
        copyFolderContent();
        // The samples too: without them a sampler's load has nothing to
        // wait for.
        ASSERT_EQ(TestSupport::runProcess({TestSupport::binaryDir() + "/bin/sample-gen", mainContent()}).exitCode, 0);
    }

    static int indexOf(AEffect* e, const char* id) {
        return engineOf(e)->getProject()->getParameters().findParameterById(id);
    }
    // The value the editor's control of the parameter (not its value text)
    // shows; -1 without one.
    static float controlValue(Vyk::EngineEditor* editor, int index) {
        UIContext::Guard ui;
        for (CControl* c : editor->getFrontEndEditor()->getUI()->getBoundControls(index))
            if (!dynamic_cast<Corvane::CustomParameterDisplayer*>(c)) return c->getValue();
        return -1.0f;
    }
};

// The samplers' loading thread held (it begins no load), as a slow disk
// would hold it; resumed by release(), and whatever the test's end.
struct HeldSampleLoader {
    HeldSampleLoader() { Vyk::MultiSampleLoader::instance().pause(true); }
    ~HeldSampleLoader() { release(); }
    void release() { Vyk::MultiSampleLoader::instance().pause(false); }
};

// With the editor open, a suspend and a new rate or block size build the
// instrument that plays again, and the editor answers that at the next
// tick (its scripts hear whenPresetChanged, its controls are shown again).
// Meanwhile a preset whose samples are still on their way is chosen, and
// values are set on it: at the tick the values stay, in what the host
// reads, in the editor's controls, in the state saved and in the preset
// once its content is in, and a new instance given that state has them.
TEST_F(GuiEditorHostState, ValuesSetOnALoadThatWaitsStayThroughTheEditorsAnswerToANewFormat) {
    struct Change {
        const char* what;
        float rate;
        int frames;
    };
    const Change changes[] = {{"a new rate", 96000.0f, 512}, {"a new block size", 48000.0f, 256}};
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        AEffect* e = create();
        start(e);
        Vyk::EngineVst* engine = engineOf(e);
        requestPreset(engine, "Poly Pad.vykp");
        render(e, 4, 512);
        Window host = 0;
        Vyk::EngineEditor* editor = nullptr;
        openEditorIn(e, host, editor);
        if (IsSkipped() || HasFatalFailure()) return;
        const int volume = indexOf(e, "masterVolume"), sustain = indexOf(e, "sustain");
        ASSERT_GE(volume, 0);
        ASSERT_GE(sustain, 0);

        dispatch(e, effMainsChanged, 0, 0);
        dispatch(e, effSetSampleRate, 0, 0, nullptr, change.rate);
        dispatch(e, effSetBlockSize, 0, change.frames);
        HeldSampleLoader held;
        {
            UIContext::Guard ui;
            Vyk::PluginEvents::PresetLocation location(engine->getProject()->getMainContent(), "Sampled Pad.vykp");
            engine->getPluginEvents()->loadInstrumentState.notify(nullptr, location);
        }
        ASSERT_TRUE(engine->isLoadWaitingForContent());
        e->setParameter(e, volume, 0.3f);
        e->setParameter(e, sustain, 0.636f);
        const float volumeSet = e->getParameter(e, volume), sustainSet = e->getParameter(e, sustain);
        EXPECT_NEAR(volumeSet, 0.3f, 1e-6f);
        EXPECT_NEAR(sustainSet, 0.636f, 1e-6f);

        // The editor's answer, and its idle.
        clock.advance(100);
        dispatch(e, effEditIdle);
        ASSERT_TRUE(engine->isLoadWaitingForContent()) << "the load waits through the editor's answer";
        EXPECT_EQ(e->getParameter(e, volume), volumeSet);
        EXPECT_EQ(e->getParameter(e, sustain), sustainSet);
        EXPECT_EQ(controlValue(editor, volume), volumeSet) << "the editor's fader";
        EXPECT_EQ(controlValue(editor, sustain), sustainSet) << "the editor's knob";

        held.release();
        {
            UIContext::Guard ui;
            engine->finishLoadWaitingForContent();
        }
        clock.advance(100);
        dispatch(e, effEditIdle);
        EXPECT_EQ(engine->getCurrentInstrument()->getProgramName(), "Sampled Pad");
        EXPECT_EQ(e->getParameter(e, volume), volumeSet);
        EXPECT_EQ(e->getParameter(e, sustain), sustainSet);
        const std::string saved = chunkOf(e);
        dispatch(e, effEditClose);
        XDestroyWindow(x, host);
        XSync(x, False);
        close(e);

        AEffect* restored = create();
        start(restored);
        setChunk(restored, saved);
        {
            UIContext::Guard ui;
            engineOf(restored)->finishLoadWaitingForContent();
        }
        EXPECT_EQ(restored->getParameter(restored, volume), volumeSet) << "the state saved";
        EXPECT_EQ(restored->getParameter(restored, sustain), sustainSet) << "the state saved";
        close(restored);
    }
}

}  // namespace
