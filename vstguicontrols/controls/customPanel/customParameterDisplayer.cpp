#include "vstguicontrols/controls/customPanel/customParameterDisplayer.h"

#include "vstguicontrols/controls/customPanel/panelItemOwner.h"

#include "platform/vst2/audioeffectx.h"

#include <cmath>
#include <cstring>

namespace Corvane {

using namespace VSTGUI;

namespace {
// Well above what a plug-in writes as a display text, so that a plug-in
// that writes more than hosts usually allow still stays inside it.
constexpr size_t kDisplayBufferSize = 64;
}  // namespace

CustomParameterDisplayer::CustomParameterDisplayer(const std::string& itemName, int32_t parameter)
    : CustomEditableVectorBox(itemName, parameter) {}

CView* CustomParameterDisplayer::init(const picojson::value& description, const std::string& path,
                                      const std::string& itemName, PanelItemOwner* ui) {
    CView* view = CustomEditableVectorBox::init(description, path, itemName, ui);
    showRawValue = Named::get<bool>("showRawValue", false);
    return view;
}

bool CustomParameterDisplayer::makeText(float v, std::string& made) const {
    if (showRawValue) {
        const double percent = std::trunc(static_cast<double>(v) * 100.0);
        // Nothing sensible to show for a value that is not a number, nor
        // one beyond what an integer holds.
        if (!std::isfinite(percent) || std::fabs(percent) > 2147483647.0)
            return false;
        made = std::to_string(static_cast<long long>(percent));
        if (made == "-0")
            made = "0";
        return true;
    }
    if (!ownerUI)
        return false;
    AudioEffectX* effect = ownerUI->getEffect();
    const int32_t index = static_cast<int32_t>(CControl::getTag());
    // Only parameters the plug-in has: an unbound displayer (-1) keeps its
    // text.
    if (!effect || index < 0 || index >= effect->getAeffect()->numParams)
        return false;
    char buffer[kDisplayBufferSize] = {};
    effect->getParameterDisplay(index, buffer);
    buffer[kDisplayBufferSize - 1] = 0;
    made = buffer;
    // The host reads the unit apart; the editor shows it after the number.
    char unit[kDisplayBufferSize] = {};
    effect->getParameterLabel(index, unit);
    unit[kDisplayBufferSize - 1] = 0;
    if (unit[0] && !made.empty())
        made += std::string(" ") + unit;
    return true;
}

void CustomParameterDisplayer::setValue(float newValue) {
    std::string made;
    if (makeText(newValue, made))
        setText(made);
    CustomEditableVectorBox::setValue(newValue);
    if (wantChangesNotifications) {
        Hold hold(this);
        callScriptCallback("whenChanged", static_cast<double>(newValue));
    }
}

void registerCustomParameterDisplayerScripts(duk_context* heap) {
    using Displayer = CustomParameterDisplayer;
    dukglue_set_base_class<CustomEditableVectorBox, Displayer>(heap);
    dukglue_register_property(heap, &Displayer::scriptGetShowRawValue, &Displayer::scriptSetShowRawValue,
                              "showRawValue");
    registerItemConstructor<Displayer, std::string, int>(heap, "ParameterDisplayer");
}

}  // namespace Corvane
