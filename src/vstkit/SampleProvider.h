#pragma once
// What waveform and curve views draw: a source of sample values, and the
// face of a unit that hands such sources out.
//
//     std::unique_ptr<Corvane::SampleProvider> preview(module->getWaveformProvider(0, 256, 2));
//     for (unsigned long i = 0; i < preview->getNumberOfSamples(); ++i) draw(i, preview->getSample(i));
//
// A provider holds its values (interleaved when it has several channels);
// reloadValues() recomputes them from its source.

#include <cstdint>
#include <string>

namespace Corvane {

class SampleProvider {
public:
    // The kinds of range the values lie in.
    static constexpr int kRangeUnipolar = 0;         // 0..1
    static constexpr int kRangeNegative = 1;         // -1..0
    static constexpr int kRangeBipolar = 2;          // -1..1

    virtual ~SampleProvider() = default;

    // The count of values: frames x channels.
    virtual std::uint64_t getNumberOfSamples() const = 0;
    // Value i of the interleaved sequence.
    virtual float getSample(unsigned long i) const = 0;
    virtual int getNumChannels() const { return 1; }
    virtual void setCurrentChannel(int channel) { currentChannel = channel; }
    virtual int getCurrentChannel() const { return currentChannel; }
    virtual int getValuesRange() const { return kRangeBipolar; }
    // Recomputes the values from their source; nothing here.
    virtual void reloadValues() {}

private:
    int currentChannel = 0;
};

class ISampleDataProviderInterface {
public:
    virtual ~ISampleDataProviderInterface() = default;

    virtual int getNumWaveforms() = 0;
    // A new provider of `count` values of waveform `index` spanning `cycles`
    // periods (or what the unit's kind of waveform makes of the last two),
    // owned by the caller; null when there is nothing to show.
    virtual SampleProvider* getWaveformProvider(int index, int count, int cycles) = 0;
    virtual std::string getWaveformName(int index) = 0;
};

}  // namespace Corvane
