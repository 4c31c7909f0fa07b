#pragma once
// Text boxes that act as buttons. A text button changes its value through
// one virtual operation, so that a subclass can act on every change; the
// kick button is momentary: 1 while the left button is held, 0 on release
// (wherever the pointer is then), and its listener hears both.
//
//     auto* ok = new TextVectorKickButton<CustomClassName>(listener, 7);  // on the tag's rectangle
//     ok->setText("OK");
//
// Threads: the UI context only.

#include "vstguicontrols/controls/editableText.h"

#include <cstring>

namespace Corvane {

template <const char* Tag>
class TextVectorButton : public TextVectorBox<Tag> {
public:
    using TextVectorBox<Tag>::TextVectorBox;
    // On the tag's default rectangle, with the tag's hover flag.
    TextVectorButton(VSTGUI::CControlListener* listener, long tag)
        : TextVectorBox<Tag>(NamedObject<Tag>::getDefaultRectFromProperties(), listener, tag) {}

    // The value becomes `value` and the button is redrawn at the next update.
    virtual void changeValue(float value) {
        VSTGUI::CControl::setValue(value);
        this->setDirty(true);
    }

    bool isTypeOf(const char* name) const override {
        return std::strcmp(name, "TextVectorButton<name>") == 0 || TextVectorBox<Tag>::isTypeOf(name);
    }
};

template <const char* Tag>
class TextVectorKickButton : public TextVectorButton<Tag> {
public:
    using TextVectorButton<Tag>::TextVectorButton;

    // Only a press with the left button is taken.
    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override {
        (void)where;
        if (!(buttons.getButtonState() & VSTGUI::kLButton))
            return VSTGUI::kMouseEventNotHandled;
        kick(1.f);
        return VSTGUI::kMouseEventHandled;
    }
    VSTGUI::CMouseEventResult onMouseUp(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override {
        (void)where;
        (void)buttons;
        kick(0.f);
        return VSTGUI::kMouseEventHandled;
    }
    VSTGUI::CMouseEventResult onMouseMoved(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override {
        (void)where;
        (void)buttons;
        return VSTGUI::kMouseEventHandled;
    }

    bool isTypeOf(const char* name) const override {
        return std::strcmp(name, "TextVectorKickButton<name>") == 0 || TextVectorButton<Tag>::isTypeOf(name);
    }
    VSTGUI::CView* newCopy() const override {
        auto* copy = new TextVectorKickButton(this->getViewSize(), this->listener, this->tag);
        this->copyStateTo(copy);
        return copy;
    }

private:
    void kick(float value) {
        // The listener may release the button: keep it for this call.
        this->remember();
        this->changeValue(value);
        this->invalid();
        if (this->listener)
            this->listener->valueChanged(this);
        this->forget();
    }
};

}  // namespace Corvane
