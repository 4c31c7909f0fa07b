#pragma once
// A fixture for item classes driven from scripts: a heap with every panel
// item class registered, the test owner UI inside an offscreen frame whose
// editor records the host's edit gestures, and one log shared by scripts
// (log(text)), the gestures and a recording listener, so tests can check
// the order of everything an edit reaches.

#include "../../SkinFixture.h"

#include "support/PanelItemTestDoubles.h"

#include "platform/vstgui/cframe.h"

#include <cmath>
#include <cstdio>
#include <string>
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

// Listens for value changes as the owner UI would and logs "host VALUE".
struct LoggingListener : VSTGUI::CControlListener {
    void valueChanged(VSTGUI::CControl* control) override {
        sharedLog().push_back("host " + fixed3(control->getValue()));
    }
};

// The frame's editor: where the host's gestures start and end.
struct LoggingEditor : VSTGUI::VSTGUIEditorInterface {
    void beginEdit(int32_t index) override { sharedLog().push_back("begin " + std::to_string(index)); }
    void endEdit(int32_t index) override { sharedLog().push_back("end " + std::to_string(index)); }
};

class ItemScriptFixture : public SkinTesting::SkinTest {
protected:
    void SetUp() override {
        SkinTest::SetUp();
        sharedLog().clear();
        heap = dukglue_create_heap();
        ASSERT_NE(heap, nullptr);
        Corvane::registerScriptsForBaseFrontEndItems(heap);
        registerTestItems(heap);
        dukglue_register_function(heap, &logScriptLine, "log");
    }
    void TearDown() override {
        if (frame) frame->close();  // releases the owner with it
        else if (owner) owner->forget();
        if (heap) dukglue_destroy_heap(heap);
        SkinTest::TearDown();
    }
    // Opens the skin, then makes the owner UI inside a frame of that size.
    void start(const std::string& skinText, const VSTGUI::CRect& size = VSTGUI::CRect(0, 0, 300, 200)) {
        writeSkin("skin.properties", skinText);
        openSkin();
        owner = new TestOwnerUI(heap, size);
        frame = new VSTGUI::CFrame(size, &editor);
        ASSERT_TRUE(frame->open(nullptr, VSTGUI::PlatformType::kOffscreen));
        frame->addView(owner);
    }
    std::string eval(const std::string& code) {
        std::string text;
        if (duk_peval_lstring(heap, code.data(), code.size()) != 0)
            text = std::string("threw ") + duk_safe_to_string(heap, -1);
        else
            text = duk_safe_to_string(heap, -1);
        duk_pop(heap);
        return text;
    }
    // The native item behind a global of the script.
    template <class T>
    T* itemOf(const std::string& global) {
        duk_get_global_string(heap, global.c_str());
        T* item = nullptr;
        dukglue::detail::protectedRun(heap, [&item](duk_context* c) {
            item = dukglue::detail::DukType<T*>::read(c, -1,
                                                      dukglue::detail::Site{dukglue::detail::Site::Argument, 1});
        });
        duk_pop(heap);
        return item;
    }
    // Binds an item's control to a host parameter as the UI does, with the
    // logging listener in place of the UI's.
    void bind(VSTGUI::CControl* control, int index) {
        owner->changeCustomControlVstParam(control, -1, index);
        control->setListener(&listener);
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
    TestOwnerUI* owner = nullptr;
    VSTGUI::CFrame* frame = nullptr;
    LoggingEditor editor;
    LoggingListener listener;
};

}  // namespace PanelItemTesting
