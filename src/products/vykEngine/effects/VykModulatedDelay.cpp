#include "src/products/vykEngine/effects/VykModulatedDelay.h"

#include "patterns/Json.h"
#include "patterns/ThreadIdentity.h"
#include "platform/ImageTeardown.h"

#include <cmath>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace Vyk {

const VykPluginInfo VykModulatedDelay::_pluginInfo{"@ModDelay", "Modulated Delay", "Effects", 30};

namespace {

const char* const kMinDelayTimeKey = "minDelayTime";
const char* const kMaxDelayTimeKey = "maxDelayTime";
const char* const kDepthDezipperTimeKey = "depthDezipperTime";

const char* const kNames[] = {"Left Mod", "Right Mod", "Depth", "Feedback", "Stereo Spread"};
const float kDefaults[] = {1.0f, 1.0f, 0.5f, 0.0f, 0.0f};

// The lines of voices that went, for the voices built next. Memory this
// process has not touched yet is slow to fault in, and it was most of
// building a chorus preset's voices on the UI thread (every one of its voices
// holds two lines); a later load finds the lines of an earlier one here.
// Bounded; never the audio thread's (it neither builds nor deletes voices,
// and takes no lock).
class SpareLines {
public:
    using Line = Corvane::Dsp::VariableDelay;

    static SpareLines& instance() {
        static SpareLines* spare = [] {
            auto* made = new SpareLines;
            platform::releaseAtImageTeardown([](void* s) { delete static_cast<SpareLines*>(s); }, made);
            return made;
        }();
        return *spare;
    }

    // Hands `line` a kept buffer of at least n samples (and not much more):
    // true when there was one. Its contents are what the last voice left.
    bool take(Line& line, int32_t n) {
        if (Corvane::AudioThreadRunnableChecker()()) return false;
        std::lock_guard<std::mutex> lock(mutex);
        const int64_t most = int64_t(n) + n / 8;
        for (std::size_t i = 0; i < kept.size(); ++i) {
            const int32_t c = kept[i]->capacity;
            if (c < n || c > most) continue;
            line.swapBuffer(*kept[i]);
            samples -= std::size_t(c);
            kept.erase(kept.begin() + std::ptrdiff_t(i));
            return true;
        }
        return false;
    }

    // Keeps the buffer of `line` (which keeps a line of one sample); the
    // lines kept longest go when there is no room for it.
    void give(Line& line) {
        if (line.capacity <= 1 || std::size_t(line.capacity) > kMaxSamples ||
            Corvane::AudioThreadRunnableChecker()())
            return;
        std::lock_guard<std::mutex> lock(mutex);
        while (samples + std::size_t(line.capacity) > kMaxSamples) {
            samples -= std::size_t(kept.front()->capacity);
            kept.erase(kept.begin());
        }
        auto spare = std::make_unique<Line>();
        spare->swapBuffer(line);
        samples += std::size_t(spare->capacity);
        kept.push_back(std::move(spare));
    }

private:
    // 4 MB: the lines of a few chorus presets' voices.
    static constexpr std::size_t kMaxSamples = std::size_t(1) << 20;

    std::mutex mutex;
    std::vector<std::unique_ptr<Line>> kept;
    std::size_t samples = 0;
};

}  // namespace

// --- Module ---------------------------------------------------------------------------

VykModulatedDelay::VykModulatedDelay(Corvane::InternalPluginRegistry* registry, const std::string& uid)
    : VykEffect(registry, uid) {
    settings.reset(new ModulatedDelaySettings);
}

VykModulatedDelay::~VykModulatedDelay() = default;

const VykPluginInfo& VykModulatedDelay::getPluginInfo() const { return _pluginInfo; }
std::string VykModulatedDelay::getPath() const { return _pluginInfo.tag; }
std::string VykModulatedDelay::getName() const { return _pluginInfo.name; }
int VykModulatedDelay::getNumParameters() const { return kNumModulatedDelayParameters; }
bool VykModulatedDelay::isParameterBipolar(int index) const { return index == kFeedbackParameter; }

std::string VykModulatedDelay::getParameterName(int index) const {
    if (index >= kLeftModParameter && index < kNumModulatedDelayParameters) return kNames[index - kLeftModParameter];
    return VykEffect::getParameterName(index);
}

float VykModulatedDelay::getDefaultParameterValue(int index) const {
    if (index >= kLeftModParameter && index < kNumModulatedDelayParameters)
        return kDefaults[index - kLeftModParameter];
    return VykEffect::getDefaultParameterValue(index);
}

Corvane::IVoiceManager* VykModulatedDelay::createVoiceManager() { return newVoiceManager<Voice>(); }

VykModulatedDelay::ModulatedDelaySettings& VykModulatedDelay::delaySettings() const {
    return *static_cast<ModulatedDelaySettings*>(settings.get());
}

float VykModulatedDelay::getDelayTime(float value) const {
    const ModulatedDelaySettings& s = delaySettings();
    return (s.minDelayTime + (s.maxDelayTime - s.minDelayTime) * value) * 0.001f;
}

float VykModulatedDelay::getDepthDezipperSmoothingTime() const { return delaySettings().depthDezipperTime; }

// --- Settings --------------------------------------------------------------------------

void VykModulatedDelay::ModulatedDelaySettings::getState(picojson::value& state) {
    Corvane::Json::set(state, kMinDelayTimeKey, static_cast<double>(minDelayTime));
    Corvane::Json::set(state, kMaxDelayTimeKey, static_cast<double>(maxDelayTime));
    Corvane::Json::set(state, kDepthDezipperTimeKey, static_cast<double>(depthDezipperTime));
}

bool VykModulatedDelay::ModulatedDelaySettings::setState(const picojson::value& state) {
    reset();
    Corvane::Json::read(state, kMinDelayTimeKey, minDelayTime);
    Corvane::Json::read(state, kMaxDelayTimeKey, maxDelayTime);
    Corvane::Json::read(state, kDepthDezipperTimeKey, depthDezipperTime);
    if (!(minDelayTime > 0.1f)) minDelayTime = 0.1f;
    return true;
}

void VykModulatedDelay::ModulatedDelaySettings::reset() { *this = ModulatedDelaySettings(); }

// --- Voice -----------------------------------------------------------------------------

VykModulatedDelay::Voice::Voice(Corvane::InternalSynth* module) : VykVoice(module) { clear(true, true); }

VykModulatedDelay::Voice::~Voice() {
    SpareLines::instance().give(left);
    SpareLines::instance().give(right);
}

void VykModulatedDelay::Voice::clear(bool resize, bool allocate) {
    const float rate = getModule()->getOversampledSampleRate();
    if (resize) {
        const VykModulatedDelay::ModulatedDelaySettings& s = delay()->delaySettings();
        const double wanted =
            std::floor(static_cast<double>((s.maxDelayTime - s.minDelayTime) + s.minDelayTime) * 0.001 * rate);
        int32_t n = wanted >= 1.0 ? (wanted > 2147483647.0 ? 2147483647 : static_cast<int32_t>(wanted)) : 1;
        if (allocate) {
            // Exactly the length the settings ask for: every voice of every
            // instrument holds two lines, and touching memory the process
            // never used is most of what building them costs.
            // Lines other voices left are taken first; whatever they
            // hold is cleared below.
            if (n > left.capacity && !SpareLines::instance().take(left, n)) left.allocate(n);
            if (n > right.capacity && !SpareLines::instance().take(right, n)) right.allocate(n);
        }
        if (n > left.capacity) n = left.capacity;
        if (n > right.capacity) n = right.capacity;
        left.setDelayTime(n);
        right.setDelayTime(n);
        // Positions of at least 1: a line too short for any modulation
        // reads its newest sample.
        halfRange = static_cast<float>(n - 1) * 0.5f - 1.0f;
        if (halfRange < 0.0f) halfRange = 0.0f;
    }
    left.clear();
    right.clear();
    lastLeft = lastRight = 0.0f;
    const float time = delay()->getDepthDezipperSmoothingTime();
    leftPosition.setTime(time, rate);
    rightPosition.setTime(time, rate);
    leftPosition.snap();
    rightPosition.snap();
}

void VykModulatedDelay::Voice::started() {
    clear(true, false);
    VykVoice::started();
}

void VykModulatedDelay::Voice::bypassChanged(bool bypassed) {
    if (!bypassed) return;
    VykVoice::bypassChanged(true);
    clear(false, false);
}

void VykModulatedDelay::Voice::pluginSettingsChanged() { clear(true, true); }

void VykModulatedDelay::Voice::handleParameterChange(int index, float value) {
    switch (index) {
    case kBypassParameter: VykVoice::handleParameterChange(index, value); break;
    case kLeftModParameter:
        leftPosition.setTarget(positionFor(value, getModulatedParameterValue(kDepthParameter)));
        break;
    case kRightModParameter:
        rightPosition.setTarget(positionFor(value, getModulatedParameterValue(kDepthParameter)));
        break;
    case kDepthParameter:
        leftPosition.setTarget(positionFor(getModulatedParameterValue(kLeftModParameter), value));
        rightPosition.setTarget(positionFor(getModulatedParameterValue(kRightModParameter), value));
        break;
    default: break;
    }
}

void VykModulatedDelay::Voice::noteOff(char channel, unsigned char note, unsigned char velocity) {
    (void)channel;
    (void)note;
    (void)velocity;
}

// The lines, the position smoothers, the last outputs and the block's
// parameters in locals: the stores to the outputs cannot touch them, so they
// stay in registers for the run.
struct VykModulatedDelay::Voice::Running {
    Line::Cursor left, right;
    Corvane::Dsp::Dezipper<float> leftPosition, rightPosition;
    float yL, yR;
    const float mix, s, g, d;

    explicit Running(Voice& v)
        : left(v.left.cursor()),
          right(v.right.cursor()),
          leftPosition(v.leftPosition),
          rightPosition(v.rightPosition),
          yL(v.lastLeft),
          yR(v.lastRight),
          mix(v.getModulatedParameterValue(kDryWetParameter)),
          s(v.getModulatedParameterValue(kStereoSpreadParameter)),
          g((2.0f * v.getModulatedParameterValue(kFeedbackParameter) - 1.0f) * 0.99f),
          d(v.offsetD) {}

    // One frame in place (inlined: a call per frame would keep the state
    // in memory).
#if defined(__GNUC__)
    __attribute__((always_inline))
#endif
    inline void step(float& inLeft, float& inRight) {
        const float aL = inLeft - d;
        const float aR = inRight + d;
        left.write(aL + g * ((1.0f - s) * yL + s * yR));
        right.write(aR + g * ((1.0f - s) * yR + s * yL));
        yL = left.sample(leftPosition.next());
        yR = right.sample(rightPosition.next());
        inLeft = aL + (yL - aL) * mix;
        inRight = aR + (yR - aR) * mix;
    }

    void store(Voice& v) const {
        v.left.follow(left);
        v.right.follow(right);
        v.leftPosition = leftPosition;
        v.rightPosition = rightPosition;
        v.lastLeft = yL;
        v.lastRight = yR;
        v.offsetD = -d;
    }
};

bool VykModulatedDelay::Voice::renderMix(float** in, float** out, int offset, int frames) {
    Running run(*this);
    const float* inLeft = in[0] + offset;
    const float* inRight = in[1] + offset;
    float* outLeft = out[0] + offset;
    float* outRight = out[1] + offset;
    for (int i = 0; i < frames; ++i) {
        float l = inLeft[i], r = inRight[i];
        run.step(l, r);
        outLeft[i] = l;
        outRight[i] = r;
    }
    run.store(*this);
    return true;
}

bool VykModulatedDelay::Voice::renderMixTogether(VykPlugin::VykVoice& other, float** mine, float** others,
                                                 int frames) {
    auto* second = dynamic_cast<Voice*>(&other);
    if (!second || second == this) return false;
    Running a(*this), b(*second);
    float* aLeft = mine[0];
    float* aRight = mine[1];
    float* bLeft = others[0];
    float* bRight = others[1];
    for (int i = 0; i < frames; ++i) {
        float al = aLeft[i], ar = aRight[i], bl = bLeft[i], br = bRight[i];
        a.step(al, ar);
        b.step(bl, br);
        aLeft[i] = al;
        aRight[i] = ar;
        bLeft[i] = bl;
        bRight[i] = br;
    }
    a.store(*this);
    b.store(*second);
    return true;
}

}  // namespace Vyk
