/*
 * Matches a text by its characters against the toolkit's variant constants and hands back the
 * constant itself instead of the caller's characters; a text that is not listed gives null.
 */
#include "vstguicontrols/controls/customPanel/customPanelItemControl.h"

namespace Corvane {

const char* knownVariant(const std::string& text) {
    static const char* const kVariants[] = {VARIANT_NONE,     VARIANT_HOVER,   VARIANT_SELECTED,
                                            VARIANT_SELECTED_HOVER, VARIANT_DISABLED, VARIANT_NEGATED,
                                            VARIANT_DISABLED_NO_MATCH};
    for (const char* variant : kVariants)
        if (text == variant) return variant;
    return nullptr;
}

}  // namespace Corvane
