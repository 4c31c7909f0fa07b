// The content description: any bytes as "contentDescription.json" of a
// content folder, read by an expansion on that folder and listed the way
// scripts list expansions.

#include "FuzzSupport.h"

#include "src/products/vykEngine/VykExpansion.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string folder = [] {
        FuzzSupport::silenceAlerts();
        const std::string f = FuzzSupport::scratch() + "/description/Fuzzed.vykz";
        FuzzSupport::writeFile(f + "/presets/One.vykp", "{}");
        return f;
    }();
    FuzzSupport::writeFile(folder + "/contentDescription.json", FuzzSupport::text(data, size));
    Vyk::VykExpansion expansion(nullptr, folder);
    // A description read as one: the expansion knows its name or id.
    const Vyk::VykExpansion::ContentDescription& description = expansion.getDescription();
    if (!description.name.empty() || !description.expansionID.empty()) FuzzSupport::reached();
    expansion.scriptGetName();
    expansion.scriptGetID();
    for (int i = 0; i < expansion.scriptGetNumPresets(); ++i) expansion.scriptGetPreset(i);
    FuzzSupport::drainUiQueue();
    return 0;
}
