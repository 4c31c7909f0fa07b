/*
 * Offers a fixed table of rates and marks those missing from compatibleRates, the list handed over
 * by the device list. A choice in the menu and the automatic fall-back both pass through
 * handleMenuSelection(), so the text changes only after the host has taken the rate.
 */
#include "src/products/vykEngine/ui/standaloneIoConfig/IoAudioSampleRateSelector.h"

#include "vstguicontrols/controls/menu.h"

#include <algorithm>
#include <string>

namespace Vyk {

namespace {
// The order here is the order of the menu, and the number of values must stay in step with
// kNumRates, which bounds the loop in fillMenuData().
const int sampleRateSelectorRates[IoAudioSampleRateSelector::kNumRates] = {44100, 48000, 88200, 96000, 176400, 192000};
}  // namespace

IoAudioSampleRateSelector::IoAudioSampleRateSelector(EngineVst* engine, picojson::value* config)
    : WidgetWithMenu(Corvane::NamedObject<ioAudioSampleRateClassName>::getDefaultRectFromProperties(), nullptr, -1),
      IoConfigWidget(engine, config) {
    setText(std::to_string(getCurrentSampleRate()));
}

const int* IoAudioSampleRateSelector::rates() { return sampleRateSelectorRates; }

int IoAudioSampleRateSelector::getCurrentSampleRate() const {
    int rate = kFallbackRate;
    return config && readInt(*config, "sampleRate", rate) ? rate : kFallbackRate;
}

void IoAudioSampleRateSelector::fillMenuData(Tree& tree) {
    for (int i = 0; i < kNumRates; ++i) {
        const int rate = rates()[i];
        std::string text = std::to_string(rate);
        // Only the text gets the disabled mark; the entry's data stays the plain rate, so a
        // configured rate is still found when it is disabled. With no compatible rates all entries
        // are disabled.
        if (std::find(compatibleRates.begin(), compatibleRates.end(), int64_t(rate)) == compatibleRates.end())
            text = Corvane::Menu::kEntryDisabled + text;
        tree.addEntryWithData(text, rate);
    }
}

int IoAudioSampleRateSelector::getSelectedEntryIndex(const Tree& tree) const {
    const int current = getCurrentSampleRate();
    // The configuration may hold a rate outside the table, such as 22050; no entry matches it and
    // the result is -1.
    for (const auto& entry : tree.getAllData())
        if (entry.second == current)
            return int(entry.first);
    return -1;
}

void IoAudioSampleRateSelector::handleMenuSelection(const int& rate, const std::string& text) {
    if (storeChanges({{"sampleRate", picojson::value(int64_t(rate))}}))
        setText(text);
}

void IoAudioSampleRateSelector::setCompatibleSampleRates(const picojson::value& list) {
    compatibleRates.clear();
    if (list.is<picojson::array>())
        for (const picojson::value& rate : list.get<picojson::array>())
            if (rate.is<int64_t>())
                compatibleRates.push_back(rate.get<int64_t>());
    // With 96000 configured and a new list of 44100 and 48000, the search fails and 44100 is
    // stored. If the host refuses, configuration and text both stay at 96000, while the new list
    // remains.
    const int64_t current = getCurrentSampleRate();
    if (std::find(compatibleRates.begin(), compatibleRates.end(), current) != compatibleRates.end())
        return;
    handleMenuSelection(kFallbackRate, std::to_string(kFallbackRate));
}

}  // namespace Vyk
