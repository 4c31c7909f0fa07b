#include "src/products/vykEngine/EngineVstDescriptions.h"

#include "patterns/Json.h"
#include "patterns/ThreadSafety.h"
#include "src/products/vykEngine/EngineContent.h"
#include "src/products/vykEngine/filesystem/FileSystem.h"
#include "xplatform/CrossPlatform.h"

#include <Poco/Path.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>

namespace Vyk {

namespace {

// The words that differ between the two descriptions.
struct Source {
    bool reportsMissingContent;  // the description tells of a missing content; the table does not repeat it
    const char* fileName;        // the file read from the content
    const char* fileWord;        // how the alert names that file
};

// The content paths whose absence this process has told already.
struct MissingReports {
    Corvane::Mutex lock;
    std::set<std::string> told GUARDED_BY(lock);
};

// True the first time a missing content at `path` is to be told in this
// process.
bool firstReportOfMissing(const std::string& path) {
    static MissingReports reports;
    Corvane::Mutex::ScopedLock guard(reports.lock);
    return reports.told.insert(path).second;
}

// Reads the file of `source` from the main content into `target`, alerting
// as described in the header; true when it was read. A text that does not
// parse, or that is not a description, counts as a missing one: an instance
// must not start silently inert.
bool loadFromMainContent(Corvane::Serializable& target, const Source& source) {
    const std::string path = mainContentPath();
    if (!CrossPlatformFileExists(path.c_str())) {
        if (source.reportsMissingContent && firstReportOfMissing(path)) {
            CrossPlatformAlert(EngineVst::Description::kAlertTitle,
                               "Archive " + path + " is missing (searched for " + kInstallFolder +
                                   kMainContentName + " in " + engineContentSearchText() + ")");
        }
        return false;
    }
    std::unique_ptr<FileSystem> fs(openContentFileSystem(path));
    if (!fs) {
        CrossPlatformAlert(EngineVst::Description::kAlertTitle, path + ": empty or missing");
        return false;
    }
    const std::string text = fs->loadToString(source.fileName);
    if (text.empty() || !target.setState(text)) {
        CrossPlatformAlert(EngineVst::Description::kAlertTitle,
                           std::string(source.fileWord) + " in " + path + ": empty or missing");
        return false;
    }
    return true;
}

}  // namespace

const char* const EngineVst::Description::kAlertTitle = "Vykor Engine";

EngineVst::Description::Description() {
    fromContent = loadFromMainContent(*this, {true, "pluginDescription.json", "pluginDescription.json"});
    if (!fromContent) setState(std::string(kShippedIdentity));
    const int outputs = JsonPluginDescription::getNumOutputs();
    const int inputs = JsonPluginDescription::getNumInputs();
    if (outputs != kOutputs || inputs < 0 || inputs > kMaxInputs) {
        CrossPlatformAlert(kAlertTitle, "pluginDescription.json in " + mainContentPath() + ": \"numOutputs\" " +
                                            std::to_string(outputs) + " and \"numInputs\" " + std::to_string(inputs) +
                                            " are not what the instrument plays; " + std::to_string(kOutputs) +
                                            " outputs and " + std::to_string(getNumInputs()) + " inputs are used.");
    }
    // A bend range out of its range is passed over (JsonPluginDescription):
    // the content's author is told which one.
    for (const std::string& key : {kBendRangeUpKey, kBendRangeDownKey, kBendRangeKey}) {
        try {
            long long range = 0;
            Corvane::Json::readInRange(_description, key, range, 0LL, static_cast<long long>(kMaxPitchBendRange));
        } catch (const Corvane::Json::OutOfRange& refused) {
            CrossPlatformAlert(kAlertTitle, "pluginDescription.json in " + mainContentPath() + ": " + refused.what() +
                                                "; the bend ranges are up " + std::to_string(getPitchBendRangeUp()) +
                                                " and down " + std::to_string(getPitchBendRangeDown()) + " semitones.");
        }
    }
}

bool EngineVst::Description::isComplete() const { return fromContent && JsonPluginDescription::isComplete(); }

int EngineVst::Description::getVendorVersion() const { return kVendorVersion; }

int EngineVst::Description::getNumOutputs() const { return kOutputs; }

int EngineVst::Description::getNumInputs() const {
    return std::clamp(JsonPluginDescription::getNumInputs(), 0, kMaxInputs);
}

EngineVst::Description::~Description() = default;

Poco::Path EngineVst::Description::getInstallPath() const { return Poco::Path(engineInstallDirectory()); }

Poco::Path EngineVst::Description::getUserPath() const { return Poco::Path(engineUserDirectory()); }

EngineVst::Parameters::Parameters() {
    loadFromMainContent(*this, {false, "parameters.json", "Parameters.json"});
}

EngineVst::Parameters::~Parameters() = default;

}  // namespace Vyk
