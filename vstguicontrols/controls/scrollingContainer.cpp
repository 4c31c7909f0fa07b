// The skinned scroll view. See scrollingContainer.h.
#include "vstguicontrols/controls/scrollingContainer.h"

namespace Corvane {

namespace {

VSTGUI::CRect containerRectFor(const VSTGUI::CRect& rect, const VSTGUI::CPoint& workspaceSize) {
    // The product is 0 as soon as one side is 0, so 400x0 falls back to rect just as 0x0 does.
    if (workspaceSize.x * workspaceSize.y != 0)
        return VSTGUI::CRect(0, 0, workspaceSize.x, workspaceSize.y);
    return rect;
}

}  // namespace

IScrollingContainer::IScrollingContainer(const VSTGUI::CRect& rect, const VSTGUI::CPoint& workspaceSize,
                                         int scrollbarWidth)
    : VSTGUI::CScrollView(rect, containerRectFor(rect, workspaceSize),
                          kHorizontalScrollbar | kVerticalScrollbar | kDontDrawFrame, scrollbarWidth, nullptr) {}

float wheelStepFor(double visible, double whole) {
    // A bar's value runs over the part that does not fit.
    const double hidden = whole - visible;
    // With 300 visible of 1200, hidden is 900 and the step is 100 / 900, about 0.11, which moves
    // the content 100 pixels. The test also avoids dividing by zero when everything fits.
    return hidden > 0 ? static_cast<float>(visible / 3.0 / hidden) : 0.f;
}

void IScrollingContainer::setContainerSize(const VSTGUI::CRect& containerRect) {
    // The area is set first so that the visible size is measured afterwards. A direction whose
    // content fits keeps its former wheel step.
    VSTGUI::CScrollView::setContainerSize(containerRect, false);
    const VSTGUI::CRect& visible = getScrollContainer()->getViewSize();
    if (VSTGUI::CScrollbar* bar = getVerticalScrollbar())
        if (containerRect.getHeight() > visible.getHeight())
            bar->setWheelInc(wheelStepFor(visible.getHeight(), containerRect.getHeight()));
    if (VSTGUI::CScrollbar* bar = getHorizontalScrollbar())
        if (containerRect.getWidth() > visible.getWidth())
            bar->setWheelInc(wheelStepFor(visible.getWidth(), containerRect.getWidth()));
}

void IScrollingContainer::valueChanged(VSTGUI::CControl* control) {
    // The base call must come first: it updates the scroll offset that is read next and applied to
    // the background with its sign reversed.
    VSTGUI::CScrollView::valueChanged(control);
    const VSTGUI::CPoint& offset = getScrollOffset();
    getScrollContainer()->setBackgroundOffset(VSTGUI::CPoint(-offset.x, -offset.y));
}

}  // namespace Corvane
