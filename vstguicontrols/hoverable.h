#pragma once
// Objects that change their look while the pointer is over them.

namespace Corvane {

class IHoverable {
public:
    virtual ~IHoverable() {}
    // Called after the hover state changed.
    virtual void hover() = 0;
};

}  // namespace Corvane
