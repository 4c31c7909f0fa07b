#pragma once
// The product: Plumrose 2 is the engine's plug-in object as it is, on the
// content installed under "Ostreline/Plumrose 2/" of the Application Support
// folder. The host owns each instance; createEffectInstance (audioeffect.h)
// makes one for a host callback, and VSTPluginMain hands its effect record
// to the host.

#include "src/products/vykEngine/EngineVst.h"

namespace Vyk {

class Plumrose2 : public EngineVst {
public:
    using EngineVst::EngineVst;
};

}  // namespace Vyk
