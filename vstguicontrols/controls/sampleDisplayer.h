#pragma once
// The drawing core of the curve and waveform views (oscillator and LFO
// shapes, envelopes, sample waveforms, impulse responses): the mapping
// between curve values and pixels, the curve drawn column by column with an
// optional solid or gradient fill down to the zero line, two axis lines,
// and lines and filled areas in curve coordinates.
//
// A view derives from ICurveDisplayer and supplies the number of columns,
// the drawing rectangle and the sample function:
//
//     class Shape : public CView, public ICurveDisplayer {
//         int getNumberOfPixels() const override { return int(getViewSize().getWidth() - 2 * offset.x); }
//         const CRect& getRect() const override { return getViewSize(); }
//         float getSample(float x) const override { return std::sin(x * 6.283f); }
//         void draw(CDrawContext* c) override { drawCurve(c, &style); }
//     };
//
// Curve coordinates: x runs from getMinX() at the first column to getMaxX()
// at the last, y from getMaxY() at the top margin to getMinY() at the bottom
// one. Pixel coordinates of the mappings are relative to getRect()'s top
// left corner.
//
// "No colour" is the toolkit's transparent colour (VSTGUI::kTransparentCColor,
// what the skin's "none" reads as): a curve, fill or axis of that colour is
// not drawn at all.
//
// The Deformer classes reshape a curve while the user drags on a deformable
// view, to preview an edit.
//
// Threads: the UI context only.

#include "platform/vstgui/ccolor.h"
#include "platform/vstgui/cdrawcontext.h"
#include "platform/vstgui/crect.h"

#include <functional>

namespace Corvane {

class ICurveDisplayer {
public:
    // The style of drawCurve; the views fill it from their skin keys (named
    // as the fields).
    struct ICurveDisplayerProperties {
        VSTGUI::CColor curveColor = VSTGUI::kTransparentCColor;
        VSTGUI::CColor fillColor = VSTGUI::kTransparentCColor;
        VSTGUI::CColor fillColorGradientEnd = VSTGUI::kTransparentCColor;
        bool fillWithGradient = false;
        // 0 gives an even gradient from fillColor at the zero line to
        // fillColorGradientEnd at the curve; up to 1 starts and ends each
        // column's gradient at random points.
        float gradientRandomization = 0.f;
        double curveLineWidth = 1;
        VSTGUI::CColor horizontalAxisColor = VSTGUI::kTransparentCColor;
        float horizontalAxisValue = 0.f;
        VSTGUI::CColor verticalAxisColor = VSTGUI::kTransparentCColor;
        float verticalAxisValue = 0.f;
        double axisLineWidth = 1;
    };

    // Reshapes a curve from the pointer's drag: x and y are the pointer in
    // curve coordinates (x in 0..1, y in -1..1); start gets the press,
    // process every move.
    class Deformer {
    public:
        virtual ~Deformer() = default;
        virtual void start(float x, float y) {
            (void)x;
            (void)y;
        }
        virtual void process(float x, float y) = 0;
        // The deformed curve at x. An empty `curve` throws
        // std::bad_function_call.
        virtual float getSample(float x, std::function<float(float)>& curve) const = 0;
    };

    // Bends the time axis so that the curve's point under the press moves
    // with the pointer, and adds a bump that follows the vertical drag.
    class PwmDeformer : public Deformer {
    public:
        void start(float x, float y) override;
        void process(float x, float y) override;
        float getSample(float x, std::function<float(float)>& curve) const override;

        float currentX = 0.5f;
        float startX = 0.f;
        float currentY = 0.f;
        float startY = 0.f;
    };

    // Restarts the curve at the pointer, as an oscillator synced there would.
    class SyncDeformer : public Deformer {
    public:
        void process(float x, float y) override;
        float getSample(float x, std::function<float(float)>& curve) const override;

        float syncPoint = 0.f;
    };

    // Clips the curve at the pointer's level: from above for a level of 0 or
    // more, from below for a negative one.
    class ClipDeformer : public Deformer {
    public:
        void process(float x, float y) override;
        float getSample(float x, std::function<float(float)>& curve) const override;

        float clipLevel = 0.f;
    };

    virtual ~ICurveDisplayer() = default;

    // The number of columns drawCurve evaluates.
    virtual int getNumberOfPixels() const = 0;
    // Where the curve is drawn: its left and top are the origin of the
    // mappings, its height sets the vertical scale.
    virtual const VSTGUI::CRect& getRect() const = 0;
    virtual float getMinX() const { return 0.f; }
    virtual float getMaxX() const { return 1.f; }
    virtual float getMinY() const { return -1.f; }
    virtual float getMaxY() const { return 1.f; }
    // The curve's value at x.
    virtual float getSample(float x) const = 0;
    virtual void drawCurve(VSTGUI::CDrawContext* context, const ICurveDisplayerProperties* properties);
    // How a value is shown; views override it to rescale values for display.
    virtual float modifySample(float value) const { return value; }

    // Curve value to pixel and back, relative to getRect()'s top left. With
    // fewer than two columns every x is at the first column, and a range of
    // no extent (or a rectangle with no room inside its margins) maps
    // everything to its start.
    double valueToCoordX(float x) const;
    double valueToCoordY(float y) const;
    float coordXToValue(double px, bool clamp) const;
    float coordYToValue(double py, bool clamp) const;

    // A line between two points in curve coordinates, in the context's
    // current colour and width, each end rounded to whole pixels.
    void drawLine(VSTGUI::CDrawContext* context, float x1, float y1, float x2, float y2,
                  const VSTGUI::CLineStyle& style);
    // The rectangle between two corners in curve coordinates, filled in the
    // context's fill colour, at least minWidth pixels wide.
    void drawArea(VSTGUI::CDrawContext* context, float x1, float y1, float x2, float y2, double minWidth);

    // x: where the curve starts inside the rectangle; y: the margin kept at
    // the top and at the bottom.
    VSTGUI::CPoint offset;

    // A gradient colour: from + (to - from) x amount, channel by channel,
    // truncated (and kept within 0..255).
    static VSTGUI::CColor interpolateColor(const VSTGUI::CColor& from, const VSTGUI::CColor& to, float amount);

private:
    void fillColumn(VSTGUI::CDrawContext* context, const ICurveDisplayerProperties& p, double baseY,
                    const VSTGUI::CPoint& point);
};

}  // namespace Corvane
