#include "src/products/vykEngine/projects/plumrose2/Plumrose2.h"

#include "vstguicontrols/skinServices.h"

// A constructor that throws releases the memory and passes the exception on.
AudioEffect* createEffectInstance(audioMasterCallback audioMaster) {
    // The editor the instance makes reads its look from the skin store.
    Corvane::installSkinServices();
    return new Vyk::Plumrose2(audioMaster);
}
