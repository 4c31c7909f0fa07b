#pragma once
// A lamp that shows a level between 0 and 1 by fading across the frames of
// its filmstrip: frame i at full opacity and frame i + 1 over it, so a
// two-frame strip (unlit, lit) shows the lit frame at the level's opacity.
//
// A level that is negative or not a number counts as 0; above 1 it counts
// as 1. A strip asked for fewer than one frame counts as one frame, which
// is then drawn as it is whatever the level.
//
// Threads: the UI context only.

#include "vstguicontrols/box.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Corvane {

template <auto Tag>
class GenericVuLed : public BitmapBox<Tag> {
public:
    explicit GenericVuLed(int numFrames = 2, VSTGUI::CControlListener* listener = nullptr, long tag = 0)
        : BitmapBox<Tag>(std::max(1, numFrames), listener, tag) {}

    bool drawWithAlphaInterpolation() const override { return true; }

    void setValue(float level) override {
        if (!std::isfinite(level) || level < 0.f)
            level = 0.f;
        BitmapBox<Tag>::setValue(std::min(level, 1.f));
    }

    bool isTypeOf(const char* name) const override {
        return std::strcmp(name, "GenericVuLed") == 0 || BitmapBox<Tag>::isTypeOf(name);
    }
};

}  // namespace Corvane
