// Module entries: the input is JSON text, read as the instrument reads a
// preset's or a state's text (a text that does not parse is refused whole);
// every object in it (at any depth,
// the first 16) whose "path" names a module class of the engine is handed
// to a new module of that class, whole state and program state, and the
// module's state asked back. The presets of the content hold module entries
// at every depth, so they seed this target as they are.

#include "FuzzSupport.h"

#include "patterns/Json.h"
#include "src/products/vykEngine/PluginFactory.h"
#include "src/products/vykEngine/VykEffect.h"
#include "src/products/vykEngine/VykMidiPlayer.h"
#include "src/products/vykEngine/VykModulator.h"
#include "src/products/vykEngine/VykOsc.h"
#include "src/vstkit/InternalPlugin.h"

#include <memory>
#include <string>
#include <vector>

namespace {

void collectEntries(const picojson::value& value, std::vector<const picojson::value*>& entries, int depth) {
    if (entries.size() >= 16 || depth > 64) return;
    if (value.is<picojson::object>()) {
        if (value.contains("path") && value.get("path").is<std::string>()) entries.push_back(&value);
        for (const auto& member : value.get<picojson::object>()) collectEntries(member.second, entries, depth + 1);
    } else if (value.is<picojson::array>()) {
        for (const auto& element : value.get<picojson::array>()) collectEntries(element, entries, depth + 1);
    }
}

Vyk::VykPlugin* create(Corvane::InternalPluginRegistry* registry, const std::string& tag) {
    if (Vyk::VykPlugin* m = Vyk::PluginFactory::Oscillators::instance().createPlugin(registry, tag, "fuzz-osc"))
        return m;
    if (Vyk::VykPlugin* m = Vyk::PluginFactory::Effects::instance().createPlugin(registry, tag, "fuzz-fx"))
        return m;
    if (Vyk::VykPlugin* m = Vyk::PluginFactory::Modulators::instance().createPlugin(registry, tag, "fuzz-mod"))
        return m;
    return Vyk::PluginFactory::MidiPlayers::instance().createPlugin(registry, tag, "fuzz-midi");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = [] {
        FuzzSupport::silenceAlerts();
        Vyk::PluginFactory::instance();
        return true;
    }();
    (void)ready;

    picojson::value input;
    std::string error;
    if (!Corvane::Json::parse(input, FuzzSupport::text(data, size), error)) return 0;
    std::vector<const picojson::value*> entries;
    collectEntries(input, entries, 0);

    Corvane::InternalPluginRegistry registry;
    for (const picojson::value* entry : entries) {
        std::unique_ptr<Vyk::VykPlugin> module(create(&registry, entry->get("path").get<std::string>()));
        if (!module) continue;
        // A number out of its range refuses the entry, as it does on every
        // road that reads one (the instrument's read drops the module).
        try {
            module->setState(*entry);
        } catch (const Corvane::Json::OutOfRange&) {
            FuzzSupport::reached();
            continue;
        }
        FuzzSupport::reached();
        // As a script or a panel preset applies it: a refusal leaves the
        // module as it was.
        std::string refusal;
        module->applyProgramState(*entry, refusal);
        picojson::value state;
        module->getState(state);
        std::string text;
        state.serialize(std::back_inserter(text));
    }
    return 0;
}
