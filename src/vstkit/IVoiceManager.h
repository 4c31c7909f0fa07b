#pragma once
// The voices of one module: a pool of preallocated voices, the set of those
// playing, and the rules that hand notes to them.
//
// A note-on takes a free voice from the pool (or one stealVoice gives; with
// neither, the note is dropped), starts it, and adds it to the playing set.
// Rendering walks the playing set and retires each voice that answers false,
// or whose stop was requested, back to the pool in the same block; the set
// keeps the order in which its voices started. Note-offs
// reach the voices playing that note on that channel, unless that channel's
// sustain pedal is down: then they are held back until the pedal goes up.
//
// The manager is an Observable<int> of the number of playing voices,
// published after every change.
//
// The manager takes no lock and allocates nothing after construction; the
// audio thread uses it while rendering and handling MIDI, the UI thread only
// while its module is built, reset or destroyed (under the module's locks).
//
// Concrete managers: VoiceManager<T> and VoiceManagerWithMonoMode<T>
// (VoiceManager.h).
//
// Threads: MIDI and rendering on the audio thread; build, reset and destruction
// on the UI thread under the module's locks; the manager itself takes no lock.

#include "patterns/LockFreePtrPool.h"
#include "patterns/LockFreePtrSet.h"
#include "src/vstkit/IVoice.h"
#include "src/vstkit/Observable.h"

#include <Poco/Mutex.h>

#include <atomic>
#include <cstddef>

namespace Corvane {

class IVoiceManager : public Observable<int> {
public:
    static constexpr int kNumChannels = 16;
    // allNotesOff's "every channel".
    static constexpr unsigned char kAllChannels = 255;

    // An empty playing set and an empty pool of `capacity` positions (fill it
    // with initPool), sustain off on every channel.
    IVoiceManager(int numOutputs, unsigned long capacity);
    // Every playing voice gets donePlaying() and goes back to the pool, the
    // count (0) is published; then the pool deletes every voice and the
    // observers hear of the deletion.
    ~IVoiceManager() override;

    IVoiceManager(const IVoiceManager&) = delete;
    IVoiceManager& operator=(const IVoiceManager&) = delete;

    // Fills the pool with capacity voices, each a new U(argument), and binds
    // them to this manager. Called once, right after construction.
    template <class U, class A>
    void initPool(A argument) {
        pool.initPool<U>(argument);
        for (std::size_t i = 0; i < pool.capacity(); ++i)
            if (IVoice* voice = pool.at(i)) voice->manager = this;
    }

    // Clears numOutputs channels from `offset` for `frames` samples, then
    // renderMix. True while voices still play.
    virtual bool render(float** inputs, float** outputs, int offset, int frames);
    // Adds every playing voice into the outputs and retires the finished ones.
    // When the voices have fewer outputs than the manager, their channels are
    // copied in turn into the remaining ones (one-channel voices in a
    // two-channel manager give identical left and right). True while voices
    // still play.
    virtual bool renderMix(float** inputs, float** outputs, int offset, int frames);
    // A voice to reuse when the pool is empty (it must be one of the playing
    // voices; the manager restarts it). Null here: no stealing.
    virtual IVoice* stealVoice(unsigned char note, unsigned char velocity, unsigned char channel);
    // The playing count from which a new note fades out every voice that can
    // be faded at once; -1 (never) here.
    virtual int thresholdForStealingImmediately() const;
    // The playing count at which a note-on calls voicesUsageAlert(): half the
    // capacity here.
    virtual int voicesUsageAlertThreshold() const;
    // Called on the audio thread by a note-on that finds the threshold
    // reached; does nothing here.
    virtual void voicesUsageAlert();
    // To every playing voice and every free voice.
    virtual void currentProgramChanged();
    // To every playing voice.
    virtual void handleParameterChange(int index, float value);
    // Starts a voice for the note (velocity 0 or below starts it released,
    // with note-off velocity -velocity). Returns it, or null when the note
    // was dropped.
    virtual IVoice* noteOn(unsigned char note, char velocity, unsigned char channel, IVoice* parentVoice);
    virtual void noteOff(unsigned char note, unsigned char velocity, unsigned char channel);
    // Note-off with velocity 127 to every playing voice of the channel; with
    // kAllChannels to every playing voice, on channel -1.
    virtual void allNotesOff(unsigned char channel);
    // Pitch bend (0..1, 0.5 centre) to the playing voices of the channel.
    virtual void bend(char channel, float value);
    // Pedal up sends the note-offs held back on that channel. Channels
    // outside 0..15 have no pedal.
    virtual void sustainPedal(char channel, bool down);
    // Stops every playing voice at the next render (`fade` is for managers
    // that can fade).
    virtual void shutup(bool fade);
    // The voice has ended: donePlaying(), back to the pool. The caller takes
    // it out of the playing set.
    virtual void voiceDonePlaying(IVoice* voice);

    // voicesUsageAlert() when the voices playing besides this one reach the
    // threshold, then adds the voice to the playing set (unless full, or
    // already in it: a stolen voice) and publishes the count.
    void addToPlayingVoices(IVoice* voice);
    // A playing voice ends at once: donePlaying(), back to the pool, out of
    // the set, count published. Nothing for a voice that is not playing.
    void putVoiceToPool(IVoice* voice);
    // immediately: every playing voice ends now (donePlaying(), pool);
    // otherwise each ends at its next render.
    void releaseAllPlayingVoices(bool immediately);

    IVoice* getPlayingVoice(std::size_t index);
    const IVoice* getPlayingVoice(std::size_t index) const;
    IVoice* getLastPlayingVoice();
    // The pool's object at a position (below the capacity), free or not.
    IVoice* getPoolVoice(std::size_t index) { return pool.at(index); }

    // The next event number (wraps around instead of overflowing).
    int nextEventNumber() {
        eventCounter = static_cast<int>(static_cast<unsigned>(eventCounter) + 1u);
        return eventCounter;
    }

    int getNumPlayingVoices() const { return playing.count(); }
    // The number of playing voices as last published (at every change of
    // the playing set), for threads other than the one that plays them.
    int getPublishedPlayingVoices() const { return publishedPlaying.load(std::memory_order_acquire); }
    std::size_t getCapacity() const { return pool.capacity(); }
    bool isSustainPedalDown(int channel) const {
        return channel >= 0 && channel < kNumChannels && sustain[channel];
    }

    int numOutputs;
    // Advances at every voice start and every voice note-off.
    int eventCounter = 0;
    LockFreePtrSet<IVoice> playing;
    LockFreePtrPool<IVoice, Poco::NullMutex> pool;
    bool sustain[kNumChannels] = {};

protected:
    // Publishes the playing count to the observers.
    void publishCount();
    std::atomic<int> publishedPlaying{0};
    // The voice leaves the playing set (looked for at `position` first); the
    // voices after it keep their order, so that the set's order never
    // depends on which voices ended in the same render.
    void leavePlaying(IVoice* voice, int position);
    // Whether a voice plays on the given channel (as the manager sees
    // channels: 0..255).
    static bool onChannel(const IVoice* voice, unsigned char channel) {
        return static_cast<unsigned char>(voice->channel) == channel;
    }
};

}  // namespace Corvane
