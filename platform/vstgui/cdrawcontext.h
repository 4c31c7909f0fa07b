#pragma once
// Drawing: the context every view draws into.
//
// Coordinates are in pixels with y growing downwards. A context keeps a
// current state (colours, line width and style, draw mode, font, clip,
// opacity, transformation) that saveGlobalState and restoreGlobalState push
// and pop. Containers draw their children through a Transform that moves
// the origin to the container's top left corner, so every view draws in its
// parent's coordinates.
//
// Angles of arcs are in degrees from the 12 o'clock position, positive
// counter-clockwise on screen (the knob convention); an arc runs
// counter-clockwise from its start angle to its end angle.
//
// The drawing back end sits behind this class (and behind fonts and
// bitmaps): views and controls never see it.

#include "platform/vstgui/ccolor.h"
#include "platform/vstgui/cfont.h"
#include "platform/vstgui/cgraphicspath.h"
#include "platform/vstgui/crect.h"
#include "platform/vstgui/vstguibase.h"

#include <string>
#include <vector>

struct _cairo;  // the drawing back end's context

namespace VSTGUI {

class CBitmap;
class IPlatformBitmap;

enum CDrawStyle { kDrawStroked = 0, kDrawFilled, kDrawFilledAndStroked };
enum CDrawMode { kAliasing = 0, kAntiAliasing = 1 };
enum CHoriTxtAlign { kLeftText = 0, kCenterText, kRightText };

struct CLineStyle {
    enum LineCap { kLineCapButt = 0, kLineCapRound, kLineCapSquare };
    enum LineJoin { kLineJoinMiter = 0, kLineJoinRound, kLineJoinBevel };

    CLineStyle(LineCap cap = kLineCapButt, LineJoin join = kLineJoinMiter, CCoord dashPhase = 0,
               std::vector<CCoord> dashLengths = {})
        : lineCap(cap), lineJoin(join), dashPhase(dashPhase), dashLengths(std::move(dashLengths)) {}
    bool operator==(const CLineStyle& o) const {
        return lineCap == o.lineCap && lineJoin == o.lineJoin && dashPhase == o.dashPhase &&
               dashLengths == o.dashLengths;
    }

    LineCap lineCap;
    LineJoin lineJoin;
    CCoord dashPhase;
    // Lengths of dashes and gaps, in multiples of the line width; empty for
    // a solid line.
    std::vector<CCoord> dashLengths;
};

extern const CLineStyle kLineSolid;
extern const CLineStyle kLineOnOffDash;

// An affine transformation (scale, then translation): x' = x * sx + dx.
struct CGraphicsTransform {
    CCoord sx = 1, sy = 1, dx = 0, dy = 0;

    CGraphicsTransform& translate(CCoord x, CCoord y) {
        dx += x * sx;
        dy += y * sy;
        return *this;
    }
    CGraphicsTransform& scale(CCoord x, CCoord y) {
        sx *= x;
        sy *= y;
        return *this;
    }
    CPoint& transform(CPoint& p) const {
        p = CPoint(p.x * sx + dx, p.y * sy + dy);
        return p;
    }
    CRect& transform(CRect& r) const {
        CPoint a = r.getTopLeft(), b = r.getBottomRight();
        transform(a);
        transform(b);
        r = CRect(std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y));
        return r;
    }
    CGraphicsTransform inverse() const {
        CGraphicsTransform t;
        t.sx = 1 / sx;
        t.sy = 1 / sy;
        t.dx = -dx / sx;
        t.dy = -dy / sy;
        return t;
    }
    // This transformation applied after `inner`.
    CGraphicsTransform operator*(const CGraphicsTransform& inner) const {
        CGraphicsTransform t;
        t.sx = sx * inner.sx;
        t.sy = sy * inner.sy;
        t.dx = inner.dx * sx + dx;
        t.dy = inner.dy * sy + dy;
        return t;
    }
};

class CDrawContext : public CBaseObject {
public:
    // A context on a bitmap (drawing goes into its pixels). The bitmap is
    // remembered for the context's life.
    explicit CDrawContext(IPlatformBitmap* target);
    // A context on a surface of the back end (the window back end uses it).
    CDrawContext(void* nativeSurface, const CRect& surfaceRect);
    ~CDrawContext() override;

    // ---- State ---------------------------------------------------------------
    void saveGlobalState();
    void restoreGlobalState();

    void setFrameColor(const CColor& color) { state.frameColor = color; }
    const CColor& getFrameColor() const { return state.frameColor; }
    void setFillColor(const CColor& color) { state.fillColor = color; }
    const CColor& getFillColor() const { return state.fillColor; }
    void setFontColor(const CColor& color) { state.fontColor = color; }
    const CColor& getFontColor() const { return state.fontColor; }
    void setLineWidth(CCoord width) { state.lineWidth = width > 0 ? width : 1; }
    CCoord getLineWidth() const { return state.lineWidth; }
    void setLineStyle(const CLineStyle& style) { state.lineStyle = style; }
    const CLineStyle& getLineStyle() const { return state.lineStyle; }
    void setDrawMode(CDrawMode mode) { state.drawMode = mode; }
    CDrawMode getDrawMode() const { return state.drawMode; }
    // Opacity applied to everything drawn, 0 to 1.
    void setGlobalAlpha(float alpha);
    float getGlobalAlpha() const { return state.globalAlpha; }
    // The font of drawString and getStringWidth; remembered. Null keeps the
    // current one.
    void setFont(CFontDesc* font, CCoord size = 0, int32_t style = -1);
    CFontDesc* getFont() const { return state.font; }

    // The clip in the current coordinates; it replaces the previous clip.
    void setClipRect(const CRect& clip);
    CRect& getClipRect(CRect& clip) const;
    void resetClipRect();

    // The current transformation (from the current coordinates to pixels).
    const CGraphicsTransform& getCurrentTransform() const { return state.transform; }

    // Pushes a transformation for its lifetime (applied inside the current
    // one).
    class Transform {
    public:
        Transform(CDrawContext& context, const CGraphicsTransform& t);
        ~Transform();
        Transform(const Transform&) = delete;
        Transform& operator=(const Transform&) = delete;

    private:
        CDrawContext& context;
        CGraphicsTransform previous;
    };

    // ---- Shapes ---------------------------------------------------------------
    void drawLine(const CPoint& start, const CPoint& end);
    void drawLines(const std::vector<std::pair<CPoint, CPoint>>& lines);
    void drawPolygon(const std::vector<CPoint>& points, CDrawStyle style = kDrawStroked);
    void drawRect(const CRect& rect, CDrawStyle style = kDrawStroked);
    void drawEllipse(const CRect& rect, CDrawStyle style = kDrawStroked);
    // The part of the ellipse inscribed in `rect` from startAngle
    // counter-clockwise to endAngle (knob convention); filled as a pie.
    void drawArc(const CRect& rect, float startAngle, float endAngle, CDrawStyle style = kDrawStroked);
    // Sets exactly one pixel.
    void drawPoint(const CPoint& point, const CColor& color);
    // Fills `rect` with transparent pixels.
    void clearRect(const CRect& rect);

    // ---- Paths -----------------------------------------------------------------
    enum PathDrawMode { kPathFilled = 0, kPathFilledEvenOdd, kPathStroked };
    CGraphicsPath* createGraphicsPath() { return new CGraphicsPath(); }
    // A path of one rectangle with rounded corners (the caller forgets it).
    CGraphicsPath* createRoundRectGraphicsPath(const CRect& rect, CCoord radius) {
        CGraphicsPath* path = createGraphicsPath();
        path->addRoundRect(rect, radius);
        return path;
    }
    void drawGraphicsPath(CGraphicsPath* path, PathDrawMode mode = kPathFilled);

    // ---- Text -------------------------------------------------------------------
    // One line in the current font and font colour, aligned horizontally in
    // `rect` and centred vertically on it.
    void drawString(const std::string& utf8, const CRect& rect, CHoriTxtAlign align = kCenterText,
                    bool antialias = true);
    // One line with its baseline starting at `point`.
    void drawString(const std::string& utf8, const CPoint& point, bool antialias = true);
    CCoord getStringWidth(const std::string& utf8);

    // ---- Bitmaps -----------------------------------------------------------------
    // The pixels of `bitmap` from `offset` into `rect`, unscaled (CBitmap::draw).
    void drawBitmap(CBitmap* bitmap, const CRect& rect, const CPoint& offset = CPoint(0, 0), float alpha = 1.f);
    void drawPlatformBitmap(IPlatformBitmap* bitmap, const CRect& rect, const CPoint& offset, float alpha);

    // Pushes drawn pixels to the target.
    void flush();

private:
    struct State {
        CColor frameColor = kBlackCColor;
        CColor fillColor = kWhiteCColor;
        CColor fontColor = kBlackCColor;
        CCoord lineWidth = 1;
        CLineStyle lineStyle;
        CDrawMode drawMode = kAliasing;
        float globalAlpha = 1.f;
        CFontDesc* font = nullptr;
        CRect clip;  // in pixels
        CGraphicsTransform transform;
    };
    void init(const CRect& surfaceRect);
    void setFontRef(CFontDesc* font);
    // Applies the current transformation, antialiasing, clip and line
    // settings to the back end before a shape is drawn.
    void prepare(bool stroke);
    void setSourceColor(const CColor& color);
    void finishShape(CDrawStyle style);
    // Half a pixel for odd-width aliased strokes, so lines hit whole pixels.
    CCoord pixelAlign() const;

    ::_cairo* cr = nullptr;
    IPlatformBitmap* targetBitmap = nullptr;
    CRect surfaceRect;
    State state;
    std::vector<State> stack;
};

// A context that draws into a bitmap of its own.
class COffscreenContext : public CDrawContext {
public:
    // Null when the size is empty or too big.
    static COffscreenContext* create(CCoord width, CCoord height);
    ~COffscreenContext() override;

    // The bitmap drawn into (owned by the context; remember it to keep it).
    CBitmap* getBitmap() const { return bitmap; }
    bool savePng(const std::string& path);

private:
    COffscreenContext(IPlatformBitmap* target, CBitmap* bitmap);
    CBitmap* bitmap;
};

}  // namespace VSTGUI
