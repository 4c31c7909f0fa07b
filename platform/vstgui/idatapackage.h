#pragma once
// The data a drag carries: a list of items, each a file path, a text or
// binary bytes. The package belongs to whoever started the drag; views that
// receive it during the drag read it and keep no pointer into it.

#include "platform/vstgui/vstguibase.h"

#include <cstdint>

namespace VSTGUI {

class IDataPackage : public CBaseObject {
public:
    enum Type {
        kFilePath = 0,
        kText,
        kBinary,
        kError = -1,
    };

    virtual uint32_t getCount() const = 0;
    virtual uint32_t getDataSize(uint32_t index) const = 0;
    virtual Type getDataType(uint32_t index) const = 0;
    // Points `buffer` at the bytes of item `index` and tells its type;
    // returns its size.
    virtual uint32_t getData(uint32_t index, const void*& buffer, Type& type) const = 0;
};

}  // namespace VSTGUI
