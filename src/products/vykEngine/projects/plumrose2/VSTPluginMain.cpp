// The entry point the host looks up in Plumrose2.so.
#include "platform/vst2/audioeffect.h"
#include "xplatform/CrossPlatform.h"

#include <exception>
#include <string>

// A host that does not answer the version query gets no instance. Nothing
// may unwind into the host: an instance that cannot be built is refused
// (null) and the reason logged.
VST_EXPORT AEffect* VSTPluginMain(audioMasterCallback audioMaster) {
    if (!audioMaster || audioMaster(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f) == 0) return nullptr;
    try {
        AudioEffect* effect = createEffectInstance(audioMaster);
        return effect ? effect->getAeffect() : nullptr;
    } catch (const std::exception& e) {
        CrossPlatformLogMessage((std::string("Plumrose 2: no instance: ") + e.what()).c_str());
    } catch (...) {
        CrossPlatformLogMessage("Plumrose 2: no instance");
    }
    return nullptr;
}
