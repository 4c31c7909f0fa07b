#pragma once
// The project's host parameter table: the parameter list of the main
// content's "parameters.json" (the process-wide EngineVst::Parameters is
// what the host is shown; this copy is the instance's own) and, for every
// host parameter, the mapping that carries its value [0, 1] to the modules
// of the current instrument and back.
//
// A parameter entry, beyond the keys JsonParametersDescription reads:
//
//   "id"  text     the parameter's id (macros name their targets by it,
//                  scripts find parameters by it)
//   "m"   mapping  the single mappings (below): an array of objects, one
//                  object, or one object whose "t" is an array of uids (one
//                  single mapping per uid, the other keys shared)
//   "M"   [text]   macro: the ids of the host parameters this one drives
//                  (read only when "m" is absent)
//   "canModifyOtherParams"  boolean   (default: whether "M" named an id)
//   "r"   text     randomizer group (default: none, never randomised)
//   "d"   number   default host value in [0, 1] (default: the target's)
//   "du"  text     uid of the module whose parameter "dp" is displayed
//   "dp"  integer  (default 0)
//
// A single mapping:
//
//   "t"   text     target module uid
//   "p"   integer  module parameter (with "ml" -1), or the link property
//                  0 enabled, 1 minimum, 2 maximum, 3 amount (with "ml" >= 0)
//   "ml"  integer  modulation link of the target modulator, -1 for none
//   "l", "h"    numbers  the range the window is spread over (0.0, 1.0)
//   "x1", "x2"  numbers  the window of host values (0.0, 1.0)
//
// A host value v gives the target value low below x1, high above x2, and
// (v - x1) / (x2 - x1) * (high - low) + low inside; x1 equal to x2 is a step
// (low up to the point, high above it). Reading back inverts that and clamps
// to [0, 1]; with low equal to high there is no inverse and the result is
// x1 (which maps to low).
//
// Keys are typed: whole numbers and numbers (either spelt with or without a
// decimal point or an exponent), texts, booleans. A key of another type, a
// fraction where a whole number belongs, a value out of its range ("p" or "dp" negative, "ml"
// below -1, a link property above 3, "x1" above "x2", "d" above 1), an entry
// without a target, and macro targets that lead back to their macro are
// refused when the table is read: one alert titled "Error loading
// parameters.json" lists them, each refused single mapping or macro target
// is dropped (a refused parameter key is read as absent), everything else
// is kept. A macro id that no parameter has shows "Error looking up
// parameter" once, with the id, and is skipped.
//
// What the host reads back (getParameter) is what a saved state would keep:
// the value the instrument's modules hold, read back through the mapping, as
// a state written and read again gives it (the module's number as the text
// form writes it). A host value is cached as set and read back that way:
// through the mapping whose target module the current instrument has (the
// one reading back from the instrument takes), as the text form keeps the
// target value; with no target in the instrument it reads 0, the value shown
// as "-" (what reading the instrument gives). A macro reads what its
// first target keeps. Which mapping has its target is settled whenever the
// modules are at hand (a load, initParameterFromInstrument, a change
// applied to the modules, resolveTargets after an edit of the structure).
// A module's own quantisation of a value is not foreseen: it shows once the
// value is read back from the instrument.
//
// The order of the host's acts. Each parameter counts how many times it was
// set (setStamps): a load takes its place among the changes by the counts
// at the moment it was made (the host's call, or, for the initial preset,
// the instance's open), and replaces every value set before it, whenever
// it lands: the changes requested before it that still wait for a block are
// dropped (dropRequestsBefore), the loaded state's values are cached, and
// those set since it was made stay cached and are requested again, so that
// they reach the instrument that plays the load (requestSetSince). A change
// made after the load wins over it, one made before it never does.
//
// Threads. init, the queries that build texts and findParameterById belong
// to the UI thread. setParameter runs on whatever thread a host parameter
// change comes from, the audio thread during automation: the table itself
// allocates nothing and takes no lock there (the module and link setters it
// calls are the modules' own). The cached values are atomics, read and
// written from any thread. requestParameter is the road for host changes
// from any thread: the value is cached at once and reaches the modules
// through applyPendingChanges, run only where no block renders meanwhile.

#include "src/products/vykEngine/VykProject.h"
#include "src/vstkit/InternalPlugin.h"
#include "src/vstkit/ParametersDescription.h"

#include "patterns/Factory.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>


namespace Vyk {

class VykProject::Parameters : public Corvane::JsonParametersDescription {
public:
    class Mapping;
    using Registry = Corvane::InternalPluginRegistry;

    // "Error loading parameters.json": the title of a parse error's alert
    // and of the list of refused entries.
    static const char* const kParseErrorTitle;
    // "Error looking up parameter": an id that no parameter has.
    static const char* const kLookupErrorTitle;
    // The alert for a text that parses but holds no parameter list.
    static const char* const kNotAListMessage;
    // The most refusals the alert lists one by one.
    static constexpr std::size_t kMaxListedProblems = 20;

    Parameters();
    ~Parameters() override;

    // The table from the text of "parameters.json". Every cached value
    // starts at 0; the ids are those of this text only. A text that does not
    // parse shows its parse error (jsonParseError), one that is not a
    // parameter list kNotAListMessage (titled kParseErrorTitle); either
    // leaves the table as it was.
    void init(const std::string& text);

    // Alert titled kParseErrorTitle with the parser's message.
    void jsonParseError(const std::string& message) override;

    // The index of the parameter with that id; -1 and the alert
    // kLookupErrorTitle (the id as message) when none has it.
    int findParameterById(const std::string& id) const;
    // The entry's "id", or "" (also for an index outside the table).
    std::string getParameterId(int index) const;

    // The number of mappings (one per parameter).
    int getNumMappings() const { return static_cast<int>(mappings.size()); }
    // The mapping of a parameter, or null outside the table.
    const Mapping* getMapping(int index) const;

    // What a saved state would keep of the host value last set or read back
    // (see the top); 0 outside the table. Any thread, never allocates.
    float getParameter(int index) const;
    // Settles, for every parameter, which mapping has its target in
    // `registry` (the current instrument's modules): after a change of the
    // instrument's structure. Not on the audio thread.
    void resolveTargets(const Registry* registry);
    // Applies a host value to the modules of `registry` (null: none) and
    // caches it. A macro passes the same value to each of its targets.
    // Nothing for an index outside the table.
    void setParameter(const Registry* registry, int index, float value);
    // A change from any thread, without a lock: the value is cached at once
    // (getParameter reads it back; a macro's targets too) and marked for
    // applyPendingChanges. Nothing for an index outside the table. Never
    // allocates.
    void requestParameter(int index, float value);
    // Whether a requested change waits to reach the modules.
    bool hasPendingChanges() const;
    // Applies every requested change, with the latest value of each, to the
    // modules of `registry` (setParameter), then caches what the modules
    // give back for it (unless a newer request came meanwhile). Called by
    // whoever may touch the modules: the audio thread at the start of a
    // block, or a thread that holds the processing lock while no block runs;
    // the instrument lock held in both cases. Later requests of one
    // parameter merge into one. Never allocates.
    void applyPendingChanges(const Registry* registry);
    // The host values that have not reached the modules of the instrument
    // that plays the last load yet (requested, or applied elsewhere while a
    // load waits): index and value, single mappings only (a macro's are its
    // targets'). Any thread; allocates.
    std::vector<std::pair<int, float>> unappliedValues() const;
    // Lays `given` (unappliedValues) over `state`, an instrument's state as
    // written, as the modules will hold them once they reach them: each
    // single mapping whose target the state holds gets the mapped value
    // (quantised as that module of `registry` quantises it) in its
    // parameter list, or in its link row. What a save hands over, without
    // taking the modules from the blocks. UI context.
    void layOver(picojson::value& state, const std::vector<std::pair<int, float>>& given,
                 const Registry* registry) const;
    // The host value the modules' current state corresponds to (a macro:
    // the cached value of its first target). 0 outside the table or when no
    // target is found.
    float getParameterFromInstrument(const Registry* registry, int index) const;
    // Caches getParameterFromInstrument for one parameter / for all of them
    // in index order (after an instrument applied a state). A value set
    // meanwhile by another thread (for all of them: since `since` was taken
    // with setStamps, the load's place among the changes) stays: the host
    // reads back what it set, and the change reaches the new modules. A
    // value set before `since` is replaced, also one that had not reached
    // the modules yet: the load replaces it.
    void initParameterFromInstrument(const Registry* registry, int index);
    void initParametersFromInstrument(const Registry* registry, const std::vector<std::uint32_t>* since = nullptr);
    // Every parameter takes the value of `values` at its index (one per
    // parameter; a missing one counts as 0): the modules of `registry` that
    // a single mapping reaches are set to it, and the cache holds it, as a
    // value read rather than a host's, until the modules are read back (a
    // state applied). What a host reads before the first state. Not on the
    // audio thread.
    void applyValues(const Registry* registry, const std::vector<float>& values);
    // The cache alone holds `values` (as applyValues), the modules left as
    // they are: what another instrument's modules give back. Not on the
    // audio thread; any thread reads the values at once (atomic words).
    void holdValues(const std::vector<float>& values);
    // How many times each parameter's value has been set: a load's place
    // among the changes (UI thread, or the thread of the host's call).
    using SetStamps = std::vector<std::uint32_t>;
    SetStamps setStamps() const;
    // A load made at `since` replaces what was set before it: the changes
    // requested before it that have not reached the modules are dropped
    // (their indexes are returned, for requestAgain should the load fail).
    // Those set since stay. Any thread but the audio thread.
    std::vector<std::size_t> dropRequestsBefore(const SetStamps& since);
    // The changes of those parameters are requested again with their
    // cached values (a load that dropped them was not applied).
    void requestAgain(const std::vector<std::size_t>& indexes);
    // The values set since `since` are requested again: the next block (or
    // applyPendingChanges where no block renders) gives them to the modules
    // of the instrument that plays now, the one a load put in place.
    void requestSetSince(const SetStamps& since);
    // For the scope of a load into an instrument: its place among the
    // changes, which the instrument's state reading takes (loadOrigin)
    // instead of the counts when it began. Scopes nest. UI thread.
    class LoadOrigin {
    public:
        LoadOrigin(Parameters& table, const SetStamps& since);
        ~LoadOrigin();
        LoadOrigin(const LoadOrigin&) = delete;
        LoadOrigin& operator=(const LoadOrigin&) = delete;

    private:
        Parameters& table;
    };
    // The place of the load under way (the innermost LoadOrigin), or the
    // counts now when none is. UI thread.
    SetStamps loadOrigin() const;
    // The entry's "d" when it has one; else a macro's first target's
    // default; else the first single mapping's target default (a link
    // property: enabled 1, minimum 0, maximum 1, amount 1). 0 when none.
    float getDefaultParameterValue(const Registry* registry, int index) const;
    // The text the host shows: a link property as "ON"/"OFF" (enabled) or
    // the integer percentage (minimum, maximum, amount); otherwise the
    // display module's own display of its parameter. "" when nothing can be
    // shown. It shows the latest value set at once, whether it has reached
    // the modules or still waits for a block: a host value set and not
    // settled yet is shown as the module will hold it (the mapping's value
    // through the module's display) where the mapping drives the displayed
    // parameter; otherwise the module's value is shown. Either is shown as
    // a saved state keeps it (as getParameter reads it): what a session
    // shows is what it shows once restored.
    std::string getParameterDisplay(const Registry* registry, int index) const;
    // Whether the parameter acts on the loaded instrument: one of its
    // targets is there and has the parameter in effect (a macro: one of its
    // targets' parameters is), as the targets will stand once the host
    // values that wait for them have reached them (the latest value set is
    // what counts, as for the display). False outside the table. UI
    // context.
    bool isParameterInEffect(const Registry* registry, int index) const;

    // The mapping's flags; false outside the table.
    bool canModifyOtherParams(int index) const;
    bool isMacroParam(int index) const;
    bool matchesRandomizerGroup(int index, const std::string& group) const;

private:
    // The host values waiting for `module` of `registry`, as it will hold
    // them: its parameter and the mapped, quantised value.
    Corvane::InternalPlugin::HeldValues heldBy(const Registry* registry, Corvane::InternalPlugin* module) const;
    // Reads the mappings, resolves the macro targets, drops the cycles;
    // returns the refusals to report.
    void buildMappings(std::vector<std::string>& problems);
    void resolveMacroTargets(std::vector<std::string>& problems);
    void dropMacroCycles(std::vector<std::string>& problems);
    // "parameter 3 (cutoff)".
    std::string describe(int index) const;

    // Marks a change of `index` as waiting for the modules (a macro's: its
    // targets').
    void markPending(std::size_t index);
    // Applies a host value to the modules only (a macro's to its targets').
    void applyToModules(const Registry* registry, int index, float value);
    // Stores a host value in the cache (and a macro's in its targets'),
    // marked as not applied to the modules yet when `unapplied`.
    // The word stored for `index`.
    std::uint64_t cacheValue(int index, float value, bool unapplied);
    // Stores a value read from the modules unless the cache changed since
    // it held `seen` or (unless `replaceUnapplied`) `seen` is a host value
    // the modules do not hold yet.
    void cacheInstrumentValue(std::size_t index, std::uint64_t seen, float value, bool replaceUnapplied = false);
    // The host value the word `seen` holds has reached the modules of
    // `registry` (and a macro's value its targets'): the cache takes what
    // they give back, unless it changed meanwhile.
    void settleApplied(const Registry* registry, std::size_t index, std::uint64_t seen);
    // What a state keeps of host value `value` of single-mapping parameter
    // `index` (see the top).
    float keptValue(int index, float value) const;
    // The single mapping of `index` whose target `registry` holds and that
    // reading back takes, or kNoTarget.
    int resolveTarget(const Registry* registry, int index) const;
    static constexpr std::int16_t kUnresolved = -2;
    static constexpr std::int16_t kNoTarget = -1;

    // Per parameter, in one atomic word: the value's bits (low half), how
    // many times it was set, and whether it is a host value and one not yet
    // applied to the modules (high half), so that a value read from the
    // modules never overwrites one that a host set meanwhile.
    std::unique_ptr<std::atomic<std::uint64_t>[]> values;
    // Per parameter: a requested change has not reached the modules yet.
    std::unique_ptr<std::atomic<bool>[]> pending;
    // Per parameter: the single mapping whose target the current instrument
    // holds (kNoTarget: none; kUnresolved: not settled yet).
    std::unique_ptr<std::atomic<std::int16_t>[]> effective;
    std::atomic<bool> anyPending{false};
    // The places of the loads under way, innermost last (UI thread).
    std::vector<SetStamps> loadOrigins;
    std::size_t numValues = 0;
    std::vector<Mapping> mappings;
    std::map<std::string, int> idToIndex;
};

class VykProject::Parameters::Mapping {
public:
    class SingleMapping;

    Mapping();
    // Reads the entry; what it refuses is appended to `problems`, each text
    // prefixed with `where`.
    Mapping(const picojson::value& entry, const std::string& where, std::vector<std::string>& problems);
    ~Mapping();
    Mapping(const Mapping&);
    Mapping& operator=(const Mapping&);
    Mapping(Mapping&&) noexcept;
    Mapping& operator=(Mapping&&) noexcept;

    // Whether it drives other host parameters.
    bool isMacro() const { return !macroTargets.empty(); }
    // False without a group of its own; true for "*"; otherwise an exact
    // match.
    bool matchesRandomizerGroup(const std::string& group) const;
    // The module whose parameter is displayed: "du" when given, else the
    // first single mapping's target; null when none or not in the registry.
    Corvane::InternalPlugin* getTargetDisplay(const Registry* registry) const;
    // The module parameter displayed: "dp" with "du", else the first single
    // mapping's parameter, else 0.
    int getParameterDisplay() const;

    std::vector<SingleMapping> singleMappings;
    std::vector<std::string> macroTargetIds;
    std::vector<int> macroTargets;
    bool canModifyOtherParams = false;
    std::string randomizerGroup;
    float defaultValue = -1.0f;
    std::string displayUid;
    int displayParameter = 0;
};

class VykProject::Parameters::Mapping::SingleMapping {
public:
    // Link properties addressed by "p" when "ml" is not -1.
    static constexpr int kLinkEnabled = 0;
    static constexpr int kLinkMinimum = 1;
    static constexpr int kLinkMaximum = 2;
    static constexpr int kLinkAmount = 3;

    SingleMapping() = default;
    SingleMapping(std::string target, int parameter, int linkIndex, float low, float high, float x1, float x2);

    // The module with the unique id `target`, or null.
    Corvane::InternalPlugin* getTarget(const Registry* registry) const;
    // Host value → target value through the window.
    float map(float value) const;
    // Target value → host value, clamped to [0, 1] (x1 when low equals high).
    float unmap(float value) const;

    std::string target;
    int parameter = 0;
    int linkIndex = -1;
    float low = 0.0f;
    float high = 1.0f;
    float x1 = 0.0f;
    float x2 = 1.0f;
    float inverseWidth = 1.0f;
};

}  // namespace Vyk
