#pragma once
// A view whose content is costly to draw (curves computed column by column)
// drawn once into an offscreen bitmap and afterwards only blitted from it.
//
//     class Curve : public BufferedDrawing<TextVectorBox<CustomClassName>> {
//         void drawOffscreen(VSTGUI::COffscreenContext* c) override { ...; }
//     };
//     curve->dropOffscreenCache();  // what it shows has changed
//     curve->invalid();
//
// drawOffscreen draws where the view is; the context is translated so that
// the view's top left corner lands on the bitmap's origin. The owner
// drops the cache whenever what it shows changes; a change of the view's
// size rebuilds it by itself, since a bitmap of the old size would be
// stretched or cut. A view that cannot draw offscreen yet (no frame, no
// platform frame, an empty size) draws nothing and tries again at the next
// draw. What a subclass draws after the buffered draw (moving marks) is
// drawn on every draw and never cached.
//
// Threads: the UI context only.

#include "platform/vstgui/cbitmap.h"
#include "platform/vstgui/cdrawcontext.h"
#include "platform/vstgui/cframe.h"
#include "platform/vstgui/cview.h"

#include <cmath>

namespace Corvane {

template <class T>
class BufferedDrawing : public T {
public:
    using T::T;
    ~BufferedDrawing() override { dropOffscreenCache(); }

    void draw(VSTGUI::CDrawContext* context) override {
        if (offscreenCache && !cacheFitsView())
            dropOffscreenCache();
        if (!offscreenCache)
            buildOffscreenCache();
        if (!offscreenCache) {
            this->setDirty(false);
            return;
        }
        context->drawBitmap(offscreenCache, this->getViewSize(), VSTGUI::CPoint(0, 0), 1.f);
        this->setDirty(false);
    }

    // The content to cache; T's own drawing here.
    virtual void drawOffscreen(VSTGUI::COffscreenContext* context) { T::draw(context); }

    // Forgets the cached image; the next draw renders it again.
    void dropOffscreenCache() {
        if (!offscreenCache)
            return;
        offscreenCache->forget();
        offscreenCache = nullptr;
    }
    bool hasOffscreenCache() const { return offscreenCache != nullptr; }

protected:
    VSTGUI::CBitmap* offscreenCache = nullptr;

private:
    int viewWidth() const { return static_cast<int>(std::ceil(this->getViewSize().getWidth())); }
    int viewHeight() const { return static_cast<int>(std::ceil(this->getViewSize().getHeight())); }
    bool cacheFitsView() const {
        return static_cast<int>(offscreenCache->getWidth()) == viewWidth() &&
               static_cast<int>(offscreenCache->getHeight()) == viewHeight();
    }

    void buildOffscreenCache() {
        VSTGUI::CFrame* frame = this->getFrame();
        const int width = viewWidth(), height = viewHeight();
        if (!frame || !frame->getPlatformFrame() || width < 1 || height < 1)
            return;
        VSTGUI::COffscreenContext* offscreen = VSTGUI::COffscreenContext::create(width, height);
        if (!offscreen)
            return;
        {
            // The view draws where it is; the bitmap starts at its corner.
            // (Moving the view itself would tell its listeners and parent.)
            const VSTGUI::CRect& size = this->getViewSize();
            VSTGUI::CGraphicsTransform toOrigin;
            toOrigin.translate(-size.left, -size.top);
            VSTGUI::CDrawContext::Transform scope(*offscreen, toOrigin);
            drawOffscreen(offscreen);
        }
        offscreenCache = offscreen->getBitmap();
        offscreenCache->remember();
        offscreen->forget();
    }
};

}  // namespace Corvane
