/*
 * Uncovers the lit frame of the strip from a level: the target edge and the source offset move
 * together, so lit pixels stay in place as the level changes.
 */
#include "vstguicontrols/controls/vuMeter/vuMeter.h"

#include <cmath>

using namespace VSTGUI;

namespace Corvane {
namespace VuMeterDrawing {

namespace {
CCoord snap(CCoord x) { return std::floor(x + 0.5); }
}  // namespace

void drawLitPart(CDrawContext* context, CBitmap* strip, const CRect& view, float level, bool vertical) {
    if (!context || !strip)
        return;
    const double v = std::isfinite(level) ? std::max(0.0, std::min(1.0, double(level))) : 0.0;
    const CCoord w = view.getWidth();
    const CCoord h = view.getHeight();
    CRect lit;
    CPoint source;
    if (vertical) {
        lit = CRect(snap(view.left), snap(view.bottom - v * h), snap(view.right), snap(view.bottom));
        // For a view from 0 to 100 at level 0.333, the target starts at 67 and the source at row
        // 167, which is row 67 of the lit frame.
        source = CPoint(0, snap(h + (h - v * h)));
    } else {
        lit = CRect(snap(view.left), snap(view.top), snap(view.left + v * w), snap(view.bottom));
        source = CPoint(0, snap(h));
    }
    if (lit.getWidth() <= 0 || lit.getHeight() <= 0)
        return;
    strip->draw(context, lit, source, 1.f);
}

}  // namespace VuMeterDrawing
}  // namespace Corvane
