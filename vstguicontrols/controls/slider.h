#pragma once
// Linear sliders drawn from the skin: a background, a strip filled up to
// the value (from the centre in bipolar mode), a handle and an optional
// text, horizontal or vertical.
//
// A click in the active area jumps to the pointer, a drag follows it, Shift
// approaches the pointer a tenth of the way per move, a Control-click resets
// to the default value (one edit gesture around it, as around a drag). With
// numSteps n the values are n equal steps from 0 to 1. The default value (of
// the Control-click) is 0 unless set. The edit gesture (beginEdit ...
// endEdit, one undo step for a host) opens with the first change a press or
// drag makes and ends at the release: a click where the value already is
// (the second click of a double-click) opens none, nor does a Control-click
// on a slider already at its default.
//
//     Slider<CustomClassName> fader(listener, 3);
//     // per variant: backgroundBitmap, handleBitmap, fillBitmap,
//     // borderColor, backgroundColor, fillColor, handleBorderColor,
//     // handleBackgroundColor, font, textColor, textAlign
//     // shared: handleSize, handleRange.position/.size, isHorizontal,
//     // stripWidth, stripInset, stripOffset; and hasHover, bipolar, numSteps
//
// Threads: the UI context only.

#include "patterns/Singleton.h"
#include "platform/vstgui/ccontrol.h"
#include "platform/vstgui/cdrawcontext.h"
#include "vstguicontrols/hoverable.h"
#include "vstguicontrols/namedObject.h"

#include <cstring>
#include <string>

namespace Corvane {

class AbstractSlider : public VSTGUI::CControl, public IHoverable {
public:
    struct IProperties {
        VSTGUI::CBitmap* handleBitmap = nullptr;
        VSTGUI::CBitmap* backgroundBitmap = nullptr;
        VSTGUI::CBitmap* fillBitmap = nullptr;
        VSTGUI::CColor borderColor = VSTGUI::kMagentaCColor;
        VSTGUI::CColor backgroundColor = VSTGUI::kMagentaCColor;
        VSTGUI::CColor fillColor = VSTGUI::kTransparentCColor;
        VSTGUI::CColor handleBorderColor = VSTGUI::kMagentaCColor;
        VSTGUI::CColor handleBackgroundColor = VSTGUI::kMagentaCColor;
        VSTGUI::CFontDesc* font = nullptr;
        VSTGUI::CColor textColor = VSTGUI::kMagentaCColor;
        VSTGUI::CHoriTxtAlign textAlign = VSTGUI::kLeftText;
    };
    struct IGlobalProperties {
        VSTGUI::CPoint handleSize;
        VSTGUI::CRect handleRange;
        bool isHorizontal = true;
        int32_t stripWidth = 4;
        int32_t stripInset = 0;
        int32_t stripOffset = 0;
    };

    AbstractSlider(const VSTGUI::CRect& size, VSTGUI::CControlListener* listener, long tag);

    virtual const char* getCurrentVariant() const { return hovered ? VARIANT_HOVER : VARIANT_NONE; }
    void hover() override { invalid(); }
    // The value of the reset gesture (Control-click).
    virtual float getDefaultValue() const { return VSTGUI::CControl::getDefaultValue(); }
    virtual float getFillValue() const { return getValue(); }
    // A user change; the listener hears of it every time.
    virtual void changeValue(float value);
    virtual IProperties* getCurrentProperties() const { return getProperties(getCurrentVariant()); }
    virtual IProperties* getProperties(const char* variant) const = 0;
    virtual IGlobalProperties* getGlobalProperties() const = 0;
    virtual VSTGUI::CColor getCurrentFillColor() = 0;
    virtual VSTGUI::CBitmap* getCurrentFillBitmap() = 0;
    virtual void drawText(VSTGUI::CDrawContext* context, const char* text, VSTGUI::CHoriTxtAlign align);
    virtual void drawFillPosition(VSTGUI::CDrawContext* context, const IProperties* p);
    virtual void drawHandle(VSTGUI::CDrawContext* context, const IProperties* p);
    virtual void updateDrawingRects();
    virtual bool isTypeOf(const char* name) const;
    virtual VSTGUI::CView* newCopy() const { return nullptr; }

    void draw(VSTGUI::CDrawContext* context) override;
    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseUp(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseMoved(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseEntered(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseExited(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    bool onWheel(const VSTGUI::CPoint& where, const float& distance, const VSTGUI::CButtonState& buttons) override;
    void setViewSize(const VSTGUI::CRect& size, bool invalid = true) override;
    // Stores a new value as it is (no range) and places the rectangles.
    void setValue(float value) override;

    void setBipolarMode(bool value);
    bool getBipolarMode() const { return bipolar; }
    void setNumSteps(int steps) { numSteps = steps; }
    int getNumSteps() const { return numSteps; }
    void setText(const std::string& value) {
        text = value;
        setDirty(true);
    }
    const std::string& getText() const { return text; }
    bool isHovered() const { return hovered; }
    const VSTGUI::CRect& getStripRect() const { return stripRect; }
    const VSTGUI::CRect& getFillRect() const { return fillRect; }
    const VSTGUI::CRect& getHandleRect() const { return handleRect; }
    // The area where presses move the value: the handle range less 2 pixels
    // on every side, in the view's coordinates.
    VSTGUI::CRect getActiveArea() const;

protected:
    // Ends the gesture the press or drag under way opened, if it opened one.
    void endDragGesture();

    bool hovered = false;
    bool hasHover = true;
    int32_t numSteps = 0;
    bool bipolar = false;
    VSTGUI::CRect stripRect;
    VSTGUI::CRect fillRect;
    VSTGUI::CRect handleRect;
    std::string text;

private:
    // The press or drag under way has changed the value and so opened a
    // gesture.
    bool dragGestureOpen = false;
};

template <const char* Tag>
class Slider : public AbstractSlider, public NamedObject<Tag> {
public:
    template <const char* Variant>
    class Properties : public IProperties {
        CORVANE_SINGLETON(Properties)
    private:
        using Lookup = NamedObject<Tag>;
        template <class T>
        static T own(const std::string& key, const T& def) {
            return typename Lookup::template NamedProperty<T, Variant>(key, def).value;
        }
        // The variant key over the plain key over def.
        template <class T>
        static T overPlain(const std::string& key, const T& def) {
            if (Variant == VARIANT_NONE)
                return Lookup::template get<T>(key, def);
            return own<T>(key, Lookup::template get<T>(key, def));
        }
        Properties() {
            backgroundBitmap = own<VSTGUI::CBitmap*>("backgroundBitmap", nullptr);
            handleBitmap = own<VSTGUI::CBitmap*>("handleBitmap", nullptr);
            borderColor = overPlain<VSTGUI::CColor>("borderColor", VSTGUI::kMagentaCColor);
            backgroundColor = overPlain<VSTGUI::CColor>("backgroundColor", VSTGUI::kMagentaCColor);
            fillColor = own<VSTGUI::CColor>("fillColor", VSTGUI::kTransparentCColor);
            fillBitmap = own<VSTGUI::CBitmap*>("fillBitmap", nullptr);
            handleBorderColor = overPlain<VSTGUI::CColor>("handleBorderColor", VSTGUI::kMagentaCColor);
            handleBackgroundColor = overPlain<VSTGUI::CColor>("handleBackgroundColor", VSTGUI::kMagentaCColor);
            font = typename Lookup::template NamedProperty<VSTGUI::CFontDesc*, Variant>("font").value;
            textColor = overPlain<VSTGUI::CColor>("textColor", VSTGUI::kMagentaCColor);
            textAlign = own<VSTGUI::CHoriTxtAlign>("textAlign", VSTGUI::kLeftText);
        }
    };

    class GlobalProperties : public IGlobalProperties {
        CORVANE_SINGLETON(GlobalProperties)
    private:
        GlobalProperties() {
            using Lookup = NamedObject<Tag>;
            handleSize = typename Lookup::template NamedProperty<VSTGUI::CPoint, VARIANT_NONE>("handleSize").value;
            const VSTGUI::CRect own = Lookup::getDefaultRectFromProperties();
            handleRange = Lookup::template get<VSTGUI::CRect>("handleRange",
                                                             VSTGUI::CRect(0, 0, own.getWidth(), own.getHeight()));
            isHorizontal = Lookup::template get<bool>("isHorizontal", true);
            stripWidth = Lookup::template get<int>("stripWidth", 4);
            stripInset = Lookup::template get<int>("stripInset", 0);
            stripOffset = Lookup::template get<int>("stripOffset", 0);
        }
    };

    Slider(VSTGUI::CControlListener* listener, long tag)
        : AbstractSlider(NamedObject<Tag>::getDefaultRectFromProperties(), listener, tag) {
        hasHover = NamedObject<Tag>::template get<bool>("hasHover", true);
        if (NamedObject<Tag>::template get<bool>("bipolar", false))
            setBipolarMode(true);
        numSteps = NamedObject<Tag>::template get<int>("numSteps", 0);
    }

    IProperties* getProperties(const char* variant) const override {
        if (variant == VARIANT_NONE)
            return &Properties<VARIANT_NONE>::instance();
        if (variant == VARIANT_HOVER)
            return &Properties<VARIANT_HOVER>::instance();
        return nullptr;
    }
    IGlobalProperties* getGlobalProperties() const override { return &GlobalProperties::instance(); }
    VSTGUI::CColor getCurrentFillColor() override { return getCurrentProperties()->fillColor; }
    VSTGUI::CBitmap* getCurrentFillBitmap() override { return getCurrentProperties()->fillBitmap; }
    bool isTypeOf(const char* name) const override {
        return std::strcmp(name, "Slider") == 0 || AbstractSlider::isTypeOf(name);
    }
};

}  // namespace Corvane
