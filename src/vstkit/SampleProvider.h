#pragma once
// What waveform and curve views draw: a source of sample values, and the
// face of a unit that hands such sources out.
//
//     std::unique_ptr<Corvane::SampleProvider> preview(module->getWaveformProvider(0, 256, 2));
//     for (std::size_t i = 0; i < preview->getNumberOfSamples(); ++i) draw(i, preview->getSample(i));
//     // one display column covering many samples:
//     float peak = preview->getPeakSample(column * perColumn, perColumn);
//
// A provider holds its values (interleaved when it has several channels);
// reloadValues() recomputes them from its source. Every operation but the
// two counts has a default here, so a provider overrides only what it has.
//
// Threads: the UI context only.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace Corvane {

class SampleProvider {
public:
    // The kinds of range the values lie in.
    static constexpr int kRangeUnipolar = 0;         // 0..1
    static constexpr int kRangeNegative = 1;         // -1..0
    static constexpr int kRangeBipolar = 2;          // -1..1

    // Which sample of a run getPeakSample answers.
    enum PeakComputationMode : int32_t {
        kPositivePeaks = 0,  // the largest positive value (0 when none is)
        kNegativePeaks = 1,  // the most negative value (0 when none is)
        kAbsolutePeaks = 2,  // the value of the largest magnitude, sign kept
    };

    virtual ~SampleProvider() = default;

    // The count of values: frames x channels.
    virtual std::size_t getNumberOfSamples() const = 0;
    // Value `index` of the interleaved sequence.
    virtual float getSample(std::size_t index) const = 0;
    // Changes one value; nothing here (only editable providers have values
    // to change). The first argument is not used.
    virtual void setSample(std::size_t, std::size_t index, float value) {
        (void)index;
        (void)value;
    }
    // Moves on to the next of several waveforms; nothing here, 0.
    virtual int shiftSamples() { return 0; }
    virtual int getNumChannels() const { return 1; }
    // Providers of several channels choose and answer their channel; a
    // single-channel one has only channel 0.
    virtual void setCurrentChannel(int channel) { (void)channel; }
    virtual int getCurrentChannel() const { return 0; }
    // The peak, by the current mode, of `count` values from `start` on;
    // values past the end count as 0. 0 for an empty run.
    virtual float getPeakSample(std::size_t start, std::size_t count) const;
    virtual void setPeakComputationMode(PeakComputationMode mode) { peakComputationMode = mode; }
    PeakComputationMode getPeakComputationMode() const { return peakComputationMode; }
    virtual int getValuesRange() const { return kRangeBipolar; }
    // Recomputes the values from their source; nothing here.
    virtual void reloadValues() {}

protected:
    // The peak by the current mode of valueAt(index) for index in
    // [start, end): ties keep the first, a NaN never wins, 0 when none is.
    template <class ValueAt>
    float scanPeak(std::size_t start, std::size_t end, ValueAt valueAt) const {
        float best = 0.f, bestMagnitude = 0.f;
        for (std::size_t index = start; index < end; ++index) {
            const float v = valueAt(index);
            float m = 0.f;
            switch (peakComputationMode) {
                case kPositivePeaks:
                    m = v > 0.f ? v : 0.f;
                    break;
                case kNegativePeaks:
                    m = v < 0.f ? -v : 0.f;
                    break;
                case kAbsolutePeaks:
                    m = v < 0.f ? -v : v;
                    break;
                default:
                    break;
            }
            if (bestMagnitude < m) {
                best = v;
                bestMagnitude = m;
            }
        }
        return best;
    }

    PeakComputationMode peakComputationMode = kAbsolutePeaks;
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

    // Edits a source may offer on its waveforms, driven by a drag in a view:
    // listed by index and name, one selected by id. While one is under way
    // (deformerCanGetSample), deformerGetSample gives the deformed value at x
    // and may call `undeformed` for the value before the edit at any x.
    // Start, move and end answer whether the data changed (views redraw).
    // A source without edits keeps these defaults.
    virtual int getNumDeformers() const { return 0; }
    virtual std::string getDeformerName(int index) const {
        (void)index;
        return std::string();
    }
    virtual void setDeformerID(int id) { (void)id; }
    virtual int getDeformerID() const { return 0; }
    virtual int createDeformer() { return 0; }
    virtual void destroyDeformer() {}
    virtual void applyDeformer() {}
    virtual bool deformerStart(float x, float y) {
        (void)x;
        (void)y;
        return false;
    }
    virtual bool deformerMove(float x, float y) {
        (void)x;
        (void)y;
        return false;
    }
    virtual bool deformerEnd(float x, float y) {
        (void)x;
        (void)y;
        return false;
    }
    virtual bool deformerCanGetSample() const { return false; }
    virtual float deformerGetSample(float x, std::function<float(float)>& undeformed) const {
        (void)x;
        (void)undeformed;
        return 0.f;
    }
};

}  // namespace Corvane
