#pragma once
// A data package of entries given at once: each a file path, a text or
// binary bytes, copied in. The clipboard's contents come as one.

#include "platform/vstgui/idatapackage.h"

#include <string>
#include <utility>
#include <vector>

namespace VSTGUI {

class CDropSource : public IDataPackage {
public:
    CDropSource() = default;
    CDropSource(const void* buffer, uint32_t size, Type type) { add(buffer, size, type); }

    void add(const void* buffer, uint32_t size, Type type) {
        entries.push_back({type, std::string(static_cast<const char*>(buffer), size)});
    }

    uint32_t getCount() const override { return static_cast<uint32_t>(entries.size()); }
    uint32_t getDataSize(uint32_t index) const override {
        return index < entries.size() ? static_cast<uint32_t>(entries[index].bytes.size()) : 0;
    }
    Type getDataType(uint32_t index) const override { return index < entries.size() ? entries[index].type : kError; }
    uint32_t getData(uint32_t index, const void*& buffer, Type& type) const override {
        if (index >= entries.size()) {
            buffer = nullptr;
            type = kError;
            return 0;
        }
        buffer = entries[index].bytes.data();
        type = entries[index].type;
        return static_cast<uint32_t>(entries[index].bytes.size());
    }

private:
    struct Entry {
        Type type;
        std::string bytes;
    };
    std::vector<Entry> entries;
};

}  // namespace VSTGUI
