#pragma once
// The companion host's tempo as a text box that a click turns into a text
// field. A tempo confirmed with Return is limited to 30 .. 300 beats per
// minute, stored, and given to the instrument's own tempo at once; a text
// that holds no number (or reads as not-a-number) puts the shown tempo back.
//
// Threads: the UI context only.

#include "src/products/vykEngine/ui/standaloneIoConfig/IoConfigClassNames.h"
#include "src/products/vykEngine/ui/standaloneIoConfig/IoConfigWidget.h"
#include "vstguicontrols/controls/editableText.h"

namespace Vyk {

class ioTempoEditor : public Corvane::TextEditVectorBox<ioAudioTempoClassName>, public IoConfigWidget {
public:
    static constexpr float kMinTempo = 30.0f;
    static constexpr float kMaxTempo = 300.0f;
    static constexpr float kDefaultTempo = 120.0f;

    ioTempoEditor(EngineVst* engine, picojson::value* config);

    // "tempo" when it is a number, else 120.
    float getCurrentTempo() const;
    void onNewTextEntered(const std::string& text, bool confirmed) override;

    // The tempo as shown ("%.2f").
    static std::string format(float tempo);
};

}  // namespace Vyk
