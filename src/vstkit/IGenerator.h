#pragma once
// Anything that renders: a voice, a module. Rendering mixes into the outputs
// (it adds, never replaces) and answers whether the generator still plays.

namespace Corvane {

class IGenerator {
public:
    virtual ~IGenerator();

    // The number of output channels the generator writes.
    virtual int getNumOutputs() const = 0;
    // Control-rate tick.
    virtual void krateProcessing() {}
    // Adds the signal into outputs[0 .. getNumOutputs()-1] from `offset` for
    // `frames` samples; false once the generator has finished.
    virtual bool renderMix(float** inputs, float** outputs, int offset, int frames) = 0;
    virtual void handleParameterChange(int index, float value) {
        (void)index;
        (void)value;
    }
    virtual void currentProgramChanged() {}
};

}  // namespace Corvane
