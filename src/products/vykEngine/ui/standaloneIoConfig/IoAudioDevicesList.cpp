/*
 * Keeps the host's last device list in devices and works from it by position. attached() and
 * fillMenuData() refresh the list, while getSelectedEntryIndex() and handleMenuSelection() reuse
 * what is held, so an entry's position has a meaning only for the reply it was filled from. A
 * choice goes first to the sibling sample-rate selector and then into the shared configuration;
 * when the store is refused, the selector gets its earlier rate list back.
 */
#include "src/products/vykEngine/ui/standaloneIoConfig/IoAudioDevicesList.h"

#include "src/products/vykEngine/ui/standaloneIoConfig/IoAudioSampleRateSelector.h"
#include "vstguicontrols/siblingFinder.h"

#include <cstdio>
#include <vector>

namespace Vyk {

const char* const IoAudioDevicesList::kNoDeviceText = "Select Audio device";

namespace {

// Channels count from 0 in the configuration and from 1 on screen: 2 gives " (3/4)".
std::string pairSuffix(int firstChannel) {
    char text[32];
    std::snprintf(text, sizeof text, " (%d/%d)", firstChannel + 1, firstChannel + 2);
    return text;
}

// The result points into object, so it must not be used after that value is replaced, as
// getDevicesList() does with devices.
const picojson::value* member(const picojson::value& object, const char* key) {
    if (!object.is<picojson::object>())
        return nullptr;
    const picojson::object& o = object.get<picojson::object>();
    const auto it = o.find(key);
    return it == o.end() ? nullptr : &it->second;
}

}  // namespace

// The text and the device list are left to attached(), since the selector can be looked for among
// the siblings only once this view is in the panel.
IoAudioDevicesList::IoAudioDevicesList(EngineVst* engine, picojson::value* config)
    : WidgetWithMenu(Corvane::NamedObject<ioAudioDevicesListClassName>::getDefaultRectFromProperties(), nullptr, -1),
      IoConfigWidget(engine, config) {}

void IoAudioDevicesList::getDevicesList() { askHost(engine, kListAudioOutputs, devices); }

int IoAudioDevicesList::getCurrentDevice() const {
    int id = -1;
    return config && readInt(*config, "audioOut", id) ? id : -1;
}

int IoAudioDevicesList::getCurrentFirstChannel() const {
    int channel = 0;
    return config && readInt(*config, "firstChannel", channel) ? channel : 0;
}

// An empty name is refused like a missing one. The name is copied last, after readInt, which
// leaves id alone when it fails, so neither output changes unless both are good.
bool IoAudioDevicesList::readDevice(const picojson::value& device, std::string& name, int& id) {
    const picojson::value* n = member(device, "name");
    if (!n || !n->is<std::string>() || n->get<std::string>().empty() || !readInt(device, "id", id))
        return false;
    name = n->get<std::string>();
    return true;
}

int64_t IoAudioDevicesList::outputsOf(const picojson::value& device) {
    const picojson::value* n = member(device, "nout");
    return n && n->is<int64_t>() ? n->get<int64_t>() : 2;
}

IoAudioSampleRateSelector* IoAudioDevicesList::findSelector() {
    return Corvane::SiblingFinder<IoAudioSampleRateSelector>::findFirstSibling(this);
}

bool IoAudioDevicesList::attached(VSTGUI::CView* parent) {
    const bool result = WidgetWithMenu::attached(parent);
    getDevicesList();
    if (!devices.is<picojson::array>())
        return result;
    const int current = getCurrentDevice();
    std::string text = kNoDeviceText;
    for (const picojson::value& device : devices.get<picojson::array>()) {
        std::string name;
        int id = 0;
        if (!readDevice(device, name, id) || id != current)
            continue;
        // A device without "sr" hands over a null value, which empties the selector's rates and
        // makes it fall back. Merely attaching this view can therefore store a new sample rate.
        if (IoAudioSampleRateSelector* selector = findSelector()) {
            const picojson::value* rates = member(device, "sr");
            selector->setCompatibleSampleRates(rates ? *rates : picojson::value());
        }
        text = name;
        const int first = getCurrentFirstChannel();
        // The first pair shows as the bare name; with a first channel of 2 on a four-output device
        // the text ends in " (3/4)".
        if (outputsOf(device) >= 3 && first != 0)
            text += pairSuffix(first);
        break;
    }
    setText(text);
    return result;
}

void IoAudioDevicesList::fillMenuData(Tree& tree) {
    getDevicesList();
    if (!devices.is<picojson::array>())
        return;
    const picojson::array& list = devices.get<picojson::array>();
    for (size_t i = 0; i < list.size(); ++i) {
        std::string name;
        int id = 0;
        if (!readDevice(list[i], name, id))
            continue;
        // Up to two outputs make one entry without a suffix. From three on there is one entry per
        // full pair: 5 outputs give the first channels 0 and 2 and leave the fifth output out, and
        // 100 outputs give 50 pairs, cut to 32.
        const int64_t outputs = outputsOf(list[i]);
        if (outputs < 3) {
            tree.addEntryWithData(name, Entry(int(i), 0));
            continue;
        }
        const int64_t pairs = std::min<int64_t>(outputs / 2, kMaxChannelPairs);
        for (int k = 0; k < pairs; ++k)
            tree.addEntryWithData(name + pairSuffix(2 * k), Entry(int(i), 2 * k));
    }
}

int IoAudioDevicesList::getSelectedEntryIndex(const Tree& tree) const {
    const int current = getCurrentDevice();
    int position = 0;
    if (devices.is<picojson::array>()) {
        const picojson::array& list = devices.get<picojson::array>();
        for (size_t i = 0; i < list.size(); ++i) {
            std::string name;
            int id = 0;
            if (readDevice(list[i], name, id) && id == current)
                position = int(i);
        }
    }
    // Both parts must match. A device with two outputs has only an entry for channel 0, so a
    // configured first channel of 2 finds nothing there and the result is -1.
    const Entry wanted(position, getCurrentFirstChannel());
    for (const auto& entry : tree.getAllData())
        if (entry.second == wanted)
            return int(entry.first);
    return -1;
}

void IoAudioDevicesList::handleMenuSelection(const Entry& value, const std::string& text) {
    if (!devices.is<picojson::array>())
        return;
    const picojson::array& list = devices.get<picojson::array>();
    const int position = value.get<0>();
    std::string name;
    int id = 0;
    // The entry carries a position, not an id, so the device is read again from the list held now,
    // after a range check that keeps the index valid.
    if (position < 0 || size_t(position) >= list.size() || !readDevice(list[size_t(position)], name, id))
        return;
    IoAudioSampleRateSelector* selector = findSelector();
    std::vector<int64_t> previousRates;
    if (selector) {
        // This must be a copy taken first: getCompatibleRates() returns a reference to the very
        // vector that setCompatibleSampleRates() clears.
        previousRates = selector->getCompatibleRates();
        const picojson::value* rates = member(list[size_t(position)], "sr");
        selector->setCompatibleSampleRates(rates ? *rates : picojson::value());
    }
    // Both keys go in one call, so a refusal puts both back and a new device is never left with
    // the old channel. The rates then return through restoreCompatibleRates(), because
    // setCompatibleSampleRates() could start another store.
    if (storeChanges({{"audioOut", picojson::value(int64_t(id))},
                      {"firstChannel", picojson::value(int64_t(value.get<1>()))}}))
        setText(text);
    else if (selector)
        selector->restoreCompatibleRates(previousRates);
}

}  // namespace Vyk
