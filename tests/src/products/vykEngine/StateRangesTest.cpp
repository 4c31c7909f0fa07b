// Every number a preset holds, set in turn to the extremes a stranger's
// state may carry: the state is refused, naming the member, or it plays
// finite and bounded with every controller at its extremes.

#include "ContentPresetsFixture.h"

#include "src/products/vykEngine/PluginFactory.h"
#include "src/products/vykEngine/VykEffect.h"
#include "src/products/vykEngine/VykModulator.h"
#include "src/products/vykEngine/VykOsc.h"

#include "patterns/Json.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

using namespace InstrumentTests;
using namespace TestSupport;

namespace {

// One step from a JSON value to a member or an element.
struct Step {
    std::string key;        // a member's name, or empty for an element
    std::size_t index = 0;  // an element's position
};
using Path = std::vector<Step>;

// A number of a state: where it is, its name (the member's, or the
// array's that holds it) and the module class whose entry holds it.
struct Member {
    Path path;
    std::string name;
    std::string kind;
    bool integer = false;
};

std::string pathText(const Path& path) {
    std::string text;
    for (const Step& step : path) text += step.key.empty() ? "[" + std::to_string(step.index) + "]" : "." + step.key;
    return text;
}

void collect(const picojson::value& value, Path& path, const std::string& kind, const std::string& name,
             std::vector<Member>& out) {
    if (value.is<picojson::object>()) {
        const picojson::value* tag = Corvane::Json::find(value, "path");
        const std::string own = tag && tag->is<std::string>() ? tag->get<std::string>() : kind;
        for (const auto& member : value.get<picojson::object>()) {
            path.push_back({member.first, 0});
            collect(member.second, path, own, member.first, out);
            path.pop_back();
        }
    } else if (value.is<picojson::array>()) {
        const picojson::array& elements = value.get<picojson::array>();
        for (std::size_t i = 0; i < elements.size(); ++i) {
            path.push_back({std::string(), i});
            collect(elements[i], path, kind, name, out);
            path.pop_back();
        }
    } else if (Corvane::Json::isInteger(value) || Corvane::Json::isNumber(value)) {
        out.push_back({path, name, kind, Corvane::Json::isInteger(value)});
    }
}

picojson::value& at(picojson::value& root, const Path& path) {
    picojson::value* v = &root;
    for (const Step& step : path)
        v = step.key.empty() ? &v->get<picojson::array>()[step.index] : &v->get<picojson::object>()[step.key];
    return *v;
}

// The extremes of a member of the given JSON type.
std::vector<picojson::value> extremesOf(bool integer) {
    if (integer)
        return {Corvane::Json::integer(0),
                Corvane::Json::integer(-1),
                Corvane::Json::integer(1000000000),
                Corvane::Json::integer(-1000000000),
                Corvane::Json::integer(std::numeric_limits<std::int64_t>::max()),
                Corvane::Json::integer(std::numeric_limits<std::int64_t>::min())};
    return {Corvane::Json::number(0.0),  Corvane::Json::number(-1.0),  Corvane::Json::number(1e9),
            Corvane::Json::number(-1e9), Corvane::Json::number(1e300), Corvane::Json::number(-1e300)};
}

// Notes low, middle and high at full velocity; while they sound, the bend
// all the way up, pressure full and every controller at its top, the mod
// wheel and a filter controller swept down and up again, then the bend all
// the way down, pressure none and every controller at its bottom (the pedal
// up); the notes let go.
std::vector<Midi> everyControllerAtItsExtremes() {
    std::vector<Midi> midi;
    for (const unsigned char key : {24, 60, 108}) midi.push_back(on(0, key, 127));
    midi.push_back({64, 0xE0, 0x7F, 0x7F});
    midi.push_back({64, 0xD0, 127, 0});
    for (unsigned char c = 0; c < 120; ++c) midi.push_back(cc(64, c, 127));
    int frame = 256;
    for (const unsigned char v : {127, 96, 64, 32, 0, 32, 64, 96, 127}) {
        midi.push_back(cc(frame, 1, v));
        midi.push_back(cc(frame, 74, v));
        frame += 128;
    }
    midi.push_back({1536, 0xE0, 0, 0});
    midi.push_back({1536, 0xD0, 0, 0});
    for (unsigned char c = 0; c < 120; ++c) midi.push_back(cc(1536, c, 0));
    for (const unsigned char key : {24, 60, 108}) midi.push_back(off(2560, key));
    return midi;
}
constexpr int kFrames = 3072;
// +12 dBFS.
const float kLoudest = std::pow(10.0f, 12.0f / 20.0f);

// The first sample that is not finite or louder than +12 dBFS, or -1.
long firstFault(const Stereo& out, float& value) {
    for (std::size_t i = 0; i < out.left.size(); ++i)
        for (const float x : {out.left[i], out.right[i]})
            if (!std::isfinite(x) || std::fabs(x) > kLoudest) {
                value = x;
                return static_cast<long>(i);
            }
    return -1;
}

double processSeconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

// Every module class of the product (the test doubles left out), with the
// rack of a layer it goes in.
std::map<std::string, std::string> productModuleKinds() {
    std::map<std::string, std::string> kinds;
    auto add = [&kinds](const auto& factory, const std::string& rack) {
        for (const auto& entry : factory.getFactory()->entries())
            if (entry.second.info.category != "Tests") kinds[entry.first] = rack;
    };
    add(Vyk::PluginFactory::Oscillators::instance(), "oscs");
    add(Vyk::PluginFactory::Effects::instance(), "fxs");
    add(Vyk::PluginFactory::Modulators::instance(), "mods");
    return kinds;
}

}  // namespace

using StateRangesTest = ContentPresetsTest;

// The saved state of every preset, and of one that holds every module class
// no preset has, walked member by member: each number set in turn to 0, -1
// and far out both ways (+-1e9, and +-1e300 for numbers or the 64-bit ends
// for integers), the rest as saved. Each such state is refused with a reason
// that names the member, or it plays notes at both ends of the keyboard with
// the bend, the pressure, the mod wheel and every controller at both ends,
// and every sample is finite and under +12 dBFS. A number that the same
// module class holds in the same place in another preset is walked once.
TEST_F(StateRangesTest, EveryNumberOfEveryPresetAtItsExtremesIsRefusedOrPlaysFiniteAndBounded) {
    const double wallStart = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    const double processStart = processSeconds();

    // The states as the instrument saves them.
    std::vector<std::pair<std::string, std::string>> presets;
    auto* instrument = make();
    std::set<std::string> kindsSeen;
    for (const std::string& name : contentPresets()) {
        ASSERT_TRUE(load(*instrument, readFile(contentFile("presets/" + name + ".vykp")))) << name;
        presets.push_back({name, stateText(*instrument)});
        picojson::value state;
        ASSERT_TRUE(picojson::parse(state, presets.back().second).empty());
        std::vector<Member> members;
        Path path;
        collect(state, path, std::string(), std::string(), members);
        for (const Member& m : members) kindsSeen.insert(m.kind);
    }
    // One layer with every module class that no preset has, an envelope
    // for its notes first.
    std::string oscs, mods = module("@ADSR", "envelope"), fxs;
    for (const auto& kind : productModuleKinds()) {
        if (kindsSeen.count(kind.first)) continue;
        std::string& rack = kind.second == "oscs" ? oscs : kind.second == "mods" ? mods : fxs;
        if (!rack.empty()) rack += ",";
        rack += module(kind.first, "every" + std::to_string(rack.size()));
    }
    if (oscs.empty()) oscs = module("@Anlg", "everyOsc");
    ASSERT_TRUE(load(*instrument, preset(layer("every", oscs, mods, fxs, ",\"mainEnv\":\"envelope\""))))
        << instrument->getReadError();
    presets.push_back({"every other module class", stateText(*instrument)});

    std::set<std::pair<std::string, std::string>> walked;
    const std::vector<Midi> midi = everyControllerAtItsExtremes();
    int renders = 0, refusals = 0;
    for (const auto& saved : presets) {
        picojson::value state;
        ASSERT_TRUE(picojson::parse(state, saved.second).empty());
        std::vector<Member> members;
        Path path;
        collect(state, path, std::string(), std::string(), members);
        for (const Member& member : members) {
            // One module class's number in one place is walked once.
            std::string place = member.kind;
            for (const Step& step : member.path)
                if (!step.key.empty()) place += "." + step.key;
            if (!walked.insert({member.kind, place + "#" + std::to_string(member.path.back().index)}).second) continue;
            for (const picojson::value& extreme : extremesOf(member.integer)) {
                picojson::value edited = state;
                at(edited, member.path) = extreme;
                const std::string text = Corvane::Json::serialize(edited);
                const std::string where =
                    saved.first + ": " + pathText(member.path) + " = " + Corvane::Json::toStr(extreme);
                SCOPED_TRACE(where);
                if (!load(*instrument, text)) {
                    ++refusals;
                    EXPECT_NE(instrument->getReadError().find("\"" + member.name + "\""), std::string::npos)
                        << instrument->getReadError();
                    continue;
                }
                ++renders;
                const std::uint32_t silencedBefore = instrument->getSilencedBlocks();
                const Stereo out = render(*instrument, kFrames, midi, 512);
                float value = 0.0f;
                const long fault = firstFault(out, value);
                EXPECT_EQ(fault, -1) << "sample " << fault << " is " << value;
                // The ranges hold: the last line (a block that is not finite
                // is silenced) never had to act.
                EXPECT_EQ(instrument->getSilencedBlocks(), silencedBefore);
            }
        }
    }
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count() - wallStart;
    std::printf("%zu places walked, %d states played, %d refused; %.1f s of processor time, %.1f s of wall time\n",
                walked.size(), renders, refusals, processSeconds() - processStart, wall);
}

namespace {

using ProgramStateRanges = InstrumentTest;

std::string programStateOf(Vyk::VykPlugin& module) {
    picojson::value state = Corvane::Json::emptyObject();
    module.getProgramState(state, false);
    return Corvane::Json::serialize(state);
}

picojson::value parsed(const std::string& text) {
    picojson::value v;
    std::string error;
    EXPECT_TRUE(Corvane::Json::parse(v, text, error)) << error;
    return v;
}

}  // namespace

// A program state that a script or a panel preset applies to a module, or to
// a layer with its modules, holding a number out of its range deep inside:
// refused whole, naming the member and the module that holds it, and the
// module (the layer with every module under the uid it had) stays as it was
// and plays as before. The same state within range is taken.
TEST_F(ProgramStateRanges, AProgramStateWithANumberOutOfRangeLeavesTheModuleAsItWas) {
    auto* instrument = make();
    const std::string osc =
        module("@SAnlg", "osc1", ",\"pluginSettings\":{\"maxPortaTime\":100.0}" + parameters(11, {{3, 0.5}}));
    const std::string filter =
        module("@SVF", "filter", ",\"processingLevel\":0,\"pluginSettings\":{\"cutoffDezipperTime\":5.0}");
    ASSERT_TRUE(load(*instrument, preset(layer("layer1", osc, "", filter),
                                         ",\"parameters\":[1.0,\"-\",\"-\",\"-\",\"-\",\"-\",\"-\"]")))
        << instrument->getReadError();
    // Found by uid each time: a layer's program reads its modules anew.
    auto moduleOf = [&](const std::string& uid) {
        return dynamic_cast<Vyk::VykPlugin*>(instrument->getPluginsRegistry()->find(uid));
    };
    ASSERT_NE(moduleOf("osc1"), nullptr);
    const Stereo before = render(*instrument, 4800, {on(0, 60), off(2400, 60)});
    const std::string oscBefore = programStateOf(*moduleOf("osc1"));
    const std::string layerBefore = programStateOf(*moduleOf("layer1"));

    struct Case {
        const char* target;
        std::string from, to;  // the member as written, as changed
        const char* told;      // the module's uid is the one the layer's program gives it
    };
    const Case cases[] = {
        {"osc1", "\"maxPortaTime\":100.00000000", "\"maxPortaTime\":1.0e300",
         "\"maxPortaTime\" is 1e+300, outside 0 to 600000 in the module \"osc1\" (@SAnlg)"},
        {"layer1", "\"cutoffDezipperTime\":5.00000000", "\"cutoffDezipperTime\":-1.0",
         "\"cutoffDezipperTime\" is -1, outside 0 to 10000 in the module \"_1_filter\" (@SVF)"},
        {"layer1", "\"polyphony\":48", "\"polyphony\":-1",
         "\"polyphony\" is -1, outside 0 to 2147483647 in the module \"layer1\" (@VykLayer)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.told);
        std::string text = programStateOf(*moduleOf(c.target));
        const std::size_t at = text.find(c.from);
        ASSERT_NE(at, std::string::npos) << text;
        text.replace(at, c.from.size(), c.to);
        std::string refusal;
        EXPECT_FALSE(moduleOf(c.target)->applyProgramState(parsed(text), refusal));
        EXPECT_EQ(refusal, c.told);
        ASSERT_NE(moduleOf("osc1"), nullptr) << "the layer's modules keep their uids";
        ASSERT_NE(moduleOf("filter"), nullptr) << "the layer's modules keep their uids";
        EXPECT_EQ(programStateOf(*moduleOf("osc1")), oscBefore);
        EXPECT_EQ(programStateOf(*moduleOf("layer1")), layerBefore);
    }
    const Stereo after = render(*instrument, 4800, {on(0, 60), off(2400, 60)});
    EXPECT_EQ(after.left, before.left) << "the layer plays as before";

    // Within range: taken.
    std::string text = oscBefore;
    text.replace(text.find("\"maxPortaTime\":100.00000000"), 27, "\"maxPortaTime\":600000.0");
    std::string refusal;
    EXPECT_TRUE(moduleOf("osc1")->applyProgramState(parsed(text), refusal));
    EXPECT_EQ(refusal, "");
    EXPECT_NE(programStateOf(*moduleOf("osc1")).find("\"maxPortaTime\":600000.00000000"), std::string::npos);
}

namespace {

// One row of the table of ranges in docs/CONTENT.md: the module classes (by
// their "path"; none for every module), the members, the range and what a
// value past an end does.
struct DocumentedRange {
    enum class Past { Refused, NearerEnd, RefusedAboveNearerEndBelow };
    std::vector<std::string> tags;
    std::vector<std::string> members;
    double min = 0.0, max = 0.0;
    Past past = Past::Refused;
    std::string row;
};

std::vector<std::string> codeNames(const std::string& cell) {
    std::vector<std::string> names;
    for (std::size_t at = cell.find('`'); at != std::string::npos; at = cell.find('`', at)) {
        const std::size_t end = cell.find('`', at + 1);
        if (end == std::string::npos) break;
        names.push_back(cell.substr(at + 1, end - at - 1));
        at = end + 1;
    }
    return names;
}

// The first two numbers of "0.1 to 10,000 ms", "-1 (none) to 127".
bool rangeOf(const std::string& cell, double& min, double& max) {
    std::vector<double> numbers;
    std::string number;
    auto take = [&] {
        if (!number.empty() && number != "-") numbers.push_back(std::stod(number));
        number.clear();
    };
    for (const char c : cell) {
        if ((c >= '0' && c <= '9') || c == '.' || (c == '-' && number.empty())) number.push_back(c);
        else if (c != ',' || number.empty()) take();
    }
    take();
    if (numbers.size() < 2) return false;
    min = numbers[0];
    max = numbers[1];
    return true;
}

std::vector<std::string> cellsOf(const std::string& line) {
    std::vector<std::string> cells;
    std::size_t from = 1;
    for (std::size_t bar = line.find('|', from); bar != std::string::npos; bar = line.find('|', from)) {
        cells.push_back(line.substr(from, bar - from));
        from = bar + 1;
    }
    return cells;
}

std::vector<DocumentedRange> documentedRanges() {
    std::vector<DocumentedRange> ranges;
    const std::string text = readFile(sourceDir() + "/docs/CONTENT.md");
    const std::size_t table = text.find("| modules | members | range | past an end |");
    if (table == std::string::npos) return ranges;
    std::size_t at = text.find('\n', text.find('\n', table) + 1) + 1;  // past the heading and the rule
    while (at < text.size() && text[at] == '|') {
        const std::size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end - at);
        at = end == std::string::npos ? text.size() : end + 1;
        const std::vector<std::string> cells = cellsOf(line);
        DocumentedRange r;
        r.row = line;
        if (cells.size() != 4 || !rangeOf(cells[2], r.min, r.max)) {
            ADD_FAILURE() << "a row of the table of ranges that says no range: " << line;
            continue;
        }
        r.tags = codeNames(cells[0]);
        r.members = codeNames(cells[1]);
        const std::string past = cells[3].substr(1, cells[3].size() - 2);
        if (past == "refused") r.past = DocumentedRange::Past::Refused;
        else if (past == "the nearer end") r.past = DocumentedRange::Past::NearerEnd;
        else if (past == "refused above, the nearer end below") r.past = DocumentedRange::Past::RefusedAboveNearerEndBelow;
        else ADD_FAILURE() << "what a value past an end does is not one of the three: " << line;
        ranges.push_back(r);
    }
    return ranges;
}

// The place of a module class's member in a state: the member of its
// settings where the module writes it there, else beside them (the
// instrument's bend ranges, a module's preset-parameter index, which only
// some states carry); an array's first entry.
struct Place {
    Path path;
    bool array = false;
    bool written = false;  // the writer writes it: it must save back
};

bool findPlace(const picojson::value& v, Path& where, const std::string& tag, const std::string& member,
               Place& place) {
    if (v.is<picojson::object>()) {
        const picojson::value* own = Corvane::Json::find(v, "path");
        if (own && own->is<std::string>() && own->get<std::string>() == tag) {
            place.path = where;
            const picojson::value* settings = Corvane::Json::find(v, "pluginSettings");
            const picojson::value* m = nullptr;
            if (settings && (m = Corvane::Json::find(*settings, member))) {
                place.path.push_back({"pluginSettings", 0});
            } else {
                m = Corvane::Json::find(v, member);
            }
            place.path.push_back({member, 0});
            place.written = m != nullptr;
            place.array = m && m->is<picojson::array>();
            if (place.array) place.path.push_back({std::string(), 0});
            return true;
        }
        for (const auto& m : v.get<picojson::object>()) {
            where.push_back({m.first, 0});
            if (findPlace(m.second, where, tag, member, place)) return true;
            where.pop_back();
        }
    } else if (v.is<picojson::array>()) {
        const picojson::array& elements = v.get<picojson::array>();
        for (std::size_t i = 0; i < elements.size(); ++i) {
            where.push_back({std::string(), i});
            if (findPlace(elements[i], where, tag, member, place)) return true;
            where.pop_back();
        }
    }
    return false;
}

// The value at `path`, or nullptr where the state has none.
const picojson::value* lookup(const picojson::value& root, const Path& path) {
    const picojson::value* v = &root;
    for (const Step& step : path) {
        if (step.key.empty()) {
            if (!v->is<picojson::array>() || step.index >= v->get<picojson::array>().size()) return nullptr;
            v = &v->get<picojson::array>()[step.index];
        } else if (!(v = Corvane::Json::find(*v, step.key))) {
            return nullptr;
        }
    }
    return v;
}

// A number as a state may spell it: as the writer does, as a whole number
// without a decimal point, and with an exponent.
std::vector<std::string> spellingsOf(double value, bool integer) {
    char text[64];
    std::vector<std::string> spellings;
    const bool whole = value == std::floor(value) && std::fabs(value) < 1e15;
    if (whole) {
        std::snprintf(text, sizeof text, "%.0f", value);
        spellings.push_back(text);
    }
    if (!integer || whole) {
        std::snprintf(text, sizeof text, "%.8f", value);
        spellings.push_back(text);
        std::snprintf(text, sizeof text, "%.9e", value);
        spellings.push_back(text);
    }
    return spellings;
}

}  // namespace

// Every row of the table of ranges in docs/CONTENT.md, for every module
// class and member it names: the member at each end of its range and in the
// middle, spelt with and without a decimal point and with an exponent (and
// a denormal where 0 is in range), loads and saves back as written; just past each end it is refused naming
// the member, or plays as the nearer end where the table says so; a text,
// null, a boolean or an object in its place is refused naming the member.
// Each class is walked in a state of its own (a layer holding it), as the
// instrument saves it.
TEST_F(StateRangesTest, EveryDocumentedRangeHoldsAsTheTableSays) {
    const std::vector<DocumentedRange> ranges = documentedRanges();
    ASSERT_GE(ranges.size(), 30u) << "the table of ranges in docs/CONTENT.md";
    const std::map<std::string, std::string> kinds = productModuleKinds();
    auto* instrument = make();

    // The saved state of a layer holding the class (and an oscillator, and
    // an envelope for its notes).
    std::map<std::string, picojson::value> stateOf;
    auto baseState = [&](const std::string& tag) -> const picojson::value& {
        auto found = stateOf.find(tag);
        if (found != stateOf.end()) return found->second;
        const auto kind = kinds.find(tag);
        const std::string rack = kind == kinds.end() ? std::string() : kind->second;
        std::string oscs = module("@SAnlg", "osc"), mods = module("@ADSR", "envelope"), fxs;
        if (rack == "oscs") oscs = module(tag, "walked");
        if (rack == "mods" && tag != "@ADSR") mods += "," + module(tag, "walked");
        if (rack == "fxs") fxs = module(tag, "walked");
        EXPECT_TRUE(load(*instrument, preset(layer("layer1", oscs, mods, fxs, ",\"mainEnv\":\"envelope\""))))
            << tag << ": " << instrument->getReadError();
        picojson::value state;
        EXPECT_TRUE(picojson::parse(state, stateText(*instrument)).empty());
        return stateOf[tag] = state;
    };

    int walked = 0;
    for (const DocumentedRange& range : ranges) {
        SCOPED_TRACE(range.row);
        std::vector<std::string> tags = range.tags;
        if (tags.empty())
            for (const auto& kind : kinds) tags.push_back(kind.first);
        ASSERT_FALSE(range.members.empty());
        for (const std::string& tag : tags) {
            const picojson::value& base = baseState(tag);
            for (const std::string& member : range.members) {
                SCOPED_TRACE(tag + " " + member);
                Place place;
                Path where;
                // A class that a bare entry does not build (the effect
                // group, which wants members) counts only where it is named.
                const bool found = findPlace(base, where, tag, member, place);
                if (!found && range.tags.empty()) continue;
                ASSERT_TRUE(found) << "no module " << tag << " in its state";
                // An integer member is saved as one.
                bool integer = false;
                if (place.written) {
                    picojson::value copy = base;
                    integer = Corvane::Json::isInteger(at(copy, place.path));
                }
                ++walked;
                // Loads `spelt` in the member's place: whether it was taken,
                // and the number it saves back as (NaN when not written).
                auto loadWith = [&](const std::string& spelt, double& saved) {
                    picojson::value edited = base;
                    at(edited, place.path) = picojson::value();  // a mark the text of `spelt` replaces
                    std::string text = Corvane::Json::serialize(edited);
                    const std::size_t mark = text.find("null");
                    text.replace(mark, 4, spelt);
                    saved = std::nan("");
                    if (!load(*instrument, text)) return false;
                    if (!place.written) return true;
                    picojson::value after;
                    EXPECT_TRUE(picojson::parse(after, stateText(*instrument)).empty());
                    const picojson::value* kept = lookup(after, place.path);
                    EXPECT_TRUE(kept && Corvane::Json::numberOf(*kept, saved))
                        << spelt << ": not saved at " << pathText(place.path);
                    return true;
                };
                auto expectRefused = [&](const std::string& spelt) {
                    double saved = 0.0;
                    EXPECT_FALSE(loadWith(spelt, saved)) << spelt << " was taken";
                    EXPECT_NE(instrument->getReadError().find("\"" + member + "\""), std::string::npos)
                        << spelt << ": " << instrument->getReadError();
                };
                auto expectSaved = [&](const std::string& spelt, double expected) {
                    double saved = 0.0;
                    ASSERT_TRUE(loadWith(spelt, saved)) << spelt << ": " << instrument->getReadError();
                    if (place.written)
                        EXPECT_NEAR(saved, expected, 1e-6 * std::max(1.0, std::fabs(expected))) << spelt;
                };

                // Whole between whole ends, so that it is spelt without a
                // decimal point too.
                const bool wholeEnds = range.min == std::floor(range.min) && range.max == std::floor(range.max);
                const double middle = wholeEnds ? std::floor((range.min + range.max) / 2) : (range.min + range.max) / 2;
                for (const double value : {range.min, middle, range.max})
                    for (const std::string& spelt : spellingsOf(value, integer)) expectSaved(spelt, value);
                // A number too small for the text form to tell from 0 (a
                // denormal): read as it is, and saved as 0.
                if (place.written && !integer && range.min == 0.0) expectSaved("1e-310", 0.0);

                const double step = integer ? 1.0 : std::max(0.01, 0.01 * (range.max - range.min));
                const std::string below = spellingsOf(range.min - step, integer).back();
                const std::string above = spellingsOf(range.max + step, integer).back();
                switch (range.past) {
                    case DocumentedRange::Past::Refused:
                        expectRefused(below);
                        expectRefused(above);
                        break;
                    case DocumentedRange::Past::NearerEnd:
                        expectSaved(below, range.min);
                        expectSaved(above, range.max);
                        break;
                    case DocumentedRange::Past::RefusedAboveNearerEndBelow:
                        expectSaved(below, range.min);
                        expectRefused(above);
                        break;
                }
                for (const char* wrong : {"\"5\"", "null", "true", "{}"}) expectRefused(wrong);
            }
        }
    }
    std::printf("%d members of %zu rows walked\n", walked, ranges.size());
}
