#pragma once
// Filmstrip buttons that scripts place on their panels: "Button" (a toggle
// that steps through its frames), "KickButton" (set while held) and the
// key of the instrument's on-screen keyboard (a kick button that plays its
// note and latches with Shift), all on one template.
//
// Skin keys under the button's name, read when it joins its panel:
//   backgroundBitmap (NAME.backgroundBitmap.VARIANT for a variant, no fall
//     back: a button without a hover strip draws nothing while hovered),
//   numFrames (2), position, hasHover, radioGroup, radioDepth.
//
// Callbacks: "whenSet" (frame 1 asked and acted on), "whenUnset" (any other
// frame, or switched off by its radio group), "whenChanged" (after either,
// outside a radio group), and the click and release callbacks of every
// item.
//
// Radio groups: setting a button of a group switches off every other
// button of the same kind and group text in its scope: the parent of the
// view reached by climbing "radioDepth" parents (its direct children for
// depth 0, all its descendants otherwise). A switched-off button tells its
// listener (so a bound parameter follows the frame shown) and a key plays
// its note-off. A button of a group is never switched off by a click.
//
// Threads: the UI context only.

#include "vstguicontrols/controls/bitmapButton.h"
#include "vstguicontrols/controls/customPanel/customPanelItemControl.h"
#include "vstguicontrols/controls/keyboard.h"

#include "platform/vstgui/cviewcontainer.h"

#include <algorithm>
#include <string>
#include <type_traits>
#include <vector>

namespace Corvane {

// The filmstrip of one button name in one variant.
class CustomButtonProperties : public Named::NamedProperties {
public:
    CustomButtonProperties(const Named* named, const char* variant)
        : backgroundBitmap(Named::NamedProperty<VSTGUI::CBitmap*>(named, "backgroundBitmap", nullptr, variant).value) {
    }
    VSTGUI::CBitmap* backgroundBitmap = nullptr;
};

template <class T>
class GenericCustomButton : public CustomPanelItemControl<T> {
    using Item = CustomPanelItemControl<T>;
    static constexpr bool kIsKey = std::is_base_of_v<MidiKey<CustomClassName>, T>;
    static constexpr bool kIsKick = std::is_base_of_v<BitmapKickButton<CustomClassName>, T>;

public:
    using CustomProperties = CustomButtonProperties;

    // The item's name and parameter, then the control's own arguments.
    template <class... A>
    GenericCustomButton(const std::string& name, int32_t parameter, A&&... args)
        : Item(name, parameter, std::forward<A>(args)...) {}

    VSTGUI::CView* init(const picojson::value& description, const std::string& path, const std::string& name,
                        PanelItemOwner* ui) override {
        CustomPanelItem::init(description, path, name, ui);
        VSTGUI::CBitmap* strip = getBitmap(VARIANT_NONE);
        radioGroup = Named::get<std::string>("radioGroup", std::string());
        radioDepth = Named::get<int>("radioDepth", 0);
        // A strip of fewer than one frame counts as one: the height is never
        // divided by zero.
        const int frames = std::max(1, Named::get<int>("numFrames", 2));
        const VSTGUI::CPoint position = Named::get<VSTGUI::CPoint>("position", VSTGUI::CPoint(0, 0));
        const double width = strip ? strip->getWidth() : 1;
        const double height = strip ? strip->getHeight() / static_cast<double>(frames) : 1;
        const VSTGUI::CRect rect(position.x, position.y, position.x + width, position.y + height);
        this->setViewSize(rect, true);
        this->setMouseableArea(rect);
        this->withoutFrames = false;
        this->postConstruct();
        this->hasHover = Named::get<bool>("hasHover", true);
        this->setTag(CustomPanelItem::tag);
        return static_cast<T*>(this);
    }

    VSTGUI::CBitmap* getBitmap(const char* variant) const override {
        return this->template getNamedProperties<CustomProperties>(variant ? variant : VARIANT_NONE)
            ->backgroundBitmap;
    }

    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override {
        typename Item::Hold hold(this);
        const typename Item::GestureScope gesture(this);
        if constexpr (kIsKey) this->latched = buttons & VSTGUI::kShift;
        const bool wasAttached = this->isAttached();
        this->dispatchMouseDownAction(buttons, where);
        if (wasAttached && !this->isAttached()) return VSTGUI::kMouseDownEventHandledButDontNeedMovedOrUpEvents;
        if constexpr (kIsKick) {
            if (buttons.getButtonState() != VSTGUI::kLButton) return VSTGUI::kMouseEventNotHandled;
            this->beginEdit();
            changeValue(1);
            if (wasAttached && !this->isAttached()) return VSTGUI::kMouseDownEventHandledButDontNeedMovedOrUpEvents;
            this->invalid();
            if (this->listener) this->listener->valueChanged(this);
            return VSTGUI::kMouseEventHandled;
        } else {
            if (!(buttons & VSTGUI::kLButton)) return VSTGUI::kMouseEventNotHandled;
            this->beginEdit();
            const int before = this->getCurrentFrame();
            const int next = before + 1 >= this->getNumFrames() ? 0 : before + 1;
            changeValue(next);
            if (wasAttached && !this->isAttached()) return VSTGUI::kMouseDownEventHandledButDontNeedMovedOrUpEvents;
            if (this->listener && this->getCurrentFrame() != before) this->listener->valueChanged(this);
            if (this->isEditing()) this->endEdit();
            return VSTGUI::kMouseDownEventHandledButDontNeedMovedOrUpEvents;
        }
    }

    VSTGUI::CMouseEventResult onMouseMoved(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override {
        typename Item::Hold hold(this);
        const bool wasAttached = this->isAttached();
        this->dispatchMouseMovedAction(buttons, where);
        if (wasAttached && !this->isAttached()) return VSTGUI::kMouseEventHandled;
        if constexpr (kIsKey)
            return (buttons & VSTGUI::kLButton) ? VSTGUI::kMouseEventHandled : VSTGUI::kMouseEventNotHandled;
        else if constexpr (kIsKick)
            return VSTGUI::kMouseEventHandled;
        else
            return T::onMouseMoved(where, buttons);
    }

    VSTGUI::CMouseEventResult onMouseUp(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override {
        typename Item::Hold hold(this);
        const typename Item::GestureScope gesture(this);
        const bool wasAttached = this->isAttached();
        this->dispatchMouseUpAction(buttons, where);
        if (wasAttached && !this->isAttached()) return VSTGUI::kMouseEventHandled;
        if constexpr (kIsKick) {
            changeValue(0);
            if (wasAttached && !this->isAttached()) return VSTGUI::kMouseEventHandled;
            this->invalid();
            if (this->listener) this->listener->valueChanged(this);
            if (this->isEditing()) this->endEdit();
            return VSTGUI::kMouseEventHandled;
        } else {
            return T::onMouseUp(where, buttons);
        }
    }

    // A frame asked for by the user (or a script click): the frame, the
    // note of a key, the callbacks and the radio group.
    // A callback that takes the button out of the tree ends the handling.
    void changeValue(int frame) override {
        typename Item::Hold hold(this);
        const bool wasAttached = this->isAttached();
        if (radioGroup.empty()) {
            const bool stayDown = kIsKey && frame == 0 && isLatched();
            if (!stayDown) {
                this->setFrame(frame);
                playNote(frame != 0 ? 100 : 0);
            }
            this->callScriptCallback(frame == 1 ? "whenSet" : "whenUnset");
            if (wasAttached && !this->isAttached()) return;
            this->callScriptCallback("whenChanged");
            return;
        }
        if (frame != 1) return;
        this->callScriptCallback("whenSet");
        this->setFrame(1);
        playNote(100);
        switchOffOthers();
    }

    // A button taken out of its panel while held ends the edit first, so
    // the host's gesture closes.
    bool removed(VSTGUI::CView* parent) override {
        typename Item::Hold hold(this);
        while (this->isEditing()) this->endEdit();
        return Item::removed(parent);
    }

    const std::string& getRadioGroup() const { return radioGroup; }
    int32_t getRadioDepth() const { return radioDepth; }

protected:
    std::string radioGroup;
    int32_t radioDepth = 0;

private:
    bool isLatched() const {
        if constexpr (kIsKey)
            return this->latched;
        else
            return false;
    }

    // The note of a key button on the keyboard that contains it.
    void playNote(int velocity) {
        if constexpr (kIsKey) {
            for (VSTGUI::CView* view = this->getParentView(); view; view = view->getParentView())
                if (auto* keyboard = dynamic_cast<MidiKeyboardBase*>(view)) {
                    keyboard->triggerNoteMessage(static_cast<int>(VSTGUI::CControl::getTag()), velocity);
                    return;
                }
        } else {
            (void)velocity;
        }
    }

    static void collect(VSTGUI::CViewContainer* container, bool deep, std::vector<GenericCustomButton*>& out) {
        for (std::size_t i = 0; i < container->getNbViews(); ++i) {
            VSTGUI::CView* child = container->getView(i);
            if (auto* button = dynamic_cast<GenericCustomButton*>(child)) out.push_back(button);
            if (deep)
                if (auto* inner = dynamic_cast<VSTGUI::CViewContainer*>(child)) collect(inner, deep, out);
        }
    }

    // The other buttons of the group in its scope go to frame 0.
    void switchOffOthers() {
        VSTGUI::CView* reached = static_cast<T*>(this);
        for (int32_t i = 0; i < radioDepth && reached->getParentView(); ++i) reached = reached->getParentView();
        auto* scope = dynamic_cast<VSTGUI::CViewContainer*>(reached->getParentView());
        if (!scope) return;
        std::vector<GenericCustomButton*> others;
        collect(scope, radioDepth != 0, others);
        others.erase(std::remove_if(others.begin(), others.end(),
                                    [this](GenericCustomButton* b) { return b == this || b->radioGroup != radioGroup; }),
                     others.end());
        // Callbacks may take buttons out of the tree: hold them all first.
        for (auto* other : others) static_cast<T*>(other)->remember();
        for (auto* other : others) {
            const int before = other->getCurrentFrame();
            other->setFrame(0);
            if (other->getCurrentFrame() != before) {
                if (other->listener) other->listener->valueChanged(other);
                other->playNote(0);
            }
            other->callScriptCallback("whenUnset");
        }
        for (auto* other : others) static_cast<T*>(other)->forget();
    }
};

// "Button": steps to its next frame at each left click.
class CustomButton : public GenericCustomButton<BitmapButton<CustomClassName>> {
public:
    CustomButton(const std::string& name, int32_t parameter);
};

// "KickButton": set while the left button is held.
class CustomKickButton : public GenericCustomButton<BitmapKickButton<CustomClassName>> {
public:
    CustomKickButton(const std::string& name, int32_t parameter);
};

// The script classes "Button" and "KickButton" (new Button(name, parameter)).
void registerButtonScriptClasses(duk_context* heap);

}  // namespace Corvane
