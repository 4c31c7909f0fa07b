#pragma once
// A temporary folder removed with everything in it when the object goes,
// and a scoped environment variable.

#include <string>

namespace TestSupport {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return _path; }
    // path() + "/" + relative
    std::string file(const std::string& relative) const;
    // Writes a file (creating its folders) and returns its full path.
    std::string write(const std::string& relative, const std::string& contents) const;

private:
    std::string _path;
};

// Reads a whole file; throws std::runtime_error when it cannot be read.
std::string readFile(const std::string& path);

// Copies a folder tree (files and sub-folders).
void copyTree(const std::string& from, const std::string& to);

class ScopedEnv {
public:
    ScopedEnv(const std::string& name, const std::string& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string _name;
    bool _had = false;
    std::string _old;
};

// Repository and build locations.
std::string sourceDir();
std::string binaryDir();

}  // namespace TestSupport
