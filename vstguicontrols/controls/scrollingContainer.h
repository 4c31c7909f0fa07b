#pragma once
// A scroll view whose scrollable area, wheel step, background and scrollbar
// look come from the skin.
//
//     CustomClass.position = 0,0
//     CustomClass.size = 200,100
//     CustomClass.workspaceSize = 400x300          // the scrollable area
//     CustomClass.workspaceBackgroundBitmap = images/map.png  // or a bitmap's size
//     CustomClass.autohideScrollbars = true
//     CustomClass.backgroundColor = #202020        // opaque: the view is not transparent
//     CustomClass.scrollerColor = #808080          // and the other scrollbar keys
//
// A notch of the wheel moves the content by a third of the visible part
// (a row or more of a list that shows three); a workspace background bitmap
// moves with the content.

#include "platform/vstgui/cscrollview.h"
#include "vstguicontrols/controls/scrollbar.h"
#include "vstguicontrols/namedObject.h"

namespace Corvane {

// The value step of a scrollbar's wheel notch that moves `whole`'s content
// by a third of the `visible` part: 0 when all of it is in view.
float wheelStepFor(double visible, double whole);

class IScrollingContainer : public VSTGUI::CScrollView {
public:
    // With a workspace size of no area, the scrollable area is `rect` itself.
    IScrollingContainer(const VSTGUI::CRect& rect, const VSTGUI::CPoint& workspaceSize, int scrollbarWidth);

    using VSTGUI::CScrollView::setContainerSize;
    // Sets the scrollable area (the bars keep their values) and the wheel
    // steps: a third of the visible part per notch.
    virtual void setContainerSize(const VSTGUI::CRect& containerRect);

    // Moves the content, and the workspace background with it.
    void valueChanged(VSTGUI::CControl* control) override;
};

template <const char* Tag>
class ScrollingContainer : public IScrollingContainer, public NamedObject<Tag>, private ScrollbarDrawer {
public:
    ScrollingContainer()
        : IScrollingContainer(NamedObject<Tag>::getDefaultRectFromProperties(),
                              NamedObject<Tag>::template get<VSTGUI::CPoint>("workspaceSize", VSTGUI::CPoint(0, 0)),
                              NamedObject<Tag>::template get<int>("scrollbarWidth",
                                                                  ScrollbarDrawer::defaultScrollbarWidth(10))) {
        initScrollbarProperties(Tag);
        initScrollingContainer();
    }

    // Background bitmap, auto-hidden bars, background colour and the
    // scrollbar look, from the class's keys.
    void initScrollingContainer() {
        VSTGUI::CBitmap* bitmap =
            typename NamedObject<Tag>::template NamedProperty<VSTGUI::CBitmap*, VARIANT_NONE>(
                "workspaceBackgroundBitmap")
                .value;
        if (bitmap) {
            setContainerSize(VSTGUI::CRect(0, 0, bitmap->getWidth(), bitmap->getHeight()));
            setBackground(bitmap);
            getScrollContainer()->setBackground(bitmap);
        }
        if (NamedObject<Tag>::template get<bool>("autohideScrollbars", false))
            setStyle(getStyle() | kAutoHideScrollbars);
        setBackgroundColor(NamedObject<Tag>::template get<VSTGUI::CColor>("backgroundColor", VSTGUI::kTransparentCColor));
        applyScrollbarDrawer();
    }

    // The skinned look on the bars there are now (a style change makes new ones).
    void applyScrollbarDrawer() {
        if (getVerticalScrollbar())
            getVerticalScrollbar()->setDrawer(static_cast<ScrollbarDrawer*>(this));
        if (getHorizontalScrollbar())
            getHorizontalScrollbar()->setDrawer(static_cast<ScrollbarDrawer*>(this));
    }

    // Transparent exactly when the colour is not opaque.
    void setBackgroundColor(const VSTGUI::CColor& colour) override {
        setTransparency(colour.alpha != 255);
        IScrollingContainer::setBackgroundColor(colour);
    }

    // The scrollbar look under another prefix (a scripted item's name).
    using ScrollbarDrawer::initScrollbarProperties;
};

}  // namespace Corvane
