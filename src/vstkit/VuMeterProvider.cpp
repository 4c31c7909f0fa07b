/*
 * Measures the peak level of each channel over windows of a set length and hands the results to
 * listeners on a timer. The rendering side gathers absolute peaks in a record of its own without
 * locking, and merges them into a published record under the lock once a window is over. The
 * reading side swaps its own cleared record for the published one, so a read takes what has
 * gathered since the last and leaves zeros behind. The first listener to join starts the timer
 * call, the last to leave stops it.
 */
#include "src/vstkit/VuMeterProvider.h"

#include "src/vstkit/MainTimer.h"

#include <algorithm>
#include <cmath>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Corvane {

namespace {

// The largest of `peak` and the absolute values of n samples. NaN samples
// are ignored.
float peakOf(const float* samples, int n, float peak) {
    int i = 0;
#if defined(__SSE2__)
    // Two groups of four lanes run side by side and are folded into one peak afterwards; the
    // scalar loop takes the rest. With n = 19, 16 samples go through here and 3 below.
    if (n >= 8) {
        const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
        __m128 p0 = _mm_set1_ps(peak), p1 = p0;
        for (; i + 8 <= n; i += 8) {
            // maxps answers its second operand when either is NaN.
            p0 = _mm_max_ps(_mm_and_ps(_mm_loadu_ps(samples + i), absMask), p0);
            p1 = _mm_max_ps(_mm_and_ps(_mm_loadu_ps(samples + i + 4), absMask), p1);
        }
        alignas(16) float lanes[4];
        _mm_store_ps(lanes, _mm_max_ps(p0, p1));
        for (float lane : lanes) peak = lane > peak ? lane : peak;
    }
#endif
    for (; i < n; ++i) {
        const float a = std::fabs(samples[i]);
        // A comparison with NaN is false, so such a sample leaves the peak as it was.
        peak = a > peak ? a : peak;
    }
    return peak;
}

}  // namespace

// ---- VuMeterData ----

VuMeterProcessor::VuMeterData::VuMeterData(int n) : silent(true), numChannels(0) {
    setNumChannels(n);
}

void VuMeterProcessor::VuMeterData::setNumChannels(int n) {
    numChannels = n > 0 ? n : 0;
    values.reset(new float[size_t(numChannels)]());
    silent = true;
}

void VuMeterProcessor::VuMeterData::clear() {
    std::fill(values.get(), values.get() + numChannels, 0.f);
    silent = true;
}

void VuMeterProcessor::VuMeterData::swap(VuMeterData& other) {
    std::swap(values, other.values);
    std::swap(silent, other.silent);
    std::swap(numChannels, other.numChannels);
}

// ---- VuMeterProcessor ----

VuMeterProcessor::VuMeterProcessor(float windowMs)
    : windowMs(windowMs),
      numChannels(0),
      invWindowFrames(0.f),
      windowFrames(0),
      framesInWindow(0),
      published(0),
      current(0),
      enabled(false) {}

VuMeterProcessor::~VuMeterProcessor() = default;

// A new channel count drops the peaks gathered so far and begins a new window.
void VuMeterProcessor::setNumChannels(int n) {
    Mutex::ScopedLock guard(lock);
    numChannels = n > 0 ? n : 0;
    published.setNumChannels(numChannels);
    current.setNumChannels(numChannels);
    framesInWindow = 0;
}

void VuMeterProcessor::setSampleRate(float rate) {
    const double frames = double(rate) * double(windowMs) * 0.001;
    // The range check comes before the cast because converting an out-of-range double to an
    // integer is undefined. A NaN rate fails it too, and a length of 0 makes process() return
    // early. A 10 ms window at 44100 Hz gives 441 frames.
    windowFrames = frames >= 1.0 && frames < 2147483647.0 ? int32_t(frames) : 0;
    invWindowFrames = windowFrames > 0 ? 1.f / float(windowFrames) : 0.f;
}

void VuMeterProcessor::process(const float* const* channels, int offset, int frames) {
    if (!enabled.load(std::memory_order_relaxed) || numChannels == 0 || frames <= 0 || !channels ||
        offset < 0 || windowFrames < 1)
        return;
    // The channels of the running window (the record may only be replaced
    // by setNumChannels, which never runs during a block).
    const int count = std::min(numChannels, current.numChannels);
    float* peaks = current.values.get();
    int position = offset;
    int remaining = frames;
    while (remaining > 0) {
        // A full window is published when the next frames arrive, not when its last frame does.
        // With a 441-frame window, a first block of 512 fills it, publishes, and leaves 71 frames
        // in the next. Testing with >= also covers a window shortened by setSampleRate, where n
        // would otherwise be negative.
        if (framesInWindow >= windowFrames) {
            framesInWindow = 0;
            // Peaks under the threshold become exact zeros, which publish() needs to leave the
            // record marked silent.
            for (int c = 0; c < count; ++c)
                if (peaks[c] < kSilenceThreshold)
                    peaks[c] = 0.f;
            publish(current);
            current.clear();
        }
        const int n = std::min(remaining, windowFrames - framesInWindow);
        for (int c = 0; c < count; ++c) {
            const float* samples = channels[c];
            if (!samples)
                continue;
            peaks[c] = peakOf(samples + position, n, peaks[c]);
        }
        framesInWindow += n;
        position += n;
        remaining -= n;
    }
}

// Several windows may end between two reads, so the larger value is kept: peaks of 0.3, 0.8 and
// 0.2 read as 0.8.
void VuMeterProcessor::publish(const VuMeterData& data) {
    Mutex::ScopedLock guard(lock);
    const int count = std::min(published.numChannels, data.numChannels);
    float* values = published.values.get();
    for (int c = 0; c < count; ++c) {
        const float merged = std::max(values[c], data.values[c]);
        values[c] = merged;
        if (merged != 0.f)
            published.silent = false;
    }
}

// Clearing happens before the lock is taken; under it only pointers and small fields change hands.
void VuMeterProcessor::getData(VuMeterData& out) {
    out.clear();
    Mutex::ScopedLock guard(lock);
    out.swap(published);
}

// ---- VuMeterProcessorWithData ----

VuMeterProcessorWithData::VuMeterProcessorWithData(int numChannels, float windowMs)
    : VuMeterProcessor(windowMs), data(numChannels) {
    VuMeterProcessor::setNumChannels(numChannels);
}

// Both records need the same count because getData() swaps them. A smaller one left here would
// become the published record, and publish() would skip the channels beyond it.
void VuMeterProcessorWithData::setNumChannels(int n) {
    VuMeterProcessor::setNumChannels(n);
    data.setNumChannels(n);
}

// ---- VuMeterProvider ----

VuMeterProvider::VuMeterProvider(int numChannels, float windowMs)
    : VuMeterProcessorWithData(numChannels, windowMs), lastSilent(true) {}

VuMeterProvider::~VuMeterProvider() {
    // Listeners may leave the list while they are told; walk it by index.
    for (size_t i = 0; i < listeners.size(); ++i) {
        Listener* listener = listeners[i];
        listener->vuMeterProviderDeleted(this);
        if (i < listeners.size() && listeners[i] != listener)
            --i;  // it removed itself; the next one took its place
    }
    listeners.clear();
    // Never creates the timer: when it is gone, so is the call.
    if (MainTimer* timer = *MainTimer::getInstancePtr(true))
        timer->removeCall(timerDelegate(), false);
}

// Scheduling and removal both build their delegate here, so they name the same object and method.
Delegate<VuMeterProvider, void*> VuMeterProvider::timerDelegate() {
    return Delegate<VuMeterProvider, void*>(this, &VuMeterProvider::periodicVuUpdate);
}

void VuMeterProvider::addVuMeterClient(Listener* listener) {
    if (!listener)
        return;
    listeners.push_back(listener);
    if (listeners.size() == 1) {
        enableVuMeter(true);
        MainTimer::instance().scheduleCall(timerDelegate(), kUpdateIntervalMs, "VuMeterProvider", nullptr);
    }
}

void VuMeterProvider::removeVuMeterClient(Listener* listener) {
    const size_t before = listeners.size();
    // Erases every entry for this listener, including repeats from being added twice.
    listeners.erase(std::remove(listeners.begin(), listeners.end(), listener), listeners.end());
    if (before != 0 && listeners.empty()) {
        enableVuMeter(false);
        if (MainTimer* timer = *MainTimer::getInstancePtr(true))
            timer->removeCall(timerDelegate(), false);
    }
}

bool VuMeterProvider::periodicVuUpdate(void*& userData) {
    (void)userData;
    getData(data);
    // The first silent reading after sound is still passed on, so listeners see the zeros; further
    // silent ones are not.
    if (data.silent && lastSilent)
        return true;
    // A listener may leave (or join) while it is told: walk by index.
    for (size_t i = 0; i < listeners.size(); ++i) {
        Listener* listener = listeners[i];
        listener->vuMeterUpdated(this, data);
        if (i < listeners.size() && listeners[i] != listener)
            --i;
    }
    lastSilent = data.silent;
    return true;
}

}  // namespace Corvane
