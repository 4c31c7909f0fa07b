/*
 * Fills the framework's global factories with the product's module classes. The work is all in the
 * constructor, so the singleton must have been built before a rack can find a tag. The includes
 * bring in each class's full definition, which registerModule needs because it reads the class's
 * static record and instantiates a creator for it. The first type argument of each call picks the
 * factory, and with it the racks that can create the class.
 */
#include "src/products/vykEngine/PluginFactory.h"
#include "src/products/vykEngine/effects/BusSendEffect.h"
#include "src/products/vykEngine/effects/MultiBandsEqEffect.h"
#include "src/products/vykEngine/effects/PanEffect.h"
#include "src/products/vykEngine/effects/ParallelEffectChain.h"
#include "src/products/vykEngine/effects/ThreeBandsEqEffect.h"
#include "src/products/vykEngine/effects/VykDelay.h"
#include "src/products/vykEngine/effects/VykModulatedDelay.h"
#include "src/products/vykEngine/effects/VykPhaser.h"
#include "src/products/vykEngine/effects/WahEffect.h"
#include "src/products/vykEngine/effects/fftConvolverEffect/ConvolverEffect.h"
#include "src/products/vykEngine/filters/DiodeFilterEffect.h"
#include "src/products/vykEngine/filters/VykBobFilter.h"
#include "src/products/vykEngine/filters/VykSvf.h"
#include "src/products/vykEngine/modulators/VykADSR.h"
#include "src/products/vykEngine/modulators/VykFastSineLFO.h"
#include "src/products/vykEngine/modulators/VykLFO.h"
#include "src/products/vykEngine/modulators/VykMacroControl.h"
#include "src/products/vykEngine/modulators/VykMidiCC.h"
#include "src/products/vykEngine/modulators/VykNoteModulators.h"
#include "src/products/vykEngine/modulators/VykRamp.h"
#include "src/products/vykEngine/modulators/VykRandomModulator.h"
#include "src/products/vykEngine/modulators/VykSmoother.h"
#include "src/products/vykEngine/oscs/AnalogOsc.h"
#include "src/products/vykEngine/oscs/SimpleAnalogOsc.h"
#include "src/products/vykEngine/sampler/SamplerEngine.h"

namespace Vyk {

// One line per creatable class, in this order: oscillators and the sampler,
// then effects and filters, then modulators. MIDI players have no creatable
// class: their factory stays empty, and a preset naming one creates nothing.
PluginFactory::PluginFactory() {
    // PluginFactory::Oscillators and the OscFactory that OscsStack::createPlugin searches are the
    // same template type, so classes added here are found there.
    registerModule<VykOsc, Osc::AnalogOsc>();
    registerModule<VykOsc, Osc::SimpleAnalogOsc>();
    registerModule<VykOsc, Sampler::Engine>();

    registerModule<VykEffect, BusSendEffect>();
    registerModule<VykEffect, Filter::VykSvf12>();
    // Each class needs a tag of its own within its kind: if this one shared the tag of VykSvf12,
    // the second add would change nothing and the tag would go on creating VykSvf12.
    registerModule<VykEffect, Filter::VykSvf24>();
    registerModule<VykEffect, Filter::VykBobFilter>();
    registerModule<VykEffect, DiodeFilterEffect>();
    registerModule<VykEffect, PanEffect>();
    registerModule<VykEffect, MultiBandsEqEffect>();
    registerModule<VykEffect, ThreeBandsEqEffect>();
    registerModule<VykEffect, WahEffect>();
    registerModule<VykEffect, VykDelay>();
    registerModule<VykEffect, VykModulatedDelay>();
    registerModule<VykEffect, VykPhaser>();
    registerModule<VykEffect, ConvolverEffect>();
    registerModule<VykEffect, ParallelEffectChain>();

    // ModulatorsStack::createPlugin looks in the factory that these lines fill. A new modulator
    // needs its include above and a line here; without the line, asking a rack for its tag gives
    // null.
    registerModule<VykModulator, VykRandomModulator>();
    registerModule<VykModulator, VykLFO>();
    registerModule<VykModulator, VykFastSineLFO>();
    registerModule<VykModulator, VykADSR>();
    registerModule<VykModulator, VykRamp>();
    registerModule<VykModulator, VykNoteVelocity>();
    registerModule<VykModulator, VykNoteOffVelocity>();
    registerModule<VykModulator, VykNoteCount>();
    registerModule<VykModulator, VykMidiCC>();
    registerModule<VykModulator, VykAftertouch>();
    registerModule<VykModulator, VykNotePosition>();
    registerModule<VykModulator, VykMacroControl>();
    registerModule<VykModulator, VykSmoother>();
}

PluginFactory::~PluginFactory() = default;

}  // namespace Vyk
