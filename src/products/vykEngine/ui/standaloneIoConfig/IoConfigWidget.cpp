/*
 * Carries requests to the host and edits the configuration that the widgets share. Reads go
 * through askHost() and readInt(), which leave their output alone on failure, so callers can
 * preset a default. Changes go through storeChanges(), which edits the shared object in place,
 * sends all of it with saveConfig(), and undoes the edit when that fails.
 */
#include "src/products/vykEngine/ui/standaloneIoConfig/IoConfigWidget.h"

#include "patterns/Json.h"
#include "src/products/vykEngine/EngineVst.h"

#include <cstdint>
#include <limits>

namespace Vyk {

bool IoConfigWidget::askHost(EngineVst* engine, VstIntPtr request, picojson::value& target) {
    if (!engine)
        return false;
    // Starting from null lets an acknowledged request that delivered no text be told apart from a
    // real reply.
    const char* reply = nullptr;
    const VstIntPtr result = engine->hostVendorSpecific(kRequestCategory, request, &reply, 0.0f);
    if (result != EngineVst::kEngineAcknowledge || !reply)
        return false;
    // Read as every JSON text of the plug-in: a reply that does not parse
    // (a number too large for a double among it) is no reply.
    picojson::value parsed;
    std::string error;
    if (!Corvane::Json::parse(parsed, std::string(reply), error))
        return false;
    target = std::move(parsed);
    return true;
}

bool IoConfigWidget::storeConfig(EngineVst* engine, const picojson::value& value) {
    if (!engine)
        return false;
    // The text needs a name of its own so that the pointer passed to the host stays valid for the
    // whole call.
    const std::string text = value.serialize();
    return engine->hostVendorSpecific(kRequestCategory, kStoreConfig, const_cast<char*>(text.c_str()), 0.0f) ==
           EngineVst::kEngineAcknowledge;
}

bool IoConfigWidget::readInt(const picojson::value& object, const char* key, int& out) {
    if (!object.is<picojson::object>())
        return false;
    const picojson::object& o = object.get<picojson::object>();
    const auto it = o.find(key);
    if (it == o.end() || !it->second.is<int64_t>())
        return false;
    const int64_t v = it->second.get<int64_t>();
    // The range is checked before narrowing; otherwise 4294967808 would typically turn into 512
    // and pass for a real setting.
    if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
        return false;
    out = int(v);
    return true;
}

bool IoConfigWidget::saveConfig() { return config && storeConfig(engine, *config); }

bool IoConfigWidget::storeChanges(const std::vector<std::pair<std::string, picojson::value>>& changes) {
    if (!config)
        return false;
    // get<picojson::object>() below needs an object, so any other value is replaced by an empty
    // one first.
    if (!config->is<picojson::object>())
        *config = picojson::value(picojson::object());
    picojson::object& o = config->get<picojson::object>();
    std::vector<std::pair<bool, picojson::value>> before;
    for (const auto& change : changes) {
        const auto it = o.find(change.first);
        // The flag tells an absent key from one that held null, since both would leave a null
        // value here.
        before.emplace_back(it != o.end(), it != o.end() ? it->second : picojson::value());
        o[change.first] = change.second;
    }
    if (saveConfig())
        return true;
    // Undoing backwards matters when a key occurs twice: with 0 changed to 1 and then 2, the saved
    // values are 0 and 1, and only the reverse order ends at 0.
    for (size_t i = changes.size(); i-- > 0;) {
        if (before[i].first)
            o[changes[i].first] = before[i].second;
        else
            o.erase(changes[i].first);
    }
    return false;
}

}  // namespace Vyk
