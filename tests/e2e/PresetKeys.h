#pragma once
// The keys a content preset answers, for the tests that play it with keys
// drawn at random: a sampler layer answers the keys its multisample's
// regions map (the drum kit its drum keys), every other layer every MIDI
// key. A preset answers the keys any of its layers answers.

#include "support/TempDir.h"

#include <picojson.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

namespace TestSupport {

// The lowest and highest key of the preset file in the content's main
// folder (ending with '/'). Throws std::runtime_error naming the file when
// the preset or its multisample cannot be read.
inline std::pair<int, int> presetKeyRange(const std::string& mainContent, const std::string& presetFile) {
    picojson::value preset;
    std::string error = picojson::parse(preset, readFile(presetFile));
    if (!error.empty()) throw std::runtime_error(presetFile + ": " + error);
    int low = 128, high = -1;
    const picojson::value& layers = preset.get("layers");
    if (!layers.is<picojson::array>()) throw std::runtime_error(presetFile + ": no layers");
    for (const picojson::value& layer : layers.get<picojson::array>()) {
        bool mapped = false;
        const picojson::value& oscs = layer.get("oscs");
        if (oscs.is<picojson::array>()) {
            for (const picojson::value& osc : oscs.get<picojson::array>()) {
                const picojson::value& name = osc.get("multisample");
                if (!name.is<std::string>() || name.get<std::string>().empty()) continue;
                const std::string file = mainContent + "multisamples/" + name.get<std::string>() + ".vykm";
                picojson::value multisample;
                error = picojson::parse(multisample, readFile(file));
                if (!error.empty()) throw std::runtime_error(file + ": " + error);
                const picojson::value& regions = multisample.get("r");
                if (!regions.is<picojson::array>()) throw std::runtime_error(file + ": no regions");
                for (const picojson::value& region : regions.get<picojson::array>()) {
                    if (!region.get("l").is<double>() || !region.get("L").is<double>()) continue;
                    low = std::min(low, int(region.get("l").get<double>()));
                    high = std::max(high, int(region.get("L").get<double>()));
                    mapped = true;
                }
            }
        }
        if (!mapped) {
            low = 0;
            high = 127;
        }
    }
    if (high < low) throw std::runtime_error(presetFile + ": answers no key");
    return {std::max(low, 0), std::min(high, 127)};
}

// The fewest notes a layer of the preset file plays at once (its
// "polyphony" setting; a layer without one plays 48).
inline int presetPolyphony(const std::string& presetFile) {
    picojson::value preset;
    const std::string error = picojson::parse(preset, readFile(presetFile));
    if (!error.empty()) throw std::runtime_error(presetFile + ": " + error);
    const picojson::value& layers = preset.get("layers");
    if (!layers.is<picojson::array>()) throw std::runtime_error(presetFile + ": no layers");
    int fewest = 128;
    for (const picojson::value& layer : layers.get<picojson::array>()) {
        int polyphony = 48;
        if (layer.is<picojson::object>() && layer.get("pluginSettings").is<picojson::object>()) {
            const picojson::value& setting = layer.get("pluginSettings").get("polyphony");
            if (setting.is<double>()) polyphony = int(setting.get<double>());
        }
        fewest = std::min(fewest, polyphony);
    }
    return fewest;
}

}  // namespace TestSupport
