#pragma once
// The interface of every object whose state is a JSON value: it writes its
// state into a value and takes it back from one; the text, file and reload
// forms are built on those two.
//
// A class overriding the value forms hides the text forms of the same names;
// bring them back into scope:
//
//     class Thing : public Corvane::Serializable {
//     public:
//         using Corvane::Serializable::getState;
//         using Corvane::Serializable::setState;
//         void getState(picojson::value& state) override;        // fills an object
//         bool setState(const picojson::value& state) override;  // false: not acceptable
//     };

#include "patterns/Json.h"

#include <cstddef>
#include <string>

namespace Poco {
class Path;
}

namespace Corvane {

class Serializable {
public:
    virtual ~Serializable();

    // Writes the pretty text of getState(value), started from a null value,
    // to the file (created or truncated). A file that cannot be opened is
    // silently not written.
    virtual void writeState(Poco::Path& path);
    // Parses the file as one JSON value and hands it to setState(value).
    // False when the file cannot be opened or does not parse (the message is
    // then in Json::lastError()).
    virtual bool loadState(Poco::Path& path);
    // The state as pretty text: an empty object is handed to getState(value)
    // and written.
    virtual std::string getState();
    // Empty text: false, nothing else happens. A parse error:
    // jsonParseError(message), false. Otherwise setStateAcquire(parsed).
    virtual bool setState(const std::string& text);
    virtual void getState(picojson::value& state) = 0;
    virtual bool setState(const picojson::value& state) = 0;
    // Like setState(value), but may take the contents of `state` by moving or
    // swapping them. The default calls setState(value).
    virtual bool setStateAcquire(picojson::value& state);
    // Told of a parse error by setState(text), with the parser's message cut
    // to kMaxQuotedError characters (and "..."). The default does nothing.
    virtual void jsonParseError(const std::string& message);
    static constexpr std::size_t kMaxQuotedError = 300;

    // The object re-reads its own state: setState(getState()).
    void reloadState();
};

}  // namespace Corvane
