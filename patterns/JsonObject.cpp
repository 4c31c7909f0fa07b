/*
 * Moves one JSON value between memory, text and files, and gives typed access to its members by
 * key. Text and files pass through Json::parse and Json::serialize, members through Json::read and
 * Json::set, all on the same held value. Failed file operations leave their message in the
 * per-thread Json::lastError().
 */
#include "patterns/JsonObject.h"

#include <fstream>

namespace Corvane {

bool JsonObject::fromString(const std::string& text) {
    std::string error;
    return Json::parse(_value, text, error);
}

bool JsonObject::load(const std::string& path) {
    std::ifstream in(path, std::ios::in | std::ios::binary);
    if (!in) {
        Json::lastError() = "File not found";
        return false;
    }
    // Parsed into a local because an array, say, parses well yet must not replace the held value.
    picojson::value loaded;
    std::string error;
    if (!Json::parse(loaded, in, error)) return false;  // the message is in lastError()
    if (!loaded.is<picojson::object>()) {
        Json::lastError() = "File is not a json object";
        return false;
    }
    _value.swap(loaded);
    return true;
}

bool JsonObject::save(const std::string& path) {
    std::ofstream out(path, std::ios::out | std::ios::trunc | std::ios::binary);
    if (!out) {
        Json::lastError() = "File not found";
        return false;
    }
    Json::serialize(_value, out);
    // Closing flushes buffered text, so the test below also catches an error that appears only
    // then.
    out.close();
    if (!out) {
        Json::lastError() = "Unable to write file";
        return false;
    }
    return true;
}

template <>
int JsonObject::get<int>(const std::string& key, int defaultValue) const {
    // Preloaded because a read that finds nothing suitable leaves v alone.
    int v = defaultValue;
    Json::read(_value, key, v);
    return v;
}

template <>
float JsonObject::get<float>(const std::string& key, float defaultValue) const {
    float v = defaultValue;
    Json::read(_value, key, v);
    return v;
}

template <>
bool JsonObject::get<bool>(const std::string& key, bool defaultValue) const {
    bool v = defaultValue;
    Json::read(_value, key, v);
    return v;
}

template <>
void JsonObject::set<int>(const std::string& key, int value) {
    Json::set(_value, key, value);
}

template <>
void JsonObject::set<long>(const std::string& key, long value) {
    Json::set(_value, key, value);
}

template <>
void JsonObject::set<float>(const std::string& key, float value) {
    // Widened to double: 0.1f is held as about 0.1000000015 and written as 0.10000000.
    Json::set(_value, key, value);
}

template <>
void JsonObject::set<double>(const std::string& key, double value) {
    Json::set(_value, key, value);
}

template <>
void JsonObject::set<bool>(const std::string& key, bool value) {
    Json::set(_value, key, value);
}

}  // namespace Corvane
