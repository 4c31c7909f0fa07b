#pragma once
// A modal panel whose rectangle and look come from the skin under a class
// tag:
//
//     Tag = "ioConfigPanel"  ->  ioConfigPanel.position / .size (or .template),
//     .backgroundBitmap, .backgroundColor, .borderColor, .radius, .borderWidth
//
// Shown as the frame's modal view, it centres itself in the frame. A
// transient panel belongs to the frame while it is shown: the frame releases
// it when its close button takes it away (CloseModalPanelButton), and with
// the frame's other views when the frame goes while it is open.
//
// Threads: the UI context only.

#include "vstguicontrols/controls/modalPanel.h"
#include "vstguicontrols/namedObject.h"

#include <cstring>

namespace Corvane {

template <const char* Tag>
class Panel : public AbstractPanel, public NamedObject<Tag> {
public:
    Panel() : Panel(NamedObject<Tag>::getDefaultRectFromProperties()) {}
    explicit Panel(const VSTGUI::CRect& size) : AbstractPanel(size) { initPanelProperties(); }

    // Background bitmap and colour, border colour, radius and border width.
    void initPanelProperties() {
        using Lookup = NamedObject<Tag>;
        setBackground(Lookup::template get<VSTGUI::CBitmap*>(
            "backgroundBitmap", GuiProperties::getDefaultValue<VSTGUI::CBitmap*>()));
        setBackgroundColor(
            Lookup::template get<VSTGUI::CColor>("backgroundColor", GuiProperties::getDefaultValue<VSTGUI::CColor>()));
        setBorderColor(
            Lookup::template get<VSTGUI::CColor>("borderColor", GuiProperties::getDefaultValue<VSTGUI::CColor>()));
        setRadius(Lookup::template get<int>("radius", GuiProperties::getDefaultValue<int>()));
        setBorderWidth(Lookup::template get<int>("borderWidth", GuiProperties::getDefaultValue<int>()));
    }

    bool isTypeOf(VSTGUI::IdStringPtr name) const override {
        for (const char* own : {"Panel", "AbstractPanel", "CViewContainer", "CView", "CBaseObject"})
            if (std::strcmp(name, own) == 0)
                return true;
        return false;
    }
};

}  // namespace Corvane
