// vykz-pack FOLDER ARCHIVE
// Packs the visible files of a content folder into a ".vykz" archive
// through the archive file system's own append, so what the engine reads is
// exactly what its writer produced. The archive is assembled beside its
// destination under a hidden name and moved into place only when complete.

#include "src/products/vykEngine/filesystem/PhysicalFileSystem.h"
#include "src/products/vykEngine/filesystem/VirtualFileSystem.h"

#include <Poco/File.h>
#include <Poco/Path.h>

#include <cstdio>
#include <exception>
#include <iostream>
#include <string>

namespace {

int fail(const std::string& message) {
    std::cerr << "vykz-pack: " << message << std::endl;
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return fail("usage: vykz-pack FOLDER ARCHIVE");
    const std::string folder = argv[1];
    const std::string archive = argv[2];

    try {
        Poco::File source(folder);
        if (!source.exists() || !source.isDirectory()) return fail(folder + " is not a folder");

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
