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
#include <random>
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
    // A new instance given `state`, its content in, with its editor open
    // offscreen (the session reopened); `restoredUI` its editor's UI, null
    // when it has none.
    AEffect* restoreWithEditor(const std::string& state, Vyk::VykFrontEndPluginUI*& restoredUI) {
        AEffect* restored = create();
        start(restored);
        setChunk(restored, state);
        {
            VSTGUI::UIContext::Guard guard;
            engineOf(restored)->finishLoadWaitingForContent();
        }
        clock.advance(200);
        restoredUI = nullptr;
        auto* editor = dynamic_cast<Vyk::EngineEditor*>(engineOf(restored)->getEditor());
        if (!editor) return restored;
        editor->setPlatformType(VSTGUI::PlatformType::kOffscreen);
        if (dispatch(restored, effEditOpen) == 0) return restored;
        clock.advance(100);
        VSTGUI::UIContext::Guard guard;
        restoredUI = editor->getFrontEndEditor() ? editor->getFrontEndEditor()->getUI() : nullptr;
        return restored;
    }
    // What a host shows for a parameter: its display text, then its unit
    // when it has one, as the editor's value texts put them.
    std::string shownByHost(AEffect* effect, int index) {
        char text[256] = {}, unit[256] = {};
        dispatch(effect, effGetParamDisplay, index, 0, text);
        dispatch(effect, effGetParamLabel, index, 0, unit);
        std::string made = text;
        if (unit[0] && !made.empty()) made += std::string(" ") + unit;
        return made;
    }
    // Every value text of the editor of `ui` that does not say what the
    // host reads for its parameter, one line each.
    std::string valueTextsApart(AEffect* effect, Vyk::VykFrontEndPluginUI* editorUI) {
        std::string apart;
        VSTGUI::UIContext::Guard guard;
        for (int index = 0; index < effect->numParams; ++index)
            for (VSTGUI::CControl* c : editorUI->getBoundControls(index))
                if (auto* text = dynamic_cast<Corvane::CustomParameterDisplayer*>(c))
                    if (text->getText() != shownByHost(effect, index))
                        apart += "parameter " + std::to_string(index) + ": the editor shows \"" + text->getText() +
                                 "\", the host \"" + shownByHost(effect, index) + "\"\n";
        return apart;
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

// A value text's words may hang on another parameter (the decay has no time
// at full sustain and shows a dash): whatever the host sets, from its audio
// thread or its own, every value text of the open editor says what the host
// reads for its parameter once the editor's timer has run, and so does the
// editor of a new instance given the state saved then.
TEST_F(RenderEditorControls, EveryValueTextSaysWhatTheHostReadsAfterAnyHostSetAndARestore) {
    std::vector<std::string> presets;
    for (const auto& entry : std::filesystem::directory_iterator(mainContent() + "/presets"))
        if (entry.path().extension() == ".vykp") presets.push_back(entry.path().filename().string());
    std::sort(presets.begin(), presets.end());
    std::mt19937 random(20261217u);
    auto pick = [&](int n) { return int(random() % unsigned(n)); };
    const int sustain = engine->getProject()->getParameters().findParameterById("sustain");
    const int decay = engine->getProject()->getParameters().findParameterById("decay");
    const int steps = PLUMROSE_TEST_TSAN ? 40 : 400;
    int decayDashes = 0;
    for (int step = 0; step < steps; ++step) {
        std::string act;
        const int kind = pick(10);
        if (kind == 0 || step == 0) {
            const std::string preset = presets[size_t(pick(int(presets.size())))];
            act = "preset " + preset;
            requestPreset(engine, preset);
        } else {
            // The sustain level often, to full and away from it.
            const int index = kind < 4 ? sustain : pick(e->numParams);
            const float value = kind < 3 ? float(pick(2)) : float(pick(1001)) / 1000.0f;
            act = "set " + std::to_string(index) + " to " + std::to_string(value);
            if (pick(2) == 0) {
                std::thread hostThread([&] { e->setParameter(e, index, value); });
                hostThread.join();
            } else {
                e->setParameter(e, index, value);
            }
        }
        clock.advance(100);
        SCOPED_TRACE("step " + std::to_string(step) + ": " + act);
        decayDashes += display(decay) == "-";
        ASSERT_EQ(valueTextsApart(e, ui), "");
        if (step % 50 == 49) {
            // The state saved now, in a new instance whose editor opens on it.
            const std::string state = chunkOf(e);
            Vyk::VykFrontEndPluginUI* restoredUI = nullptr;
            AEffect* restored = restoreWithEditor(state, restoredUI);
            ASSERT_NE(restoredUI, nullptr);
            EXPECT_EQ(valueTextsApart(restored, restoredUI), "") << "after a restore";
            for (int index = 0; index < e->numParams; ++index)
                EXPECT_EQ(shownByHost(restored, index), shownByHost(e, index)) << "parameter " << index;
            dispatch(restored, effEditClose);
            close(restored);
        }
    }
    // The walk went through full sustain and away from it.
    EXPECT_GT(decayDashes, 0);
    EXPECT_LT(decayDashes, steps);
}

// Every control set by the editor (as a drag leaves it) to the ends of its
// range, and to values a drag may leave a hair inside them: each value text
// says what the host reads, and a new instance given the state saved then,
// with its editor open, reads, shows and says the same, on every preset.
TEST_F(RenderEditorControls, EveryValueAtTheEndsOfItsRangeShowsTheSameBeforeASaveAndAfterARestore) {
    std::vector<std::string> presets;
    for (const auto& entry : std::filesystem::directory_iterator(mainContent() + "/presets"))
        if (entry.path().extension() == ".vykp") presets.push_back(entry.path().filename().string());
    std::sort(presets.begin(), presets.end());
    if (PLUMROSE_TEST_TSAN) presets.resize(2);
    // 1e-10 and 4e-9 lie below what a saved state writes of a value.
    const float ends[] = {0.0f, 1e-10f, 4e-9f, 2e-8f, 0.99999994f, 1.0f};
    for (const std::string& preset : presets) {
        for (const float value : ends) {
            SCOPED_TRACE(preset + ", every control set to " + std::to_string(double(value)));
            requestPreset(engine, preset);
            clock.advance(200);
            int set = 0;
            for (int index = 0; index < e->numParams; ++index) {
                VSTGUI::UIContext::Guard guard;
                for (VSTGUI::CControl* c : ui->getBoundControls(index)) {
                    if (dynamic_cast<Corvane::CustomParameterDisplayer*>(c) || !c->getParentView()) continue;
                    c->beginEdit();
                    c->setValue(value);
                    c->valueChanged();
                    c->endEdit();
                    ++set;
                    break;
                }
            }
            EXPECT_GE(set, e->numParams - 2) << "the XY pad's two alone are set otherwise";
            clock.advance(100);
            EXPECT_EQ(valueTextsApart(e, ui), "") << "before the save";

            const std::string state = chunkOf(e);
            Vyk::VykFrontEndPluginUI* restoredUI = nullptr;
            AEffect* restored = restoreWithEditor(state, restoredUI);
            ASSERT_NE(restoredUI, nullptr);
            EXPECT_EQ(valueTextsApart(restored, restoredUI), "") << "after the restore";
            for (int index = 0; index < e->numParams; ++index) {
                EXPECT_EQ(shownByHost(restored, index), shownByHost(e, index)) << "parameter " << index;
                EXPECT_EQ(restored->getParameter(restored, index), e->getParameter(e, index)) << "parameter " << index;
            }
            dispatch(restored, effEditClose);
            close(restored);
        }
    }
}

}  // namespace
