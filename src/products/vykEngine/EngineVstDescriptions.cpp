#include "src/products/vykEngine/EngineVstDescriptions.h"

#include "src/products/vykEngine/EngineContent.h"
#include "src/products/vykEngine/filesystem/FileSystem.h"
#include "xplatform/CrossPlatform.h"

#include <memory>
#include <string>

namespace Vyk {

namespace {

// The words that differ between the two descriptions.
struct Source {
    const char* missingContent;  // "Folder " or "File "
    const char* fileName;        // the file read from the content
    const char* fileWord;        // how the alert names that file
};

// Reads the file of `source` from the main content into `target`, alerting
// as described in the header. A text that does not parse, or that is not a
// description, counts as a missing one: an instance must not start silently
// inert.
void loadFromMainContent(Corvane::Serializable& target, const Source& source) {
    const std::string path = mainContentPath();
    if (!CrossPlatformFileExists(path.c_str())) {
        CrossPlatformAlert(EngineVst::Description::kAlertTitle, source.missingContent + path + " is missing");
        return;
    }
    std::unique_ptr<FileSystem> fs(openContentFileSystem(path));
    if (!fs) {
        CrossPlatformAlert(EngineVst::Description::kAlertTitle, path + ": empty or missing");
        return;
    }
    const std::string text = fs->loadToString(source.fileName);
    if (text.empty() || !target.setState(text)) {
        CrossPlatformAlert(EngineVst::Description::kAlertTitle,
                           std::string(source.fileWord) + " in " + path + ": empty or missing");
    }
}

}  // namespace

const char* const EngineVst::Description::kAlertTitle = "Vykor Engine";

EngineVst::Description::Description() {
    loadFromMainContent(*this, {"Folder ", "pluginDescription.json", "pluginDescription.json"});
}

EngineVst::Description::~Description() = default;

EngineVst::Parameters::Parameters() {
    loadFromMainContent(*this, {"File ", "parameters.json", "Parameters.json"});
}

EngineVst::Parameters::~Parameters() = default;

}  // namespace Vyk
