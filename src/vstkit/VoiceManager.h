#pragma once
// The voice managers of one voice type.
//
// A module builds its manager once, off the audio thread, with all its voices:
//
//     IVoiceManager* MyModule::createVoiceManager() {
//         auto* manager = new Corvane::VoiceManager<MyVoice>(getNumOutputs(), 96);
//         manager->initVoices(this);   // 96 x new MyVoice(InternalSynth* this)
//         return manager;
//     }
//
// VoiceManagerWithMonoMode adds the layer's polyphony limit, immediate
// stealing and monophonic playing:
// - a note-on that finds `polyphony` voices playing fades one of them out
//   over 128 samples (voicesUsageAlert: the first held voice, else the voice
//   released longest ago);
// - a note-on that finds no free voice (the polyphony is the whole pool, and
//   every voice plays) takes one over at once (stealVoice): one fading out
//   already, else the one released longest ago, else the one held longest.
//   The note always sounds, and the one voice it took is all it silences;
// - with thresholdForStealingImmediately() positive (a subclass sets it), a
//   note-on that brings the playing count to it fades out every other voice
//   that canBeFadedImmediately();
// - with polyphony 1, a newer note fades the current one out; a voice whose
//   fade-out ended while its key is still held is parked, and comes back with
//   a 128-sample fade-in when the newer key is released. The parked list
//   has room for every voice of the pool from construction, so parking
//   allocates nothing: a manager allocates nothing while playing.

#include "src/vstkit/IVoiceManager.h"

#include <cstdint>
#include <limits>
#include <vector>
#include <type_traits>

namespace Corvane {

template <class T>
class VoiceManager : public IVoiceManager {
    static_assert(std::is_base_of<IVoice, T>::value, "VoiceManager<T>: T must be an IVoice");

public:
    VoiceManager(int numOutputs, unsigned long capacity) : IVoiceManager(numOutputs, capacity) {}

    // Fills the pool: capacity voices, each a new T(owner).
    void initVoices(InternalSynth* owner) { this->template initPool<T>(owner); }
};

template <class T>
class VoiceManagerWithMonoMode : public VoiceManager<T> {
    static_assert(std::is_base_of<IVoiceWithFadeout, T>::value,
                  "VoiceManagerWithMonoMode<T>: T must be an IVoiceWithFadeout");

public:
    static constexpr int kFadeFrames = IVoiceWithFadeout::kQuickFadeFrames;

    // The polyphony starts at the capacity.
    VoiceManagerWithMonoMode(int numOutputs, unsigned long capacity)
        : VoiceManager<T>(numOutputs, capacity), polyphony(static_cast<std::int64_t>(capacity)) {
        // A voice is parked at most once, and only a voice of the pool.
        parkedVoices.reserve(capacity);
    }

    // The parked voices belong to the pool, which deletes them.
    ~VoiceManagerWithMonoMode() override { parkedVoices.clear(); }

    bool isMonoMode() const { return polyphony == 1; }

    int voicesUsageAlertThreshold() const override {
        if (polyphony > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
        if (polyphony < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
        return static_cast<int>(polyphony);
    }

    // Fades out one playing voice over 128 samples: among those not fading
    // out already, the first one if its key is held, else the released one
    // with the oldest note-off.
    void voicesUsageAlert() override {
        IVoiceWithFadeout* candidate = nullptr;
        unsigned key = 0;
        for (int i = 0; i < this->playing.count(); ++i) {
            IVoiceWithFadeout* voice = fading(this->playing[i]);
            if (voice->isFadingOut()) continue;
            if (!candidate) {
                candidate = voice;
                key = voice->noteIsOn ? 0u : static_cast<unsigned>(voice->noteOffStamp);
            } else if (!voice->noteIsOn && voice->noteOffStamp != 0 &&
                       static_cast<unsigned>(voice->noteOffStamp) < key) {
                candidate = voice;
                key = static_cast<unsigned>(voice->noteOffStamp);
            }
        }
        if (candidate) candidate->startFadeout(kFadeFrames);
    }

    // The pool is dry: the voice least missed ends now (its module voices
    // go back to their pools) and plays the new note; it stays in the
    // playing set. Null when nothing plays (every voice parked).
    IVoice* stealVoice(unsigned char, unsigned char, unsigned char) override {
        IVoiceWithFadeout* victim = nullptr;
        int rank = 0;  // 3 fading out, 2 released, 1 held
        for (int i = 0; i < this->playing.count(); ++i) {
            IVoiceWithFadeout* voice = fading(this->playing[i]);
            const int r = voice->isFadingOut() ? 3 : (voice->noteIsOn ? 1 : 2);
            const bool older = victim && (r == 2 ? static_cast<unsigned>(voice->noteOffStamp) <
                                                       static_cast<unsigned>(victim->noteOffStamp)
                                                 : static_cast<unsigned>(voice->startStamp) <
                                                       static_cast<unsigned>(victim->startStamp));
            if (!victim || r > rank || (r == rank && older)) {
                victim = voice;
                rank = r;
            }
        }
        if (!victim) return nullptr;
        if (monoVoice == victim) monoVoice = nullptr;
        victim->donePlaying();
        return victim;
    }

    IVoice* noteOn(unsigned char note, char velocity, unsigned char channel, IVoice* parentVoice) override {
        IVoice* newVoice = IVoiceManager::noteOn(note, velocity, channel, parentVoice);
        if (!newVoice) return nullptr;
        if (isMonoMode()) {
            monoVoice = newVoice;
            return newVoice;
        }
        const int threshold = this->thresholdForStealingImmediately();
        if (threshold > 0 && this->playing.count() >= threshold) {
            for (int i = 0; i < this->playing.count(); ++i) {
                IVoiceWithFadeout* voice = fading(this->playing[i]);
                if (voice != newVoice && !voice->isFadingOut() && voice->canBeFadedImmediately())
                    voice->startFadeout(kFadeFrames);
            }
        }
        return newVoice;
    }

    // In mono mode a voice whose fade-out ended while its key is held is
    // parked instead of going back to the pool.
    void voiceDonePlaying(IVoice* voice) override {
        if (isMonoMode() && fading(voice)->isFadeoutDone() && voice->noteIsOn)
            parkedVoices.push_back(voice);
        else
            IVoiceManager::voiceDonePlaying(voice);
        if (monoVoice == voice) monoVoice = nullptr;
    }

    void noteOff(unsigned char note, unsigned char velocity, unsigned char channel) override {
        IVoiceManager::noteOff(note, velocity, channel);
        if (!isMonoMode()) return;
        for (auto it = parkedVoices.begin(); it != parkedVoices.end();) {
            IVoice* voice = *it;
            if (this->onChannel(voice, channel) && voice->note == note) {
                it = parkedVoices.erase(it);  // within the reserved room
                voice->donePlaying();
                this->pool.put(voice);
            } else {
                ++it;
            }
        }
        if (monoVoice && this->onChannel(monoVoice, channel) && monoVoice->note == note) {
            monoVoice = nullptr;
            if (!parkedVoices.empty()) {
                // The most recently parked key sounds again, keeping its note.
                IVoice* voice = parkedVoices.back();
                parkedVoices.pop_back();
                voice->started();
                fading(voice)->startFadein(kFadeFrames);
                this->addToPlayingVoices(voice);
                monoVoice = voice;
            }
        }
    }

    void allNotesOff(unsigned char channel) override {
        IVoiceManager::allNotesOff(channel);
        releaseParkedVoices();
    }

    // With fade, every playing voice not fading out already fades out over
    // 128 samples; without, every voice stops at the next render.
    void shutup(bool fade) override {
        if (!fade) {
            IVoiceManager::shutup(false);
            return;
        }
        for (int i = 0; i < this->playing.count(); ++i) {
            IVoiceWithFadeout* voice = fading(this->playing[i]);
            if (!voice->isFadingOut()) voice->startFadeout(kFadeFrames);
        }
    }

    // Every parked voice gets donePlaying() and goes back to the pool.
    void releaseParkedVoices() {
        while (!parkedVoices.empty()) {
            IVoice* voice = parkedVoices.front();
            parkedVoices.erase(parkedVoices.begin());
            voice->donePlaying();
            this->pool.put(voice);
        }
    }

    // 1 means monophonic; set by the owner.
    std::int64_t polyphony;
    // The voice of the note playing in mono mode, or null.
    IVoice* monoVoice = nullptr;
    // Voices whose key is still held but which a newer note faded out in mono
    // mode, oldest first; room for the whole pool is reserved up front.
    std::vector<IVoice*> parkedVoices;

protected:
    // The voices of this manager are all T, hence IVoiceWithFadeout.
    static IVoiceWithFadeout* fading(IVoice* voice) { return static_cast<IVoiceWithFadeout*>(voice); }
};

}  // namespace Corvane
