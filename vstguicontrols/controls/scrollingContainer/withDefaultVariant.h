#pragma once
// Gives a toolkit view that draws no skin variants the variant question
// that panel items ask (CustomPanelItemControl): always the default one.

#include "vstguicontrols/namedObject.h"

namespace Corvane {

template <class T>
class WithDefaultVariant : public T {
public:
    using T::T;
    virtual const char* getCurrentVariant() const { return VARIANT_NONE; }
};

}  // namespace Corvane
