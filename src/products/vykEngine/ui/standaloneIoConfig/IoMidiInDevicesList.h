#pragma once
// The MIDI input device that the companion host feeds to the instrument: a
// text box that shows it and opens a menu of the host's MIDI inputs on a
// left click. Choosing one stores its position in the host's list as
// "internalMidiIn".
//
// The host's list is asked for at construction and at every opening, so a
// device plugged in meanwhile is offered. A list entry that is not a text is
// not offered; the entries after it keep their positions.
//
// Threads: the UI context only.

#include "src/products/vykEngine/ui/standaloneIoConfig/IoConfigClassNames.h"
#include "src/products/vykEngine/ui/standaloneIoConfig/IoConfigWidget.h"
#include "vstguicontrols/controls/editableText.h"
#include "vstguicontrols/controls/menu/widgetWithMenu.h"

namespace Vyk {

class IoMidiInDevicesList
    : public Corvane::WidgetWithMenu<Corvane::TextVectorBox<ioMidiInDevicesListClassName>, int,
                                     Corvane::TreeStructureWithData<int>>,
      public IoConfigWidget {
public:
    using Tree = Corvane::TreeStructureWithData<int>;
    static const char* const kNoDeviceText;  // "Select Midi device"

    IoMidiInDevicesList(EngineVst* engine, picojson::value* config);

    // The host's list ("vyk1"), or null without an answer.
    picojson::value getDevicesList() const;
    // "internalMidiIn" when it holds an integer, else -1.
    int getCurrentDevice() const;

    void fillMenuData(Tree& tree) override;
    // The entry of the configured position; -1 when none lists it.
    int getSelectedEntryIndex(const Tree& tree) const override;
    void handleMenuSelection(const int& position, const std::string& text) override;
};

}  // namespace Vyk
