#pragma once
// Where a module runs: 0 inside every layer voice (one module voice per
// sounding layer voice), 1 and 2 once for the whole layer.

#include <cstdint>

namespace Vyk {

using ProcessingLevel = std::int8_t;

}  // namespace Vyk
