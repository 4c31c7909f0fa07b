// Controls. See ccontrol.h.
#include "platform/vstgui/ccontrol.h"

#include "platform/vstgui/cframe.h"

#include <algorithm>
#include <cstring>

namespace VSTGUI {

CControl::CControl(const CRect& size, IControlListener* listener, int32_t tag, CBitmap* background)
    : CView(size), listener(listener), tag(tag) {
    if (background)
        setBackground(background);
    setWantsFocus(true);
}

bool CControl::isTypeOf(IdStringPtr name) const {
    return (name && std::strcmp(name, "CControl") == 0) || CView::isTypeOf(name);
}

// Clamps but notifies nobody; code acting for the user calls valueChanged itself, as
// checkDefaultValue does.
void CControl::setValue(float v) {
    if (v != value) {
        value = v;
        bounceValue();
    }
}

// With a range of -10 to 10, 0.75 gives -10 + 0.75 * 20 = 5.
void CControl::setValueNormalized(float normalized) {
    normalized = std::max(0.f, std::min(1.f, normalized));
    setValue(vmin + normalized * getRange());
}

float CControl::getValueNormalized() const {
    const float range = getRange();
    // An empty range would divide by zero.
    return range == 0 ? 0.f : (value - vmin) / range;
}

void CControl::bounceValue() {
    if (value > vmax)
        value = vmax;
    else if (value < vmin)
        value = vmin;
}

void CControl::beginEdit() {
    // Gestures nest: only the outermost beginEdit is reported.
    if (editing++ > 0)
        return;
    if (listener)
        listener->controlBeginEdit(this);
    if (CFrame* frame = getFrame())
        if (frame->getEditor())
            frame->getEditor()->beginEdit(tag);
}

void CControl::endEdit() {
    // An unmatched call is ignored, so the count never drops below zero. The end is reported in
    // reverse order, editor first.
    if (editing == 0 || --editing > 0)
        return;
    if (CFrame* frame = getFrame())
        if (frame->getEditor())
            frame->getEditor()->endEdit(tag);
    if (listener)
        listener->controlEndEdit(this);
}

void CControl::valueChanged() {
    if (listener)
        listener->valueChanged(this);
}

bool CControl::checkDefaultValue(const CButtonState& buttons) {
    // The modifiers must be control alone; control with shift does not reset.
    if (!(buttons.isLeftButton() && buttons.getModifierState() == kControl))
        return false;
    beginEdit();
    setValue(defaultValue);
    valueChanged();
    endEdit();
    invalid();
    return true;
}

bool CControl::isDirty() const { return oldValue != value || CView::isDirty(); }

void CControl::setDirty(bool state) {
    // Picks an old value that differs from the current one, so isDirty reports true until the next
    // draw.
    if (state)
        oldValue = value == -1.f ? 0.f : -1.f;
    else
        oldValue = value;
    CView::setDirty(state);
}

void CControl::draw(CDrawContext* context) {
    CView::draw(context);
    // Drawing brings the screen up to date with the value, which ends the value's part of isDirty.
    oldValue = value;
}

}  // namespace VSTGUI
