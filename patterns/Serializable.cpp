#include "patterns/Serializable.h"

#include <Poco/Path.h>

#include <fstream>

namespace Corvane {

Serializable::~Serializable() = default;

void Serializable::writeState(Poco::Path& path) {
    picojson::value state;
    getState(state);
    std::ofstream out(path.toString(), std::ios::out | std::ios::trunc | std::ios::binary);
    if (!out) return;
    Json::serialize(state, out);
}

bool Serializable::loadState(Poco::Path& path) {
    std::ifstream in(path.toString(), std::ios::in | std::ios::binary);
    if (!in) return false;
    picojson::value state;
    std::string error;
    if (!Json::parse(state, in, error)) return false;
    return setState(static_cast<const picojson::value&>(state));
}

std::string Serializable::getState() {
    picojson::value state = Json::emptyObject();
    getState(state);
    return Json::serialize(state);
}

bool Serializable::setState(const std::string& text) {
    if (text.empty()) return false;
    picojson::value state;
    std::string error;
    if (!Json::parse(state, text, error)) {
        // The parser quotes the input from the error to the end of its line,
        // which may be the whole of a large text: a few hundred characters
        // say where it went wrong.
        if (error.size() > kMaxQuotedError) error = error.substr(0, kMaxQuotedError) + "...";
        jsonParseError(error);
        return false;
    }
    return setStateAcquire(state);
}

bool Serializable::setStateAcquire(picojson::value& state) {
    return setState(static_cast<const picojson::value&>(state));
}

void Serializable::jsonParseError(const std::string&) {}

void Serializable::reloadState() { setState(getState()); }

}  // namespace Corvane
