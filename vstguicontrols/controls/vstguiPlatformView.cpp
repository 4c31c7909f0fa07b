#include "vstguicontrols/controls/vstguiPlatformView.h"

#include "platform/vstgui/cframe.h"

#include <cmath>

namespace Corvane {

using namespace VSTGUI;

VstGuiPlatformView::VstGuiPlatformView(const CRect& size) : CView(size) {}

VstGuiPlatformView::~VstGuiPlatformView() { delete nativeWindow; }

bool VstGuiPlatformView::attached(CView* parent) {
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
    if (CFrame* frame = getFrame())
        frame->invalid();
    return CView::removed(parent);
}

void VstGuiPlatformView::setViewSize(const CRect& size, bool invalid) {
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
    return CRect(std::floor(r.left + 0.5), std::floor(r.top + 0.5), std::floor(r.right + 0.5),
                 std::floor(r.bottom + 0.5));
}

void VstGuiPlatformView::draw(CDrawContext*) { setDirty(false); }

void VstGuiPlatformView::setDirty(bool state) { CView::setDirty(state); }

CMouseEventResult VstGuiPlatformView::onMouseDown(CPoint&, const CButtonState&) {
    return kMouseDownEventHandledButDontNeedMovedOrUpEvents;
}

}  // namespace Corvane
