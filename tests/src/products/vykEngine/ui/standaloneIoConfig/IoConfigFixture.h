#pragma once
// The audio and MIDI configuration under a fake companion host: an inert
// engine instance whose host callback is the fake host, a skin that places
// the opening button at the editor's top right and the panel's widgets, and
// an offscreen frame of the editor's size.

#include "vstguicontrols/SkinFixture.h"

#include "support/FakeCompanionHost.h"
#include "support/GoldenImage.h"
#include "support/ScriptedMenu.h"

#include "platform/vstgui/cframe.h"
#include "src/products/vykEngine/EngineVst.h"
#include "src/products/vykEngine/ui/standaloneIoConfig/IoAudioBufferSizeSlider.h"
#include "src/products/vykEngine/ui/standaloneIoConfig/IoAudioDevicesList.h"
#include "src/products/vykEngine/ui/standaloneIoConfig/IoAudioSampleRateSelector.h"
#include "src/products/vykEngine/ui/standaloneIoConfig/IoConfigPanel.h"
#include "src/products/vykEngine/ui/standaloneIoConfig/IoMidiInDevicesList.h"
#include "src/products/vykEngine/ui/standaloneIoConfig/IoPopupButton.h"
#include "src/products/vykEngine/ui/standaloneIoConfig/IoTempoEditor.h"

#include <gtest/gtest.h>
#include <picojson.h>

#include <memory>
#include <string>
#include <vector>

namespace IoConfigTesting {

using Texts = std::vector<std::string>;

// Every widget and button box of the panel, placed inside a 300 x 200 panel.
inline const char* panelSkin() {
    return "ioPopupButton.backgroundBitmap = button.png\n"
           "ioPopupButton.position = (760, 8)\n"
           "ioConfigPanel.position = (0, 0)\n"
           "ioConfigPanel.size = (300, 200)\n"
           "ioConfigPanel.backgroundColor = #202830\n"
           "ioConfigPanel.closeButton.backgroundBitmap = button.png\n"
           "ioConfigPanel.closeButton.position = (260, 8)\n"
           "ioConfigPanel.midiInDevicesList.position = (10, 40)\n"
           "ioConfigPanel.midiInDevicesList.size = (200, 20)\n"
           "ioConfigPanel.sampleRate.position = (10, 70)\n"
           "ioConfigPanel.sampleRate.size = (200, 20)\n"
           "ioConfigPanel.audioDevicesList.position = (10, 100)\n"
           "ioConfigPanel.audioDevicesList.size = (200, 20)\n"
           "ioConfigPanel.bufferSize.position = (10, 130)\n"
           "ioConfigPanel.bufferSize.size = (200, 16)\n"
           "ioConfigPanel.tempo.position = (10, 160)\n"
           "ioConfigPanel.tempo.size = (80, 20)\n";
}

class IoConfigTest : public SkinTesting::SkinTest {
protected:
    void SetUp() override {
        SkinTesting::SkinTest::SetUp();
        // A two-frame strip of 32 x 32 frames: white at rest, black pressed.
        VSTGUI::COffscreenContext* strip = GuiTest::whiteCanvas(32, 64);
        strip->setFillColor(VSTGUI::kBlackCColor);
        strip->drawRect(VSTGUI::CRect(0, 32, 32, 64), VSTGUI::kDrawFilled);
        dir.write("skin/.keep", "");
        ASSERT_TRUE(strip->savePng(skin() + "button.png"));
        strip->forget();
        engine.reset(new Vyk::EngineVst(&TestSupport::FakeCompanionHost::callback));
        frame = new VSTGUI::CFrame(VSTGUI::CRect(0, 0, 800, 520), nullptr);
    }
    void TearDown() override {
        if (frame)
            frame->forget();
        frame = nullptr;
        engine.reset();
        SkinTesting::SkinTest::TearDown();
    }

    // The skin of the panel plus `more`.
    void useSkin(const std::string& more = std::string()) {
        writeSkin("skin.properties", std::string(panelSkin()) + more);
        openSkin();
    }
    // The opening button, on the frame.
    Vyk::IoPopupButton* addButton() {
        auto* button = new Vyk::IoPopupButton(engine.get());
        frame->addView(button);
        return button;
    }
    // A full press and release of `buttons` at a frame point.
    void clickFrame(VSTGUI::CPoint at, int32_t buttons = VSTGUI::kLButton) {
        VSTGUI::CPoint p = at;
        frame->onMouseDown(p, VSTGUI::CButtonState(buttons));
        p = at;
        frame->onMouseUp(p, VSTGUI::CButtonState(buttons));
    }
    // Opens the panel with a left click on the button; the panel shown.
    Vyk::IoConfigPanel* openPanel() {
        clickFrame(VSTGUI::CPoint(770, 20));
        return dynamic_cast<Vyk::IoConfigPanel*>(frame->getModalView());
    }
    template <class T>
    T* widget(Vyk::IoConfigPanel* panel) const {
        if (!panel)
            return nullptr;
        for (size_t i = 0; i < panel->getNbViews(); ++i)
            if (T* found = dynamic_cast<T*>(panel->getView(i)))
                return found;
        return nullptr;
    }
    // A left press on a widget, in its own coordinates.
    static VSTGUI::CMouseEventResult press(VSTGUI::CView* view, int32_t buttons = VSTGUI::kLButton) {
        VSTGUI::CPoint p = view->getViewSize().getCenter();
        return view->onMouseDown(p, VSTGUI::CButtonState(buttons));
    }
    static picojson::value parse(const std::string& text) {
        picojson::value v;
        picojson::parse(v, text);
        return v;
    }
    static std::string key(const picojson::value& object, const std::string& name) {
        if (!object.is<picojson::object>() || !object.contains(name))
            return "absent";
        return object.get(name).serialize();
    }

    TestSupport::FakeCompanionHost host;
    std::unique_ptr<Vyk::EngineVst> engine;
    VSTGUI::CFrame* frame = nullptr;
};

}  // namespace IoConfigTesting
