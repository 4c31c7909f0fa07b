/*
 * Supplies the constructor arguments of the two filmstrip buttons and declares both classes to the
 * script heap.
 */
#include "vstguicontrols/controls/customPanel/customButton.h"

namespace Corvane {

CustomButton::CustomButton(const std::string& name, int32_t parameter)
    : GenericCustomButton(name, parameter, NamedObject<CustomClassName>::get<int>("numFrames", 1), nullptr, 0) {}

// No frame count is passed because the kick button base fixes it at two; init sets the real tag
// later.
CustomKickButton::CustomKickButton(const std::string& name, int32_t parameter)
    : GenericCustomButton(name, parameter, nullptr, 0) {}

void registerButtonScriptClasses(duk_context* heap) {
    dukglue_set_base_class<CustomPanelItem, CustomButton>(heap);
    registerItemConstructor<CustomButton, std::string, int>(heap, "Button");
    dukglue_set_base_class<CustomPanelItem, CustomKickButton>(heap);
    registerItemConstructor<CustomKickButton, std::string, int>(heap, "KickButton");
}

}  // namespace Corvane
