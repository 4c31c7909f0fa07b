#pragma once
// A styled curve view: a text box (background, border, text from the skin
// of its class tag) with a curve over it, rendered once into an offscreen
// cache and blitted afterwards.
//
// Class-wide skin keys under the tag (".hover" for the hover look; a key
// without a hover value takes the default below, not the plain key's value):
//
//     CustomClass.offset = 4,2              // curve inset: x left/right, y top/bottom
//     CustomClass.curveColor = #FFFFFF      // transparent (none) by default
//     CustomClass.fillColor = #204060       CustomClass.fillColorGradientEnd = #80C0FF
//     CustomClass.fillWithGradient = true   CustomClass.gradientRandomization = 0.2
//     CustomClass.curveLineWidth = 1        CustomClass.axisLineWidth = 1
//     CustomClass.horizontalAxisColor = #808080   CustomClass.horizontalAxisValue = 0
//     CustomClass.verticalAxisColor = none        CustomClass.verticalAxisValue = 0
//
// The view takes no mouse events, so a press on a bare curve reaches the
// view below. Owners drop the cache (dropOffscreenCache) when the curve
// changes; a change of look (the pointer over the view, a variant chosen
// by a script) renders the cache anew by itself.
//
// Threads: the UI context only.

#include "vstguicontrols/bufferedDrawing/bufferedDrawing.h"
#include "vstguicontrols/controls/editableText.h"
#include "vstguicontrols/controls/sampleDisplayer.h"
#include "vstguicontrols/namedObject.h"

#include <string>

namespace Corvane {

template <const char* Tag>
class CurveDisplayer : public BufferedDrawing<TextVectorBox<Tag>>, public ICurveDisplayer {
public:
    // The curve style of the tag in one variant, read once and shared.
    template <const char* Variant>
    class CurveDisplayerProperties : public ICurveDisplayerProperties {
        CORVANE_SINGLETON(CurveDisplayerProperties)
    private:
        CurveDisplayerProperties() {
            using VSTGUI::CColor;
            const CColor none = VSTGUI::kTransparentCColor;
            curveColor = read<CColor>("curveColor", none);
            fillColor = read<CColor>("fillColor", none);
            fillColorGradientEnd = read<CColor>("fillColorGradientEnd", none);
            fillWithGradient = read<bool>("fillWithGradient", false);
            gradientRandomization = read<float>("gradientRandomization", 0.f);
            curveLineWidth = read<float>("curveLineWidth", 1.f);
            horizontalAxisColor = read<CColor>("horizontalAxisColor", none);
            verticalAxisColor = read<CColor>("verticalAxisColor", none);
            axisLineWidth = read<float>("axisLineWidth", 1.f);
            horizontalAxisValue = read<float>("horizontalAxisValue", 0.f);
            verticalAxisValue = read<float>("verticalAxisValue", 0.f);
        }
        template <class V>
        static V read(const char* key, const V& def) {
            return typename NamedObject<Tag>::template NamedProperty<V, Variant>(key, def).value;
        }
    };

    CurveDisplayer() : BufferedDrawing<TextVectorBox<Tag>>(VSTGUI::CRect(), nullptr, 0) {
        offset = NamedObject<Tag>::template get<VSTGUI::CPoint>("offset", VSTGUI::CPoint(0, 0));
    }

    int getNumberOfPixels() const override {
        return static_cast<int>(this->getViewSize().getWidth() - 2 * offset.x);
    }
    const VSTGUI::CRect& getRect() const override { return this->getViewSize(); }
    // The hover record for the hover variant itself, the default one for
    // every other variant (the selected ones too).
    virtual const ICurveDisplayerProperties* getCurveDisplayerProperties(const char* variant) const {
        if (variant == VARIANT_HOVER)
            return &CurveDisplayerProperties<VARIANT_HOVER>::instance();
        return &CurveDisplayerProperties<VARIANT_NONE>::instance();
    }

    // The cached image shows the look of the variant it was drawn in: drawn
    // in another one, it is rendered anew.
    void draw(VSTGUI::CDrawContext* context) override {
        const char* variant = this->getCurrentVariant();
        if (cachedVariant != (variant ? variant : "")) {
            this->dropOffscreenCache();
            cachedVariant = variant ? variant : "";
        }
        BufferedDrawing<TextVectorBox<Tag>>::draw(context);
    }

    void drawOffscreen(VSTGUI::COffscreenContext* context) override {
        TextVectorBox<Tag>::draw(context);
        drawCurve(context, getCurveDisplayerProperties(this->getCurrentVariant()));
    }

    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint&, const VSTGUI::CButtonState&) override {
        return VSTGUI::kMouseEventNotHandled;
    }
    VSTGUI::CMouseEventResult onMouseUp(VSTGUI::CPoint&, const VSTGUI::CButtonState&) override {
        return VSTGUI::kMouseEventNotHandled;
    }
    VSTGUI::CMouseEventResult onMouseMoved(VSTGUI::CPoint&, const VSTGUI::CButtonState&) override {
        return VSTGUI::kMouseEventNotHandled;
    }

private:
    // The variant the cached image was drawn in.
    std::string cachedVariant;
};

}  // namespace Corvane
