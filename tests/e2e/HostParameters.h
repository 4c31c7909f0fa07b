#pragma once
// The host parameters of a content, for the tests that automate them.

#include "support/TempDir.h"

#include <picojson.h>

#include <string>

namespace TestSupport {

// The index of the host parameter whose "id" is `id` in the content's
// parameters.json (the main content folder, ending with '/'); -1 when none.
inline int hostParameterIndex(const std::string& mainContent, const std::string& id) {
    picojson::value table;
    const std::string error = picojson::parse(table, readFile(mainContent + "parameters.json"));
    if (!error.empty() || !table.is<picojson::array>()) return -1;
    const picojson::array& entries = table.get<picojson::array>();
    for (size_t i = 0; i < entries.size(); ++i) {
        const picojson::value& entryId = entries[i].get("id");
        if (entryId.is<std::string>() && entryId.get<std::string>() == id) return int(i);
    }
    return -1;
}

}  // namespace TestSupport
