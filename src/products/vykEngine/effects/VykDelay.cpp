/*
 * Implements a stereo delay whose left and right lines feed back through a filter and an optional
 * child effect. Each voice owns its two lines, and most of the code is about making them longer
 * without allocating on the audio thread. The UI thread or the loader builds a pair and leaves it
 * in prepared; the voice swaps it in at the start of a block and leaves the old pair in retired,
 * to be given back later. Parameter, tempo and settings changes only mark a line's length as
 * dirty, and renderMix works out the new length before it plays.
 */
#include "src/products/vykEngine/effects/VykDelay.h"

#include "patterns/Json.h"
#include "src/products/vykEngine/StateRanges.h"
#include "src/products/vykEngine/modulators/UiThreadCall.h"
#include "src/vstkit/audioDsp/Units.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <new>

namespace Vyk {

const VykPluginInfo VykDelay::_pluginInfo{"@Delay", "Stereo Delay", "Effects", 286};

namespace {

const char* const kMinDelayTimeKey = "minDelayTime";
const char* const kMaxDelayTimeKey = "maxDelayTime";
const char* const kDryWetDezipperTimeKey = "dryWetDezipperTime";

// Names and defaults are both indexed by parameter minus kLeftDelayParameter, so the two tables
// must keep the parameters' order and have an entry up to the last one. The default feedback of
// 0.25 is not zero feedback but a gain of (2 x 0.25 - 1) x 0.98 = -0.49.
const char* const kNames[] = {"Left delay", "Right delay", "Feedback", "Damping",
                              "Filter Type", "Cross-mix", "Post-Fb filter"};
const float kDefaults[] = {0.5f, 0.5f, 0.25f, 0.5f, 0.0f, 0.0f, 0.0f};

float clampFeedbackSum(float x) { return x > 2.0f ? 2.0f : (x < -2.0f ? -2.0f : x); }

// Samples for a time in seconds at a rate, truncated, within 1 .. 2^31 - 1.
int32_t samplesFor(float seconds, float rate) {
    // The product is taken in double because a float cannot hold every sample count of this range:
    // 0.5 s at 44100 Hz gives 22050.
    const double n = std::floor(static_cast<double>(seconds) * static_cast<double>(rate));
    // Written as a negation so that NaN also ends up as 1 sample.
    if (!(n >= 1.0)) return 1;
    if (n > 2147483647.0) return 2147483647;
    return static_cast<int32_t>(n);
}

}  // namespace

// --- Module ---------------------------------------------------------------------------

VykDelay::VykDelay(Corvane::InternalPluginRegistry* registry, const std::string& uid)
    : VykEffect(registry, uid), linesCall(new UiThreadCall([this](std::intptr_t) { prepareLines(); })) {
    // Has to exist before the first voice: a voice's constructor sizes its lines from these
    // settings.
    settings.reset(new DelaySettings);
    // Made here, on the UI thread, before a load orders lines of it.
    DelayLinesLoader::instance();
}

VykDelay::~VykDelay() { UiThreadCall::release(linesCall); }

const VykPluginInfo& VykDelay::getPluginInfo() const { return _pluginInfo; }
std::string VykDelay::getPath() const { return _pluginInfo.tag; }
std::string VykDelay::getName() const { return _pluginInfo.name; }
int VykDelay::getNumParameters() const { return kNumDelayParameters; }
bool VykDelay::canBeSyncedToTempo() const { return true; }
bool VykDelay::isParameterBipolar(int index) const { return index == kFeedbackParameter; }

std::string VykDelay::getParameterName(int index) const {
    if (index >= kLeftDelayParameter && index < kNumDelayParameters) return kNames[index - kLeftDelayParameter];
    return VykEffect::getParameterName(index);
}

float VykDelay::getDefaultParameterValue(int index) const {
    if (index >= kLeftDelayParameter && index < kNumDelayParameters) return kDefaults[index - kLeftDelayParameter];
    return VykEffect::getDefaultParameterValue(index);
}

std::string VykDelay::getParameterDisplay(int index, float value) const {
    switch (index) {
    case kLeftDelayParameter:
    case kRightDelayParameter:
        return isSyncedToTempo() ? tempoSyncedValueDisplay(value) : timeValueDisplay(getDelayTime(value));
    case kFilterTypeParameter: return value < 0.5f ? "LowPass" : "HiPass";
    case kCrossMixParameter:
    case kPostFeedbackFilterParameter: return value == 0.0f ? "OFF" : "ON";
    default: return VykEffect::getParameterDisplay(index, value);
    }
}

Corvane::IVoiceManager* VykDelay::createVoiceManager() {
    // Lines ordered for the voices before go with them.
    lines.drop();
    // Within a load the voices are built without their lines: those are
    // made on the loading thread.
    if (LinesOnTheirWay::orderedHere(isRenderingOffline())) lines.order(voicePoolSize(), getMaxDelaySamples());
    return newVoiceManager<Voice>();
}

// Tells a voice whether it may leave its lines to the loader. True when the order already placed
// covers n samples, or when a new one can be placed now; on false the voice has to allocate for
// itself.
bool VykDelay::linesOnTheirWay(std::int32_t n) {
    if (lines.samples() >= n) return true;
    if (!LinesOnTheirWay::orderedHere(isRenderingOffline())) return false;
    lines.order(voicePoolSize(), n);
    return true;
}

bool VykDelay::hasContentOnItsWay() const { return lines.onTheirWay(); }

void VykDelay::takeArrivedContent() { handOutLines(false); }

void VykDelay::waitForContent() { handOutLines(true); }

void VykDelay::handOutLines(bool wait) {
    if (!lines.onTheirWay()) return;
    DelayLinesLoad::Lines made = lines.arrived(wait);
    // Still on the way after a call that did not wait: nothing is handed out, and a later call
    // tries again.
    if (lines.onTheirWay()) return;
    const Corvane::IVoiceManager* manager = getVoiceManager();
    // All or nothing: unless there is one pair for each voice of the manager, no voice adopts any.
    // Each then forgets the order, and prepareLines below makes the lines instead.
    const bool whole = manager && !made.empty() && made.size() == manager->getCapacity();
    {
        // Shared with prepareLines and growLinesNow, so that one thread at a time changes what is
        // prepared for a voice. The scope ends before prepareLines is called, which takes this
        // mutex itself.
        Corvane::Mutex::ScopedLock lock(linesMutex);
        std::size_t next = 0;
        forEachVoice([&](VykVoice& voice) {
            auto& mine = static_cast<Voice&>(voice);
            if (whole && next < made.size())
                mine.adoptLines(std::move(made[next++]));
            else
                mine.forgetOrderedLines();
        });
    }
    // Adopted pairs were moved out and release null here; what remains are pairs no voice took.
    for (auto& pair : made) giveBackLines(pair.release());
    // Not made (short of memory): the voices' lines are made here, as a
    // line too short for its length asks.
    if (!whole) prepareLines();
}

VykDelay::DelaySettings& VykDelay::delaySettings() const { return *static_cast<DelaySettings*>(settings.get()); }

// Seconds for a parameter value. Unsynced, the value runs linearly between the two settings in ms:
// with 1 and 1001, a value of 0.5 gives 501 ms, returned as 0.501.
float VykDelay::getDelayTime(float value) const {
    if (isSyncedToTempo()) return tempoSyncedValueToTime(value);
    const DelaySettings& s = delaySettings();
    return (s.minDelayTime + (s.maxDelayTime - s.minDelayTime) * value) * 0.001f;
}

// Covers both modes, so switching tempo sync needs no longer lines. The factor leaves room for the
// longest synced time to grow by a quarter: 2 s is sized as 2.5 s.
float VykDelay::getMaxDelayTime() const {
    return std::max(1.25f * tempoSyncedValueToTime(1.0f), delaySettings().maxDelayTime * 0.001f);
}

int32_t VykDelay::getMaxDelaySamples() const { return samplesFor(getMaxDelayTime(), getOversampledSampleRate()); }

void VykDelay::requestLines() {
    // Many voices may ask within one block; the flag lets only the first of them post a call.
    if (linesAsked.exchange(true)) return;
    // A call that could not be posted lowers the flag again, or no later request would get
    // through.
    if (!linesCall->post(getEvents(), 0)) linesAsked.store(false);
}

void VykDelay::prepareLines() {
    // Lowered before the work, so a request that comes in while the voices are being served posts
    // another call.
    linesAsked.store(false);
    const int32_t samples = getMaxDelaySamples();
    Corvane::Mutex::ScopedLock lock(linesMutex);
    forEachVoice([samples](VykVoice& voice) { static_cast<Voice&>(voice).prepareLines(samples); });
}

// The way to longer lines when rendering offline, where the caller may block on the mutex and on
// allocation. It makes at least the module's full size, so that the next longer delay does not
// grow the lines again.
void VykDelay::growLinesNow(Voice& voice, int32_t samples) {
    Corvane::Mutex::ScopedLock lock(linesMutex);
    voice.prepareLines(std::max(samples, getMaxDelaySamples()));
    voice.takeLinesNow();
}

void VykDelay::tempoChanged(float bpm) {
    (void)bpm;
    // On the UI thread the lines can be made at once; any other thread must leave the allocation
    // to it.
    if (Corvane::UiThreadRunnableChecker()())
        prepareLines();
    else
        requestLines();
}

void VykDelay::tempoSyncChanged() { requestLines(); }

float VykDelay::getDryWetDezipperSmoothingTime() const { return delaySettings().dryWetDezipperTime; }

// Maps the value to a note number, then to Hz, in opposite directions for the two types, so that a
// higher value passes more in both. Low-pass runs from about 1389 Hz at 0 to 12544 Hz at 1,
// high-pass from 12544 Hz down to about 74 Hz.
float VykDelay::getDampingCutoffHz(float damping, bool highPass) {
    const float n = highPass ? 0.3f + 0.7f * (1.0f - damping) : 0.7f + 0.3f * damping;
    return 440.0f * Corvane::Dsp::semitonesToRatio(127.0f * n - 69.0f);
}

// --- Settings --------------------------------------------------------------------------

void VykDelay::DelaySettings::getState(picojson::value& state) {
    Corvane::Json::set(state, kMinDelayTimeKey, static_cast<double>(minDelayTime));
    Corvane::Json::set(state, kMaxDelayTimeKey, static_cast<double>(maxDelayTime));
    Corvane::Json::set(state, kDryWetDezipperTimeKey, static_cast<double>(dryWetDezipperTime));
}

bool VykDelay::DelaySettings::setState(const picojson::value& state) {
    using Corvane::Json::readInRange;
    // Starts from default settings, not the current ones, so no earlier value survives a load.
    DelaySettings read;
    // A shortest time at or below 0.1 ms (however far below) is 0.1 ms.
    readInRange(state, kMinDelayTimeKey, read.minDelayTime, std::numeric_limits<float>::lowest(),
                StateRanges::kMaxDelayMs);
    readInRange(state, kMaxDelayTimeKey, read.maxDelayTime, 0.0f, StateRanges::kMaxDelayMs);
    readInRange(state, kDryWetDezipperTimeKey, read.dryWetDezipperTime, 0.0f, StateRanges::kMaxSmoothingMs);
    // The negated test catches NaN as well.
    if (!(read.minDelayTime > 0.1f)) read.minDelayTime = 0.1f;
    *this = read;
    return true;
}

void VykDelay::DelaySettings::reset() { *this = DelaySettings(); }

// --- Voice -----------------------------------------------------------------------------

VykDelay::Voice::Voice(Corvane::InternalSynth* module) : VoiceWithDryWetDezipper(module) {
    for (Filter* f : {&leftFilter, &rightFilter}) {
        f->setRez(0.0f);
        // Of the three output weights, m0 alone gives the low-pass and m2 alone the high-pass.
        // This matches the default filter type.
        f->first.m0 = f->second.m0 = 1.0f;
        f->first.m1 = f->second.m1 = 0.0f;
        f->first.m2 = f->second.m2 = 0.0f;
    }
    resetDelayMaxTime();
}

VykDelay::Voice::~Voice() {
    giveBackLines(prepared.exchange(nullptr));
    giveBackLines(retired.exchange(nullptr));
    if (DelayLinesLoader* loader = *DelayLinesLoader::getInstancePtr(true)) {
        loader->giveBack(left);
        loader->giveBack(right);
    }
}

// Brings the lines to the module's full size outside rendering. It changes left and right directly
// and may allocate, so it must not overlap this voice's renderMix. A pair already prepared is used
// first, since it may be long enough.
void VykDelay::Voice::resetDelayMaxTime() {
    if (Lines* fresh = prepared.exchange(nullptr)) {
        left.swapBufferKeepingSamples(fresh->left);
        right.swapBufferKeepingSamples(fresh->right);
        giveBackLines(fresh);
        leftDirty = rightDirty = 1;
    }
    giveBackLines(retired.exchange(nullptr));
    const int32_t n = delay()->getMaxDelaySamples();
    if (left.capacity < n && delay()->linesOnTheirWay(n)) {
        // Made on the loading thread, taken at the voice's first block.
        sizedFor = std::max(sizedFor, n);
        // The present lines play on, or hold the length down, until the ordered ones are taken.
        // With sizedFor already at n, prepareLines does not make the same size a second time.
        leftDirty = rightDirty = 1;
        return;
    }
    if (left.capacity < n) {
        left.allocate(n);
        if (right.capacity == n)
            right.clear();
        else
            right.allocate(n);
        right.writeIndex = 0;
        // The tap starts one ahead of the writer, as updateLength places it; a line of length 1
        // has only index 0.
        right.readIndex = right.length > 1 ? 1 : 0;
        leftDirty = rightDirty = 1;
    }
    // Taken from the real capacities, so after a failed allocation a later prepareLines still sees
    // that longer lines are needed.
    sizedFor = std::min(left.capacity, right.capacity);
}

// Makes a longer pair off the audio thread and leaves it for the next block. Giving back the
// retired pair comes first, because takePreparedLines takes nothing while one is waiting.
void VykDelay::Voice::prepareLines(int32_t samples) {
    giveBackLines(retired.exchange(nullptr, std::memory_order_acq_rel));
    // A render may have asked for more than the module's size: with samples 96000 and wanted
    // 120000, the pair gets 120000.
    samples = std::max(samples, wanted.load(std::memory_order_relaxed));
    if (samples <= sizedFor) return;
    std::unique_ptr<Lines> fresh(new (std::nothrow) Lines);
    if (!fresh) return;
    fresh->left.allocate(samples);
    fresh->right.allocate(samples);
    // Out of memory: the lines stay as they are, and the next request tries
    // again.
    if (fresh->left.capacity != samples || fresh->right.capacity != samples) return;
    // The exchange returns an earlier pair that the voice never took, which is given back here.
    giveBackLines(prepared.exchange(fresh.release(), std::memory_order_acq_rel));
    sizedFor = samples;
}

void VykDelay::Voice::adoptLines(std::unique_ptr<Lines> fresh) {
    if (!fresh) return;
    giveBackLines(retired.exchange(nullptr, std::memory_order_acq_rel));
    const int32_t size = std::min(fresh->left.capacity, fresh->right.capacity);
    giveBackLines(prepared.exchange(fresh.release(), std::memory_order_acq_rel));
    sizedFor = std::max(sizedFor, size);
}

void VykDelay::Voice::forgetOrderedLines() {
    // Whatever the lines hold now (the audio thread may be taking others):
    // the next request makes lines of the size it needs.
    sizedFor = 1;
}

// Runs on the audio thread at the start of a block. It swaps buffers and pointers only, with no
// lock and no freeing.
void VykDelay::Voice::takePreparedLines() {
    // The lines given back last time are not freed yet: these wait a block.
    if (retired.load(std::memory_order_acquire)) return;
    Lines* fresh = prepared.exchange(nullptr, std::memory_order_acq_rel);
    if (!fresh) return;
    // The longer lines go on with what the lines held, from where they
    // were: whichever block takes them, the echoes are the same.
    left.swapBufferKeepingSamples(fresh->left);
    right.swapBufferKeepingSamples(fresh->right);
    // After the swaps this pair holds the old buffers; release order makes them visible to the
    // thread that gives them back.
    retired.store(fresh, std::memory_order_release);
    leftDirty = rightDirty = 1;
    // Asked for the old pair's sake: the UI thread's prepareLines gives back what is retired,
    // which opens the way for the next pair.
    delay()->requestLines();
}

void VykDelay::Voice::clearLinesAndFilters() {
    leftFilter.resetState();
    rightFilter.resetState();
    left.clear();
    right.clear();
}

void VykDelay::Voice::resetDezipper() {
    dryWet.setTime(delay()->getDryWetDezipperSmoothingTime(), getModule()->getOversampledSampleRate());
    dryWet.jumpTo(getModulatedParameterValue(kDryWetParameter));
}

void VykDelay::Voice::started() {
    clearLinesAndFilters();
    VykVoice::started();
    dryWet.snap();
    // Jumps to the current mix, so a new note does not glide from the mix the voice last had.
    resetDezipper();
}

void VykDelay::Voice::clearSound() {
    clearLinesAndFilters();
    VykVoice::clearSound();
}

void VykDelay::Voice::bypassChanged(bool bypassed) {
    // All the work is done on entering bypass: the lines are emptied then, so no old echoes return
    // when the effect runs again.
    if (!bypassed) return;
    VykVoice::bypassChanged(true);
    clearLinesAndFilters();
    resetDezipper();
}

void VykDelay::Voice::pluginSettingsChanged() {
    resetDelayMaxTime();
    // Marked even if the lines kept their size, since new shortest and longest times change the
    // length a value stands for.
    leftDirty = rightDirty = 1;
    resetDezipper();
}

void VykDelay::Voice::handleParameterChange(int index, float value) {
    switch (index) {
    case kBypassParameter: VykVoice::handleParameterChange(index, value); break;
    case kDryWetParameter: dryWet.setTarget(value); break;
    case kLeftDelayParameter: leftDirty = 1; break;
    case kRightDelayParameter: rightDirty = 1; break;
    // Bipolar around 0.5: 0 gives -0.98, 0.5 gives 0 and 1 gives 0.98. The factor keeps the gain
    // below 1 in magnitude.
    case kFeedbackParameter: feedback = (2.0f * value - 1.0f) * 0.98f; break;
    case kDampingParameter: {
        const float hz = getDampingCutoffHz(value, filterType == 1);
        const float cutoff = hz / getModule()->getOversampledSampleRate();
        leftFilter.setCutoff(cutoff);
        rightFilter.setCutoff(cutoff);
        break;
    }
    case kFilterTypeParameter: {
        filterType = value >= 0.5f ? 1 : 0;
        const float low = filterType ? 0.0f : 1.0f;
        const float high = filterType ? 1.0f : 0.0f;
        for (Filter* f : {&leftFilter, &rightFilter}) {
            f->first.m0 = f->second.m0 = low;
            f->first.m1 = f->second.m1 = 0.0f;
            f->first.m2 = f->second.m2 = high;
        }
        // The same damping value means another cutoff for the other type, at 0.5 about 4174 Hz for
        // low-pass and 962 Hz for high-pass. It therefore has to be redone after filterType is
        // set.
        handleParameterChange(kDampingParameter, getModulatedParameterValue(kDampingParameter));
        break;
    }
    case kCrossMixParameter: crossMix = value > 0.5f; break;
    default: break;
    }
}

void VykDelay::Voice::tempoChanged(float bpm) {
    (void)bpm;
    leftDirty = rightDirty = 1;
}

void VykDelay::Voice::tempoSyncChanged(bool synced) {
    (void)synced;
    leftDirty = rightDirty = 1;
}

// Note-offs are swallowed without reaching the base, so the repeats ring on after the key is
// released.
void VykDelay::Voice::noteOff(char channel, unsigned char note, unsigned char velocity) {
    (void)channel;
    (void)note;
    (void)velocity;
}

void VykDelay::Voice::updateLength(Line& line, int parameter) {
    int32_t n = samplesFor(delay()->getDelayTime(getModulatedParameterValue(parameter)),
                           getModule()->getOversampledSampleRate());
    // Offline the render may wait: the lines grow before this block plays
    // on. Otherwise never here (the audio thread): beyond the sized lines the
    // length is held at their size, and longer lines are asked of the UI
    // thread.
    if (n > line.capacity && getModule()->isRenderingOffline()) delay()->growLinesNow(*this, n);
    if (n > line.capacity) {
        // Remembers the longest length asked for, which prepareLines reads. With a capacity of
        // 96000 and n at 120000, the delay plays at 96000 until the longer pair arrives; taking it
        // marks the lengths dirty, and this method runs again.
        if (n > wanted.load(std::memory_order_relaxed)) wanted.store(n, std::memory_order_relaxed);
        delay()->requestLines();
        n = line.capacity;
    }
    // An unchanged length leaves the tap and the line's content alone.
    if (n == line.length) return;
    line.setDelayTime(n);
    // The tap stays one ahead of the writer, so the delay is length - 1
    // frames whatever the positions were.
    line.readIndex = line.writeIndex + 1 >= line.length ? 0 : line.writeIndex + 1;
}

bool VykDelay::Voice::renderMix(float** in, float** out, int offset, int frames) {
    // Comes before the dirty checks because it may set both flags, so new lines get their right
    // length in the same block.
    takePreparedLines();
    if (leftDirty) {
        leftDirty = 0;
        updateLength(left, kLeftDelayParameter);
    }
    if (rightDirty) {
        rightDirty = 0;
        updateLength(right, kRightDelayParameter);
    }
    const bool post = getModulatedParameterValue(kPostFeedbackFilterParameter) != 0.0f;
    Corvane::IVoice* child = childVoice;
    if (child) {
        VykPlugin* childModule = static_cast<VykVoice*>(child)->getModule();
        // A bypassed child is left out of the loop altogether.
        if (!childModule || childModule->isBypassed()) child = nullptr;
    }
    const float g = feedback;
    const float* inLeft = in[0] + offset;
    const float* inRight = in[1] + offset;
    float* outLeft = out[0] + offset;
    float* outRight = out[1] + offset;
    for (int i = 0; i < frames; ++i) {
        const float xL = inLeft[i];
        const float xR = inRight[i];
        const float m = dryWet.next();
        float dL = left.read();
        float dR = right.read();
        // In this mode the output is tapped ahead of the child and the filter: the first echo is
        // plain, and each further pass through the loop colours it once more.
        if (post) {
            outLeft[i] = xL + (dL - xL) * m;
            outRight[i] = xR + (dR - xR) * m;
        }
        if (child) {
            float frameLeft = dL, frameRight = dR;
            float* frame[2] = {&frameLeft, &frameRight};
            // One frame at a time, in place: the child sits inside the feedback loop, so its
            // output must be written to the lines before the next frame is read.
            child->renderMix(frame, frame, 0, 1);
            dL = frameLeft;
            dR = frameRight;
        }
        const float yL = leftFilter.tick(dL);
        const float yR = rightFilter.tick(dR);
        if (crossMix) {
            // Each side's filtered echo goes into the other line, so repeats alternate between
            // left and right. Limiting the sum to -2 .. 2 bounds what the loop can build up.
            left.write(clampFeedbackSum(xL + g * yR));
            right.write(clampFeedbackSum(xR + g * yL));
        } else {
            left.write(clampFeedbackSum(xL + g * yL));
            right.write(clampFeedbackSum(xR + g * yR));
        }
        // Otherwise the filtered signal is heard, so even the first echo has passed the child and
        // the filter.
        if (!post) {
            outLeft[i] = xL + (yL - xL) * m;
            outRight[i] = xR + (yR - xR) * m;
        }
    }
    return true;
}

}  // namespace Vyk
