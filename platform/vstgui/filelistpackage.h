#pragma once
// Files dropped from other applications: the list of local paths read from
// a "text/uri-list" text, and the data package that carries them.
//
// Only local "file:" URIs are read ("file:///p", "file://localhost/p",
// "file:/p"); percent escapes are decoded once. Entries for other hosts or
// schemes, relative or malformed ones (a bad escape, an encoded zero byte)
// are left out. Comment lines ("#...") and blank lines are skipped.

#include "platform/vstgui/idatapackage.h"

#include <string>
#include <vector>

namespace VSTGUI {

std::vector<std::string> localPathsOfUriList(const std::string& text);

// A package of file-path entries, in order; each entry's bytes are the path
// (no terminating zero).
class FileListPackage : public IDataPackage {
public:
    explicit FileListPackage(std::vector<std::string> paths) : paths(std::move(paths)) {}
    uint32_t getCount() const override { return static_cast<uint32_t>(paths.size()); }
    uint32_t getDataSize(uint32_t index) const override {
        return index < paths.size() ? static_cast<uint32_t>(paths[index].size()) : 0;
    }
    Type getDataType(uint32_t index) const override { return index < paths.size() ? kFilePath : kError; }
    uint32_t getData(uint32_t index, const void*& buffer, Type& type) const override {
        if (index >= paths.size()) {
            buffer = nullptr;
            type = kError;
            return 0;
        }
        buffer = paths[index].data();
        type = kFilePath;
        return static_cast<uint32_t>(paths[index].size());
    }

private:
    std::vector<std::string> paths;
};

}  // namespace VSTGUI
