#include "src/products/vykEngine/ui/vykCustomFrontEndItems/VykCustomFrontEndItems.h"

namespace Vyk {

void registerScriptsForCustomFrontEndItems(duk_context* heap) {
    // Each item class joins here, in the order above, as it is built.
    (void)heap;
}

}  // namespace Vyk
