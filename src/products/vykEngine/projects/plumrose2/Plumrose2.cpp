#include "src/products/vykEngine/projects/plumrose2/Plumrose2.h"

// A constructor that throws releases the memory and passes the exception on.
AudioEffect* createEffectInstance(audioMasterCallback audioMaster) { return new Vyk::Plumrose2(audioMaster); }
