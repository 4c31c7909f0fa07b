#include "src/products/vykEngine/EngineContent.h"

#include "src/products/vykEngine/filesystem/FileSystem.h"
#include "xplatform/CrossPlatform.h"

#include <Poco/Exception.h>
#include <Poco/Path.h>

namespace Vyk {

const char* const kMainContentName = "Plumrose 2.vykz";

const char* const kInstallFolder = "Ostreline/Plumrose 2/";

namespace {

std::string installFolderIn(const std::string& supportFolder) {
    Poco::Path path(supportFolder);
    path.makeDirectory();
    path.pushDirectory("Ostreline");
    path.pushDirectory("Plumrose 2");
    return path.toString();
}

}  // namespace

std::string engineInstallDirectory() {
    return installFolderIn(CrossPlatformApplicationSupportFolder(std::string(kInstallFolder) + kMainContentName));
}

std::string engineUserDirectory() { return installFolderIn(CrossPlatformUserApplicationSupportFolder()); }

std::string engineContentSearchText() {
    std::string text;
    for (const std::string& folder : CrossPlatformApplicationSupportFolders()) {
        if (!text.empty()) text += ", ";
        text += folder;
    }
    return text;
}

std::string mainContentPath() { return engineInstallDirectory() + kMainContentName; }

FileSystem* openContentFileSystem(const std::string& path) {
    if (path.empty()) return nullptr;
    try {
        Poco::Path asFile(path);
        if (FileSystem* fs = newFileSystem(asFile)) return fs;
        Poco::Path asFolder(path);
        asFolder.makeDirectory();
        return newFileSystem(asFolder);
    } catch (const Poco::Exception&) {
        return nullptr;
    }
}

}  // namespace Vyk
