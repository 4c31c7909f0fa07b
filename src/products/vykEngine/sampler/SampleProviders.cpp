#include "src/products/vykEngine/sampler/SampleProviders.h"

#include "src/products/vykEngine/VykExpansion.h"
#include "src/products/vykEngine/sampler/SampleMetaData.h"
#include "src/products/vykEngine/sampler/WavFiles.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace Vyk {

namespace {
// Frames read per step: what is held grows with what the file gives.
constexpr size_t kFramesPerRead = 65536;
}  // namespace

void RawSampleProvider::clear() {
    _values.clear();
    _values.shrink_to_fit();
    _file.close();
    _file.loadMetaData(nullptr);
    _metaData = nullptr;
}

bool RawSampleProvider::setSample(const VykExpansion* expansion, const std::string& path) {
    clear();
    if (path.empty()) return false;
    return setSample(expansion ? expansion->getFileSystem() : nullptr,
                     SampleMetaData::lookupMetaData(expansion, path, true));
}

bool RawSampleProvider::setSample(const FileSystem* fileSystem, const SampleMetaData* metaData) {
    clear();
    if (!metaData) return false;
    _metaData = metaData;
    _file.loadMetaData(_metaData);
    // A record that could not be read (the registry's stand-in for a failed
    // load) has no data file: nothing to show, no channels.
    if (!_file.open(fileSystem)) {
        clear();
        return false;
    }
    return readAll();
}

// Reads the frames the metadata counts, as far as the data file has them,
// straight into values sized once: a count larger than the file never
// becomes a larger allocation, and growing the values step by step copied
// them again and again (most of a sampler preset's load on the UI thread,
// which shows its waveform).
bool RawSampleProvider::readAll() {
    const size_t channels = _metaData->numChannels;
    const int64_t inFile = _file.framesInFile();
    const size_t total = std::min<size_t>(_metaData->numFrames, inFile > 0 ? size_t(inFile) : 0);
    _values.assign(total * channels, 0.0f);
    size_t done = 0;
    while (done < total) {
        const size_t frames = std::min(kFramesPerRead, total - done);
        const size_t got = _file.read(_values.data() + done * channels, frames);
        done += got;
        if (got < frames) break;
    }
    _values.resize(done * channels);
    return true;
}

float RawSampleProvider::getSample(unsigned long i) const {
    if (i >= _values.size()) return 0.0f;
    if (_metaData && _metaData->normalize && _metaData->maxLevel != 0.0f && std::isfinite(_metaData->maxLevel))
        return _values[i] / _metaData->maxLevel;
    return _values[i];
}

int RawSampleProvider::getNumChannels() const { return _metaData ? int(_metaData->numChannels) : 0; }

bool WavSampleProvider::setSample(const std::string& path) {
    _values.clear();
    _values.shrink_to_fit();
    _channels = 0;
    WavReader reader(path.c_str());
    _error = reader.getError();
    if (!reader.isOpen()) return false;
    const size_t channels = reader.getNumChannels();
    // The data chunk's size may claim more than the file holds: read step by
    // step and keep the frames that came.
    const size_t total = reader.getNumFrames();
    std::vector<float> step;
    size_t done = 0;
    while (done < total) {
        const unsigned frames = unsigned(std::min(kFramesPerRead, total - done));
        step.assign(size_t(frames) * channels, 0.0f);
        const unsigned got = reader.read(step.data(), frames);
        _values.insert(_values.end(), step.begin(), step.begin() + ptrdiff_t(size_t(got) * channels));
        done += got;
        if (got < frames) break;
    }
    _channels = int(channels);
    return true;
}

}  // namespace Vyk
