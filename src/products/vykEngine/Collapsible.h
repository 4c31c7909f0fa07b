#pragma once
// A unit whose view the editor can fold away. The interface carries no
// operation of its own: it marks the classes that take part, and lets the
// editor hold and delete them through one type.

namespace Vyk {

class Collapsible {
public:
    virtual ~Collapsible() = default;
};

}  // namespace Vyk
