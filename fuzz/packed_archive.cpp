// The packed archive: any bytes as a ".vykz" file, opened the way content is
// opened (the file system factory, then an expansion on it), every entry
// listed, read whole and read in steps with seeks.

#include "FuzzSupport.h"

#include "src/products/vykEngine/VykExpansion.h"
#include "src/products/vykEngine/filesystem/FileSystem.h"

#include <Poco/Path.h>

#include <memory>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = [] {
        FuzzSupport::silenceAlerts();
        return FuzzSupport::scratch() + "/archive/Fuzzed.vykz";
    }();
    FuzzSupport::writeFile(path, FuzzSupport::text(data, size));

    std::unique_ptr<Vyk::FileSystem> fs(Vyk::newFileSystem(Poco::Path(path)));
    if (fs) {
        std::vector<std::string> names;
        fs->enumerate([&](const std::string& name) { names.push_back(name); }, "", -1);
        fs->enumerate([&](const std::string&) {}, "presets", 0);
        if (!names.empty()) FuzzSupport::reached();
        int visited = 0;
        for (const std::string& name : names) {
            if (++visited > 64) break;
            fs->isFile(name);
            fs->isHidden(name);
            fs->loadToString(name);
            std::unique_ptr<Vyk::FileSystem::Handle> handle(fs->fopen(name, "rb"));
            if (!handle) continue;
            char buffer[97];
            handle->fseek(0, 2);
            const long end = handle->ftell();
            handle->fseek(end / 2, 0);
            handle->fread(buffer, 1, sizeof(buffer));
            handle->fseek(-7, 1);
            handle->fread(buffer, 7, 3);
            handle->eof();
            handle->rewind();
            while (handle->fread(buffer, 1, sizeof(buffer)) == sizeof(buffer)) {
            }
        }
        fs->loadToString("missing/entry");
        fs->scriptEnumerate("vykp");
    }
    // The expansion reads its description and lists from the same archive.
    Vyk::VykExpansion expansion(nullptr, path);
    expansion.scriptGetName();
    expansion.scriptGetNumPresets();
    FuzzSupport::drainUiQueue();
    return 0;
}
