#pragma once
// The settings record of a modulator: plain fields (numbers, integers,
// booleans, texts), each stored under one key of a flat JSON object, the
// module's "pluginSettings".
//
// A record declares its fields and binds each to its key and default in its
// constructor; the fields then hold their defaults:
//
//     struct MySettings : Vyk::ModulatorSettings {
//         float maxTime = 0;
//         bool smooth = false;
//         MySettings() {
//             bind("maxTime", maxTime, 5000.0f, 0.0f, 60000.0f);   // a JSON number, its range
//             bind("smooth", smooth, true);        // a JSON boolean
//         }
//     };
//
// getState writes every field (floats as numbers, integers as integers).
// setState first restores every default, then reads each key that is
// present with its field's JSON type; a key of another type (a text where a
// number belongs, an integer where a number belongs) keeps the default, as a
// missing key does. A number is bound with its range: one outside it refuses
// the whole record (Corvane::Json::OutOfRange) before any field changes.
// reset() restores the defaults; a record whose reset for states written
// before the settings existed differs overrides it.
//
// Records are read and written on the UI thread; voices read the fields
// when they need them (a parameter change, a start, pluginSettingsChanged).

#include "src/products/vykEngine/VykPlugin.h"

#include <picojson.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Vyk {

class ModulatorSettings : public VykPlugin::Settings {
public:
    ModulatorSettings();
    ~ModulatorSettings() override;
    // The bindings point into this object.
    ModulatorSettings(const ModulatorSettings&) = delete;
    ModulatorSettings& operator=(const ModulatorSettings&) = delete;

    using VykPlugin::Settings::getState;
    using VykPlugin::Settings::setState;

    // `state` becomes an object holding every bound field.
    void getState(picojson::value& state) override;
    // Defaults first, then every present key of the right type. False (the
    // defaults restored) when `state` is not an object.
    bool setState(const picojson::value& state) override;
    // The defaults.
    void reset() override;

protected:
    // Binds a field to its key and sets it to its default; a number with
    // its range.
    void bind(const std::string& key, float& field, float defaultValue, float min, float max);
    void bind(const std::string& key, std::int32_t& field, std::int32_t defaultValue, std::int32_t min,
              std::int32_t max);
    void bind(const std::string& key, bool& field, bool defaultValue);
    void bind(const std::string& key, std::string& field, const std::string& defaultValue);
    // Every field back to its default.
    void restoreDefaults();

private:
    enum class Kind { Float, Integer, Boolean, Text };
    struct Binding {
        std::string key;
        Kind kind;
        void* field;
        double number;
        std::string text;
        double min = 0.0;
        double max = 0.0;
    };
    std::vector<Binding> bindings;
};

}  // namespace Vyk
