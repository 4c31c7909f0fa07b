#pragma once
// Scrolling: a scrollbar control and a scroll view that shows part of a
// larger content area.
//
//     auto* view = new CScrollView(CRect(0, 0, 200, 100), CRect(0, 0, 200, 400),
//                                  CScrollView::kVerticalScrollbar, 12);
//     view->addView(content);              // goes into the scroll container
//     view->getVerticalScrollbar()->setWheelInc(0.05f);
//
// The scroll view holds an inner scroll container (the visible part of the
// content area) and up to two scrollbars. Scrolling moves the child views of
// the scroll container: with a scroll offset of (x, y), a child placed at
// (left, top) of the content area shows at (left - x, top - y). A view added
// while the content is scrolled keeps the rectangle it was given, so its
// creator places it already moved by the current offset.
//
// A scrollbar's value (0 to 1) is the position of the visible part within
// the content area; the scroll view listens to its bars and moves the
// content when a value changes. The look of a bar comes from its drawer
// (IScrollbarDrawer) when one is set, otherwise from its colours.

#include "platform/vstgui/ccolor.h"
#include "platform/vstgui/ccontrol.h"
#include "platform/vstgui/cviewcontainer.h"

namespace VSTGUI {

class IScrollbarDrawer;

class CScrollbar : public CControl {
public:
    enum ScrollbarDirection { kHorizontal = 0, kVertical };

    // `scrollSize` is the content area the bar scrolls through.
    CScrollbar(const CRect& size, IControlListener* listener, int32_t tag, ScrollbarDirection direction,
               const CRect& scrollSize);

    ScrollbarDirection getDirection() const { return direction; }
    void setScrollSize(const CRect& size);
    const CRect& getScrollSize() const { return scrollSize; }
    // The length of the content that shows at a time (the bar's own length
    // unless set).
    void setVisibleSize(CCoord size);
    CCoord getVisibleSize() const;
    // The change of value per step of the mouse wheel.
    void setWheelInc(float inc) { wheelInc = inc; }
    float getWheelInc() const { return wheelInc; }
    // Not owned.
    void setDrawer(IScrollbarDrawer* d) { drawer = d; }
    IScrollbarDrawer* getDrawer() const { return drawer; }

    void setFrameColor(const CColor& c) { frameColor = c; }
    void setBackgroundColor(const CColor& c) { backgroundColor = c; }
    void setScrollerColor(const CColor& c) { scrollerColor = c; }

    // Recomputes the scroller from the value and the sizes, and redraws.
    void onVisualChange();
    // The draggable thumb, in the bar's parent coordinates.
    const CRect& getScrollerRect() const { return scroller; }

    void setValue(float value) override;
    void setViewSize(const CRect& size, bool invalid = true) override;
    void draw(CDrawContext* context) override;
    CMouseEventResult onMouseDown(CPoint& where, const CButtonState& buttons) override;
    CMouseEventResult onMouseMoved(CPoint& where, const CButtonState& buttons) override;
    CMouseEventResult onMouseUp(CPoint& where, const CButtonState& buttons) override;
    bool onWheel(const CPoint& where, const float& distance, const CButtonState& buttons) override;
    bool onWheel(const CPoint& where, const CMouseWheelAxis& axis, const float& distance,
                 const CButtonState& buttons) override;

private:
    CCoord scrollerLength() const;
    void setValueFromUser(float v);

    ScrollbarDirection direction;
    CRect scrollSize;
    CCoord visibleSize = -1;
    CRect scroller;
    float wheelInc = 0.1f;
    IScrollbarDrawer* drawer = nullptr;
    CColor frameColor = kBlackCColor;
    CColor backgroundColor = kGreyCColor;
    CColor scrollerColor = kWhiteCColor;
    bool scrolling = false;
    CPoint dragStart;
    float dragStartValue = 0.f;
};

// Paints a scrollbar: the whole bar, then the scroller (both rectangles in
// the bar's parent coordinates).
class IScrollbarDrawer {
public:
    virtual ~IScrollbarDrawer() = default;
    virtual void drawScrollbarBackground(CDrawContext* context, const CRect& size,
                                         CScrollbar::ScrollbarDirection direction, CScrollbar* bar) = 0;
    virtual void drawScrollbarScroller(CDrawContext* context, const CRect& size,
                                       CScrollbar::ScrollbarDirection direction, CScrollbar* bar) = 0;
};

// The visible part of the content area: holds the content views and moves
// them when it scrolls.
class CScrollContainer : public CViewContainer {
public:
    CScrollContainer(const CRect& size, const CRect& containerSize);

    void setContainerSize(const CRect& cs) { containerSize = cs; }
    const CRect& getContainerSize() const { return containerSize; }
    // Moves every child by the change of offset and redraws.
    void setScrollOffset(const CPoint& offset);
    const CPoint& getScrollOffset() const { return offset; }
    // Where the top left corner of the background bitmap is drawn, in the
    // container's own coordinates (so (-x, -y) keeps it with content scrolled
    // by (x, y)).
    void setBackgroundOffset(const CPoint& o);
    const CPoint& getBackgroundOffset() const { return backgroundOffset; }

    void drawBackgroundRect(CDrawContext* context, const CRect& localRect) override;

private:
    CRect containerSize;
    CPoint offset;
    CPoint backgroundOffset;
};

class CScrollView : public CViewContainer, public IControlListener {
public:
    enum Style {
        kHorizontalScrollbar = 1 << 0,
        kVerticalScrollbar = 1 << 1,
        kDontDrawFrame = 1 << 2,
        kAutoHideScrollbars = 1 << 6,
    };
    enum { kHSBTag = 1000, kVSBTag = 1001 };

    CScrollView(const CRect& size, const CRect& containerSize, int32_t style, CCoord scrollbarWidth = 16,
                CBitmap* background = nullptr);
    ~CScrollView() override;

    // The content area. With keepVisibleArea the content stays where it
    // shows; otherwise the scrollbars keep their values.
    virtual void setContainerSize(const CRect& cs, bool keepVisibleArea);
    const CRect& getContainerSize() const { return containerSize; }
    CScrollbar* getVerticalScrollbar() const { return vsb; }
    CScrollbar* getHorizontalScrollbar() const { return hsb; }
    CScrollContainer* getScrollContainer() const { return sc; }
    int32_t getStyle() const { return style; }
    // A scrollbar is made or released as its style bit is set or cleared.
    void setStyle(int32_t newStyle);
    CCoord getScrollbarWidth() const { return scrollbarWidth; }
    void setScrollbarWidth(CCoord width);
    // How far the content is scrolled (positive: to the right and down).
    const CPoint& getScrollOffset() const { return sc->getScrollOffset(); }
    // Places the scroll container and the scrollbars in the view.
    virtual void recalculateSubViews();

    // A transparent scroll view draws no background colour.
    void setTransparency(bool t);
    bool getTransparency() const { return transparent; }

    // Content views go into the scroll container.
    bool addView(CView* view) override;
    bool addView(CView* view, CView* before) override;
    bool removeView(CView* view, bool withForget = true) override;
    bool removeAll(bool withForget = true) override;

    // The scrollbars' listener: moves the content.
    void valueChanged(CControl* control) override;

    void setViewSize(const CRect& size, bool invalid = true) override;
    void drawBackgroundRect(CDrawContext* context, const CRect& localRect) override;
    bool onWheel(const CPoint& where, const float& distance, const CButtonState& buttons) override;
    bool onWheel(const CPoint& where, const CMouseWheelAxis& axis, const float& distance,
                 const CButtonState& buttons) override;

private:
    void updateScrollbars();

    CScrollContainer* sc = nullptr;
    CScrollbar* vsb = nullptr;
    CScrollbar* hsb = nullptr;
    CRect containerSize;
    int32_t style;
    CCoord scrollbarWidth;
    bool transparent = false;
};

}  // namespace VSTGUI
