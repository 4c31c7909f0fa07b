#include "vstguicontrols/controls/customPanel/customFader.h"

#include "vstguicontrols/controls/customPanel/panelItemOwner.h"

namespace Corvane {

using namespace VSTGUI;

CustomFader::CustomProperties::CustomProperties(const Named* named, const char* variant) {
    // A key with a default of its own: a variant reads its own key alone.
    auto own = [named, variant](const char* key, auto def) {
        return Named::NamedProperty<decltype(def)>(named, key, def, variant).value;
    };
    // A key that falls back: the variant's key over the plain key over the
    // store's default of the type.
    auto fallsBack = [named, variant](const char* key, auto typed) {
        return Named::NamedProperty<decltype(typed)>(named, key, variant).value;
    };
    handleBitmap = own("handleBitmap", static_cast<CBitmap*>(nullptr));
    backgroundBitmap = own("backgroundBitmap", static_cast<CBitmap*>(nullptr));
    fillBitmap = own("fillBitmap", static_cast<CBitmap*>(nullptr));
    borderColor = fallsBack("borderColor", CColor());
    backgroundColor = fallsBack("backgroundColor", CColor());
    fillColor = fallsBack("fillColor", CColor());
    handleBorderColor = fallsBack("handleBorderColor", CColor());
    handleBackgroundColor = fallsBack("handleBackgroundColor", CColor());
    font = fallsBack("font", static_cast<CFontDesc*>(nullptr));
    textColor = fallsBack("textColor", CColor());
    textAlign = own("textAlign", kLeftText);
}

CustomFader::CustomGlobalProperties::CustomGlobalProperties(const Named* named, const char* variant) {
    (void)variant;  // one geometry per name: always the "default" keys
    handleSize = Named::NamedProperty<CPoint>(named, "handleSize", VARIANT_NONE).value;
    const CRect own = named->getDefaultRectFromProperties();
    handleRange = named->get<CRect>("handleRange", CRect(0, 0, own.getWidth(), own.getHeight()));
    isHorizontal = named->get<bool>("isHorizontal", true);
    stripWidth = named->get<int>("stripWidth", 4);
    stripInset = named->get<int>("stripInset", 0);
    stripOffset = named->get<int>("stripOffset", 0);
}

CustomFader::CustomFader(const std::string& name, int32_t parameter)
    : CustomPanelItemControl(name, parameter, nullptr, 0) {}

CView* CustomFader::init(const picojson::value& description, const std::string& path, const std::string& name,
                         PanelItemOwner* ui) {
    CustomPanelItem::init(description, path, name, ui);
    const CRect rect = Named::getDefaultRectFromProperties();
    setViewSize(rect, true);
    setMouseableArea(rect);
    const bool bipolarSkin = Named::get<bool>("bipolar", false);
    if (bipolarSkin != getBipolarMode()) setBipolarMode(bipolarSkin);
    // 0 is continuous and n >= 2 snaps to n positions; a single position
    // would pin the fader to 0, so 1 (and anything below) is continuous too.
    const int steps = Named::get<int>("numSteps", 0);
    setNumSteps(steps >= 2 ? steps : 0);
    hasHover = Named::get<bool>("hasHover", true);
    setTag(CustomPanelItem::tag);
    return static_cast<Slider<CustomClassName>*>(this);
}

AbstractSlider::IProperties* CustomFader::getProperties(const char* variant) const {
    return getNamedProperties<CustomProperties>(variant ? variant : VARIANT_NONE);
}

AbstractSlider::IGlobalProperties* CustomFader::getGlobalProperties() const {
    return getNamedProperties<CustomGlobalProperties>(VARIANT_NONE, "g");
}

float CustomFader::getDefaultValue() const {
    if (CustomPanelItem::tag == -1 || !ownerUI) return CControl::getDefaultValue();
    return ownerUI->getDefaultParameterValue(CustomPanelItem::tag);
}

void CustomFader::changeValue(float v) {
    Hold hold(this);
    // Only a new value reaches the listener (and so the host): a drag held
    // at one place, or a click where the value already is, sends nothing.
    // NaN compares unequal to everything, so it always counts as a change.
    if (!(v == getValue())) {
        setValue(v);
        if (listener) listener->valueChanged(this);
    }
    if (wantChangesNotifications) callScriptCallback("whenChanged", static_cast<double>(v));
}

CMouseEventResult CustomFader::onMouseDown(CPoint& where, const CButtonState& buttons) {
    Hold hold(this);
    return Slider::onMouseDown(where, buttons);
}

CMouseEventResult CustomFader::onMouseMoved(CPoint& where, const CButtonState& buttons) {
    Hold hold(this);
    return Slider::onMouseMoved(where, buttons);
}

CMouseEventResult CustomFader::onMouseUp(CPoint& where, const CButtonState& buttons) {
    Hold hold(this);
    return Slider::onMouseUp(where, buttons);
}

bool CustomFader::removed(CView* parent) {
    Hold hold(this);
    endDragGesture();
    while (isEditing()) endEdit();
    return CustomPanelItemControl::removed(parent);
}

void registerFaderScriptClass(duk_context* heap) {
    dukglue_set_base_class<CustomPanelItem, CustomFader>(heap);
    registerItemConstructor<CustomFader, std::string, int>(heap, "Fader");
}

}  // namespace Corvane
