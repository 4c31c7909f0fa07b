#pragma once
// A window of a provider reduced to a fixed number of display points, each
// the peak (by the peak mode) of a block of values:
//
//     SampleDisplayAdapter view(&channel);   // not owned
//     view.numberOfPoints = 400;             // one per pixel column
//     view.samplesPerPoint = 64;             // at least 1
//     view.startPoint = 10;                  // point 0 covers values 640 .. 703
//
// startPoint is signed: a window that starts before the source (a short
// waveform scrolled right) shows 0 for the points before it. Points past the
// source's end read 0. A peak mode set here is passed down the chain.
//
// Threads: the UI context only.

#include "src/vstkit/SampleProvider.h"

#include <cstdint>

namespace Corvane {

class SampleDisplayAdapter : public SampleProvider {
public:
    explicit SampleDisplayAdapter(SampleProvider* source) : source(source) {}

    std::size_t getNumberOfSamples() const override { return numberOfPoints; }
    float getSample(std::size_t index) const override;
    int getNumChannels() const override { return source->getNumChannels(); }
    void setCurrentChannel(int channel) override { source->setCurrentChannel(channel); }
    int getCurrentChannel() const override { return source->getCurrentChannel(); }
    void setPeakComputationMode(PeakComputationMode mode) override;

    SampleProvider* const source;
    uint64_t numberOfPoints = 0;
    uint64_t samplesPerPoint = 1;
    int64_t startPoint = 0;
};

}  // namespace Corvane
