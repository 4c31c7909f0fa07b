#include "src/products/vykEngine/sampler/SampleProviders.h"

#include "src/products/vykEngine/VykExpansion.h"
#include "src/products/vykEngine/sampler/SampleMetaData.h"
#include "src/products/vykEngine/sampler/WavFiles.h"

namespace Vyk {

bool RawSampleProvider::setSample(const VykExpansion* expansion, const std::string& path) {
    _values.clear();
    _file.close();
    _metaData = SampleMetaData::lookupMetaData(expansion, path, true);
    _file.loadMetaData(_metaData);
    if (!_metaData || !_file.open(expansion ? expansion->getFileSystem() : nullptr)) return false;
    _values.assign(size_t(_metaData->numFrames) * _metaData->numChannels, 0.0f);
    _file.read(_values.data(), _metaData->numFrames);
    return true;
}

float RawSampleProvider::getSample(unsigned long i) const {
    if (i >= _values.size()) return 0.0f;
    if (_metaData && _metaData->normalize && _metaData->maxLevel != 0.0f) return _values[i] / _metaData->maxLevel;
    return _values[i];
}

int RawSampleProvider::getNumChannels() const { return _metaData ? int(_metaData->numChannels) : 0; }

bool WavSampleProvider::setSample(const std::string& path) {
    _values.clear();
    _channels = 0;
    WavReader reader(path.c_str());
    _error = reader.getError();
    if (!reader.isOpen()) return false;
    _channels = int(reader.getNumChannels());
    _values.assign(size_t(reader.getNumFrames()) * reader.getNumChannels(), 0.0f);
    const unsigned n = reader.read(_values.data(), reader.getNumFrames());
    _values.resize(size_t(n) * reader.getNumChannels());
    return true;
}

}  // namespace Vyk
