#pragma once
// The close button of a modal panel: a two-frame kick button whose release
// takes the panel that holds it away from the frame, wherever the mouse is
// released. A transient panel is released with it.
//
//     panel->addView(new CloseModalPanelButton<ioConfigCloseButton>(nullptr, -1));
//
// Threads: the UI context only.

#include "vstguicontrols/controls/bitmapButton.h"
#include "vstguicontrols/controls/modalPanel.h"

#include "platform/vstgui/cframe.h"

#include <cstring>

namespace Corvane {

template <const char* Tag>
class CloseModalPanelButton : public BitmapKickButton<Tag> {
public:
    CloseModalPanelButton(VSTGUI::CControlListener* listener, long tag) : BitmapKickButton<Tag>(listener, tag) {}

    // Frame `value`; at 0 the frame's modal view goes, when it is the panel
    // that holds this button (another panel shown meanwhile stays).
    void changeValue(int value) override {
        this->setFrame(value);
        if (value != 0)
            return;
        VSTGUI::CFrame* frame = this->getFrame();
        VSTGUI::CView* modal = frame ? frame->getModalView() : nullptr;
        if (!modal || !holds(modal))
            return;
        frame->setModalView(nullptr);
        auto* panel = dynamic_cast<AbstractPanel*>(modal);
        frame->removeView(modal, panel && panel->isTransient());
    }

private:
    bool holds(const VSTGUI::CView* view) const {
        for (const VSTGUI::CView* p = this->getParentView(); p; p = p->getParentView())
            if (p == view)
                return true;
        return false;
    }
};

}  // namespace Corvane
