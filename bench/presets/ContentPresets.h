// What the preset benches share: the repository's content copied into a
// folder of the bench's own, its samples and impulses generated, and the
// names of its presets (BENCH_PRESETS=Name,Name limits them: file names
// without ".vykp").
#pragma once

#include "support/TempDir.h"

#include <Poco/Process.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace PresetBench {

inline const char* const kContent = "Ostreline/Plumrose 2/Plumrose 2.vykz";

// The content copied into `dir`, its generated files made.
inline void copyContentWithSamples(const TestSupport::TempDir& dir) {
    TestSupport::copyTree(TestSupport::sourceDir() + "/content", dir.path());
    Poco::ProcessHandle gen =
        Poco::Process::launch(TestSupport::binaryDir() + "/bin/sample-gen", Poco::Process::Args{dir.file(kContent)});
    if (gen.wait() != 0) throw std::runtime_error("sample-gen failed");
}

// The content's presets, sorted, limited to those BENCH_PRESETS names.
inline std::vector<std::string> presetNames() {
    std::vector<std::string> names;
    for (const auto& entry :
         std::filesystem::directory_iterator(TestSupport::sourceDir() + "/content/" + kContent + "/presets"))
        if (entry.path().extension() == ".vykp") names.push_back(entry.path().stem().string());
    std::sort(names.begin(), names.end());
    if (const char* only = std::getenv("BENCH_PRESETS")) {
        std::vector<std::string> wanted;
        std::stringstream list(only);
        for (std::string name; std::getline(list, name, ',');) wanted.push_back(name);
        names.erase(std::remove_if(names.begin(), names.end(),
                                   [&](const std::string& n) {
                                       return std::find(wanted.begin(), wanted.end(), n) == wanted.end();
                                   }),
                    names.end());
    }
    return names;
}

}  // namespace PresetBench
