/*
 * Shows the configured tempo and turns typed text into a new one. A confirmed text is parsed,
 * clamped, stored in the configuration and passed to the engine, and the box is then rewritten
 * from the result, so it shows two decimals whatever was typed.
 */
#include "src/products/vykEngine/ui/standaloneIoConfig/IoTempoEditor.h"

#include "src/products/vykEngine/EngineVst.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace Vyk {

ioTempoEditor::ioTempoEditor(EngineVst* engine, picojson::value* config)
    : Corvane::TextEditVectorBox<ioAudioTempoClassName>(nullptr, -1), IoConfigWidget(engine, config) {
    setText(format(getCurrentTempo()));
    editOnClick = true;
}

std::string ioTempoEditor::format(float tempo) {
    // The largest finite float has 39 digits before the point, so 64 characters are enough.
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", double(tempo));
    return text;
}

float ioTempoEditor::getCurrentTempo() const {
    if (!config || !config->is<picojson::object>())
        return kDefaultTempo;
    const picojson::object& o = config->get<picojson::object>();
    const auto it = o.find("tempo");
    if (it == o.end() || !it->second.is<double>())
        return kDefaultTempo;
    return float(it->second.get<double>());
}

void ioTempoEditor::onNewTextEntered(const std::string& text, bool confirmed) {
    if (!confirmed)
        return;
    float tempo = 0.0f;
    // Text after a leading number is ignored, so "128 bpm" reads as 128. sscanf also accepts "nan"
    // and "inf"; a NaN would pass through the clamp below unchanged.
    if (std::sscanf(text.c_str(), "%f", &tempo) != 1 || !std::isfinite(tempo)) {
        setText(format(getCurrentTempo()));
        return;
    }
    // 12.5 becomes 30 and 999 becomes 300.
    tempo = std::min(std::max(tempo, kMinTempo), kMaxTempo);
    const bool stored = storeChanges({{"tempo", picojson::value(double(tempo))}});
    if (engine)
        engine->setTempo(tempo);
    // A refused store leaves the configuration as it was, yet the
    // instrument plays at the new tempo: the box shows the one in effect.
    setText(format(stored ? getCurrentTempo() : tempo));
}

}  // namespace Vyk
