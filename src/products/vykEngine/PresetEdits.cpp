#include "src/products/vykEngine/PresetEdits.h"

#include "src/products/vykEngine/modulators/VykMidiCC.h"

namespace Vyk {

const char* const PresetEdits::kStateKey = "editedOtherwise";

bool PresetEdits::isEdited(int count, const std::function<float(int)>& value) const {
    if (otherwise.load()) return true;
    for (int i = 0; i < count; ++i)
        if (value(i) != presetValue(i)) return true;
    return false;
}

bool PresetEdits::editedOtherwiseSince(bool stateSays, const Corvane::InternalPluginRegistry& restored,
                                       const Corvane::InternalPluginRegistry& preset) {
    if (stateSays) return true;
    // The controller a MIDI CC modulator follows is no host parameter; the
    // editor's learn is the one road that changes it. Only modules the
    // preset has too are compared: the editor adds none.
    for (const auto& [uid, module] : restored.map()) {
        const auto* learnt = dynamic_cast<const VykMidiCC*>(module);
        if (!learnt) continue;
        const auto found = preset.map().find(uid);
        const auto* given = found == preset.map().end() ? nullptr : dynamic_cast<const VykMidiCC*>(found->second);
        if (given && given->getParameter(VykMidiCC::kControllerParameter) !=
                         learnt->getParameter(VykMidiCC::kControllerParameter))
            return true;
    }
    return false;
}

}  // namespace Vyk
