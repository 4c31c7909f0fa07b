#pragma once
// The two kinds of styled controls: vector boxes (a rectangle, rounded
// rectangle or ellipse with fill, border and background bitmap) and bitmap
// boxes (one frame of a vertical filmstrip), and their skinned forms on a
// class tag.
//
// A box draws from the record of its current variant ("hover" while the
// pointer is over it, when the box follows hover at all). Records are read
// from the skin once per tag and variant and shared by every box of the tag:
//
//     VectorBox<CustomClassName> box(CRect(0, 0, 80, 20), listener, 1);
//     // CustomClass.backgroundColor, .borderColor, .borderWidth, .radius,
//     // .backgroundBitmap, .foregroundColor, .font, and each with ".hover"
//
// A variant record reads only the suffixed keys ('backgroundColor.hover'):
// a hover look repeats every key it keeps (the font alone falls back to the
// plain key).
//
// Filmstrips stack their frames from top to bottom, each one view high;
// values 0 to 1 map to the frames.
//
// Threads: the UI context only.

#include "patterns/Singleton.h"
#include "platform/vstgui/cbitmap.h"
#include "platform/vstgui/ccontrol.h"
#include "platform/vstgui/cdrawcontext.h"
#include "vstguicontrols/hoverable.h"
#include "vstguicontrols/namedObject.h"

#include <cstring>

namespace Corvane {

class AbstractVectorBox : public VSTGUI::CControl, public IHoverable {
public:
    // The style of one variant.
    struct IProperties {
        VSTGUI::CFontDesc* font = VSTGUI::kNormalFont;
        VSTGUI::CBitmap* backgroundBitmap = nullptr;
        double borderWidth = 0;
        VSTGUI::CColor borderColor = VSTGUI::kTransparentCColor;
        VSTGUI::CColor backgroundColor = VSTGUI::kTransparentCColor;
        VSTGUI::CColor foregroundColor = VSTGUI::kTransparentCColor;
        int32_t radius = 0;  // 0 rectangle, negative ellipse, positive corner radius
    };

    AbstractVectorBox(const VSTGUI::CRect& size, VSTGUI::CControlListener* listener, long tag);

    virtual IProperties* getProperties(const char* variant) const = 0;
    virtual VSTGUI::CPoint getBackgroundBitmapOffset() const { return VSTGUI::CPoint(0, 0); }
    virtual void drawBackgroundBitmap(VSTGUI::CDrawContext* context);
    virtual const char* getCurrentVariant() const { return hovered ? VARIANT_HOVER : VARIANT_NONE; }
    virtual IProperties* getCurrentProperties() const { return getProperties(getCurrentVariant()); }
    void hover() override { invalid(); }
    // May change the two colours just before they are used.
    virtual void modifyColors(VSTGUI::CColor& border, VSTGUI::CColor& background) {
        (void)border;
        (void)background;
    }
    virtual VSTGUI::CBitmap* getBackgroundBitmap();
    virtual bool stretchBackgroundBitmap() const { return true; }
    virtual bool isTypeOf(const char* name) const;
    virtual VSTGUI::CView* newCopy() const = 0;

    void draw(VSTGUI::CDrawContext* context) override;
    // Stores the value as it is (no range, no listener) and marks the box dirty.
    void setValue(float value) override;
    VSTGUI::CMouseEventResult onMouseEntered(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseExited(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;

    bool isHovered() const { return hovered; }
    bool getHasHover() const { return hasHover; }

protected:
    bool hovered = false;
    bool hasHover = true;
};

class AbstractBitmapBox : public VSTGUI::CControl, public IHoverable {
public:
    AbstractBitmapBox(const VSTGUI::CRect& size, VSTGUI::CControlListener* listener, long tag);

    // Shows frame f, clamped to the strip; with a strip of no frames there is
    // no frame to show (-1).
    virtual void setFrame(int frame);
    virtual bool ignoreClicksOnTransparentAreas() const { return false; }
    virtual bool mapValuesToFrames() const { return numFrames > 1; }
    virtual int valueToFrame(float value) const;
    // 0 for a strip of fewer than two frames.
    virtual float frameToValue(int frame) const;
    virtual VSTGUI::CBitmap* getBitmap() const = 0;
    virtual bool drawWithAlphaInterpolation() const { return false; }
    virtual float getGlobalAlpha() const { return 1.f; }
    virtual float getAlphaInterpolationValue() const { return getValue(); }
    void hover() override { invalid(); }
    virtual bool isTypeOf(const char* name) const;
    // Bitmap boxes are not copied.
    virtual VSTGUI::CView* newCopy() const { return nullptr; }

    void draw(VSTGUI::CDrawContext* context) override;
    VSTGUI::CMouseEventResult onMouseEntered(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseExited(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    bool hitTest(const VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons = VSTGUI::CButtonState(-1)) override;
    void setValue(float value) override;

    // Concrete boxes call it at the end of their constructor, once size and
    // strip are final.
    void postConstruct();
    // The frame count again, after a change of size or strip.
    void recomputeNumFrames();
    // Draws frame k of the current strip into the view at alpha a; nothing
    // for a frame outside the strip.
    void drawFrame(VSTGUI::CDrawContext* context, int frame, float alpha);

    int getNumFrames() const { return numFrames; }
    int getCurrentFrame() const { return currentFrame; }
    bool isHovered() const { return hovered; }

protected:
    int computeNumFrames() const;

    bool hovered = false;
    bool hasHover = true;
    // A box asked for no frames at all shows none.
    bool withoutFrames = false;
    int32_t numFrames = 1;
    int32_t currentFrame = 0;
};

template <const char* Tag>
class VectorBox : public AbstractVectorBox, public NamedObject<Tag> {
public:
    // The style of the tag in one variant, read once and shared.
    template <const char* Variant>
    class Properties : public IProperties {
        CORVANE_SINGLETON(Properties)
    private:
        Properties() {
            using Lookup = NamedObject<Tag>;
            backgroundBitmap = typename Lookup::template NamedProperty<VSTGUI::CBitmap*, Variant>(
                                   "backgroundBitmap", nullptr)
                                   .value;
            borderColor = typename Lookup::template NamedProperty<VSTGUI::CColor, Variant>(
                              "borderColor", VSTGUI::kTransparentCColor)
                              .value;
            backgroundColor = typename Lookup::template NamedProperty<VSTGUI::CColor, Variant>(
                                  "backgroundColor", VSTGUI::kTransparentCColor)
                                  .value;
            borderWidth = typename Lookup::template NamedProperty<float, Variant>("borderWidth", 1.f).value;
            radius = typename Lookup::template NamedProperty<int, Variant>("radius", 0).value;
            foregroundColor =
                typename Lookup::template NamedProperty<VSTGUI::CColor, Variant>("foregroundColor", borderColor)
                    .value;
            font = typename Lookup::template NamedProperty<VSTGUI::CFontDesc*, Variant>("font").value;
        }
    };

    VectorBox(const VSTGUI::CRect& size, VSTGUI::CControlListener* listener, long tag)
        : AbstractVectorBox(size, listener, tag) {
        hasHover = NamedObject<Tag>::template get<bool>("hasHover", true);
    }

    // The default and hover records; null for any other variant.
    IProperties* getProperties(const char* variant) const override {
        if (variant == VARIANT_NONE)
            return &Properties<VARIANT_NONE>::instance();
        if (variant == VARIANT_HOVER)
            return &Properties<VARIANT_HOVER>::instance();
        return nullptr;
    }
    bool isTypeOf(const char* name) const override {
        return std::strcmp(name, "VectorBox") == 0 || AbstractVectorBox::isTypeOf(name);
    }
    // A box of the same size, listener, tag, range and value, hovered when
    // this one is.
    VSTGUI::CView* newCopy() const override {
        auto* copy = new VectorBox(getViewSize(), listener, tag);
        copy->setMouseableArea(getMouseableArea());
        copy->vmin = vmin;
        copy->vmax = vmax;
        copy->defaultValue = defaultValue;
        copy->value = value;
        copy->hovered = hovered;
        copy->hasHover = hasHover;
        return copy;
    }
};

template <const char* Tag>
class BitmapBox : public AbstractBitmapBox, public NamedObject<Tag> {
public:
    // The strip of the tag in one variant: "backgroundBitmap", or
    // 'backgroundBitmap.hover' only for the hover variant.
    template <const char* Variant>
    class Properties {
        CORVANE_SINGLETON(Properties)
    public:
        VSTGUI::CBitmap* backgroundBitmap = nullptr;

    private:
        Properties()
            : backgroundBitmap(typename NamedObject<Tag>::template NamedProperty<VSTGUI::CBitmap*, Variant>(
                                   "backgroundBitmap", nullptr)
                                   .value) {}
    };

    // A box one frame of the default strip high, moved by the tag's
    // "position". A count below 1 gives a box over the whole strip that
    // shows no frame.
    BitmapBox(int numFrames, VSTGUI::CControlListener* listener, long tag)
        : AbstractBitmapBox(stripRect(numFrames), listener, tag) {
        withoutFrames = numFrames < 1;
        const VSTGUI::CPoint position = NamedObject<Tag>::template get<VSTGUI::CPoint>("position", VSTGUI::CPoint(0, 0));
        if (position != VSTGUI::CPoint(0, 0)) {
            VSTGUI::CRect moved = getViewSize();
            moved.offset(position);
            setViewSize(moved);
        }
        postConstruct();
        hasHover = NamedObject<Tag>::template get<bool>("hasHover", true);
    }
    // A box on the tag's rectangle.
    BitmapBox() : AbstractBitmapBox(NamedObject<Tag>::getDefaultRectFromProperties(), nullptr, 0) {
        postConstruct();
        hasHover = NamedObject<Tag>::template get<bool>("hasHover", true);
    }

    virtual const char* getCurrentVariant() const { return hovered ? VARIANT_HOVER : VARIANT_NONE; }
    virtual VSTGUI::CBitmap* getBitmap(const char* variant) const {
        if (variant == VARIANT_HOVER)
            return Properties<VARIANT_HOVER>::instance().backgroundBitmap;
        return Properties<VARIANT_NONE>::instance().backgroundBitmap;
    }
    VSTGUI::CBitmap* getBitmap() const override { return getBitmap(getCurrentVariant()); }
    bool isTypeOf(const char* name) const override {
        return std::strcmp(name, "BitmapBox<name>") == 0 || AbstractBitmapBox::isTypeOf(name);
    }

private:
    static VSTGUI::CRect stripRect(int numFrames) {
        VSTGUI::CBitmap* strip = Properties<VARIANT_NONE>::instance().backgroundBitmap;
        if (!strip)
            return VSTGUI::CRect(0, 0, 1, 1);
        const double height = numFrames >= 1 ? strip->getHeight() / double(numFrames) : strip->getHeight();
        return VSTGUI::CRect(0, 0, strip->getWidth(), height);
    }
};

}  // namespace Corvane
