#pragma once
// A mixin that follows the hub's sample-rate event: it keeps the last rate
// (44100 until the first change) and calls onSampleRateChanged(old, new) on
// every raise, on the raising thread.

#include "src/vstkit/LocalEvents.h"

namespace Corvane {

class SampleRateObserver {
public:
    explicit SampleRateObserver(LocalEvents* events);
    virtual ~SampleRateObserver();
    SampleRateObserver(const SampleRateObserver&) = delete;
    SampleRateObserver& operator=(const SampleRateObserver&) = delete;

    // Does nothing here.
    virtual void onSampleRateChanged(float oldRate, float newRate);

    float getSampleRate() const { return _sampleRate; }

private:
    void onSampleRateEvent(const void* sender, const float& rate);

    float _sampleRate = 44100.0f;
    LocalEvents* _events;
};

}  // namespace Corvane
