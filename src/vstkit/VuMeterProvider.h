#pragma once
// Level metering from the audio thread to the editor.
//
// VuMeterProcessor measures the absolute peak of each channel over fixed
// windows on the audio thread and publishes each finished window under its
// lock; the published peaks pile up (the larger one wins) until a reader
// takes them and leaves zeros behind. Peaks below 0.0001 count as 0.
//
// VuMeterProvider collects the published peaks on every tick of the UI timer
// and hands them to its listeners (the meter controls, ChannelVuMeter.h).
// Listeners see every non-silent update and exactly one silent update after
// the sound stops. Measuring runs only while the provider has listeners.
//
//     VuMeterProvider output(2, 50.f);          // UI thread
//     output.setSampleRate(48000.f);            // a window of 2400 frames
//     output.addVuMeterClient(&meterControl);   // starts measuring
//     output.process(outputs, 0, frames);       // audio thread, every block
//
// Threads: process() runs on the audio thread, allocates nothing and takes
// the lock only to publish a finished window. setNumChannels, setSampleRate
// and listener registration belong to the UI thread (setSampleRate and
// setNumChannels while no block runs, e.g. under the plug-in's processing
// lock); the updates reach listeners on the UI thread.

#include "patterns/ThreadSafety.h"
#include "src/vstkit/Delegate.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace Corvane {

class VuMeterProcessor {
public:
    // One peak per channel and whether every peak is 0.
    struct VuMeterData {
        // numChannels zeros, silent.
        explicit VuMeterData(int numChannels = 0);
        VuMeterData(const VuMeterData&) = delete;
        VuMeterData& operator=(const VuMeterData&) = delete;

        // n zeros (a new array), silent.
        void setNumChannels(int n);
        // Zeroes the peaks, silent.
        void clear();
        // Exchanges the peak arrays, their channel counts and the silent
        // flags (no allocation).
        void swap(VuMeterData& other);

        // The peak of channel c; 0 for a channel outside the record.
        float valueAt(long c) const { return c >= 0 && c < numChannels ? values[c] : 0.f; }

        std::unique_ptr<float[]> values;
        bool silent;
        int32_t numChannels;
    };

    // Peaks below this count as 0 when a window is published.
    static constexpr float kSilenceThreshold = 0.0001f;

    // Measures no channel until setNumChannels, and nothing until enabled and
    // given a window (setSampleRate).
    explicit VuMeterProcessor(float windowMs);
    virtual ~VuMeterProcessor();
    VuMeterProcessor(const VuMeterProcessor&) = delete;
    VuMeterProcessor& operator=(const VuMeterProcessor&) = delete;

    // Both records get n zeros and are silent; the running window restarts.
    void setNumChannels(int n);
    int getNumChannels() const { return numChannels; }
    void enableVuMeter(bool enable) { enabled.store(enable); }
    bool isVuMeterEnabled() const { return enabled.load(); }
    // The window becomes (int)(rate x windowMs x 0.001) frames. While it is
    // below one frame nothing is measured.
    void setSampleRate(float rate);
    int getWindowFrames() const { return windowFrames; }

    // Audio thread: measures frames offset .. offset + frames - 1 of every
    // channel (null channel pointers are skipped). A completed window is
    // published just before the next frame is measured.
    void process(const float* const* channels, int offset, int frames);
    // Merges peaks into the published record (each the larger of the two).
    void publish(const VuMeterData& data);
    // Takes the published peaks: `out` is cleared and swapped with them.
    void getData(VuMeterData& out);

protected:
    Mutex lock;
    const float windowMs;
    int32_t numChannels;
    float invWindowFrames;
    int32_t windowFrames;
    int32_t framesInWindow;
    VuMeterData published GUARDED_BY(lock);
    VuMeterData current;
    std::atomic<bool> enabled;
};

// A processor with a record of the same channel count for its reader.
class VuMeterProcessorWithData : public VuMeterProcessor {
public:
    VuMeterProcessorWithData(int numChannels, float windowMs);
    // The processor's records and `data` get n zeros.
    void setNumChannels(int n);

    VuMeterData data;
};

class VuMeterProvider : public VuMeterProcessorWithData {
public:
    class Listener {
    public:
        virtual ~Listener() {}
        // A new update (UI thread); `data` is valid during the call only.
        virtual void vuMeterUpdated(VuMeterProvider* provider, const VuMeterProcessor::VuMeterData& data) = 0;
        // The provider is going away; forget it.
        virtual void vuMeterProviderDeleted(VuMeterProvider* provider) = 0;
    };

    // The UI timer interval asked for the update: below the timer's period,
    // so it runs on every tick.
    static constexpr unsigned int kUpdateIntervalMs = 50;

    VuMeterProvider(int numChannels, float windowMs);
    // Every listener receives vuMeterProviderDeleted(this); the timer call
    // goes.
    ~VuMeterProvider() override;

    // Appends the listener; the first one enables measuring and schedules
    // periodicVuUpdate on the UI timer.
    void addVuMeterClient(Listener* listener);
    // Removes every occurrence of the listener; when none is left, measuring
    // stops and the timer call goes.
    void removeVuMeterClient(Listener* listener);
    size_t getVuMeterClientCount() const { return listeners.size(); }

    // UI timer: takes the published peaks into `data` and hands them to the
    // listeners in order of registration, unless this update and the last
    // one handed out are both silent. Always true (stays scheduled).
    bool periodicVuUpdate(void*& userData);

protected:
    Delegate<VuMeterProvider, void*> timerDelegate();

    bool lastSilent;
    std::vector<Listener*> listeners;  // not owned
};

}  // namespace Corvane
