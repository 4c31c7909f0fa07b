#pragma once
// A unit that offers a level meter of its own output to the editor (among
// the instrument's modules only the layers do).

namespace Corvane {

class VuMeterProvider;

class VuMeterProviderInterface {
public:
    virtual ~VuMeterProviderInterface();
    // The unit's meter; it lives as long as the unit.
    virtual VuMeterProvider* getVuMeterProvider() = 0;
};

}  // namespace Corvane
