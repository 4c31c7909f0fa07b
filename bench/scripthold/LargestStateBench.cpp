// The largest state the bounds let a host's state or a preset hold, and
// what it costs the host: how long its calls take (the load, every save,
// a reload of what it saved, closing) and whether every block of audio ends
// within its period. One instance, driven as a host drives it: blocks of
// 256 frames at 48 kHz from an audio thread paced at their period, the
// state saved every 250 ms from the GUI thread, editor idle calls in
// between, and the state it saved set again a quarter into each half; for
// the first half of the time no note plays, then a chord of four notes is
// held. One benchmark per road (the argument), each a state
// at every bound: the most modules (VykInstrument::kMaxModules, the
// instrument, its layers and their oscillator settings modules included),
// every kind of module in turn, the most links (kMaxLinks), the most
// regions of samplers' own (kMaxRegions) and the texts at their bound
// (kMaxTextBytes, as the state the instance saves holds them: the state is
// loaded once, saved, and its stash made to fill what the saved state
// leaves); where the modules sit is what the roads vary:
//
//   Layers       the most layers (kMaxLayers), the modules spread over their
//                oscillators, effects, modulators and MIDI players, each at
//                its kind's default level
//   Instrument   the instrument's own effects and modulators (they run in
//                every block, whatever plays)
//   Buses        the effects of the most buses (kMaxBuses), the modulators
//                the instrument's
//   Groups       one layer whose effects are effect groups holding the
//                modules, and filters whose feedback modules are groups too
//   Convolvers   the most convolution reverbs (kMaxConvolvers), the
//                costliest kind to make, among the instrument's effects,
//                the rest as on the road of the instrument
//
// Reported: the modules, links and regions the instance holds once the
// state is loaded and the size of its saved state; per kind of host call
// (effSetChunk, effGetChunk, effSetChunk of the saved state, effClose) how
// many, the longest in ms of wall time and of the calling thread's
// processor time; per half (no note, the chord): the blocks, those over
// their period, the longest and the median block in ms of wall time and
// the longest in processor time. LARGEST_STATE_SECONDS changes how long
// each road is driven (10 s); LARGEST_STATE_MODULES, _LINKS, _LAYERS,
// _REGIONS and _TEXT_BYTES build the state with other counts than the
// bounds (to see what a bound costs before it is chosen), and
// LARGEST_STATE_KIND with that kind alone in its rack (what the costliest
// kind costs); LARGEST_STATE_DUMP names a file that gets the state built
// (and, beside it with ".saved", the state the instance saved of it, its
// texts filled). Pin it to two cores as CI has them, at real-time priority
// on a busy machine: `chrt -f 10 taskset -c 6,7 build/bin/largeststate_bench`.
// It links none of the tests' support (whose lock recorder would stand
// between the engine and every mutex).

#include "bench/support/BenchClock.h"
#include "bench/support/BenchEngine.h"
#include "bench/support/BenchHost.h"
#include "patterns/Json.h"
#include "platform/vst2/aeffectx.h"
#include "platform/vstgui/uicontext.h"
#include "src/products/vykEngine/EngineVst.h"
#include "src/products/vykEngine/PluginFactory.h"
#include "src/products/vykEngine/VykInstrument.h"
#include "xplatform/AlertSink.h"

#include <benchmark/benchmark.h>
#include <picojson.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <list>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern "C" AEffect* VSTPluginMain(audioMasterCallback audioMaster);

namespace {

using Clock = std::chrono::steady_clock;
using Vyk::VykInstrument;

constexpr int kFrames = 256;
constexpr double kRate = 48000.0;

VstIntPtr VSTCALLBACK host(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
    return BenchHost::answer(opcode, kRate, kFrames);
}

// Counts the alerts instead of showing them; the first few go to stderr.
class CountingAlerts : public Corvane::AlertSink {
public:
    int showAlert(const std::string& title, const std::string& message, const std::vector<std::string>&) override {
        if (count++ < 5) std::fprintf(stderr, "alert %s: %.300s\n", title.c_str(), message.c_str());
        return 0;
    }
    std::atomic<int> count{0};
};

enum Road { Layers, Instrument, Buses, Groups, Convolvers };

VstIntPtr dispatch(AEffect* e, VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr,
                   float opt = 0.0f) {
    return e->dispatcher(e, opcode, index, value, ptr, opt);
}

using BenchClock::threadSeconds;
using BenchEngine::engineOf;

std::size_t fromEnvironment(const char* name, std::size_t otherwise) {
    const char* text = std::getenv(name);
    return text ? std::size_t(std::strtoull(text, nullptr, 10)) : otherwise;
}

// The counts a state is built with.
struct Bounds {
    std::size_t modules = fromEnvironment("LARGEST_STATE_MODULES", VykInstrument::kMaxModules);
    std::size_t links = fromEnvironment("LARGEST_STATE_LINKS", VykInstrument::kMaxLinks);
    std::size_t layers = fromEnvironment("LARGEST_STATE_LAYERS", VykInstrument::kMaxLayers);
    std::size_t regions = fromEnvironment("LARGEST_STATE_REGIONS", VykInstrument::kMaxRegions);
    std::size_t textBytes = fromEnvironment("LARGEST_STATE_TEXT_BYTES", VykInstrument::kMaxTextBytes);
};

// A copy of the repository's content in a folder of its own, the install
// directory of the instances while it lives.
class Content {
public:
    Content() {
        char name[] = "/tmp/largeststate-XXXXXX";
        if (!mkdtemp(name)) throw std::runtime_error("no temporary folder");
        folder = name;
        std::filesystem::copy(std::string(PLUMROSE_SOURCE_DIR) + "/content", folder,
                              std::filesystem::copy_options::recursive);
        const char* before = std::getenv("CORVANE_APPLICATION_SUPPORT");
        if (before) previous = before;
        hadPrevious = before != nullptr;
        setenv("CORVANE_APPLICATION_SUPPORT", folder.c_str(), 1);
    }
    ~Content() {
        if (hadPrevious)
            setenv("CORVANE_APPLICATION_SUPPORT", previous.c_str(), 1);
        else
            unsetenv("CORVANE_APPLICATION_SUPPORT");
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    Content(const Content&) = delete;
    Content& operator=(const Content&) = delete;

private:
    std::string folder, previous;
    bool hadPrevious = false;
};

// The durations of one kind of host call, in wall time and the calling
// thread's processor time.
struct Calls {
    std::vector<double> wallMs, cpuMs;
    template <class F>
    void time(F f) {
        const Clock::time_point start = Clock::now();
        const double cpu = threadSeconds();
        f();
        cpuMs.push_back((threadSeconds() - cpu) * 1e3);
        wallMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    void report(benchmark::State& state, const std::string& name) const {
        state.counters[name + "_n"] = double(wallMs.size());
        state.counters[name + "_max_ms"] = wallMs.empty() ? 0.0 : *std::max_element(wallMs.begin(), wallMs.end());
        state.counters[name + "_max_cpu_ms"] = cpuMs.empty() ? 0.0 : *std::max_element(cpuMs.begin(), cpuMs.end());
    }
};

// The blocks of one half of a run.
struct Blocks {
    std::vector<double> wallMs;
    double longestCpuMs = 0;
    void report(benchmark::State& state, const std::string& name, double periodMs) {
        std::sort(wallMs.begin(), wallMs.end());
        state.counters[name + "_n"] = double(wallMs.size());
        state.counters[name + "_late"] =
            double(std::count_if(wallMs.begin(), wallMs.end(), [&](double ms) { return ms > periodMs; }));
        state.counters[name + "_max_ms"] = wallMs.empty() ? 0.0 : wallMs.back();
        state.counters[name + "_median_ms"] = wallMs.empty() ? 0.0 : wallMs[wallMs.size() / 2];
        state.counters[name + "_max_cpu_ms"] = longestCpuMs;
    }
};

// Every kind of module the factories make, by rack: oscillators, effects,
// modulators, MIDI players.
struct Kinds {
    std::vector<std::string> oscillators, effects, modulators, players;
    static Kinds all() {
        Kinds kinds;
        for (const auto& entry : Vyk::PluginFactory::Oscillators::FactoryType::instance().entries())
            kinds.oscillators.push_back(entry.first);
        for (const auto& entry : Vyk::PluginFactory::Effects::FactoryType::instance().entries())
            kinds.effects.push_back(entry.first);
        for (const auto& entry : Vyk::PluginFactory::Modulators::FactoryType::instance().entries())
            kinds.modulators.push_back(entry.first);
        for (const auto& entry : Vyk::PluginFactory::MidiPlayers::FactoryType::instance().entries())
            kinds.players.push_back(entry.first);
        if (kinds.oscillators.empty() || kinds.effects.empty() || kinds.modulators.empty())
            throw std::runtime_error("no module kinds");
        // LARGEST_STATE_KIND: that kind alone in its rack.
        if (const char* only = std::getenv("LARGEST_STATE_KIND"))
            for (std::vector<std::string>* rack : {&kinds.oscillators, &kinds.effects, &kinds.modulators, &kinds.players})
                if (std::find(rack->begin(), rack->end(), only) != rack->end()) *rack = {only};
        return kinds;
    }
};

picojson::value object() { return picojson::value(picojson::object()); }
picojson::value array() { return picojson::value(picojson::array()); }
picojson::array& items(picojson::value& v) { return v.get<picojson::array>(); }

picojson::value entry(const std::string& path, const std::string& uid) {
    picojson::value e = object();
    e.get<picojson::object>()["path"] = picojson::value(path);
    e.get<picojson::object>()["uid"] = picojson::value(uid);
    return e;
}

picojson::value effectStack() {
    picojson::value stack = object();
    stack.get<picojson::object>()["a"] = array();
    return stack;
}

// The state of a road, at the counts given (the bounds unless the
// environment says otherwise).
class LargestState {
public:
    LargestState(Road road, const Kinds& kinds, const Bounds& bounds)
        : road(road), kinds(kinds), bounds(bounds), mostModules(bounds.modules), mostLinks(bounds.links) {}

    std::string build() {
        picojson::value state = object();
        auto& top = state.get<picojson::object>();
        top["path"] = picojson::value("@VykInstrument");
        top["uid"] = picojson::value("Instrument");
        top["templateVersion"] = picojson::value("1");
        top["layers"] = array();
        top["fxs"] = effectStack();
        top["mods"] = array();
        top["fxBuses"] = array();
        top["midiPlayers"] = array();
        top["tags"] = array();
        made = 1;  // the instrument
        switch (road) {
            case Layers: {
                const std::size_t layerCount = std::max<std::size_t>(1, bounds.layers);
                for (std::size_t i = 0; i < layerCount; ++i) addLayer(state);
                for (std::size_t i = 0; room(); ++i) addToLayer(layerAt(state, i % layerCount));
                break;
            }
            case Convolvers:
                for (std::size_t i = 0; i < VykInstrument::kMaxConvolvers && room(); ++i) {
                    ++made;
                    ++convolvers;
                    items(top["fxs"].get<picojson::object>()["a"]).push_back(entry("@Convolver", uid()));
                }
                [[fallthrough]];
            case Instrument:
                while (room()) {
                    if (next % 4 == 3)
                        items(top["mods"]).push_back(next_(kinds.modulators));
                    else
                        items(top["fxs"].get<picojson::object>()["a"]).push_back(next_(kinds.effects));
                }
                break;
            case Buses: {
                for (std::size_t i = 0; i < VykInstrument::kMaxBuses; ++i) {
                    picojson::value bus = effectStack();
                    bus.get<picojson::object>()["e"] = picojson::value(true);
                    items(top["fxBuses"]).push_back(bus);
                }
                for (std::size_t i = 0; room(); ++i) {
                    if (i % 4 == 3)
                        items(top["mods"]).push_back(next_(kinds.modulators));
                    else
                        items(items(top["fxBuses"])[i % VykInstrument::kMaxBuses].get<picojson::object>()["a"])
                            .push_back(next_(kinds.effects));
                }
                break;
            }
            case Groups: {
                picojson::value& layer = addLayer(state);
                // Groups of 64 members, and filters whose feedback modules are
                // groups of 64, in turn.
                for (std::size_t g = 0; room(); ++g) {
                    if (made + 2 > mostModules) break;
                    const bool feedback = g % 2 == 1;
                    picojson::value group = entry("@ParallelChain", uid());
                    made += feedback ? 2 : 1;  // the group, and the filter it is the feedback module of
                    group.get<picojson::object>()["fxs"] = array();
                    group.get<picojson::object>()["mods"] = array();
                    for (int m = 0; m < 64 && room(); ++m) {
                        if (m % 4 == 3)
                            items(group.get<picojson::object>()["mods"]).push_back(next_(kinds.modulators));
                        else
                            items(group.get<picojson::object>()["fxs"]).push_back(next_(kinds.effects));
                    }
                    picojson::array& fxs = items(layer.get<picojson::object>()["fxs"].get<picojson::object>()["a"]);
                    if (!feedback) {
                        fxs.push_back(group);
                    } else {
                        picojson::value filter = entry("@SVF", uid());
                        filter.get<picojson::object>()["customFeedbackPlugin"] = group;
                        fxs.push_back(filter);
                    }
                }
                break;
            }
        }
        addLinks(state);
        addRegions(state);
        return state.serialize();
    }

    // The state `saved` (what an instance saved of the built one) with its
    // stash made to fill what its texts leave of the bound.
    std::string filled(const std::string& saved) const {
        picojson::value state;
        const std::string error = picojson::parse(state, saved);
        if (!error.empty() || !state.is<picojson::object>()) throw std::runtime_error("the saved state: " + error);
        state.get<picojson::object>()["stash"] = picojson::value(std::string());
        const std::size_t texts = VykInstrument::stateTextBytes(state);
        const std::size_t room = bounds.textBytes > texts ? bounds.textBytes - texts : 0;
        state.get<picojson::object>()["stash"] = picojson::value(std::string(room, 's'));
        return state.serialize();
    }

    std::size_t modulesMade() const { return made; }

private:
    bool room() const { return made < mostModules; }
    std::string uid() { return "m" + std::to_string(uids++); }

    // The next kind of a rack, in turn.
    picojson::value next_(const std::vector<std::string>& of) {
        ++made;
        std::string kind = of[(next++) % of.size()];
        // No more convolution reverbs than a state may hold: the next kind.
        if (kind == "@Convolver" && convolvers >= VykInstrument::kMaxConvolvers && of.size() > 1)
            kind = of[(next++) % of.size()];
        if (kind == "@Convolver") ++convolvers;
        picojson::value e = entry(kind, uid());
        // An effect group reads its lists as its state writes them.
        if (kind == "@ParallelChain") {
            e.get<picojson::object>()["fxs"] = array();
            e.get<picojson::object>()["mods"] = array();
        }
        if (&of == &kinds.modulators) modulatorUids.push_back(e.get<picojson::object>()["uid"].get<std::string>());
        if (kind == "@Sampler") samplers.push_back(e.get<picojson::object>()["uid"].get<std::string>());
        targetUids.push_back(e.get<picojson::object>()["uid"].get<std::string>());
        return e;
    }

    picojson::value& addLayer(picojson::value& state) {
        picojson::value layer = entry("@VykLayer", "layer" + std::to_string(layerCount++));
        auto& l = layer.get<picojson::object>();
        l["oscs"] = array();
        l["fxs"] = effectStack();
        l["mods"] = array();
        l["midiPlayers"] = array();
        made += 2;  // the layer and its oscillator settings module
        picojson::array& layers = items(state.get<picojson::object>()["layers"]);
        layers.push_back(layer);
        return layers.back();
    }

    static picojson::value& layerAt(picojson::value& state, std::size_t i) {
        return items(state.get<picojson::object>()["layers"])[i];
    }

    void addToLayer(picojson::value& layer) {
        auto& l = layer.get<picojson::object>();
        switch (next % 8) {
            case 0:
            case 1:
                items(l["oscs"]).push_back(next_(kinds.oscillators));
                break;
            case 2:
            case 3:
            case 4:
                items(l["fxs"].get<picojson::object>()["a"]).push_back(next_(kinds.effects));
                break;
            case 7:
                if (!kinds.players.empty()) {
                    items(l["midiPlayers"]).push_back(next_(kinds.players));
                    break;
                }
                [[fallthrough]];
            default:
                items(l["mods"]).push_back(next_(kinds.modulators));
                break;
        }
    }

    // The links, spread over every modulator, each to a module of the state
    // (a group's modulator to a member of its group: a link leaves a group
    // for no module outside it).
    void addLinks(picojson::value& state) {
        std::vector<std::pair<picojson::object*, const std::vector<std::string>*>> modulators;
        std::list<std::vector<std::string>> groups;
        collect(state, modulators, &targetUids, groups);
        if (modulators.empty() || targetUids.empty()) return;
        for (auto& m : modulators) (*m.first)["links"] = array();
        for (std::size_t i = 0; i < mostLinks; ++i) {
            picojson::value link = object();
            auto& k = link.get<picojson::object>();
            k["M"] = picojson::value(1.0);
            k["e"] = picojson::value(true);
            k["k"] = picojson::value(0.25);
            k["m"] = picojson::value(0.0);
            k["o"] = picojson::value(false);
            k["p"] = picojson::value(int64_t(3));
            k["s"] = picojson::value(int64_t(0));
            k["t"] = picojson::value(int64_t(0));
            const auto& modulator = modulators[i % modulators.size()];
            const std::vector<std::string>& targets = *modulator.second;
            k["uid"] = picojson::value(targets[(i * 7919) % targets.size()]);
            items((*modulator.first)["links"]).push_back(link);
        }
    }

    void collect(picojson::value& v, std::vector<std::pair<picojson::object*, const std::vector<std::string>*>>& modulators,
                 const std::vector<std::string>* targets, std::list<std::vector<std::string>>& groups) {
        if (v.is<picojson::array>()) {
            for (picojson::value& e : items(v)) collect(e, modulators, targets, groups);
        } else if (v.is<picojson::object>()) {
            auto& o = v.get<picojson::object>();
            const auto path = o.find("path");
            const bool hasPath = path != o.end() && path->second.is<std::string>();
            if (hasPath && std::find(kinds.modulators.begin(), kinds.modulators.end(), path->second.get<std::string>()) !=
                               kinds.modulators.end())
                modulators.emplace_back(&o, targets);
            if (hasPath && path->second.get<std::string>() == "@ParallelChain") {
                std::vector<std::string> members;
                for (const char* list : {"fxs", "mods"}) {
                    const auto found = o.find(list);
                    if (found == o.end() || !found->second.is<picojson::array>()) continue;
                    for (const picojson::value& m : found->second.get<picojson::array>())
                        if (m.is<picojson::object>() && m.contains("uid")) members.push_back(m.get("uid").to_str());
                }
                if (!members.empty()) {
                    groups.push_back(std::move(members));
                    targets = &groups.back();
                }
            }
            for (auto& member : o) collect(member.second, modulators, targets, groups);
        }
    }

    // Regions of the samplers' own, 128 on a key at most: one region a key,
    // key after key, sampler after sampler.
    void addRegions(picojson::value& state) {
        std::vector<picojson::object*> found;
        findSamplers(state, found);
        if (found.empty()) return;
        std::size_t perSampler = (bounds.regions + found.size() - 1) / found.size();
        std::size_t left = bounds.regions;
        for (auto* sampler : found) {
            picojson::value multisample = object();
            auto& m = multisample.get<picojson::object>();
            m["name"] = picojson::value("own");
            m["r"] = array();
            for (std::size_t r = 0; r < perSampler && left > 0; ++r, --left) {
                picojson::value region = object();
                auto& g = region.get<picojson::object>();
                const int64_t key = int64_t(r % 128);
                g["l"] = picojson::value(key);
                g["L"] = picojson::value(key);
                g["v"] = picojson::value(int64_t(0));
                g["V"] = picojson::value(int64_t(127));
                g["p"] = picojson::value("");
                g["i"] = picojson::value(true);
                items(m["r"]).push_back(region);
            }
            (*sampler)["multisampleState"] = multisample;
        }
    }

    void findSamplers(picojson::value& v, std::vector<picojson::object*>& found) {
        if (v.is<picojson::array>()) {
            for (picojson::value& e : items(v)) findSamplers(e, found);
        } else if (v.is<picojson::object>()) {
            auto& o = v.get<picojson::object>();
            const auto path = o.find("path");
            if (path != o.end() && path->second.is<std::string>() && path->second.get<std::string>() == "@Sampler")
                found.push_back(&o);
            for (auto& member : o) findSamplers(member.second, found);
        }
    }

    const Road road;
    const Kinds kinds;
    const Bounds bounds;
    const std::size_t mostModules, mostLinks;
    std::size_t made = 0, next = 0, uids = 0, layerCount = 0, convolvers = 0;
    std::vector<std::string> modulatorUids, targetUids, samplers;
};

AEffect* openInstance() { return BenchHost::openInstance(VSTPluginMain, &host, kRate, kFrames); }

std::string savedState(AEffect* e) {
    void* data = nullptr;
    const VstIntPtr size = dispatch(e, effGetChunk, 0, 0, &data);
    return data && size > 0 ? std::string(static_cast<const char*>(data), std::size_t(size)) : std::string();
}

void noteEvent(AEffect* e, unsigned char status, unsigned char note) {
    VstMidiEvent midi{};
    midi.type = kVstMidiType;
    midi.byteSize = sizeof(VstMidiEvent);
    midi.midiData[0] = char(status);
    midi.midiData[1] = char(note);
    midi.midiData[2] = char(100);
    VstEvents events{};
    events.numEvents = 1;
    events.events[0] = reinterpret_cast<VstEvent*>(&midi);
    dispatch(e, effProcessEvents, 0, 0, &events);
}

void BM_LargestState(benchmark::State& state) {
    const Road road = static_cast<Road>(state.range(0));
    const auto runFor = std::chrono::seconds(std::max<std::size_t>(2, fromEnvironment("LARGEST_STATE_SECONDS", 10)));
    const Content content;
    auto alerts = std::make_shared<CountingAlerts>();
    std::shared_ptr<Corvane::AlertSink> previous = Corvane::setAlertSink(alerts);
    const double periodMs = kFrames * 1e3 / kRate;

    for (auto _ : state) {
        // The state as an instance saves it, its texts filled.
        std::string text;
        {
            AEffect* e = openInstance();
            LargestState largest(road, Kinds::all(), Bounds());
            std::string built = largest.build();
            if (const char* dump = std::getenv("LARGEST_STATE_DUMP")) {
                if (FILE* f = std::fopen(dump, "w")) {
                    std::fwrite(built.data(), 1, built.size(), f);
                    std::fclose(f);
                }
            }
            dispatch(e, effSetChunk, 0, VstIntPtr(built.size()), &built[0]);
            text = largest.filled(savedState(e));
            if (const char* dump = std::getenv("LARGEST_STATE_DUMP")) {
                if (FILE* f = std::fopen((std::string(dump) + ".saved").c_str(), "w")) {
                    std::fwrite(text.data(), 1, text.size(), f);
                    std::fclose(f);
                }
            }
            dispatch(e, effMainsChanged, 0, 0);
            dispatch(e, effClose);
        }
        const std::string unreadable = VykInstrument::unreadableBecause(text);
        if (!unreadable.empty()) std::fprintf(stderr, "the state would be refused: %s\n", unreadable.c_str());
        AEffect* e = openInstance();

        Calls load, save, reload, close;
        load.time([&] { dispatch(e, effSetChunk, 0, VstIntPtr(text.size()), &text[0]); });
        {
            VSTGUI::UIContext::Guard ui;
            const VykInstrument::Counts held = engineOf(e)->getInstrument()->counts();
            state.counters["modules"] = double(held.modules);
            state.counters["links"] = double(held.links);
            state.counters["regions"] = double(held.regions);
        }

        std::atomic<bool> running{true}, chord{false};
        std::atomic<int> half{0};
        Blocks quiet, playing;
        std::thread audio([&] {
            std::vector<float> left(kFrames), right(kFrames);
            float* outputs[2] = {left.data(), right.data()};
            const auto period = std::chrono::microseconds(static_cast<long long>(periodMs * 1e3));
            Clock::time_point next = Clock::now();
            bool held = false;
            while (running.load()) {
                if (chord.load() != held) {
                    held = !held;
                    for (unsigned char note : {48, 55, 60, 64}) noteEvent(e, held ? 0x90 : 0x80, note);
                }
                const Clock::time_point start = Clock::now();
                const double cpu = threadSeconds();
                e->processReplacing(e, nullptr, outputs, kFrames);
                Blocks& blocks = half.load() == 0 ? quiet : playing;
                blocks.longestCpuMs = std::max(blocks.longestCpuMs, (threadSeconds() - cpu) * 1e3);
                blocks.wallMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
                next += period;
                if (next < Clock::now()) next = Clock::now();  // late: the next block starts at once
                std::this_thread::sleep_until(next);
            }
        });

        const Clock::time_point start = Clock::now();
        std::string saved = savedState(e);
        // The host sets the state it saved again, as a host's undo does, a
        // quarter into each half, while it plays.
        bool reloaded[2] = {false, false};
        const bool reloadsOften = std::getenv("LARGEST_STATE_RELOAD_OFTEN") != nullptr;
        for (unsigned round = 0; Clock::now() - start < runFor; ++round) {
            const auto elapsed = Clock::now() - start;
            if (half.load() == 0 && elapsed >= runFor / 2) {
                chord = true;
                half = 1;
            }
            dispatch(e, effEditIdle);
            if (round % 12 == 0) save.time([&] { saved = savedState(e); });
            const int h = half.load();
            if ((!reloaded[h] && elapsed >= runFor / 4 + h * (runFor / 2)) || (round % 5 == 0 && reloadsOften)) {
                reloaded[h] = true;
                std::string again = saved;
                reload.time([&] { dispatch(e, effSetChunk, 0, VstIntPtr(again.size()), &again[0]); });
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        chord = false;
        running = false;
        audio.join();
        state.counters["state_kB"] = double(saved.size()) / 1024.0;
        const std::string again = VykInstrument::unreadableBecause(saved);
        if (!again.empty()) std::fprintf(stderr, "the saved state would be refused: %s\n", again.c_str());
        state.counters["saved_reads_again"] = again.empty() ? 1.0 : 0.0;
        dispatch(e, effMainsChanged, 0, 0);
        close.time([&] { dispatch(e, effClose); });
        state.SetIterationTime(std::chrono::duration<double>(runFor).count());

        load.report(state, "load");
        save.report(state, "save");
        reload.report(state, "reload");
        close.report(state, "close");
        quiet.report(state, "blocks_quiet", periodMs);
        playing.report(state, "blocks_chord", periodMs);
        state.counters["alerts"] = alerts->count.load();
    }
    Corvane::setAlertSink(previous);
}
BENCHMARK(BM_LargestState)
    ->ArgName("road")
    ->DenseRange(Layers, Convolvers)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
