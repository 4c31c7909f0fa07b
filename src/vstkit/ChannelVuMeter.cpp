/*
 * Passes a provider's level updates for one channel on to a display, and keeps the link between
 * the two valid while either goes away.
 */
#include "src/vstkit/ChannelVuMeter.h"

namespace Corvane {

ChannelVuMeterBase::ChannelVuMeterBase(long channel) : gain(1.0f), channelIndex(channel), provider(nullptr) {}

ChannelVuMeterBase::~ChannelVuMeterBase() {
    if (provider)
        provider->removeVuMeterClient(this);
}

void ChannelVuMeterBase::vuMeterUpdated(VuMeterProvider* from, const VuMeterProcessor::VuMeterData& data) {
    (void)from;
    if (data.silent)
        setVu(0.f);
    else
        setVuSmoothed(data.valueAt(channelIndex) * gain);
}

void ChannelVuMeterBase::vuMeterProviderDeleted(VuMeterProvider* deleted) {
    // Without this, the destructor or a later setVuProvider would call removeVuMeterClient on a
    // provider that is gone.
    if (provider == deleted)
        provider = nullptr;
}

void ChannelVuMeterBase::setVuProvider(VuMeterProvider* newProvider) {
    setVu(0.f);
    if (provider)
        provider->removeVuMeterClient(this);
    provider = newProvider;
    if (provider)
        provider->addVuMeterClient(this);
}

}  // namespace Corvane
