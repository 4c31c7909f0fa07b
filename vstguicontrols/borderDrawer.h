#pragma once
// Borders drawn from a skin record: a thickness, a colour and the sides to
// draw.
//
// Keys of a tag (or of its template): "borderColor", "border" (pixels),
// "borderMask" (letters t, r, b, l; empty means all four sides). The hover
// record reads 'borderColor.hover', 'border.hover' and 'borderMask.hover'
// only: a missing hover key gives the default, not the plain value.
//
// Threads: the UI context only.

#include "patterns/Singleton.h"
#include "platform/vstgui/ccolor.h"
#include "platform/vstgui/cdrawcontext.h"
#include "vstguicontrols/namedObject.h"

#include <string>

namespace Corvane {

class IBorderDrawer {
public:
    struct IBorderProperties {
        virtual ~IBorderProperties() {}
        VSTGUI::CColor borderColor = VSTGUI::kTransparentCColor;
        int32_t border = 0;      // thickness in pixels
        int32_t borderMask = 15; // top 1, right 2, bottom 4, left 8
    };

    // The border record of a class tag in one variant, read once from the
    // skin and shared.
    template <const char* Tag, const char* Variant>
    class BorderProperties : public IBorderProperties {
        CORVANE_SINGLETON(BorderProperties)
    private:
        BorderProperties() {
            using Lookup = NamedObject<Tag>;
            borderColor = typename Lookup::template NamedProperty<VSTGUI::CColor, Variant>(
                              "borderColor", VSTGUI::kTransparentCColor)
                              .value;
            border = typename Lookup::template NamedProperty<int, Variant>("border", 0).value;
            borderMask = parseBorderMask(
                typename Lookup::template NamedProperty<std::string, Variant>("borderMask", std::string()).value);
        }
    };

    virtual ~IBorderDrawer() {}
    // The record to draw with now, or null.
    virtual const IBorderProperties* getBorderProperties() const = 0;
    virtual bool hasBorder() const { return true; }

    // All sides: `border` nested one-pixel rectangles inside `rect`. Some
    // sides: a band `border` pixels thick along each of them, inside `rect`
    // as well. Leaves the context's frame colour set to the border's.
    void drawBorder(VSTGUI::CDrawContext* context, const VSTGUI::CRect& rect);
    // "" gives 15; otherwise the sum of t 1, r 2, b 4, l 8 (other characters
    // are skipped).
    static int parseBorderMask(const std::string& text);
};

}  // namespace Corvane
