/*
 * Defines the variant names and class tags, and the parts of named look-up that need no template.
 * Rectangles are read through the skin store, while registryKey builds the text under which
 * Registry keeps its records. The registry owns each record from store() until its own
 * destruction.
 */
#include "vstguicontrols/namedObject.h"

namespace Corvane {

// The header's extern declarations give these arrays external linkage, so every file compares the
// same address.
const char VARIANT_NONE[] = "default";
const char VARIANT_HOVER[] = "hover";
const char VARIANT_SELECTED[] = "selected";
const char VARIANT_SELECTED_HOVER[] = "selected.hover";
const char VARIANT_DISABLED[] = "disabled";
const char VARIANT_NEGATED[] = "negated";
const char VARIANT_DISABLED_NO_MATCH[] = "disabled.noMatches";

const char CustomClassName[] = "CustomClass";
const char DragBoxName[] = "DragBox";
const char TextLinkName[] = "TextLink";
const char ModalObscurerClassName[] = "ModalBackground";
const char ScrollingPlatformViewScrollbarName[] = "PlatformView.scrollbar";
const char VstEditorFrameClassName[] = "Frame";

// The template's rectangle is the default for the object's own, so a prefix giving just a position
// keeps its template's size.
VSTGUI::CRect NamedLookup::defaultRect(const std::string& prefix) {
    static const VSTGUI::CRect def(0, 0, 1, 1);
    const std::string templ = GuiProperties::instance().get<std::string>(prefix, "template", std::string());
    const VSTGUI::CRect d = templ.empty() ? def : GuiProperties::parseRect(templ, def);
    return GuiProperties::parseRect(prefix, d);
}

std::string Named::registryKey(const std::string& name, const char* variant, const char* subKey) {
    // Each part is preceded by its length, so ("ab", "c") and ("a", "bc")
    // give different keys.
    const std::string v = variant ? variant : "";
    // Name "knob1" with variant "hover" gives "5:knob1|5:hover"; a null variant gives "0:", unlike
    // VARIANT_NONE's "7:default".
    std::string key = std::to_string(name.size()) + ":" + name + "|" + std::to_string(v.size()) + ":" + v;
    if (subKey) {
        const std::string s = subKey;
        key += "|" + std::to_string(s.size()) + ":" + s;
    }
    return key;
}

Named::NamedProperties* Named::Registry::find(const std::string& key) const {
    auto it = records.find(key);
    return it == records.end() ? nullptr : it->second;
}

void Named::Registry::store(const std::string& key, NamedProperties* record) {
    NamedProperties*& slot = records[key];
    // Storing the same pointer again must not queue it, or the destructor would delete it twice.
    if (slot && slot != record)
        replaced.push_back(slot);
    slot = record;
}

Named::Registry::~Registry() {
    for (auto& entry : records)
        delete entry.second;
    for (NamedProperties* record : replaced)
        delete record;
}

}  // namespace Corvane
