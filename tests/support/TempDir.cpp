/*
 * Gives tests temporary folders and environment variables that destructors undo, with helpers to
 * read, write and copy files.
 */
#include "support/TempDir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace TestSupport {

TempDir::TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "plumrose-test-XXXXXX").string();
    // mkdtemp replaces the six X in place, so tmpl holds the real folder name afterwards.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("cannot create a temporary folder");
    _path = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload reports a failed removal without throwing, which a destructor must
    // not do.
    fs::remove_all(_path, ec);
}

std::string TempDir::file(const std::string& relative) const { return _path + "/" + relative; }

std::string TempDir::write(const std::string& relative, const std::string& contents) const {
    fs::path p = fs::path(_path) / relative;
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out << contents;
    if (!out) throw std::runtime_error("cannot write " + p.string());
    return p.string();
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream s;
    // An empty file inserts nothing and sets failbit on s, but str() still returns an empty
    // string.
    s << in.rdbuf();
    return s.str();
}

void copyTree(const std::string& from, const std::string& to) {
    fs::create_directories(to);
    // Merges into an existing folder: files of the same name are replaced, others stay.
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

ScopedEnv::ScopedEnv(const std::string& name, const std::string& value) : _name(name) {
    if (const char* old = std::getenv(name.c_str())) {
        _had = true;
        // Copied at once, because the setenv below may invalidate the pointer from getenv.
        _old = old;
    }
    setenv(name.c_str(), value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
    // _had tells a variable that was set but empty from one that was not set.
    if (_had)
        setenv(_name.c_str(), _old.c_str(), 1);
    else
        unsetenv(_name.c_str());
}

std::string sourceDir() { return PLUMROSE_SOURCE_DIR; }
std::string binaryDir() { return PLUMROSE_BINARY_DIR; }

}  // namespace TestSupport
