// The entry points an AAX plug-in library exports. Compiled into each AAX
// plug-in module (not into the platform library): the module's
// GetEffectDescriptions answers the host's scan.
#include "platform/aax/AAX.h"

extern "C" __attribute__((visibility("default"))) AAX_Result ACFRegisterPlugin(AAX_ICollection* collection) {
    // Nothing may unwind into the host.
    try {
        return GetEffectDescriptions(collection);
    } catch (...) {
        return AAX_ERROR_NULL_OBJECT;
    }
}

// The library keeps no objects of its own between calls.
extern "C" __attribute__((visibility("default"))) AAX_Result ACFCanUnloadNow() { return AAX_SUCCESS; }
