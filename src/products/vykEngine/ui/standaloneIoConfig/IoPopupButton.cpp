/*
 * Serves two clicks from one button: the left one opens the configuration panel, the right one a
 * menu with a single entry. Both paths fetch the configuration through getConfig but treat a
 * missing answer differently: the panel still opens, on an empty object, while the reset stores
 * nothing.
 */
#include "src/products/vykEngine/ui/standaloneIoConfig/IoPopupButton.h"

#include "src/products/vykEngine/ui/standaloneIoConfig/IoConfigPanel.h"
#include "src/products/vykEngine/ui/standaloneIoConfig/IoConfigWidget.h"

#include "platform/vstgui/cframe.h"

namespace Vyk {

const char* const IoPopupButton::kResetEntry = "Reset Audio Engine";

IoPopupButton::IoPopupButton(EngineVst* engine) : WidgetWithMenu(nullptr, -1), engine(engine) {}

picojson::value IoPopupButton::getConfig(bool* answered) const {
    picojson::value reply;
    // A reply that is not an object counts as no answer, so callers can rely on getting an object.
    const bool ok = IoConfigWidget::askHost(engine, IoConfigWidget::kReadConfig, reply) &&
                    reply.is<picojson::object>();
    if (answered)
        *answered = ok;
    return ok ? reply : picojson::value(picojson::object());
}

void IoPopupButton::changeValue(int value) {
    setFrame(value);
    if (value != 0)
        return;
    VSTGUI::CFrame* frame = getFrame();
    // One panel at most: while one is shown clicks reach it alone.
    if (!frame || frame->getModalView())
        return;
    auto* panel = new IoConfigPanel(engine, getConfig());
    frame->setModalView(panel);
    frame->addView(panel);
}

bool IoPopupButton::isMenuButton(const VSTGUI::CButtonState& buttons) const {
    return buttons.getButtonState() == VSTGUI::kRButton;
}

void IoPopupButton::fillMenuData(Tree& tree) { tree.addEntryWithData(kResetEntry, 0); }

void IoPopupButton::handleMenuSelection(const int& value, const std::string& text) {
    (void)value;
    (void)text;
    // The flag decides, not the returned object: the empty fallback looks like a valid
    // configuration, and storing it would hand the host a blank one.
    bool answered = false;
    const picojson::value config = getConfig(&answered);
    if (answered)
        IoConfigWidget::storeConfig(engine, config);
}

}  // namespace Vyk
