/*
 * Renders a stereo delay whose read positions move smoothly as the modulation parameters change,
 * with feedback that can cross between the channels. The module holds the settings, derives the
 * line length from them and orders lines in bulk during a load. Each voice owns a left and a right
 * line, and longer ones reach it through two atomic slots, swapped in at the start of a block or
 * at a reset that sizes the lines. Rendering copies the voice's state into a Running, steps it
 * frame by frame and stores it back. Two voices can be rendered together, four channels at a time
 * where SSE2 is available.
 */
#include "src/products/vykEngine/effects/VykModulatedDelay.h"

#include "patterns/Json.h"
#include "src/products/vykEngine/StateRanges.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Vyk {

const VykPluginInfo VykModulatedDelay::_pluginInfo{"@ModDelay", "Modulated Delay", "Effects", 30};

namespace {

// getState writes these keys and setState reads them back, so renaming one makes states saved
// under the old key fall back to the default for that value.
const char* const kMinDelayTimeKey = "minDelayTime";
const char* const kMaxDelayTimeKey = "maxDelayTime";
const char* const kDepthDezipperTimeKey = "depthDezipperTime";

// Entry i belongs to parameter kLeftModParameter + i. This array and kDefaults must keep the same
// order, with an entry for each index below kNumModulatedDelayParameters, because the lookups
// check only the index range.
const char* const kNames[] = {"Left Mod", "Right Mod", "Depth", "Feedback", "Stereo Spread"};
const float kDefaults[] = {1.0f, 1.0f, 0.5f, 0.0f, 0.0f};

}  // namespace

// --- Module ---------------------------------------------------------------------------

VykModulatedDelay::VykModulatedDelay(Corvane::InternalPluginRegistry* registry, const std::string& uid)
    : VykEffect(registry, uid) {
    // delaySettings() casts this pointer to ModulatedDelaySettings unchecked, so the object has to
    // exist, with this type, before a length or time is asked for.
    settings.reset(new ModulatedDelaySettings);
    // Made here, on the UI thread, before a load orders lines of it.
    DelayLinesLoader::instance();
}

VykModulatedDelay::~VykModulatedDelay() = default;

const VykPluginInfo& VykModulatedDelay::getPluginInfo() const { return _pluginInfo; }
std::string VykModulatedDelay::getPath() const { return _pluginInfo.tag; }
std::string VykModulatedDelay::getName() const { return _pluginInfo.name; }
int VykModulatedDelay::getNumParameters() const { return kNumModulatedDelayParameters; }
// The feedback gain is (2x - 1) * 0.99: negative below 0.5, zero at 0.5 and positive above it.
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

Corvane::IVoiceManager* VykModulatedDelay::createVoiceManager() {
    // Lines ordered for the voices before go with them.
    lines.drop();
    // Within a load the voices are built without their lines: those are
    // made on the loading thread.
    if (LinesOnTheirWay::orderedHere(isRenderingOffline())) lines.order(voicePoolSize(), getLineSamples());
    // The order has to come first: each Voice constructor runs clear(true, true), which asks
    // linesOnTheirWay() and allocates nothing when the ordered length covers its need.
    return newVoiceManager<Voice>();
}

// Length of one line in samples at the oversampled rate, rounded down. With a minimum of 1 ms and
// a maximum of 10 ms at 48000 Hz this is (9 + 1) * 0.001 * 48000 = 480.
std::int32_t VykModulatedDelay::getLineSamples() const {
    const ModulatedDelaySettings& s = delaySettings();
    const double wanted = std::floor(static_cast<double>((s.maxDelayTime - s.minDelayTime) + s.minDelayTime) * 0.001 *
                                     getOversampledSampleRate());
    // Anything below one sample, and NaN, which fails the comparison, becomes 1, so a line is
    // never empty. The upper bound keeps the cast to 32 bits defined.
    return wanted >= 1.0 ? (wanted > 2147483647.0 ? 2147483647 : static_cast<std::int32_t>(wanted)) : 1;
}

// Tells a voice whether it may skip allocating. An order of at least n samples answers at once;
// otherwise a new one is placed if this thread is one that orders lines, and if not the voice has
// to make its own.
bool VykModulatedDelay::linesOnTheirWay(std::int32_t n) {
    if (lines.samples() >= n) return true;
    if (!LinesOnTheirWay::orderedHere(isRenderingOffline())) return false;
    lines.order(voicePoolSize(), n);
    return true;
}

bool VykModulatedDelay::hasContentOnItsWay() const { return lines.onTheirWay(); }

void VykModulatedDelay::takeArrivedContent() { handOutLines(false); }

void VykModulatedDelay::waitForContent() { handOutLines(true); }

// Gives each voice its pair once the order has been made. Without wait it returns while the lines
// are still under way, so it can be called repeatedly; with wait it lets arrived() block for them.
void VykModulatedDelay::handOutLines(bool wait) {
    if (!lines.onTheirWay()) return;
    DelayLinesLoad::Lines made = lines.arrived(wait);
    if (lines.onTheirWay()) return;
    const Corvane::IVoiceManager* manager = getVoiceManager();
    // Pairs go out one per voice, so they are used only when their number equals the pool's
    // capacity. An empty or mismatched result sends the voices to make their own instead.
    if (manager && !made.empty() && made.size() == manager->getCapacity()) {
        std::size_t next = 0;
        forEachVoice([&](VykVoice& voice) {
            if (next < made.size()) static_cast<Voice&>(voice).adoptLines(std::move(made[next++]));
        });
    } else {
        // Not made (short of memory): the voices make theirs here, as
        // outside a load.
        forEachVoice([](VykVoice& voice) { static_cast<Voice&>(voice).clear(true, true); });
    }
    // Pairs that were handed out are null here, having been moved from; the ones left over go
    // back.
    for (auto& pair : made) giveBackLines(pair.release());
}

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
    using Corvane::Json::readInRange;
    // Reading starts from fresh defaults rather than the current values, so a key that is absent
    // resets its setting instead of leaving the old one.
    ModulatedDelaySettings read;
    // A shortest time at or below 0.1 ms (however far below) is 0.1 ms.
    readInRange(state, kMinDelayTimeKey, read.minDelayTime, std::numeric_limits<float>::lowest(),
                StateRanges::kMaxDelayMs);
    readInRange(state, kMaxDelayTimeKey, read.maxDelayTime, 0.0f, StateRanges::kMaxDelayMs);
    readInRange(state, kDepthDezipperTimeKey, read.depthDezipperTime, 0.0f, StateRanges::kMaxSmoothingMs);
    // Written as a negated comparison so that NaN also ends up at 0.1.
    if (!(read.minDelayTime > 0.1f)) read.minDelayTime = 0.1f;
    *this = read;
    return true;
}

void VykModulatedDelay::ModulatedDelaySettings::reset() { *this = ModulatedDelaySettings(); }

// --- Voice -----------------------------------------------------------------------------

VykModulatedDelay::Voice::Voice(Corvane::InternalSynth* module) : VykVoice(module) { clear(true, true); }

VykModulatedDelay::Voice::~Voice() {
    // Both slots may still hold a pair: one never taken by a block, and one swapped out but not
    // yet collected.
    giveBackLines(prepared.exchange(nullptr));
    giveBackLines(retired.exchange(nullptr));
    // The voice's own buffers are offered to the loader, where clear() of another voice can pick
    // them up through takeKept(). Without a loader they go with the members.
    if (DelayLinesLoader* loader = *DelayLinesLoader::getInstancePtr(true)) {
        loader->giveBack(left);
        loader->giveBack(right);
    }
}

// Empties the retired slot first, since takePreparedLines() refuses to swap while it is occupied.
// A pair that was prepared earlier but not taken is replaced and given back here, so the newest
// one wins.
void VykModulatedDelay::Voice::adoptLines(std::unique_ptr<StereoLines> fresh) {
    if (!fresh) return;
    giveBackLines(retired.exchange(nullptr, std::memory_order_acq_rel));
    giveBackLines(prepared.exchange(fresh.release(), std::memory_order_acq_rel));
}

// Swaps buffers without allocating or freeing, which lets it run at the start of a block. If the
// last pair swapped out has not been collected, the new one stays in its slot until a later call.
void VykModulatedDelay::Voice::takePreparedLines() {
    if (!prepared.load(std::memory_order_acquire) || retired.load(std::memory_order_acquire)) return;
    StereoLines* fresh = prepared.exchange(nullptr, std::memory_order_acq_rel);
    if (!fresh) return;
    // Silent lines of at least the length the voice plays at: they take
    // the place of the short ones it was built with (or played until now).
    left.swapBuffer(fresh->left);
    right.swapBuffer(fresh->right);
    // The length intended by the last sizing can now take effect: a voice built with one-sample
    // lines and a lineLength of 480 played at 1 until here and goes to 480 once the capacity
    // allows it.
    left.setDelayTime(lineLength < left.capacity ? lineLength : left.capacity);
    right.setDelayTime(lineLength < right.capacity ? lineLength : right.capacity);
    // After the swap this pair holds the old buffers. The release store comes last, so whoever
    // collects them sees the swap completed.
    retired.store(fresh, std::memory_order_release);
}

// Empties the lines and puts the position smoothers at rest. With resize it also takes waiting
// lines and works out the length and modulation range again; allocate additionally allows new
// memory, and has no effect without resize.
void VykModulatedDelay::Voice::clear(bool resize, bool allocate) {
    if (resize) takePreparedLines();
    const float rate = getModule()->getOversampledSampleRate();
    if (resize) {
        int32_t n = delay()->getLineSamples();
        // linesOnTheirWay() is tested last because it may place an order; lines that are already
        // long enough must not cause one.
        if (allocate && (n > left.capacity || n > right.capacity) && !delay()->linesOnTheirWay(n)) {
            // Exactly the length the settings ask for: every voice of every
            // instrument holds two lines. Lines other voices left are taken
            // first; whatever they hold is cleared below.
            DelayLinesLoader& loader = DelayLinesLoader::instance();
            if (n > left.capacity && !loader.takeKept(left, n)) left.allocate(n);
            if (n > right.capacity && !loader.takeKept(right, n)) right.allocate(n);
        }
        // Lines on their way from the loading thread count as made: H is
        // theirs, and the voice plays them from the block that takes them.
        const int32_t most = std::max(std::min(left.capacity, right.capacity), delay()->linesComing());
        // Without allocation the wanted length may exceed what exists: wanting 480 with capacities
        // of 240 and nothing coming gives 240. If 480 are coming, lineLength stays 480 while the
        // delay times below are held at the present capacity.
        if (n > most) n = most;
        lineLength = n;
        left.setDelayTime(n < left.capacity ? n : left.capacity);
        right.setDelayTime(n < right.capacity ? n : right.capacity);
        // Positions of at least 1: a line too short for any modulation
        // reads its newest sample.
        halfRange = static_cast<float>(n - 1) * 0.5f - 1.0f;
        // For 480 samples the half range is 479 * 0.5 - 1 = 238.5. Lengths of 3 or less give zero
        // or a negative value, held at 0.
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
    // Must not allocate, so the start makes do with the lines present, prepared or ordered. The
    // length is still worked out again from the current settings and rate.
    clear(true, false);
    VykVoice::started();
}

// Silences what is stored but leaves the line length and the position smoothers as they are,
// unlike clear().
void VykModulatedDelay::Voice::clearSound() {
    left.clear();
    right.clear();
    lastLeft = lastRight = 0.0f;
    VykVoice::clearSound();
}

void VykModulatedDelay::Voice::settleSmoothing() {
    leftPosition.snap();
    rightPosition.snap();
    VykVoice::settleSmoothing();
}

// Acts only on going into bypass, so that no old echo is heard on return. The lines keep their
// size, and nothing is needed when running resumes because they are already empty.
void VykModulatedDelay::Voice::bypassChanged(bool bypassed) {
    if (!bypassed) return;
    VykVoice::bypassChanged(true);
    clear(false, false);
}

void VykModulatedDelay::Voice::pluginSettingsChanged() { clear(true, true); }

// A read position depends on both a side's modulation and the shared depth. A change of either
// modulation therefore re-aims one smoother using the current depth, while a change of depth
// re-aims both. Feedback, spread and mix need no case here, since Running reads them at the start
// of each block.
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

// The base is not called: a released note changes nothing in this voice, and its lines go on
// sounding.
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
    // The last values read from the lines, which the next frame feeds back; they must survive from
    // block to block or the feedback would jump.
    float yL, yR;
    // Fixed for the whole run, so a parameter change is heard from the next block.
    const float mix, s, g, d;

    // The feedback gain runs from -0.99 at 0 through 0 at 0.5 to 0.99 at 1. Staying below 1 in
    // magnitude makes the repeats die away, also with spread, whose two weights add up to 1.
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
        // Spread shares the feedback between the sides: at 0.25 the left line receives 0.75 of the
        // left output and 0.25 of the right, and at 1 the sides swap entirely. Both writes use the
        // previous frame's outputs, so neither may come after the reads below.
        left.write(aL + g * ((1.0f - s) * yL + s * yR));
        right.write(aR + g * ((1.0f - s) * yR + s * yL));
        // The read follows the write, so a position of 1 is the sample just written.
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
        // The small shift added to the inputs changes sign with each run: what was subtracted on
        // the left and added on the right is reversed in the next block.
        v.offsetD = -d;
    }
};

bool VykModulatedDelay::Voice::renderMix(float** in, float** out, int offset, int frames) {
    // Has to precede Running, whose cursors point into the buffers; swapping them afterwards would
    // leave the run on the retired ones.
    takePreparedLines();
    Running run(*this);
    const float* inLeft = in[0] + offset;
    const float* inRight = in[1] + offset;
    float* outLeft = out[0] + offset;
    float* outRight = out[1] + offset;
    for (int i = 0; i < frames; ++i) {
        // Both inputs are read before either output is written, so the output buffers may be the
        // input buffers.
        float l = inLeft[i], r = inRight[i];
        run.step(l, r);
        outLeft[i] = l;
        outRight[i] = r;
    }
    run.store(*this);
    return true;
}

// Renders this voice and another in place, with the state of each kept apart. False means nothing
// was touched and the caller still has to render both; this happens when the other is not a Voice
// of this class or is this same voice.
bool VykModulatedDelay::Voice::renderMixTogether(VykPlugin::VykVoice& other, float** mine, float** others,
                                                 int frames) {
    auto* second = dynamic_cast<Voice*>(&other);
    if (!second || second == this) return false;
    takePreparedLines();
    second->takePreparedLines();
    Running a(*this), b(*second);
#if defined(__SSE2__)
    renderLanes(a, b, mine, others, frames);
#else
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
#endif
    a.store(*this);
    b.store(*second);
    return true;
}

#if defined(__SSE2__)
namespace {

// Bitwise choice per lane: a where the mask is all ones, b where it is all zeros. Any other mask
// would mix the bits of the two values.
__m128 selectPs(__m128 mask, __m128 a, __m128 b) { return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b)); }
__m128d selectPd(__m128d mask, __m128d a, __m128d b) {
    return _mm_or_pd(_mm_and_pd(mask, a), _mm_andnot_pd(mask, b));
}
__m128i selectEpi32(__m128i mask, __m128i a, __m128i b) {
    return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}

}  // namespace

// Both voices' two channels in the four lanes of SSE2 registers (this
// voice's left and right, then the other's), each lane doing Running::step's
// operations in the same order: selections in place of the branches, the
// smoothers' next() and the lines' sample() lane by lane. A lane whose read
// position falls outside its line (a delay out of range, or NaN) has the
// whole frame done by the scalar steps.
void VykModulatedDelay::Voice::renderLanes(Running& a, Running& b, float** mine, float** others, int frames) {
    Line::Cursor* const lines[4] = {&a.left, &a.right, &b.left, &b.right};
    Corvane::Dsp::Dezipper<float>* const smoothers[4] = {&a.leftPosition, &a.rightPosition, &b.leftPosition,
                                                        &b.rightPosition};
    float* const channel[4] = {mine[0], mine[1], others[0], others[1]};
    auto lanes = [&](float Corvane::Dsp::Dezipper<float>::*field) {
        return _mm_setr_ps(smoothers[0]->*field, smoothers[1]->*field, smoothers[2]->*field, smoothers[3]->*field);
    };
    // Turns a bool into the all-ones or all-zeros lane that the selections need.
    auto flags = [&](bool Corvane::Dsp::Dezipper<float>::*field) {
        return _mm_castsi128_ps(_mm_setr_epi32(smoothers[0]->*field ? -1 : 0, smoothers[1]->*field ? -1 : 0,
                                               smoothers[2]->*field ? -1 : 0, smoothers[3]->*field ? -1 : 0));
    };
    const __m128 p = lanes(&Corvane::Dsp::Dezipper<float>::p);
    const __m128 oneMinusP = lanes(&Corvane::Dsp::Dezipper<float>::oneMinusP);
    const __m128 target = lanes(&Corvane::Dsp::Dezipper<float>::target);
    const __m128 aim = lanes(&Corvane::Dsp::Dezipper<float>::aim);
    const __m128 rising = flags(&Corvane::Dsp::Dezipper<float>::rising);
    __m128 current = lanes(&Corvane::Dsp::Dezipper<float>::current);
    __m128 done = flags(&Corvane::Dsp::Dezipper<float>::done);
    // Per voice: the offset (minus on the left, plus on the right, as
    // in - d and in + d), the feedback, the spread and the mix.
    const __m128 offset = _mm_setr_ps(a.d, -a.d, b.d, -b.d);
    const __m128 g = _mm_setr_ps(a.g, a.g, b.g, b.g);
    const __m128 s = _mm_setr_ps(a.s, a.s, b.s, b.s);
    const __m128 oneMinusS = _mm_setr_ps(1.0f - a.s, 1.0f - a.s, 1.0f - b.s, 1.0f - b.s);
    const __m128 mix = _mm_setr_ps(a.mix, a.mix, b.mix, b.mix);
    const __m128i length = _mm_setr_epi32(a.left.length, a.right.length, b.left.length, b.right.length);
    const __m128d lengthLow = _mm_cvtepi32_pd(length);
    // The conversion to double takes only the two lower lanes, so the shuffle first brings lanes 2
    // and 3 (the other voice) down. Doubles hold each 32-bit index exactly, leaving room for the
    // fraction of a position.
    const __m128d lengthHigh = _mm_cvtepi32_pd(_mm_shuffle_epi32(length, 0x0e));
    const __m128i one = _mm_set1_epi32(1);
    __m128 y = _mm_setr_ps(a.yL, a.yR, b.yL, b.yR);
    // The write indices in a register, the buffers in locals: the stores
    // to the lines and the outputs cannot touch them.
    __m128i writeIndex =
        _mm_setr_epi32(lines[0]->writeIndex, lines[1]->writeIndex, lines[2]->writeIndex, lines[3]->writeIndex);
    float* const buffer0 = lines[0]->buffer;
    float* const buffer1 = lines[1]->buffer;
    float* const buffer2 = lines[2]->buffer;
    float* const buffer3 = lines[3]->buffer;
    float* const out0 = channel[0];
    float* const out1 = channel[1];
    float* const out2 = channel[2];
    float* const out3 = channel[3];
    // The aligned stores below require 16-byte alignment.
    alignas(16) float values[4];
    alignas(16) std::int32_t at[4], next[4];
    for (int i = 0; i < frames; ++i) {
        const __m128 in = _mm_setr_ps(out0[i], out1[i], out2[i], out3[i]);
        const __m128 x = _mm_sub_ps(in, offset);
        // Exchanges left and right within each voice: (aL, aR, bL, bR) becomes (aR, aL, bR, bL),
        // the cross-feed that the spread weighs.
        const __m128 swapped = _mm_shuffle_ps(y, y, _MM_SHUFFLE(2, 3, 0, 1));
        _mm_store_ps(values, _mm_add_ps(x, _mm_mul_ps(g, _mm_add_ps(_mm_mul_ps(oneMinusS, y), _mm_mul_ps(s, swapped)))));
        // The lines' write(): store, then the index on, back to 0 at the length.
        _mm_store_si128(reinterpret_cast<__m128i*>(at), writeIndex);
        buffer0[at[0]] = values[0];
        buffer1[at[1]] = values[1];
        buffer2[at[2]] = values[2];
        buffer3[at[3]] = values[3];
        writeIndex = _mm_add_epi32(writeIndex, one);
        // The comparison gives zeros once the index reaches the length, which clears it: with a
        // length of 480, 479 steps to 480 and becomes 0.
        writeIndex = _mm_and_si128(_mm_cmpgt_epi32(length, writeIndex), writeIndex);
        // The smoothers' next(): where done, the target as it stands.
        const __m128 moved = _mm_add_ps(_mm_mul_ps(oneMinusP, aim), _mm_mul_ps(p, current));
        const __m128 passed =
            selectPs(rising, _mm_cmpge_ps(moved, target), _mm_cmple_ps(moved, target));
        // A smoother has arrived when it reaches or passes its target in its direction, or when a
        // step no longer changes the value; it is then set exactly to the target.
        const __m128 arrived = _mm_or_ps(_mm_cmpeq_ps(moved, current), passed);
        const __m128 stepped = selectPs(arrived, target, moved);
        current = selectPs(done, current, stepped);
        const __m128 position = selectPs(done, target, stepped);
        // Updated only after the selections above: setting it earlier would make a lane that
        // arrives in this frame keep its old current value instead of the target.
        done = _mm_or_ps(done, arrived);
        // The lines' sample(): the position behind the write index,
        // brought once into the line; the two samples around it.
        __m128d low = _mm_sub_pd(_mm_cvtepi32_pd(writeIndex), _mm_cvtps_pd(position));
        __m128d high = _mm_sub_pd(_mm_cvtepi32_pd(_mm_shuffle_epi32(writeIndex, 0x0e)),
                                  _mm_cvtps_pd(_mm_movehl_ps(position, position)));
        const __m128d zero = _mm_setzero_pd();
        // With a write index of 10, a position of 238.5 and a length of 480, -228.5 becomes 251.5.
        // Just one length is added or subtracted, so a position further out remains outside and is
        // caught by the test that follows.
        low = selectPd(_mm_cmplt_pd(low, zero), _mm_add_pd(low, lengthLow),
                       selectPd(_mm_cmpge_pd(low, lengthLow), _mm_sub_pd(low, lengthLow), low));
        high = selectPd(_mm_cmplt_pd(high, zero), _mm_add_pd(high, lengthHigh),
                        selectPd(_mm_cmpge_pd(high, lengthHigh), _mm_sub_pd(high, lengthHigh), high));
        // Each half yields two bits, so 3 means that all four lanes lie inside their lines. NaN
        // fails both comparisons.
        const int inside = _mm_movemask_pd(_mm_and_pd(_mm_cmpge_pd(low, zero), _mm_cmplt_pd(low, lengthLow))) &
                           _mm_movemask_pd(_mm_and_pd(_mm_cmpge_pd(high, zero), _mm_cmplt_pd(high, lengthHigh)));
        if (inside != 3) {
            // Outside a line: the scalar read of every lane (the wrap of
            // an out-of-range delay).
            _mm_store_ps(values, position);
            _mm_store_si128(reinterpret_cast<__m128i*>(at), writeIndex);
            // Only the reads are repeated here. The samples are already written and the smoothers
            // already advanced, so the cursors just need the current write indices before sample()
            // is called.
            for (int k = 0; k < 4; ++k) {
                lines[k]->writeIndex = at[k];
                values[k] = lines[k]->sample(values[k]);
            }
            y = _mm_load_ps(values);
        } else {
            // Inside the line the values are not negative, so truncation rounds down: 251.5 gives
            // index 251, and the fraction below becomes 0.5.
            __m128i index = _mm_unpacklo_epi64(_mm_cvttpd_epi32(low), _mm_cvttpd_epi32(high));
            const __m128i last = _mm_sub_epi32(length, one);
            index = selectEpi32(_mm_cmpgt_epi32(length, index), index, last);
            const __m128i following = _mm_add_epi32(index, one);
            // The neighbour of the last sample is the first one: for a length of 480, 479 + 1
            // becomes 0, so interpolation runs on across the end of the buffer.
            const __m128i wrapped = _mm_andnot_si128(_mm_cmpeq_epi32(following, length), following);
            _mm_store_si128(reinterpret_cast<__m128i*>(at), index);
            _mm_store_si128(reinterpret_cast<__m128i*>(next), wrapped);
            const __m128 fraction =
                _mm_movelh_ps(_mm_cvtpd_ps(_mm_sub_pd(low, _mm_cvtepi32_pd(index))),
                              _mm_cvtpd_ps(_mm_sub_pd(high, _mm_cvtepi32_pd(_mm_shuffle_epi32(index, 0x0e)))));
            const __m128 here = _mm_setr_ps(buffer0[at[0]], buffer1[at[1]], buffer2[at[2]], buffer3[at[3]]);
            const __m128 there =
                _mm_setr_ps(buffer0[next[0]], buffer1[next[1]], buffer2[next[2]], buffer3[next[3]]);
            y = _mm_add_ps(here, _mm_mul_ps(_mm_sub_ps(there, here), fraction));
        }
        _mm_store_ps(values, _mm_add_ps(x, _mm_mul_ps(_mm_sub_ps(y, x), mix)));
        out0[i] = values[0];
        out1[i] = values[1];
        out2[i] = values[2];
        out3[i] = values[3];
    }
    // The registers go back into the two Running objects, from which the caller's store() carries
    // them to the voices. Anything left out here would restart the next block from an old value.
    _mm_store_si128(reinterpret_cast<__m128i*>(at), writeIndex);
    for (int k = 0; k < 4; ++k) lines[k]->writeIndex = at[k];
    _mm_store_ps(values, y);
    a.yL = values[0];
    a.yR = values[1];
    b.yL = values[2];
    b.yR = values[3];
    _mm_store_ps(values, current);
    for (int k = 0; k < 4; ++k) smoothers[k]->current = values[k];
    _mm_store_ps(values, done);
    for (int k = 0; k < 4; ++k) {
        std::int32_t bits;
        // A set lane is all ones, which is NaN when read as a float, so its bits are copied to an
        // integer and tested there.
        std::memcpy(&bits, &values[k], sizeof bits);
        smoothers[k]->done = bits != 0;
    }
}
#endif

}  // namespace Vyk
