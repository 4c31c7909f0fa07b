// The module base's tempo-synced conversions and value displays: the
// division lists and display functions applied with what the module knows
// (its own divisions, the tempo behind its hub, its project).

#include "src/products/vykEngine/VykPlugin.h"

#include "src/products/vykEngine/TempoSyncDivisionsManager.h"
#include "src/products/vykEngine/ValueDisplays.h"

namespace Vyk {

// The list is looked up from tempoDivisions on each call, so a change of that member takes effect
// at the next conversion with nothing to refresh. The frequency conversion is handed getTempo(),
// unlike the time conversion below.
float VykPlugin::tempoSyncedValueToFrequency(float value) const {
    return TempoSyncDivisionsManager::listFor(tempoDivisions).tempoSyncedValueToFrequency(project, getTempo(), value);
}

// This one is handed getInvTempo(), the inverse tempo. The two arguments must not be exchanged
// between these functions, or rates and times come out wrong.
float VykPlugin::tempoSyncedValueToTime(float value) const {
    return TempoSyncDivisionsManager::listFor(tempoDivisions).tempoSyncedValueToTime(project, getInvTempo(), value);
}

// No tempo is passed: the result depends on the value, the division list and the project, so a
// tempo change alone does not alter it.
float VykPlugin::tempoSyncedCoefficient(float value) const {
    return TempoSyncDivisionsManager::listFor(tempoDivisions).tempoSyncedCoefficient(project, value);
}

std::string VykPlugin::tempoSyncedValueDisplay(float value) const {
    return TempoSyncDivisionsManager::listFor(tempoDivisions).tempoSyncedValueDisplay(project, value);
}

std::string VykPlugin::onOffValueDisplay(float x) const { return ValueDisplays::onOffValueDisplay(x); }

std::string VykPlugin::speedMultiplierValueDisplay(float x) const {
    return ValueDisplays::speedMultiplierValueDisplay(x);
}

float VykPlugin::speedMultiplierCoefficient(float x) const { return ValueDisplays::speedMultiplierCoefficient(x); }

float VykPlugin::timeMultiplierCoefficient(float x) const { return ValueDisplays::timeMultiplierCoefficient(x); }

std::string VykPlugin::timeValueDisplay(float seconds) const { return ValueDisplays::timeValueDisplay(seconds); }

int VykPlugin::integerValue(float x, int min, int max) { return ValueDisplays::integerValue(x, min, max); }

// Takes the same x, min and max as integerValue(). A caller must give both the same range, or the
// text shown may not match the number used.
std::string VykPlugin::integerValueDisplay(float x, int min, int max) const {
    return ValueDisplays::integerValueDisplay(x, min, max);
}

std::string VykPlugin::frequencyValueDisplay(float hz, bool allowKilo) const {
    return ValueDisplays::frequencyValueDisplay(hz, allowKilo);
}

std::string VykPlugin::gainValueDisplay(float gain) const { return ValueDisplays::gainValueDisplay(gain); }

std::string VykPlugin::panValueDisplay(float x) const { return ValueDisplays::panValueDisplay(x); }

// The offset comes from the project, through midiNoteDisplayOffset(), so the text for one note
// number can depend on the project the module belongs to.
std::string VykPlugin::midiNoteValueDisplay(unsigned char note) const {
    return ValueDisplays::midiNoteValueDisplay(note, midiNoteDisplayOffset());
}

int VykPlugin::midiNoteDisplayOffset() const { return ValueDisplays::midiNoteDisplayOffset(project); }

}  // namespace Vyk
