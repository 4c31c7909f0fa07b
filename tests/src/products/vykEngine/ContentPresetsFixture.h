#pragma once
// The presets of content/ against the engine: a fixture whose instruments
// play on the content's own description and host parameters, with the
// multisamples of its sampler presets and the samples and impulses the
// build generates.
//
//     for (const std::string& name : contentPresets())
//         load(*make(), readFile(contentFile("presets/" + name + ".vykp")));

#include "InstrumentFixture.h"

#include <Poco/Process.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace InstrumentTests {

inline std::string contentFile(const std::string& name) {
    return TestSupport::sourceDir() + "/content/Ostreline/Plumrose 2/Plumrose 2.vykz/" + name;
}

inline std::vector<std::string> contentPresets() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(contentFile("presets")))
        if (entry.path().extension() == ".vykp") names.push_back(entry.path().stem().string());
    std::sort(names.begin(), names.end());
    return names;
}

class ContentPresetsTest : public InstrumentTest {
protected:
    void SetUp() override {
        InstrumentTest::SetUp();
        // The content's own description and host parameters.
        writeFolder("Plumrose 2.vykz",
                    {{"pluginDescription.json", TestSupport::readFile(contentFile("pluginDescription.json"))},
                     {"parameters.json", TestSupport::readFile(contentFile("parameters.json"))}});
        // The multisamples of the sampler presets.
        for (const auto& entry : std::filesystem::directory_iterator(contentFile("multisamples")))
            writeFolder("Plumrose 2.vykz", {{"multisamples/" + entry.path().filename().string(),
                                             TestSupport::readFile(entry.path().string())}});
        // The generated samples and impulses, as the build adds them.
        Poco::ProcessHandle gen =
            Poco::Process::launch(TestSupport::binaryDir() + "/bin/sample-gen", Poco::Process::Args{mainContent()});
        ASSERT_EQ(gen.wait(), 0);
    }
};

}  // namespace InstrumentTests
