// Scrollbar drawing from the skin. See scrollbar.h.
#include "vstguicontrols/controls/scrollbar.h"

#include "platform/vstgui/cdrawcontext.h"
#include "platform/vstgui/cgraphicspath.h"
#include "vstguicontrols/guiProperties.h"

#include <algorithm>
#include <cmath>

namespace Corvane {

using VSTGUI::CColor;
using VSTGUI::CRect;
using VSTGUI::CScrollbar;

namespace {

// prefix.key, else the global key, else def.
template <class T>
T read(const char* prefix, const char* key, const T& def) {
    GuiProperties& store = GuiProperties::instance();
    // The global value serves as the default of the prefixed lookup. With a global
    // scrollerExtraWidth of 2 and no myList.scrollerExtraWidth, the first call gives 2 and the
    // second passes it on; def survives only when both keys are absent.
    const T global = store.get<T>(key, def);
    return store.get<T>(prefix, key, global);
}

}  // namespace

void ScrollbarDrawer::initScrollbarProperties(const char* prefix) {
    // Colours without a key become transparent, replacing the white the members start with, so a
    // skin that sets none of them gets a bar that draws nothing.
    roundStyle = read<bool>(prefix, "scrollbarRoundStyle", false);
    scrollbarBackgroundColor = read<CColor>(prefix, "scrollbarBackgroundColor", VSTGUI::kTransparentCColor);
    scrollbarFrameColor = read<CColor>(prefix, "scrollbarFrameColor", VSTGUI::kTransparentCColor);
    scrollerColor = read<CColor>(prefix, "scrollerColor", VSTGUI::kTransparentCColor);
    scrollerExtraWidth = read<int>(prefix, "scrollerExtraWidth", 0);
    scrollerFrameColor = read<CColor>(prefix, "scrollerFrameColor", VSTGUI::kTransparentCColor);
}

int ScrollbarDrawer::defaultScrollbarWidth(int def) { return GuiProperties::instance().get<int>("scrollbarWidth", def); }

double ScrollbarDrawer::getDrawWidth(const CRect& size, CScrollbar::ScrollbarDirection direction) const {
    const double w = size.getWidth();
    // Only the length along the scroll direction is stretched. A horizontal scroller 8 wide and 10
    // high is drawn max(8, 20) = 20 wide; a vertical one keeps its width.
    if (direction == CScrollbar::kHorizontal && roundStyle)
        return std::max(w, 2 * size.getHeight());
    return w;
}

double ScrollbarDrawer::getDrawHeight(const CRect& size, CScrollbar::ScrollbarDirection direction) const {
    const double h = size.getHeight();
    // The vertical counterpart: 10 wide and 8 high gives a drawn height of 20, while 10 by 50
    // stays 50.
    if (direction == CScrollbar::kVertical && roundStyle)
        return std::max(h, 2 * size.getWidth());
    return h;
}

void ScrollbarDrawer::drawScrollbarBackground(VSTGUI::CDrawContext* context, const CRect& size,
                                              CScrollbar::ScrollbarDirection, CScrollbar*) {
    const CColor background = getScrollbarBackgroundColor();
    const CColor frame = getScrollbarFrameColor();
    // Skips drawing only when both colours are transparent; a lone fill or a lone frame still gets
    // through.
    if (background == VSTGUI::kTransparentCColor && frame == background)
        return;
    context->setDrawMode(VSTGUI::kAliasing);
    context->setLineWidth(1.0);
    context->setFillColor(background);
    context->setFrameColor(frame);
    context->setLineStyle(VSTGUI::kLineSolid);
    context->drawRect(size, VSTGUI::kDrawFilledAndStroked);
}

void ScrollbarDrawer::drawScrollbarScroller(VSTGUI::CDrawContext* context, const CRect& size,
                                            CScrollbar::ScrollbarDirection direction, CScrollbar*) {
    const CColor scroller = getScrollerColor();
    const CColor frame = getScrollerFrameColor();
    if (scroller == VSTGUI::kTransparentCColor && frame == scroller)
        return;
    const double w = getDrawWidth(size, direction);
    const double h = getDrawHeight(size, direction);
    // Half the shorter drawn side, which makes the ends half circles: a scroller of 10 by 40 gives
    // 5.
    const double radius = std::min(w, h) * 0.5;
    context->setDrawMode(VSTGUI::kAntiAliasing);
    context->setLineWidth(1.0);
    context->setFillColor(scroller);
    context->setFrameColor(frame);
    CRect r(size.left, size.top, size.left + w, size.top + h);
    if (direction == CScrollbar::kVertical) {
        // The extra width goes on both long sides and leaves the length alone. With -2, a vertical
        // scroller 10 wide is drawn 6 wide.
        r.left -= scrollerExtraWidth;
        r.right += scrollerExtraWidth;
    } else {
        r.top -= scrollerExtraWidth;
        r.bottom += scrollerExtraWidth;
    }
    // Rounds each edge to the nearest whole coordinate, halves upwards: 3.4 becomes 3 and 3.5
    // becomes 4.
    r.left = std::floor(r.left + 0.5);
    r.top = std::floor(r.top + 0.5);
    r.right = std::floor(r.right + 0.5);
    r.bottom = std::floor(r.bottom + 0.5);
    // A scroller with no width or height has radius 0 and takes the plain rectangle too, so no
    // round path is requested for it.
    if (radius == 0 || !roundStyle) {
        context->drawRect(r, VSTGUI::kDrawFilledAndStroked);
        return;
    }
    VSTGUI::CGraphicsPath* path = context->createRoundRectGraphicsPath(r, radius);
    if (!path)
        return;
    // Fill and outline are separate calls on the same path, so a transparent one is left out
    // altogether.
    if (scroller != VSTGUI::kTransparentCColor)
        context->drawGraphicsPath(path, VSTGUI::CDrawContext::kPathFilled);
    if (frame != VSTGUI::kTransparentCColor)
        context->drawGraphicsPath(path, VSTGUI::CDrawContext::kPathStroked);
    // The created path carries a reference that belongs to this method; without this call each
    // drawn round scroller would leak one.
    path->forget();
}

}  // namespace Corvane
