#pragma once
// A view with a value: knobs, sliders, buttons and their kin.
//
// The value lies between min and max (normalized 0 to 1 through
// getValueNormalized). A control tells its listener when the user changed
// the value (valueChanged), and brackets a gesture with beginEdit and
// endEdit, which also reach the editor (for host automation) through the
// frame.

#include "platform/vstgui/cview.h"

namespace VSTGUI {

class CControl;

class IControlListener {
public:
    virtual ~IControlListener() = default;
    virtual void valueChanged(CControl* control) = 0;
    // A click with modifiers; non-zero when the listener used it.
    virtual int32_t controlModifierClicked(CControl* control, CButtonState button) {
        (void)control;
        (void)button;
        return 0;
    }
    virtual void controlBeginEdit(CControl* control) { (void)control; }
    virtual void controlEndEdit(CControl* control) { (void)control; }
};

using CControlListener = IControlListener;

class CControl : public CView {
public:
    CControl(const CRect& size, IControlListener* listener = nullptr, int32_t tag = -1,
             CBitmap* background = nullptr);

    virtual void setValue(float value);
    float getValue() const { return value; }
    // The value as 0 to 1 of the range, and back.
    virtual void setValueNormalized(float normalized);
    float getValueNormalized() const;
    virtual void setMin(float v) { vmin = v; }
    float getMin() const { return vmin; }
    virtual void setMax(float v) { vmax = v; }
    float getMax() const { return vmax; }
    float getRange() const { return vmax - vmin; }
    virtual void setDefaultValue(float v) { defaultValue = v; }
    float getDefaultValue() const { return defaultValue; }
    // Keeps the value within min and max.
    virtual void bounceValue();

    void setTag(int32_t t) { tag = t; }
    int32_t getTag() const { return tag; }
    void setListener(IControlListener* l) { listener = l; }
    IControlListener* getListener() const { return listener; }

    // The gesture of a user edit: the listener, then the editor (by tag).
    virtual void beginEdit();
    virtual void endEdit();
    bool isEditing() const { return editing > 0; }
    // Tells the listener that the user changed the value.
    virtual void valueChanged();

    // A left click with the control key resets the value to the default
    // (a whole edit gesture); true when it did.
    virtual bool checkDefaultValue(const CButtonState& buttons);

    // Dirty when the value changed since the control was last drawn.
    bool isTypeOf(IdStringPtr name) const override;
    bool isDirty() const override;
    void setDirty(bool state = true) override;
    void draw(CDrawContext* context) override;

protected:
    IControlListener* listener;
    int32_t tag;
    float value = 0.f;
    float oldValue = 1.f;
    float vmin = 0.f;
    float vmax = 1.f;
    float defaultValue = 0.5f;
    int32_t editing = 0;
};

}  // namespace VSTGUI
