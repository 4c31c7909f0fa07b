#include "src/products/vykEngine/EngineContent.h"

#include "src/products/vykEngine/filesystem/FileSystem.h"
#include "xplatform/CrossPlatform.h"

#include <Poco/Exception.h>
#include <Poco/Path.h>

namespace Vyk {

const char* const kMainContentName = "Plumrose 2.vykz";

std::string engineInstallDirectory() {
    Poco::Path path(CrossPlatformApplicationSupportFolder());
    path.makeDirectory();
    path.pushDirectory("Ostreline");
    path.pushDirectory("Plumrose 2");
    return path.toString();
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
