#pragma once
// A multisample: which sample answers which note. An ordered list of
// regions (key and velocity zones naming one sample each, with how to play
// it), a table of named round-robin groups and two crossfade switches.
// Read from ".vykm" JSON files under "multisamples/" of an expansion, or
// from the sampler's program state; never written to a file.
//
// Multisample object: "name" (string, "Unnamed" when absent), "r" (array
// of regions, required), "roundRobins" (group name → type), and the
// booleans "crossfadeVelocities" and "crossfadeNotes". Region object: "l",
// "L" (keys), "v", "V" (velocities) and "p" (sample path) required; "t"
// transpose, "f" fine tune (cents), "d" gain (dB), "c" pan (0..100), "li"
// loop index, "S"/"E" sample start and end, "SS"/"SE" start and end slice,
// "g" trigger (0 note-on, 1 note-off), "rr" round-robin group, "x"
// exclusive zone, "i" reverse.
//
// A text or object that does not read (syntax, a missing required key, a
// key of another JSON type) changes nothing and is reported by a false
// result. So does a multisample of more than kMaxRegions regions, or with
// more than kMaxRegionsPerKey regions whose key range holds one same key
// (lastRefusal() says which); loadFile reports every refusal with one alert
// naming the file.
//
// Held when read: gains ("d") to Region::kMinGainDb..kMaxGainDb, pans ("c")
// to 0..100, sample start and end ("S", "E") to 0 and above (a frame is
// never negative; the end is capped at the sample's length when played).
//
// Preloading: while a multisample is loaded, the first frames of each
// region's sample are kept by the SamplePreloader; every preload is
// balanced by one release (clearPreloadedData, removeRegion, a new file).
//
// Threads: loading, edits and program states on the UI thread. The audio
// thread reads a multisample only through a prepared copy that the sampler
// swaps in (it never sees one change).

#include "patterns/Serializable.h"
#include "src/products/vykEngine/MidiValues.h"
#include "src/products/vykEngine/Tunables.h"

#include <cstdint>
#include <map>
#include <functional>
#include <string>
#include <vector>

namespace Vyk {

class SampleMetaData;
class VykExpansion;
class VykProject;

class Region : public Corvane::Serializable {
public:
    using Corvane::Serializable::getState;
    using Corvane::Serializable::setState;

    enum TriggerType : int32_t { NoteOn = 0, NoteOff = 1 };

    // The ranges a region's level and pan are held to when read.
    static constexpr int32_t kMinGainDb = -144;
    static constexpr int32_t kMaxGainDb = 24;
    static constexpr int32_t kMinPan = 0;
    static constexpr int32_t kMaxPan = 100;

    Region() = default;
    ~Region() override;
    Region(const Region&) = default;
    Region& operator=(const Region&) = default;

    // Writes all 18 keys.
    void getState(picojson::value& state) override;
    // False, nothing changed, when `state` is not an object or a key does
    // not read (see the top of this file).
    bool setState(const picojson::value& state) override;

    bool isActionable(int note, int velocity) const;
    // True when the ranges straddle: a < c < b < d or c < a < d < b.
    bool keyrangesOverlap(const Region& other) const;
    bool velocitiesOverlap(const Region& other) const;
    // Copies zone, tuning, level, trigger, group, zone, sample and loop
    // (not the playing range nor reverse) and marks the region modified.
    void copy(const Region* other);
    // The frame range the region plays of a sample.
    void getSampleStartEnd(const SampleMetaData* metaData, int64_t& start, int64_t& end) const;
    // Where the region's head is preloaded: the end's last 8192 frames in
    // reverse, else the start.
    int64_t preloadPosition() const;

    MIDINote lowKey{0};
    MIDINote highKey{127};
    MIDIVelocity lowVelocity{0};
    MIDIVelocity highVelocity{127};
    int32_t transpose = 0;
    int32_t fineTune = 0;
    int32_t gain = 0;
    int32_t pan = 50;
    int32_t loopIndex = -1;
    int64_t sampleStart = 0;
    int64_t sampleEnd = 0;
    int32_t startSlice = 0;
    int32_t endSlice = 0;
    int32_t triggerType = NoteOn;
    std::string roundRobinGroup = "None";
    uint32_t exclusiveZone = 0;
    std::string samplePath;
    bool reverse = false;
    bool modified = false;
};

class RoundRobinList {
public:
    enum RoundRobinType : int32_t { Fixed = 0, Forward = 1, Backward = 2, PingPong = 3, Random = 4 };
    static const char* const kNone;  // "None": not a group; always type Fixed

    virtual ~RoundRobinList() = default;
    // Adds a group, or changes its type ("None" keeps Fixed).
    void addKey(const std::string& name, int32_t type);
    // The type of a group; Fixed for unknown groups and unknown types.
    int32_t typeOf(const std::string& name) const;
    const std::map<std::string, int32_t>& groups() const { return _groups; }

private:
    std::map<std::string, int32_t> _groups;
};

class MultiSample : public Corvane::Serializable {
public:
    using Corvane::Serializable::getState;
    using Corvane::Serializable::setState;

    // The most regions a multisample may have, and the most of them whose
    // key range may hold any one key.
    static constexpr size_t kMaxRegions = Tunables::kMaxRegions;
    static constexpr size_t kMaxRegionsPerKey = Tunables::kMaxRegionsPerKey;

    MultiSample() = default;
    // One region; named after the region's sample file.
    explicit MultiSample(const Region& region);
    ~MultiSample() override;
    MultiSample(const MultiSample&) = default;
    MultiSample& operator=(const MultiSample&) = default;

    void getState(picojson::value& state) override;
    // False, nothing changed, when the object does not read or has too many
    // regions.
    bool setState(const picojson::value& state) override;
    void jsonParseError(const std::string& message) override { _parseError = message; }
    const std::string& lastParseError() const { return _parseError; }
    // Why the last setState refused a multisample that read ("" when it did
    // not): "has 4097 regions (at most 4096)", "has 129 regions on key 60
    // (at most 128)".
    const std::string& lastRefusal() const { return _refusal; }

    // Reads "multisamples/<name>" (extension set to "vykm", "\" read as
    // "/") from the expansion and preloads its regions. False, with the
    // multisample and its preloaded heads unchanged, when the file is
    // missing, empty, does not parse or does not read; a file with too many
    // regions is also reported in an alert naming it.
    bool loadFile(const VykExpansion* expansion, const std::string& name);
    // The first half of loadFile: the file read into this multisample,
    // nothing preloaded (its old heads let go of). Its text goes into
    // `text`, for the lines that name the samples (preloadRegionsOfFile).
    bool readFile(const VykExpansion* expansion, const std::string& name, std::string& text);
    // The second half: every region's heads preloaded, a sample that cannot
    // be had named with the line of the file (`text`, read from `path`)
    // that names it. With `giveUp`, asked before each region, it stops where
    // that answers true, releases what it preloaded and returns false.
    bool preloadRegionsOfFile(const VykProject* project, const std::string& path, const std::string& text,
                              const std::function<bool()>& giveUp = {});
    static std::string pathOfMultisample(const std::string& name);

    void addRegion(const Region& region, VykProject* project);
    // Removes region `index` (ignored when out of range); with a project,
    // its preloaded head is released first.
    void removeRegion(size_t index, const VykProject* project = nullptr);
    void preloadSamples(const VykProject* project);
    void preloadRegionSamples(const VykProject* project, Region& region);
    // Asks the disk for the region's heads ahead, without waiting.
    void prefetchRegionSamples(const VykProject* project, const Region& region);
    void clearPreloadedData(const VykProject* project);
    void clearPreloadedDataForRegion(const VykProject* project, const Region& region);
    void recomputeReleaseTriggerFlag();

    std::string name;
    std::vector<Region> regions;
    RoundRobinList roundRobinList;
    bool releaseTriggerFlag = false;
    bool crossfadeVelocities = false;
    bool crossfadeNotes = false;
    bool samplesPreloaded = false;

private:
    std::string _parseError;
    std::string _refusal;
};

}  // namespace Vyk
