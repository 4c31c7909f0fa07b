// Drawing on Cairo, text on Pango. See cdrawcontext.h.
#include "platform/vstgui/cdrawcontext.h"

#include "platform/vstgui/cairo/cairobackend.h"
#include "platform/vstgui/cbitmap.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace VSTGUI {

const CLineStyle kLineSolid;
const CLineStyle kLineOnOffDash(CLineStyle::kLineCapButt, CLineStyle::kLineJoinMiter, 0, {1, 1});

namespace {

constexpr double kPi = 3.14159265358979323846;

// A knob angle (degrees from 12 o'clock, counter-clockwise) as an angle of
// the back end (radians from 3 o'clock, clockwise on screen).
double knobToRadians(double degrees) { return (-90.0 - degrees) / 180.0 * kPi; }

}  // namespace

// With a null target cr stays null and no font is set; the drawing methods test cr and then do
// nothing.
CDrawContext::CDrawContext(IPlatformBitmap* target) : targetBitmap(target) {
    if (targetBitmap) {
        targetBitmap->remember();
        cr = cairo_create(static_cast<cairo_surface_t*>(targetBitmap->nativeSurface()));
        init(CRect(0, 0, targetBitmap->getWidth(), targetBitmap->getHeight()));
    }
}

// Remembers no bitmap: cairo_create takes its own reference to the surface, which cairo_destroy
// gives back.
CDrawContext::CDrawContext(void* nativeSurface, const CRect& rect) {
    if (nativeSurface) {
        cr = cairo_create(static_cast<cairo_surface_t*>(nativeSurface));
        init(rect);
    }
}

CDrawContext::~CDrawContext() {
    if (cr) {
        // Flushes while the surface is still held by cr; the target bitmap is let go last, after
        // the Cairo context that draws into it.
        cairo_surface_flush(cairo_get_target(cr));
        cairo_destroy(cr);
    }
    setFontRef(nullptr);
    // States saved but never restored still hold a font reference each, so they are released here.
    for (State& s : stack)
        if (s.font)
            s.font->forget();
    if (targetBitmap)
        targetBitmap->forget();
}

// The transformation is still the identity here, so the clip in pixels and in current coordinates
// is the same.
void CDrawContext::init(const CRect& rect) {
    surfaceRect = rect;
    state.clip = rect;
    setFontRef(kNormalFont);
}

void CDrawContext::setFontRef(CFontDesc* font) {
    // The new font is remembered before the old one is forgotten. When both are the same object
    // and the state holds its last reference, the other order would destroy it.
    if (font)
        font->remember();
    if (state.font)
        state.font->forget();
    state.font = font;
}

void CDrawContext::saveGlobalState() {
    // The copy on the stack holds the same font pointer as the current state, so the font needs a
    // second reference: one for each holder.
    stack.push_back(state);
    if (state.font)
        state.font->remember();
}

void CDrawContext::restoreGlobalState() {
    // A restore without a matching save changes nothing.
    if (stack.empty())
        return;
    // Only the current state's reference is dropped. The one taken by saveGlobalState passes to
    // the restored state, so it is neither remembered again nor forgotten with pop_back.
    if (state.font)
        state.font->forget();
    state = stack.back();  // the saved reference moves back into the state
    stack.pop_back();
}

void CDrawContext::setGlobalAlpha(float alpha) { state.globalAlpha = alpha < 0 ? 0 : (alpha > 1 ? 1 : alpha); }

void CDrawContext::setFont(CFontDesc* font, CCoord size, int32_t style) {
    if (!font)
        return;
    // A size of 0 or less and a negative style each mean "as in the font". Passing either one
    // explicitly builds a new font description on every call.
    if (size > 0 || style >= 0) {
        // A variant of the font for this context only.
        auto* variant = new CFontDesc(font->getName(), size > 0 ? size : font->getSize(),
                                      style >= 0 ? style : font->getStyle());
        setFontRef(variant);
        // Gives up the creation reference; setFontRef has taken its own, so the variant lives
        // until the state changes font.
        variant->forget();
    } else {
        setFontRef(font);
    }
}

// Stores the clip in pixels, so a later change of transformation does not move it. Under a
// translation of 10 to the right, a clip from x = 0 to 20 is kept as 10 to 30. It is not
// intersected with the previous clip; a caller that wants to narrow that one must do so itself.
void CDrawContext::setClipRect(const CRect& clip) {
    CRect device = clip;
    state.transform.transform(device);
    state.clip = device;
}

CRect& CDrawContext::getClipRect(CRect& clip) const {
    clip = state.clip;
    // Divides by the scale factors, so neither may be zero.
    state.transform.inverse().transform(clip);
    return clip;
}

void CDrawContext::resetClipRect() { state.clip = surfaceRect; }

CDrawContext::Transform::Transform(CDrawContext& context, const CGraphicsTransform& t)
    : context(context), previous(context.state.transform) {
    // The new transformation applies first, then the previous one. With a previous scale of 2 and
    // offset of 10, a translation of 5 gives an offset of 5 * 2 + 10 = 20.
    context.state.transform = previous * t;
}

// Puts back the whole earlier transformation instead of undoing its own, so nested objects must
// end in reverse order of creation, and before the context does.
CDrawContext::Transform::~Transform() { context.state.transform = previous; }

// ---- Back end state ------------------------------------------------------------

void CDrawContext::prepare(bool stroke) {
    // Opens a Cairo save that the caller must close, through finishShape or its own cairo_restore.
    // Callers therefore make their early returns before calling prepare.
    cairo_save(cr);
    // The stored clip is in pixels, so it is applied under the identity matrix, before the
    // transformation is set.
    cairo_identity_matrix(cr);
    // cairo_clip intersects with the clip in force, so the reset makes state.clip the only limit.
    cairo_reset_clip(cr);
    const CRect& c = state.clip;
    // A clip turned inside out counts as empty; Cairo would accept a negative width and clip to
    // the mirrored area.
    cairo_rectangle(cr, c.left, c.top, std::max<CCoord>(c.getWidth(), 0), std::max<CCoord>(c.getHeight(), 0));
    cairo_clip(cr);
    // The path is not part of what cairo_save keeps, so each shape starts from an empty one.
    cairo_new_path(cr);
    const CGraphicsTransform& t = state.transform;
    cairo_matrix_t m;
    cairo_matrix_init(&m, t.sx, 0, 0, t.sy, t.dx, t.dy);
    cairo_set_matrix(cr, &m);
    cairo_set_antialias(cr, state.drawMode == kAntiAliasing ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
    if (stroke) {
        cairo_set_line_width(cr, state.lineWidth);
        const CLineStyle& ls = state.lineStyle;
        cairo_set_line_cap(cr, ls.lineCap == CLineStyle::kLineCapRound    ? CAIRO_LINE_CAP_ROUND
                               : ls.lineCap == CLineStyle::kLineCapSquare ? CAIRO_LINE_CAP_SQUARE
                                                                          : CAIRO_LINE_CAP_BUTT);
        cairo_set_line_join(cr, ls.lineJoin == CLineStyle::kLineJoinRound   ? CAIRO_LINE_JOIN_ROUND
                                : ls.lineJoin == CLineStyle::kLineJoinBevel ? CAIRO_LINE_JOIN_BEVEL
                                                                            : CAIRO_LINE_JOIN_MITER);
        std::vector<double> dashes;
        // Cairo takes dash lengths in user units, while the style gives them in line widths. An
        // empty list passes a count of 0, which turns dashing off.
        for (CCoord d : ls.dashLengths)
            dashes.push_back(d * state.lineWidth);
        cairo_set_dash(cr, dashes.empty() ? nullptr : dashes.data(), int(dashes.size()),
                       ls.dashPhase * state.lineWidth);
    }
}

void CDrawContext::setSourceColor(const CColor& color) {
    // Cairo wants components from 0 to 1 and not premultiplied. The global opacity scales alpha
    // only: alpha 128 at opacity 0.5 gives about 0.25.
    cairo_set_source_rgba(cr, color.red / 255.0, color.green / 255.0, color.blue / 255.0,
                          color.alpha / 255.0 * state.globalAlpha);
}

CCoord CDrawContext::pixelAlign() const {
    if (state.drawMode == kAntiAliasing)
        return 0;
    // Only whole odd widths are shifted. A line of width 1 at y = 10 then covers 10 to 11 instead
    // of straddling 9.5 to 10.5; widths 2 and 1.5 give 0.
    const long w = std::lround(state.lineWidth);
    return (std::fabs(state.lineWidth - CCoord(w)) < 1e-9 && (w % 2) == 1) ? 0.5 : 0;
}

void CDrawContext::finishShape(CDrawStyle style) {
    // Fills before stroking, so the frame lies on top of the fill.
    if (style == kDrawFilled || style == kDrawFilledAndStroked) {
        setSourceColor(state.fillColor);
        if (style == kDrawFilledAndStroked)
            cairo_fill_preserve(cr);
        else
            cairo_fill(cr);
    }
    if (style == kDrawStroked || style == kDrawFilledAndStroked) {
        setSourceColor(state.frameColor);
        cairo_stroke(cr);
    }
    // Closes the save opened by prepare, so clip, matrix and line settings do not leak into the
    // next shape.
    cairo_restore(cr);
}

// ---- Shapes ------------------------------------------------------------------------------

void CDrawContext::drawLine(const CPoint& start, const CPoint& end) {
    if (!cr)
        return;
    prepare(true);
    const CCoord a = pixelAlign();
    cairo_move_to(cr, start.x + a, start.y + a);
    cairo_line_to(cr, end.x + a, end.y + a);
    finishShape(kDrawStroked);
}

void CDrawContext::drawLines(const std::vector<std::pair<CPoint, CPoint>>& lines) {
    // Each line is a stroke of its own: dashes restart with each one, and translucent lines darken
    // where they cross.
    for (const auto& l : lines)
        drawLine(l.first, l.second);
}

void CDrawContext::drawPolygon(const std::vector<CPoint>& points, CDrawStyle style) {
    if (!cr || points.size() < 2)
        return;
    prepare(true);
    const CCoord a = style == kDrawFilled ? 0 : pixelAlign();
    cairo_move_to(cr, points[0].x + a, points[0].y + a);
    for (std::size_t i = 1; i < points.size(); ++i)
        cairo_line_to(cr, points[i].x + a, points[i].y + a);
    // A stroked polygon stays open unless its last point repeats the first; closing it then gives
    // a join at that corner instead of two line ends.
    if (style != kDrawStroked || points.front() == points.back())
        cairo_close_path(cr);
    finishShape(style);
}

void CDrawContext::drawRect(const CRect& rect, CDrawStyle style) {
    if (!cr)
        return;
    prepare(true);
    if (style == kDrawFilled) {
        cairo_rectangle(cr, rect.left, rect.top, rect.getWidth(), rect.getHeight());
    } else {
        // The stroke lies inside the rectangle.
        const CCoord h = state.lineWidth / 2;
        // With width 3 a rectangle from 0 to 10 gets a path from 1.5 to 8.5, whose stroke covers 0
        // to 10. For width 1 the inset already puts the line on whole pixels, so pixelAlign is not
        // used.
        cairo_rectangle(cr, rect.left + h, rect.top + h, rect.getWidth() - 2 * h, rect.getHeight() - 2 * h);
    }
    finishShape(style);
}

void CDrawContext::drawEllipse(const CRect& rect, CDrawStyle style) {
    if (!cr || rect.getWidth() <= 0 || rect.getHeight() <= 0)
        return;
    prepare(true);
    const CCoord h = style == kDrawFilled ? 0 : state.lineWidth / 2;
    const CPoint c = rect.getCenter();
    // A line wider than the ellipse would make the radius zero or negative. The small minimum
    // keeps the matrix invertible; Cairo puts a context scaled by zero into a lasting error state.
    const CCoord rx = std::max<CCoord>(rect.getWidth() / 2 - h, 0.001);
    const CCoord ry = std::max<CCoord>(rect.getHeight() / 2 - h, 0.001);
    cairo_save(cr);
    cairo_translate(cr, c.x, c.y);
    cairo_scale(cr, rx, ry);
    cairo_arc(cr, 0, 0, 1, 0, 2 * kPi);
    // Undoes the scaling before the stroke, otherwise the line would be stretched with the unit
    // circle. The path built so far survives the restore.
    cairo_restore(cr);
    finishShape(style);
}

void CDrawContext::drawArc(const CRect& rect, float startAngle, float endAngle, CDrawStyle style) {
    if (!cr || rect.getWidth() <= 0 || rect.getHeight() <= 0)
        return;
    prepare(true);
    const CCoord h = style == kDrawFilled ? 0 : state.lineWidth / 2;
    const CPoint c = rect.getCenter();
    const CCoord rx = std::max<CCoord>(rect.getWidth() / 2 - h, 0.001);
    const CCoord ry = std::max<CCoord>(rect.getHeight() / 2 - h, 0.001);
    cairo_save(cr);
    cairo_translate(cr, c.x, c.y);
    cairo_scale(cr, rx, ry);
    // Starting at the centre adds the first radius, and closing the path adds the second. With
    // kDrawFilledAndStroked both radii are stroked as well.
    if (style != kDrawStroked)
        cairo_move_to(cr, 0, 0);
    // Counter-clockwise on screen is the back end's negative direction.
    cairo_arc_negative(cr, 0, 0, 1, knobToRadians(startAngle), knobToRadians(endAngle));
    if (style != kDrawStroked)
        cairo_close_path(cr);
    cairo_restore(cr);
    finishShape(style);
}

namespace {

// The 16-bit channel the back end makes of a colour component in [0, 1].
uint16_t channelShort(double d) { return uint16_t(std::min(std::max(d, 0.0), 1.0) * 65535.0 + 0.5); }

// drawPoint written straight into an image target's pixels (device
// coordinates); false where only the back end can draw it.
bool setPixel(cairo_t* cr, CCoord x, CCoord y, const CColor& color, float globalAlpha) {
    // Waveforms and gradients are drawn a point at a time, thousands per
    // frame: where the target is a plain image the pixel is written as the
    // back end's solid fill of that one pixel writes it (premultiplied, each
    // channel through 16 bits), without a save, a fill and a restore each.
    cairo_surface_t* target = cairo_get_target(cr);
    // Only this pixel layout matches the packing below; other targets are left to the fallback in
    // drawPoint.
    if (cairo_surface_get_type(target) != CAIRO_SURFACE_TYPE_IMAGE ||
        cairo_image_surface_get_format(target) != CAIRO_FORMAT_ARGB32)
        return false;
    double scaleX = 1.0, scaleY = 1.0, offsetX = 0.0, offsetY = 0.0;
    cairo_surface_get_device_scale(target, &scaleX, &scaleY);
    cairo_surface_get_device_offset(target, &offsetX, &offsetY);
    // With a scale or a fractional offset, one unit would no longer be exactly one pixel of the
    // surface.
    if (scaleX != 1.0 || scaleY != 1.0 || offsetX != std::floor(offsetX) || offsetY != std::floor(offsetY))
        return false;
    const double px = x + offsetX, py = y + offsetY;
    const int width = cairo_image_surface_get_width(target), height = cairo_image_surface_get_height(target);
    // This test must precede the write, which addresses memory directly. True means the point is
    // dealt with, so drawPoint skips its fallback.
    if (px < 0 || py < 0 || px >= width || py >= height)
        return true;  // outside the surface the fill draws nothing either
    const double alpha = std::min(std::max(color.alpha / 255.0 * globalAlpha, 0.0), 1.0);
    // Packs alpha, red, green and blue from the top byte down, colours multiplied by alpha. Opaque
    // red at opacity 0.5: channelShort(0.5) is 32768, or 0x8000, whose high byte is 0x80, so the
    // pixel is 0x80800000. Green is only masked because its high byte already sits at bits 8 to
    // 15.
    const uint32_t pixel = uint32_t(channelShort(alpha) >> 8) << 24 |
                           uint32_t(channelShort(color.red / 255.0 * alpha) >> 8) << 16 |
                           uint32_t(channelShort(color.green / 255.0 * alpha) & 0xff00) |
                           uint32_t(channelShort(color.blue / 255.0 * alpha) >> 8);
    // Cairo requires a flush before its pixels are touched directly and a dirty mark afterwards;
    // without them pending drawing or cached copies could disagree with the memory.
    cairo_surface_flush(target);
    unsigned char* data = cairo_image_surface_get_data(target);
    if (!data)
        return false;
    const int stride = cairo_image_surface_get_stride(target);
    // Copies the pixel as one native 32-bit value, which is how Cairo defines ARGB32, so the byte
    // order fits the machine. Rows are stride bytes apart, which may exceed width * 4.
    std::memcpy(data + std::ptrdiff_t(py) * stride + std::ptrdiff_t(px) * 4, &pixel, sizeof pixel);
    cairo_surface_mark_dirty_rectangle(target, int(px), int(py), 1, 1);
    return true;
}

}  // namespace

void CDrawContext::drawPoint(const CPoint& point, const CColor& color) {
    if (!cr)
        return;
    CPoint p = point;
    state.transform.transform(p);
    // Picks the pixel that contains the point: 3.7 becomes 3, and -0.2 becomes -1, where a plain
    // cast would give 0.
    const CCoord x = std::floor(p.x), y = std::floor(p.y);
    // The clip is tested here because neither path below applies it: setPixel writes to memory and
    // the fallback resets Cairo's clip.
    if (!state.clip.pointInside(CPoint(x, y)))
        return;
    if (setPixel(cr, x, y, color, state.globalAlpha))
        return;
    cairo_save(cr);
    cairo_identity_matrix(cr);
    cairo_reset_clip(cr);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    // Replaces the pixel instead of blending with it, as setPixel does, so a translucent colour
    // also overwrites what was there.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, color.red / 255.0, color.green / 255.0, color.blue / 255.0,
                          color.alpha / 255.0 * state.globalAlpha);
    cairo_rectangle(cr, x, y, 1, 1);
    cairo_fill(cr);
    cairo_restore(cr);
}

void CDrawContext::clearRect(const CRect& rect) {
    if (!cr)
        return;
    prepare(false);
    // Ignores the source colour and global opacity but still respects the clip. The restore below
    // brings the normal operator back.
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_rectangle(cr, rect.left, rect.top, rect.getWidth(), rect.getHeight());
    cairo_fill(cr);
    cairo_restore(cr);
}

// ---- Paths -------------------------------------------------------------------------------------

void CDrawContext::drawGraphicsPath(CGraphicsPath* path, PathDrawMode mode) {
    if (!cr || !path)
        return;
    prepare(true);
    for (const CGraphicsPath::Element& e : path->getElements()) {
        switch (e.type) {
            case CGraphicsPath::Element::kBeginSubpath:
                // Starts a separate figure, so no line joins it to the one before. Path points are
                // used as given, without pixelAlign.
                cairo_new_sub_path(cr);
                cairo_move_to(cr, e.p1.x, e.p1.y);
                break;
            case CGraphicsPath::Element::kLine:
                cairo_line_to(cr, e.p1.x, e.p1.y);
                break;
            case CGraphicsPath::Element::kBezierCurve:
                cairo_curve_to(cr, e.p1.x, e.p1.y, e.p2.x, e.p2.y, e.p3.x, e.p3.y);
                break;
            case CGraphicsPath::Element::kRect:
                cairo_rectangle(cr, e.rect.left, e.rect.top, e.rect.getWidth(), e.rect.getHeight());
                break;
            case CGraphicsPath::Element::kRoundRect: {
                const CRect& r = e.rect;
                // Limits the radius to half the shorter side, so opposite corners cannot overlap:
                // a 10 by 4 rectangle with radius 5 gets 2.
                const CCoord rad = std::max<CCoord>(0, std::min({e.radius, r.getWidth() / 2, r.getHeight() / 2}));
                cairo_new_sub_path(cr);
                // The corners run clockwise from the top right, and cairo_arc itself adds the
                // straight side from the end of one arc to the start of the next.
                cairo_arc(cr, r.right - rad, r.top + rad, rad, -kPi / 2, 0);
                cairo_arc(cr, r.right - rad, r.bottom - rad, rad, 0, kPi / 2);
                cairo_arc(cr, r.left + rad, r.bottom - rad, rad, kPi / 2, kPi);
                cairo_arc(cr, r.left + rad, r.top + rad, rad, kPi, 3 * kPi / 2);
                cairo_close_path(cr);
                break;
            }
            case CGraphicsPath::Element::kEllipse:
            case CGraphicsPath::Element::kArc: {
                const CRect& r = e.rect;
                // An empty rectangle is skipped, since scaling by zero would break the Cairo
                // context for later drawing too.
                if (r.getWidth() <= 0 || r.getHeight() <= 0)
                    break;
                const CPoint c = r.getCenter();
                cairo_save(cr);
                cairo_translate(cr, c.x, c.y);
                cairo_scale(cr, r.getWidth() / 2, r.getHeight() / 2);
                if (e.type == CGraphicsPath::Element::kEllipse) {
                    cairo_new_sub_path(cr);
                    cairo_arc(cr, 0, 0, 1, 0, 2 * kPi);
                    cairo_close_path(cr);
                } else {
                    // No new subpath is begun here, so Cairo joins a current point to the start of
                    // the arc with a straight line.
                    cairo_arc_negative(cr, 0, 0, 1, knobToRadians(e.startAngle), knobToRadians(e.endAngle));
                }
                cairo_restore(cr);
                break;
            }
            case CGraphicsPath::Element::kCloseSubpath:
                cairo_close_path(cr);
                break;
        }
    }
    if (mode == kPathStroked) {
        finishShape(kDrawStroked);
    } else {
        // The rule matters where subpaths overlap: even-odd leaves a hole inside two nested
        // rectangles, while winding fills it if both run the same way. It is set inside prepare's
        // save, so it ends with this path.
        cairo_set_fill_rule(cr, mode == kPathFilledEvenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
        finishShape(kDrawFilled);
    }
}

// ---- Text -------------------------------------------------------------------------------------------

void CDrawContext::drawString(const std::string& utf8, const CRect& rect, CHoriTxtAlign align, bool antialias) {
    if (!cr || utf8.empty() || !state.font)
        return;
    auto* font = static_cast<CairoBackend::Font*>(state.font->getPlatformFont());
    if (!font)
        return;
    prepare(false);
    PangoLayout* layout = font->layout(cr, utf8, antialias);
    PangoRectangle logical;
    // Uses the logical box, not the inked one, so the vertical position does not depend on which
    // letters occur. Pango counts in 1/PANGO_SCALE of a unit.
    pango_layout_get_extents(layout, nullptr, &logical);
    const CCoord width = CCoord(logical.width) / PANGO_SCALE;
    const CCoord height = CCoord(logical.height) / PANGO_SCALE;
    CCoord x = rect.left;
    // Text wider than the rectangle is not cut: 140 wide centred in 0 to 100 starts at -20 and
    // sticks out on both sides, up to the clip.
    if (align == kCenterText)
        x = rect.left + (rect.getWidth() - width) / 2;
    else if (align == kRightText)
        x = rect.right - width;
    const CCoord y = rect.top + (rect.getHeight() - height) / 2;
    setSourceColor(state.fontColor);
    // Subtracts the box's own left offset, so its edge, not the layout's origin, lands on x.
    cairo_move_to(cr, x - CCoord(logical.x) / PANGO_SCALE, y);
    pango_cairo_show_layout(cr, layout);
    // The layout is released here after each call; the early returns come before it is created.
    g_object_unref(layout);
    cairo_restore(cr);
}

void CDrawContext::drawString(const std::string& utf8, const CPoint& point, bool antialias) {
    if (!cr || utf8.empty() || !state.font)
        return;
    auto* font = static_cast<CairoBackend::Font*>(state.font->getPlatformFont());
    if (!font)
        return;
    prepare(false);
    PangoLayout* layout = font->layout(cr, utf8, antialias);
    const CCoord baseline = CCoord(pango_layout_get_baseline(layout)) / PANGO_SCALE;
    setSourceColor(state.fontColor);
    // Pango draws from the top of the layout, so the baseline distance is taken off: for y = 50
    // and a baseline 12 down, the layout starts at 38.
    cairo_move_to(cr, point.x, point.y - baseline);
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
    cairo_restore(cr);
}

CCoord CDrawContext::getStringWidth(const std::string& utf8) {
    IPlatformFont* font = state.font ? state.font->getPlatformFont() : nullptr;
    // Needs no Cairo context, only a font, and measures with antialiasing on whatever the caller
    // later draws with; without a font the width is 0.
    return font ? font->getStringWidth(utf8, true) : 0;
}

// ---- Bitmaps ---------------------------------------------------------------------------------------------

void CDrawContext::drawBitmap(CBitmap* bitmap, const CRect& rect, const CPoint& offset, float alpha) {
    if (bitmap)
        bitmap->draw(this, rect, offset, alpha);
}

void CDrawContext::drawPlatformBitmap(IPlatformBitmap* bitmap, const CRect& rect, const CPoint& offset, float alpha) {
    if (!cr || !bitmap)
        return;
    prepare(false);
    cairo_rectangle(cr, rect.left, rect.top, rect.getWidth(), rect.getHeight());
    // Narrows the state's clip to the rectangle; the paint below has no shape of its own and would
    // otherwise fill the whole clip.
    cairo_clip(cr);
    // Places the bitmap's origin so that pixel `offset` falls on the rectangle's corner: left 20
    // and offset 5 put the origin at 15, so column 5 lands on 20.
    cairo_set_source_surface(cr, static_cast<cairo_surface_t*>(bitmap->nativeSurface()), rect.left - offset.x,
                             rect.top - offset.y);
    // Pixels are copied, never interpolated.
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
    // The filter above belongs to the source pattern, so it had to be set after the source and
    // before this paint.
    cairo_paint_with_alpha(cr, std::max(0.f, std::min(1.f, alpha)) * state.globalAlpha);
    cairo_restore(cr);
}

void CDrawContext::flush() {
    if (cr)
        cairo_surface_flush(cairo_get_target(cr));
}

// ---- Offscreen ----------------------------------------------------------------------------------------------

COffscreenContext* COffscreenContext::create(CCoord width, CCoord height) {
    // Rounds up so a fractional size still fits: 10.2 becomes 11 pixels.
    IPlatformBitmap* target = IPlatformBitmap::create(int(std::ceil(width)), int(std::ceil(height)));
    if (!target)
        return nullptr;
    auto* bitmap = new CBitmap(target);  // takes the creation reference
    // The base class remembers the target itself, so bitmap and context each hold a reference to
    // it. The caller owns the returned context.
    return new COffscreenContext(target, bitmap);
}

COffscreenContext::COffscreenContext(IPlatformBitmap* target, CBitmap* bitmap)
    : CDrawContext(target), bitmap(bitmap) {}

// Runs before the base destructor, which still flushes into the target; the base's own reference
// keeps the target alive until then.
COffscreenContext::~COffscreenContext() { bitmap->forget(); }

bool COffscreenContext::savePng(const std::string& path) {
    // Drawing may still be pending in Cairo, so it is pushed into the pixels before they are
    // saved.
    flush();
    return bitmap->getPlatformBitmap()->savePng(path);
}

}  // namespace VSTGUI
