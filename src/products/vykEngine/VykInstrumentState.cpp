// The instrument's state, which is the preset format of the system (".vykp"
// files, quick slots, the host chunk); preset loading, quick slots, partial
// loads and the swap between the primary instrument and a spare.
//
// State keys (a JSON object; keys of another JSON type count as missing):
//   "uid", "pluginName", "path", "bypassed", "instanceName", "programName",
//   "parameters"       the internal plug-in's keys; "path" must be
//                      "@VykInstrument" and "uid" a text, or the state is
//                      refused before anything changes
//   "pluginVersion"      integer  written: the description's vendor version
//   "patchFormatVersion" integer  default 1; older ones raise one
//                                 updateCurrentPatchToVersion per version
//   "pitchBendRangeUp", "pitchBendRangeDown"  integers; read only:
//                      "pitchBendRange" for both; else the description's
//   "stash"            text
//   "layers", "mods", "midiPlayers"  arrays of rack entries
//   "fxs"              the instrument effects ({"a": [...]} or an array)
//   "fxBuses"          array of bus objects; read only: "effectBuses"
//                      (arrays of effect entries, with bus sends added to
//                      every layer), which wins when both are present
//   "tags"             array of texts (always written)
//   "comments"         text (written when not empty)
//   "templateVersion"  text, default "0"; checked against the description's
//                      "compatibleTemplateVersions"
//   "internalPresetPath"  text, read only: the state is that preset of a
//                      content (nothing else is read)

#include "src/products/vykEngine/VykInstrument.h"

#include "src/products/vykEngine/OscsStack.h"
#include "src/products/vykEngine/RemoteFiles.h"
#include "src/products/vykEngine/ScriptApiSupport.h"
#include "src/products/vykEngine/StateRanges.h"
#include "src/products/vykEngine/StateScripts.h"
#include "src/products/vykEngine/VykEffect.h"
#include "src/products/vykEngine/VykExpansion.h"
#include "src/products/vykEngine/VykKeys.h"
#include "src/products/vykEngine/VykMidiPlayer.h"
#include "src/products/vykEngine/VykModulator.h"
#include "src/products/vykEngine/VykProject.h"
#include "src/products/vykEngine/VykProjectParameters.h"
#include "src/products/vykEngine/effects/BusSendEffect.h"
#include "src/products/vykEngine/effects/ParallelEffectChain.h"
#include "src/products/vykEngine/effects/fftConvolverEffect/ConvolverEffect.h"
#include "src/products/vykEngine/sampler/SamplerEngine.h"
#include "src/products/vykEngine/filesystem/FileSystem.h"
#include "src/vstkit/Configuration.h"
#include "src/vstkit/PluginDescription.h"
#include "src/vstkit/VstPlugin.h"
#include "xplatform/CrossPlatform.h"

#include "patterns/CaughtFailure.h"
#include "platform/vstgui/runloop.h"
#include "patterns/Json.h"

#include <Poco/Delegate.h>
#include <Poco/PriorityDelegate.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <optional>
#include <utility>

namespace Vyk {

const char* const VykInstrument::kPluginVersionKey = "pluginVersion";
const char* const VykInstrument::kPatchFormatVersionKey = "patchFormatVersion";
const char* const VykInstrument::kPitchBendRangeUpKey = "pitchBendRangeUp";
const char* const VykInstrument::kPitchBendRangeDownKey = "pitchBendRangeDown";
const char* const VykInstrument::kPitchBendRangeKey = "pitchBendRange";
const char* const VykInstrument::kStashKey = "stash";
const char* const VykInstrument::kLayersKey = "layers";
const char* const VykInstrument::kFxsKey = "fxs";
const char* const VykInstrument::kModsKey = "mods";
const char* const VykInstrument::kMidiPlayersKey = "midiPlayers";
const char* const VykInstrument::kFxBusesKey = "fxBuses";
const char* const VykInstrument::kEffectBusesKey = "effectBuses";
const char* const VykInstrument::kTagsKey = "tags";
const char* const VykInstrument::kCommentsKey = "comments";
const char* const VykInstrument::kTemplateVersionKey = "templateVersion";
const char* const VykInstrument::kInternalPresetPathKey = "internalPresetPath";
const char* const VykInstrument::kIncompatiblePresetMessage = "This preset is not compatible with this plugin version";

namespace {

const char* const kErrorTitle = "Error";

// The wait cursor around a whole-state read or write; false also when the
// work throws.
class WaitCursor {
public:
    explicit WaitCursor(Corvane::LocalEvents* hub) : hub(hub) {
        if (hub) hub->setWaitCursorRequested.notify(nullptr, true);
    }
    ~WaitCursor() {
        if (!hub) return;
        try {
            hub->setWaitCursorRequested.notify(nullptr, false);
        } catch (...) {
            Corvane::logCaughtFailure("Ending the wait cursor of a state read or write");
        }
    }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;

private:
    Corvane::LocalEvents* hub;
};

// The layer event and the structure event are off while a load rebuilds
// the instrument, and on again however the load ends.
class StructureEventsOff {
public:
    explicit StructureEventsOff(PluginEvents* hub) : hub(hub) {
        if (!hub) return;
        hub->layerNotification.disable();
        hub->instrumentStructureChanged.disable();
    }
    ~StructureEventsOff() { enable(); }
    void enable() {
        if (!hub) return;
        hub->layerNotification.enable();
        hub->instrumentStructureChanged.enable();
        hub = nullptr;
    }
    StructureEventsOff(const StructureEventsOff&) = delete;
    StructureEventsOff& operator=(const StructureEventsOff&) = delete;

private:
    PluginEvents* hub;
};

void measure(const picojson::value& value, VykInstrument::Counts& size, int depth) {
    if (depth > 256) return;  // deeper than the parser lets through
    if (value.is<picojson::array>()) {
        for (const picojson::value& element : value.get<picojson::array>()) measure(element, size, depth + 1);
    } else if (value.is<picojson::object>()) {
        for (const auto& member : value.get<picojson::object>()) {
            if (member.first == "path" && member.second.is<std::string>()) {
                ++size.modules;
                if (member.second.get<std::string>() == ConvolverEffect::_pluginInfo.tag) ++size.convolvers;
            }
            if (member.first == "links" && member.second.is<picojson::array>())
                size.links += member.second.get<picojson::array>().size();
            if (member.first == Sampler::Engine::kMultisampleStateKey)
                if (const picojson::value* regions = Corvane::Json::find(member.second, "r"))
                    if (regions->is<picojson::array>()) size.regions += regions->get<picojson::array>().size();
            measure(member.second, size, depth + 1);
        }
    }
}

// A layer has its oscillator settings module whether its entry names one
// or not: counted once either way (measure counted the one named).
void countLayerSettingsModule(const picojson::value& layer, VykInstrument::Counts& size) {
    const picojson::value* settings = Corvane::Json::find(layer, VykLayer::kOscGlobalParametersKey);
    const bool named = settings && settings->is<picojson::object>() && Corvane::Json::has(*settings, "path") &&
                       Corvane::Json::find(*settings, "path")->is<std::string>();
    if (!named) ++size.modules;
}

std::size_t arraySize(const picojson::value& state, const char* key) {
    const picojson::value* member = Corvane::Json::find(state, key);
    return member && member->is<picojson::array>() ? member->get<picojson::array>().size() : 0;
}

// The megabytes or kilobytes of a bound, for messages.
std::string bytesText(std::size_t bytes) {
    if (bytes >= (std::size_t(1) << 20) && bytes % (std::size_t(1) << 20) == 0)
        return std::to_string(bytes >> 20) + " MB";
    if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes >> 10) + " KB";
    return std::to_string(bytes) + " bytes";
}

// Why a state's texts are past their bounds (stateTextBytes), or empty.
std::string overTexts(const picojson::value& state) {
    std::string longName;
    const std::size_t texts = VykInstrument::stateTextBytes(state, &longName);
    if (!longName.empty())
        return "it has a name of " + std::to_string(longName.size()) + " bytes (a name holds at most " +
               bytesText(VykInstrument::kMaxNameBytes) + ")";
    if (texts > VykInstrument::kMaxTextBytes)
        return "its texts take " + std::to_string(texts) + " bytes (at most " +
               bytesText(VykInstrument::kMaxTextBytes) + " together)";
    return std::string();
}

// Why a state asks for more than an instrument may hold, or empty.
std::string oversize(const picojson::value& state) {
    const auto tooMany = [](std::size_t limit, const char* what) {
        return "it asks for more than " + std::to_string(limit) + " " + what;
    };
    if (arraySize(state, VykInstrument::kLayersKey) > VykInstrument::kMaxLayers)
        return tooMany(VykInstrument::kMaxLayers, "layers");
    if (std::max(arraySize(state, VykInstrument::kFxBusesKey), arraySize(state, VykInstrument::kEffectBusesKey)) >
        VykInstrument::kMaxBuses)
        return tooMany(VykInstrument::kMaxBuses, "effect buses");
    const VykInstrument::Counts size = VykInstrument::countsOf(state);
    if (size.modules > VykInstrument::kMaxModules) return tooMany(VykInstrument::kMaxModules, "modules");
    if (size.links > VykInstrument::kMaxLinks) return tooMany(VykInstrument::kMaxLinks, "modulation links");
    if (size.regions > VykInstrument::kMaxRegions) return tooMany(VykInstrument::kMaxRegions, "regions of samplers' own");
    if (size.convolvers > VykInstrument::kMaxConvolvers)
        return tooMany(VykInstrument::kMaxConvolvers, "convolution reverbs");
    return overTexts(state);
}

// The most characters a number of a state is written in: more than the
// writer ever writes (a double in fixed notation with its 8 decimals, at
// most 319), and few enough that reading one costs nothing (the parser's
// conversion takes time linear in its digits: 180 ms for 16 MB of them).
constexpr std::size_t kMaxNumberChars = 512;

// What the first pass over a JSON text counts, and the most of each it
// lets through (no bound: SIZE_MAX).
struct TextBounds {
    std::size_t values, modules, layers;
    // The texts stateTextBytes counts, together, and each name.
    std::size_t texts = SIZE_MAX, name = SIZE_MAX;
};

// The bytes one text of a JSON text takes once read (as UTF-8) and as the
// writer writes it again (VykInstrument::savedTextBytes), from its first
// character after the quote to the closing quote (`p` left on it, or at
// `end`), counting no further than past `stopRead` read bytes or
// `stopSaved` saved ones (besides the quotes). The escapes are
// read as the parser reads them; what the parser refuses is left to it.
struct TextSize {
    std::size_t read = 0, saved = 2;
};
std::size_t savedBytesOf(unsigned long c) {
    if (c == '"' || c == '\\' || c == '/' || c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t') return 2;
    if (c < 0x20 || c == 0x7f) return 6;
    return 1;
}
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
long hex4(const char* p, const char* end) {
    if (end - p < 4) return -1;
    long value = 0;
    for (int i = 0; i < 4; ++i) {
        const int d = hexDigit(p[i]);
        if (d < 0) return -1;
        value = value * 16 + d;
    }
    return value;
}
TextSize measureText(const char*& p, const char* end, std::size_t stopRead, std::size_t stopSaved) {
    TextSize size;
    while (p < end && size.read <= stopRead && size.saved - 2 <= stopSaved) {
        // A run of characters that read and write as themselves.
        const char* run = p;
        const char* const runEnd = p + std::min<std::size_t>(static_cast<std::size_t>(end - p), 4096);
        while (run < runEnd) {
            const unsigned char c = static_cast<unsigned char>(*run);
            if (c < 0x20 || c == '"' || c == '\\' || c == '/' || c == 0x7f) break;
            ++run;
        }
        if (run != p) {
            size.read += static_cast<std::size_t>(run - p);
            size.saved += static_cast<std::size_t>(run - p);
            p = run;
            continue;
        }
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '"') break;
        if (c != '\\') {
            ++size.read;
            size.saved += savedBytesOf(c);
            ++p;
            continue;
        }
        if (p + 1 >= end) {
            p = end;
            break;
        }
        const char e = p[1];
        if (e != 'u') {
            const char named = e == 'b' ? '\b' : e == 'f' ? '\f' : e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e;
            ++size.read;
            size.saved += savedBytesOf(static_cast<unsigned char>(named));
            p += 2;
            continue;
        }
        const long unit = hex4(p + 2, end);
        if (unit < 0) {  // broken: the parser says where
            p += 2;
            continue;
        }
        p += 6;
        std::size_t bytes = unit < 0x80 ? 1 : unit < 0x800 ? 2 : 3;
        if (unit >= 0xd800 && unit <= 0xdbff && end - p >= 6 && p[0] == '\\' && p[1] == 'u') {
            const long low = hex4(p + 2, end);
            if (low >= 0xdc00 && low <= 0xdfff) {
                bytes = 4;
                p += 6;
            }
        }
        size.read += bytes;
        size.saved += unit < 0x80 ? savedBytesOf(static_cast<unsigned long>(unit)) : bytes;
    }
    return size;
}

// Moves `p` from a text's first character to its closing quote (or `end`)
// without reading it.
void skipText(const char*& p, const char* end) {
    const char* const start = p;
    for (;;) {
        const void* found = std::memchr(p, '"', static_cast<std::size_t>(end - p));
        if (!found) {
            p = end;
            return;
        }
        const char* quote = static_cast<const char*>(found);
        std::size_t backslashes = 0;
        while (quote - backslashes > start && quote[-1 - std::ptrdiff_t(backslashes)] == '\\') ++backslashes;
        if (backslashes % 2 == 0) {
            p = quote;
            return;
        }
        p = quote + 1;
    }
}

// Why a JSON text asks for more than `bounds` let through, or empty: one
// pass over its characters that counts without building anything. It
// counts every JSON value, every "path" member (a module), the entries of
// the top-level "layers" array, the texts that stateTextBytes counts (in
// the bytes the writer gives them) and each name among them, and the
// bytes of every "js" text (a module's script, at most
// kMaxStateScriptBytes) and the characters of each number (at most
// kMaxNumberChars); it stops at the first count past its bound, so
// that a refusal costs no more than the pass up to there. What a text
// holds is not counted as values; a text that is not JSON is left to the
// parser, which says where it is broken.
std::string overCounts(const std::string& text, const TextBounds& bounds) {
    const auto tooMany = [](std::size_t limit, const char* what) {
        return "it asks for more than " + std::to_string(limit) + " " + what;
    };
    std::size_t values = 0, modules = 0, layers = 0, texts = 0;
    // What the member name just read asks of the value that follows it.
    enum class Key { Other, Name, Text, AllTexts, Script, Layers };
    // Each open container: whether every text inside it counts (the
    // value of "tags", "pluginSettings" or "customOutputs", and all it
    // holds).
    std::vector<bool> allTexts;
    // The depth of the top-level "layers" array while inside it (0: not in
    // it).
    std::size_t layersDepth = 0;
    Key key = Key::Other;
    const char* p = text.data();
    const char* const end = p + text.size();
    const auto countValue = [&] {
        ++values;
        if (layersDepth != 0 && allTexts.size() == layersDepth) ++layers;
    };
    const auto keyOf = [&](const char* start, std::size_t length) {
        const auto is = [&](const char* word) {
            return length == std::strlen(word) && std::memcmp(start, word, length) == 0;
        };
        if (is("path")) ++modules;
        if (allTexts.size() == 1 && is(VykInstrument::kLayersKey)) return Key::Layers;
        if (is("uid") || is("instanceName") || is("programName")) return Key::Name;
        if (is(VykInstrument::kStashKey) || is(VykInstrument::kCommentsKey)) return Key::Text;
        if (is(VykInstrument::kTagsKey) || is(key_pluginSettings.c_str()) ||
            is(VykModulator::kCustomOutputsKey.c_str()))
            return Key::AllTexts;
        if (is(key_js.c_str())) return Key::Script;
        return Key::Other;
    };
    while (p < end) {
        const char c = *p;
        if (c == '"') {
            const char* const start = ++p;
            const bool inAll = !allTexts.empty() && allTexts.back();
            // The texts that count are measured (no further than a count
            // past its bound); every other is passed by.
            const bool name = !inAll && key == Key::Name;
            const bool script = !inAll && key == Key::Script;
            const bool counted = inAll || name || key == Key::Text;
            TextSize size;
            const char* afterText = p;
            if (counted || script) {
                const std::size_t textsRoom = bounds.texts - std::min(bounds.texts, texts);
                size = measureText(afterText, end, script ? kMaxStateScriptBytes : name ? bounds.name : SIZE_MAX,
                                   script ? SIZE_MAX : textsRoom);
                // A text measured only as far as its bound is passed by.
                if (afterText < end && *afterText != '"') skipText(afterText, end);
            } else {
                skipText(afterText, end);
            }
            const std::size_t length = static_cast<std::size_t>(afterText - start);
            p = afterText < end ? afterText + 1 : end;
            const char* q = p;
            while (q < end && (*q == ' ' || *q == '\t' || *q == '\r' || *q == '\n')) ++q;
            if (q < end && *q == ':') {
                // A member's name.
                key = keyOf(start, length);
                p = q + 1;
                continue;
            }
            countValue();
            key = Key::Other;
            if (name && size.read > bounds.name)
                return "it has a name of more than " + std::to_string(bounds.name) + " bytes (a name holds at most " +
                       bytesText(bounds.name) + ")";
            if (script && size.read > kMaxStateScriptBytes)
                return "it has a script of more than " + std::to_string(kMaxStateScriptBytes) +
                       " bytes (a module's script holds at most " + bytesText(kMaxStateScriptBytes) +
                       ", as much as eval compiles)";
            if (counted) texts += size.saved;
            if (texts > bounds.texts)
                return "its texts take more than " + std::to_string(bounds.texts) + " bytes (at most " +
                       bytesText(bounds.texts) + " together)";
        } else if (c == '{' || c == '[') {
            countValue();
            const bool inAll = (!allTexts.empty() && allTexts.back()) || key == Key::AllTexts;
            allTexts.push_back(inAll);
            if (c == '[' && key == Key::Layers) layersDepth = allTexts.size();
            key = Key::Other;
            ++p;
        } else if (c == '}' || c == ']') {
            if (allTexts.size() == layersDepth) layersDepth = 0;
            if (!allTexts.empty()) allTexts.pop_back();
            key = Key::Other;
            ++p;
        } else if (c == '-' || (c >= '0' && c <= '9') || c == 't' || c == 'f' || c == 'n') {
            countValue();
            key = Key::Other;
            const char* const start = p;
            while (p < end && *p != ',' && *p != '}' && *p != ']' && *p != ' ' && *p != '\n' && *p != '\t' &&
                   *p != '\r' && p - start <= std::ptrdiff_t(kMaxNumberChars))
                ++p;
            if (p - start > std::ptrdiff_t(kMaxNumberChars))
                return "it has a number written in more than " + std::to_string(kMaxNumberChars) + " characters";
        } else {
            ++p;
        }
        if (values > bounds.values) return tooMany(bounds.values, "values");
        if (modules > bounds.modules) return tooMany(bounds.modules, "modules");
        if (layers > bounds.layers) return tooMany(bounds.layers, "layers");
    }
    return std::string();
}

// Why a state text asks for more than an instrument may hold, or empty: its
// size, then its counts (overCounts).
std::string oversizeText(const std::string& text) {
    if (text.size() > VykInstrument::kMaxStateBytes)
        return "it is larger than " + std::to_string(VykInstrument::kMaxStateBytes >> 20) + " MB";
    TextBounds bounds{VykInstrument::kMaxStateValues, VykInstrument::kMaxModules, VykInstrument::kMaxLayers};
    bounds.texts = VykInstrument::kMaxTextBytes;
    bounds.name = VykInstrument::kMaxNameBytes;
    return overCounts(text, bounds);
}


std::string presetFileNameOf(const std::string& programName) {
    return VykProject::cleanPresetName(programName) + ".vykp";
}

}  // namespace

// --- Bounds of what is written ------------------------------------------------------------------

namespace {

// Whole instrument states being read on this thread.
thread_local int wholeStateReads = 0;

// The bytes of state texts parsed whole on this thread.
thread_local std::size_t stateBytesParsed = 0;

struct WholeStateRead {
    WholeStateRead() noexcept { ++wholeStateReads; }
    ~WholeStateRead() { --wholeStateReads; }
    WholeStateRead(const WholeStateRead&) = delete;
    WholeStateRead& operator=(const WholeStateRead&) = delete;
};

}  // namespace

std::string VykInstrument::unreadableBecause(const std::string& text) {
    std::string why = oversizeText(text);
    if (!why.empty()) return why;
    picojson::value state;
    std::string error;
    stateBytesParsed += text.size();
    if (!Corvane::Json::parse(state, text, error)) return "it is not valid JSON";
    return oversize(state);
}

std::size_t VykInstrument::stateBytesParsedOnThisThread() noexcept { return stateBytesParsed; }

std::size_t VykInstrument::savedTextBytes(const std::string& text) {
    // As the JSON writer escapes: a quote, a backslash, a slash and the
    // named controls take two characters, other controls six.
    std::size_t bytes = 2;
    for (const char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\' || c == '/' || c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t')
            bytes += 2;
        else if (u < 0x20 || u == 0x7f)
            bytes += 6;
        else
            bytes += 1;
    }
    return bytes;
}

namespace {

bool isNameKey(const std::string& key) { return key == "uid" || key == "instanceName" || key == "programName"; }

// Every text of `value`, at any depth.
std::size_t allTexts(const picojson::value& value, int depth) {
    if (depth > 256) return 0;  // deeper than the parser lets through
    if (value.is<std::string>()) return VykInstrument::savedTextBytes(value.get<std::string>());
    std::size_t bytes = 0;
    if (value.is<picojson::array>())
        for (const picojson::value& element : value.get<picojson::array>()) bytes += allTexts(element, depth + 1);
    else if (value.is<picojson::object>())
        for (const auto& member : value.get<picojson::object>()) bytes += allTexts(member.second, depth + 1);
    return bytes;
}

std::size_t countedTexts(const picojson::value& value, int depth, std::string* longName) {
    if (depth > 256) return 0;
    std::size_t bytes = 0;
    if (value.is<picojson::array>()) {
        for (const picojson::value& element : value.get<picojson::array>())
            bytes += countedTexts(element, depth + 1, longName);
    } else if (value.is<picojson::object>()) {
        for (const auto& member : value.get<picojson::object>()) {
            const std::string& key = member.first;
            const picojson::value& v = member.second;
            if (v.is<std::string>()) {
                const std::string& text = v.get<std::string>();
                if (isNameKey(key)) {
                    if (longName && longName->empty() && text.size() > VykInstrument::kMaxNameBytes) *longName = text;
                    bytes += VykInstrument::savedTextBytes(text);
                } else if (key == VykInstrument::kStashKey || key == VykInstrument::kCommentsKey) {
                    bytes += VykInstrument::savedTextBytes(text);
                }
            } else if (key == VykInstrument::kTagsKey || key == key_pluginSettings ||
                       key == VykModulator::kCustomOutputsKey) {
                bytes += allTexts(v, depth + 1);
            } else {
                bytes += countedTexts(v, depth + 1, longName);
            }
        }
    }
    return bytes;
}

}  // namespace

std::size_t VykInstrument::stateTextBytes(const picojson::value& state, std::string* longName) {
    if (longName) longName->clear();
    return countedTexts(state, 0, longName);
}

std::size_t VykInstrument::textBytes() const {
    std::size_t bytes = savedTextBytes(getUID()) + savedTextBytes(getInstanceName()) +
                        savedTextBytes(getProgramName()) + savedTextBytes(stash) + savedTextBytes(comments);
    for (const std::string& tag : tags) bytes += savedTextBytes(tag);
    forEachModule([&](const VykPlugin& module) { bytes += module.savedTextBytes(); });
    return bytes;
}

std::size_t VykInstrument::linkCount() const { return counts().links; }

VykInstrument::Counts VykInstrument::countsOf(const picojson::value& state) {
    Counts size;
    measure(state, size, 0);
    const picojson::value* layerEntries = Corvane::Json::find(state, kLayersKey);
    if (!layerEntries || !layerEntries->is<picojson::array>()) return size;
    // Every entry the layer rack builds (one with a "path" and a "uid") is a
    // layer, whatever class its "path" names.
    std::size_t layerCount = 0;
    for (const picojson::value& layer : layerEntries->get<picojson::array>()) {
        std::string path, uid;
        if (!Corvane::Json::read(layer, "path", path) || !Corvane::Json::read(layer, "uid", uid)) continue;
        ++layerCount;
        countLayerSettingsModule(layer, size);
    }
    // Legacy buses give every layer a bus send each.
    if (const picojson::value* legacy = Corvane::Json::find(state, kEffectBusesKey))
        if (legacy->is<picojson::array>())
            for (const picojson::value& bus : legacy->get<picojson::array>())
                if (bus.is<picojson::array>() && !bus.get<picojson::array>().empty()) size.modules += layerCount;
    return size;
}

namespace {

// Calls `f` for `module` and for what it holds, as its state writes them:
// its feedback module; a group's members; a layer's oscillator settings
// module, oscillators, effects, modulators and MIDI players; and theirs.
template <class F>
void visit(const VykPlugin& module, F& f, int depth) {
    if (depth > 256) return;  // deeper than a state's parser lets through
    f(module);
    const auto each = [&](const auto& rack) {
        for (const VykPlugin* held : rack.units()) visit(*held, f, depth + 1);
    };
    if (const VykPlugin* feedback = module.getCustomFeedbackPlugin()) visit(*feedback, f, depth + 1);
    if (const auto* group = dynamic_cast<const ParallelEffectChain*>(&module)) {
        each(group->getEffectsStack());
        each(group->getModulatorsStack());
    } else if (const auto* layer = dynamic_cast<const VykLayer*>(&module)) {
        if (const VykPlugin* settings = layer->getGlobalOscParameters()) visit(*settings, f, depth + 1);
        each(layer->getOscillators());
        each(layer->getEffectsUiStack());
        each(layer->getModulatorsUiStack());
        each(layer->getMidiPlayers());
    }
}

void add(const VykPlugin& module, VykInstrument::Counts& counts) {
    ++counts.modules;
    if (module.getPluginInfo().tag == ConvolverEffect::_pluginInfo.tag) ++counts.convolvers;
    if (const auto* modulator = dynamic_cast<const VykModulator*>(&module)) counts.links += modulator->linkCount();
    if (const auto* sampler = dynamic_cast<const Sampler::Engine*>(&module))
        counts.regions += sampler->savedRegionCount();
}

}  // namespace

template <class F>
void VykInstrument::forEachModule(F&& f) const {
    const auto each = [&](const auto& rack) {
        for (const VykPlugin* module : rack.units()) visit(*module, f, 1);
    };
    each(*layers);
    each(effects);
    each(globalModulators);
    each(midiPlayers);
    Corvane::Mutex::ScopedLock guard(buses.getLock());
    for (int i = 0; const EffectsBus* bus = buses.getBus(i); ++i) each(*bus);
}

VykInstrument::Counts VykInstrument::counts() const {
    Counts counts;
    counts.modules = 1;  // the instrument
    forEachModule([&](const VykPlugin& module) { add(module, counts); });
    return counts;
}

VykInstrument::Counts VykInstrument::countsOf(const VykPlugin& module) {
    Counts counts;
    const auto adding = [&](const VykPlugin& held) { add(held, counts); };
    visit(module, adding, 0);
    return counts;
}

std::string VykInstrument::refuseStructure(const VykInstrument* instrument, const VykPlugin& module,
                                           const picojson::value& state) {
    if (!instrument) return std::string();
    Counts brought = countsOf(state);
    // The module itself, whether the entry names its class or not; a
    // layer's oscillator settings module.
    std::string path;
    if (!Corvane::Json::read(state, "path", path)) ++brought.modules;
    if (dynamic_cast<const VykLayer*>(&module)) countLayerSettingsModule(state, brought);
    const Counts now = instrument->counts();
    const Counts held = countsOf(module);
    const auto after = [](std::size_t all, std::size_t replaced, std::size_t added) {
        return (all > replaced ? all - replaced : 0) + added;
    };
    const auto tooMany = [&](std::size_t count, std::size_t bound, const char* what) {
        return "A program state for the module \"" + module.getUID() + "\" was refused: the preset would hold " +
               std::to_string(count) + " " + what + " (at most " + std::to_string(bound) +
               "), so that it could not be saved and read again. Nothing of it was applied.";
    };
    const std::size_t modules = after(now.modules, held.modules, brought.modules);
    if (modules > kMaxModules) return tooMany(modules, kMaxModules, "modules");
    const std::size_t links = after(now.links, held.links, brought.links);
    if (links > kMaxLinks) return tooMany(links, kMaxLinks, "modulation links");
    const std::size_t regions = after(now.regions, held.regions, brought.regions);
    if (regions > kMaxRegions) return tooMany(regions, kMaxRegions, "regions of samplers' own");
    const std::size_t convolvers = after(now.convolvers, held.convolvers, brought.convolvers);
    if (convolvers > kMaxConvolvers) return tooMany(convolvers, kMaxConvolvers, "convolution reverbs");
    return std::string();
}

std::string VykInstrument::refuseText(const VykInstrument* instrument, const std::string& what, std::size_t current,
                                      std::size_t wanted) {
    if (wanted <= current) return std::string();
    const std::size_t others = instrument ? instrument->textBytes() : current;
    const std::size_t total = (others > current ? others - current : 0) + wanted;
    if (total <= kMaxTextBytes) return std::string();
    return what + " of " + std::to_string(wanted) +
           " bytes was refused: the texts of one preset (its names, stashes, settings and program states) hold "
           "at most " +
           bytesText(kMaxTextBytes) + " together, so that the preset can be saved and read again. It stays as it was.";
}

std::string VykInstrument::refuseName(const VykInstrument* instrument, const std::string& current,
                                      const std::string& name) {
    if (name.size() > kMaxNameBytes)
        return "A name of " + std::to_string(name.size()) + " bytes was refused: a name holds at most " +
               bytesText(kMaxNameBytes) + ". It stays as it was.";
    return refuseText(instrument, "A name", savedTextBytes(current), savedTextBytes(name));
}

std::string VykInstrument::refuseRename(const VykInstrument* instrument, const VykPlugin& module,
                                       const std::string& uid) {
    // The uids that change, old and new.
    std::vector<std::pair<std::string, std::string>> renamed{{module.getUID(), uid}};
    if (const auto* layer = dynamic_cast<const VykLayer*>(&module))
        if (const VykPlugin* settings = layer->getGlobalOscParameters())
            renamed.emplace_back(settings->getUID(), VykLayer::LayerGlobalOscParameters::uidFor(uid));
    if (uid.size() > kMaxNameBytes) return refuseName(instrument, module.getUID(), uid);
    // Each in the module and in every link that names it.
    std::size_t current = 0, wanted = 0;
    for (const auto& names : renamed) {
        std::size_t naming = 1;
        if (instrument)
            instrument->forEachModule([&](const VykPlugin& held) {
                if (const auto* modulator = dynamic_cast<const VykModulator*>(&held))
                    naming += modulator->linksNaming(names.first);
            });
        current += naming * savedTextBytes(names.first);
        wanted += naming * savedTextBytes(names.second);
    }
    return refuseText(instrument, "A name", current, wanted);
}

std::string VykInstrument::refuseProgramState(const VykInstrument* instrument, const picojson::value& state,
                                              std::size_t current) {
    std::string longName;
    const std::size_t wanted = stateTextBytes(state, &longName);
    if (!longName.empty())
        return "A module state was refused: it has a name of " + std::to_string(longName.size()) +
               " bytes (a name holds at most " + bytesText(kMaxNameBytes) + "). The module stays as it was.";
    return refuseText(instrument, "A module state whose texts take", current, wanted);
}

std::string VykInstrument::refuseEntryText(const std::string& what, const std::string& text, std::size_t maxBytes) {
    if (text.size() > maxBytes)
        return what + " of " + std::to_string(text.size()) + " bytes was refused: it holds at most " +
               bytesText(maxBytes) + ". Nothing of it was applied.";
    const std::string tooMany = overCounts(text, TextBounds{kMaxProgramStateValues, kMaxModules, kMaxLayers});
    if (!tooMany.empty()) return what + " was refused: " + tooMany + ". Nothing of it was applied.";
    return std::string();
}

bool VykInstrument::readingWholeState() { return wholeStateReads > 0; }

std::string VykInstrument::setStash(const std::string& text) {
    std::string refused = refuseText(this, "A stash", savedTextBytes(stash), savedTextBytes(text));
    if (refused.empty()) stash = text;
    return refused;
}

void VykInstrument::setPitchBendRanges(int up, int down) {
    Corvane::Json::checkInRange(kPitchBendRangeUpKey, static_cast<long long>(up), 0LL, StateRanges::kMaxSemitones);
    Corvane::Json::checkInRange(kPitchBendRangeDownKey, static_cast<long long>(down), 0LL, StateRanges::kMaxSemitones);
    pitchBendRangeUp = up;
    pitchBendRangeDown = down;
}

// --- Writing ------------------------------------------------------------------------------------------

void VykInstrument::getState(picojson::value& state) const {
    WaitCursor cursor(events);
    writeState(state);
}

void VykInstrument::writeState(picojson::value& state) const {
    if (!loaded) return;
    Corvane::InternalPlugin::getState(state);
    if (!state.is<picojson::object>()) state = Corvane::Json::emptyObject();
    if (const Corvane::PluginDescription* description = project ? project->getPluginDescription() : nullptr) {
        Corvane::Json::set(state, kPluginVersionKey, static_cast<long>(description->getVendorVersion()));
        Corvane::Json::set(state, kPatchFormatVersionKey, static_cast<long>(description->getPatchFormatVersion()));
    }
    Corvane::Json::set(state, kPitchBendRangeUpKey, static_cast<long>(pitchBendRangeUp));
    Corvane::Json::set(state, kPitchBendRangeDownKey, static_cast<long>(pitchBendRangeDown));
    Corvane::Json::set(state, kStashKey, stash);

    picojson::value rack;
    layers->getState(rack);
    Corvane::Json::setMember(state, kLayersKey, rack);
    picojson::value fxs;
    effects.getState(fxs);
    Corvane::Json::setMember(state, kFxsKey, fxs);
    picojson::value mods;
    globalModulators.getState(mods);
    Corvane::Json::setMember(state, kModsKey, mods);
    picojson::value players;
    midiPlayers.getState(players);
    Corvane::Json::setMember(state, kMidiPlayersKey, players);

    picojson::array busEntries;
    {
        Corvane::Mutex::ScopedLock guard(buses.getLock());
        for (std::size_t i = 0;; ++i) {
            const EffectsBus* bus = buses.getBus(static_cast<int>(i));
            if (!bus) break;
            picojson::value entry = Corvane::Json::emptyObject();
            bus->getState(entry);
            busEntries.push_back(std::move(entry));
        }
    }
    Corvane::Json::setMember(state, kFxBusesKey, picojson::value(std::move(busEntries)));

    picojson::array tagList;
    for (const std::string& tag : tags) tagList.emplace_back(tag);
    Corvane::Json::setMember(state, kTagsKey, picojson::value(std::move(tagList)));
    if (!comments.empty()) Corvane::Json::set(state, kCommentsKey, comments);
    Corvane::Json::set(state, kTemplateVersionKey, templateVersion);
}

// --- Reading ------------------------------------------------------------------------------------------

bool VykInstrument::isValidTemplateVersion(const std::string& version) const {
    const Corvane::PluginDescription* description = project ? project->getPluginDescription() : nullptr;
    if (!description) return true;
    const picojson::value& accepted = description->getCustomOption(kCompatibleTemplateVersionsOption);
    if (!accepted.is<picojson::array>()) return true;
    for (const picojson::value& element : accepted.get<picojson::array>())
        if (element.is<std::string>() && element.get<std::string>() == version) return true;
    return false;
}

void VykInstrument::refuse(const std::string& reason, const std::string& shown) {
    readError = reason;
    if (!quietRefusals) CrossPlatformAlert(kErrorTitle, shown.empty() ? "This preset cannot be read: " + reason : shown);
}

void VykInstrument::jsonParseError(const std::string& message) { refuse(message); }

bool VykInstrument::setState(const std::string& text) {
    // Bounded before it is parsed: parsing alone would take seconds for a
    // text of millions of entries.
    const std::string tooLarge = oversizeText(text);
    if (!tooLarge.empty()) {
        refuse(tooLarge);
        return false;
    }
    stateBytesParsed += text.size();
    return Corvane::Serializable::setState(text);
}

bool VykInstrument::setState(const picojson::value& state) {
    // What is no instrument at all is refused without an alert here (a
    // module's state handed to the wrong object is no user's fault); the
    // reason is kept for the callers that name the state.
    if (!state.is<picojson::object>()) {
        readError = "it is not an instrument state (not a JSON object)";
        return false;
    }

    std::string internalPath;
    if (Corvane::Json::read(state, kInternalPresetPathKey, internalPath)) {
        // A preset that names another preset; that one may not name a third
        // (a preset naming itself would never end).
        if (loadingInternalPreset || !project) {
            readError = "the preset it names, " + internalPath + ", names another preset in turn";
            return false;
        }
        const std::string named = internalPath;
        VykExpansion* expansion = project->parsePath(internalPath);
        if (!expansion || !expansion->getFileSystem()) {
            readError = "the preset it names, " + named + ", is in no installed content";
            return false;
        }
        loadingInternalPreset = true;
        bool result = false;
        try {
            result = loadInstrumentState(internalPath, expansion, false);
        } catch (...) {
            loadingInternalPreset = false;
            throw;
        }
        loadingInternalPreset = false;
        if (!result) refuse("the preset it names, presets/" + internalPath + ", cannot be read: " + readError);
        return result;
    }

    std::string path;
    if (!Corvane::Json::read(state, "path", path) || path != _pluginInfo.tag) {
        readError = "it is not an instrument state" + (path.empty() ? std::string() : " (it is of \"" + path + "\")");
        return false;
    }
    // Without a uid the internal plug-in's part would be refused after
    // everything else was replaced: refuse it while nothing has changed.
    std::string uid;
    if (!Corvane::Json::read(state, "uid", uid)) {
        refuse("it has no \"uid\"");
        return false;
    }

    // Bounded before anything changes: a state may not build more than an
    // instrument can render in time.
    const std::string tooLarge = oversize(state);
    if (!tooLarge.empty()) {
        refuse(tooLarge);
        return false;
    }

    WaitCursor cursor(events);
    std::string version = "0";
    Corvane::Json::read(state, kTemplateVersionKey, version);
    if (!isValidTemplateVersion(version)) {
        refuse("it is not compatible with this plugin version", kIncompatiblePresetMessage);
        return false;
    }
    templateVersion = version;
    readError.clear();
    return loadState(state);
}

bool VykInstrument::loadState(const picojson::value& state) {
    using Corvane::Json::read;
    const WholeStateRead whole;
    PluginEvents* hub = getPluginEvents();
    StructureEventsOff eventsOff(hub);
    // Announced before the rebuild and again once it is done.
    void* nothing = nullptr;
    if (hub) hub->instrumentStateLoaded.notify(nullptr, nothing);

    bool result = false;
    // Why a number of the state was refused (nothing of the state is kept).
    std::string outOfRange;
    // Host values set since the load was made (while it loads, or since the
    // host's call that asked for it) are kept: they are later.
    std::vector<std::uint32_t> setBefore;
    if (project && !rebuildingForRate) setBefore = project->getParameters().loadOrigin();
    {
        Corvane::HeldRecursiveMutex::ScopedLock held(instrumentLock);

        heldNotesCount = 0;
        noteOnCount = 0;
        // Sound that runs away from this state is told again.
        runawayTold.store(false, std::memory_order_relaxed);
        // The control ticks count from the loaded content's first sample: an
        // instrument taken again from the pool plays a preset as a fresh one
        // does, whatever it played before.
        tickCountdown = controlRate;
        // Nothing was ticked yet: the fresh content counts as silent until
        // its first control tick.
        noLayerProcessed.store(true, std::memory_order_relaxed);
        alwaysPlaying.store(false, std::memory_order_relaxed);
        layerSounding = false;
        soloCount = 0;
        clear(false);
        pluginsRegistry.map().clear();
        setUID(kLoadUid);

        try {
            stash.clear();
            read(state, kStashKey, stash);

            picojson::array entries;
            if (read(state, kModsKey, entries)) {
                globalModulators.setState(picojson::value(entries));
                globalModulators.applyToAllPlugins([this](VykModulator* m) { adoptModule(m); });
            }
            if (read(state, kMidiPlayersKey, entries)) {
                midiPlayers.setState(picojson::value(entries));
                midiPlayers.applyToAllPlugins([this](VykMidiPlayer* p) { adoptModule(p); });
            }
            if (const picojson::value* fxs = Corvane::Json::find(state, kFxsKey)) {
                effects.setState(*fxs);
                effects.applyToAllPlugins([this](VykEffect* e) { adoptModule(e); });
            }

            std::vector<int> legacyBuses;
            if (read(state, kEffectBusesKey, entries)) {
                legacyBuses = readLegacyBuses(entries);
            } else if (read(state, kFxBusesKey, entries)) {
                for (const picojson::value& entry : entries) {
                    EffectsBus* bus = buses.addBus();
                    bus->setState(entry);
                    bus->applyToAllPlugins([this](VykEffect* e) { adoptModule(e); });
                }
            }

            if (read(state, kLayersKey, entries)) {
                layers->setState(picojson::value(entries));
                layers->applyToAllPlugins([this](VykLayer* layer) {
                    layer->setCurrentInstrument(this);
                    layer->setLayerInstrument(this);
                });
            }
            // The bus sends of an older preset's buses go into the layers
            // just read.
            if (!legacyBuses.empty()) addLegacyBusSends(legacyBuses);
            // The layers raised their solo while they were read, before the
            // rack held them: the solo state is taken from the layers now.
            recountSolos();

            result = Corvane::InternalPlugin::setState(state);

            // Links between modules are made now that every module exists.
            std::vector<Corvane::InternalPlugin*> modules;
            for (const auto& entry : pluginsRegistry.map()) modules.push_back(entry.second);
            for (Corvane::InternalPlugin* module : modules)
                if (module) module->notify(VykModulator::kNotifyFinalizeLoadState, nullptr);

            const Corvane::PluginDescription* description = project ? project->getPluginDescription() : nullptr;
            long long up = description ? description->getPitchBendRangeUp() : pitchBendRangeUp;
            long long down = description ? description->getPitchBendRangeDown() : pitchBendRangeDown;
            long long both = 0;
            using Corvane::Json::readInRange;
            const bool bothGiven = readInRange(state, kPitchBendRangeKey, both, 0LL, StateRanges::kMaxSemitones);
            if (!readInRange(state, kPitchBendRangeUpKey, up, 0LL, StateRanges::kMaxSemitones) && bothGiven) up = both;
            if (!readInRange(state, kPitchBendRangeDownKey, down, 0LL, StateRanges::kMaxSemitones) && bothGiven)
                down = both;
            setPitchBendRanges(static_cast<int>(up), static_cast<int>(down));

            long patchVersion = 1;
            read(state, kPatchFormatVersionKey, patchVersion);
            const long current = description ? description->getPatchFormatVersion() : patchVersion;
            // A state from a newer format (however new) needs no step.
            if (hub && patchVersion < current)
                for (long v = std::max(patchVersion, 0L) + 1; v <= current; ++v) {
                    const int version = static_cast<int>(v);
                    hub->updateCurrentPatchToVersion.notify(nullptr, version);
                }

            tags.clear();
            if (read(state, kTagsKey, entries))
                for (const picojson::value& tag : entries)
                    if (tag.is<std::string>()) tags.push_back(tag.get<std::string>());
            comments.clear();
            read(state, kCommentsKey, comments);
        } catch (const Corvane::Json::OutOfRange& refused) {
            // A number out of its range refuses the whole state: nothing of
            // it plays (the engine loads into a spare, and what played
            // before plays on).
            outOfRange = refused.what();
            result = false;
        } catch (...) {
            // What was read so far stays; the load reports that it failed
            // (and leaves neither the lock held nor the events off).
            Corvane::logCaughtFailure("Loading an instrument state");
            result = false;
        }
        if (!outOfRange.empty()) {
            clear(false);
            pluginsRegistry.map().clear();
            setUID(kLoadUid);
        }

        // The host's parameters follow the loaded modules (a spare loads
        // before it is swapped in); an instrument rebuilt for a new rate or
        // block size leaves them alone, since it may be one that fades out.
        if (project && !rebuildingForRate && outOfRange.empty()) {
            VykProject::Parameters& table = project->getParameters();
            table.initParametersFromInstrument(&pluginsRegistry, &setBefore);
            // What the state gives, before anything is set on its modules.
            asLoaded.values.clear();
            for (int i = 0; i < table.getNumMappings(); ++i)
                asLoaded.values.push_back(table.getParameterFromInstrument(&pluginsRegistry, i));
            asLoaded.otherwise = PresetEdits::stateSaysOtherwise(state);
        }
        eventsOff.enable();
        notifyStructureChanged(false);
        resetDezippers();
        if (outOfRange.empty()) loaded.store(true, std::memory_order_release);
        // Content the modules left to loading threads: what has arrived goes
        // in place now, the rest is awaited (no note plays meanwhile).
        contentAwaited = modulesAwaitContent();
        contentOnItsWay.store(contentAwaited, std::memory_order_release);
    }
    // The second announcement, once the new content is in place and the lock
    // is free: its listeners (the script's whenPresetChanged, the editor)
    // look at what was loaded. Content on its way: when it has arrived
    // (unless the announcement is held back now).
    announceOnArrival = false;
    if (hub && contentAwaited)
        announceOnArrival = hub->instrumentStateLoaded.isEnabled();
    else if (hub)
        hub->instrumentStateLoaded.notify(nullptr, nothing);
    // Told once the lock is free: the alert waits for the user.
    if (!outOfRange.empty()) refuse(outOfRange);
    return result;
}

bool VykInstrument::modulesAwaitContent() {
    std::vector<Corvane::InternalPlugin*> modules;
    for (const auto& entry : pluginsRegistry.map()) modules.push_back(entry.second);
    bool waiting = false;
    for (Corvane::InternalPlugin* module : modules) {
        auto* vyk = dynamic_cast<VykPlugin*>(module);
        if (!vyk) continue;
        vyk->takeArrivedContent();
        if (vyk->hasContentOnItsWay()) waiting = true;
    }
    return waiting;
}

void VykInstrument::takeArrivedContent() {
    if (!contentAwaited || modulesAwaitContent()) return;
    contentAwaited = false;
    contentOnItsWay.store(false, std::memory_order_release);
    PluginEvents* hub = getPluginEvents();
    if (!hub) return;
    if (std::exchange(announceOnArrival, false)) {
        void* nothing = nullptr;
        hub->instrumentStateLoaded.notify(nullptr, nothing);
    }
    VykInstrument* self = this;
    hub->instrumentContentArrived.notify(this, self);
}

void VykInstrument::waitForContent() {
    if (!contentAwaited) return;
    std::vector<Corvane::InternalPlugin*> modules;
    for (const auto& entry : pluginsRegistry.map()) modules.push_back(entry.second);
    for (Corvane::InternalPlugin* module : modules)
        if (auto* vyk = dynamic_cast<VykPlugin*>(module)) vyk->waitForContent();
    takeArrivedContent();
}

std::function<void()> VykInstrument::contentArrivalNotice() {
    std::shared_ptr<ArrivalToken> token = arrivalToken;
    return [token] {
        VSTGUI::RunLoop::post([token] {
            if (token->instrument) token->instrument->takeArrivedContent();
        });
    };
}

std::vector<int> VykInstrument::readLegacyBuses(const picojson::array& entries) {
    std::vector<int> positions;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const picojson::value& entry = entries[i];
        if (!entry.is<picojson::array>() || entry.get<picojson::array>().empty()) continue;
        EffectsBus* bus = buses.addBus();
        bus->setState(entry);
        bus->applyToAllPlugins([this](VykEffect* e) { adoptModule(e); });
        positions.push_back(static_cast<int>(i));
    }
    return positions;
}

void VykInstrument::addLegacyBusSends(const std::vector<int>& entryPositions) {
    std::vector<VykLayer*> list;
    {
        Corvane::Mutex::ScopedLock guard(layers->getLock());
        list = layers->getPlugins();
    }
    for (std::size_t n = 1; n <= entryPositions.size(); ++n) {
        const int i = entryPositions[n - 1];
        for (VykLayer* layer : list) {
            VykEffect* effect = layer->addEffect("@BusSend", layer->getInstanceName() + "-send" + std::to_string(n));
            auto* send = dynamic_cast<BusSendEffect*>(effect);
            if (!send) continue;
            send->setParameter(BusSendEffect::kAmountParameter, layer->getParameter(7 + i));
            send->setBusNumber(static_cast<int>(n) - 1);
        }
    }
}

void VykInstrument::setTags(const std::string& text) {
    tags.clear();
    auto trim = [](const std::string& piece) {
        const std::size_t first = piece.find_first_not_of(" \t");
        if (first == std::string::npos) return std::string();
        const std::size_t last = piece.find_last_not_of(" \t");
        return piece.substr(first, last - first + 1);
    };
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find(';', start);
        tags.push_back(trim(text.substr(start, end == std::string::npos ? std::string::npos : end - start)));
        if (end == std::string::npos) break;
        start = end + 1;
    }
}

// --- Rate and block size ----------------------------------------------------------------------------------

void VykInstrument::rebuildForRate() {
    if (!events || !loaded) return;
    // One free in the pool plays nothing, and whatever takes it next loads
    // a state into it, which builds every module anew at the format of that
    // moment: rebuilt now, it would only hold the host's call (and the UI
    // context with it) for nothing, eight instruments' worth at most.
    if (!contentAwaited && events->mainVst && events->mainVst->isFreeInPool(this)) return;
    picojson::value state = Corvane::Json::emptyObject();
    writeState(state);
    // A load that awaits its content (no block renders it yet) stays one:
    // its content is prepared again for the new format on the loading
    // threads, and its arrival puts the load in place, announced once, as
    // the load's own would have. Were it read here at once, nothing would
    // say that it has arrived, and the load would never be put in place.
    const bool awaited = contentAwaited;
    const bool announce = announceOnArrival;
    PluginEvents* hub = getPluginEvents();
    std::optional<BackgroundContentLoads> background;
    if (awaited) background.emplace(contentArrivalNotice());
    const bool announcing = hub && hub->instrumentStateLoaded.isEnabled();
    if (awaited && announcing) hub->instrumentStateLoaded.disable();
    rebuildingForRate = true;
    try {
        setState(state);
    } catch (...) {
        rebuildingForRate = false;
        if (awaited && announcing) hub->instrumentStateLoaded.enable();
        throw;
    }
    rebuildingForRate = false;
    if (awaited && announcing) hub->instrumentStateLoaded.enable();
    if (!awaited) return;
    background.reset();
    announceOnArrival = announce;
    contentAwaited = true;
    contentOnItsWay.store(true, std::memory_order_release);
    // What arrived at once is taken at the run loop's next step, as any
    // arrival.
    contentArrivalNotice()();
}

// The modules of the old state leave the hub's rate and block-size events
// when the instrument is rebuilt, so the rebuild cannot run while one of
// those events is being raised: it runs once the hub says they are settled.
void VykInstrument::updateSampleRate(float /*sampleRate*/) { rebuildPending.store(true); }

void VykInstrument::updateBlockSize(int blockSize) {
    for (Corvane::IBlockSizeBuffers* buffers : {&scratch, &outgoing, &outgoingScratch})
        buffers->setBlockSize(static_cast<unsigned>(std::max(blockSize, 0)));
    rebuildPending.store(true);
}

void VykInstrument::onProcessingFormatSettled(const void* /*sender*/, void*& /*nothing*/) {
    if (rebuildPending.exchange(false)) rebuildForRate();
}

// --- Presets and quick slots ----------------------------------------------------------------------------

void VykInstrument::lock() { instrumentLock.lock(); }

void VykInstrument::unlock() { instrumentLock.unlock(); }

bool VykInstrument::tryLock() { return instrumentLock.tryLock(); }

namespace {
// A plain pointer: a thread-local with a destructor would keep the plug-in's
// library loaded until its thread ends.
thread_local PresetBeingLoaded* innermostPresetLoad = nullptr;
}  // namespace

PresetBeingLoaded::PresetBeingLoaded(const std::string& name) : name(name), outer(innermostPresetLoad) {
    innermostPresetLoad = this;
}

PresetBeingLoaded::~PresetBeingLoaded() { innermostPresetLoad = outer; }

PresetBeingLoaded* PresetBeingLoaded::current() { return innermostPresetLoad; }

namespace {
thread_local BackgroundContentLoads* innermostBackgroundLoads = nullptr;
}  // namespace

BackgroundContentLoads::BackgroundContentLoads(std::function<void()> arrived)
    : arrived(std::move(arrived)), outer(innermostBackgroundLoads) {
    innermostBackgroundLoads = this;
}

BackgroundContentLoads::~BackgroundContentLoads() { innermostBackgroundLoads = outer; }

bool BackgroundContentLoads::active() { return innermostBackgroundLoads != nullptr; }

std::function<void()> BackgroundContentLoads::arrivalNotice() {
    return innermostBackgroundLoads ? innermostBackgroundLoads->arrived : std::function<void()>();
}

bool PresetBeingLoaded::firstReportOf(const std::string& tag) {
    if (std::find(reported.begin(), reported.end(), tag) != reported.end()) return false;
    reported.push_back(tag);
    return true;
}

void reportUnknownModule(const std::string& tag) {
    PresetBeingLoaded* preset = PresetBeingLoaded::current();
    if (preset && !preset->firstReportOf(tag)) return;
    const std::string where = preset ? preset->getName() : std::string("A preset or script");
    CrossPlatformAlert(kErrorTitle,
                       where + " names the module \"" + tag +
                           "\", which this instrument does not have: it is left out, and the rest plays without it.");
}

bool VykInstrument::loadInstrumentState(const std::string& name, const VykExpansion* expansion,
                                        bool fromQuickSlot) {
    PresetBeingLoaded naming(fromQuickSlot ? "The quick slot \"" + name + "\"" : "The preset \"presets/" + name + "\"");
    userPreset = expansion == nullptr;
    readError.clear();
    std::string text;
    if (fromQuickSlot) {
        Corvane::Configuration* config = project ? project->getPluginConfig() : nullptr;
        if (!config) return false;
        text = config->getString(name + ".state", "");
        presetFileName = presetFileNameOf(getProgramName());
    } else {
        std::string path = "presets/" + name;
        std::replace(path.begin(), path.end(), '\\', '/');
        const FileSystem* files = expansion ? expansion->getFileSystem() : (project ? project->getUserFileSystem() : nullptr);
        presetFileName = name;
        if (files) {
            // A preset file larger than a state may be is not read at all.
            bool tooLarge = false;
            text = files->loadToString(path, kMaxStateBytes, &tooLarge);
            if (tooLarge) {
                readError = "it is larger than " + std::to_string(kMaxStateBytes >> 20) + " MB";
                return false;
            }
        }
    }
    if (text.empty()) {
        readError = fromQuickSlot ? "the quick slot is empty" : "the file is missing or empty";
        return false;
    }
    // The scripts that a preset of the installed content carries are the
    // content's; those of any other state run apart (StateScripts.h).
    std::optional<ContentStateScope> fromContent;
    if (expansion && !fromQuickSlot) fromContent.emplace();
    const bool applied = setStateQuietly(text);
    if (!applied && readError.empty()) readError = "it is not an instrument preset";
    return applied;
}

// setState with its refusals kept in readError for the caller to tell,
// instead of alerting on its own.
bool VykInstrument::setStateQuietly(const std::string& text) {
    const bool quietBefore = quietRefusals;
    quietRefusals = true;
    bool applied = false;
    try {
        applied = setState(text);
    } catch (...) {
        quietRefusals = quietBefore;
        throw;
    }
    quietRefusals = quietBefore;
    return applied;
}

bool VykInstrument::setHostState(const std::string& text) {
    readError.clear();
    const bool applied = setStateQuietly(text);
    if (!applied && readError.empty()) readError = "it is not an instrument state";
    return applied;
}

bool VykInstrument::loadPartialInstrumentState(const std::vector<std::string>& uids, VykInstrument* source) {
    if (!source) return true;
    Corvane::HeldRecursiveMutex::ScopedLock held(instrumentLock);
    for (const std::string& uid : uids) {
        Corvane::InternalPlugin* target = pluginsRegistry.find(uid);
        Corvane::InternalPlugin* from = source->pluginsRegistry.find(uid);
        if (!target || !from || target == this || from == source) continue;
        picojson::value state = Corvane::Json::emptyObject();
        from->getState(state);
        target->setState(state);
    }
    return true;
}

std::string VykInstrument::stateTextForSaving() {
    layers->savePluginData(2);
    return Corvane::Serializable::getState();
}

std::string VykInstrument::saveUserProgram(bool editorsOwnSave) {
    // Before the first preset the state is empty: writing it would replace
    // a user's preset of that name with nothing.
    if (!loaded) {
        const std::string refused = "There is no preset to save yet: nothing was written.";
        CrossPlatformAlert(kErrorTitle, refused);
        return refused;
    }
    const std::string text = stateTextForSaving();
    const std::string name = VykProject::cleanPresetName(getProgramName());
    if (!project) return std::string();
    // Never a preset that would not load again.
    const std::string unreadable = unreadableBecause(text);
    if (!unreadable.empty()) {
        const std::string refused = "The preset \"" + name + "\" was not saved: it could not be loaded again (" +
                                    unreadable + "). Nothing was written.";
        CrossPlatformAlert(kErrorTitle, refused);
        return refused;
    }
    // Only the editor's own save action replaces a preset already in the folder.
    const std::string refused = project->saveUserInstrument(name, text, editorsOwnSave);
    if (!refused.empty()) return refused;
    presetFileName = name + ".vykp";
    userPreset = true;
    return std::string();
}

void VykInstrument::onStoreInstrumentInQuickSlot(const void* /*sender*/, const std::string& slot) {
    quickSlotRefusal.clear();
    Corvane::Configuration* config = project ? project->getPluginConfig() : nullptr;
    if (!config) return;
    const std::string text = stateTextForSaving();
    quickSlotRefusal = ScriptApi::refuseQuickSlotWrite(*config, slot, text.size());
    if (quickSlotRefusal.empty()) {
        const std::string unreadable = unreadableBecause(text);
        if (!unreadable.empty())
            quickSlotRefusal = "The quick slot \"" + slot + "\" was not stored: its preset could not be loaded again (" +
                               unreadable + ").";
    }
    if (quickSlotRefusal.empty() && !config->setWithinLimit({{slot, getProgramName()}, {slot + ".state", text}}))
        quickSlotRefusal = "config.properties would grow past its " + std::to_string(config->getMaxBytes()) +
                           " bytes (\"" + Corvane::Configuration::kMaxBytesKey + "\"): the quick slot \"" + slot +
                           "\" was not stored.";
    if (!quickSlotRefusal.empty()) CrossPlatformAlert(kErrorTitle, quickSlotRefusal);
}

// --- Primary and spare ---------------------------------------------------------------------------------------

void VykInstrument::subscribePrimary(PluginEvents* hub) {
    unsubscribePrimary(hub);
    hub->queryCurrentInstrument += Poco::delegate(this, &VykInstrument::onQueryCurrentInstrument);
    hub->removePluginRequested +=
        Poco::priorityDelegate(this, &VykInstrument::onRemovePluginRequested, kRemovePluginPriority);
    hub->removeBusRequested += Poco::priorityDelegate(this, &VykInstrument::onRemoveBusRequested, kRemoveBusPriority);
    hub->layerSoloChanged += Poco::delegate(this, &VykInstrument::onLayerSoloChanged);
    hub->storeInstrumentInQuickSlot += Poco::delegate(this, &VykInstrument::onStoreInstrumentInQuickSlot);
    hub->updateCurrentPatchToVersion += Poco::delegate(this, &VykInstrument::onUpdateCurrentPatchToVersion);
    subscribedHub = hub;
}

void VykInstrument::unsubscribePrimary(PluginEvents* hub) {
    hub->queryCurrentInstrument -= Poco::delegate(this, &VykInstrument::onQueryCurrentInstrument);
    hub->removePluginRequested -=
        Poco::priorityDelegate(this, &VykInstrument::onRemovePluginRequested, kRemovePluginPriority);
    hub->removeBusRequested -= Poco::priorityDelegate(this, &VykInstrument::onRemoveBusRequested, kRemoveBusPriority);
    hub->layerSoloChanged -= Poco::delegate(this, &VykInstrument::onLayerSoloChanged);
    hub->storeInstrumentInQuickSlot -= Poco::delegate(this, &VykInstrument::onStoreInstrumentInQuickSlot);
    hub->updateCurrentPatchToVersion -= Poco::delegate(this, &VykInstrument::onUpdateCurrentPatchToVersion);
    if (subscribedHub == hub) subscribedHub = nullptr;
}

void VykInstrument::makePrimary(bool makeIt) {
    PluginEvents* hub = getPluginEvents();
    if (!hub) return;
    if (makeIt) {
        subscribePrimary(hub);
        VykInstrument* self = this;
        hub->currentInstrumentChanged.notify(this, self);
        primary = true;
        return;
    }
    unsubscribePrimary(hub);
    beginFadeOut();
}

void VykInstrument::handOver() {
    if (PluginEvents* hub = getPluginEvents()) unsubscribePrimary(hub);
}

void VykInstrument::beginFadeOut() {
    const int samples = static_cast<int>(getSampleRate() * static_cast<float>(kFadeOutMs) * 0.001f);
    fadeCurrent = 1.0f;
    fadeEnd = 0.0f;
    fadeStep = samples > 0 ? -1.0f / static_cast<float>(samples) : 0.0f;
    fadeRemaining = samples;
    fadeRunning = false;
    primary = false;
}

}  // namespace Vyk
