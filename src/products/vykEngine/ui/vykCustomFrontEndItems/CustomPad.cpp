/*
 * Implements a pad that lights up for a MIDI note or a left click and reports both to its script.
 * Keyboard notifications and mouse handlers share two fields: active selects the variant, and
 * alpha sets how strongly the active background is drawn over the normal one. Each handler updates
 * the fields, requests a redraw and only then calls the script, which therefore meets the new
 * state. The script callbacks differ by source: whenTriggered and whenReleased for notes, whenSet
 * and whenUnset for the mouse.
 */
#include "src/products/vykEngine/ui/vykCustomFrontEndItems/CustomPad.h"

#include "src/products/vykEngine/PluginEvents.h"
#include "vsthost/KeyboardState.h"

#include <Poco/Delegate.h>

namespace Vyk {

CustomPad::CustomPad(const std::string& className) : CustomVykItemWithStateWatch<Corvane::CustomContainer>(className) {}

CustomPad::~CustomPad() { leaveHub(); }

VSTGUI::CView* CustomPad::init(const picojson::value& description, const std::string& path, const std::string& name,
                               Corvane::PanelItemOwner* ui) {
    VSTGUI::CView* view = CustomVykItemWithStateWatch::init(description, path, name, ui);
    PluginEvents* hub = getPluginEvents();
    // A second init with the same hub keeps the existing subscriptions; adding them again would
    // run each handler twice per notification. A different or null hub drops the old ones first.
    if (hub != padHub) {
        leaveHub();
        if (hub) {
            hub->keyboardStateChanged += Poco::delegate(this, &CustomPad::onKeyboardStateChanged);
            hub->midiPadLearnedNoteChanged += Poco::delegate(this, &CustomPad::onMidiPadLearnedNoteChanged);
        }
        padHub = hub;
    }
    return view;
}

void CustomPad::leaveHub() {
    if (!padHub) return;
    padHub->keyboardStateChanged -= Poco::delegate(this, &CustomPad::onKeyboardStateChanged);
    padHub->midiPadLearnedNoteChanged -= Poco::delegate(this, &CustomPad::onMidiPadLearnedNoteChanged);
    padHub = nullptr;
}

// Stores 0 to 127 as given and anything else as -1, which makes the pad ignore the keyboard. The
// range is tested before the cast, because 300 would otherwise wrap to 44.
void CustomPad::setNote(int value) { note = static_cast<int8_t>(value >= 0 && value <= 127 ? value : -1); }

void CustomPad::onKeyboardStateChanged(const void* sender, const ::KeyboardState*& state) {
    (void)sender;
    if (!state || note < 0) return;
    const bool held = state->isHeld(static_cast<unsigned>(note));
    // Only a change of the pad's own note goes further, so other keys cause no redraw or callback.
    // As active is shared with the mouse, a note that starts while the pad is clicked does not
    // call whenTriggered.
    if (held == active) return;
    Hold hold(this);
    active = held;
    // With useAlphaVelocity a velocity of 64 gives 64 / 127, about 0.5; without it any held note
    // gives full opacity.
    if (!held)
        alpha = 0.f;
    else
        alpha = useAlphaVelocity ? state->velocity(static_cast<unsigned>(note)) / 127.f : 1.f;
    invalid();
    callScriptCallback(held ? "whenTriggered" : "whenReleased");
}

void CustomPad::onMidiPadLearnedNoteChanged(const void* sender, const std::string& name) {
    (void)sender;
    // The notification carries a pad name, and only the pad whose internalPad equals it responds.
    if (name != internalPad) return;
    Hold hold(this);
    callScriptCallback("whenPadLearned");
}

// The empty body leaves note, active and alpha as they are when an instrument state is loaded.
void CustomPad::onInstrumentStateLoaded(const void* sender, void*& argument) {
    (void)sender;
    (void)argument;
}

// Being active outranks a variant that has been set, and a set variant outranks hovering.
const char* CustomPad::getCurrentVariant() const {
    if (active) return Corvane::VARIANT_SELECTED;
    if (!variant.empty()) return CustomVykItemWithStateWatch::getCurrentVariant();
    return isHovered() ? Corvane::VARIANT_HOVER : Corvane::VARIANT_NONE;
}

VSTGUI::CBitmap* CustomPad::getBackgroundBitmap() {
    if (getCurrentVariant() == Corvane::VARIANT_SELECTED && activeBackground) return activeBackground;
    return CustomContainer::getBackgroundBitmap();
}

void CustomPad::drawBackgroundBitmap(VSTGUI::CDrawContext* context, const VSTGUI::CRect& updateRect) {
    drawBitmap(context, updateRect, getProperties(Corvane::VARIANT_NONE)->backgroundBitmap, 1.f);
    if (alpha != 0.f && activeBackground) drawBitmap(context, updateRect, activeBackground, alpha);
}

// The comparison is for equality after masking, so left and right pressed together do not count.
bool CustomPad::leftButtonOnly(const VSTGUI::CButtonState& buttons) {
    return (buttons() & Corvane::CustomPanelItem::kAllMouseButtons) == VSTGUI::kLButton;
}

// A click carries no velocity, so alpha is 1 whatever useAlphaVelocity says.
VSTGUI::CMouseEventResult CustomPad::onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) {
    (void)where;
    if (!leftButtonOnly(buttons)) return VSTGUI::kMouseEventNotHandled;
    Hold hold(this);
    active = true;
    alpha = 1.f;
    invalid();
    callScriptCallback("whenSet");
    return VSTGUI::kMouseEventHandled;
}

VSTGUI::CMouseEventResult CustomPad::onMouseUp(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) {
    (void)where;
    if (!leftButtonOnly(buttons)) return VSTGUI::kMouseEventNotHandled;
    Hold hold(this);
    active = false;
    alpha = 0.f;
    invalid();
    callScriptCallback("whenUnset");
    return VSTGUI::kMouseEventHandled;
}

// Moves are claimed but change nothing, so dragging off the pad does not release it.
VSTGUI::CMouseEventResult CustomPad::onMouseMoved(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) {
    (void)where;
    (void)buttons;
    return VSTGUI::kMouseEventHandled;
}

// The key is kept even when the skin has no bitmap for it; activeBackground is then null and only
// the normal layer is drawn.
void CustomPad::scriptSetActiveBackground(const std::string& key) {
    activeBackgroundKey = key;
    activeBackground = key.empty() ? nullptr : Named::get<VSTGUI::CBitmap*>(key, nullptr);
    invalid();
}

// Applies from the next note on; a pad already lit keeps its alpha.
void CustomPad::scriptSetUseAlphaVelocity(bool value) {
    useAlphaVelocity = value;
    invalid();
}

void CustomPad::registerScripts(duk_context* heap) {
    dukglue_set_base_class<Corvane::CustomContainer, CustomPad>(heap);
    Corvane::registerItemConstructor<CustomPad, std::string>(heap, "Pad");
    dukglue_register_property(heap, &CustomPad::scriptGetNote, &CustomPad::scriptSetNote, "note");
    dukglue_register_property(heap, &CustomPad::scriptGetInternalPad, &CustomPad::scriptSetInternalPad, "internalPad");
    dukglue_register_property(heap, &CustomPad::scriptGetActiveBackground, &CustomPad::scriptSetActiveBackground,
                              "activeBackground");
    dukglue_register_property(heap, &CustomPad::scriptGetUseAlphaVelocity, &CustomPad::scriptSetUseAlphaVelocity,
                              "useAlphaVelocity");
}

}  // namespace Vyk
