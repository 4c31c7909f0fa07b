#pragma once
// A bar meter on a two-frame filmstrip (unlit above, lit below, each one
// view high): the lit image is uncovered in proportion to the level, from
// the bottom when the strip is taller than wide, else from the left. Edges
// are snapped to whole pixels, halves up, so a 100-pixel meter at 0.333
// lights its lowest 33 pixels.
//
// A strip of any other frame count is drawn as a plain bitmap box (its
// first frame). Without a bitmap nothing is drawn.
//
// The level is capped at 1; a negative level or one that is not a number
// counts as 0. The level never changes the shown frame.
//
// Threads: the UI context only.

#include "vstguicontrols/box.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Corvane {

namespace VuMeterDrawing {
// Draws the lit part of a two-frame strip over `view` for `level` (0..1).
void drawLitPart(VSTGUI::CDrawContext* context, VSTGUI::CBitmap* strip, const VSTGUI::CRect& view, float level,
                 bool vertical);
}  // namespace VuMeterDrawing

template <auto Tag>
class GenericVuMeter : public BitmapBox<Tag> {
public:
    explicit GenericVuMeter(VSTGUI::CControlListener* listener = nullptr, long tag = 0) : BitmapBox<Tag>(2, listener, tag) {}

    void setValue(float level) override {
        if (!std::isfinite(level) || level < 0.f)
            level = 0.f;
        VSTGUI::CControl::setValue(std::min(level, 1.f));
        this->setDirty(true);
    }

    // The level moves the lit part, never the frame.
    bool mapValuesToFrames() const override { return false; }

    virtual bool isVertical() const {
        VSTGUI::CBitmap* strip = this->getBitmap();
        return !strip || strip->getHeight() > strip->getWidth();
    }

    void draw(VSTGUI::CDrawContext* context) override {
        if (this->getNumFrames() != 2) {
            AbstractBitmapBox::draw(context);
            return;
        }
        VSTGUI::CBitmap* strip = this->getBitmap();
        if (strip && context) {
            this->drawFrame(context, 0, this->getGlobalAlpha());
            VuMeterDrawing::drawLitPart(context, strip, this->getViewSize(), this->getValue(), isVertical());
        }
        this->setDirty(false);
    }

    bool isTypeOf(const char* name) const override {
        return std::strcmp(name, "GenericVuMeter") == 0 || BitmapBox<Tag>::isTypeOf(name);
    }
};

}  // namespace Corvane
