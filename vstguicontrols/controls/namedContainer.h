#pragma once
// Containers whose look comes from the skin: a background colour or a
// filled polygon, a background bitmap, an overlay bitmap under or over the
// children, a border under or over the children, and a hover look.
//
// OverlayedContainer draws and tracks hover behind virtual questions; its
// own answers make a plain container. NamedContainer<&Tag> answers them from
// the tag's records (default and hover), read once from the skin:
//
//     CustomClass.backgroundColor, .backgroundBitmap, .overlayBitmap,
//     .overlayOverChilds (true), .borderOverChilds (false),
//     .stretchBackground (true), .solidColorPolygon.npoints and
//     .solidColorPolygon.point1 ..., .border, .borderColor, .borderMask,
//     .hasHover (false) and each with ".hover" for the hover look.
//
// On screen, bottom to top: colour or polygon, border (without polygon),
// background bitmap, overlay (when under the children), children, border
// again (when over the children), overlay (when over the children).
//
// A click on an empty part of the container is consumed, so it does not
// reach the views behind.
//
// Threads: the UI context only.

#include "patterns/Singleton.h"
#include "platform/vstgui/cviewcontainer.h"
#include "vstguicontrols/borderDrawer.h"
#include "vstguicontrols/hoverable.h"
#include "vstguicontrols/namedObject.h"

#include <algorithm>
#include <string>
#include <vector>

namespace Corvane {

class OverlayedContainer : public VSTGUI::CViewContainer, public IHoverable, public IBorderDrawer {
public:
    // The look of one variant.
    struct IProperties {
        virtual ~IProperties() {}
        VSTGUI::CBitmap* backgroundBitmap = nullptr;  // owned by the skin store
        VSTGUI::CBitmap* overlayBitmap = nullptr;     // owned by the skin store
        VSTGUI::CColor backgroundColor = VSTGUI::kTransparentCColor;
        std::vector<VSTGUI::CPoint> solidColorPolygon;  // in the container's coordinates
        bool overlayOverChilds = true;
        bool borderOverChilds = false;
        bool stretchBackground = true;
    };

    explicit OverlayedContainer(const VSTGUI::CRect& size);
    ~OverlayedContainer() override;

    virtual bool stretchBackgroundBitmap() const { return true; }
    virtual bool drawOverlayAboveChilds() const { return true; }
    virtual bool drawBorderAboveChilds() const { return false; }
    virtual VSTGUI::CBitmap* getOverlay() const { return nullptr; }
    // The number of points of the polygon to fill instead of the rectangle
    // (0: none, `points` untouched).
    virtual int getSolidColorPolygon(const VSTGUI::CPoint*& points) const {
        (void)points;
        return 0;
    }
    // The disabled background while the container takes no mouse and one is
    // set; else the background bitmap.
    virtual VSTGUI::CBitmap* getBackgroundBitmap();
    virtual void drawBackgroundBitmap(VSTGUI::CDrawContext* context, const VSTGUI::CRect& updateRect);
    // The bitmap over the view (stretched) or at its own size, clipped to
    // updateRect, from the background offset.
    virtual void drawBitmap(VSTGUI::CDrawContext* context, const VSTGUI::CRect& updateRect, VSTGUI::CBitmap* bitmap,
                            float alpha);
    void hover() override { invalid(); }
    virtual bool swallowEvents() const { return true; }
    // The colour the background is filled with.
    virtual VSTGUI::CColor getBackgroundColor() const { return VSTGUI::CViewContainer::getBackgroundColor(); }
    const IBorderProperties* getBorderProperties() const override = 0;

    void drawRect(VSTGUI::CDrawContext* context, const VSTGUI::CRect& updateRect) override;
    void drawBackgroundRect(VSTGUI::CDrawContext* context, const VSTGUI::CRect& updateRect) override;
    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseEntered(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseExited(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;

    // A transparent container fills its colour only when that colour is not
    // opaque.
    void setTransparency(bool value) { transparent = value; }
    bool getTransparency() const { return transparent; }
    void setBackgroundOffset(const VSTGUI::CPoint& offset) { backgroundOffset = offset; }
    const VSTGUI::CPoint& getBackgroundOffset() const { return backgroundOffset; }
    // Shown while the container takes no mouse; remembered.
    void setDisabledBackground(VSTGUI::CBitmap* bitmap);
    VSTGUI::CBitmap* getDisabledBackground() const { return disabledBackground; }
    bool isHovered() const { return hovered; }
    bool getHasHover() const { return hasHover; }

protected:
    // The bitmap at the top left (unscaled), from the background offset.
    void drawUnstretched(VSTGUI::CDrawContext* context, VSTGUI::CBitmap* bitmap);

    bool hovered = false;
    bool hasHover = true;
    bool transparent = false;
    VSTGUI::CPoint backgroundOffset;
    VSTGUI::CBitmap* disabledBackground = nullptr;
};

template <const char* Tag>
class NamedContainer : public OverlayedContainer, public NamedObject<Tag> {
public:
    // A skin polygon longer than this is cut there: a skin cannot make the
    // editor read keys without end.
    static constexpr int kMaxPolygonPoints = 4096;

    template <const char* Variant>
    class Properties : public IProperties {
        CORVANE_SINGLETON(Properties)
    private:
        template <class T>
        static T read(const std::string& key, const T& def) {
            return typename NamedObject<Tag>::template NamedProperty<T, Variant>(key, def).value;
        }
        Properties() {
            backgroundBitmap = read<VSTGUI::CBitmap*>("backgroundBitmap", nullptr);
            backgroundColor = read<VSTGUI::CColor>("backgroundColor", VSTGUI::kTransparentCColor);
            overlayBitmap = read<VSTGUI::CBitmap*>("overlayBitmap", nullptr);
            overlayOverChilds = read<bool>("overlayOverChilds", true);
            borderOverChilds = read<bool>("borderOverChilds", false);
            stretchBackground = read<bool>("stretchBackground", true);
            const int n = std::min(read<int>("solidColorPolygon.npoints", 0), kMaxPolygonPoints);
            if (n > 0)
                solidColorPolygon.reserve(std::size_t(n));
            for (int i = 1; i <= n; ++i)
                solidColorPolygon.push_back(
                    read<VSTGUI::CPoint>("solidColorPolygon.point" + std::to_string(i), VSTGUI::CPoint(0, 0)));
        }
    };

    explicit NamedContainer(const VSTGUI::CRect& size, bool sizeFromProperties = false) : OverlayedContainer(size) {
        initFromProperties(nullptr, sizeFromProperties);
    }

    // Applies a record (the default one when null): hover flag, background
    // bitmap, colour and transparency; with resize, a view 1 pixel wide or
    // high takes the bitmap's width or height, and without a bitmap the
    // view takes the tag's rectangle (through the view's size change).
    void initFromProperties(const IProperties* record, bool resize) {
        if (!record)
            record = &Properties<VARIANT_NONE>::instance();
        hasHover = NamedObject<Tag>::template get<bool>("hasHover", false);
        setBackground(record->backgroundBitmap);
        setBackgroundColor(record->backgroundColor);
        setTransparency(record->backgroundColor.alpha != 255);
        if (!resize)
            return;
        VSTGUI::CRect size = getViewSize();
        if (VSTGUI::CBitmap* bitmap = record->backgroundBitmap) {
            if (size.getWidth() == 1)
                size.right = size.left + bitmap->getWidth();
            if (size.getHeight() == 1)
                size.bottom = size.top + bitmap->getHeight();
        } else {
            size = NamedObject<Tag>::getDefaultRectFromProperties();
        }
        if (size != getViewSize()) {
            VSTGUI::CRect area = getMouseableArea();
            setViewSize(size);
            if (record->backgroundBitmap) {
                area.right = area.left + size.getWidth();
                area.bottom = area.top + size.getHeight();
                setMouseableArea(area);
            } else {
                setMouseableArea(size);
            }
        } else if (!record->backgroundBitmap) {
            setMouseableArea(size);
        }
    }

    virtual const char* getCurrentVariant() const { return hovered ? VARIANT_HOVER : VARIANT_NONE; }
    // The hover record for VARIANT_HOVER itself, the default record for any
    // other pointer.
    virtual IProperties* getProperties(const char* variant) const {
        if (variant == VARIANT_HOVER)
            return &Properties<VARIANT_HOVER>::instance();
        return &Properties<VARIANT_NONE>::instance();
    }
    const IBorderProperties* getBorderProperties() const override {
        if (getCurrentVariant() == VARIANT_HOVER)
            return &BorderProperties<Tag, VARIANT_HOVER>::instance();
        return &BorderProperties<Tag, VARIANT_NONE>::instance();
    }

    VSTGUI::CColor getBackgroundColor() const override { return current()->backgroundColor; }
    bool stretchBackgroundBitmap() const override { return current()->stretchBackground; }
    bool drawOverlayAboveChilds() const override { return current()->overlayOverChilds; }
    bool drawBorderAboveChilds() const override { return current()->borderOverChilds; }
    VSTGUI::CBitmap* getOverlay() const override { return current()->overlayBitmap; }
    int getSolidColorPolygon(const VSTGUI::CPoint*& points) const override {
        const IProperties* r = current();
        if (r->solidColorPolygon.empty())
            return 0;
        points = r->solidColorPolygon.data();
        return int(r->solidColorPolygon.size());
    }
    // The new variant's record takes over bitmap, colour and hover flag.
    void hover() override {
        initFromProperties(getProperties(getCurrentVariant()), false);
        invalid();
    }

private:
    const IProperties* current() const { return getProperties(getCurrentVariant()); }
};

}  // namespace Corvane
