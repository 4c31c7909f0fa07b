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
// UI context only.

#include "platform/vstgui/cview.h"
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

}  // namespace Corvane
