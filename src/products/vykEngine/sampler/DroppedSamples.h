#pragma once
// WAV files the user dropped on the editor, as samples regions can play.
// A drop reads the file whole into memory (on the UI thread) and keeps it
// under its absolute path; a region whose sample path is that absolute path
// plays it. Content samples never start with '/' (such a content path
// resolves to nothing), so the two kinds of sample path never meet.
//
// The frames are served to the sampler's readers as the data file of a
// metadata record of their own (32-bit float, the file's channels, rate and
// length, root key 60), through the file system getFileSystem(): the
// preloaded heads, the streaming thread and the waveform views read them
// like any content sample, so nothing changes on the audio thread.
//
// Dropping the same path again reads it again: the new frames get a new
// record, and players still reading the old one keep it. The records are
// owned by the metadata registry and the frames stay until this store ends
// with the last plug-in instance.
//
// The path is opened as a file (never handed to a shell); a file that is no
// WAV the reader converts, has a channel count the sampler cannot play (1,
// 2, 4 or 8), no frames, more than kMaxValues values, or a rate above the
// sampler's highest is refused with a message naming it, and nothing is
// kept. A header that claims more frames than the file holds gets room only
// for what the file can hold, and plays what is there.
//
// Threads: load on the UI thread; find and the file system from any thread
// but the audio thread (they take the store's mutex).

#include "patterns/Singleton.h"
#include "patterns/ThreadSafety.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Vyk {

class FileSystem;
class SampleMetaData;

class DroppedSamples {
    CORVANE_SINGLETON(DroppedSamples)
public:
    // The most values (frames times channels) a dropped file may hold, 128
    // MB in memory: about six minutes of stereo at 44.1 kHz.
    static constexpr uint64_t kMaxValues = uint64_t(1) << 25;

    // Whether `samplePath` names a dropped file rather than a content
    // sample: an absolute path, without a NUL (the file system would open
    // the path before it, another file).
    static bool isDroppedPath(const std::string& samplePath) {
        return samplePath.size() > 1 && samplePath[0] == '/' && samplePath.find('\0') == std::string::npos;
    }

    // Reads the WAV file at the absolute `path`; its record, or null with
    // `error` saying why (naming the file).
    const SampleMetaData* load(const std::string& path, std::string& error);
    // The record of the last load of `path`, or null. Reads no file.
    const SampleMetaData* find(const std::string& path) const;
    // Opens the frames of a record by its data path; read only.
    const FileSystem* getFileSystem() const;

private:
    class Files;
    using Frames = std::shared_ptr<const std::vector<float>>;

    DroppedSamples();
    ~DroppedSamples();

    Frames framesOf(const std::string& dataPath) const;

    mutable Corvane::Mutex mutex;
    std::map<std::string, const SampleMetaData*> byPath GUARDED_BY(mutex);
    std::map<std::string, Frames> byDataPath GUARDED_BY(mutex);
    uint64_t loads GUARDED_BY(mutex) = 0;
    std::unique_ptr<Files> files;
};

}  // namespace Vyk
