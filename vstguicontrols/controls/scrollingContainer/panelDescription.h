#pragma once
// Reading the values of a panel description (JSON) that the item classes
// type-check before they build anything from them.

#include "vstguicontrols/guiProperties.h"

#include <Poco/Exception.h>
#include <picojson.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace Corvane {
namespace PanelDescription {

// "a string", "an array", ... for messages.
inline const char* typeName(const picojson::value& v) {
    if (v.is<picojson::null>()) return "null";
    if (v.is<bool>()) return "a boolean";
    if (v.is<int64_t>() || v.is<double>()) return "a number";
    if (v.is<std::string>()) return "a string";
    if (v.is<picojson::array>()) return "an array";
    return "an object";
}

// A JSON number that is a whole number in the range of int32 (3.0 counts).
inline bool readInt32(const picojson::value& v, int32_t& out) {
    double d = 0;
    if (v.is<int64_t>()) {
        const int64_t i = v.get<int64_t>();
        if (i < std::numeric_limits<int32_t>::min() || i > std::numeric_limits<int32_t>::max()) return false;
        out = static_cast<int32_t>(i);
        return true;
    }
    if (!v.is<double>()) return false;
    d = v.get<double>();
    if (!std::isfinite(d) || std::trunc(d) != d || d < std::numeric_limits<int32_t>::min() ||
        d > std::numeric_limits<int32_t>::max())
        return false;
    out = static_cast<int32_t>(d);
    return true;
}

// The text of a key that must be a string when present: empty and true
// when absent; false (with `problem` set) when of another type.
inline bool optionalString(const picojson::value& object, const char* key, std::string& out, std::string& problem) {
    out.clear();
    if (!object.is<picojson::object>() || !object.contains(key)) return true;
    const picojson::value& v = object.get(key);
    if (!v.is<std::string>()) {
        problem = std::string("\"") + key + "\" must be a string, not " + typeName(v);
        return false;
    }
    out = v.get<std::string>();
    return true;
}

// Loads the description's "assets" (an array of asset names) into the skin
// store; `report(problem)` hears of each value it refuses.
template <class Report>
void loadAssets(const picojson::value& description, Report&& report) {
    if (!description.is<picojson::object>() || !description.contains("assets")) return;
    const picojson::value& assets = description.get("assets");
    if (!assets.is<picojson::array>()) {
        report(std::string("\"assets\" must be an array, not ") + typeName(assets));
        return;
    }
    for (const picojson::value& asset : assets.get<picojson::array>()) {
        if (!asset.is<std::string>()) {
            report(std::string("an asset name must be a string, not ") + typeName(asset));
            continue;
        }
        try {
            GuiProperties::instance().loadAsset(asset.get<std::string>());
        } catch (const Poco::Exception& e) {
            report("asset \"" + asset.get<std::string>() + "\" refused: " + e.displayText());
        }
    }
}

}  // namespace PanelDescription
}  // namespace Corvane
