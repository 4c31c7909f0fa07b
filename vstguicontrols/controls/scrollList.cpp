// Lists of boxes. See scrollList.h.
#include "vstguicontrols/controls/scrollList.h"

#include "platform/vstgui/cdrawcontext.h"
#include "platform/vstgui/cframe.h"
#include "vstguicontrols/animationEffect.h"
#include "vstguicontrols/controls/scrollingContainer.h"
#include "vstguicontrols/guiProperties.h"

#include <algorithm>
#include <cstring>

namespace Corvane {

using VSTGUI::CPoint;
using VSTGUI::CRect;
using VSTGUI::CScrollbar;
using VSTGUI::CView;

namespace {

// These names key the two scroll animations: makeBoxVisible() starts them,
// removePendingAnimations() cancels them and animationTick() picks the bar by them, so all three
// must use the same strings.
const char kHScroll[] = "hscroll";
const char kVScroll[] = "vscroll";

// Depth-first search that stops at the first dirty view. A container is asked for its own state
// before its children are searched; an empty one counts as not dirty.
bool anyDirty(const VSTGUI::CViewContainer* container) {
    for (std::size_t i = 0; i < container->getNbViews(); ++i) {
        const CView* v = container->getView(i);
        if (v->isDirty())
            return true;
        if (auto* c = dynamic_cast<const VSTGUI::CViewContainer*>(v))
            if (anyDirty(c))
                return true;
    }
    return false;
}

}  // namespace

// The column count is raised to at least 1 because getBoxDefaultPosition() divides by it. The list
// starts without a frame; ScrollingBoxesListDisplayer::initProperties() turns it on for a visible
// border colour.
IScrollingBoxesListDisplayer::IScrollingBoxesListDisplayer(const CRect& size, int columns, int scrollbarWidth,
                                                           IAbstractDataSource* source)
    : VSTGUI::CScrollView(size, size, kVerticalScrollbar | kDontDrawFrame, scrollbarWidth),
      columns(std::max(columns, 1)) {
    // No boxes come from this: onDataSourceSizeChanged() returns until the view is attached, and
    // attached() then fills the list.
    if (source)
        setSource(source);
}

IScrollingBoxesListDisplayer::~IScrollingBoxesListDisplayer() {
    // Only the pointers are dropped here, no view is deleted by it; the list is already empty when
    // the source is let go.
    boxes.clear();
    setSource(nullptr);
}

// ---- Geometry -------------------------------------------------------------------------------------

void IScrollingBoxesListDisplayer::getBoxDefaultPosition(int index, CRect& rect) const {
    // The item's right and bottom are taken as its width and height, so getOneItemSize() has to
    // give a rectangle that starts at 0, 0.
    getOneItemSize(rect);
    const double w = rect.right, h = rect.bottom;
    // Boxes fill row by row. With 3 columns, items of 100 x 20 and spaces of 5 and 2, index 7
    // lands in column 1, row 2, and is moved by (105, 44).
    const int column = index % columns;
    const int row = index / columns;
    rect.offset((w + horizontalSpace) * column, (h + verticalSpace) * row);
}

// Sizes the scrolled content to the boxes, then the wheel steps, then the box widths. addBoxes()
// and removeBoxes() both end here, so the content size follows each change in the number of boxes.
void IScrollingBoxesListDisplayer::adjustContainerSize() {
    CRect one;
    getOneItemSize(one);
    const int count = getNbBoxes();
    // A list with fewer boxes than columns is only as wide as those boxes; an empty one keeps the
    // width of one item, as the gap term (n - 1) would otherwise go negative.
    int n = std::min(columns, count);
    if (n == 0)
        n = 1;
    // An empty list has no height.
    double bottom = 0;
    // The last box is always in the lowest row, so its bottom is the height of the content, with
    // no gap after it.
    if (count > 0) {
        CRect last;
        getBoxDefaultPosition(count - 1, last);
        bottom = last.bottom;
    }
    const CRect area(0, 0, n * one.right + (n - 1) * horizontalSpace, bottom);
    VSTGUI::CScrollView::setContainerSize(area, false);
    // A notch of the wheel: a third of the visible part.
    const CRect& visible = getScrollContainer()->getViewSize();
    // The step is set only while there is something to scroll; when the content fits, the bar
    // keeps the step it had.
    if (CScrollbar* bar = getVerticalScrollbar())
        if (area.getHeight() > visible.getHeight())
            bar->setWheelInc(wheelStepFor(visible.getHeight(), area.getHeight()));
    if (CScrollbar* bar = getHorizontalScrollbar())
        if (area.getWidth() > visible.getWidth())
            bar->setWheelInc(wheelStepFor(visible.getWidth(), area.getWidth()));
    // Slots can be null, so the first real box stands for the present width of them all. If the
    // item width has changed since it was made, each box gets the difference added on its right
    // edge.
    auto first = std::find_if(boxes.begin(), boxes.end(), [](CView* b) { return b != nullptr; });
    if (first != boxes.end()) {
        const double difference = one.getWidth() - (*first)->getViewSize().getWidth();
        if (difference != 0)
            for (CView* box : boxes)
                if (box) {
                    CRect r = box->getViewSize();
                    r.right += difference;
                    box->setViewSize(r, true);
                }
    }
    setDirty(true);
}

// ---- Boxes ----------------------------------------------------------------------------------------

void IScrollingBoxesListDisplayer::addBoxes(int count) {
    for (int k = 0; k < count; ++k) {
        // The index is read anew on each pass, as the push_back below makes the list one longer.
        const int index = getNbBoxes();
        CRect r;
        getBoxDefaultPosition(index, r);
        // The content already moved by the scroll offset: the new box too.
        r.offset(0, -getScrollOffset().y);
        CView* box = createControl(r, index);
        if (box) {
            box->setVisible(false);
            if (addView(box)) {
                box->setVisible(true);
                box->setDirty(true);
            } else {
                // A refused box leaves a null slot, just as a null from createControl() does.
                box = nullptr;
            }
        }
        // Null is stored too, so that a position in the list stays equal to the item index. Every
        // loop over the boxes has to test for it.
        boxes.push_back(box);
    }
    adjustContainerSize();
}

void IScrollingBoxesListDisplayer::removeBoxes(int count) {
    // A negative count removes nothing and a count that is too large removes all: 10 asked of 4
    // boxes gives 4. Boxes go from the end, so those left keep their indexes.
    count = std::min(std::max(count, 0), getNbBoxes());
    for (int k = 0; k < count; ++k) {
        CView* box = boxes.back();
        // The pointer leaves the list before the view is removed, so the list never holds a box
        // that may already be gone.
        boxes.pop_back();
        if (box) {
            box->setVisible(false);
            removeView(box, true);
        }
    }
    adjustContainerSize();
}

// Null means either an index out of range or a slot without a control; callers treat both alike.
CView* IScrollingBoxesListDisplayer::getBox(int index) const {
    return index >= 0 && index < getNbBoxes() ? boxes[static_cast<std::size_t>(index)] : nullptr;
}

void IScrollingBoxesListDisplayer::setAllBoxesDirty(bool dirty) {
    for (CView* box : boxes)
        if (box) {
            box->setDirty(dirty);
            box->invalid();
        }
    invalid();
}

// Sets the flag alone and invalidates nothing, unlike setAllBoxesDirty(); an index without a box
// is ignored.
void IScrollingBoxesListDisplayer::setBoxDirty(int index, bool dirty) {
    if (CView* box = getBox(index))
        box->setDirty(dirty);
}

void IScrollingBoxesListDisplayer::redrawAll() {
    for (CView* box : boxes)
        if (box) {
            box->setDirty(true);
            box->invalid();
        }
    invalid();
    setDirty(true);
}

// ---- Data source --------------------------------------------------------------------------------------

void IScrollingBoxesListDisplayer::onDataSourceSizeChanged(const void*, const int&) {
    // A change that arrives while detached needs no record, because attached() calls this method
    // again and reads the current count.
    if (!isAttached())
        return;
    // Without reuse all boxes are dropped first, so that createControl() runs again for every
    // item.
    if (!reuseBoxes()) {
        for (CView* box : boxes)
            if (box)
                removeView(box, true);
        boxes.clear();
    }
    if (source) {
        // A negative item count is read as 0, before it is cast to an unsigned size.
        const int n = std::max(source->getNumberOfItems(), 0);
        boxes.reserve(static_cast<std::size_t>(n));
        // Only the difference is made or removed: 3 boxes and 5 items add 2. Equal counts also go
        // through addBoxes(0), which still recomputes the container size.
        if (n >= getNbBoxes())
            addBoxes(n - getNbBoxes());
        else
            removeBoxes(getNbBoxes() - n);
    }
    redrawAll();
}

void IScrollingBoxesListDisplayer::onDataSourceChanged(const void*, const int&) {
    // The boxes stay as they are and are only repainted; a change in the number of items has to
    // come through onDataSourceSizeChanged().
    if (!isAttached())
        return;
    redrawAll();
}

// ---- Scrolling ------------------------------------------------------------------------------------------------

IScrollingBoxesListDisplayer::EasingFunction IScrollingBoxesListDisplayer::getEasingFunction() const {
    return &AnimationEffect::exponentialEaseOut;
}

// Setting the value moves only the bar; valueChanged() is what makes the scroll view move its
// content to match.
void IScrollingBoxesListDisplayer::applyScrollbarValue(CScrollbar* bar, float value) {
    bar->setValue(value);
    bar->onVisualChange();
    bar->invalid();
    valueChanged(bar);
}

// Both results start as the bars' present values, so a caller that compares them with the bars
// sees no move when the box is missing or already in full view. The horizontal value is never
// changed here.
void IScrollingBoxesListDisplayer::getScrollOffsetsForBox(int index, float& horizontal, float& vertical) {
    CScrollbar* hsb = getHorizontalScrollbar();
    CScrollbar* vsb = getVerticalScrollbar();
    horizontal = hsb ? hsb->getValue() : 0.f;
    vertical = vsb ? vsb->getValue() : 0.f;
    const CView* box = getBox(index);
    if (!box)
        return;
    // Box rectangles already include the scroll offset, so the visible part is simply 0 .. W by 0
    // .. H.
    const CRect& r = box->getViewSize();
    const CRect& visible = getScrollContainer()->getViewSize();
    double W = visible.getWidth();
    const double H = visible.getHeight();
    if (!(getStyle() & kDontDrawFrame))
        W += 2;
    if (r.left >= 0 && r.top >= 0 && r.right <= W && r.bottom <= H)
        return;
    const double y = getScrollOffset().y;
    double target = y;
    // Moves by the least that brings the box in: its top to the upper edge, or its bottom to the
    // lower one. A box that sticks out at both ends is aligned by its top.
    if (r.top < 0)
        target = y + r.top;
    else if (r.bottom > H)
        target = y + (r.bottom - H);
    if (target != y) {
        const double S = getContainerSize().getHeight();
        // The bar's value is the offset over the scrollable height. With H 100, S 400, offset 50
        // and a box bottom at 140, the target is 90 and the value 90 / 300 = 0.3. Equal heights
        // would divide by zero.
        vertical = S == H ? 0.f : static_cast<float>(target / (S - H));
    }
}

void IScrollingBoxesListDisplayer::makeBoxVisible(int index, int durationMs) {
    if (positionLocked) {
        // Only the latest request survives a lock, and its duration is not kept:
        // lockPosition(false) replays it with 100 ms.
        pendingBoxIndex = index;
        return;
    }
    if (!getBox(index))
        return;
    float h, v;
    getScrollOffsetsForBox(index, h, v);
    CScrollbar* bars[2] = {getHorizontalScrollbar(), getVerticalScrollbar()};
    const float targets[2] = {h, v};
    const char* names[2] = {kHScroll, kVScroll};
    if (durationMs <= 0) {
        for (int i = 0; i < 2; ++i)
            if (bars[i] && bars[i]->getValue() != targets[i])
                applyScrollbarValue(bars[i], targets[i]);
        return;
    }
    VSTGUI::CFrame* frame = getFrame();
    if (!frame)
        return;
    // Stops the old run before the new one starts from wherever the bar has got to; otherwise two
    // targets could compete for the same bar.
    removePendingAnimations();
    for (int i = 0; i < 2; ++i) {
        if (!bars[i] || bars[i]->getValue() == targets[i])
            continue;
        // The animator releases its target when the animation ends.
        CView::remember();
        frame->getAnimator()->addAnimation(
            this, names[i], this,
            new AnimationEffect(bars[i]->getValue(), targets[i], getEasingFunction(), static_cast<uint32_t>(durationMs)));
    }
}

void IScrollingBoxesListDisplayer::lockPosition(bool locked) {
    positionLocked = locked;
    if (!locked && pendingBoxIndex != -1) {
        // The index is copied and cleared before the call, so a request is replayed once. If its
        // box has gone by then, makeBoxVisible() does nothing.
        const int index = pendingBoxIndex;
        pendingBoxIndex = -1;
        makeBoxVisible(index, 100);
    }
}

void IScrollingBoxesListDisplayer::setVerticalScroll(float value) {
    // An unchanged value is skipped, so it causes neither a repaint nor a valueChanged() call.
    if (CScrollbar* bar = getVerticalScrollbar())
        if (bar->getValue() != value)
            applyScrollbarValue(bar, value);
}

void IScrollingBoxesListDisplayer::setHorizontalScroll(float value) {
    if (CScrollbar* bar = getHorizontalScrollbar())
        if (bar->getValue() != value)
            applyScrollbarValue(bar, value);
}

void IScrollingBoxesListDisplayer::saveInitialScrollValues() {
    savedHorizontalScroll = getHorizontalScrollbar() ? getHorizontalScrollbar()->getValue() : 0.f;
    savedVerticalScroll = getVerticalScrollbar() ? getVerticalScrollbar()->getValue() : 0.f;
}

void IScrollingBoxesListDisplayer::applyInitialScrollValues() {
    setHorizontalScroll(savedHorizontalScroll);
    setVerticalScroll(savedVerticalScroll);
}

// Needs the frame, which owns the animator, so removed() calls this before the base class detaches
// the view.
void IScrollingBoxesListDisplayer::removePendingAnimations() {
    if (VSTGUI::CFrame* frame = getFrame()) {
        frame->getAnimator()->removeAnimation(this, kHScroll);
        frame->getAnimator()->removeAnimation(this, kVScroll);
    }
}

void IScrollingBoxesListDisplayer::animationStart(CView*, VSTGUI::IdStringPtr) {}

void IScrollingBoxesListDisplayer::animationFinished(CView*, VSTGUI::IdStringPtr, bool) {}

// The position is itself a scrollbar value, since makeBoxVisible() gives the effect the bar's
// start and end values. An unknown name leaves the bar null and is ignored.
void IScrollingBoxesListDisplayer::animationTick(CView*, VSTGUI::IdStringPtr name, float pos) {
    CScrollbar* bar = nullptr;
    if (std::strcmp(name, kHScroll) == 0)
        bar = getHorizontalScrollbar();
    else if (std::strcmp(name, kVScroll) == 0)
        bar = getVerticalScrollbar();
    if (bar && bar->getValue() != pos)
        applyScrollbarValue(bar, pos);
}

bool IScrollingBoxesListDisplayer::onWheel(const CPoint& where, const VSTGUI::CMouseWheelAxis& axis,
                                           const float& distance, const VSTGUI::CButtonState& buttons) {
    // The user's wheel wins: a running animation would pull the list back at its next tick.
    removePendingAnimations();
    return VSTGUI::CScrollView::onWheel(where, axis, distance, buttons);
}

// ---- View tree ------------------------------------------------------------------------------------------------------

bool IScrollingBoxesListDisplayer::attached(CView* parent) {
    // The base class goes first because onDataSourceSizeChanged() does nothing until the view
    // counts as attached.
    const bool result = VSTGUI::CScrollView::attached(parent);
    onDataSourceSizeChanged(this, 0);
    // Comes after the boxes are made, as the saved values mean nothing until the content has its
    // full height again.
    applyInitialScrollValues();
    return result;
}

bool IScrollingBoxesListDisplayer::removed(CView* parent) {
    // The order matters: the animation stops, then the position it reached is saved, and only then
    // do the boxes go, which shrinks the content. attached() restores the saved values.
    removePendingAnimations();
    saveInitialScrollValues();
    removeBoxes(getNbBoxes());
    adjustContainerSize();
    return VSTGUI::CScrollView::removed(parent);
}

void IScrollingBoxesListDisplayer::drawBackgroundRect(VSTGUI::CDrawContext* context, const CRect& updateRect) {
    VSTGUI::CScrollView::drawBackgroundRect(context, updateRect);
    if (getStyle() & kDontDrawFrame)
        return;
    context->setDrawMode(VSTGUI::kAliasing);
    context->setLineWidth(1);
    context->setFrameColor(borderColor);
    context->drawRect(CRect(CPoint(0, 0), getViewSize().getSize()), VSTGUI::kDrawStroked);
}

bool IScrollingBoxesListDisplayer::isDirty() const {
    if (CView::isDirty())
        return true;
    // The shortcut below relies on one box per row; with more columns the whole view tree is
    // searched.
    if (columns > 1)
        return anyDirty(this);
    const CScrollbar* vsb = getVerticalScrollbar();
    const double offset = vsb ? getScrollOffset().y : 0;
    CRect one;
    getOneItemSize(one);
    const double step = one.getHeight() + verticalSpace;
    // Starts at the row that holds the scroll offset instead of at box 0. Boxes 20 high with a
    // space of 2 and an offset of 50 give 50 / 22, so index 2, which covers 44 to 64.
    std::size_t first = step > 0 && offset > 0 ? static_cast<std::size_t>(offset / step) : 0;
    const CRect visible(CPoint(0, 0), getScrollContainer()->getViewSize().getSize());
    for (std::size_t i = first; i < boxes.size(); ++i) {
        const CView* box = boxes[i];
        if (!box)
            continue;
        // Tested before the clipping below, so the box at which the loop stops has been checked as
        // well.
        if (box->isDirty())
            return true;
        CRect part = box->getViewSize();
        part.bound(visible);
        if (part.getWidth() <= 0 || part.getHeight() <= 0)
            break;
    }
    return false;
}

// ---- Skinned list ------------------------------------------------------------------------------------------------------

namespace {

// A free function because the base class constructor needs the width before any member of the list
// exists. Without a name it is 10.
int scrollbarWidthOf(const char* name) {
    return name ? GuiProperties::instance().get<int>(name, "scrollbarWidth", 10) : 10;
}

}  // namespace

ScrollingBoxesListDisplayer::ScrollingBoxesListDisplayer(const char* name, const CRect& size, int columns,
                                                         IAbstractDataSource* source)
    : IScrollingBoxesListDisplayer(size, columns, scrollbarWidthOf(name), source) {
    if (name)
        initScrollbarProperties(name);
    // The list is itself the drawer of its bars; the cast selects that base class of it.
    if (CScrollbar* bar = getVerticalScrollbar())
        bar->setDrawer(static_cast<ScrollbarDrawer*>(this));
    if (CScrollbar* bar = getHorizontalScrollbar())
        bar->setDrawer(static_cast<ScrollbarDrawer*>(this));
    if (name)
        initProperties(name);
}

void ScrollingBoxesListDisplayer::initProperties(const char* name) {
    initScrollbarProperties(name);
    GuiProperties& store = GuiProperties::instance();
    horizontalSpace = store.get<int>(name, "horizontalSpace", 0);
    verticalSpace = store.get<int>(name, "verticalSpace", 0);
    setBackgroundColor(store.get<VSTGUI::CColor>(name, "backgroundColor", VSTGUI::kTransparentCColor));
    const VSTGUI::CColor border = store.get<VSTGUI::CColor>(name, "borderColor", VSTGUI::kTransparentCColor);
    // A transparent border leaves the style alone. Any other colour clears kDontDrawFrame, which
    // makes drawBackgroundRect() stroke the frame and getScrollOffsetsForBox() allow 2 more in
    // width.
    if (border != VSTGUI::kTransparentCColor) {
        borderColor = border;
        setStyle(getStyle() & ~kDontDrawFrame);
    }
}

}  // namespace Corvane
