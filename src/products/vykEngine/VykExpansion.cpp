#include "src/products/vykEngine/VykExpansion.h"

#include "src/products/vykEngine/ContentGate.h"
#include "src/products/vykEngine/EngineContent.h"
#include "src/products/vykEngine/VykProject.h"
#include "src/products/vykEngine/filesystem/FileSystem.h"

#include <Poco/Exception.h>
#include <Poco/Path.h>

#include <utility>

namespace Vyk {

namespace {

// True when the text after the last '.' of the file name (the last
// component) is exactly `extension`.
bool hasExtension(const std::string& entry, const char* extension) {
    const size_t slash = entry.rfind('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = entry.rfind('.');
    if (dot == std::string::npos || dot < nameStart) return false;
    return entry.compare(dot + 1, std::string::npos, extension) == 0;
}

std::vector<std::string> listFolder(const FileSystem& fs, const std::string& folder, int maxDepth,
                                    const char* extension) {
    std::vector<std::string> entries;
    fs.enumerate(
        [&](const std::string& entry) {
            if (hasExtension(entry, extension)) entries.push_back(entry);
        },
        folder, maxDepth);
    return entries;
}

// The description lying in the folder that holds `path`.
std::string neighbouringDescription(const std::string& path) {
    try {
        Poco::Path folder(path);
        folder.makeParent();
        std::unique_ptr<FileSystem> fs(newFileSystem(folder));
        if (!fs) return std::string();
        return fs->loadToString(VykExpansion::kDescriptionFileName);
    } catch (const Poco::Exception&) {
        return std::string();
    }
}

}  // namespace

// ---- ContentDescription ----

const std::string VykExpansion::ContentDescription::kNameKey{"name"};
const std::string VykExpansion::ContentDescription::kVendorKey{"vendor"};
const std::string VykExpansion::ContentDescription::kVstIdKey{"vstid"};
const std::string VykExpansion::ContentDescription::kExpansionIdKey{"expansionID"};

VykExpansion::ContentDescription::ContentDescription() = default;

VykExpansion::ContentDescription::~ContentDescription() = default;

void VykExpansion::ContentDescription::getState(picojson::value& state) {
    if (!state.is<picojson::object>()) state = picojson::value(picojson::object());
    Corvane::Json::set(state, kNameKey, name);
    Corvane::Json::set(state, kVendorKey, vendor);
    Corvane::Json::set(state, kVstIdKey, vstid);
    Corvane::Json::set(state, kExpansionIdKey, expansionID);
}

bool VykExpansion::ContentDescription::setState(const picojson::value& state) {
    // Each key in turn; one that is absent (or of another type) takes its
    // default, and a missing id is the plug-in id just read.
    std::string text = "Factory";
    Corvane::Json::read(state, kNameKey, text);
    name = text;
    text.clear();
    Corvane::Json::read(state, kVendorKey, text);
    vendor = text;
    text.clear();
    Corvane::Json::read(state, kVstIdKey, text);
    vstid = text;
    Corvane::Json::read(state, kExpansionIdKey, text);
    expansionID = text;
    return true;
}

// ---- VykExpansion ----

const char* const VykExpansion::kDescriptionFileName = "contentDescription.json";

VykExpansion::VykExpansion(VykProject* project, const std::string& path)
    : _path(path),
      _project(project),
      _samplesSource(new SamplesDataSource(*this)),
      _multisamplesSource(new MultiSamplesDataSource(*this)) {
    reloadExpansionContents();
    std::string text;
    if (_fileSystem) text = _fileSystem->loadToString(kDescriptionFileName);
    if (text.empty()) text = neighbouringDescription(_path);
    if (text.empty()) text = "{}";
    _description.setState(text);
}

VykExpansion::~VykExpansion() = default;

void VykExpansion::reloadExpansionContents() {
    // Everything new is built aside; readers on other threads see the old
    // content until the swap, and nothing once it is swapped.
    std::unique_ptr<FileSystem> fileSystem(openContentFileSystem(_path));
    std::vector<std::string> multisamples, presets, samples;
    if (fileSystem) {
        multisamples = listFolder(*fileSystem, "multisamples", 0, "vykm");
        presets = listFolder(*fileSystem, "presets", -1, "vykp");
        samples = listFolder(*fileSystem, "samples", -1, "vyks");
    }
    {
        ContentGate::WriteScope write(_project ? &_project->getContentGate() : nullptr);
        _fileSystem.swap(fileSystem);
        _multisamples.swap(multisamples);
        _presets.swap(presets);
        _samples.swap(samples);
    }
    // The old file system and lists go here, with no reader left on them.
    // The sources are told even when nothing opened: a list that emptied
    // must not keep showing rows that are gone.
    _samplesSource->notifySizeChanged();
    _multisamplesSource->notifySizeChanged();
}

// ---- List data sources ----

int VykExpansion::SamplesDataSource::getNumberOfItems() const {
    return static_cast<int>(_expansion.getSamples().size());
}

std::string VykExpansion::SamplesDataSource::getRowText(int row) const {
    return _expansion.getSamples().at(static_cast<size_t>(row));
}

int VykExpansion::MultiSamplesDataSource::getNumberOfItems() const {
    return static_cast<int>(_expansion.getMultisamples().size());
}

std::string VykExpansion::MultiSamplesDataSource::getRowText(int row) const {
    return _expansion.getMultisamples().at(static_cast<size_t>(row));
}

}  // namespace Vyk
