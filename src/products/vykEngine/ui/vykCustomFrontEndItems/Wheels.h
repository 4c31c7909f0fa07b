#pragma once
// The modulation and pitch-bend wheels of a MIDI keyboard, on a knob class
// T: turning one sends its MIDI message through the hub to the plug-in's
// editor MIDI path (controller 1, value 0 .. 127, on the default MIDI-out
// channel; a bend 0 .. 1 with 0.5 the centre), and the engine's values,
// published by the editor's idle calls, move it without sending anything
// back. The pitch wheel springs back to its centre when the user lets go,
// and so also when it is taken out of the editor while held.
//
// Only the user's own turns send: a value set by a script or by the engine
// goes to the knob alone. Without a hub a wheel is a plain knob.
//
// Threads: the UI context only.

#include "src/vstkit/LocalEvents.h"

#include <Poco/Delegate.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace Vyk {

template <class T>
class ModWheel : public T {
public:
    template <class... A>
    explicit ModWheel(A&&... args) : T(std::forward<A>(args)...) {
        T::setValue(0.f);
    }
    ~ModWheel() override { setEvents(nullptr); }

    void setEvents(Corvane::LocalEvents* newHub) {
        if (hub) hub->modWheelChanged -= Poco::delegate(this, &ModWheel::onModWheelChanged);
        hub = newHub;
        if (hub) hub->modWheelChanged += Poco::delegate(this, &ModWheel::onModWheelChanged);
    }
    Corvane::LocalEvents* getEvents() const { return hub; }

    virtual int getMidiChannel() const { return 0; }

    // The engine's value: shown, nothing sent.
    virtual void onModWheelChanged(const void* sender, const float& value) {
        (void)sender;
        this->setValue(value);
        this->invalid();
    }

    void changeValue(float value) override {
        if (value == this->getValue() || !std::isfinite(value)) return;
        T::changeValue(value);
        if (!hub) return;
        const int controllerValue = std::clamp(static_cast<int>(this->getValue() * 127.f), 0, 127);
        hub->addMidiCCRequested.notify(this, Corvane::LocalEvents::MidiBytes(static_cast<unsigned char>(1),
                                                                            static_cast<unsigned char>(controllerValue),
                                                                            static_cast<unsigned char>(255)));
    }

protected:
    Corvane::LocalEvents* hub = nullptr;
};

template <class T>
class PitchWheel : public T {
public:
    template <class... A>
    explicit PitchWheel(A&&... args) : T(std::forward<A>(args)...) {
        T::setValue(0.5f);
    }
    ~PitchWheel() override { setEvents(nullptr); }

    void setEvents(Corvane::LocalEvents* newHub) {
        if (hub) hub->pitchWheelChanged -= Poco::delegate(this, &PitchWheel::onPitchWheelChanged);
        hub = newHub;
        if (hub) hub->pitchWheelChanged += Poco::delegate(this, &PitchWheel::onPitchWheelChanged);
    }
    Corvane::LocalEvents* getEvents() const { return hub; }

    // The engine's value: shown, nothing sent.
    virtual void onPitchWheelChanged(const void* sender, const float& value) {
        (void)sender;
        this->setValue(value);
        this->invalid();
    }

    void changeValue(float value) override {
        if (value == this->getValue() || !std::isfinite(value)) return;
        T::changeValue(value);
        if (hub) hub->addPitchBendRequested.notify(this, value);
    }

    // The wheel springs back to its centre (a bend of 0.5 when it was
    // away from it), then the edit ends.
    void endEdit() override {
        changeValue(0.5f);
        onPitchWheelChanged(this, 0.5f);
        T::endEdit();
    }

protected:
    Corvane::LocalEvents* hub = nullptr;
};

}  // namespace Vyk
