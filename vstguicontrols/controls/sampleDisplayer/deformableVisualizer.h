#pragma once
// A sample view whose curve the left button deforms: a press asks the
// subclass for a deformer (createDeformer), every move feeds it the pointer
// in curve values and redraws the curve through it, the release applies the
// edit (applyDeformer) and drops the deformer. Without a deformer the view
// samples its provider at the column under x. Other buttons go to the
// active area's editing.
//
//     class Editor : public DeformableVisualizer<...> {
//         ICurveDisplayer::Deformer* createDeformer(const CButtonState&) override { return new ClipDeformer; }
//         void applyDeformer() override { /* write the deformed values back */ }
//     };
//
// Threads: the UI context only.

#include "platform/vstgui/cbuttonstate.h"
#include "vstguicontrols/controls/sampleDisplayer.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>

namespace Corvane {

template <class T>
class DeformableVisualizer : public T {
public:
    using T::T;
    ~DeformableVisualizer() override { delete deformer; }

    virtual void applyDeformer() {}
    // A new deformer for a press with these buttons, or null for none.
    virtual ICurveDisplayer::Deformer* createDeformer(const VSTGUI::CButtonState& buttons) = 0;

    // Through the deformer while one is active; else the provider's value
    // at the column of x (0 without a provider).
    float getSample(float x) const override {
        if (deformer && deforming) {
            std::function<float(float)> undeformed = [this](float at) { return undeformedSample(at); };
            return deformer->getSample(x, undeformed);
        }
        return undeformedSample(x);
    }

    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override {
        if (!leftAlone(buttons))
            return T::onMouseDown(where, buttons);
        delete deformer;
        deformer = createDeformer(buttons);
        if (!deformer)
            return VSTGUI::kMouseEventHandled;
        deforming = true;
        float x, y;
        localValues(where, x, y);
        deformer->start(x, y);
        return VSTGUI::kMouseEventHandled;
    }

    VSTGUI::CMouseEventResult onMouseMoved(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override {
        if (!deformer || !leftAlone(buttons))
            return T::onMouseMoved(where, buttons);
        float x, y;
        localValues(where, x, y);
        deformer->process(x, y);
        this->dropOffscreenCache();
        this->invalid();
        return VSTGUI::kMouseEventHandled;
    }

    VSTGUI::CMouseEventResult onMouseUp(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override {
        (void)where;
        if (!deformer || !leftAlone(buttons))
            return VSTGUI::kMouseEventNotHandled;
        applyDeformer();
        deforming = false;
        delete deformer;
        deformer = nullptr;
        this->dropOffscreenCache();
        this->invalid();
        return VSTGUI::kMouseEventHandled;
    }

    bool isDeforming() const { return deforming; }

protected:
    ICurveDisplayer::Deformer* deformer = nullptr;
    bool deforming = false;

    // The provider's value at the display point of x: (columns - 1) x,
    // truncated; x before the first column (or not a number) reads point 0.
    float undeformedSample(float x) const {
        if (!this->sampleProvider)
            return 0.f;
        const float position = static_cast<float>(this->getNumberOfPixels() - 1) * x;
        if (!(position > 0.f))
            return this->sampleProvider->getSample(0);
        if (position >= static_cast<float>(std::numeric_limits<uint64_t>::max()))
            return 0.f;
        return this->sampleProvider->getSample(static_cast<uint64_t>(position));
    }

private:
    static bool leftAlone(const VSTGUI::CButtonState& buttons) {
        return buttons.getButtonState() == VSTGUI::kLButton;
    }
    // Moves `where` into the view's coordinates and reads it as curve
    // values, x within 0 .. 1 and y within -1 .. 1.
    void localValues(VSTGUI::CPoint& where, float& x, float& y) const {
        where.x -= this->getViewSize().left;
        where.y -= this->getViewSize().top;
        x = this->coordXToValue(where.x, true);
        x = x < 0.f ? 0.f : (x >= 1.f ? 1.f : x);
        y = this->coordYToValue(where.y, true);
        y = y < -1.f ? -1.f : (y > 1.f ? 1.f : y);
    }
};

}  // namespace Corvane
