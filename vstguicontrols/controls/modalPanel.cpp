/*
 * Draws the veil behind a modal panel and provides the panel's own placement and background. The
 * veil fills its rectangle with one colour shared by all obscurers. A panel centres itself while
 * being attached, but only if the frame already names it as its modal view, so setModalView has to
 * come before the panel is added. Radius, border width and border colour are read at each draw.
 */
#include "vstguicontrols/controls/modalPanel.h"

#include "platform/vstgui/cdrawcontext.h"
#include "platform/vstgui/cframe.h"
#include "platform/vstgui/cgraphicspath.h"

#include <cstring>

using namespace VSTGUI;

namespace Corvane {

ModalObscurer::Properties::Properties()
    : color(ModalObscurer::get<CColor>("color", GuiProperties::getDefaultValue<CColor>())) {}

void ModalObscurer::draw(CDrawContext* context) {
    // Without a context nothing is painted, yet the dirty flag below is still cleared.
    if (context) {
        context->setFillColor(Properties::instance().color);
        CRect r = getViewSize();
        context->drawRect(r, kDrawFilled);
    }
    setDirty(false);
}

bool ModalObscurer::isTypeOf(IdStringPtr name) const {
    return (name && std::strcmp(name, "ModalObscurer") == 0) || CControl::isTypeOf(name);
}

CView* ModalObscurer::newCopy() const {
    auto* copy = new ModalObscurer(getViewSize());
    copy->setMouseableArea(getMouseableArea());
    copy->setMouseEnabled(getMouseEnabled());
    copy->setListener(listener);
    copy->setTag(tag);
    copy->setMin(vmin);
    copy->setMax(vmax);
    copy->setDefaultValue(defaultValue);
    copy->setValue(value);
    return copy;
}

AbstractPanel::AbstractPanel(const CRect& size) : CViewContainer(size), borderColor(0, 0, 0, 0) {
    // Background and border both start fully transparent, so a new panel shows no colour until
    // they are set.
    setBackgroundColor(CColor(0, 0, 0, 0));
}

void AbstractPanel::centerPanel(const CFrame* frame) {
    if (!frame)
        return;
    const CRect& f = frame->getViewSize();
    const CCoord w = getViewSize().getWidth(), h = getViewSize().getHeight();
    // The cast drops the fraction: a panel 400 wide in a frame 801 wide lands at 200, not 200.5.
    // If the panel is wider than the frame, left becomes negative.
    const CCoord left = CCoord(int64_t((f.getWidth() - w) * 0.5));
    const CCoord top = CCoord(int64_t((f.getHeight() - h) * 0.5));
    const CRect placed(left, top, left + w, top + h);
    setViewSize(placed, true);
    setMouseableArea(placed);
}

bool AbstractPanel::attached(CView* parent) {
    // The base call comes first because it links the panel to its parent, which getFrame depends
    // on.
    const bool result = CViewContainer::attached(parent);
    CFrame* frame = getFrame();
    if (frame && frame->getModalView() == this)
        centerPanel(frame);
    return result;
}

void AbstractPanel::drawBackgroundRect(CDrawContext* context, const CRect& updateRect) {
    if (radius == 0) {
        CViewContainer::drawBackgroundRect(context, updateRect);
        return;
    }
    context->setDrawMode(kAntiAliasing);
    CRect outline(0, 0, getViewSize().getWidth(), getViewSize().getHeight());
    // The inset leaves room for the stroke, which is centred on the path: 400 by 300 with a border
    // of 2 gives 2, 2, 398, 298, and the line covers 1 pixel on either side.
    outline.inset(borderWidth, borderWidth);
    CGraphicsPath* path = context->createRoundRectGraphicsPath(outline, radius);
    if (!path)
        return;
    context->setLineWidth(borderWidth);
    context->setFrameColor(borderColor);
    context->setFillColor(getBackgroundColor());
    // Fill goes before stroke, so that the border lies on top of the fill's edge.
    if (getBackgroundColor().alpha != 0)
        context->drawGraphicsPath(path, CDrawContext::kPathFilled);
    if (borderWidth != 0)
        context->drawGraphicsPath(path, CDrawContext::kPathStroked);
    // The path was created for this draw and is released here.
    path->forget();
}

bool AbstractPanel::isTypeOf(IdStringPtr name) const {
    return (name && std::strcmp(name, "AbstractPanel") == 0) || CViewContainer::isTypeOf(name);
}

CView* AbstractPanel::newCopy() const {
    // Makes a plain AbstractPanel, so a derived class that does not override newCopy loses its own
    // type in the copy.
    auto* copy = new AbstractPanel(getViewSize());
    copy->setMouseableArea(getMouseableArea());
    copy->setMouseEnabled(getMouseEnabled());
    copy->setBackground(getBackground());
    copy->setBackgroundColor(getBackgroundColor());
    copy->borderColor = borderColor;
    copy->radius = radius;
    copy->borderWidth = borderWidth;
    return copy;
}

}  // namespace Corvane
