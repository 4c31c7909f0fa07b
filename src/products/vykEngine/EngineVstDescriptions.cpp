#include "src/products/vykEngine/EngineVstDescriptions.h"

#include "patterns/Json.h"
#include "patterns/ThreadSafety.h"
#include "src/products/vykEngine/EngineContent.h"
#include "src/products/vykEngine/filesystem/FileSystem.h"
#include "xplatform/CrossPlatform.h"

#include <Poco/Path.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <set>
#include <string>

namespace Vyk {

namespace {

// The words that differ between the two descriptions.
struct Source {
    bool reportsContent;   // the description tells of a content missing or unreadable; the table does not repeat it
    const char* fileName;  // the file read from the content
    const char* fileWord;  // how the alert names that file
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

// What the user is told when the content at `path` or its file `source`
// cannot be read: which one, the system's reason, and what to do.
std::string unreadableText(const ContentReadFault& fault, const std::string& path, const Source& source) {
    std::string what;
    if (!fault.whole)
        what = std::string(source.fileWord) + " in " + path;
    else
        what = (fault.folder ? "Folder " : "Archive ") + path;
    std::string text = what + " cannot be read: " + readFaultReason(fault.error) + ". ";
    if (fault.error == EACCES || fault.error == EPERM) {
        // Whoever installed it can give the access; an install of your own
        // puts readable copies in place.
        text += fault.folder
                    ? "Give every user read access to it and to what it holds (chmod -R a+rX, as its owner or as root)"
                    : "Give every user read access to it (chmod a+r, as its owner or as root)";
        text += " or install Plumrose 2 again.";
    } else {
        text += "Install Plumrose 2 again.";
    }
    return text;
}

// Reads the file of `source` from the main content into `target`, alerting
// as described in the header; true when it was read. A text that does not
// parse, or that is not a description, counts as a missing one: an instance
// must not start silently inert. `told`, when given, receives what the user
// was told about a content that is there but cannot be used.
bool loadFromMainContent(Corvane::Serializable& target, const Source& source, std::string* told = nullptr) {
    const std::string path = mainContentPath();
    if (!CrossPlatformFileExists(path.c_str())) {
        if (source.reportsContent && firstReportOfMissing(path)) {
            CrossPlatformAlert(EngineVst::Description::kAlertTitle,
                               "Archive " + path + " is missing (searched for " + kInstallFolder +
                                   kMainContentName + " in " + engineContentSearchText() + ")");
        }
        return false;
    }
    const auto tell = [told](const std::string& text) {
        CrossPlatformAlert(EngineVst::Description::kAlertTitle, text);
        if (told) *told = text;
    };
    // There but refused: the cause, not "missing".
    const ContentReadFault fault = contentReadFault(path, source.fileName);
    if (fault.any()) {
        if (source.reportsContent || !fault.whole) tell(unreadableText(fault, path, source));
        return false;
    }
    std::unique_ptr<FileSystem> fs(openContentFileSystem(path));
    if (!fs) {
        tell(path + ": empty or missing");
        return false;
    }
    const std::string text = fs->loadToString(source.fileName);
    if (text.empty() || !target.setState(text)) {
        tell(std::string(source.fileWord) + " in " + path + ": empty or missing");
        return false;
    }
    return true;
}

}  // namespace

const char* const EngineVst::Description::kAlertTitle = "Vykor Engine";

EngineVst::Description::Description() {
    fromContent = loadFromMainContent(*this, {true, "pluginDescription.json", "pluginDescription.json"}, &contentFault);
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

const std::string& EngineVst::Description::getContentFault() const { return contentFault; }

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
