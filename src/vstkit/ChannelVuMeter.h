#pragma once
// The meter side of the VU meters: a listener of one channel of a
// VuMeterProvider that feeds a value holder, and the two joins of that
// listener with the toolkit's VU controls.
//
// ChannelVuMeterBase turns each update of its provider into a value: a
// silent update sets it to 0 at once, any other sets it to the channel's
// peak times `gain` through setVuSmoothed.
//
// ChannelVuLed<Tag> and ChannelVuMeter<Tag> join the GUI controls
// Corvane::GenericVuLed<Tag> and Corvane::GenericVuMeter<Tag> (the LED
// filmstrip and the bar meter of the GUI controls library, built on its
// bitmap box) with ChannelVuMeterBase. The framework only declares those two
// control templates: the GUI controls library defines them (with the same
// `template <auto Tag>` head) and whoever instantiates a ChannelVuLed or
// ChannelVuMeter includes that definition. What the joins use of a control:
//     float getValue() const;     // its value, 0 to 1
//     void setValue(float v);     // shows v, redrawing when it changes
//
//     class Item : public ChannelVuMeter<Corvane::CustomClassName> { ... };
//     item->setVuProvider(plugin->getOutputVuMeterProvider());
//
// Everything here runs on the UI thread.

#include "src/vstkit/VuMeterProvider.h"

#include <utility>

namespace Corvane {

// The GUI controls' VU LED and VU bar meter (defined by the GUI controls
// library).
template <auto Tag>
class GenericVuLed;
template <auto Tag>
class GenericVuMeter;

class ChannelVuMeterBase : public VuMeterProvider::Listener {
public:
    explicit ChannelVuMeterBase(long channel);
    // Leaves its provider, so that no update reaches a destroyed meter.
    ~ChannelVuMeterBase() override;

    void vuMeterUpdated(VuMeterProvider* provider, const VuMeterProcessor::VuMeterData& data) override;
    void vuMeterProviderDeleted(VuMeterProvider* provider) override;

    virtual float getVu() = 0;
    virtual void setVu(float value) = 0;
    virtual void setVuSmoothed(float value) = 0;

    // Resets the display with setVu(0), leaves the old provider, joins the
    // new one (when not null) and remembers it.
    void setVuProvider(VuMeterProvider* provider);
    VuMeterProvider* getVuProvider() const { return provider; }

    // The smoothing of the meters: a value below the current one falls a
    // quarter of the distance per update, any other is taken at once.
    static float smoothed(float current, float target) {
        return target < current ? 0.25f * target + 0.75f * current : target;
    }

    float gain;
    // Any value may be stored; a channel outside the provider's reads as 0.
    long channelIndex;

protected:
    VuMeterProvider* provider;  // not owned
};

// A control of the GUI controls library joined with a channel listener.
template <class Control>
class ChannelVuControl : public Control, public ChannelVuMeterBase {
public:
    // The control is built from the arguments; the listener watches channel 0.
    template <class... Args>
    explicit ChannelVuControl(Args&&... args) : Control(std::forward<Args>(args)...), ChannelVuMeterBase(0) {}

    float getVu() override { return this->getValue(); }
    void setVu(float value) override { this->setValue(value); }
    void setVuSmoothed(float value) override { this->setValue(smoothed(this->getValue(), value)); }
};

template <auto Tag>
class ChannelVuLed : public ChannelVuControl<GenericVuLed<Tag>> {
public:
    using ChannelVuControl<GenericVuLed<Tag>>::ChannelVuControl;
};

template <auto Tag>
class ChannelVuMeter : public ChannelVuControl<GenericVuMeter<Tag>> {
public:
    using ChannelVuControl<GenericVuMeter<Tag>>::ChannelVuControl;
};

}  // namespace Corvane
