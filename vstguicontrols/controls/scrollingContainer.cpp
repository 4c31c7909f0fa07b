// The skinned scroll view. See scrollingContainer.h.
#include "vstguicontrols/controls/scrollingContainer.h"

namespace Corvane {

namespace {

VSTGUI::CRect containerRectFor(const VSTGUI::CRect& rect, const VSTGUI::CPoint& workspaceSize) {
    if (workspaceSize.x * workspaceSize.y != 0)
        return VSTGUI::CRect(0, 0, workspaceSize.x, workspaceSize.y);
    return rect;
}

}  // namespace

IScrollingContainer::IScrollingContainer(const VSTGUI::CRect& rect, const VSTGUI::CPoint& workspaceSize,
                                         int scrollbarWidth)
    : VSTGUI::CScrollView(rect, containerRectFor(rect, workspaceSize),
                          kHorizontalScrollbar | kVerticalScrollbar | kDontDrawFrame, scrollbarWidth, nullptr) {}

void IScrollingContainer::setContainerSize(const VSTGUI::CRect& containerRect) {
    VSTGUI::CScrollView::setContainerSize(containerRect, false);
    const VSTGUI::CRect& view = getViewSize();
    if (VSTGUI::CScrollbar* bar = getVerticalScrollbar())
        if (containerRect.getHeight() != 0)
            bar->setWheelInc(static_cast<float>(view.getHeight() / containerRect.getHeight()) * 0.05f);
    if (VSTGUI::CScrollbar* bar = getHorizontalScrollbar())
        if (containerRect.getWidth() != 0)
            bar->setWheelInc(static_cast<float>(view.getWidth() / containerRect.getWidth()) * 0.05f);
}

void IScrollingContainer::valueChanged(VSTGUI::CControl* control) {
    VSTGUI::CScrollView::valueChanged(control);
    const VSTGUI::CPoint& offset = getScrollOffset();
    getScrollContainer()->setBackgroundOffset(VSTGUI::CPoint(-offset.x, -offset.y));
}

}  // namespace Corvane
