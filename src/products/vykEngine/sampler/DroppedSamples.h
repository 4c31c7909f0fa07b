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
// owned by the metadata registry (they are small). The frames are let go
// once no sampler plays their path any more (each sampler tells the store
// what its regions play, setPlayed) and no reader holds them, except those
// of the last load, which wait for the sampler that asked for them: memory
// follows what is played, not how often files were dropped. They are freed
// on the UI thread, never by a reader (the audio thread may close one).
//
// Which files: scripts name the path, and scripts come with content, so a
// path is read only when the user hands it over in the drop being handled
// now (VSTGUI::UserDrop), or when it lies inside the content folders given.
// It is opened without blocking and must be a regular file by what the
// opened descriptor says (a FIFO, a device or a folder is refused at once);
// whether it lies inside the folders is judged by where the opened file
// really is, and a file of the folders with more than one name (a hard link,
// which may be one outside them) is refused. A path refused for any of these reasons, or missing, gets the
// same message (refusal()), so a script learns nothing of what exists. A
// file it may read that is no WAV the reader converts, has a channel count
// the sampler cannot play (1, 2, 4 or 8), no frames, more than kMaxValues
// values, or a rate above the sampler's highest is refused with a message
// naming it, and nothing is kept. A header that claims more frames than the
// file holds gets room only for what the file can hold, and plays what is
// there.
//
// Threads: load and setPlayed on the UI thread; find, heldBytes and the file
// system from any thread but the audio thread (they take the store's
// mutex).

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

    // Reads the WAV file at the absolute `path`, which the drop being handled
    // hands over or which lies inside one of `folders`; its record, or null
    // with `error` saying why (naming the file).
    const SampleMetaData* load(const std::string& path, const std::vector<std::string>& folders,
                               std::string& error);
    // The message of a path that may not be read, is missing or is no
    // regular file: one text for all of them.
    static std::string refusal(const std::string& path);
    // The dropped paths that `owner`'s regions play now, replacing what it
    // told before (empty when it plays none or goes). Frames that no owner
    // plays and no reader holds are then freed.
    void setPlayed(const void* owner, const std::vector<std::string>& paths);
    // The bytes of frames the store still holds (those that readers still
    // hold included).
    size_t heldBytes() const;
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
    // Forgets the paths no owner plays (but the last load's) and hands back
    // the frames that nothing else holds any more, to be freed unlocked.
    std::vector<Frames> sweep() REQUIRES(mutex);

    struct Entry {
        const SampleMetaData* record = nullptr;
        std::string key;  // of byDataPath
    };
    mutable Corvane::Mutex mutex;
    std::map<std::string, Entry> byPath GUARDED_BY(mutex);
    // Every frames still held, by the data path of its record (frames of
    // replaced or unplayed loads stay until their readers let go).
    std::map<std::string, Frames> byDataPath GUARDED_BY(mutex);
    std::map<const void*, std::vector<std::string>> played GUARDED_BY(mutex);
    std::string lastLoaded GUARDED_BY(mutex);
    uint64_t loads GUARDED_BY(mutex) = 0;
    std::unique_ptr<Files> files;
};

}  // namespace Vyk
