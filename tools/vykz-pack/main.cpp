// vykz-pack [--force] FOLDER ARCHIVE
// Checks a content folder (ContentCheck.h) and packs its visible files into
// a ".vykz" archive. Each fault found is printed as "FILE:LINE: what" and
// nothing is packed (exit status 1), unless --force packs anyway. The files
// go through the archive file system's own append, so what the engine reads
// is exactly what its writer produced. The archive is assembled beside its
// destination under a hidden name and moved into place only when complete.

#include "src/products/vykEngine/filesystem/PhysicalFileSystem.h"
#include "tools/vykz-pack/ContentCheck.h"
#include "src/products/vykEngine/filesystem/VirtualFileSystem.h"

#include <Poco/File.h>
#include <Poco/Path.h>

#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

namespace {

int fail(const std::string& message) {
    std::cerr << "vykz-pack: " << message << std::endl;
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    const bool force = !arguments.empty() && arguments.front() == "--force";
    if (force) arguments.erase(arguments.begin());
    if (arguments.size() != 2) return fail("usage: vykz-pack [--force] FOLDER ARCHIVE");
    const std::string folder = arguments[0];
    const std::string archive = arguments[1];

    try {
        Poco::File source(folder);
        if (!source.exists() || !source.isDirectory()) return fail(folder + " is not a folder");

        const std::vector<std::string> faults = VykzPack::checkContentFolder(folder);
        for (const std::string& fault : faults) std::cerr << folder << "/" << fault << std::endl;
        if (!faults.empty() && !force)
            return fail(std::to_string(faults.size()) + (faults.size() == 1 ? " fault" : " faults") + " in " +
                        folder + "; nothing packed (--force packs anyway)");

        // A hidden name: should the archive live inside the folder being
        // packed, the enumeration passes over it.
        Poco::Path partPath(archive);
        partPath.setFileName("." + partPath.getFileName() + ".part");
        const std::string part = partPath.toString();

        if (!Vyk::VirtualFileSystem::writeArchiveHeader(part)) return fail("cannot write " + part);

        Vyk::PhysicalFileSystem input(folder);
        size_t files = 0;
        input.enumerate([&](const std::string&) { ++files; }, "", -1);

        Vyk::VirtualFileSystem output(part);
        if (!output.copyAllFilesFrom(&input, {})) {
            std::remove(part.c_str());
            return fail("cannot pack every file of " + folder + " into " + part);
        }
        if (Vyk::VirtualFileSystem(part).getNumEntries() != files) {
            std::remove(part.c_str());
            return fail("the packed archive does not hold every file of " + folder);
        }
        if (std::rename(part.c_str(), archive.c_str()) != 0) {
            std::remove(part.c_str());
            return fail("cannot move " + part + " to " + archive);
        }
        std::cout << "vykz-pack: " << files << " files from " << folder << " into " << archive << std::endl;
        return 0;
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}
