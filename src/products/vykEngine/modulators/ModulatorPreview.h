#pragma once
// The curve previews that modulators hand to the editor's displays: a fixed
// number of values, computed by the concrete preview from its module when it
// is made and again on reloadValues(). A count of 0 or less gives an empty
// preview; a read beyond the values gives 0.

#include "src/vstkit/SampleProvider.h"

#include <cstdint>
#include <vector>

namespace Vyk {

class ModulatorPreview : public Corvane::SampleProvider {
public:
    explicit ModulatorPreview(int count) : values(count > 0 ? static_cast<std::size_t>(count) : 0u) {}

    std::uint64_t getNumberOfSamples() const override { return values.size(); }
    float getSample(unsigned long i) const override { return i < values.size() ? values[i] : 0.0f; }
    void reloadValues() override { compute(); }

protected:
    // Fills every value; the constructor of the concrete preview calls it
    // once.
    virtual void compute() = 0;

    std::vector<float> values;
};

}  // namespace Vyk
