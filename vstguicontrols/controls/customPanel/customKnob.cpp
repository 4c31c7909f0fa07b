/*
 * Turns skin values, mouse input and script writes into the behaviour of one rotary control on a
 * panel. The constructor makes the knob with a parameter and a default resolution; init, run when
 * it joins a panel, names and binds it, then sizes it from its filmstrip or skin. Look values are
 * read into records kept per name and variant, which drawing and the width properties share. User
 * input runs through the base knob to changeValue, which stores the value, tells the listener and
 * then the script. Handlers that may reach a script hold the knob until they return, because a
 * callback may remove it.
 */
#include "vstguicontrols/controls/customPanel/customKnob.h"

#include "vstguicontrols/controls/customPanel/panelItemOwner.h"

#include <stdexcept>

namespace Corvane {

using namespace VSTGUI;

namespace {

// The drag resolution when the skin gives none, or one below a step.
constexpr int kKnobResolutionSteps = 200;

}  // namespace

CustomKnob::CustomProperties::CustomProperties(const Named* named, const char* variant) {
    // A key with a default of its own: a variant reads its own key alone.
    auto own = [named, variant](const char* key, auto def) {
        // The type of the default picks the type that is read from the skin: 0.5f reads a float, 1
        // an int, a cast nullptr a bitmap. Changing a literal from 1.0f to 1 below would therefore
        // read the key as another type.
        return Named::NamedProperty<decltype(def)>(named, key, def, variant).value;
    };
    // A key that falls back: the variant's key over the plain key over the
    // store's default of the type.
    auto fallsBack = [named, variant](const char* key, auto typed) {
        // Only the type of the argument is used here; its value goes nowhere, so CColor() at a
        // call is a type tag and not a default colour.
        return Named::NamedProperty<decltype(typed)>(named, key, variant).value;
    };
    backgroundBitmap = fallsBack("backgroundBitmap", static_cast<CBitmap*>(nullptr));
    textureBitmap = own("textureBitmap", static_cast<CBitmap*>(nullptr));
    lightingBitmap = own("lightingBitmap", static_cast<CBitmap*>(nullptr));
    textureAlpha = own("textureAlpha", 0.5f);
    lightingAlpha = own("lightingAlpha", 0.5f);
    font = fallsBack("font", static_cast<CFontDesc*>(nullptr));
    textColor = fallsBack("textColor", CColor());
    arcColor = fallsBack("arcColor", CColor());
    arcLineWidth = own("arcLineWidth", 1);
    arcInsetX = own("arcInsetX", 0);
    arcInsetY = own("arcInsetY", 0);
    mouseableAreaInset = own("mouseableAreaInset", CPoint(0, 0));
    secondaryArcColor = fallsBack("secondaryArcColor", CColor());
    secondaryArcLineWidth = own("secondaryArcLineWidth", 0);
    secondaryArcHandleStartLength = own("secondaryArcHandleStartLength", 0);
    secondaryArcHandleEndLength = own("secondaryArcHandleEndLength", 0);
    secondaryArcHandleStartColor = fallsBack("secondaryArcHandleStartColor", CColor());
    secondaryArcHandleEndColor = fallsBack("secondaryArcHandleEndColor", CColor());
    secondaryArcInsetX = own("secondaryArcInsetX", 0);
    secondaryArcInsetY = own("secondaryArcInsetY", 0);
    discLineWidth = own("discLineWidth", 0);
    discFrameColor = own("discFrameColor", kTransparentCColor);
    discBackgroundColor = own("discBackgroundColor", kTransparentCColor);
    markColor = fallsBack("markColor", CColor());
    markWidth = own("markWidth", 0);
    markLength = own("markLength", 1);
    markLengthCoeff = own("markLengthCoeff", 1.0f);
    dragDirection = own("dragDirection", 2);
    dragScale = own("dragScale", 1.0f);
}

CustomKnob::CustomKnob(const std::string& name, int32_t parameter)
    : CustomPanelItemControl(name, parameter, nullptr, 0) {
    setResolutionSteps(kKnobResolutionSteps);
}

CView* CustomKnob::init(const picojson::value& description, const std::string& path, const std::string& name,
                        PanelItemOwner* ui) {
    // Must come first: it sets the name under which the skin reads below look up their keys, and
    // it may take the tag from the description when the constructor was given -1.
    CustomPanelItem::init(description, path, name, ui);
    CBitmap* strip = defaultRecord()->backgroundBitmap;
    // Fewer than one step would make the drag meaningless: keep the default.
    int steps = Named::get<int>("numSteps", kKnobResolutionSteps);
    setResolutionSteps(steps >= 1 ? steps : kKnobResolutionSteps);
    setMode(Named::get<bool>("bipolar", false) ? KnobArcData::KNOB_MODE_BIPOLAR : KnobArcData::KNOB_MODE_FROM_MIN);
    // A filmstrip of fewer than one frame counts as one, so the height is
    // never divided by zero.
    const int frames = std::max(1, Named::get<int>("numFrames", 1));
    CRect rect;
    // With a filmstrip the knob is as large as one frame, and frames are stacked vertically: a
    // strip 64 wide and 6400 high with numFrames 100 gives a knob of 64 by 64. The skin's size
    // matters only without a strip.
    if (strip) {
        const CPoint position = Named::get<CPoint>("position", CPoint(0, 0));
        rect = CRect(position.x, position.y, position.x + strip->getWidth(),
                     position.y + strip->getHeight() / static_cast<double>(frames));
    } else {
        rect = Named::getDefaultRectFromProperties();
    }
    setViewSize(rect, true);
    postConstruct();
    hasHover = Named::get<bool>("hasHover", true);
    // The panel item and the toolkit control each keep a tag; this copies the one settled by the
    // item's init so that both name the same parameter.
    setTag(CustomPanelItem::tag);
    return static_cast<VectorKnob<CustomClassName>*>(this);
}

CustomKnob::CustomProperties* CustomKnob::defaultRecord() const {
    return getNamedProperties<CustomProperties>(VARIANT_NONE);
}

VectorKnobBase::IProperties* CustomKnob::getProperties(const char* variant) const {
    return getNamedProperties<CustomProperties>(variant ? variant : VARIANT_NONE);
}

float CustomKnob::getDefaultValue() const {
    if (CustomPanelItem::tag == -1 || !ownerUI) return CControl::getDefaultValue();
    return ownerUI->getDefaultParameterValue(CustomPanelItem::tag);
}

// Takes a value from the user's input. An unchanged value skips the listener, yet still reaches
// whenChanged if change notifications are wanted. With notifyOnEndEditOnly set, the value is
// stored and shown at once, but the listener is not called from here.
void CustomKnob::changeValue(float v) {
    Hold hold(this);
    // Compared with the value shown, not with the toolkit's old value: that
    // one doubles as the dirty marker, so after any redraw request every
    // value would count as new and a drag held at the end of the range
    // would send the host the same limit again and again. NaN compares
    // unequal to everything, so it always counts as a change.
    if (v != getValue()) {
        setValue(v);
        if (listener && !getArcData().notifyOnEndEditOnly) listener->valueChanged(this);
    }
    if (wantChangesNotifications) callScriptCallback("whenChanged", static_cast<double>(v));
}

// The script gets the start as it stands when the callback is made, read back from the knob and
// not passed in by the caller.
void CustomKnob::secondaryArcStartChanged() {
    Hold hold(this);
    callScriptCallback("whenSecondaryArcStartChanged", static_cast<double>(getSecondaryArcStart()));
}

void CustomKnob::secondaryArcEndChanged() {
    Hold hold(this);
    callScriptCallback("whenSecondaryArcEndChanged", static_cast<double>(getSecondaryArcEnd()));
}

CMouseEventResult CustomKnob::onMouseDown(CPoint& where, const CButtonState& buttons) {
    Hold hold(this);
    return VectorKnob::onMouseDown(where, buttons);
}

CMouseEventResult CustomKnob::onMouseMoved(CPoint& where, const CButtonState& buttons) {
    Hold hold(this);
    return VectorKnob::onMouseMoved(where, buttons);
}

CMouseEventResult CustomKnob::onMouseUp(CPoint& where, const CButtonState& buttons) {
    Hold hold(this);
    // The release callback runs while the edit is still open, so a value it sets falls inside the
    // same gesture. Only then does a left release end the drag. The result of the dispatch is
    // ignored: the release counts as handled whether or not a callback was raised.
    dispatchMouseUpAction(buttons, where);
    if (buttons & kLButton) endDragGesture();
    return kMouseEventHandled;
}

bool CustomKnob::onWheel(const CPoint& where, const float& distance, const CButtonState& buttons) {
    Hold hold(this);
    return VectorKnob::onWheel(where, distance, buttons);
}

bool CustomKnob::removed(CView* parent) {
    Hold hold(this);
    // Edits are closed before the base class detaches the knob from its parent. The loop after the
    // drag's own end closes whatever edits are still open, since they may be nested.
    endDragGesture();
    while (isEditing()) endEdit();
    return CustomPanelItemControl::removed(parent);
}

void CustomKnob::scriptSetSecondaryArcStart(FiniteNumber value) {
    Hold hold(this);
    setSecondaryArcStart(static_cast<float>(value.value));
    invalid();
}

void CustomKnob::scriptSetSecondaryArcEnd(FiniteNumber value) {
    Hold hold(this);
    setSecondaryArcEnd(static_cast<float>(value.value));
    invalid();
}

int CustomKnob::scriptGetArcLineWidth() { return defaultRecord()->arcLineWidth; }

// Writes into the record shared by the knobs of this name, but marks only this knob for redrawing.
void CustomKnob::scriptSetArcLineWidth(int width) {
    defaultRecord()->arcLineWidth = width;
    setDirty(true);
}

int CustomKnob::scriptGetSecondaryArcLineWidth() { return defaultRecord()->secondaryArcLineWidth; }

void CustomKnob::scriptSetSecondaryArcLineWidth(int width) {
    defaultRecord()->secondaryArcLineWidth = width;
    setDirty(true);
}

void CustomKnob::scriptSetKnobMode(int mode) {
    // Checked before the cast, so a number outside the enum never becomes a mode: 3 throws and the
    // knob keeps the mode it had.
    if (mode < KnobArcData::KNOB_MODE_FROM_MIN || mode > KnobArcData::KNOB_MODE_SEGMENT)
        throw std::invalid_argument("knobMode must be 0, 1 or 2, not " + std::to_string(mode));
    setMode(static_cast<KnobArcData::KnobMode>(mode));
}

void registerKnobScriptClass(duk_context* heap) {
    // Knob objects inherit the members registered for the panel item, such as value and x, so only
    // the members of the knob itself are added below.
    dukglue_set_base_class<CustomPanelItem, CustomKnob>(heap);
    registerItemConstructor<CustomKnob, std::string, int>(heap, "Knob");
    dukglue_register_property(heap, &CustomKnob::scriptGetSecondaryArcStart, &CustomKnob::scriptSetSecondaryArcStart,
                              "secondaryArcStart");
    dukglue_register_property(heap, &CustomKnob::scriptGetSecondaryArcEnd, &CustomKnob::scriptSetSecondaryArcEnd,
                              "secondaryArcEnd");
    dukglue_register_property(heap, &CustomKnob::scriptGetArcLineWidth, &CustomKnob::scriptSetArcLineWidth,
                              "arcLineWidth");
    dukglue_register_property(heap, &CustomKnob::scriptGetSecondaryArcLineWidth,
                              &CustomKnob::scriptSetSecondaryArcLineWidth, "secondaryArcLineWidth");
    dukglue_register_property(heap, &CustomKnob::scriptGetNotifyOnEndEditOnly,
                              &CustomKnob::scriptSetNotifyOnEndEditOnly, "notifyOnEndEditOnly");
    dukglue_register_property(heap, &CustomKnob::scriptGetKnobMode, &CustomKnob::scriptSetKnobMode, "knobMode");
}

}  // namespace Corvane
