#include "src/products/vykEngine/PluginFactory.h"

namespace Vyk {

// One line per creatable class, in this order: oscillators and the sampler,
// then effects and filters, then modulators. MIDI players have no creatable
// class: their factory stays empty, and a preset naming one creates nothing.
PluginFactory::PluginFactory() {}

PluginFactory::~PluginFactory() = default;

}  // namespace Vyk
