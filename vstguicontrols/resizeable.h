#pragma once
// Views that change their own size at the next draw, after something (a new
// text) made their current size wrong: the subclass raises needsResize and
// implements recomputeSize; the next draw only resizes (and asks for a
// redraw), the draw after it shows the view at its new size.

#include "platform/vstgui/ccontrol.h"
#include "platform/vstgui/cdrawcontext.h"

namespace Corvane {

template <class Base>
class IResizeable : public Base {
public:
    using Base::Base;

    // Given the current rectangle, writes the wanted one; true when the size
    // must change.
    virtual bool recomputeSize(VSTGUI::CRect& rect, VSTGUI::CDrawContext* context) = 0;

    void draw(VSTGUI::CDrawContext* context) override {
        if (!needsResize) {
            Base::draw(context);
            return;
        }
        needsResize = false;
        VSTGUI::CRect r = this->getViewSize();
        previousSize = r;
        if (!recomputeSize(r, context)) {
            Base::draw(context);
            return;
        }
        if (centerOnResize) {
            const VSTGUI::CPoint from = r.getCenter();
            const VSTGUI::CPoint to = previousSize.getCenter();
            r.offset(to.x - from.x, to.y - from.y);
        }
        this->setDirty(false);
        this->invalid();
        this->setMouseableArea(r);
        this->setViewSize(r, true);
        this->setDirty(false);
        this->invalid();
        VSTGUI::CControl::setDirty(true);
    }

    // Keep the view centred on its previous rectangle when it changes size.
    bool centerOnResize = false;
    // Raised by the subclass: the size is recomputed at the next draw.
    bool needsResize = false;
    // The rectangle when the last recomputation started.
    VSTGUI::CRect previousSize;
};

}  // namespace Corvane
