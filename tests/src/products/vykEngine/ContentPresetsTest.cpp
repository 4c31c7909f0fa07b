// The presets of content/ against the engine: each is an instrument state
// that loads and writes itself back unchanged (so every module, setting and
// modulation link in it was understood and kept) but for the version of the
// plug-in that wrote it, which is this build's, and the host parameters of
// the content's parameters.json reach the modules that each preset names.

#include "ContentPresetsFixture.h"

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

namespace {

// The link rows a preset holds, over all its modulators.
std::size_t linkRowsIn(const picojson::value& value) {
    std::size_t rows = 0;
    if (value.is<picojson::array>()) {
        for (const picojson::value& element : value.get<picojson::array>()) rows += linkRowsIn(element);
    } else if (value.is<picojson::object>()) {
        for (const auto& member : value.get<picojson::object>()) {
            if (member.first == "links" && member.second.is<picojson::array>())
                rows += member.second.get<picojson::array>().size();
            else
                rows += linkRowsIn(member.second);
        }
    }
    return rows;
}

// The instrument's modulators that have links.
std::vector<Vyk::VykModulator*> modulatorsWithLinks(Vyk::VykInstrument& instrument) {
    std::vector<Vyk::VykModulator*> found;
    Corvane::InternalPluginRegistry* registry = instrument.getPluginsRegistry();
    Corvane::ScopedLock<Corvane::HeldRecursiveMutex> lock(registry->registryLock());
    for (const auto& entry : registry->map())
        if (auto* modulator = dynamic_cast<Vyk::VykModulator*>(entry.second))
            if (modulator->getLinksModel().getNumberOfLinks() > 0) found.push_back(modulator);
    return found;
}

std::size_t linkRowsOf(const std::vector<Vyk::VykModulator*>& modulators) {
    std::size_t rows = 0;
    for (Vyk::VykModulator* modulator : modulators) rows += modulator->getLinksModel().getNumberOfLinks();
    return rows;
}

}  // namespace

// Every preset loaded after the last into one instrument (the load takes the
// last preset's links down and makes its own), its links rebuilt in place as
// a change of level rebuilds them, and a link added and removed the way a
// script asks (the hub's requests, raised with no lock held). Under
// ThreadSanitizer the lock order is watched all the while: the links' lock
// and the hub's delegates are taken in one order only.
TEST_F(ContentPresetsTest, EveryPresetsLinksComeBackThroughLoadsRebuildsAndScriptedEdits) {
    auto* instrument = make();
    std::size_t presetsWithLinks = 0;
    for (const std::string& name : contentPresets()) {
        SCOPED_TRACE(name);
        const std::string text = readFile(contentFile("presets/" + name + ".vykp"));
        picojson::value preset;
        ASSERT_TRUE(picojson::parse(preset, text).empty());
        const std::size_t rows = linkRowsIn(preset);
        ASSERT_TRUE(load(*instrument, text));
        std::vector<Vyk::VykModulator*> modulators = modulatorsWithLinks(*instrument);
        EXPECT_EQ(linkRowsOf(modulators), rows);
        if (modulators.empty()) continue;
        ++presetsWithLinks;

        for (Vyk::VykModulator* modulator : modulators) modulator->recreateLinks(modulator->getLinksModel());
        EXPECT_EQ(linkRowsOf(modulators), rows) << "after the links were rebuilt";

        Vyk::VykModulator* modulator = modulators.front();
        const Corvane::ModulationLinksModel& links = modulator->getLinksModel();
        auto* target = dynamic_cast<Vyk::VykPlugin*>(instrument->getPluginsRegistry()->find(links.getTargetUID(0)));
        ASSERT_NE(target, nullptr);
        const std::uint64_t before = links.getNumberOfLinks();
        hub.addModulationLink.notify(nullptr, Vyk::PluginEvents::ModulationLinkRequest(
                                                  modulator, target, int(links.getTargetParameter(0)), 0));
        EXPECT_EQ(links.getNumberOfLinks(), before + 1);
        hub.removeModulationLink.notify(nullptr,
                                        Vyk::PluginEvents::ModulationLinkIndex(modulator, unsigned(before)));
        EXPECT_EQ(links.getNumberOfLinks(), before);
    }
    EXPECT_GE(presetsWithLinks, 3u) << "the content's presets with modulation links";
}
