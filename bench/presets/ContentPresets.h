// What the preset benches share: the repository's content copied into a
// folder of the bench's own, its samples and impulses generated, the names
// of its presets (BENCH_PRESETS=Name,Name limits them: file names without
// ".vykp"), and a preset loaded as the instrument's menu loads it.
#pragma once

#include "platform/vstgui/uicontext.h"
#include "src/products/vykEngine/EngineVst.h"
#include "src/products/vykEngine/PluginEvents.h"
#include "src/products/vykEngine/VykInstrument.h"
#include "src/products/vykEngine/VykProject.h"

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

// The content's preset `name` loaded into the engine from the UI thread,
// its content in place on return; throws where another plays then.
inline void load(Vyk::EngineVst& engine, const std::string& name) {
    {
        VSTGUI::UIContext::Guard ui;
        Vyk::PluginEvents::PresetLocation location(engine.getProject()->getMainContent(), name + ".vykp");
        engine.getPluginEvents()->loadInstrumentState.notify(nullptr, location);
        engine.finishLoadWaitingForContent();
    }
    Vyk::VykInstrument* current = engine.getCurrentInstrument();
    if (!current || current->getProgramName() != name) throw std::runtime_error(name + " did not load");
}

}  // namespace PresetBench
