#pragma once
// The engine's plug-in object. Its process-wide descriptions, read from the
// main content and shared by every instance, are nested here:
//   EngineVst::Description  the plug-in description (EngineVstDescriptions.h)
//   EngineVst::Parameters   the host parameter description (same header)

namespace Vyk {

class EngineVst {
public:
    class Description;
    class Parameters;
};

}  // namespace Vyk
