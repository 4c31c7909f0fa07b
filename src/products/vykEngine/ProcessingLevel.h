#pragma once
// Where a module runs: 0 inside every layer voice (one module voice per
// sounding layer voice), 1 and 2 once for the whole layer.

#include <cstdint>

namespace Vyk {

using ProcessingLevel = std::int8_t;

// One module voice per layer voice, from a pool of 96.
constexpr ProcessingLevel kPerVoiceLevel = 0;
// One permanent voice for the whole layer, before the layer's level and pan.
constexpr ProcessingLevel kPreFaderLevel = 1;
// One permanent voice for the whole layer, after the layer's level and pan.
constexpr ProcessingLevel kPostFaderLevel = 2;

}  // namespace Vyk
