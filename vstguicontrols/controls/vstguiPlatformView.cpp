/*
 * Embeds native content in a toolkit view and scrolls it. The plain view creates its native child
 * window on attach and matches that window's rectangle to its own in setViewSize. The scrolling
 * container lays out one such view and two bars; a timer tick or a resize leads to
 * checkFirstChildSize, which measures the content, picks the bars and stores contentRect. Bar
 * changes, and scrollTo and scroll, reach valueChanged, which turns a value into a pixel offset
 * that moveContent passes to the native side.
 */
#include "vstguicontrols/controls/vstguiPlatformView.h"

#include "platform/vstgui/cframe.h"
#include "src/vstkit/Delegate.h"
#include "src/vstkit/MainTimer.h"

#include <algorithm>
#include <cmath>

namespace Corvane {

using namespace VSTGUI;

VstGuiPlatformView::VstGuiPlatformView(const CRect& size) : CView(size) {}

VstGuiPlatformView::~VstGuiPlatformView() { delete nativeWindow; }

bool VstGuiPlatformView::attached(CView* parent) {
    // The base call comes first: placing the native window needs the frame, which the view knows
    // only once it is attached.
    const bool result = CView::attached(parent);
    if (nativeWindow)
        nativeWindow->show();
    else
        nativeWindow = PlatformWindow::create(computePlatformWindowRect(), "Platform",
                                              PlatformWindow::kPlatformViewWindow, 0, nullptr,
                                              getNativePlatformToAttachTo(parent));
    if (CFrame* frame = getFrame())
        frame->invalid();
    return result;
}

bool VstGuiPlatformView::removed(CView* parent) {
    if (nativeWindow)
        nativeWindow->hide();
    // The frame is asked for before CView::removed, which cuts the view off from it; afterwards
    // there would be nothing left to repaint through.
    if (CFrame* frame = getFrame())
        frame->invalid();
    return CView::removed(parent);
}

void VstGuiPlatformView::setViewSize(const CRect& size, bool invalid) {
    // The base class must store the new size first, since computePlatformWindowRect reads it back
    // through getViewSize.
    CView::setViewSize(size, invalid);
    setMouseableArea(size);
    if (nativeWindow)
        nativeWindow->setSize(computePlatformWindowRect());
}

void* VstGuiPlatformView::getNativePlatformToAttachTo(CView* parent) {
    CFrame* frame = parent ? parent->getFrame() : getFrame();
    if (!frame)
        return nullptr;
    IPlatformFrame* platform = frame->getPlatformFrame();
    return platform ? platform->getPlatformRepresentation() : nullptr;
}

CRect VstGuiPlatformView::computePlatformWindowRect() const {
    // The view's own top-left corner, wherever it sits in its parent.
    CPoint origin = getViewSize().getTopLeft();
    localToFrame(origin);
    const CRect r(origin.x, origin.y, origin.x + getViewSize().getWidth(), origin.y + getViewSize().getHeight());
    // Each edge is rounded by itself, halves upwards, so views that share an edge still meet,
    // though a width can change by a pixel: left 0.4 and width 10.2 give edges 0 and 11.
    return CRect(std::floor(r.left + 0.5), std::floor(r.top + 0.5), std::floor(r.right + 0.5),
                 std::floor(r.bottom + 0.5));
}

void VstGuiPlatformView::draw(CDrawContext*) { setDirty(false); }

void VstGuiPlatformView::setDirty(bool state) { CView::setDirty(state); }

CMouseEventResult VstGuiPlatformView::onMouseDown(CPoint&, const CButtonState&) {
    return kMouseDownEventHandledButDontNeedMovedOrUpEvents;
}

// ---- VstGuiScrollingPlatformView ----------------------------------------------------

namespace {

constexpr unsigned int kContentCheckMs = 2000;
constexpr int32_t kHorizontalTag = 0;
constexpr int32_t kVerticalTag = 1;

using ContentCheck = Delegate<VstGuiScrollingPlatformView, void*>;

}  // namespace

// The children are laid out in the container's own coordinates, so the
// container may sit anywhere in its parent.
VstGuiScrollingPlatformView::VstGuiScrollingPlatformView(const CRect& size, double scrollbarWidth)
    : CViewContainer(size), scrollbarWidth(scrollbarWidth) {
    // With a size of 400 by 300 and bars of 10, the horizontal bar covers (0, 290, 400, 300), the
    // vertical one (390, 0, 400, 300) and the platform view the remaining 390 by 290. The
    // container owns the added children; the member pointers only borrow them.
    const double w = scrollbarWidth;
    const double width = size.getWidth();
    const double height = size.getHeight();
    horizontalScrollbar = new PlatformViewScrollbar(CRect(0, height - w, width, height), this, kHorizontalTag,
                                                    CScrollbar::kHorizontal, size);
    addView(horizontalScrollbar);
    verticalScrollbar = new PlatformViewScrollbar(CRect(width - w, 0, width, height), this, kVerticalTag,
                                                  CScrollbar::kVertical, size);
    addView(verticalScrollbar);
    platformView = new VstGuiPlatformView(CRect(0, 0, width - w, height - w));
    addView(platformView);
    // The timer's call points to this object, so the destructor must take out the same call, built
    // from the same object and method.
    MainTimer::instance().scheduleCall(ContentCheck(this, &VstGuiScrollingPlatformView::checkFirstChildSize),
                                       kContentCheckMs, "", nullptr);
}

VstGuiScrollingPlatformView::~VstGuiScrollingPlatformView() {
    // The timer may already be gone with the last plug-in instance.
    if (MainTimer* timer = *MainTimer::getInstancePtr(true))
        timer->removeCall(ContentCheck(this, &VstGuiScrollingPlatformView::checkFirstChildSize), false);
}

CPoint VstGuiScrollingPlatformView::getScrollPosition() const {
    return CPoint(horizontalScrollbar->getValue(), verticalScrollbar->getValue());
}

void VstGuiScrollingPlatformView::scrollTo(float x, float y) {
    // Callers keep x and y within 0 to 1, as only scroll clamps. valueChanged is called by hand
    // because setting a VSTGUI control's value does not by itself notify the listener.
    if (x != horizontalScrollbar->getValue()) {
        horizontalScrollbar->setValue(x);
        valueChanged(horizontalScrollbar);
    }
    if (y != verticalScrollbar->getValue()) {
        verticalScrollbar->setValue(y);
        valueChanged(verticalScrollbar);
    }
}

void VstGuiScrollingPlatformView::scroll(float dx, float dy) {
    const auto move = [this](PlatformViewScrollbar* bar, float delta) {
        if (delta == 0.f)
            return;
        const float value = std::min(1.f, std::max(0.f, bar->getValue() + delta));
        if (value != bar->getValue()) {
            bar->setValue(value);
            valueChanged(bar);
        }
    };
    move(horizontalScrollbar, dx);
    move(verticalScrollbar, dy);
}

void VstGuiScrollingPlatformView::setViewSize(const CRect& size, bool) {
    CViewContainer::setViewSize(size, true);
    const double w = scrollbarWidth;
    const double width = getViewSize().getWidth();
    const double height = getViewSize().getHeight();
    platformView->setViewSize(CRect(0, 0, width - w, height - w), true);
    const CRect horizontal(0, height - w, width, height);
    horizontalScrollbar->setViewSize(horizontal, true);
    horizontalScrollbar->setMouseableArea(horizontal);
    const CRect vertical(width - w, 0, width, height);
    verticalScrollbar->setViewSize(vertical, true);
    verticalScrollbar->setMouseableArea(vertical);
    // A non-null force is needed because the visible size may have changed while the content did
    // not; the pointer is only tested against null.
    void* force = this;
    checkFirstChildSize(force);
}

bool VstGuiScrollingPlatformView::checkFirstChildSize(void*& force) {
    // Before the first attach there is no native view: no content.
    PlatformWindow* native = platformView->getNativeWindow();
    CRect k = native ? native->getFirstChildSize() : CRect();
    if (k == contentRect && !force)
        return true;
    const double w = scrollbarWidth;
    const double width = getViewSize().getWidth();
    const double height = getViewSize().getHeight();
    CRect r(0, 0, width, height);

    // Example with a 400 by 300 container, bars of 10 and content of 500 by 295: the width needs
    // the horizontal bar, its allowance raises the height to 305, and that brings the vertical
    // bar, which raises the width to 510. The platform view becomes 390 by 290.
    const bool horizontal = k.getWidth() > width;
    if (horizontal) {
        r.bottom -= w;
        k.bottom += w;
        horizontalScrollbar->setScrollSize(k);
    }
    horizontalScrollbar->setVisible(horizontal);
    // The vertical bar counts the horizontal bar's allowance; a vertical bar
    // does not make the horizontal one appear.
    const bool vertical = k.getHeight() > height;
    if (vertical) {
        r.right -= w;
        k.right += w;
        verticalScrollbar->setScrollSize(k);
    }
    verticalScrollbar->setVisible(vertical);
    contentRect = k;

    if (r != platformView->getViewSize()) {
        platformView->setViewSize(r, true);
        if (CFrame* frame = getFrame())
            frame->invalid();
    }
    // Content that no longer needs a bar goes back to that axis's start
    // (nothing could scroll it back into view).
    bool back = false;
    if (!horizontal && scrollOffsetX != 0) {
        scrollOffsetX = 0;
        back = true;
    }
    if (!vertical && scrollOffsetY != 0) {
        scrollOffsetY = 0;
        back = true;
    }
    if (back)
        moveContent();
    // A new content size changes the range behind an unchanged bar value, so the offsets are
    // worked out again: value 0.5 means 55 pixels for a range of 110 and 100 for a range of 200.
    if (horizontal)
        valueChanged(horizontalScrollbar);
    if (vertical)
        valueChanged(verticalScrollbar);
    return true;
}

void VstGuiScrollingPlatformView::valueChanged(CControl* control) {
    if (!control)
        return;
    const double width = getViewSize().getWidth();
    const double height = getViewSize().getHeight();
    const float value = control->getValue();
    // Value 0 shows the content's left or top edge, 1 its right or bottom
    // edge; the range is the content's size minus the visible size, none
    // when the content fits.
    if (control->getTag() == kHorizontalTag) {
        // contentRect includes the other bar's allowance, so subtracting the full container width
        // gives the real range: 510 - 400 = 110, the same as 500 of content in 390 visible. The
        // fraction is cut off, and an unchanged whole offset moves nothing.
        const auto x = int32_t(std::trunc(std::max(0.0, contentRect.getWidth() - width) * value));
        if (x != scrollOffsetX) {
            scrollOffsetX = x;
            moveContent();
        }
    } else if (control->getTag() == kVerticalTag) {
        const auto y = int32_t(std::trunc(std::max(0.0, contentRect.getHeight() - height) * value));
        if (y != scrollOffsetY) {
            scrollOffsetY = y;
            moveContent();
        }
    }
}

void VstGuiScrollingPlatformView::moveContent() {
    // Offsets count how far the content is scrolled, so the native subview goes the opposite way:
    // offset 55 puts its left edge at -55. Before the first attach there is no window to move.
    if (PlatformWindow* native = platformView->getNativeWindow())
        native->setFirstChildPosition(-scrollOffsetX, -scrollOffsetY);
}

}  // namespace Corvane
