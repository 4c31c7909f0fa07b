#pragma once
// The pieces of modal panels.
//
// ModalObscurer covers the editor frame with the skin colour
// "ModalBackground.color": the veil between the editor and a modal panel.
// The editor's frame makes one the size of the frame once the GUI library
// has installed it (installSkinServices).
//
// AbstractPanel is the base of modal panels: a container that centres
// itself in the frame when it is attached as the frame's modal view, and
// draws its background as a rounded rectangle with a border when it has a
// corner radius.
//
//     auto* panel = new MyPanel(CRect(0, 0, 400, 300));
//     frame->setModalView(panel);
//     frame->addView(panel);   // now centred in the frame
//
// Threads: the UI context only.

#include "patterns/Singleton.h"
#include "platform/vstgui/ccontrol.h"
#include "platform/vstgui/cviewcontainer.h"
#include "vstguicontrols/namedObject.h"

namespace Corvane {

class ModalObscurer : public VSTGUI::CControl, public NamedObject<ModalObscurerClassName> {
public:
    // The look of every obscurer, read once from the skin.
    class Properties {
        CORVANE_SINGLETON(Properties)
    public:
        VSTGUI::CColor color;

    private:
        Properties();
    };

    explicit ModalObscurer(const VSTGUI::CRect& size) : VSTGUI::CControl(size) {}

    // Fills the whole control with the skin colour.
    void draw(VSTGUI::CDrawContext* context) override;
    // "ModalObscurer", then a control's names.
    bool isTypeOf(VSTGUI::IdStringPtr name) const override;
    // A plain copy: same size, mouseable area, listener, tag, range and value.
    VSTGUI::CView* newCopy() const override;
};

class AbstractPanel : public VSTGUI::CViewContainer {
public:
    explicit AbstractPanel(const VSTGUI::CRect& size);

    // Places the panel in the middle of the frame (whole pixels, rounded
    // towards the top left).
    void centerPanel(const VSTGUI::CFrame* frame);

    bool attached(VSTGUI::CView* parent) override;
    void drawBackgroundRect(VSTGUI::CDrawContext* context, const VSTGUI::CRect& updateRect) override;
    // "AbstractPanel", then a container's names.
    bool isTypeOf(VSTGUI::IdStringPtr name) const override;
    // An empty panel of the same size, mouseable area, background, border
    // colour, radius and border width.
    VSTGUI::CView* newCopy() const override;

    void setBorderColor(const VSTGUI::CColor& c) { borderColor = c; }
    const VSTGUI::CColor& getBorderColor() const { return borderColor; }
    void setRadius(int32_t r) { radius = r; }
    int32_t getRadius() const { return radius; }
    void setBorderWidth(int32_t w) { borderWidth = w; }
    int32_t getBorderWidth() const { return borderWidth; }
    // A transient panel is released by the frame when it is taken away.
    virtual bool isTransient() const { return false; }

protected:
    VSTGUI::CColor borderColor;
    int32_t radius = 0;
    int32_t borderWidth = 0;
};

}  // namespace Corvane
