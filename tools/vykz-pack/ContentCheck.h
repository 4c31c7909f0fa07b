#pragma once
// What vykz-pack checks before it packs a content folder: a fault found here
// would otherwise reach a musician as a silent region, a preset that plays
// another sound or a control painted in the wrong colour.
//
// Checked: every JSON file (descriptions ".json", presets ".vykp",
// multisamples ".vykm", sample metadata ".vyks") parses; every script
// (".js") compiles; every colour code ("#RRGGBB" or "#RRGGBBAA") of a skin
// property file is well formed, and every value of a colour table
// ("colors.properties") is one; the multisamples and impulses that presets
// name, the samples that multisamples name and the sample data that
// metadata names exist in the folder. References into other expansions
// ("<id>:…") are left to the engine.

#include <string>
#include <vector>

namespace VykzPack {

// One line per fault, "FILE:LINE: what", FILE relative to `folder`, in the
// order of the files' paths.
std::vector<std::string> checkContentFolder(const std::string& folder);

}  // namespace VykzPack
