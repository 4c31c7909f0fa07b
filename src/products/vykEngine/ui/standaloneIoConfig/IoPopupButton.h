#pragma once
// The button that opens the audio and MIDI configuration under the companion
// standalone host. A left click shows the pressed frame and, at the
// release, opens the configuration panel as the frame's modal view; a right
// click offers "Reset Audio Engine", which hands the host its own current
// configuration back.
//
//     editor->addView(new IoPopupButton(engine));  // ioPopupButton.backgroundBitmap, .position
//
// Threads: the UI context only.

#include "src/products/vykEngine/ui/standaloneIoConfig/IoConfigClassNames.h"
#include "vstguicontrols/controls/bitmapButton.h"
#include "vstguicontrols/controls/menu/widgetWithMenu.h"

#include <picojson.h>

namespace Vyk {

class EngineVst;

class IoPopupButton : public Corvane::WidgetWithMenu<Corvane::BitmapKickButton<ioPopupButtonClassName>, int,
                                                     Corvane::TreeStructureWithData<int>> {
public:
    using Tree = Corvane::TreeStructureWithData<int>;
    static const char* const kResetEntry;  // "Reset Audio Engine"

    explicit IoPopupButton(EngineVst* engine);

    // The host's configuration ("vyk4"); an empty object when the host gives
    // no object. `answered` tells whether it did.
    picojson::value getConfig(bool* answered = nullptr) const;

    // Shows frame `value`; at 0 (the release of a left click) opens the panel.
    void changeValue(int value) override;
    // The right button alone.
    bool isMenuButton(const VSTGUI::CButtonState& buttons) const override;
    void fillMenuData(Tree& tree) override;
    // Stores the configuration just read from the host, unchanged; nothing
    // when the host gave none.
    void handleMenuSelection(const int& value, const std::string& text) override;

    EngineVst* getEngine() const { return engine; }

private:
    EngineVst* engine;
};

}  // namespace Vyk
