/*
 * Ties the host's list of MIDI inputs, the menu and the stored configuration together by array
 * index. The constructor turns the stored index into a name, fillMenuData attaches the index to
 * each entry, and handleMenuSelection stores the chosen one. No list is kept between calls; each
 * use asks the host again.
 */
#include "src/products/vykEngine/ui/standaloneIoConfig/IoMidiInDevicesList.h"

namespace Vyk {

const char* const IoMidiInDevicesList::kNoDeviceText = "Select Midi device";

IoMidiInDevicesList::IoMidiInDevicesList(EngineVst* engine, picojson::value* config)
    : WidgetWithMenu(Corvane::NamedObject<ioMidiInDevicesListClassName>::getDefaultRectFromProperties(), nullptr, -1),
      IoConfigWidget(engine, config) {
    const picojson::value list = getDevicesList();
    if (!list.is<picojson::array>())
        return;
    const picojson::array& names = list.get<picojson::array>();
    const int current = getCurrentDevice();
    // The list may have changed since the position was stored, so a position past its end shows
    // the placeholder instead of reading outside the array.
    if (current >= 0 && size_t(current) < names.size() && names[size_t(current)].is<std::string>())
        setText(names[size_t(current)].get<std::string>());
    else
        setText(kNoDeviceText);
}

picojson::value IoMidiInDevicesList::getDevicesList() const {
    picojson::value list;
    askHost(engine, kListMidiInputs, list);
    return list;
}

int IoMidiInDevicesList::getCurrentDevice() const {
    int position = -1;
    return config && readInt(*config, "internalMidiIn", position) ? position : -1;
}

void IoMidiInDevicesList::fillMenuData(Tree& tree) {
    const picojson::value list = getDevicesList();
    if (!list.is<picojson::array>())
        return;
    const picojson::array& names = list.get<picojson::array>();
    // The data is the array index, not the menu row: from "A", "", "B" the menu gets A with 0 and
    // B with 2.
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i].is<std::string>() && !names[i].get<std::string>().empty())
            tree.addEntryWithData(names[i].get<std::string>(), int(i));
}

int IoMidiInDevicesList::getSelectedEntryIndex(const Tree& tree) const {
    const int current = getCurrentDevice();
    if (current < 0)
        return -1;
    // Rows and positions part once an entry is skipped, so the data is compared and the entry's
    // key returned.
    for (const auto& entry : tree.getAllData())
        if (entry.second == current)
            return int(entry.first);
    return -1;
}

void IoMidiInDevicesList::handleMenuSelection(const int& position, const std::string& text) {
    if (storeChanges({{"internalMidiIn", picojson::value(int64_t(position))}}))
        setText(text);
}

}  // namespace Vyk
