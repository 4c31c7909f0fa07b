#pragma once
// A fixture for item classes driven from scripts: a heap with every panel
// item class registered, the scripted UI (`ui` in scripts) bound to a small
// plug-in of ten parameters inside an offscreen frame whose editor records
// the host's edit gestures, and one log shared by scripts (log(text)), the
// gestures and the UI's outer listener, so tests can check the order of
// everything an edit reaches. Scripts hand items over with ui.addView(item)
// and take them out with ui.removeView(item).

#include "../../SkinFixture.h"

#include "vstguicontrols/controls/customPanel/customPluginUI.h"

#include "platform/dukglue/dukglue.h"
#include "platform/vst2/audioeffectx.h"
#include "platform/vstgui/cframe.h"
#include "support/ScriptHeapCalls.h"

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace PanelItemTesting {

inline std::vector<std::string>& sharedLog() {
    static std::vector<std::string> lines;
    return lines;
}
inline void logScriptLine(const std::string& line) { sharedLog().push_back(line); }

// A number as the log writes it: three decimals.
inline std::string fixed3(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", v);
    return text;
}

// What the scripts (and keyboards) logged, without the host's gestures and
// values.
inline std::vector<std::string> scriptLines() {
    std::vector<std::string> lines;
    for (const auto& line : sharedLog())
        if (line.rfind("begin ", 0) != 0 && line.rfind("end ", 0) != 0 && line.rfind("host ", 0) != 0)
            lines.push_back(line);
    return lines;
}

// The outer listener of the UI, where the host hears of edits: logs
// "host VALUE" and keeps (parameter, value).
struct LoggingListener : VSTGUI::CControlListener {
    void valueChanged(VSTGUI::CControl* control) override {
        sharedLog().push_back("host " + fixed3(control->getValue()));
        changes.push_back({control->getTag(), control->getValue()});
    }
    std::vector<std::pair<int32_t, float>> changes;
};

// The frame's editor: where the host's gestures start and end.
struct LoggingEditor : VSTGUI::VSTGUIEditorInterface {
    void beginEdit(int32_t index) override { sharedLog().push_back("begin " + std::to_string(index)); }
    void endEdit(int32_t index) override { sharedLog().push_back("end " + std::to_string(index)); }
};

// A plug-in whose parameter values the test sets.
class ParameterEffect : public AudioEffectX {
public:
    ParameterEffect() : AudioEffectX(nullptr, 1, 10) {}
    float getParameter(VstInt32 index) override { return values.count(index) ? values[index] : 0.f; }
    void processReplacing(float**, float**, VstInt32) override {}
    std::map<int, float> values;
};

// The scripted UI of an instrument answers its parameters' defaults; this
// one from a table.
class DefaultsUI : public Corvane::CustomPluginUI {
public:
    using CustomPluginUI::CustomPluginUI;
    float getDefaultParameterValue(int32_t index) override {
        auto found = defaults.find(index);
        return found == defaults.end() ? 0.f : found->second;
    }
    std::map<int32_t, float> defaults;
};

class ItemScriptFixture : public SkinTesting::SkinTest {
protected:
    void SetUp() override {
        SkinTest::SetUp();
        sharedLog().clear();
        heap = dukglue_create_heap();
        ASSERT_NE(heap, nullptr);
        Corvane::registerScriptsForBaseFrontEndItems(heap);
        dukglue_set_base_class<Corvane::CustomPluginUI, DefaultsUI>(heap);
        dukglue_register_function(heap, &logScriptLine, "log");
    }
    void TearDown() override {
        if (frame) frame->close();  // releases the UI with it
        else if (ui) ui->forget();
        if (heap) dukglue_destroy_heap(heap);
        SkinTest::TearDown();
    }
    // Writes "skin.properties" (unless the text is empty: the skin folder
    // holds its files already), opens the skin, then makes the UI inside a
    // frame of that size.
    void start(const std::string& skinText, const VSTGUI::CRect& size = VSTGUI::CRect(0, 0, 300, 200)) {
        if (!skinText.empty()) writeSkin("skin.properties", skinText);
        openSkin();
        ui = new DefaultsUI(&listener, &effect);
        ui->setScriptHeap(heap);
        picojson::value description;
        picojson::parse(description, R"({"class": "itemsUi"})");
        ui->initMainPanel("", description);
        ui->setViewSize(size);
        ui->setMouseableArea(size);
        dukglue_register_global(heap, static_cast<Corvane::CustomPanelItem*>(ui), "ui");
        frame = new VSTGUI::CFrame(size, &editor);
        ASSERT_TRUE(frame->open(nullptr, VSTGUI::PlatformType::kOffscreen));
        frame->addView(ui);
    }
    std::string eval(const std::string& code) { return TestSupport::evalScript(heap, code); }
    // The native item behind a global of the script.
    template <class T>
    T* itemOf(const std::string& global) {
        return TestSupport::nativeOf<T>(heap, global);
    }
    // Binds an item's control to a host parameter whose value is `value`.
    void bind(VSTGUI::CControl* control, int index, float value = 0.f) {
        effect.values[index] = value;
        ui->changeCustomControlVstParam(control, -1, index);
    }
    // Mouse events through the frame, in frame coordinates.
    VSTGUI::CMouseEventResult press(double x, double y, int32_t buttons = VSTGUI::kLButton) {
        VSTGUI::CPoint p(x, y);
        return frame->onMouseDown(p, VSTGUI::CButtonState(buttons));
    }
    VSTGUI::CMouseEventResult move(double x, double y, int32_t buttons = VSTGUI::kLButton) {
        VSTGUI::CPoint p(x, y);
        return frame->onMouseMoved(p, VSTGUI::CButtonState(buttons));
    }
    VSTGUI::CMouseEventResult release(double x, double y, int32_t buttons = VSTGUI::kLButton) {
        VSTGUI::CPoint p(x, y);
        return frame->onMouseUp(p, VSTGUI::CButtonState(buttons));
    }

    duk_context* heap = nullptr;
    ParameterEffect effect;
    LoggingListener listener;
    LoggingEditor editor;
    DefaultsUI* ui = nullptr;
    VSTGUI::CFrame* frame = nullptr;
};

}  // namespace PanelItemTesting
