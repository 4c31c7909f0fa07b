/*
 * Loads code through dlopen, first from the path itself and then, when that fails and the path is
 * a folder, from the library inside it that bears the folder's name. A successful load leaves its
 * handle in one of two fields, and symbol lookup uses whichever is set. The ELF header is checked
 * just for a bundle, to tell a wrong architecture from other load failures.
 */
#include "xplatform/CrossPlatformLibraryLoader.h"

#include <dlfcn.h>
#include <elf.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>

namespace {

bool isFolder(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool isRegularFile(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The library inside a bundle folder, or empty when it has none.
std::string bundleLibrary(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    auto slash = folder.rfind('/');
    std::string name = slash == std::string::npos ? folder : folder.substr(slash + 1);
    auto dot = name.rfind('.');
    // Just the last extension goes: "Foo.1.bundle" gives "Foo.1". A name whose one dot comes
    // first, such as ".tools", stays whole.
    std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    if (stem.empty() || stem == "." || stem == "..") return {};
    for (const std::string& candidate : {folder + "/" + stem + ".so", folder + "/" + stem})
        if (isRegularFile(candidate)) return candidate;
    return {};
}

// The ELF machine this process runs as, or EM_NONE when unknown.
constexpr unsigned runningMachine() {
#if defined(__x86_64__)
    return EM_X86_64;
#elif defined(__aarch64__)
    return EM_AARCH64;
#elif defined(__i386__)
    return EM_386;
#else
    return EM_NONE;
#endif
}

// False when the file is not ELF, or is built for another machine than the
// running one (when that one is known).
bool isLoadableArchitecture(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Twenty bytes: the 16 of e_ident, two of e_type and two of e_machine. A shorter file fails
    // the read and is refused.
    unsigned char header[EI_NIDENT + 4] = {};
    if (!in.read(reinterpret_cast<char*>(header), sizeof header)) return false;
    if (std::memcmp(header, ELFMAG, SELFMAG) != 0) return false;
    const unsigned char* m = header + EI_NIDENT + 2;  // e_machine follows e_type
    // The file's own byte order decides: the little-endian bytes 3e 00 give 0x3e, which is
    // EM_X86_64.
    unsigned machine = header[EI_DATA] == ELFDATA2MSB ? (m[0] << 8 | m[1]) : (m[1] << 8 | m[0]);
    return runningMachine() == EM_NONE || machine == runningMachine();
}

}  // namespace

CrossPlatformLibraryLoader::CrossPlatformLibraryLoader(const char* path) { load(path); }

CrossPlatformLibraryLoader::~CrossPlatformLibraryLoader() { unload(); }

int CrossPlatformLibraryLoader::load(const char* path) {
    unload();
    if (!path || !*path) return 1;
    try {
        if (void* library = ::dlopen(path, RTLD_LAZY)) {
            // The handle is stored before the path is copied, so if the copy throws, the unload in
            // the catch block still finds it and closes it.
            _library = library;
            _path = path;
            return 0;
        }
        if (!isFolder(path)) return 1;
        std::string executable = bundleLibrary(path);
        if (executable.empty()) return 1;
        if (!isLoadableArchitecture(executable)) return 2;
        void* library = ::dlopen(executable.c_str(), RTLD_LAZY);
        if (!library) return 3;
        _bundle = library;
        _path = path;
        return 0;
    } catch (...) {
        unload();
        return 1;
    }
}

void* CrossPlatformLibraryLoader::getSymbol(const char* name) const {
    void* handle = _library ? _library : _bundle;
    if (!handle || !name) return nullptr;
    return ::dlsym(handle, name);
}

void CrossPlatformLibraryLoader::unload() {
    _path.clear();
    // Pointers obtained from getSymbol must not be used after this, as the library may leave
    // memory.
    if (_library) ::dlclose(_library);
    if (_bundle) ::dlclose(_bundle);
    _library = nullptr;
    _bundle = nullptr;
}

bool CrossPlatformLibraryLoader::isLoaded() const { return _library || _bundle; }
