#pragma once
// The constant record of one engine module class: what the factories key it
// by, how the editor names and files it, and what the engine may do with it.
// Every concrete module class keeps one as constant data and returns it from
// getPluginInfo(); the engine's module factory copies it into the class's
// factory entry:
//
//     const Vyk::VykPluginInfo MyDelay::kInfo{"@MyDelay", "My delay", "Delays",
//                                             Vyk::VykPluginInfo::kAllowsLevelLayer};
//
// The tag is the factory key, the text getPath() returns and the "path" of
// the module's saved state, and the folder of its panel presets.

#include <cstdint>
#include <string>

namespace Vyk {

struct VykPluginInfo {
    // The module may run inside every layer voice (processing level 0).
    static constexpr std::uint64_t kAllowsLevelVoice = 0x08;
    // The module may run once for the whole layer, before its level and pan
    // (processing level 1).
    static constexpr std::uint64_t kAllowsLevelLayer = 0x10;
    // The module takes controller, channel-pressure and pitch-bend messages
    // from its layer.
    static constexpr std::uint64_t kReceivesLayerMidi = 0x40;
    // The module joins its instrument's list of pre-render calls.
    static constexpr std::uint64_t kNeedsPreRender = 0x80;

    std::string tag;
    std::string name;
    std::string category;
    std::uint64_t flags = 0;
};

}  // namespace Vyk
