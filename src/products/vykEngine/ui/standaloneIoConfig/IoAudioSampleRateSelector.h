#pragma once
// The sample rate of the companion host's audio output: a text box that
// shows it and opens a menu of the six rates on a left click. Rates that the
// current audio device does not support are offered disabled; when the
// device changes and the configured rate is not among its rates, the
// selector falls back to 44100 Hz and stores it.
//
// Threads: the UI context only.

#include "src/products/vykEngine/ui/standaloneIoConfig/IoConfigClassNames.h"
#include "src/products/vykEngine/ui/standaloneIoConfig/IoConfigWidget.h"
#include "vstguicontrols/controls/editableText.h"
#include "vstguicontrols/controls/menu/widgetWithMenu.h"

#include <cstdint>
#include <vector>

namespace Vyk {

class IoAudioSampleRateSelector
    : public Corvane::WidgetWithMenu<Corvane::TextVectorBox<ioAudioSampleRateClassName>, int,
                                     Corvane::TreeStructureWithData<int>>,
      public IoConfigWidget {
public:
    using Tree = Corvane::TreeStructureWithData<int>;
    static constexpr int kFallbackRate = 44100;
    static constexpr int kNumRates = 6;

    IoAudioSampleRateSelector(EngineVst* engine, picojson::value* config);

    // 44100, 48000, 88200, 96000, 176400, 192000.
    static const int* rates();
    // "sampleRate" when it holds an integer, else 44100.
    int getCurrentSampleRate() const;

    void fillMenuData(Tree& tree) override;
    // The first entry of the configured rate; -1 for a rate not offered.
    int getSelectedEntryIndex(const Tree& tree) const override;
    void handleMenuSelection(const int& rate, const std::string& text) override;

    // The rates of the current device (the integers of `list`, in order; none
    // when it is not an array); the configured rate falls back to 44100 when
    // it is not among them.
    void setCompatibleSampleRates(const picojson::value& list);
    const std::vector<int64_t>& getCompatibleRates() const { return compatibleRates; }
    // Puts back an earlier list as it was, without the fall-back.
    void restoreCompatibleRates(const std::vector<int64_t>& rates) { compatibleRates = rates; }

private:
    std::vector<int64_t> compatibleRates;
};

}  // namespace Vyk
