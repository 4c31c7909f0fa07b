// A plug-in whose entry point refuses to create an instance.
#include "platform/vst2/aeffect.h"

VST_EXPORT AEffect* VSTPluginMain(audioMasterCallback audioMaster) {
    (void)audioMaster;
    return nullptr;
}
