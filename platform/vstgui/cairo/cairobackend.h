#pragma once
// The drawing back end: Cairo for shapes and pixels, Pango and fontconfig
// for text. Only the toolkit's own drawing files include this.

#include "platform/vstgui/cfont.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <string>

namespace VSTGUI {
namespace CairoBackend {

// The process's font map (one for every thread of the UI context).
PangoFontMap* fontMap();

// A platform font: a Pango description of the resolved family.
class Font : public IPlatformFont {
public:
    Font(const std::string& family, CCoord size, int32_t style);
    ~Font() override;

    CCoord getAscent() const override { return ascent; }
    CCoord getDescent() const override { return descent; }
    CCoord getStringWidth(const std::string& utf8, bool antialias) const override;
    const std::string& getFamily() const override { return family; }

    // A one-line layout of the text for `cr` (null: for measuring). The
    // caller unreferences it.
    PangoLayout* layout(cairo_t* cr, const std::string& utf8, bool antialias) const;

private:
    std::string family;
    int32_t style;
    PangoFontDescription* description;
    CCoord ascent = 0;
    CCoord descent = 0;
};

}  // namespace CairoBackend
}  // namespace VSTGUI
