/*
 * Keeps a table of bindings, one for each bound field, and drives saving, loading and resetting
 * from it. The bind overloads fill the table and set the fields; the other methods walk it and
 * cast each untyped pointer back by its kind, so kind and field type must agree. Loading makes two
 * passes, a range check that writes nothing and then the real read, with the defaults restored in
 * between.
 */
#include "src/products/vykEngine/modulators/ModulatorSettings.h"

#include "patterns/Json.h"

namespace Vyk {

ModulatorSettings::ModulatorSettings() = default;

ModulatorSettings::~ModulatorSettings() = default;

void ModulatorSettings::getState(picojson::value& state) {
    // Only a value that is not an object is replaced; an object passed in is not cleared first.
    if (!state.is<picojson::object>()) state = Corvane::Json::emptyObject();
    for (const Binding& binding : bindings) {
        switch (binding.kind) {
            case Kind::Float:
                Corvane::Json::set(state, binding.key, *static_cast<float*>(binding.field));
                break;
            case Kind::Integer:
                Corvane::Json::set(state, binding.key, *static_cast<std::int32_t*>(binding.field));
                break;
            case Kind::Boolean:
                Corvane::Json::set(state, binding.key, *static_cast<bool*>(binding.field));
                break;
            case Kind::Text:
                Corvane::Json::set(state, binding.key, *static_cast<std::string*>(binding.field));
                break;
        }
    }
}

bool ModulatorSettings::setState(const picojson::value& state) {
    if (!state.is<picojson::object>()) {
        restoreDefaults();
        return false;
    }
    // Every number within its range before any field changes.
    for (const Binding& binding : bindings) {
        if (binding.kind == Kind::Float) {
            double number = 0.0;
            // The number lands in a local that is dropped: this call matters only for its range
            // check, whose exception leaves while the fields still hold their old values.
            Corvane::Json::readInRange(state, binding.key, number, binding.min, binding.max);
        } else if (binding.kind == Kind::Integer) {
            long long integer = 0;
            Corvane::Json::readInRange(state, binding.key, integer, static_cast<long long>(binding.min),
                                       static_cast<long long>(binding.max));
        }
    }
    // Must stay between the two passes: earlier, a refused record would already have wiped the
    // fields; later, it would undo what was read.
    restoreDefaults();
    for (const Binding& binding : bindings) {
        // Each read changes its field only for a member of the field's own
        // JSON type, so a mismatch keeps the default just restored.
        switch (binding.kind) {
            case Kind::Float:
                Corvane::Json::read(state, binding.key, *static_cast<float*>(binding.field));
                break;
            case Kind::Integer:
                Corvane::Json::read(state, binding.key, *static_cast<std::int32_t*>(binding.field));
                break;
            case Kind::Boolean:
                Corvane::Json::read(state, binding.key, *static_cast<bool*>(binding.field));
                break;
            case Kind::Text:
                Corvane::Json::read(state, binding.key, *static_cast<std::string*>(binding.field));
                break;
        }
    }
    return true;
}

void ModulatorSettings::reset() { restoreDefaults(); }

void ModulatorSettings::bind(const std::string& key, float& field, float defaultValue, float min, float max) {
    // The address of the field is kept, so the field must live as long as this record. The default
    // waits in the number slot and the text slot stays empty.
    bindings.push_back(Binding{key, Kind::Float, &field, defaultValue, std::string(), min, max});
    field = defaultValue;
}

void ModulatorSettings::bind(const std::string& key, std::int32_t& field, std::int32_t defaultValue, std::int32_t min,
                             std::int32_t max) {
    // A double holds every 32-bit integer exactly, so the default and the range survive the casts
    // back in restoreDefaults and setState.
    bindings.push_back(Binding{key, Kind::Integer, &field, static_cast<double>(defaultValue), std::string(),
                               double(min), double(max)});
    field = defaultValue;
}

void ModulatorSettings::bind(const std::string& key, bool& field, bool defaultValue) {
    // The default is kept as 1 or 0 and comes back through a comparison with 0. The range stays at
    // 0 and 0, which is harmless because setState checks ranges for floats and integers only.
    bindings.push_back(Binding{key, Kind::Boolean, &field, defaultValue ? 1.0 : 0.0, std::string()});
    field = defaultValue;
}

void ModulatorSettings::bind(const std::string& key, std::string& field, const std::string& defaultValue) {
    bindings.push_back(Binding{key, Kind::Text, &field, 0.0, defaultValue});
    field = defaultValue;
}

void ModulatorSettings::restoreDefaults() {
    for (const Binding& binding : bindings) {
        switch (binding.kind) {
            case Kind::Float:
                *static_cast<float*>(binding.field) = static_cast<float>(binding.number);
                break;
            case Kind::Integer:
                *static_cast<std::int32_t*>(binding.field) = static_cast<std::int32_t>(binding.number);
                break;
            case Kind::Boolean:
                *static_cast<bool*>(binding.field) = binding.number != 0.0;
                break;
            case Kind::Text:
                *static_cast<std::string*>(binding.field) = binding.text;
                break;
        }
    }
}

}  // namespace Vyk
