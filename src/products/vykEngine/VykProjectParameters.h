#pragma once
// The project's host parameter table: the parameter list of the main
// content's "parameters.json", read again by every project (the process-wide
// EngineVst::Parameters is what the host is shown).

#include "src/products/vykEngine/VykProject.h"
#include "src/vstkit/ParametersDescription.h"

#include <string>

namespace Vyk {

class VykProject::Parameters : public Corvane::JsonParametersDescription {
public:
    // "Error loading parameters.json": the title of a parse error's alert.
    static const char* const kParseErrorTitle;

    Parameters();
    ~Parameters() override;

    // The table from the text of "parameters.json". A text that does not
    // parse shows its parse error (jsonParseError); whatever is not a
    // parameter list afterwards leaves an empty list.
    void init(const std::string& text);

    // Alert titled kParseErrorTitle with the parser's message.
    void jsonParseError(const std::string& message) override;
};

}  // namespace Vyk
