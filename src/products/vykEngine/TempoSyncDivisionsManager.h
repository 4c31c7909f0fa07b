#pragma once
// Musical divisions of the beat for modules that follow the host tempo
// (LFOs, delays, phasers, ramps): a normalised parameter value picks one
// division of a list, which then gives a frequency, a time, a length in
// beats and a display name.
//
//     const auto& list = Vyk::DefaultTempoSyncDivisionsManager::instance();
//     float hz = list.tempoSyncedValueToFrequency(project, 120.0f, 0.5f);   // "1 1/4": 1.6 Hz
//     float s  = list.tempoSyncedValueToTime(project, 1.0f / 120.0f, 0.5f); // 0.625 s
//
// Two lists exist once per process: the default list of 26 divisions from
// "8" beats down to "1/32", and the complete list of 95 divisions from "8"
// down to "1/128". A module may keep a list of its own, saved as the rates
// of its divisions ("timeDivManager"); only divisions of the complete list
// can be read back into one.
//
// Choosing a division for a value x of a list of n divisions: v is 1 - x, or
// x when the plug-in description sets "flipTempoSyncTimes"; the index is
// trunc((n - 1) v + 0.4999) computed in float. So x = 0 picks the shortest
// division and x = 1 the longest (the other way round when flipped). A value
// outside 0 to 1 (or NaN) picks the nearer end of the list; an empty list
// picks nothing, and the conversions then answer 0 (and an empty name).
//
// Threads. The conversions only read, and the numeric ones allocate
// nothing, so they may run on the audio thread. The lists
// are built once and do not change afterwards; a module's own list changes
// only while its state is read on the UI thread. The two process-wide lists
// are created by their first access, without a lock, and creating one
// allocates: make that first access on the UI thread, before rendering
// needs it.

#include "patterns/Singleton.h"

#include <picojson.h>

#include <cstddef>
#include <string>
#include <vector>

namespace Vyk {

class VykProject;

class TempoSyncDivisionsManager {
public:
    // One division: `rate` cycles per beat, `length` beats (1 / rate), and
    // its display name.
    struct TempoDiv {
        // The rate and name as given; length 1 / rate.
        TempoDiv(float rate, const std::string& name);
        // p/q of a beat: rate q/p, length p/q; named "p" when q is 1, else
        // "p/q" (as given, not reduced).
        TempoDiv(int p, int q);
        // The mixed number w + p/q: the division (w q + p)/q named "w p/q".
        TempoDiv(int w, int p, int q);

        float rate;
        float length;
        std::string name;
    };

    // "flipTempoSyncTimes": the description option that reverses the order
    // in which values pick divisions.
    static const std::string kFlipTempoSyncTimesKey;

    TempoSyncDivisionsManager() = default;
    TempoSyncDivisionsManager(const TempoSyncDivisionsManager&) = default;
    TempoSyncDivisionsManager& operator=(const TempoSyncDivisionsManager&) = default;
    virtual ~TempoSyncDivisionsManager();

    // Each appends one division and sorts the list by ascending rate (so
    // index 0 is the longest division); divisions of equal rate keep the
    // order in which they were added.
    void addDivision(float rate, const std::string& name);
    void addDivision(int p, int q);
    void addDivision(int w, int p, int q);
    void addDivision(const TempoDiv& division);
    // Removes the division at `index`; nothing when there is none.
    void removeDivision(size_t index);
    // Removes every division whose rate equals that of `division`.
    void removeDivision(const TempoDiv& division);
    // True when a division has exactly this rate.
    bool hasDivision(float rate) const;

    // Appends the rate of every division, in list order, to `array` (which
    // becomes an empty array first when it is not one).
    void toJson(picojson::value& array) const;
    // Rebuilds the list from an array of rates: for each number, the first
    // division of the complete list with that rate (compared as float) is
    // appended, keeping the array's order; numbers that match none and
    // elements that are not numbers are skipped. Returns true. A value that
    // is not an array changes nothing and returns false.
    bool fromJson(const picojson::value& array);

    const std::vector<TempoDiv>& getDivisions() const { return _divisions; }
    size_t size() const { return _divisions.size(); }
    bool empty() const { return _divisions.empty(); }
    const TempoDiv& operator[](size_t index) const { return _divisions[index]; }

    // The index that the normalised `value` picks (see the top of this
    // file), bounded to the list; 0 for an empty list.
    size_t divisionIndex(float value, bool flip) const;
    // The division `value` picks, with the order given by the description
    // reached through `project` (not flipped without a project); null when
    // the list is empty.
    const TempoDiv* selectDivision(const VykProject* project, float value) const;

    // bpm x 0.016666668 x rate, in Hz.
    float tempoSyncedValueToFrequency(const VykProject* project, float bpm, float value) const;
    // invBpm x length x 60, in seconds (invBpm is 1 / bpm).
    float tempoSyncedValueToTime(const VykProject* project, float invBpm, float value) const;
    // The length in beats.
    float tempoSyncedCoefficient(const VykProject* project, float value) const;
    // The division's name.
    std::string tempoSyncedValueDisplay(const VykProject* project, float value) const;

    // The description's "flipTempoSyncTimes" as a bool; false when absent,
    // without a project or without a description.
    static bool flipTempoSyncTimes(const VykProject* project);

    // The list a module's conversions run on: its own list when it has one
    // that holds divisions, else the default list (created when needed). A
    // saved list whose rates all failed to match reads back empty; the
    // module then keeps following the default list.
    static const TempoSyncDivisionsManager& listFor(const TempoSyncDivisionsManager* own);

private:
    void sortByRate();

    std::vector<TempoDiv> _divisions;
};

// The 26 divisions from "8" beats to "1/32" that modules use by default.
class DefaultTempoSyncDivisionsManager : public TempoSyncDivisionsManager {
    CORVANE_SINGLETON(DefaultTempoSyncDivisionsManager)
private:
    DefaultTempoSyncDivisionsManager();
    ~DefaultTempoSyncDivisionsManager() override;
};

// All 95 divisions a module's own list may hold, from "8" beats to "1/128".
class AllTempoSyncDivisionsManager : public TempoSyncDivisionsManager {
    CORVANE_SINGLETON(AllTempoSyncDivisionsManager)
private:
    AllTempoSyncDivisionsManager();
    ~AllTempoSyncDivisionsManager() override;
};

}  // namespace Vyk
