/*
 * Connects the editor and the plug-in to the skin store and the view classes through callbacks.
 * Installing them reads nothing from the skin; each look-up reaches the store when its callback
 * runs.
 */
#include "vstguicontrols/skinServices.h"

#include "src/vstkit/VstEditor.h"
#include "src/vstkit/VstPlugin.h"
#include "vstguicontrols/controls/modalPanel.h"
#include "vstguicontrols/editorFrame.h"
#include "vstguicontrols/guiProperties.h"

#include <Poco/Exception.h>

namespace Corvane {

void installSkinServices() {
    VstEditor::SkinAccess access;
    access.setHomePath = [](const std::string& folder) { GuiProperties::setHomePath(folder); };
    // A skin that cannot be read leaves the frame without a background
    // rather than failing the editor.
    access.bitmap = [](const std::string& prefix, const std::string& key) -> VSTGUI::CBitmap* {
        // Reaching the instance inside the try also covers a Poco exception thrown while the store
        // is being created.
        try {
            return GuiProperties::instance().get<VSTGUI::CBitmap*>(prefix, key, nullptr);
        } catch (const Poco::Exception&) {
            return nullptr;
        }
    };
    VstEditor::setSkinAccess(std::move(access));
    VstEditor::VstEditorFrame::setObscurerFactory(
        [](const VSTGUI::CRect& size) -> VSTGUI::CView* { return new ModalObscurer(size); });
    VstEditor::setFrameFactory([](const VSTGUI::CRect& rect, VstPlugin* plugin) -> VstEditor::VstEditorFrame* {
        return new LaidOutEditorFrame(rect, plugin);
    });
    // The default comes back for an absent or empty key, or after a Poco exception; text that is
    // no colour gives magenta instead.
    VstPlugin::setSkinColorLookup([](const std::string& key, const VSTGUI::CColor& def) {
        try {
            return GuiProperties::instance().get<VSTGUI::CColor>(key, def);
        } catch (const Poco::Exception&) {
            return def;
        }
    });
}

}  // namespace Corvane
