#pragma once
// The description of one sample of the content: how its frames are stored
// (format, rate, bits, channels, length), how it is played (root key, tune,
// volume, loops, slices) and its peak level. Records are read from ".vyks"
// JSON files beside the raw data files (".vykr") and shared, for the life of
// the process, through one registry keyed by the metadata file's path:
// every region, data source, preloaded head and waveform view that names a
// sample uses the same record.
//
// ".vyks" keys: "k" root key, "f" format tag (1 integer PCM, 3 float), "r"
// rate, "d" bits per sample, "D" source bits (default: "d"), "c" channels,
// "e" frames, "l" loops, "t" tune (cents), "v" volume (dB), "b" beats
// (default 1), "B" sliced (default false), "h" hit points, "sl" sliced loops,
// "n" name, "p" data path, "m" peak level (a number with a fraction, default
// 0), "z" normalise (default false). Loop objects: "s" start, "l" length,
// "x" crossfade frames, "m" curve (default 0); sliced-loop objects: "i"
// first slice, "n" number of slices, "x", "m". Older loop forms are read
// too: "l"/"L" (and "sl"/"sL") as two integers, or "l" (and "sl") as a flat
// list of pairs. A file P + "2" beside a metadata file P, when present,
// replaces both loop lists.
//
// A text that does not parse, a required key that is missing or has another
// JSON type, a format that the readers cannot decode, a rate above
// kMaxSampleRate, or slices without frames (hit points that do not ascend or
// lie past the end) leaves the record at its defaults and is not registered;
// so does a data file that is plainly not audio (text, another file format,
// float samples that are not numbers or lie far beyond full scale, no whole
// frame). The creating lookup reports it with one alert (the first failed
// lookup of the path; later ones try the file again but stay quiet) that
// says what failed: "Missing sample: " for a file that is not there,
// "Sample <path> cannot be read: " with the parser's line for one that does
// not read, "Sample <path> has data that is not audio: " for such data; the
// thread's SampleNamedBy calls it a sample or an impulse and adds who names
// it. The lookup then hands out an
// unregistered record with frame count 0, which plays as silence.
//
// Float data is looked at again wherever it is read (SampleFile::read: the
// heads and whole samples a load reads, the streaming thread's reads): a
// value far beyond full scale (kFarBeyondFullScale) refuses the sample from
// then on. It plays as silence, the read that found it included, and one
// alert says so: "Sample <path> has data that is not audio: <data file>
// holds float samples that lie far beyond full scale".
//
// Held when read: the volume to kMinVolumeDb..kMaxVolumeDb, a peak level
// that is not a finite positive number to 0 (not measured), and the frame
// count to the whole frames the data file holds (when it opens).
//
// Threads: lookups take the registry's mutex and may come from any thread.
// A record is registered only once it is complete and is never changed
// afterwards, so readers need no lock. Creating lookups read files and may
// alert: they belong on the UI (loading) thread; the audio thread only uses
// lookupMetaData(path), which never reads a file.

#include "patterns/Registry.h"
#include "patterns/Serializable.h"
#include "patterns/Singleton.h"
#include "patterns/ThreadSafety.h"
#include "src/products/vykEngine/MidiValues.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Vyk {

class FileSystem;
class VykExpansion;

// Who names the samples that this thread looks up while it lives: what they
// are to the user ("sample", "impulse") and where they are named (a file, and
// its line where it has lines), for the alert that tells one cannot be had.
// Scopes nest; the innermost one speaks. Without one a sample is a "sample"
// named by nobody in particular.
//
// Threads: a scope belongs to the thread that made it.
class SampleNamedBy {
public:
    SampleNamedBy(std::string kind, std::string where);
    ~SampleNamedBy();
    SampleNamedBy(const SampleNamedBy&) = delete;
    SampleNamedBy& operator=(const SampleNamedBy&) = delete;

    // The innermost scope's kind, else "sample".
    static std::string kind();
    // " (named by <where>)" of the innermost scope, else empty.
    static std::string namedBy();
    // The line of `text` (from 1) on which `value` is first written as a
    // JSON string (a '/' may be written "\/"); 0 when it is not.
    static int lineOfString(const std::string& text, const std::string& value);

private:
    std::string _kind;
    std::string _where;
    SampleNamedBy* _outer;
};

class SampleMetaData : public Corvane::Serializable {
public:
    using Corvane::Serializable::getState;
    using Corvane::Serializable::setState;

    // Crossfade curves of a loop.
    static constexpr uint32_t kCrossfadeEqualPower = 0;
    static constexpr uint32_t kCrossfadeLinear = 1;

    class LoopDefinition : public Corvane::Serializable {
    public:
        using Corvane::Serializable::getState;
        using Corvane::Serializable::setState;
        LoopDefinition() = default;
        LoopDefinition(uint32_t start, uint32_t length, uint32_t crossfadeLength = 0, uint32_t crossfadeCurve = 0)
            : start(start), length(length), crossfadeLength(crossfadeLength), crossfadeCurve(crossfadeCurve) {}
        ~LoopDefinition() override;
        void getState(picojson::value& state) override;
        // False, nothing changed, unless "s", "l" and "x" are integers.
        bool setState(const picojson::value& state) override;

        uint32_t start = 0;
        uint32_t length = 0;
        uint32_t crossfadeLength = 0;
        uint32_t crossfadeCurve = 0;
    };

    class SlicedLoopDefinition : public Corvane::Serializable {
    public:
        using Corvane::Serializable::getState;
        using Corvane::Serializable::setState;
        SlicedLoopDefinition() = default;
        SlicedLoopDefinition(uint32_t firstSlice, uint32_t numSlices, uint32_t crossfadeLength = 0,
                             uint32_t crossfadeCurve = 0)
            : firstSlice(firstSlice), numSlices(numSlices), crossfadeLength(crossfadeLength),
              crossfadeCurve(crossfadeCurve) {}
        ~SlicedLoopDefinition() override;
        void getState(picojson::value& state) override;
        // False, nothing changed, unless "i", "n" and "x" are integers.
        bool setState(const picojson::value& state) override;

        uint32_t firstSlice = 0;
        uint32_t numSlices = 0;
        uint32_t crossfadeLength = 0;
        uint32_t crossfadeCurve = 0;
    };

    SampleMetaData();
    ~SampleMetaData() override;

    // Every key of the ".vyks" object (loops in the array form).
    void getState(picojson::value& state) override;
    // Reads a ".vyks" object. False, with nothing changed, when `state` is
    // not an object or a required key is missing or of another type.
    bool setState(const picojson::value& state) override;
    // Keeps the parse error of the last setState(text) for the caller.
    void jsonParseError(const std::string& message) override;
    const std::string& lastParseError() const { return _parseError; }
    // Why the last loadFile failed, as the alert says it after the path
    // ("cannot be read: ...", "is not audio: ..."); empty when the file was
    // not there (or the load did not fail).
    const std::string& lastFailure() const { return _failure; }

    // Replaces both loop lists from "l" and "sl" of `state` (every form).
    void loadLoopPoints(const picojson::value& state);

    // Reads the record from the metadata file at `path` of the expansion's
    // file system (then its loop file), and registers it when it reads and
    // its format can be decoded. False otherwise (nothing registered).
    bool loadFile(const VykExpansion* expansion, const std::string& path);

    // The record registered under `path`; when there is none and `create`
    // is set, a record loaded from the file (registered) or, when the file
    // cannot be read, an unregistered record with defaults after a
    // "Missing sample: " alert. Null only when `create` is false and the path
    // is not registered. Unregistered records are owned by the registry too.
    // Any thread; with `create` it reads files and may alert (not for the
    // audio thread).
    static SampleMetaData* lookupMetaData(const VykExpansion* expansion, const std::string& path, bool create);
    // The registered record, or null. Never reads a file.
    static SampleMetaData* lookupMetaData(const std::string& path);
    // Deletes every record (registered or not).
    static void clearRegistry();

    // Sliced loops when sliced, else loops.
    size_t getNumLoops() const;
    // The frame range [start, end) of loop `index`; 0, 0 for none.
    void getLoopPoints(size_t index, uint32_t& start, uint32_t& end) const;
    // Moves `position` to the nearest hit point at or after it (the first
    // hit point when all lie before it), or to the end when allowed and
    // nearer; returns the hit point's index. Without hit points the position
    // becomes the end and the result is 0.
    size_t snapToHitpoint(uint32_t* position, bool allowEnd) const;
    // dataPath with the extension "vykr" replaced by "vyks".
    std::string getPathToMetadata() const;
    // Where the data file lies in its file system: `dataPath` under
    // "samples/", or from the root when it begins with "/".
    std::string getDataFilePath() const;
    bool isVykr() const;
    // The stored format is one the sample file reader decodes: 1, 2, 4 or 8
    // channels; integer PCM of 8, 16 or 24 bits or 32-bit float.
    bool hasSupportedFormat() const;
    // Every slice of a sliced sample has frames: hit points ascend and lie
    // before the end.
    bool hasPlayableSlices() const;
    // Bytes of one frame (0 for a format that cannot be decoded).
    uint32_t getFrameSize() const;

    MIDINote rootKey{60};
    uint32_t formatTag = 1;
    uint32_t sampleRate = 44100;
    uint32_t bitsPerSample = 16;
    uint32_t sourceBitsPerSample = 16;
    uint32_t numChannels = 1;
    uint32_t numFrames = 0;
    std::vector<LoopDefinition> loops;
    std::vector<SlicedLoopDefinition> slicedLoops;
    int32_t tune = 0;
    int32_t volume = 0;
    int32_t numBeats = 1;
    bool sliced = false;
    std::vector<uint32_t> hitPoints;
    std::string name;
    std::string dataPath;
    float maxLevel = 0.0f;
    bool normalize = false;

    // The most channels a sample may have.
    static constexpr uint32_t kMaxChannels = 8;
    // A float sample beyond this (120 dB above full scale) is no audio.
    static constexpr float kFarBeyondFullScale = 1.0e6f;

    // The sample's data was found to be no audio after the record was made
    // (see the top): from then on it plays as silence. refuseData answers
    // true to its first call only, whose caller tells of it. Any thread.
    bool refuseData() const { return !_dataRefused.exchange(true, std::memory_order_acq_rel); }
    bool isDataRefused() const { return _dataRefused.load(std::memory_order_acquire); }
    // The one alert of a refused sample (the thread's SampleNamedBy names
    // its kind and who names it, as for a lookup's).
    void tellDataRefused() const;
    // The highest sample rate a record may claim, in Hz.
    static constexpr uint32_t kMaxSampleRate = 768000;
    // The range the volume is held to, in dB.
    static constexpr int32_t kMinVolumeDb = -144;
    static constexpr int32_t kMaxVolumeDb = 24;

private:
    // Why the data file, read from `fileSystem`, cannot be sample frames
    // (empty: it can, or it does not open).
    std::string whyDataIsNotAudio(const FileSystem* fileSystem) const;

    std::string _parseError;
    std::string _failure;
    mutable std::atomic<bool> _dataRefused{false};
};

// The process-wide records, by metadata path. Owns them: they are deleted
// together (deleteAll, or the registry's end with the last plug-in
// instance), never one by one. Records that failed to load are kept apart,
// one per path, so that the records handed out stay valid.
class SampleMetaDataRegistry
    : public Corvane::Registry<SampleMetaData*, std::string, std::map<std::string, SampleMetaData*>,
                               Corvane::Mutex> {
    CORVANE_SINGLETON(SampleMetaDataRegistry)
public:
    // Registers `record` under `key` unless a record is there already;
    // returns the record registered under `key` afterwards. The caller
    // deletes its record when another one is returned.
    SampleMetaData* addOrGet(const std::string& key, SampleMetaData* record);
    // The unregistered record kept for a path whose file failed to load,
    // made with defaults on first use; `first` tells whether it was made now.
    SampleMetaData* failedRecord(const std::string& key, bool* first = nullptr);
    // Deletes every record, registered or not, and empties the registry.
    void deleteAll();

private:
    SampleMetaDataRegistry() = default;
    ~SampleMetaDataRegistry() override;

    std::map<std::string, SampleMetaData*> _failed GUARDED_BY(registryLock());
};

}  // namespace Vyk
