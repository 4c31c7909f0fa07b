#pragma once
// Native content inside an editor.
//
// VstGuiPlatformView is a view that owns a native child view
// (PlatformWindow of type kPlatformViewWindow) inserted into the native view
// of the editor frame, covering the same area as the view itself. The
// toolkit draws nothing there; whatever native content another component
// places inside the child view shows. The child view is made at the first
// attach (the frame must be open to have a native view), hidden while the
// view is removed, shown again when it comes back, and deleted with the
// view.
//
// VstGuiScrollingPlatformView is a container that holds such a view and two
// skinned scrollbars ("PlatformView.scrollbar") and scrolls the native
// content itself: it measures the first native subview of the platform
// view's native view, shows a scrollbar for each axis on which that content
// is larger than the container, and moves the native subview when a
// scrollbar moves. Its child views never move. The content is measured
// again every 2000 ms on the UI timer and whenever the container is
// resized. A bar takes `scrollbarWidth` pixels off the platform view.
//
//     auto* view = new VstGuiScrollingPlatformView(CRect(0, 0, 400, 300), 10);
//     frame->addView(view);
//     // place native content inside
//     // view->getPlatformView()->getNativeWindow()->getPlatformHandle()
//
// UI context only.

#include "platform/vstgui/cview.h"
#include "platform/vstgui/cviewcontainer.h"
#include "vstguicontrols/controls/scrollbar.h"
#include "vstguicontrols/namedObject.h"
#include "vsthost/topWindow.h"

namespace Corvane {

class VstGuiPlatformView : public VSTGUI::CView {
public:
    explicit VstGuiPlatformView(const VSTGUI::CRect& size);
    ~VstGuiPlatformView() override;

    bool attached(VSTGUI::CView* parent) override;
    bool removed(VSTGUI::CView* parent) override;
    void setViewSize(const VSTGUI::CRect& size, bool invalid = true) override;
    // Draws nothing: the native view covers the area.
    void draw(VSTGUI::CDrawContext* context) override;
    void setDirty(bool state = true) override;
    // Takes the press, without its moves and release.
    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;

    // The native view the child view goes into: the frame's.
    virtual void* getNativePlatformToAttachTo(VSTGUI::CView* parent);
    // The child view's rectangle in the frame's native view: the view's own
    // rectangle in frame coordinates, edges rounded to whole pixels.
    VSTGUI::CRect computePlatformWindowRect() const;

    // The native child view; null until the first attach.
    PlatformWindow* getNativeWindow() const { return nativeWindow; }

private:
    PlatformWindow* nativeWindow = nullptr;
};

class VstGuiScrollingPlatformView : public VSTGUI::CViewContainer, public VSTGUI::CControlListener {
public:
    using PlatformViewScrollbar = Scrollbar<ScrollingPlatformViewScrollbarName>;

    VstGuiScrollingPlatformView(const VSTGUI::CRect& size, double scrollbarWidth);
    ~VstGuiScrollingPlatformView() override;

    // Lays the children out again for the new size and measures the content.
    void setViewSize(const VSTGUI::CRect& size, bool invalid = true) override;
    // A scrollbar moved: the native content follows.
    void valueChanged(VSTGUI::CControl* control) override;

    // The two scrollbar values (0 to 1): x horizontal, y vertical.
    VSTGUI::CPoint getScrollPosition() const;
    // Sets the values that differ and moves the content.
    void scrollTo(float x, float y);
    // Moves the values by the deltas, kept within 0 to 1.
    void scroll(float dx, float dy);
    // Measures the native content and shows the scrollbars it needs; a null
    // `force` does nothing when the content did not change. Always true (the
    // timer keeps the call).
    bool checkFirstChildSize(void*& force);

    VstGuiPlatformView* getPlatformView() const { return platformView; }
    PlatformViewScrollbar* getHorizontalScrollbar() const { return horizontalScrollbar; }
    PlatformViewScrollbar* getVerticalScrollbar() const { return verticalScrollbar; }
    // The last content rectangle seen, with the other bar's allowance.
    const VSTGUI::CRect& getContentRect() const { return contentRect; }
    VSTGUI::CPoint getScrollOffset() const { return VSTGUI::CPoint(scrollOffsetX, scrollOffsetY); }

private:
    // Puts the native content at the current offsets.
    void moveContent();

    PlatformViewScrollbar* horizontalScrollbar = nullptr;
    PlatformViewScrollbar* verticalScrollbar = nullptr;
    VstGuiPlatformView* platformView = nullptr;
    VSTGUI::CRect contentRect;
    int32_t scrollOffsetX = 0;
    int32_t scrollOffsetY = 0;
    double scrollbarWidth;
};

}  // namespace Corvane
