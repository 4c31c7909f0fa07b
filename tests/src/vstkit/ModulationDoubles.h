/*
 * Stands in for both ends of a modulation link so that a test can fix the inputs and see what a
 * tick does. The source answers from stored outputs, a global amount and a mode flag. The target
 * supplies base values, counts base reads and writes, and passes each write on to
 * ModulationTarget, where value() reads the result back. Both can be changed between ticks without
 * being rebuilt.
 */
#pragma once
// Test doubles for the modulation tests: a source whose outputs the test sets
// and a target with settable base values that records what it is told.

#include "src/vstkit/Modulation.h"

#include <atomic>
#include <vector>

namespace TestSupport {

class FakeSource : public Corvane::ModulationSource {
public:
    explicit FakeSource(float value = 1.0f, int outputs = 4) : _values(outputs) {
        for (auto& v : _values)
            v.store(value);
    }
    float getModulationValue(int output) override {
        return output >= 0 && output < int(_values.size()) ? _values[output].load() : 0.0f;
    }
    float getGlobalModulationAmount() override { return globalAmount.load(); }
    bool getGlobalModulationAmountBipolarMode() override { return bipolar.load(); }
    void tick() override { ticks.fetch_add(1); }

    void setValue(float v, int output = 0) { _values[output].store(v); }

    std::atomic<float> globalAmount{1.0f};
    std::atomic<bool> bipolar{false};
    std::atomic<int> ticks{0};

private:
    std::vector<std::atomic<float>> _values;
};

class FakeTarget : public Corvane::ModulationTarget {
public:
    // Atomics cannot be copied, so the vector is sized once and then filled by storing into each
    // element.
    explicit FakeTarget(int params = 8, float base = 0.5f) : _base(params) {
        setNumParams(params);
        for (auto& b : _base)
            b.store(base);
    }
    // Links go while _base and the overrides still exist, since dropping a parameter's last link
    // reads its base value again.
    ~FakeTarget() override { deleteAllModulationLinks(); }

    float getBaseParameterValue(int parameter) const override {
        baseReads.fetch_add(1);
        return parameter >= 0 && parameter < int(_base.size()) ? _base[parameter].load() : 0.0f;
    }
    bool isParameterBipolar(int parameter) const override { return parameter == bipolarParameter; }
    void setModulatedParameterValue(int parameter, float value) override {
        // Counted before the base class looks at the index, so out-of-range writes count too.
        writes.fetch_add(1);
        ModulationTarget::setModulatedParameterValue(parameter, value);
    }

    void setBase(int parameter, float v) { _base[parameter].store(v); }
    float value(int parameter) const { return getModulatedParameterValue(parameter); }

    int bipolarParameter = -1;
    mutable std::atomic<int> baseReads{0};
    std::atomic<int> writes{0};

private:
    std::vector<std::atomic<float>> _base;
};

}  // namespace TestSupport
