// The shipped editor on every content preset: each control bound to a host
// parameter either changes the rendered sound when it moves, or is shown
// inactive (dimmed, deaf to the mouse), and then moving it changes nothing;
// every host parameter shows a text. Offscreen frame, real presets with
// their generated samples.
#include "EngineFixture.h"
#include "PresetContent.h"
#include "support/Sanitizers.h"

#include "src/products/vykEngine/VykProject.h"
#include "src/products/vykEngine/VykProjectParameters.h"
#include "src/products/vykEngine/ui/frontEndEditor/FrontEndEditor.h"
#include "src/products/vykEngine/ui/frontEndEditor/VykFrontEndPluginUI.h"
#include "src/vstkit/audioDsp/RandomGenerator.h"
#include "vstguicontrols/controls/customPanel/customParameterDisplayer.h"

#include "platform/vstgui/cframe.h"
#include "platform/vstgui/uicontext.h"

#include <Poco/Process.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

using namespace EngineProductTest;

namespace {

class RenderEditorControls : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        copyFolderContent();
        Poco::ProcessHandle generator = Poco::Process::launch(TestSupport::binaryDir() + "/bin/sample-gen",
                                                              Poco::Process::Args{mainContent()});
        ASSERT_EQ(generator.wait(), 0) << "the samples could not be made";
        // Rendered as a host renders offline: a sampler waits for its disk
        // reads instead of playing silence where a render faster than real
        // time outruns its streaming, so one setting sounds the same each time.
        host.processLevel = kVstProcessLevelOffline;
        e = create();
        start(e);
        engine = engineOf(e);
        clock.advance(1100);  // the initial preset
        auto* editor = dynamic_cast<Vyk::EngineEditor*>(engine->getEditor());
        ASSERT_NE(editor, nullptr);
        editor->setPlatformType(VSTGUI::PlatformType::kOffscreen);
        ASSERT_NE(dispatch(e, effEditOpen), 0);
        VSTGUI::UIContext::Guard ui;
        this->ui = editor->getFrontEndEditor() ? editor->getFrontEndEditor()->getUI() : nullptr;
        ASSERT_NE(this->ui, nullptr);
    }
    void TearDown() override {
        if (e) {
            dispatch(e, effEditClose);
            close(e);
        }
        EngineTest::TearDown();
    }
    // The preset, loaded anew, with one host parameter set as a host's audio
    // thread sets it: two notes (a low one for the drum kit) held 1.5 s, then
    // two short ones (0.15 s: a drum hit) and 0.5 s of their release. The voices' random draws start where they
    // started before, and the instance is rendered silent afterwards: one
    // setting sounds the same each time.
    std::vector<float> play(const std::string& preset, int index, float value) {
        requestPreset(engine, preset);
        clock.advance(200);
        std::thread audio([&] { e->setParameter(e, index, value); });
        audio.join();
        RandomGenerator::randseed = 568731u;
        std::vector<float> out;
        for (const auto& [first, blocks] : std::vector<std::pair<std::vector<Midi>, int>>{
                 {{{0x90, 36, 100, 0}, {0x90, 60, 100, 0}}, 282},
                 {{{0x80, 36, 0, 0}, {0x80, 60, 0, 0}, {0x90, 38, 100, 0}, {0x90, 64, 100, 0}}, 28},
                 {{{0x80, 38, 0, 0}, {0x80, 64, 0, 0}}, 94}}) {
            const std::vector<float> part = render(e, blocks, 256, nullptr, first)[0];
            out.insert(out.end(), part.begin(), part.end());
        }
        for (int second = 0; second < 60; ++second) {
            const std::vector<float> rest = render(e, 188, 256)[0];
            if (rms(rest, rest.size() - 4800, rest.size()) < 1e-6) break;
        }
        return out;
    }
    // How far two renderings lie apart, relative to their level.
    static double apart(const std::vector<float>& a, const std::vector<float>& b) {
        double difference = 0, level = 0;
        for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
            difference += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
            level += double(a[i]) * a[i] + double(b[i]) * b[i];
        }
        return level > 0 ? std::sqrt(difference / level) : 0.0;
    }
    std::string display(int index) {
        char text[256] = {};
        dispatch(e, effGetParamDisplay, index, 0, text);
        return text;
    }

    AEffect* e = nullptr;
    Vyk::EngineVst* engine = nullptr;
    Vyk::VykFrontEndPluginUI* ui = nullptr;
};

TEST_F(RenderEditorControls, EveryControlChangesTheSoundOrIsShownInactiveOnEveryPreset) {
    std::vector<std::string> presets;
    for (const auto& entry : std::filesystem::directory_iterator(mainContent() + "/presets"))
        if (entry.path().extension() == ".vykp") presets.push_back(entry.path().filename().string());
    ASSERT_EQ(presets.size(), 17u);
    std::sort(presets.begin(), presets.end());
    // Under ThreadSanitizer the walk takes minutes a preset; what it sees
    // there (a host's audio thread setting each parameter) is alike on every
    // preset, so one will do.
    if (PLUMROSE_TEST_TSAN) presets.resize(1);
    const int macro1 = engine->getProject()->getParameters().findParameterById("macro1");
    const int vibrato = engine->getProject()->getParameters().findParameterById("vibratoRate");
    for (const std::string& preset : presets) {
        SCOPED_TRACE(preset);
        requestPreset(engine, preset);
        clock.advance(200);  // the editor hears of the load on its next tick
        for (int index = 0; index < e->numParams; ++index) {
            const std::string shown = display(index);
            SCOPED_TRACE("parameter " + std::to_string(index) + " shows \"" + shown + "\"");
            EXPECT_FALSE(shown.empty());
            int controls = 0, inactive = 0;
            {
                VSTGUI::UIContext::Guard guard;
                // The views that move the parameter (the XY pad binds one
                // stand-in control per axis, outside the view tree; the pad
                // itself is checked below).
                for (VSTGUI::CControl* c : ui->getBoundControls(index)) {
                    if (dynamic_cast<Corvane::CustomParameterDisplayer*>(c) || !c->getParentView()) continue;
                    ++controls;
                    inactive += c->getAlphaValue() < 1.f && !c->getMouseEnabled();
                }
            }
            if (controls == 0) continue;
            EXPECT_TRUE(inactive == 0 || inactive == controls) << inactive << " of " << controls << " dimmed";
            const std::vector<float> low = play(preset, index, 0.1f), high = play(preset, index, 0.9f);
            EXPECT_LT(apart(low, play(preset, index, 0.1f)), 1e-4) << "one setting sounds two ways";
            const double moved = apart(low, high);
            if (inactive > 0)
                EXPECT_LT(moved, 1e-4) << "dimmed, yet it changes the sound";
            else
                EXPECT_GT(moved, 0.003) << "moving it changes the sound (by 50 dB below the sound at least)";
        }
        // The macro reset acts while a macro knob does; the XY pad where
        // there is a vibrato. Each is dimmed elsewhere.
        VSTGUI::UIContext::Guard guard;
        bool anyMacro = false;
        for (int m = macro1; m < macro1 + 4; ++m)
            for (VSTGUI::CControl* c : ui->getBoundControls(m))
                anyMacro = anyMacro || (c->getParentView() && c->getMouseEnabled() &&
                                        !dynamic_cast<Corvane::CustomParameterDisplayer*>(c));
        for (const auto& [item, acts] : {std::pair<std::string, bool>{"macroReset", anyMacro},
                                         {"vibratoPad", display(vibrato) != "-"}}) {
            const auto found = ui->findControls(item);
            ASSERT_EQ(found.size(), 1u);
            VSTGUI::CView* view = found[0]->itemView();
            EXPECT_EQ(view->getMouseEnabled(), acts) << item;
            EXPECT_EQ(view->getAlphaValue() == 1.f, acts) << item;
        }
    }
    EXPECT_EQ(alerts->count(), 0u);
}

}  // namespace
