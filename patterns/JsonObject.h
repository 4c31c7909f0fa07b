#pragma once
// One JSON file held in memory, with typed getters and setters by key.
//
//     Corvane::JsonObject settings;
//     if (!settings.load(path)) report(Corvane::Json::lastError());
//     int width = settings.get<int>("width", 640);
//     settings.set<double>("zoom", 1.5);
//     settings.save(path);
//
// Reads are strict about types: a member of another JSON type (an integer
// where a number is read, or the reverse) gives the default, as a missing one
// does. A failed fromString or load leaves the held value as it was.

#include "patterns/Json.h"

#include <string>

namespace Corvane {

class JsonObject {
public:
    // Parses `text` into the held value (any JSON value). False on a parse
    // error.
    bool fromString(const std::string& text);
    // Reads the file. False with Json::lastError() set to "File not found"
    // when it cannot be opened, to the syntax error when it does not parse,
    // or to "File is not a json object" when it holds another value.
    bool load(const std::string& path);
    // Writes the held value as pretty text. False with Json::lastError() set
    // to "File not found" when the file cannot be opened, or to
    // "Unable to write file" when writing it fails.
    bool save(const std::string& path);

    // get<int>: the whole-number member truncated to int; get<float>: the
    // number member, however it is spelt (Json::read); get<bool>: the
    // boolean member; else the default.
    template <class T>
    T get(const std::string& key, T defaultValue) const = delete;

    // set<int>, set<long>: an integer member; set<float>, set<double>: a
    // number member; set<bool>: a boolean member (created or replaced). When
    // the held value is not an object yet, it becomes an empty object first.
    template <class T>
    void set(const std::string& key, T value) = delete;

    const picojson::value& value() const { return _value; }
    picojson::value& value() { return _value; }

private:
    picojson::value _value;
};

template <> int JsonObject::get<int>(const std::string& key, int defaultValue) const;
template <> float JsonObject::get<float>(const std::string& key, float defaultValue) const;
template <> bool JsonObject::get<bool>(const std::string& key, bool defaultValue) const;

template <> void JsonObject::set<int>(const std::string& key, int value);
template <> void JsonObject::set<long>(const std::string& key, long value);
template <> void JsonObject::set<float>(const std::string& key, float value);
template <> void JsonObject::set<double>(const std::string& key, double value);
template <> void JsonObject::set<bool>(const std::string& key, bool value);

}  // namespace Corvane
