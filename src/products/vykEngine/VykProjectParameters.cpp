#include "src/products/vykEngine/VykProjectParameters.h"

#include "src/products/vykEngine/VykModulator.h"
#include "patterns/Json.h"
#include "src/vstkit/InternalPlugin.h"
#include "xplatform/CrossPlatform.h"

#include <algorithm>
#include <cstring>
#include <cstdint>
#include <utility>

namespace Vyk {

using Mapping = VykProject::Parameters::Mapping;
using SingleMapping = VykProject::Parameters::Mapping::SingleMapping;

const char* const VykProject::Parameters::kParseErrorTitle = "Error loading parameters.json";
const char* const VykProject::Parameters::kLookupErrorTitle = "Error looking up parameter";
const char* const VykProject::Parameters::kNotAListMessage =
    "The parameters must be an array, or an object whose \"p\" is an array.";

namespace {

// A typed member of an entry: absent leaves `out` as it is (true); present
// with the right JSON type is read into `out` (true); any other type is a
// refusal (false, reported).
template <class T>
bool typedMember(const picojson::value& object, const char* key, T& out, const char* expected,
                 const std::string& where, std::vector<std::string>& problems) {
    if (!Corvane::Json::find(object, key)) return true;
    if (Corvane::Json::read(object, key, out)) return true;
    problems.push_back(where + ": \"" + key + "\" must be " + expected);
    return false;
}

constexpr const char* kInteger = "a whole number";
constexpr const char* kNumber = "a number";
constexpr const char* kText = "a text";
constexpr const char* kBoolean = "a boolean";

// The details of a single mapping read from `object`, for `target`; false
// (reported) when a key is refused.
bool readSingleMapping(const picojson::value& object, const std::string& target, const std::string& where,
                       std::vector<std::string>& problems, SingleMapping& out) {
    int parameter = 0;
    int linkIndex = -1;
    float low = 0.0f;
    float high = 1.0f;
    float x1 = 0.0f;
    float x2 = 1.0f;
    bool ok = typedMember(object, "p", parameter, kInteger, where, problems);
    ok = typedMember(object, "ml", linkIndex, kInteger, where, problems) && ok;
    ok = typedMember(object, "l", low, kNumber, where, problems) && ok;
    ok = typedMember(object, "h", high, kNumber, where, problems) && ok;
    ok = typedMember(object, "x1", x1, kNumber, where, problems) && ok;
    ok = typedMember(object, "x2", x2, kNumber, where, problems) && ok;
    if (!ok) return false;
    if (parameter < 0) {
        problems.push_back(where + ": \"p\" must not be negative");
        return false;
    }
    if (linkIndex < -1) {
        problems.push_back(where + ": \"ml\" must be -1 (no link) or a link index");
        return false;
    }
    if (linkIndex >= 0 && parameter > SingleMapping::kLinkAmount) {
        problems.push_back(where + ": a link property \"p\" is 0 (enabled), 1 (minimum), 2 (maximum) or 3 (amount)");
        return false;
    }
    if (x1 > x2) {
        problems.push_back(where + ": \"x1\" must not be above \"x2\"");
        return false;
    }
    out = SingleMapping(target, parameter, linkIndex, low, high, x1, x2);
    return true;
}

}  // namespace

// ---- SingleMapping ----------------------------------------------------------------------

SingleMapping::SingleMapping(std::string target, int parameter, int linkIndex, float low, float high, float x1,
                             float x2)
    : target(std::move(target)),
      parameter(parameter),
      linkIndex(linkIndex),
      low(low),
      high(high),
      x1(x1),
      x2(x2),
      inverseWidth(x1 == x2 ? 1.0f : 1.0f / (x2 - x1)) {}

Corvane::InternalPlugin* SingleMapping::getTarget(const Registry* registry) const {
    return registry ? registry->find(target) : nullptr;
}

float SingleMapping::map(float value) const {
    if (value < x1) return low;
    if (value > x2) return high;
    return (value - x1) * (high - low) * inverseWidth + low;
}

float SingleMapping::unmap(float value) const {
    // Every host value maps to the one target value; x1 is one of them.
    const float host = high == low ? x1 : x1 + (x2 - x1) * (value - low) / (high - low);
    return std::min(1.0f, std::max(0.0f, host));
}

// ---- Mapping ---------------------------------------------------------------------------------

Mapping::Mapping() = default;
Mapping::~Mapping() = default;
Mapping::Mapping(const Mapping&) = default;
Mapping& Mapping::operator=(const Mapping&) = default;
Mapping::Mapping(Mapping&&) noexcept = default;
Mapping& Mapping::operator=(Mapping&&) noexcept = default;

Mapping::Mapping(const picojson::value& entry, const std::string& where, std::vector<std::string>& problems) {
    if (!entry.is<picojson::object>()) {
        problems.push_back(where + ": not an object");
        return;
    }
    std::string id;
    typedMember(entry, "id", id, kText, where, problems);

    const picojson::value* m = Corvane::Json::find(entry, "m");
    if (m) {
        SingleMapping single;
        if (m->is<picojson::array>()) {
            const picojson::array& elements = m->get<picojson::array>();
            for (std::size_t k = 0; k < elements.size(); ++k) {
                const std::string at = where + ": mapping " + std::to_string(k);
                const picojson::value& element = elements[k];
                const picojson::value* t = Corvane::Json::find(element, "t");
                if (!element.is<picojson::object>())
                    problems.push_back(at + ": not an object");
                else if (!t)
                    problems.push_back(at + ": no target \"t\"");
                else if (!t->is<std::string>())
                    problems.push_back(at + ": \"t\" must be " + kText);
                else if (readSingleMapping(element, t->get<std::string>(), at, problems, single))
                    singleMappings.push_back(single);
            }
        } else if (m->is<picojson::object>()) {
            const std::string at = where + ": mapping";
            const picojson::value* t = Corvane::Json::find(*m, "t");
            if (!t) {
                problems.push_back(at + ": no target \"t\"");
            } else if (t->is<std::string>()) {
                if (readSingleMapping(*m, t->get<std::string>(), at, problems, single)) singleMappings.push_back(single);
            } else if (t->is<picojson::array>()) {
                const picojson::array& targets = t->get<picojson::array>();
                for (std::size_t k = 0; k < targets.size(); ++k) {
                    if (!targets[k].is<std::string>()) {
                        problems.push_back(at + ": target " + std::to_string(k) + " must be " + kText);
                        continue;
                    }
                    if (readSingleMapping(*m, targets[k].get<std::string>(), at, problems, single))
                        singleMappings.push_back(single);
                }
            } else {
                problems.push_back(at + ": \"t\" must be a text or an array of texts");
            }
        } else {
            problems.push_back(where + ": \"m\" must be an array or an object");
        }
        if (Corvane::Json::find(entry, "M")) problems.push_back(where + ": \"M\" is not read next to \"m\"");
    } else if (const picojson::value* macro = Corvane::Json::find(entry, "M")) {
        if (macro->is<picojson::array>()) {
            const picojson::array& ids = macro->get<picojson::array>();
            for (std::size_t k = 0; k < ids.size(); ++k) {
                if (ids[k].is<std::string>())
                    macroTargetIds.push_back(ids[k].get<std::string>());
                else
                    problems.push_back(where + ": macro target " + std::to_string(k) + " must be " + kText);
            }
        } else {
            problems.push_back(where + ": \"M\" must be an array of texts");
        }
    }

    canModifyOtherParams = !macroTargetIds.empty();
    typedMember(entry, "canModifyOtherParams", canModifyOtherParams, kBoolean, where, problems);
    typedMember(entry, "r", randomizerGroup, kText, where, problems);
    float d = -1.0f;
    if (typedMember(entry, "d", d, kNumber, where, problems)) {
        if (d > 1.0f)
            problems.push_back(where + ": \"d\" must not be above 1.0");
        else
            defaultValue = d;
    }
    typedMember(entry, "du", displayUid, kText, where, problems);
    int dp = 0;
    if (typedMember(entry, "dp", dp, kInteger, where, problems)) {
        if (dp < 0)
            problems.push_back(where + ": \"dp\" must not be negative");
        else
            displayParameter = dp;
    }
}

bool Mapping::matchesRandomizerGroup(const std::string& group) const {
    if (randomizerGroup.empty()) return false;
    return group == "*" || group == randomizerGroup;
}

Corvane::InternalPlugin* Mapping::getTargetDisplay(const Registry* registry) const {
    if (!displayUid.empty()) return registry ? registry->find(displayUid) : nullptr;
    if (singleMappings.empty()) return nullptr;
    return singleMappings.front().getTarget(registry);
}

int Mapping::getParameterDisplay() const {
    if (!displayUid.empty()) return displayParameter;
    if (singleMappings.empty()) return 0;
    return singleMappings.front().parameter;
}

// ---- Parameters ------------------------------------------------------------------------------

VykProject::Parameters::Parameters() = default;

VykProject::Parameters::~Parameters() = default;

void VykProject::Parameters::init(const std::string& text) {
    // A text that is not a parameter list changes nothing: the table read
    // before stays, with its values.
    picojson::value parsed;
    std::string error;
    if (!Corvane::Json::parse(parsed, text, error)) {
        jsonParseError(error);
        return;
    }
    const picojson::value* list = parsed.is<picojson::object>() ? Corvane::Json::find(parsed, "p") : &parsed;
    if (!list || !list->is<picojson::array>()) {
        CrossPlatformAlert(kParseErrorTitle, kNotAListMessage);
        return;
    }
    setStateAcquire(parsed);

    std::vector<std::string> problems;
    buildMappings(problems);
    resolveMacroTargets(problems);
    dropMacroCycles(problems);

    if (!problems.empty()) {
        std::string message;
        const std::size_t listed = std::min(problems.size(), kMaxListedProblems);
        for (std::size_t k = 0; k < listed; ++k) message += problems[k] + "\n";
        if (problems.size() > listed)
            message += "and " + std::to_string(problems.size() - listed) + " more\n";
        CrossPlatformAlert(kParseErrorTitle, message);
    }
}

void VykProject::Parameters::buildMappings(std::vector<std::string>& problems) {
    const int count = getNumParameters();
    mappings.clear();
    mappings.reserve(static_cast<std::size_t>(count));
    values.reset(new std::atomic<std::uint64_t>[count > 0 ? count : 1]);
    numValues = static_cast<std::size_t>(count);
    for (std::size_t i = 0; i < numValues; ++i) values[i].store(0, std::memory_order_relaxed);
    pending.reset(new std::atomic<bool>[count > 0 ? count : 1]);
    for (std::size_t i = 0; i < numValues; ++i) pending[i].store(false, std::memory_order_relaxed);
    effective.reset(new std::atomic<std::int16_t>[count > 0 ? count : 1]);
    for (std::size_t i = 0; i < numValues; ++i) effective[i].store(kUnresolved, std::memory_order_relaxed);
    anyPending.store(false, std::memory_order_relaxed);

    // The ids of this table only: an id of an earlier table must not find a
    // parameter that is now another one, or none.
    idToIndex.clear();
    for (int i = 0; i < count; ++i) {
        mappings.emplace_back(*entry(i), describe(i), problems);
        const std::string id = getParameterId(i);
        if (!id.empty()) idToIndex[id] = i;
    }
}

void VykProject::Parameters::resolveMacroTargets(std::vector<std::string>& /*problems*/) {
    for (Mapping& mapping : mappings) {
        mapping.macroTargets.clear();
        for (const std::string& id : mapping.macroTargetIds) {
            auto found = idToIndex.find(id);
            if (found == idToIndex.end())
                CrossPlatformAlert(kLookupErrorTitle, id);
            else
                mapping.macroTargets.push_back(found->second);
        }
    }
}

void VykProject::Parameters::dropMacroCycles(std::vector<std::string>& problems) {
    // Depth-first through the macro targets in index order; a target that is
    // still on the path closes a cycle, and that target is dropped, so that
    // applying, displaying and taking defaults always end.
    enum : char { kUnseen, kOnPath, kDone };
    std::vector<char> state(mappings.size(), kUnseen);
    std::vector<std::pair<int, std::size_t>> path;
    for (std::size_t root = 0; root < mappings.size(); ++root) {
        if (state[root] != kUnseen) continue;
        state[root] = kOnPath;
        path.emplace_back(static_cast<int>(root), 0);
        while (!path.empty()) {
            const int node = path.back().first;
            const std::size_t next = path.back().second;
            std::vector<int>& targets = mappings[static_cast<std::size_t>(node)].macroTargets;
            if (next >= targets.size()) {
                state[static_cast<std::size_t>(node)] = kDone;
                path.pop_back();
                continue;
            }
            const int target = targets[next];
            if (state[static_cast<std::size_t>(target)] == kOnPath) {
                problems.push_back(describe(node) + ": macro target \"" + getParameterId(target) +
                                   "\" leads back to it; dropped");
                targets.erase(targets.begin() + static_cast<std::ptrdiff_t>(next));
                continue;
            }
            ++path.back().second;
            if (state[static_cast<std::size_t>(target)] == kUnseen) {
                state[static_cast<std::size_t>(target)] = kOnPath;
                path.emplace_back(target, 0);
            }
        }
    }
}

std::string VykProject::Parameters::describe(int index) const {
    std::string text = "parameter " + std::to_string(index);
    std::string name = getParameterId(index);
    if (name.empty()) name = getParameterName(index);
    if (!name.empty()) text += " (" + name + ")";
    return text;
}

void VykProject::Parameters::jsonParseError(const std::string& message) {
    CrossPlatformAlert(kParseErrorTitle, message);
}

int VykProject::Parameters::findParameterById(const std::string& id) const {
    auto found = idToIndex.find(id);
    if (found != idToIndex.end()) return found->second;
    CrossPlatformAlert(kLookupErrorTitle, id);
    return -1;
}

std::string VykProject::Parameters::getParameterId(int index) const {
    std::string id;
    if (const picojson::value* e = entry(index)) Corvane::Json::read(*e, "id", id);
    return id;
}

const Mapping* VykProject::Parameters::getMapping(int index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= mappings.size()) return nullptr;
    return &mappings[static_cast<std::size_t>(index)];
}

namespace {

// A cached value's word: the value's bits (bits 0 to 31), how many times it
// was set (bits 32 to 61), whether it is a host value (bit 63: set by
// requestParameter or setParameter, not read from the modules) and whether
// that host value has not reached the modules yet (bit 62).
constexpr std::uint64_t kHostValue = std::uint64_t(1) << 63;
constexpr std::uint64_t kUnapplied = std::uint64_t(1) << 62;
constexpr std::uint32_t kStampMask = 0x3fffffffu;

float valueOf(std::uint64_t word) {
    const auto bits = static_cast<std::uint32_t>(word);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

std::uint32_t stampOf(std::uint64_t word) { return static_cast<std::uint32_t>(word >> 32) & kStampMask; }

std::uint64_t wordOf(float value, std::uint32_t stamp, std::uint64_t flags = 0) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return (static_cast<std::uint64_t>(stamp & kStampMask) << 32) | bits | flags;
}

// What a saved state keeps of a value a module holds: the module writes it
// as a number of the text form and reads it back as a float.
float asKept(float value) { return static_cast<float>(Corvane::Json::numberAsWritten(static_cast<double>(value))); }

}  // namespace

float VykProject::Parameters::getParameter(int index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= numValues) return 0.0f;
    // A macro keeps nothing of its own: it reads what its first target
    // keeps (no cycles: this ends).
    const Mapping& mapping = mappings[static_cast<std::size_t>(index)];
    if (mapping.isMacro()) return getParameter(mapping.macroTargets.front());
    const std::uint64_t word = values[static_cast<std::size_t>(index)].load(std::memory_order_acquire);
    if (!(word & kHostValue)) return valueOf(word);
    return keptValue(index, valueOf(word));
}

float VykProject::Parameters::keptValue(int index, float value) const {
    const Mapping& mapping = mappings[static_cast<std::size_t>(index)];
    const int target = effective[static_cast<std::size_t>(index)].load(std::memory_order_acquire);
    // Not resolved against an instrument yet: the value as set.
    if (target == kUnresolved) return value;
    // No target in the current instrument: what reading the instrument
    // gives, the value shown as "-".
    if (target < 0 || static_cast<std::size_t>(target) >= mapping.singleMappings.size()) return 0.0f;
    const SingleMapping& single = mapping.singleMappings[static_cast<std::size_t>(target)];
    const float mapped = single.map(value);
    if (single.linkIndex >= 0 && single.parameter == SingleMapping::kLinkEnabled)
        return single.unmap(mapped >= 0.5f ? 1.0f : 0.0f);
    return single.unmap(asKept(mapped));
}

int VykProject::Parameters::resolveTarget(const Registry* registry, int index) const {
    // The single mapping that reading back from the instrument takes
    // (getParameterFromInstrument): the first whose module is there.
    const Mapping& mapping = mappings[static_cast<std::size_t>(index)];
    for (std::size_t k = 0; k < mapping.singleMappings.size(); ++k) {
        const SingleMapping& single = mapping.singleMappings[k];
        Corvane::InternalPlugin* module = single.getTarget(registry);
        if (!module) continue;
        if (single.linkIndex < 0) return static_cast<int>(k);
        const auto* modulator = dynamic_cast<const VykModulator*>(module);
        if (!modulator) continue;
        if (static_cast<std::uint64_t>(single.linkIndex) >= modulator->getLinksModel().getNumberOfLinks())
            return kNoTarget;
        return static_cast<int>(k);
    }
    return kNoTarget;
}

void VykProject::Parameters::resolveTargets(const Registry* registry) {
    for (std::size_t i = 0; i < numValues; ++i)
        effective[i].store(static_cast<std::int16_t>(resolveTarget(registry, static_cast<int>(i))),
                           std::memory_order_release);
}

void VykProject::Parameters::setParameter(const Registry* registry, int index, float value) {
    if (index < 0 || static_cast<std::size_t>(index) >= numValues) return;
    const std::uint64_t word = cacheValue(index, value, true);
    applyToModules(registry, index, value);
    settleApplied(registry, static_cast<std::size_t>(index), word);
}

void VykProject::Parameters::applyToModules(const Registry* registry, int index, float value) {
    if (index < 0 || static_cast<std::size_t>(index) >= numValues) return;
    const Mapping& mapping = mappings[static_cast<std::size_t>(index)];
    if (mapping.isMacro()) {
        // The table has no cycles (dropMacroCycles): this ends.
        for (int target : mapping.macroTargets) applyToModules(registry, target, value);
    } else {
        // The modules are at hand: which one a read back takes, now.
        if (registry)
            effective[static_cast<std::size_t>(index)].store(static_cast<std::int16_t>(resolveTarget(registry, index)),
                                                             std::memory_order_release);
        for (const SingleMapping& single : mapping.singleMappings) {
            Corvane::InternalPlugin* module = single.getTarget(registry);
            if (!module) continue;
            const float mapped = single.map(value);
            if (single.linkIndex < 0) {
                module->setParameter(single.parameter, mapped);
                continue;
            }
            auto* modulator = dynamic_cast<VykModulator*>(module);
            if (!modulator) continue;
            if (static_cast<std::uint64_t>(single.linkIndex) >= modulator->getLinksModel().getNumberOfLinks())
                continue;
            switch (single.parameter) {
                case SingleMapping::kLinkEnabled:
                    modulator->enableLink(single.linkIndex, mapped >= 0.5f);
                    break;
                case SingleMapping::kLinkMinimum:
                    modulator->setLinkMin(single.linkIndex, mapped);
                    break;
                case SingleMapping::kLinkMaximum:
                    modulator->setLinkMax(single.linkIndex, mapped);
                    break;
                case SingleMapping::kLinkAmount:
                    modulator->setLinkAmount(single.linkIndex, mapped);
                    break;
                default:
                    break;
            }
        }
    }
}

std::uint64_t VykProject::Parameters::cacheValue(int index, float value, bool unapplied) {
    if (index < 0 || static_cast<std::size_t>(index) >= numValues) return 0;
    const Mapping& mapping = mappings[static_cast<std::size_t>(index)];
    // The table has no cycles (dropMacroCycles): this ends.
    for (int target : mapping.macroTargets) cacheValue(target, value, unapplied);
    std::atomic<std::uint64_t>& word = values[static_cast<std::size_t>(index)];
    const std::uint64_t flags = kHostValue | (unapplied ? kUnapplied : 0);
    std::uint64_t old = word.load(std::memory_order_relaxed);
    std::uint64_t next = wordOf(value, stampOf(old) + 1, flags);
    while (!word.compare_exchange_weak(old, next, std::memory_order_acq_rel)) next = wordOf(value, stampOf(old) + 1, flags);
    return next;
}

void VykProject::Parameters::cacheInstrumentValue(std::size_t index, std::uint64_t seen, float value,
                                                  bool replaceUnapplied) {
    // A host value that has not reached the modules yet stays: the modules
    // still hold what it replaces (unless a load replaces it).
    if ((seen & kUnapplied) && !replaceUnapplied) return;
    values[index].compare_exchange_strong(seen, wordOf(value, stampOf(seen)), std::memory_order_acq_rel);
}

void VykProject::Parameters::settleApplied(const Registry* registry, std::size_t index, std::uint64_t seen) {
    // The modules hold the value of `seen` now: what they give back is what
    // a state keeps (a module's own quantisation included). Only that word
    // is replaced; a newer request stays as it is.
    if (seen & kUnapplied) {
        const float readBack = getParameterFromInstrument(registry, static_cast<int>(index));
        values[index].compare_exchange_strong(seen, wordOf(readBack, stampOf(seen)), std::memory_order_acq_rel);
    }
    // A macro's value went to its targets: theirs too (no cycles: this
    // ends).
    for (int target : mappings[index].macroTargets) {
        const std::size_t t = static_cast<std::size_t>(target);
        const std::uint64_t word = values[t].load(std::memory_order_acquire);
        if ((word & kUnapplied) && valueOf(word) == valueOf(seen) && !pending[t].load(std::memory_order_acquire))
            settleApplied(registry, t, word);
    }
}

void VykProject::Parameters::requestParameter(int index, float value) {
    if (index < 0 || static_cast<std::size_t>(index) >= numValues) return;
    cacheValue(index, value, true);
    markPending(static_cast<std::size_t>(index));
    anyPending.store(true, std::memory_order_release);
}

void VykProject::Parameters::markPending(std::size_t index) {
    // A macro has no modules of its own: what waits is each of its targets,
    // with the value it caches (the macro's, or one set on it since), so
    // that a value set on a target after its macro is never undone when the
    // changes reach the modules (no cycles: this ends).
    const Mapping& mapping = mappings[index];
    if (mapping.isMacro()) {
        for (int target : mapping.macroTargets) markPending(static_cast<std::size_t>(target));
        return;
    }
    pending[index].store(true, std::memory_order_release);
}

bool VykProject::Parameters::hasPendingChanges() const { return anyPending.load(std::memory_order_acquire); }

void VykProject::Parameters::applyPendingChanges(const Registry* registry) {
    if (!anyPending.exchange(false, std::memory_order_acq_rel)) return;
    // A request that lands during the scan either is seen by it or has set
    // the flag again for the next call. The cache is the requests' alone
    // here: writing it back could undo a request made meanwhile.
    for (std::size_t i = 0; i < numValues; ++i) {
        // Looked at before it is taken: an exchange on every value would
        // cost a locked write each, for the one or two that wait.
        if (!pending[i].load(std::memory_order_acquire) || !pending[i].exchange(false, std::memory_order_acq_rel))
            continue;
        const std::uint64_t word = values[i].load(std::memory_order_acquire);
        applyToModules(registry, static_cast<int>(i), valueOf(word));
        settleApplied(registry, i, word);
    }
}

std::vector<std::pair<int, float>> VykProject::Parameters::unappliedValues() const {
    std::vector<std::pair<int, float>> unapplied;
    for (std::size_t i = 0; i < numValues; ++i) {
        if (mappings[i].isMacro()) continue;
        const std::uint64_t word = values[i].load(std::memory_order_acquire);
        if ((word & kUnapplied) || pending[i].load(std::memory_order_acquire))
            unapplied.emplace_back(static_cast<int>(i), valueOf(word));
    }
    return unapplied;
}

namespace {

// Every unit of a state (the instrument and each module, wherever it sits:
// an object with its "uid" and its kind, "path"), by its uid. A link row
// names its target by "uid" too, but has no kind.
void objectsByUid(picojson::value& value, std::map<std::string, picojson::object*>& found) {
    if (value.is<picojson::array>()) {
        for (picojson::value& element : value.get<picojson::array>()) objectsByUid(element, found);
        return;
    }
    if (!value.is<picojson::object>()) return;
    picojson::object& object = value.get<picojson::object>();
    const auto uid = object.find("uid");
    const auto path = object.find("path");
    if (uid != object.end() && uid->second.is<std::string>() && path != object.end() &&
        path->second.is<std::string>())
        found.emplace(uid->second.get<std::string>(), &object);
    for (auto& member : object) objectsByUid(member.second, found);
}

}  // namespace

void VykProject::Parameters::layOver(picojson::value& state, const std::vector<std::pair<int, float>>& given,
                                     const Registry* registry) const {
    if (given.empty()) return;
    std::map<std::string, picojson::object*> objects;
    objectsByUid(state, objects);
    for (const auto& [index, value] : given) {
        const Mapping* mapping = getMapping(index);
        if (!mapping) continue;
        for (const SingleMapping& single : mapping->singleMappings) {
            const auto found = objects.find(single.target);
            if (found == objects.end()) continue;
            picojson::object& object = *found->second;
            float mapped = single.map(value);
            if (single.linkIndex < 0) {
                const auto list = object.find("parameters");
                if (list == object.end() || !list->second.is<picojson::array>()) continue;
                picojson::array& parameters = list->second.get<picojson::array>();
                if (static_cast<std::size_t>(single.parameter) >= parameters.size()) continue;
                if (Corvane::InternalPlugin* module = single.getTarget(registry))
                    module->quantizeParameterValue(single.parameter, mapped);
                parameters[static_cast<std::size_t>(single.parameter)] =
                    Corvane::Json::number(static_cast<double>(mapped));
                continue;
            }
            const auto rows = object.find(VykModulator::kLinksKey);
            if (rows == object.end() || !rows->second.is<picojson::array>()) continue;
            picojson::array& links = rows->second.get<picojson::array>();
            if (static_cast<std::size_t>(single.linkIndex) >= links.size()) continue;
            picojson::value& row = links[static_cast<std::size_t>(single.linkIndex)];
            if (!row.is<picojson::object>()) continue;
            picojson::object& link = row.get<picojson::object>();
            switch (single.parameter) {
                case SingleMapping::kLinkEnabled:
                    link[Corvane::ModulationLinksModel::_kEnabled] = picojson::value(mapped >= 0.5f);
                    break;
                case SingleMapping::kLinkMinimum:
                    link[Corvane::ModulationLinksModel::_kMin] = Corvane::Json::number(static_cast<double>(mapped));
                    break;
                case SingleMapping::kLinkMaximum:
                    link[Corvane::ModulationLinksModel::_kMax] = Corvane::Json::number(static_cast<double>(mapped));
                    break;
                case SingleMapping::kLinkAmount:
                    link[Corvane::ModulationLinksModel::_kAmount] =
                        Corvane::Json::number(static_cast<double>(mapped));
                    break;
                default:
                    break;
            }
        }
    }
}

float VykProject::Parameters::getParameterFromInstrument(const Registry* registry, int index) const {
    const Mapping* mapping = getMapping(index);
    if (!mapping) return 0.0f;
    // A macro: what its first target reads from the instrument (no cycles:
    // this ends), whatever order the cache is filled in.
    if (mapping->isMacro()) return getParameterFromInstrument(registry, mapping->macroTargets.front());
    for (const SingleMapping& single : mapping->singleMappings) {
        Corvane::InternalPlugin* module = single.getTarget(registry);
        if (!module) continue;
        // Read as a saved state keeps it: a state written and read again
        // gives the same.
        if (single.linkIndex < 0) return single.unmap(asKept(module->getParameter(single.parameter)));
        const auto* modulator = dynamic_cast<const VykModulator*>(module);
        if (!modulator) continue;
        const Corvane::ModulationLinksModel& links = modulator->getLinksModel();
        const auto link = static_cast<std::uint64_t>(single.linkIndex);
        if (link >= links.getNumberOfLinks()) return 0.0f;
        switch (single.parameter) {
            case SingleMapping::kLinkEnabled:
                return single.unmap(links.isEnabled(link) ? 1.0f : 0.0f);
            case SingleMapping::kLinkMinimum:
                return single.unmap(asKept(links.getMin(link)));
            case SingleMapping::kLinkMaximum:
                return single.unmap(asKept(links.getMax(link)));
            case SingleMapping::kLinkAmount:
                return single.unmap(asKept(links.getAmount(link)));
            default:
                return 0.0f;
        }
    }
    return 0.0f;
}

void VykProject::Parameters::initParameterFromInstrument(const Registry* registry, int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= numValues) return;
    const std::uint64_t seen = values[static_cast<std::size_t>(index)].load(std::memory_order_acquire);
    effective[static_cast<std::size_t>(index)].store(static_cast<std::int16_t>(resolveTarget(registry, index)),
                                                     std::memory_order_release);
    cacheInstrumentValue(static_cast<std::size_t>(index), seen, getParameterFromInstrument(registry, index));
}

void VykProject::Parameters::initParametersFromInstrument(const Registry* registry,
                                                          const std::vector<std::uint32_t>* since) {
    resolveTargets(registry);
    for (std::size_t i = 0; i < numValues; ++i) {
        const std::uint64_t seen = values[i].load(std::memory_order_acquire);
        const bool placed = since && i < since->size();
        if (placed && (*since)[i] != stampOf(seen)) continue;
        cacheInstrumentValue(i, seen, getParameterFromInstrument(registry, static_cast<int>(i)), placed);
    }
}

std::vector<std::size_t> VykProject::Parameters::dropRequestsBefore(const SetStamps& since) {
    std::vector<std::size_t> dropped;
    for (std::size_t i = 0; i < numValues && i < since.size(); ++i) {
        if (stampOf(values[i].load()) != since[i]) continue;
        if (!pending[i].exchange(false)) continue;
        // A change that came meanwhile is later than the load: it stays.
        if (stampOf(values[i].load()) != since[i]) {
            markPending(i);
            anyPending.store(true);
            continue;
        }
        dropped.push_back(i);
    }
    return dropped;
}

void VykProject::Parameters::requestAgain(const std::vector<std::size_t>& indexes) {
    for (const std::size_t i : indexes)
        if (i < numValues) markPending(i);
    if (!indexes.empty()) anyPending.store(true);
}

void VykProject::Parameters::requestSetSince(const SetStamps& since) {
    bool any = false;
    for (std::size_t i = 0; i < numValues && i < since.size(); ++i) {
        std::uint64_t word = values[i].load();
        if (stampOf(word) == since[i]) continue;
        // A host value again, not in the modules that play now yet (it may
        // have reached another instrument's): read and shown as they will
        // hold it until a block gives it to them.
        while (!(word & kUnapplied) && !values[i].compare_exchange_weak(word, word | kHostValue | kUnapplied)) {
        }
        markPending(i);
        any = true;
    }
    if (any) anyPending.store(true);
}

VykProject::Parameters::LoadOrigin::LoadOrigin(Parameters& table, const SetStamps& since) : table(table) {
    table.loadOrigins.push_back(since);
}

VykProject::Parameters::LoadOrigin::~LoadOrigin() { table.loadOrigins.pop_back(); }

VykProject::Parameters::SetStamps VykProject::Parameters::loadOrigin() const {
    return loadOrigins.empty() ? setStamps() : loadOrigins.back();
}

void VykProject::Parameters::applyValues(const Registry* registry, const std::vector<float>& given) {
    resolveTargets(registry);
    for (std::size_t i = 0; i < numValues; ++i) {
        // A macro's targets take their own values.
        if (!mappings[i].isMacro()) applyToModules(registry, static_cast<int>(i), i < given.size() ? given[i] : 0.0f);
    }
    holdValues(given);
}

void VykProject::Parameters::holdValues(const std::vector<float>& given) {
    for (std::size_t i = 0; i < numValues; ++i) {
        const float value = i < given.size() ? given[i] : 0.0f;
        // Cached as a value read, not a host's: the first state replaces it.
        std::uint64_t seen = values[i].load(std::memory_order_acquire);
        while (!values[i].compare_exchange_weak(seen, wordOf(value, stampOf(seen)), std::memory_order_acq_rel)) {
        }
    }
}

VykProject::Parameters::SetStamps VykProject::Parameters::setStamps() const {
    SetStamps stamps(numValues);
    for (std::size_t i = 0; i < numValues; ++i) stamps[i] = stampOf(values[i].load(std::memory_order_acquire));
    return stamps;
}

float VykProject::Parameters::getDefaultParameterValue(const Registry* registry, int index) const {
    const Mapping* mapping = getMapping(index);
    // A macro takes its first target's default (no cycles: this ends).
    while (mapping && mapping->defaultValue < 0.0f && mapping->isMacro())
        mapping = getMapping(mapping->macroTargets.front());
    if (!mapping) return 0.0f;
    if (mapping->defaultValue >= 0.0f) return mapping->defaultValue;
    if (mapping->singleMappings.empty()) return 0.0f;
    const SingleMapping& single = mapping->singleMappings.front();
    Corvane::InternalPlugin* module = single.getTarget(registry);
    if (!module) return 0.0f;
    // The target's default is a target value: the host value is the one the
    // window maps to it, so that setting the default gives the target its
    // default.
    if (single.linkIndex >= 0) {
        switch (single.parameter) {
            case SingleMapping::kLinkEnabled:
            case SingleMapping::kLinkMaximum:
            case SingleMapping::kLinkAmount:
                return single.unmap(1.0f);
            case SingleMapping::kLinkMinimum:
                return single.unmap(0.0f);
            default:
                return 0.0f;
        }
    }
    return single.unmap(module->getDefaultParameterValue(single.parameter));
}

std::string VykProject::Parameters::getParameterDisplay(const Registry* registry, int index) const {
    const Mapping* mapping = getMapping(index);
    // A macro shows its first target (no cycles: this ends).
    while (mapping && mapping->isMacro()) {
        index = mapping->macroTargets.front();
        mapping = getMapping(index);
    }
    if (!mapping) return std::string();
    Corvane::InternalPlugin* module = mapping->getTargetDisplay(registry);
    if (!module) return std::string();
    if (!mapping->singleMappings.empty() && mapping->singleMappings.front().linkIndex >= 0) {
        // The value the host reads, as the link will hold it.
        const float v = getParameter(index);
        switch (mapping->singleMappings.front().parameter) {
            case SingleMapping::kLinkEnabled:
                return v >= 0.5f ? "ON" : "OFF";
            case SingleMapping::kLinkMinimum:
            case SingleMapping::kLinkMaximum:
            case SingleMapping::kLinkAmount:
                return std::to_string(static_cast<int>(v * 100.0f));
            default:
                return "??";
        }
    }
    const int parameter = mapping->getParameterDisplay();
    // What a state keeps of the value, as the host reads it (getParameter):
    // a value closer to 0 than a saved state writes (a drag's remainder)
    // shows as it will after a restore, not as a time or a level the
    // restored session no longer shows.
    // A host value that has not settled yet (it may wait for a block) is
    // shown as the module will hold it, where this mapping sets the
    // parameter shown.
    const std::uint64_t word = values[static_cast<std::size_t>(index)].load(std::memory_order_acquire);
    if (word & kHostValue) {
        for (const SingleMapping& single : mapping->singleMappings) {
            if (single.linkIndex >= 0 || single.parameter != parameter || single.getTarget(registry) != module)
                continue;
            float held = single.map(valueOf(word));
            module->quantizeParameterValue(parameter, held);
            return module->getParameterDisplay(parameter, asKept(held));
        }
    }
    return module->getParameterDisplay(parameter, asKept(module->getParameter(parameter)));
}

Corvane::InternalPlugin::HeldValues VykProject::Parameters::heldBy(const Registry* registry,
                                                                   Corvane::InternalPlugin* module) const {
    Corvane::InternalPlugin::HeldValues held;
    for (std::size_t i = 0; i < numValues; ++i) {
        if (mappings[i].isMacro()) continue;
        const std::uint64_t word = values[i].load(std::memory_order_acquire);
        if (!(word & kUnapplied) && !pending[i].load(std::memory_order_acquire)) continue;
        for (const SingleMapping& single : mappings[i].singleMappings) {
            if (single.linkIndex >= 0 || single.getTarget(registry) != module) continue;
            float mapped = single.map(valueOf(word));
            module->quantizeParameterValue(single.parameter, mapped);
            held.emplace_back(single.parameter, mapped);
        }
    }
    return held;
}

bool VykProject::Parameters::isParameterInEffect(const Registry* registry, int index) const {
    // A macro acts while one of its targets does; the table has no cycles,
    // the guard only bounds a table that would.
    std::vector<int> pending{index};
    for (size_t visited = 0; !pending.empty() && visited < 256; ++visited) {
        const int next = pending.back();
        pending.pop_back();
        const Mapping* mapping = getMapping(next);
        if (!mapping) continue;
        if (mapping->isMacro()) {
            pending.insert(pending.end(), mapping->macroTargets.begin(), mapping->macroTargets.end());
            continue;
        }
        for (const SingleMapping& single : mapping->singleMappings) {
            Corvane::InternalPlugin* module = single.getTarget(registry);
            if (!module) continue;
            if (single.linkIndex >= 0 || module->isParameterInEffectHolding(single.parameter, heldBy(registry, module)))
                return true;
        }
    }
    return false;
}

bool VykProject::Parameters::canModifyOtherParams(int index) const {
    const Mapping* mapping = getMapping(index);
    return mapping && mapping->canModifyOtherParams;
}

bool VykProject::Parameters::isMacroParam(int index) const {
    const Mapping* mapping = getMapping(index);
    return mapping && mapping->isMacro();
}

bool VykProject::Parameters::matchesRandomizerGroup(int index, const std::string& group) const {
    const Mapping* mapping = getMapping(index);
    return mapping && mapping->matchesRandomizerGroup(group);
}

}  // namespace Vyk
