#pragma once
// Whether the sound the host reads is still the preset it is named after,
// for the editor's preset list, which marks the loaded preset "(EDITED)" and
// asks before a click loads it again over the changes. One home for all of
// it: what the preset gives each host parameter (the baseline), whether the
// sound was changed in a way no host parameter shows (a sample dropped, a
// controller learnt), that flag's key in the host's saved state, and the
// rule of what "edited" means. The engine holds one (EngineVst) and sets it
// at every load (a rebuild for a new rate or block size is no load); the
// editor's scripts read the rule and mark the other changes through the
// script API (plugin.presetEdited, plugin.markPresetEdited()).
//
// Threads: the baseline is set and read in the UI context; the flag on any
// thread (a host's save may come on another, under the UI lock).

#include "patterns/Factory.h"
#include "patterns/Json.h"

#include <picojson.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <vector>

namespace Vyk {

class PresetEdits {
public:
    // "editedOtherwise": true in a host's saved state whose sound was
    // changed in a way no host parameter shows since its preset loaded.
    // Written by the host's save only (writeTo), never in a preset or a
    // quick slot, and only while set, so that every other state reads as
    // before and a build that does not know the key passes it by.
    static const char* const kStateKey;

    // What an instrument's last load (not a rebuild for a new rate or block
    // size) gave: each host parameter, read back from its modules before
    // anything was set on them (empty without a project), and whether its
    // state said it was changed otherwise (stateSaysOtherwise).
    struct AsLoaded {
        std::vector<float> values;
        bool otherwise = false;
    };

    // A load: what it gives each host parameter, unedited.
    void loaded(std::vector<float> values) {
        baseline = std::move(values);
        otherwise.store(false);
    }
    // A host state restored, after its load (loaded): what the preset it is
    // named after gives each host parameter (empty, for a state named after
    // no preset of the content: it was made from itself, and what its load
    // gave stays), and whether the state was changed otherwise
    // (editedOtherwiseSince).
    void restored(std::vector<float> presetValues, bool changedOtherwise) {
        if (!presetValues.empty()) baseline = std::move(presetValues);
        otherwise.store(changedOtherwise);
    }

    // What the preset gives host parameter `index`; 0 outside the table.
    float presetValue(int index) const {
        return index >= 0 && static_cast<std::size_t>(index) < baseline.size()
                   ? baseline[static_cast<std::size_t>(index)]
                   : 0.0f;
    }
    // The editor changed the sound in a way no host parameter shows.
    void markOtherwise() { otherwise.store(true); }
    bool isEditedOtherwise() const { return otherwise.load(); }

    // The rule: edited once the sound was changed otherwise, or while any of
    // the `count` host parameters holds another value than the preset gives
    // it (whoever moved it: a control, the host, a script), as `value` reads
    // it.
    bool isEdited(int count, const std::function<float(int)>& value) const;

    // The host's save: the flag, while set.
    void writeTo(picojson::value& state) const {
        if (otherwise.load()) Corvane::Json::set(state, kStateKey, true);
    }
    // Whether a host's saved state says its sound was changed otherwise.
    static bool stateSaysOtherwise(const picojson::value& state) {
        bool said = false;
        return Corvane::Json::read(state, kStateKey, said) && said;
    }
    // Whether a restored state was changed otherwise since its preset
    // loaded: its flag says so, or a controller learnt differs from the
    // preset's. The latter is all that shows such a change in a state
    // saved by a build that wrote no flag. `restored`: the modules of the
    // state as loaded; `preset`: those of its preset, read apart. Both
    // walked in the UI context, where modules come and go.
    static bool editedOtherwiseSince(bool stateSays, const Corvane::InternalPluginRegistry& restored,
                                     const Corvane::InternalPluginRegistry& preset);

private:
    std::vector<float> baseline;
    std::atomic<bool> otherwise{false};
};

}  // namespace Vyk
