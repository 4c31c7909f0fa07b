#pragma once
// A curve view with an active area: a highlighted span between two x
// values (loop points, a selection) drawn over the cached curve on every
// draw, that the left button drags by its start edge, its end edge or, when
// pressed nearer the middle than either edge, as a whole.
//
//     CurveDisplayerWithActiveArea<SampleDisplayer<CustomClassName>> view;
//     view.activeAreaColor = VSTGUI::CColor(255, 255, 255, 60);
//     view.activeAreaStart = 0.2f;   // x values of the curve
//     view.activeAreaEnd = 0.6f;
//
// Subclasses hear of mouse edits through activeAreaStartChanged,
// activeAreaEndChanged and activeAreaLengthChanged (not of fields set
// directly). Edits never drop the cache: the area is not part of it. A
// transparent colour gives an area that is edited but not seen.
//
// Threads: the UI context only.

#include "platform/vstgui/cbuttonstate.h"
#include "platform/vstgui/ccolor.h"

#include <cmath>
#include <cstdint>

namespace Corvane {

template <class T>
class CurveDisplayerWithActiveArea : public T {
public:
    using T::T;

    // The left button alone, whatever the modifier keys.
    virtual bool isActiveAreaEditingButton(const VSTGUI::CButtonState& buttons) const {
        return buttons.getButtonState() == VSTGUI::kLButton;
    }
    virtual void activeAreaStartChanged(float newStart) { (void)newStart; }
    virtual void activeAreaEndChanged(float newEnd) { (void)newEnd; }
    virtual void activeAreaLengthChanged() {}
    virtual bool canEditActiveArea() const { return activeAreaVisible; }
    virtual bool canChangeActiveAreaLength() const { return true; }
    virtual bool canDragActiveAreaCenter() const { return true; }
    virtual double getActiveAreaMinWidth() const { return 0; }

    void draw(VSTGUI::CDrawContext* context) override {
        T::draw(context);
        if (activeAreaVisible && activeAreaEnd > activeAreaStart) {
            context->setFillColor(activeAreaColor);
            this->drawArea(context, activeAreaStart, this->getMaxY(), activeAreaEnd, this->getMinY(),
                           getActiveAreaMinWidth());
        }
    }

    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override {
        if (!canEditActiveArea() || !isActiveAreaEditingButton(buttons)) {
            dragMode = 0;
            return VSTGUI::kMouseDownEventHandledButDontNeedMovedOrUpEvents;
        }
        const float v = pressValue(where);
        const float dS = std::fabs(v - activeAreaStart), dE = std::fabs(v - activeAreaEnd);
        if (canChangeActiveAreaLength()) {
            dragMode = dE <= dS ? kDragEnd : kDragStart;
            const float middle = (activeAreaStart + activeAreaEnd) / 2.f;
            const float dM = std::fabs(v - middle);
            if (canDragActiveAreaCenter() && activeAreaEnd - activeAreaStart > 0.01f && dM < dS && dM < dE)
                dragMode = kDragCenter;
        } else if (canDragActiveAreaCenter()) {
            dragMode = kDragCenter;
        }
        return this->onMouseMoved(where, buttons);
    }

    VSTGUI::CMouseEventResult onMouseMoved(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override {
        if (!isActiveAreaEditingButton(buttons))
            return VSTGUI::kMouseEventHandled;
        const float v = pressValue(where);
        switch (dragMode) {
            case kDragStart:
                activeAreaStart = v < activeAreaEnd ? v : activeAreaEnd;
                activeAreaStartChanged(activeAreaStart);
                activeAreaLengthChanged();
                this->invalid();
                break;
            case kDragEnd:
                activeAreaEnd = v > activeAreaStart ? v : activeAreaStart;
                activeAreaEndChanged(activeAreaEnd);
                activeAreaLengthChanged();
                this->invalid();
                break;
            case kDragCenter: {
                const float length = activeAreaEnd - activeAreaStart;
                float s = v - length / 2.f;
                if (s < 0.f)
                    s = 0.f;
                if (s > 1.f - length)
                    s = 1.f - length;
                activeAreaStart = s;
                this->invalid();
                activeAreaEnd = s + length;
                this->invalid();
                activeAreaStartChanged(activeAreaStart);
                activeAreaEndChanged(activeAreaEnd);
                break;
            }
            default:
                break;
        }
        return VSTGUI::kMouseEventHandled;
    }

    VSTGUI::CColor activeAreaColor = VSTGUI::kTransparentCColor;
    float activeAreaStart = 0.f;
    float activeAreaEnd = 1.f;
    bool activeAreaVisible = true;
    // What a drag moves: 0 nothing, 1 the start, 2 the whole area, 3 the end.
    int32_t dragMode = 0;
    static constexpr int32_t kDragNothing = 0, kDragStart = 1, kDragCenter = 2, kDragEnd = 3;

private:
    // The x value under a point of the parent's coordinates, clamped.
    float pressValue(const VSTGUI::CPoint& where) const {
        return this->coordXToValue(where.x - this->getViewSize().left, true);
    }
};

}  // namespace Corvane
