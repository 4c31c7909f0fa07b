#include "src/products/vykEngine/VykProjectParameters.h"

#include "xplatform/CrossPlatform.h"

namespace Vyk {

const char* const VykProject::Parameters::kParseErrorTitle = "Error loading parameters.json";

VykProject::Parameters::Parameters() = default;

VykProject::Parameters::~Parameters() = default;

void VykProject::Parameters::init(const std::string& text) {
    setState(text);
    if (!getParameterTable().is<picojson::array>()) setState(picojson::value(picojson::array()));
}

void VykProject::Parameters::jsonParseError(const std::string& message) {
    CrossPlatformAlert(kParseErrorTitle, message);
}

}  // namespace Vyk
