/*
 * Answers the host's questions about parameters from a JSON table held in memory. Names and
 * properties are looked up through entry, which turns a bad index into null, and small helpers
 * turn a missing member into a default. Loading runs through take, which swaps the new tables in
 * and then rebuilds the automation flags. Those flags live apart from the JSON as atomics, because
 * they can change after loading while another thread reads them.
 */
#include "src/vstkit/ParametersDescription.h"

#include "platform/vst2/aeffectx.h"

#include <cstring>
#include <stdexcept>

namespace Corvane {

namespace {

const std::string& emptyText() {
    static const std::string empty;
    return empty;
}

// The string member `key` of `entry`, or the shared empty text.
const std::string& stringMember(const picojson::value* entry, const std::string& key) {
    // A found string is returned by reference into the table, so it holds only until the next load
    // swaps the table out.
    if (!entry) return emptyText();
    const picojson::value* member = Json::find(*entry, key);
    if (!member || !member->is<std::string>()) return emptyText();
    return member->get<std::string>();
}

// Copies at most limit - 1 bytes of `value` into `text` and fills the rest of
// the buffer with zeros.
void copyPadded(const std::string& value, char* text, unsigned long limit) {
    // The zero test has to come before limit - 1, which is unsigned and would wrap to the largest
    // value, letting the copy run past the buffer. With limit 8, the 9 bytes of "Resonance" are
    // cut to 7 and one zero follows; "Pan" gives 3 bytes and five zeros.
    if (!text || limit == 0) return;
    size_t n = value.size();
    if (n > limit - 1) n = limit - 1;
    std::memcpy(text, value.data(), n);
    std::memset(text + n, 0, limit - n);
}

template <class T>
T readOr(const picojson::value& entry, const std::string& key, T defaultValue) {
    T value = defaultValue;
    Json::read(entry, key, value);
    return value;
}

}  // namespace

ParametersDescription::~ParametersDescription() = default;

JsonParametersDescription::JsonParametersDescription() : _parameters(picojson::array()) {}

JsonParametersDescription::~JsonParametersDescription() = default;

const picojson::value* JsonParametersDescription::entry(int index) const {
    if (index < 0 || !_parameters.is<picojson::array>()) return nullptr;
    const picojson::array& table = _parameters.get<picojson::array>();
    if (static_cast<size_t>(index) >= table.size()) return nullptr;
    return &table[static_cast<size_t>(index)];
}

int JsonParametersDescription::getNumParameters() const {
    if (!_parameters.is<picojson::array>()) return 0;
    return static_cast<int>(_parameters.get<picojson::array>().size());
}

void JsonParametersDescription::getParameterLabel(int, char* text) const {
    if (text) text[0] = 0;
}

const std::string& JsonParametersDescription::getParameterName(int index) const {
    return stringMember(entry(index), "n");
}

const std::string& JsonParametersDescription::getParameterShortName(int index) const {
    return stringMember(entry(index), "sn");
}

void JsonParametersDescription::getParameterName(int index, char* text, unsigned long limit) const {
    copyPadded(getParameterName(index), text, limit);
}

void JsonParametersDescription::getParameterShortName(int index, char* text, unsigned long limit) const {
    copyPadded(getParameterShortName(index), text, limit);
}

// The bound is the size of the flag array, which is 0 before the first load, when the array is
// still null. Relaxed order is enough because a flag stands alone and publishes no other data.
bool JsonParametersDescription::canParameterBeAutomated(int index) const {
    if (index < 0 || index >= _numAutomationFlags) return false;
    return _automatable[index].load(std::memory_order_relaxed);
}

void JsonParametersDescription::enableParameterAutomation(int index, bool enable) {
    if (index < 0 || index >= _numAutomationFlags)
        throw std::out_of_range("parameter index " + std::to_string(index) + " outside the parameter table");
    _automatable[index].store(enable, std::memory_order_relaxed);
}

bool JsonParametersDescription::getParameterProperties(int index, VstParameterProperties* properties) const {
    const picojson::value* e = entry(index);
    if (!e || !properties) return false;
    VstParameterProperties& p = *properties;

    copyPadded(getParameterName(index), p.label, sizeof(p.label));
    copyPadded(getParameterShortName(index), p.shortLabel, sizeof(p.shortLabel));

    // The flags go to the host unchanged and also choose which fields are filled: a "fl" of 6 (2 +
    // 4) writes the integer range and the three float steps and leaves the other optional fields
    // alone.
    const int flags = readOr<int>(*e, "fl", 0);
    p.flags = flags;
    if (flags & kVstParameterUsesIntegerMinMax) {
        p.minInteger = readOr<int>(*e, "mi1", 0);
        p.maxInteger = readOr<int>(*e, "mi2", 100);
    }
    if (flags & kVstParameterUsesFloatStep) {
        p.stepFloat = static_cast<float>(readOr<double>(*e, "sf1", 0.01));
        p.smallStepFloat = static_cast<float>(readOr<double>(*e, "sf2", 0.001));
        p.largeStepFloat = static_cast<float>(readOr<double>(*e, "sf3", 0.1));
    }
    if (flags & kVstParameterUsesIntStep) {
        p.stepInteger = readOr<int>(*e, "si1", 1);
        p.largeStepInteger = readOr<int>(*e, "si2", 2);
    }
    if (flags & kVstParameterSupportsDisplayIndex) {
        p.displayIndex = static_cast<VstInt16>(readOr<int>(*e, "di", index));
    }
    if (flags & kVstParameterSupportsDisplayCategory) {
        const int category = readOr<int>(*e, "cat", 0);
        p.category = static_cast<VstInt16>(category);
        // The lookup uses the full int, not the 16-bit copy just stored. A category outside the
        // table still reports its number, but the label and count keep what the caller had in
        // them.
        if (category >= 0 && _categories.is<picojson::array>()) {
            const picojson::array& table = _categories.get<picojson::array>();
            if (static_cast<size_t>(category) < table.size()) {
                const picojson::value& c = table[static_cast<size_t>(category)];
                std::string label;
                if (Json::read(c, "cl", label)) copyPadded(label, p.categoryLabel, sizeof(p.categoryLabel));
                p.numParametersInCategory = static_cast<VstInt16>(readOr<int>(c, "n", 0));
            }
        }
    }
    return true;
}

void JsonParametersDescription::getState(picojson::value&) {}

bool JsonParametersDescription::setState(const picojson::value& state) {
    picojson::value copy = state;
    return take(copy);
}

bool JsonParametersDescription::setStateAcquire(picojson::value& state) { return take(state); }

bool JsonParametersDescription::take(picojson::value& state) {
    if (state.is<picojson::array>()) {
        _parameters.swap(state);
    } else if (state.is<picojson::object>()) {
        picojson::value* table = Json::find(state, "p");
        // Leaves before anything has moved, so a refused object is handed back whole.
        if (!table) return false;
        picojson::value* categories = Json::find(state, "c");
        // Starts as null, so an object without "c" clears the categories of the previous load.
        // After the swaps the "p" of `state` holds the old parameter table.
        picojson::value newCategories;
        if (categories) newCategories.swap(*categories);
        _parameters.swap(*table);
        _categories.swap(newCategories);
    } else {
        return false;
    }
    resetAutomationFlags();
    return true;
}

void JsonParametersDescription::resetAutomationFlags() {
    const int count = getNumParameters();
    // Room for at least one flag keeps the pointer non-null for an empty table. The old array is
    // freed here, which is why no reader may be inside canParameterBeAutomated during a load.
    _automatable.reset(new std::atomic<bool>[count > 0 ? count : 1]);
    _numAutomationFlags = count;
    for (int i = 0; i < count; ++i) {
        bool automatable = true;
        // entry(i) can't be null here, since count is the size of the same table.
        Json::read(*entry(i), "cba", automatable);
        _automatable[i].store(automatable, std::memory_order_relaxed);
    }
}

}  // namespace Corvane
