#pragma once
// Waveform sources for the views that show a whole sample: a ".vykr" sample
// of the content, or a WAV file on the local disk. Each reads every frame
// into memory when given its sample; values are interleaved. The modules
// that offer such a waveform create the provider and hand it to the view,
// which owns it.
//
// Whatever a header claims, a provider holds no more frames than its data
// file has: memory follows the file, not a count written in it.
//
// UI thread.

#include "src/products/vykEngine/sampler/sampleDataSource.h"
#include "src/vstkit/SampleProvider.h"

#include <string>
#include <vector>

namespace Vyk {

class FileSystem;
class SampleMetaData;
class VykExpansion;

class RawSampleProvider : public Corvane::SampleProvider {
public:
    RawSampleProvider() = default;
    // Loads the sample named `path` (a metadata path of the expansion's
    // content) for display; false, with nothing to show, when it cannot be
    // read.
    bool setSample(const VykExpansion* expansion, const std::string& path);
    // The sample of `metaData` (owned by the metadata registry), its data
    // read through `fileSystem`; null metadata clears the provider.
    bool setSample(const FileSystem* fileSystem, const SampleMetaData* metaData);
    using Corvane::SampleProvider::setSample;
    const SampleMetaData* getMetaData() const { return _metaData; }

    std::uint64_t getNumberOfSamples() const override { return _values.size(); }
    // Value i, divided by the peak level when the sample asks to be played
    // normalised (and has a finite one other than 0); 0 beyond the end.
    float getSample(unsigned long i) const override;
    int getNumChannels() const override;

private:
    void clear();
    bool readAll();

    const SampleMetaData* _metaData = nullptr;
    SampleFile _file;
    std::vector<float> _values;
};

class WavSampleProvider : public Corvane::SampleProvider {
public:
    WavSampleProvider() = default;
    explicit WavSampleProvider(const std::string& path) { setSample(path); }
    // Reads the WAV file at `path` whole; false, with nothing to show, when
    // it is refused (getError says why): no WAV file, no channels, fewer
    // than 8 bits or an encoding it cannot read.
    bool setSample(const std::string& path);
    using Corvane::SampleProvider::setSample;
    const std::string& getError() const { return _error; }

    std::uint64_t getNumberOfSamples() const override { return _values.size(); }
    float getSample(unsigned long i) const override { return i < _values.size() ? _values[i] : 0.0f; }
    int getNumChannels() const override { return _channels; }

private:
    std::vector<float> _values;
    int _channels = 0;
    std::string _error;
};

}  // namespace Vyk
