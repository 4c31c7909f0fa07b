/*
 * Ties the subscription to the object's lifetime, so the hub must outlive it; a null hub leaves
 * the rate at 44100.
 */
#include "src/vstkit/SampleRateObserver.h"

#include <Poco/Delegate.h>

namespace Corvane {

SampleRateObserver::SampleRateObserver(LocalEvents* events) : _events(events) {
    if (_events)
        _events->sampleRateChanged += Poco::delegate(this, &SampleRateObserver::onSampleRateEvent);
}

SampleRateObserver::~SampleRateObserver() {
    if (_events)
        _events->sampleRateChanged -= Poco::delegate(this, &SampleRateObserver::onSampleRateEvent);
}

void SampleRateObserver::onSampleRateChanged(float oldRate, float newRate) {
    (void)oldRate;
    (void)newRate;
}

void SampleRateObserver::onSampleRateEvent(const void* sender, const float& rate) {
    (void)sender;
    const float old = _sampleRate;
    // Stored before the call, so getSampleRate() inside an override already gives the new rate.
    _sampleRate = rate;
    onSampleRateChanged(old, rate);
}

}  // namespace Corvane
