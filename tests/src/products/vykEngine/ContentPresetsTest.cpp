// The presets of content/ against the engine: each is an instrument state
// that loads and writes itself back unchanged (so every module, setting and
// modulation link in it was understood and kept) but for the version of the
// plug-in that wrote it, which is this build's, and the host parameters of
// the content's parameters.json reach the modules that each preset names.

#include "InstrumentFixture.h"

#include "src/products/vykEngine/EngineVstDescriptions.h"

#include "src/products/vykEngine/VykModulator.h"
#include "src/products/vykEngine/VykProjectParameters.h"

#include <gtest/gtest.h>

#include <Poco/Process.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

using namespace InstrumentTests;
using namespace TestSupport;

namespace {

std::string contentFile(const std::string& name) {
    return sourceDir() + "/content/Ostreline/Plumrose 2/Plumrose 2.vykz/" + name;
}

std::vector<std::string> contentPresets() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(contentFile("presets")))
        if (entry.path().extension() == ".vykp") names.push_back(entry.path().stem().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The preset `text` as this build writes it: its "pluginVersion" (the
// vendor version of the plug-in that wrote it) is this build's.
std::string asWrittenByThisBuild(std::string text) {
    const std::string key = "\"pluginVersion\":";
    const size_t at = text.find(key);
    if (at == std::string::npos) return text;
    const size_t start = at + key.size();
    const size_t end = text.find_first_not_of("0123456789", start);
    return text.replace(start, end - start, std::to_string(Vyk::EngineVst::Description::kVendorVersion));
}

class ContentPresetsTest : public InstrumentTest {
protected:
    void SetUp() override {
        InstrumentTest::SetUp();
        // The content's own description and host parameters.
        writeFolder("Plumrose 2.vykz", {{"pluginDescription.json", readFile(contentFile("pluginDescription.json"))},
                                        {"parameters.json", readFile(contentFile("parameters.json"))}});
        // The multisamples of the sampler presets.
        for (const auto& entry : std::filesystem::directory_iterator(contentFile("multisamples")))
            writeFolder("Plumrose 2.vykz", {{"multisamples/" + entry.path().filename().string(),
                                             readFile(entry.path().string())}});
        // The generated samples and impulses, as the build adds them.
        Poco::ProcessHandle gen =
            Poco::Process::launch(binaryDir() + "/bin/sample-gen", Poco::Process::Args{mainContent()});
        ASSERT_EQ(gen.wait(), 0);
    }
};

}  // namespace

TEST_F(ContentPresetsTest, EveryPresetLoadsAndWritesItselfBackUnchanged) {
    ASSERT_FALSE(contentPresets().empty());
    for (const std::string& name : contentPresets()) {
        SCOPED_TRACE(name);
        const std::string text = readFile(contentFile("presets/" + name + ".vykp"));
        auto* instrument = make();
        ASSERT_TRUE(load(*instrument, text));
        EXPECT_EQ(asWrittenByThisBuild(text), stateText(*instrument));
        EXPECT_EQ(name, instrument->getProgramName());
    }
    EXPECT_EQ(0u, alerts->count()) << alerts->last().message;
}

// Which modules each preset has decides which host parameters act on it:
// every preset has the instrument, its layer, the oscillator, the filter (but
// the Drum Kit) and the amplitude envelope; the others belong to the presets
// that show them off. A host value goes to its module (or link) and comes
// back from it; a host macro parameter passes its value on to the parameters
// it names.
TEST_F(ContentPresetsTest, TheHostParametersReachTheModulesOfEachPreset) {
    const std::map<std::string, std::set<std::string>> extraTargets{
        {"Driven Bass", {"filterEnv"}}, {"Diode Lead", {"filterEnv"}}, {"Vibrato Lead", {"vibrato"}},
        {"Macro Morph", {"macro"}},
    };
    // A filter wide open on drums only coloured the cymbals near half the
    // sample rate.
    const std::map<std::string, std::set<std::string>> missingTargets{{"Drum Kit", {"filter"}}};
    const std::set<std::string> everywhere{"Instrument", "layer1", "osc1", "filter", "ampEnv"};
    Vyk::VykProject::Parameters& table = theProject().getParameters();
    ASSERT_GT(table.getNumMappings(), 1);
    EXPECT_EQ(0, table.findParameterById("masterVolume")) << "the scripts' parameter keeps its place";

    for (const std::string& name : contentPresets()) {
        SCOPED_TRACE(name);
        auto* instrument = make();
        ASSERT_TRUE(load(*instrument, readFile(contentFile("presets/" + name + ".vykp"))));
        const auto* registry = instrument->getPluginsRegistry();
        std::set<std::string> present = everywhere;
        const auto extra = extraTargets.find(name);
        if (extra != extraTargets.end()) present.insert(extra->second.begin(), extra->second.end());
        const auto missing = missingTargets.find(name);
        if (missing != missingTargets.end())
            for (const std::string& target : missing->second) present.erase(target);

        for (int i = 0; i < table.getNumMappings(); ++i) {
            const auto* mapping = table.getMapping(i);
            SCOPED_TRACE(table.getParameterId(i));
            if (mapping->isMacro()) continue;
            ASSERT_EQ(1u, mapping->singleMappings.size());
            const auto& single = mapping->singleMappings[0];
            Corvane::InternalPlugin* target = single.getTarget(registry);
            ASSERT_EQ(present.count(single.target) == 1, target != nullptr) << single.target;
            if (!target) continue;
            if (single.linkIndex >= 0) {
                auto* modulator = dynamic_cast<Vyk::VykModulator*>(target);
                ASSERT_NE(nullptr, modulator);
                ASSERT_LT(single.linkIndex, static_cast<int>(modulator->getLinksModel().getNumberOfLinks()));
            } else {
                ASSERT_LT(single.parameter, target->getNumParameters());
            }
            for (const float value : {0.25f, 0.75f}) {
                table.setParameter(registry, i, value);
                EXPECT_NEAR(value, table.getParameterFromInstrument(registry, i), 1e-6f);
            }
        }
        for (int i = 0; i < table.getNumMappings(); ++i) {
            const auto* mapping = table.getMapping(i);
            if (!mapping->isMacro()) continue;
            SCOPED_TRACE(table.getParameterId(i));
            table.setParameter(registry, i, 0.375f);
            for (const int t : mapping->macroTargets) {
                const auto& single = table.getMapping(t)->singleMappings[0];
                if (single.getTarget(registry)) {
                    EXPECT_NEAR(0.375f, table.getParameterFromInstrument(registry, t), 1e-6f) << table.getParameterId(t);
                }
            }
        }
    }
}
