// Fonts on Pango and fontconfig. See cfont.h.
#include "platform/vstgui/cfont.h"

#include "platform/ImageTeardown.h"

#include "platform/vstgui/cairo/cairobackend.h"

#include <fontconfig/fontconfig.h>
#include <pango/pangofc-fontmap.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <vector>

#include <dlfcn.h>
#include <sys/stat.h>

namespace VSTGUI {

namespace {

std::string lower(std::string s) {
    for (char& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool isGenericFamily(const std::string& name) {
    static const std::set<std::string> generic = {"sans-serif", "sans", "serif", "monospace", "mono",
                                                  "cursive", "fantasy", "system-ui", "emoji", "math"};
    return generic.count(lower(name)) != 0;
}

}  // namespace

namespace CairoBackend {

namespace {

// The text libraries stay loaded once this library has used them, even when
// the host unloads this library: their types live in the object system's
// registry, which stays for the process, so text libraries loaded a second
// time would register them again (refused, and the next font lookup
// deadlocks); and a font library unloaded with its configuration loses it
// for good. Each is found by one of its own functions.
void keepTextLibrariesLoaded() {
    const void* functions[] = {reinterpret_cast<const void*>(&pango_font_map_get_type),
                               reinterpret_cast<const void*>(&pango_cairo_font_map_new),
                               reinterpret_cast<const void*>(&pango_fc_font_map_config_changed),
                               reinterpret_cast<const void*>(&FcInit), reinterpret_cast<const void*>(&cairo_create)};
    for (const void* function : functions) {
        Dl_info info{};
        if (dladdr(function, &info) && info.dli_fname)
            dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    }
}

void releaseFontMap(void* map) { g_object_unref(map); }

}  // namespace

PangoFontMap* fontMap() {
    // Pango's default map is one per thread; the UI context moves between
    // threads, so it gets one map of its own, released when this library is
    // unloaded.
    static PangoFontMap* map = [] {
        keepTextLibrariesLoaded();
        PangoFontMap* made = pango_cairo_font_map_new();
        platform::releaseAtImageTeardown(&releaseFontMap, made);
        return made;
    }();
    return map;
}

Font::Font(const std::string& family, CCoord size, int32_t style)
    : family(family), style(style), description(pango_font_description_new()) {
    pango_font_description_set_family(description, family.c_str());
    pango_font_description_set_absolute_size(description, std::max<CCoord>(size, 1) * PANGO_SCALE);
    pango_font_description_set_weight(description, (style & kBoldFace) ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_style(description, (style & kItalicFace) ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    PangoContext* context = pango_font_map_create_context(fontMap());
    PangoFontMetrics* metrics = pango_context_get_metrics(context, description, nullptr);
    ascent = CCoord(pango_font_metrics_get_ascent(metrics)) / PANGO_SCALE;
    descent = CCoord(pango_font_metrics_get_descent(metrics)) / PANGO_SCALE;
    pango_font_metrics_unref(metrics);
    g_object_unref(context);
}

Font::~Font() { pango_font_description_free(description); }

PangoLayout* Font::layout(cairo_t* cr, const std::string& utf8, bool antialias) const {
    PangoContext* context = pango_font_map_create_context(fontMap());
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, antialias ? CAIRO_ANTIALIAS_GRAY : CAIRO_ANTIALIAS_NONE);
    // Widths must not depend on the target: no hinted metrics.
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    pango_cairo_context_set_font_options(context, options);
    cairo_font_options_destroy(options);
    if (cr)
        pango_cairo_update_context(cr, context);
    PangoLayout* result = pango_layout_new(context);
    g_object_unref(context);
    pango_layout_set_font_description(result, description);
    // One line: line breaks are shown as spaces would be.
    pango_layout_set_single_paragraph_mode(result, TRUE);
    pango_layout_set_text(result, utf8.c_str(), int(utf8.size()));
    if (style & (kUnderlineFace | kStrikethroughFace)) {
        PangoAttrList* attributes = pango_attr_list_new();
        if (style & kUnderlineFace)
            pango_attr_list_insert(attributes, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
        if (style & kStrikethroughFace)
            pango_attr_list_insert(attributes, pango_attr_strikethrough_new(TRUE));
        pango_layout_set_attributes(result, attributes);
        pango_attr_list_unref(attributes);
    }
    return result;
}

CCoord Font::getStringWidth(const std::string& utf8, bool antialias) const {
    if (utf8.empty())
        return 0;
    PangoLayout* l = layout(nullptr, utf8, antialias);
    PangoRectangle logical;
    pango_layout_get_extents(l, nullptr, &logical);
    g_object_unref(l);
    return CCoord(logical.width) / PANGO_SCALE;
}

}  // namespace CairoBackend

// ---- IPlatformFont -------------------------------------------------------------

std::string IPlatformFont::resolveFamily(const std::string& name) {
    if (name.empty() || !FcInit())
        return "";
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    // The families bound strongly to the name are the ones it stands for:
    // the name itself and the aliases the configuration gives it (such as
    // metric-compatible families). Weakly bound ones are fallbacks for any
    // name; a match among those means the platform has no such font.
    std::vector<std::string> wanted;
    FcValue value;
    FcValueBinding binding;
    for (int i = 0; FcPatternGetWithBinding(pattern, FC_FAMILY, i, &value, &binding) == FcResultMatch; ++i) {
        if (value.type == FcTypeString && binding != FcValueBindingWeak)
            wanted.push_back(lower(reinterpret_cast<const char*>(value.u.s)));
    }
    FcDefaultSubstitute(pattern);
    FcChar8* family = nullptr;
    // Explicitly generic names ("sans-serif") stand for their fallbacks.
    const bool generic = isGenericFamily(name);
    FcResult result;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    std::string resolved;
    if (match && FcPatternGetString(match, FC_FAMILY, 0, &family) == FcResultMatch) {
        const std::string f = reinterpret_cast<const char*>(family);
        if (generic || std::find(wanted.begin(), wanted.end(), lower(f)) != wanted.end())
            resolved = f;
    }
    if (match)
        FcPatternDestroy(match);
    return resolved;
}

IPlatformFont* IPlatformFont::create(const std::string& name, CCoord size, int32_t style) {
    const std::string family = resolveFamily(name);
    if (family.empty())
        return nullptr;
    return new CairoBackend::Font(family, size, style);
}

bool IPlatformFont::registerFontFile(const std::string& path) {
    // Only a regular file: the font library would wait forever on a pipe.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    if (!FcInit())
        return false;
    FcConfig* config = FcConfigGetCurrent();
    if (!FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8*>(path.c_str())))
        return false;
    pango_fc_font_map_config_changed(PANGO_FC_FONT_MAP(CairoBackend::fontMap()));
    return true;
}

// ---- CFontDesc ---------------------------------------------------------------------

CFontDesc::CFontDesc(const std::string& name, CCoord size, int32_t style) : name(name), size(size), style(style) {}

CFontDesc::~CFontDesc() { freePlatformFont(); }

void CFontDesc::setName(const std::string& newName) {
    if (newName != name) {
        name = newName;
        freePlatformFont();
    }
}

void CFontDesc::setSize(CCoord newSize) {
    if (newSize != size) {
        size = newSize;
        freePlatformFont();
    }
}

void CFontDesc::setStyle(int32_t newStyle) {
    if (newStyle != style) {
        style = newStyle;
        freePlatformFont();
    }
}

IPlatformFont* CFontDesc::getPlatformFont() {
    if (!platformFont)
        platformFont = IPlatformFont::create(name, size, style);
    return platformFont;
}

void CFontDesc::freePlatformFont() {
    if (platformFont) {
        platformFont->forget();
        platformFont = nullptr;
    }
}

bool CFontDesc::getAllPlatformFontFamilies(std::list<std::string>& result) {
    PangoFontFamily** families = nullptr;
    int count = 0;
    pango_font_map_list_families(CairoBackend::fontMap(), &families, &count);
    std::set<std::string> names;
    for (int i = 0; i < count; ++i)
        names.insert(pango_font_family_get_name(families[i]));
    g_free(families);
    result.assign(names.begin(), names.end());
    return !result.empty();
}

namespace {

// Views keep pointers to the shared fonts for as long as they live: a font
// goes only when the program image goes (the library is unloaded, or the
// program exits), after every other static object, and only when nothing
// but its creator still holds it.
void releaseSharedFont(void* font) {
    auto* f = static_cast<CFontDesc*>(font);
    if (f->getNbReference() == 1)
        f->forget();
}

CFontRef sharedFont(const char* name, int size) {
    CFontRef font = new CFontDesc(name, size);
    platform::releaseAtImageTeardown(&releaseSharedFont, font);
    return font;
}

}  // namespace

const CFontRef kSystemFont = sharedFont("arial", 12);
const CFontRef kNormalFontVerySmall = sharedFont("arial", 10);
const CFontRef kNormalFontSmall = sharedFont("arial", 11);
const CFontRef kNormalFont = sharedFont("arial", 12);
const CFontRef kNormalFontBig = sharedFont("arial", 14);
const CFontRef kNormalFontVeryBig = sharedFont("arial", 18);

}  // namespace VSTGUI
