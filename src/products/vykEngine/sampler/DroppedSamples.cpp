#include "src/products/vykEngine/sampler/DroppedSamples.h"

#include "src/products/vykEngine/filesystem/FileSystem.h"
#include "src/products/vykEngine/sampler/SampleMetaData.h"
#include "src/products/vykEngine/sampler/WavFiles.h"

#include "platform/vstgui/usergesture.h"
#include "xplatform/CrossPlatform.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace Vyk {

namespace {

// A read-only handle on frames held in memory.
class FramesHandle : public FileSystem::Handle {
public:
    explicit FramesHandle(std::shared_ptr<const std::vector<float>> frames)
        : frames(std::move(frames)), size(long(this->frames->size() * sizeof(float))) {}
    bool fseek(long offset, int whence) override {
        const long base = whence == 0 ? 0 : whence == 1 ? position : size;
        const long to = base + offset;
        if (to < 0) return false;
        position = to;
        return true;
    }
    size_t fread(void* buffer, size_t itemSize, size_t count) override {
        if (itemSize == 0 || position >= size) {
            atEnd = position >= size && count > 0;
            return 0;
        }
        const size_t items = std::min(count, size_t(size - position) / itemSize);
        std::memcpy(buffer, reinterpret_cast<const char*>(frames->data()) + position, items * itemSize);
        position += long(items * itemSize);
        atEnd = items < count;
        return items;
    }
    size_t fwrite(const void*, size_t, size_t) override { return 0; }
    long ftell() const override { return position; }
    bool eof() const override { return atEnd; }
    bool heldInMemory() const override { return true; }

private:
    std::shared_ptr<const std::vector<float>> frames;
    const long size;
    long position = 0;
    bool atEnd = false;
};

std::string baseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// The frames of every load, by the data path of its record.
class DroppedSamples::Files : public FileSystem {
public:
    explicit Files(const DroppedSamples& store) : store(store) {}
    Handle* fopen(const std::string& name, const std::string& mode) const override {
        if (mode.find_first_of("wa+") != std::string::npos) return nullptr;
        Frames frames = store.framesOf(name);
        return frames ? new FramesHandle(std::move(frames)) : nullptr;
    }
    bool unlink(const std::string&) override { return false; }
    bool rename(const std::string&, const std::string&) override { return false; }
    void enumerate(std::function<void(const std::string&)>, const std::string&, int) const override {}
    bool isFile(const std::string& name) const override { return store.framesOf(name) != nullptr; }
    bool isHidden(const std::string&) const override { return false; }
    bool createDirectory(const std::string&) override { return false; }

private:
    const DroppedSamples& store;
};

DroppedSamples::DroppedSamples() : files(new Files(*this)) {}

DroppedSamples::~DroppedSamples() = default;

std::string DroppedSamples::refusal(const std::string& path) {
    return "This sample file cannot be loaded: \"" + path +
           "\": only a WAV file dropped on the editor, or one inside the content folders, can be";
}

namespace {

// Opens `path` for reading when it may be read (see the header): the
// descriptor of a regular file, or -1.
int openPermitted(const std::string& path, const std::vector<std::string>& folders, struct stat& info) {
    const bool handedOver = VSTGUI::UserDrop::handsOver(path);
    // Never blocks: a FIFO or a device opens at once and is refused below.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return -1;
    bool permitted = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    // A file of more than one name may be one outside the folders: a hard
    // link leads out as a symbolic one would, and is refused the same way.
    if (permitted && !handedOver) permitted = info.st_nlink == 1;
    if (permitted && !handedOver) {
        // Where the opened file really is, whatever links led to it.
        char real[PATH_MAX + 1];
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        const ssize_t n = ::readlink(link.c_str(), real, PATH_MAX);
        permitted = n > 0 && !CrossPlatformRealPathInside(std::string(real, size_t(n)), folders).empty();
    }
    if (permitted) {
        const int flags = ::fcntl(fd, F_GETFL);
        permitted = flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
    }
    if (!permitted) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

const SampleMetaData* DroppedSamples::load(const std::string& path, const std::vector<std::string>& folders,
                                           std::string& error) {
    error.clear();
    const std::string name = "\"" + path + "\"";
    if (!isDroppedPath(path)) {
        error = refusal(path);
        return nullptr;
    }
    struct stat info {};
    const int fd = openPermitted(path, folders, info);
    if (fd < 0) {
        error = refusal(path);
        return nullptr;
    }
    WavReader wav;
    if (!wav.tryOpenDescriptor(fd)) {
        error = "This sample file cannot be loaded: " + name + ": " + wav.getError();
        return nullptr;
    }
    const uint32_t channels = wav.getNumChannels();
    // A header may claim more data than the file holds: no value takes less
    // than a byte, so the file's size bounds what is made room for.
    const uint64_t fileSize = info.st_size > 0 ? uint64_t(info.st_size) : 0;
    uint64_t frames = wav.getNumFrames();
    if (channels > 0) frames = std::min<uint64_t>(frames, fileSize / channels);
    const uint32_t rate = wav.getSampleRate();
    std::string why;
    if (channels != 1 && channels != 2 && channels != 4 && channels != 8)
        why = std::to_string(channels) + " channels (1, 2, 4 or 8 play)";
    else if (frames == 0)
        why = "it holds no frames";
    else if (frames * channels > kMaxValues)
        why = "it is too long (" + std::to_string(frames) + " frames of " + std::to_string(channels) +
              " channels; at most " + std::to_string(kMaxValues) + " values)";
    else if (rate == 0 || rate > SampleMetaData::kMaxSampleRate)
        why = "its sample rate " + std::to_string(rate) + " Hz cannot be played";
    if (!why.empty()) {
        error = "This sample file cannot be loaded: " + name + ": " + why;
        return nullptr;
    }
    auto data = std::make_shared<std::vector<float>>(size_t(frames) * channels, 0.0f);
    const uint32_t read = wav.read(data->data(), unsigned(frames));
    if (read == 0) {
        error = "This sample file cannot be loaded: " + name + ": its sample data cannot be read";
        return nullptr;
    }
    data->resize(size_t(read) * channels);
    float peak = 0.0f;
    for (float& v : *data) {
        if (!std::isfinite(v)) v = 0.0f;
        peak = std::max(peak, std::fabs(v));
    }

    Corvane::Mutex::ScopedLock lock(mutex);
    const std::string key = "dropped/" + std::to_string(++loads) + "/" + baseName(path);
    auto* record = new SampleMetaData();
    record->formatTag = 3;
    record->bitsPerSample = 32;
    record->sourceBitsPerSample = 32;
    record->numChannels = channels;
    record->numFrames = read;
    record->sampleRate = rate;
    record->maxLevel = peak;
    const std::string file = baseName(path);
    const size_t dot = file.rfind('.');
    record->name = dot == std::string::npos ? file : file.substr(0, dot);
    record->dataPath = "/" + key;
    // The key is new: the record is the one registered.
    SampleMetaData* registered = SampleMetaDataRegistry::instance().addOrGet("<" + key + ">", record);
    if (registered != record) delete record;
    byDataPath[key] = std::move(data);
    // The frames of an earlier load of the path stay in byDataPath until
    // the next sweep finds no reader of them.
    byPath[path] = Entry{registered, key};
    lastLoaded = path;
    return registered;
}

void DroppedSamples::setPlayed(const void* owner, const std::vector<std::string>& paths) {
    std::vector<Frames> unused;
    {
        Corvane::Mutex::ScopedLock lock(mutex);
        if (paths.empty())
            played.erase(owner);
        else
            played[owner] = paths;
        unused = sweep();
    }
    // `unused` frees them here, unlocked, on the UI thread.
}

std::vector<DroppedSamples::Frames> DroppedSamples::sweep() {
    std::set<std::string> playedPaths;
    for (const auto& entry : played) playedPaths.insert(entry.second.begin(), entry.second.end());
    for (auto it = byPath.begin(); it != byPath.end();) {
        if (playedPaths.count(it->first) || it->first == lastLoaded)
            ++it;
        else
            it = byPath.erase(it);
    }
    std::set<std::string> live;
    for (const auto& entry : byPath) live.insert(entry.second.key);
    std::vector<Frames> unused;
    for (auto it = byDataPath.begin(); it != byDataPath.end();) {
        // A reader's handle still holds the frames: they wait for the next
        // sweep, so that no reader frees them.
        if (live.count(it->first) || it->second.use_count() > 1) {
            ++it;
            continue;
        }
        unused.push_back(std::move(it->second));
        it = byDataPath.erase(it);
    }
    return unused;
}

size_t DroppedSamples::heldBytes() const {
    Corvane::Mutex::ScopedLock lock(mutex);
    size_t bytes = 0;
    for (const auto& entry : byDataPath) bytes += entry.second->size() * sizeof(float);
    return bytes;
}

const SampleMetaData* DroppedSamples::find(const std::string& path) const {
    Corvane::Mutex::ScopedLock lock(mutex);
    const auto found = byPath.find(path);
    return found == byPath.end() ? nullptr : found->second.record;
}

const FileSystem* DroppedSamples::getFileSystem() const { return files.get(); }

DroppedSamples::Frames DroppedSamples::framesOf(const std::string& dataPath) const {
    Corvane::Mutex::ScopedLock lock(mutex);
    const auto found = byDataPath.find(dataPath);
    return found == byDataPath.end() ? nullptr : found->second;
}

}  // namespace Vyk
