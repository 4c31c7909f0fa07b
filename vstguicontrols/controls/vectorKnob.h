#pragma once
// Rotary knobs drawn with vectors from the skin: a disc, a value arc, a
// secondary range arc with two handles, a pointer mark, over an optional
// filmstrip and under an optional lighting bitmap.
//
// Angles are in degrees from 12 o'clock, counter-clockwise positive: value
// 0 lies at 150 (7 o'clock), 0.5 at 0, 1 at -150 (5 o'clock). Dragging right
// or up raises the value (100 steps over the range by default, a tenth as
// fast with Shift); a Control-click resets it to the default value. The
// edit gesture (beginEdit ... endEdit, which a host records as one undo
// step) opens with the first change a drag makes and ends at the release:
// a click or a double-click that moves nothing opens none, and a
// Control-click on a knob already at its default sends nothing.
//
//     VectorKnob<CustomClassName> knob(listener, 7);   // CustomClass.position/.size
//     // keys: arcColor, arcLineWidth, arcInsetX/Y, discFrameColor,
//     // discBackgroundColor, discInsetX/Y, discLineWidth, markColor,
//     // markWidth, markLength, markLengthCoeff, backgroundBitmap,
//     // lightingBitmap, lightingAlpha, secondaryArc..., dragDirection
//     // (0 horizontal, 1 vertical, 2 both), dragScale, mouseableAreaInset,
//     // font, textColor, hasHover; each with ".hover"
//
// Threads: the UI context only.

#include "patterns/Singleton.h"
#include "vstguicontrols/box.h"

#include <cstring>
#include <utility>

namespace Corvane {

// The arc and drag state of a knob.
class KnobArcData {
public:
    enum KnobMode : int32_t { KNOB_MODE_FROM_MIN = 0, KNOB_MODE_BIPOLAR = 1, KNOB_MODE_SEGMENT = 2 };
    enum KnobDirection : int32_t { KNOB_DIRECTION_NORMAL = 0, KNOB_DIRECTION_INVERTED = 1 };
    virtual ~KnobArcData() {}

    float startAngle = 210.f;
    float endAngle = 150.f;
    VSTGUI::CPoint dragStartPoint;
    VSTGUI::CPoint lastDragPoint;
    float dragStartValue = 0.f;
    KnobMode mode = KNOB_MODE_FROM_MIN;
    KnobDirection direction = KNOB_DIRECTION_NORMAL;
    float stepSize = 0.f;
    float min = 0.f;
    float max = 1.f;
    VSTGUI::CPoint secondaryArcStartHandle;
    VSTGUI::CPoint secondaryArcEndHandle;
    int32_t dragTarget = 0;  // 0 the value, 1 the secondary arc's start, 2 its end
    float secondaryArcStart = 0.f;
    float secondaryArcEnd = 0.f;
    bool notifyOnEndEditOnly = false;
};

class VectorKnobBase : public AbstractBitmapBox {
public:
    struct IProperties {
        VSTGUI::CFontDesc* font = nullptr;
        VSTGUI::CColor textColor = VSTGUI::kTransparentCColor;
        VSTGUI::CColor arcColor = VSTGUI::kTransparentCColor;
        VSTGUI::CColor discFrameColor = VSTGUI::kTransparentCColor;
        VSTGUI::CColor discBackgroundColor = VSTGUI::kTransparentCColor;
        VSTGUI::CColor markColor = VSTGUI::kTransparentCColor;
        VSTGUI::CBitmap* backgroundBitmap = nullptr;
        VSTGUI::CBitmap* textureBitmap = nullptr;
        VSTGUI::CBitmap* lightingBitmap = nullptr;
        float textureAlpha = 0.5f;
        float lightingAlpha = 0.5f;
        int32_t arcLineWidth = 1;
        int32_t arcInsetX = 0;
        int32_t arcInsetY = 0;
        VSTGUI::CPoint mouseableAreaInset;
        VSTGUI::CColor secondaryArcColor = VSTGUI::kTransparentCColor;
        VSTGUI::CColor secondaryArcHandleStartColor = VSTGUI::kTransparentCColor;
        VSTGUI::CColor secondaryArcHandleEndColor = VSTGUI::kTransparentCColor;
        int32_t secondaryArcLineWidth = 0;
        int32_t secondaryArcHandleStartLength = 0;
        int32_t secondaryArcHandleEndLength = 0;
        int32_t secondaryArcInsetX = 0;
        int32_t secondaryArcInsetY = 0;
        int32_t discInsetX = 0;
        int32_t discInsetY = 0;
        int32_t discLineWidth = 0;
        int32_t markLength = 0;
        float markLengthCoeff = 1.f;
        int32_t markWidth = 0;
        int32_t dragDirection = 2;  // 0 horizontal, 1 vertical, 2 both
        float dragScale = 1.f;
    };

    VectorKnobBase(const VSTGUI::CRect& size, VSTGUI::CControlListener* listener, long tag);

    // The knob angle of a value: 150 - 300 v.
    static float angleOf(float value) { return 150.f - 300.f * value; }

    // The value of the reset gesture (Control-click).
    virtual float getDefaultValue() const { return VSTGUI::CControl::getDefaultValue(); }
    virtual void setResolutionSteps(int steps) { resolutionSteps = steps; }
    int getResolutionSteps() const { return resolutionSteps; }
    // A user change: the listener hears of it unless it waits for the end of
    // the edit.
    virtual void changeValue(float value);
    virtual IProperties* getProperties(const char* variant) const = 0;
    virtual const char* getCurrentVariant() const { return hovered ? VARIANT_HOVER : VARIANT_NONE; }
    virtual IProperties* getCurrentProperties() const { return getProperties(getCurrentVariant()); }
    virtual VSTGUI::CColor getCurrentArcColor() { return getCurrentProperties()->arcColor; }
    virtual VSTGUI::CColor getSecondaryArcColor() { return getCurrentProperties()->secondaryArcColor; }
    virtual float getSecondaryArcStart() const { return arc.secondaryArcStart; }
    virtual float getSecondaryArcEnd() const { return arc.secondaryArcEnd; }
    virtual void setSecondaryArcStart(float value);
    virtual void setSecondaryArcEnd(float value);
    virtual void secondaryArcStartChanged() {}
    virtual void secondaryArcEndChanged() {}
    virtual bool canEditSecondaryArc() const { return getCurrentProperties()->secondaryArcLineWidth != 0; }
    virtual void setMode(KnobArcData::KnobMode mode);
    virtual KnobArcData::KnobMode getMode() const { return arc.mode; }
    virtual void setDirection(KnobArcData::KnobDirection direction);
    virtual KnobArcData::KnobDirection getDirection() const { return arc.direction; }
    // The value times 100 as an integer ("%d"); out holds at least 16 bytes.
    virtual bool getText(char* out) const;
    virtual bool getLabel(char* out) const {
        (void)out;
        return false;
    }
    virtual float getValueForArc() const { return getValue(); }
    virtual void setStartAngle(float angle) { arc.startAngle = angle; }
    virtual void setEndAngle(float angle) { arc.endAngle = angle; }
    virtual float getStartAngle() { return arc.startAngle; }
    virtual float getEndAngle() { return arc.endAngle; }

    // The knob's own range (the drag clamps to it; setValue does not).
    void setMin(float v) override;
    void setMax(float v) override;
    float getMin() const { return arc.min; }
    float getMax() const { return arc.max; }
    void setNotifyOnEndEditOnly(bool value) { arc.notifyOnEndEditOnly = value; }
    const KnobArcData& getArcData() const { return arc; }

    void draw(VSTGUI::CDrawContext* context) override;
    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseUp(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseMoved(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    bool onWheel(const VSTGUI::CPoint& where, const float& distance, const VSTGUI::CButtonState& buttons) override;
    bool attached(VSTGUI::CView* parent) override;
    // Stores v as it is (after the filmstrip's own update), then the arc.
    void setValue(float value) override;
    void endEdit() override;
    VSTGUI::CBitmap* getBitmap() const override { return getCurrentProperties()->backgroundBitmap; }

    void recalculateArcValues();
    static void fixRange(const float& lo, const float& hi, float& v);
    VSTGUI::CPoint makeTickMarkPoint(float value, float radius) const;
    std::pair<VSTGUI::CPoint, VSTGUI::CPoint> makeTickMarkLinePair(float value, float radius, float coeff) const;
    void drawText(VSTGUI::CDrawContext* context, const char* text, VSTGUI::CHoriTxtAlign align);

protected:
    // Ends the gesture the drag under way opened, if it opened one.
    void endDragGesture();

    int32_t resolutionSteps = 100;
    KnobArcData arc;

private:
    // The drag under way has changed something and so opened a gesture.
    bool dragGestureOpen = false;
};

template <const char* Tag>
class VectorKnob : public VectorKnobBase, public NamedObject<Tag> {
public:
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
            textureBitmap = read<VSTGUI::CBitmap*>("textureBitmap", nullptr);
            lightingBitmap = read<VSTGUI::CBitmap*>("lightingBitmap", nullptr);
            textureAlpha = read<float>("textureAlpha", 0.5f);
            lightingAlpha = read<float>("lightingAlpha", 0.5f);
            font = typename NamedObject<Tag>::template NamedProperty<VSTGUI::CFontDesc*, Variant>("font").value;
            textColor = read<VSTGUI::CColor>("textColor", VSTGUI::kTransparentCColor);
            arcColor = read<VSTGUI::CColor>("arcColor", VSTGUI::kTransparentCColor);
            discFrameColor = read<VSTGUI::CColor>("discFrameColor", VSTGUI::kTransparentCColor);
            discBackgroundColor = read<VSTGUI::CColor>("discBackgroundColor", VSTGUI::kTransparentCColor);
            arcLineWidth = read<int>("arcLineWidth", 1);
            discLineWidth = read<int>("discLineWidth", 0);
            arcInsetX = read<int>("arcInsetX", 0);
            arcInsetY = read<int>("arcInsetY", 0);
            mouseableAreaInset = read<VSTGUI::CPoint>("mouseableAreaInset", VSTGUI::CPoint(0, 0));
            secondaryArcColor = read<VSTGUI::CColor>("secondaryArcColor", VSTGUI::kTransparentCColor);
            secondaryArcLineWidth = read<int>("secondaryArcLineWidth", 0);
            secondaryArcHandleStartLength = read<int>("secondaryArcHandleStartLength", 0);
            secondaryArcHandleEndLength = read<int>("secondaryArcHandleEndLength", 0);
            secondaryArcHandleStartColor = read<VSTGUI::CColor>("secondaryArcHandleStartColor", VSTGUI::kTransparentCColor);
            secondaryArcHandleEndColor = read<VSTGUI::CColor>("secondaryArcHandleEndColor", VSTGUI::kTransparentCColor);
            secondaryArcInsetX = read<int>("secondaryArcInsetX", 0);
            secondaryArcInsetY = read<int>("secondaryArcInsetY", 0);
            discInsetX = read<int>("discInsetX", 0);
            discInsetY = read<int>("discInsetY", 0);
            markColor = read<VSTGUI::CColor>("markColor", VSTGUI::kTransparentCColor);
            markWidth = read<int>("markWidth", 0);
            markLength = read<int>("markLength", 0);
            markLengthCoeff = read<float>("markLengthCoeff", 1.f);
            dragDirection = read<int>("dragDirection", 2);
            dragScale = read<float>("dragScale", 1.f);
        }
    };

    VectorKnob(VSTGUI::CControlListener* listener, long tag)
        : VectorKnobBase(NamedObject<Tag>::getDefaultRectFromProperties(), listener, tag) {
        hasHover = NamedObject<Tag>::template get<bool>("hasHover", true);
        postConstruct();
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
        return std::strcmp(name, "VectorKnob") == 0 || AbstractBitmapBox::isTypeOf(name);
    }
    VSTGUI::CView* newCopy() const override { return nullptr; }
};

}  // namespace Corvane
