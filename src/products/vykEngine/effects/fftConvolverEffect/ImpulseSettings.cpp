#include "src/products/vykEngine/VykExpansion.h"
#include "src/products/vykEngine/VykProject.h"
#include "src/products/vykEngine/effects/fftConvolverEffect/ConvolverEffect.h"
#include "patterns/CaughtFailure.h"
#include "src/products/vykEngine/filesystem/FileSystem.h"
#include "src/products/vykEngine/sampler/SampleMetaData.h"
#include "src/products/vykEngine/sampler/StftPitchShift.h"
#include "src/products/vykEngine/sampler/sampleDataSource.h"
#include "xplatform/CrossPlatform.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

namespace Vyk {

namespace {

// The envelope of the impulse, one value per frame: attack (A frames, 0 to 1,
// curve c1), hold (H frames along a straight line from the value reached to
// 1), one frame at the value reached, decay (D frames to the sustain level,
// curve c2), sustain; the release (Q frames to 0, curve c2) starts at frame P
// from the value reached. A segment of no frames takes one frame at the value
// reached, except the hold, which is left out.
class ImpulseEnvelope {
public:
    ImpulseEnvelope(int64_t a, int64_t h, int64_t d, int64_t q, int64_t p, float s, float c1, float c2)
        : A(a), H(h), D(d), Q(q), P(p), S(s), C1(c1), C2(c2) {}

    // Frames begin to end - 1 into e[0] to e[end - begin - 1], following
    // the frames filled before.
    void fill(float* e, uint64_t begin, uint64_t end) {
        for (uint64_t j = begin; j < end; ++j) {
            if (static_cast<int64_t>(j) == P) {
                releaseStart = last;
                stage = kRelease;
                k = Q > 0 ? Q : 1;
            }
            last = tick();
            e[j - begin] = last;
        }
    }

private:
    enum Stage { kAttack, kHold, kStep, kDecay, kSustain, kRelease, kDone };

    float tick() {
        switch (stage) {
        case kAttack:
            if (k < 0) k = A > 0 ? A : 1;
            if (A > 0) value = ConvolverEffect::variableShaper(phase(A), C1);
            if (--k == 0) {
                if (H > 0) {
                    stage = kHold;
                    k = H;
                    holdStart = value;
                } else {
                    stage = kStep;
                }
            }
            return value;
        case kHold:
            value = holdStart + (1.0f - holdStart) * phase(H);
            if (--k == 0) stage = kStep;
            return value;
        case kStep:
            stage = kDecay;
            k = D > 0 ? D : 1;
            decayStart = value;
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
    float holdStart = 0.0f;
    float decayStart = 1.0f;
    float releaseStart = 0.0f;
    float last = 0.0f;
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

bool ConvolverEffect::ImpulseSettings::Plan::operator==(const Plan& o) const {
    return path == o.path && sourceFrames == o.sourceFrames && sourceChannels == o.sourceChannels &&
           sourceRate == o.sourceRate && rate == o.rate && stretch == o.stretch && frames == o.frames &&
           leadIn == o.leadIn &&
           envelope == o.envelope && gainBeforeEnvelope == o.gainBeforeEnvelope &&
           pitchPreserving == o.pitchPreserving && attack == o.attack && hold == o.hold && decay == o.decay &&
           release == o.release && releasePoint == o.releasePoint && sustain == o.sustain && curve1 == o.curve1 &&
           curve2 == o.curve2;
}

void ConvolverEffect::ImpulseSettings::empty() {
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
    if (plan(effect, newPath, effect ? effect->getSampleRate() : 0.0f)) build(effect);
    return true;
}

bool ConvolverEffect::isContentPath(const std::string& path) {
    return path.find('\\') == std::string::npos && FileSystem::isSafeName(path);
}

// The impulse's sample in the main content (its metadata looked up, made
// when it is not registered yet), opened; false when it cannot be.
bool ConvolverEffect::ImpulseSettings::openFile(ConvolverEffect* effect, SampleFile& file) const {
    VykProject* project = effect->getProject();
    if (!project || project->getExpansions().empty()) return false;
    const VykExpansion* expansion = project->getExpansions().front();
    SampleNamedBy namedBy("impulse", "");
    const SampleMetaData* meta = SampleMetaData::lookupMetaData(expansion, path, true);
    if (!meta) return false;
    file.loadMetaData(meta);
    if (!file.open(expansion->getFileSystem())) {
        // A record that did not load has said so itself ("Missing sample").
        if (SampleMetaData::lookupMetaData(path) == meta)
            CrossPlatformAlert("Error", "Missing impulse data: " + meta->getDataFilePath() + " (of " + path + ")");
        return false;
    }
    return true;
}

bool ConvolverEffect::ImpulseSettings::plan(ConvolverEffect* effect, const std::string& newPath, float r) {
    empty();
    path = newPath;
    recipe = Plan();
    recipe.path = newPath;
    if (path.empty() || !effect) return false;
    if (!isContentPath(path)) {
        CrossPlatformAlert("Error", "Impulse outside the content: " + path);
        return false;
    }
    SampleFile file;
    if (!openFile(effect, file)) return false;
    const SampleMetaData* meta = file.getMetaData();

    const uint64_t n = meta->numFrames;
    const float sourceRate = static_cast<float>(meta->sampleRate);
    if (!(sourceRate > 0.0f)) {
        CrossPlatformAlert("Error", "Impulse with a sample rate of 0: " + path);
        return false;
    }
    // What the file claims, bounded by what it holds and by the limits:
    // a claim beyond them would make the loader ask for gigabytes.
    if (sourceRate < kMinImpulseRate || sourceRate > kMaxImpulseRate) {
        CrossPlatformAlert("Error", "Impulse with an unusable sample rate: " + path);
        return false;
    }
    if (static_cast<int64_t>(n) > file.framesInFile()) {
        CrossPlatformAlert("Error", "Impulse longer than its data file: " + path);
        return false;
    }
    if (!(r > 0.0f)) return false;
    const float stretch = effect->getStretch(effect->getParameter(kStretch));
    const float lengthF = static_cast<float>(n) * (r * stretch / sourceRate);
    if (!(lengthF >= 0.0f) || lengthF > kMaxImpulseSeconds * r) {
        CrossPlatformAlert("Error", "Impulse too long: " + path);
        return false;
    }
    const uint64_t l = static_cast<uint64_t>(lengthF);

    effect->applyEnvelopeAutofit(l, r);
    const ConvolverEffectSettings::Values s = effect->convolverSettings().values();
    recipe.sourceFrames = n;
    recipe.sourceChannels = meta->numChannels;
    recipe.sourceRate = sourceRate;
    recipe.rate = r;
    recipe.stretch = stretch;
    recipe.frames = l;
    {
        // The voices' block: the largest power of two within the short FFT
        // size, as they take it.
        uint64_t block = 1;
        while (block * 2 <= static_cast<uint64_t>(std::max<int64_t>(1, s.shortFFtSize)) && block < (uint64_t(1) << 24))
            block *= 2;
        const double wait = static_cast<double>(block) * (static_cast<double>(r) / sourceRate - 1.0);
        recipe.leadIn = wait > 0.0 ? static_cast<uint64_t>(std::llround(wait)) : 0;
    }
    recipe.envelope = s.useEnvelope;
    recipe.gainBeforeEnvelope = s.gainBeforeEnvelope;
    recipe.pitchPreserving = s.pitchPreservingStretch;
    // Frames of a time; beyond any impulse's length a segment is as long as
    // any other (maximum times come from presets as any number).
    auto samples = [&](float seconds) {
        const float frames = std::floor(seconds * r);
        return frames < 1e15f ? static_cast<int64_t>(frames) : int64_t(1e15);
    };
    recipe.attack = samples(effect->getParameter(kAttackTime) * s.attackMaxTime);
    recipe.hold = samples(effect->getParameter(kHoldTime) * s.holdMaxTime);
    recipe.decay = samples(effect->getParameter(kDecayTime) * s.decayMaxTime);
    recipe.release = samples(effect->getParameter(kReleaseTime) * s.releaseMaxTime);
    recipe.releasePoint = recipe.attack + recipe.hold + recipe.decay +
                          samples(effect->getParameter(kSustainTime) * s.sustainMaxTime);
    recipe.sustain = effect->getParameter(kSustain);
    recipe.curve1 = effect->getParameter(kCurve1);
    recipe.curve2 = effect->getParameter(kCurve2);
    frames = l + recipe.leadIn;
    return true;
}

void ConvolverEffect::ImpulseSettings::build(ConvolverEffect* effect, bool mayGiveUp) {
    bool built = false;
    try {
        built = process(effect, mayGiveUp);
    } catch (const std::bad_alloc&) {
        Corvane::logCaughtFailure("Processing a convolution impulse");
        built = false;
    } catch (const std::length_error&) {
        Corvane::logCaughtFailure("Processing a convolution impulse");
        built = false;
    }
    if (!built) empty();
}

// False leaves the record empty.
bool ConvolverEffect::ImpulseSettings::process(ConvolverEffect* effect, bool mayGiveUp) {
    const Plan& p = recipe;
    if (p.frames == 0 && p.sourceFrames == 0) return false;
    SampleFile file;
    if (!openFile(effect, file)) return false;

    const uint64_t n = p.sourceFrames;
    const uint64_t l = p.frames;
    const uint64_t lead = l > 0 ? p.leadIn : 0;
    const uint32_t sourceChannels = p.sourceChannels;
    if (sourceChannels == 0) return false;
    const int channels = sourceChannels >= 2 ? 2 : 1;
    frames = lead + l;

    // Read every frame (interleaved), split into channel arrays; samples
    // that are not finite count as silence. Everything here goes in steps,
    // the first touch of new memory too, so that a loader told to stop gives
    // up within one.
    constexpr uint64_t kStep = 16384;
    auto gaveUp = [&] { return mayGiveUp && effect->loadAbandoned(); };
    // Cleared step by step just before each read (only the frames read are
    // looked at; what a read leaves unwritten reads as silence).
    std::unique_ptr<float[]> interleaved(new float[static_cast<std::size_t>(n) * sourceChannels]);
    uint64_t got = 0;
    for (uint64_t begin = 0; begin < n; begin += kStep) {
        if (gaveUp()) return false;
        const auto want = static_cast<size_t>(std::min(kStep, n - begin));
        float* step = interleaved.get() + begin * sourceChannels;
        std::fill(step, step + want * sourceChannels, 0.0f);
        const size_t read = file.read(step, want);
        got += read;
        if (read < want) break;
    }
    got = std::min(got, n);
    std::vector<float> source[2];
    for (int ch = 0; ch < channels; ++ch) {
        source[ch].reserve(static_cast<std::size_t>(n));
        for (uint64_t begin = 0; begin < n; begin += kStep) {
            if (gaveUp()) return false;
            const uint64_t end = std::min(n, begin + kStep);
            source[ch].resize(static_cast<std::size_t>(end), 0.0f);
            for (uint64_t i = begin; i < end && i < got; ++i) {
                const float v = interleaved[i * sourceChannels + ch];
                source[ch][i] = std::isfinite(v) ? v : 0.0f;
            }
        }
    }
    interleaved.reset();

    if (p.pitchPreserving && got > 0) {
        // Each channel starts from a cleared shifter, so nothing of the left
        // channel's tail leaks into the right one. The shifter streams, so
        // its steps sound as one call would.
        auto shifter = std::make_unique<StftPitchShift>();
        shifter->setSampleRate(p.rate);
        shifter->setBufferSizes(1024, 32);
        constexpr uint64_t kShiftStep = 1024;
        for (int ch = 0; ch < channels; ++ch) {
            shifter->clear();
            for (uint64_t begin = 0; begin < got; begin += kShiftStep) {
                if (gaveUp()) return false;
                float* samples = source[ch].data() + begin;
                shifter->shift(p.stretch, static_cast<int64_t>(std::min<uint64_t>(kShiftStep, got - begin)), samples,
                               samples);
            }
        }
    }

    for (int ch = 0; ch < channels; ++ch) {
        // Grown within its capacity step by step: it stays where it is.
        buffers[ch].clear();
        buffers[ch].reserve(static_cast<std::size_t>(lead + l));
        buffers[ch].resize(static_cast<std::size_t>(lead), 0.0f);
        for (uint64_t begin = 0; begin < l; begin += kStep) {
            if (gaveUp()) return false;
            const uint64_t end = std::min(l, begin + kStep);
            buffers[ch].resize(static_cast<std::size_t>(lead + end));
            float* resampled = buffers[ch].data() + lead;
            if (n == l)
                std::memcpy(resampled + begin, source[ch].data() + begin,
                            static_cast<std::size_t>(end - begin) * sizeof(float));
            else
                resampleImpulseRange(source[ch].data(), resampled, n, l, begin, end);
        }
        std::vector<float>().swap(source[ch]);
    }
    if (gaveUp()) return false;
    channelData[0] = buffers[0].data();
    channelData[1] = channels == 2 ? buffers[1].data() : buffers[0].data();

    // Both sum the frames in order, in steps.
    auto measure = [&] {
        for (int ch = 0; ch < channels; ++ch) {
            float energy = 0.0f;
            for (uint64_t begin = 0; begin < l; begin += kStep) {
                if (gaveUp()) return false;
                energy = addEnergy(energy, buffers[ch].data() + lead + begin, std::min(kStep, l - begin));
            }
            channelGains[ch] = gainOfEnergy(energy);
        }
        if (channels == 1) channelGains[1] = channelGains[0];
        return true;
    };
    auto shape = [&] {
        ImpulseEnvelope envelope(p.attack, p.hold, p.decay, p.release, p.releasePoint, p.sustain, p.curve1, p.curve2);
        std::vector<float> e(static_cast<std::size_t>(std::min(kStep, l)));
        for (uint64_t begin = 0; begin < l; begin += kStep) {
            if (gaveUp()) return false;
            const uint64_t end = std::min(l, begin + kStep);
            envelope.fill(e.data(), begin, end);
            for (int ch = 0; ch < channels; ++ch)
                for (uint64_t j = begin; j < end; ++j) buffers[ch][lead + j] *= e[j - begin];
        }
        return true;
    };
    if (p.envelope) {
        if (p.gainBeforeEnvelope && !measure()) return false;
        if (!shape()) return false;
        if (!p.gainBeforeEnvelope && !measure()) return false;
    } else if (!measure()) {
        return false;
    }
    if (l == 0) channelData[0] = channelData[1] = nullptr;
    return true;
}

}  // namespace Vyk
