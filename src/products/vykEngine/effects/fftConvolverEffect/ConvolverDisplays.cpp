#include "src/products/vykEngine/VykExpansion.h"
#include "src/products/vykEngine/VykProject.h"
#include "src/products/vykEngine/effects/fftConvolverEffect/ConvolverEffect.h"
#include "src/products/vykEngine/modulators/EnvelopeSampleProvider.h"
#include "src/products/vykEngine/sampler/SampleMetaData.h"
#include "src/products/vykEngine/sampler/SampleProviders.h"

#include <memory>

namespace Vyk {

namespace {

const int kNumWaveforms = 5;
const char* const kProcessedSuffix = " (+env)";

// The envelope the impulses are shaped with, from the module's stored values.
class ConvolverEnvelopeProvider : public EnvelopeSampleProvider {
public:
    ConvolverEnvelopeProvider(ConvolverEffect* module, int points) : EnvelopeSampleProvider(points), effect(module) {
        reloadValues();
    }

    float downShaper(float x) const override {
        return ConvolverEffect::variableShaper(x, effect->getParameter(ConvolverEffect::kCurve2));
    }
    float upShaper(float x) const override {
        return ConvolverEffect::variableShaper(x, effect->getParameter(ConvolverEffect::kCurve1));
    }
    void getEnvelopeTimes(float* times) const override {
        times[kDelay] = 0.0f;
        times[kAttack] = effect->getAttackTimeAdjust(effect->getParameter(ConvolverEffect::kAttackTime));
        times[kHold] = effect->getHoldTimeAdjust(effect->getParameter(ConvolverEffect::kHoldTime));
        times[kDecay] = effect->getDecayTimeAdjust(effect->getParameter(ConvolverEffect::kDecayTime));
        times[kSustain] = effect->getSustainTimeAdjust(effect->getParameter(ConvolverEffect::kSustainTime));
        times[kRelease] = effect->getReleaseTimeAdjust(effect->getParameter(ConvolverEffect::kReleaseTime));
    }
    float getSustain() const override { return effect->getParameter(ConvolverEffect::kSustain); }

private:
    ConvolverEffect* effect;  // not owned
};

// One processed impulse, interleaved when stereo. Holds a reference to its
// record, so a replacement in the module's slot does not change it.
class ProcessedImpulseProvider : public Corvane::SampleProvider {
public:
    // Takes over the reference `record` carries (may be null).
    explicit ProcessedImpulseProvider(ConvolverEffect::ImpulseSettings* record) : impulse(record) {}
    ~ProcessedImpulseProvider() override {
        if (impulse) impulse->release();
    }
    ProcessedImpulseProvider(const ProcessedImpulseProvider&) = delete;
    ProcessedImpulseProvider& operator=(const ProcessedImpulseProvider&) = delete;

    std::size_t getNumberOfSamples() const override {
        if (!impulse || !impulse->getChannelData(0)) return 0;
        return static_cast<std::size_t>(impulse->getFrames()) * static_cast<std::size_t>(getNumChannels());
    }
    float getSample(std::size_t index) const override {
        if (index >= getNumberOfSamples()) return 0.0f;
        if (getNumChannels() == 1) return impulse->getChannelData(0)[index];
        return impulse->getChannelData(static_cast<int>(index % 2))[index / 2];
    }
    int getNumChannels() const override {
        return !impulse || impulse->getChannelData(0) == impulse->getChannelData(1) ? 1 : 2;
    }

private:
    ConvolverEffect::ImpulseSettings* impulse;
};

}  // namespace

int ConvolverEffect::getNumWaveforms() { return kNumWaveforms; }

std::string ConvolverEffect::getWaveformName(int index) {
    if (index == 0) return "Envelope";
    if (index < 1 || index >= kNumWaveforms) return "";
    waitForPendingState();
    ImpulseSettings* record = acquireImpulse((index - 1) & 1);
    if (!record) return "";
    std::string name = record->getPath();
    record->release();
    if (!name.empty() && index >= 3) name += kProcessedSuffix;
    return name;
}

Corvane::SampleProvider* ConvolverEffect::getWaveformProvider(int index, int points, int) {
    if (index == 0) return new ConvolverEnvelopeProvider(this, points);
    if (index >= 1 && index < kNumWaveforms) waitForPendingState();
    if (index == 3 || index == 4) return new ProcessedImpulseProvider(acquireImpulse(index - 3));
    if (index != 1 && index != 2) return nullptr;

    // The impulse file as stored in the main content.
    std::string path;
    if (ImpulseSettings* record = acquireImpulse(index - 1)) {
        path = record->getPath();
        record->release();
    }
    const VykProject* project = getProject();
    if (path.empty() || !project || project->getExpansions().empty()) return nullptr;
    const VykExpansion* content = project->getExpansions().front();
    // A path the loader refused is not looked up either.
    if (!isContentPath(path)) return nullptr;
    SampleNamedBy namedBy("impulse", "");
    const SampleMetaData* meta = SampleMetaData::lookupMetaData(content, path, true);
    // Only data the content holds is shown: a data file that is not ".vykr"
    // would be opened from the local disk by name, outside the content.
    if (!meta || !meta->isVykr()) return nullptr;
    auto provider = std::make_unique<RawSampleProvider>();
    if (!provider->setSample(content, path)) return nullptr;
    return provider.release();
}

}  // namespace Vyk
