#include "src/products/vykEngine/VykExpansion.h"
#include "src/products/vykEngine/VykProject.h"
#include "src/products/vykEngine/effects/fftConvolverEffect/ConvolverEffect.h"
#include "src/products/vykEngine/sampler/SampleMetaData.h"
#include "src/products/vykEngine/sampler/StftPitchShift.h"
#include "src/products/vykEngine/sampler/sampleDataSource.h"
#include "xplatform/CrossPlatform.h"

#include <cmath>
#include <memory>
#include <new>

namespace Vyk {

namespace {

// The largest impulse built, in frames per channel (about 23 minutes at
// 48 kHz); a longer result leaves the record empty.
constexpr uint64_t kMaxImpulseFrames = uint64_t(1) << 26;

// The envelope of the impulse, one value per frame: attack (A frames, 0 to 1,
// curve c1), hold (H frames plus the one the move to the decay takes), decay
// (D frames to the sustain level, curve c2), sustain; the release (Q frames
// to 0, curve c2) starts at frame P from the value reached. A segment of no
// frames takes one frame at the value reached, except the hold.
class ImpulseEnvelope {
public:
    ImpulseEnvelope(int64_t a, int64_t h, int64_t d, int64_t q, int64_t p, float s, float c1, float c2)
        : A(a), H(h), D(d), Q(q), P(p), S(s), C1(c1), C2(c2) {}

    void fill(float* e, uint64_t count) {
        float last = 0.0f;
        for (uint64_t j = 0; j < count; ++j) {
            if (static_cast<int64_t>(j) == P) {
                releaseStart = last;
                stage = kRelease;
                k = Q > 0 ? Q : 1;
            }
            last = tick();
            e[j] = last;
        }
    }

private:
    enum Stage { kAttack, kHold, kDecay, kSustain, kRelease, kDone };

    float tick() {
        switch (stage) {
        case kAttack:
            if (k < 0) k = A > 0 ? A : 1;
            if (A > 0) value = ConvolverEffect::variableShaper(phase(A), C1);
            if (--k == 0) stage = kHold, k = H + 1;
            return value;
        case kHold:
            if (--k == 0) stage = kDecay, k = D > 0 ? D : 1, decayStart = value;
            return value;
        case kDecay:
            if (D > 0) value = decayStart - (decayStart - S) * ConvolverEffect::variableShaper(phase(D), C2);
            if (--k == 0) stage = kSustain;
            return value;
        case kSustain:
            value = S;
            return value;
        case kRelease:
            if (Q > 0) value = releaseStart * (1.0f - ConvolverEffect::variableShaper(phase(Q), C2));
            if (--k == 0) stage = kDone;
            return value;
        case kDone:
        default:
            value = 0.0f;
            return value;
        }
    }

    // 1 - k' / len with k' counting down from len - 1 to 0.
    float phase(int64_t len) const { return 1.0f - static_cast<float>(k - 1) * (1.0f / static_cast<float>(len)); }

    const int64_t A, H, D, Q, P;
    const float S, C1, C2;
    Stage stage = kAttack;
    int64_t k = -1;
    float value = 0.0f;
    float decayStart = 1.0f;
    float releaseStart = 0.0f;
};

}  // namespace

ConvolverEffect::ImpulseSettings::ImpulseSettings() = default;

ConvolverEffect::ImpulseSettings::ImpulseSettings(ConvolverEffect* effect, const std::string& impulsePath) {
    loadImpulse(effect, impulsePath, false);
}

ConvolverEffect::ImpulseSettings::~ImpulseSettings() = default;

void ConvolverEffect::ImpulseSettings::clearImpulses() {
    std::vector<float>().swap(buffers[0]);
    std::vector<float>().swap(buffers[1]);
    channelData[0] = channelData[1] = nullptr;
    channelGains[0] = channelGains[1] = 0.0f;
    frames = 0;
}

bool ConvolverEffect::ImpulseSettings::loadImpulse(ConvolverEffect* effect, const std::string& newPath,
                                                   bool clearFirst) {
    if (newPath == path) return false;
    if (clearFirst) clearImpulses();
    frames = 0;
    path = newPath;
    if (path.empty()) return true;
    bool built = false;
    try {
        built = process(effect);
    } catch (const std::bad_alloc&) {
        built = false;
    } catch (const std::length_error&) {
        built = false;
    }
    if (!built) {
        std::vector<float>().swap(buffers[0]);
        std::vector<float>().swap(buffers[1]);
        channelData[0] = channelData[1] = nullptr;
        channelGains[0] = channelGains[1] = 0.0f;
        frames = 0;
    }
    return true;
}

bool ConvolverEffect::isContentPath(const std::string& path) {
    if (path.find('\0') != std::string::npos || path.find('\\') != std::string::npos) return false;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (path.compare(start, end - start, "..") == 0) return false;
        start = end + 1;
    }
    return true;
}

// False leaves the record empty.
bool ConvolverEffect::ImpulseSettings::process(ConvolverEffect* effect) {
    if (!isContentPath(path)) {
        CrossPlatformAlert("Error", "Impulse outside the content: " + path);
        return false;
    }
    VykProject* project = effect ? effect->getProject() : nullptr;
    if (!project || project->getExpansions().empty()) return false;
    const VykExpansion* expansion = project->getExpansions().front();
    const SampleMetaData* meta = SampleMetaData::lookupMetaData(expansion, path, true);
    if (!meta) return false;
    SampleFile file(meta);
    if (!file.open(expansion->getFileSystem())) {
        // A record that did not load has said so itself ("Missing sample").
        if (SampleMetaData::lookupMetaData(path) == meta)
            CrossPlatformAlert("Error", "Missing impulse data: " + meta->getDataFilePath() + " (of " + path + ")");
        return false;
    }

    const uint64_t n = meta->numFrames;
    const float sourceRate = static_cast<float>(meta->sampleRate);
    const float rate = effect->getSampleRate();
    if (!(sourceRate > 0.0f)) {
        CrossPlatformAlert("Error", "Impulse with a sample rate of 0: " + path);
        return false;
    }
    if (!(rate > 0.0f)) return false;
    const float stretch = effect->getStretch(effect->getParameter(kStretch));
    const float lengthF = static_cast<float>(n) * (rate * stretch / sourceRate);
    if (!(lengthF >= 0.0f) || lengthF > static_cast<float>(kMaxImpulseFrames)) return false;
    const uint64_t l = static_cast<uint64_t>(lengthF);
    frames = l;

    effect->applyEnvelopeAutofit(l);
    const ConvolverEffectSettings& s = effect->convolverSettings();
    const float r = rate;
    const int64_t a = static_cast<int64_t>(std::floor(effect->getAttackTimeAdjust(effect->getParameter(kAttackTime)) * r));
    const int64_t h = static_cast<int64_t>(std::floor(effect->getHoldTimeAdjust(effect->getParameter(kHoldTime)) * r));
    const int64_t d = static_cast<int64_t>(std::floor(effect->getDecayTimeAdjust(effect->getParameter(kDecayTime)) * r));
    const int64_t q = static_cast<int64_t>(std::floor(effect->getReleaseTimeAdjust(effect->getParameter(kReleaseTime)) * r));
    const int64_t p =
        a + h + d + static_cast<int64_t>(std::floor(r * effect->getSustainTimeAdjust(effect->getParameter(kSustainTime))));

    const uint32_t sourceChannels = meta->numChannels;
    const int channels = sourceChannels >= 2 ? 2 : 1;

    // Read every frame (interleaved), split into channel arrays.
    std::vector<float> interleaved(static_cast<std::size_t>(n) * sourceChannels, 0.0f);
    const size_t got = n ? file.read(interleaved.data(), static_cast<size_t>(n)) : 0;
    std::vector<float> source[2];
    for (int ch = 0; ch < channels; ++ch) {
        source[ch].assign(static_cast<std::size_t>(n), 0.0f);
        for (size_t i = 0; i < got && i < n; ++i) source[ch][i] = interleaved[i * sourceChannels + ch];
    }
    std::vector<float>().swap(interleaved);

    if (s.pitchPreservingStretch && got > 0) {
        // Each channel starts from a cleared shifter, so nothing of the left
        // channel's tail leaks into the right one.
        auto shifter = std::make_unique<StftPitchShift>();
        shifter->setSampleRate(rate);
        shifter->setBufferSizes(1024, 32);
        for (int ch = 0; ch < channels; ++ch) {
            shifter->clear();
            shifter->shift(stretch, static_cast<int64_t>(got), source[ch].data(), source[ch].data());
        }
    }

    for (int ch = 0; ch < channels; ++ch) {
        buffers[ch].assign(static_cast<std::size_t>(l), 0.0f);
        resampleImpulse(source[ch].data(), buffers[ch].data(), n, l);
        std::vector<float>().swap(source[ch]);
    }
    channelData[0] = buffers[0].data();
    channelData[1] = channels == 2 ? buffers[1].data() : buffers[0].data();

    auto measure = [&] {
        for (int ch = 0; ch < channels; ++ch) channelGains[ch] = computeImpulseGain(buffers[ch].data(), l);
        if (channels == 1) channelGains[1] = channelGains[0];
    };
    if (s.useEnvelope) {
        if (s.gainBeforeEnvelope) measure();
        std::vector<float> e(static_cast<std::size_t>(l));
        ImpulseEnvelope(a, h, d, q, p, effect->getParameter(kSustain), effect->getParameter(kCurve1),
                        effect->getParameter(kCurve2))
            .fill(e.data(), l);
        for (int ch = 0; ch < channels; ++ch)
            for (uint64_t j = 0; j < l; ++j) buffers[ch][j] *= e[j];
        if (!s.gainBeforeEnvelope) measure();
    } else {
        measure();
    }
    if (l == 0) channelData[0] = channelData[1] = nullptr;
    return true;
}

}  // namespace Vyk
