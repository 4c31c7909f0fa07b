#pragma once
// One voice of a module: one sounding note (or the single permanent voice of
// a module that is not polyphonic).
//
// Voices live in their voice manager's pool from the moment the module builds
// the manager (see VoiceManager.h) and are never allocated while playing. The
// manager starts a voice (started(), then noteOn or noteOff), renders it
// while renderMix answers true, and gives it back to the pool after
// donePlaying().
//
// A voice that fades (every engine voice) derives from IVoiceWithFadeout and
// applies getFadeout() to each sample it writes:
//
//     bool renderMix(float**, float** out, int offset, int frames) override {
//         for (int i = offset; i < offset + frames; ++i) {
//             const float g = getFadeout();
//             out[0][i] += g * nextSample();
//         }
//         return !isFadeoutDone() && stillSounding();
//     }

#include "src/vstkit/IGenerator.h"
#include "src/vstkit/MidiEvents.h"

#include <cstdint>

namespace Corvane {

class InternalSynth;
class IVoiceManager;

class IVoice : public IGenerator, public MidiEventsProcessor {
public:
    // `owner` is the module that plays the voice; it may be null (a voice
    // outside any module, as in tests).
    explicit IVoice(InternalSynth* owner);
    ~IVoice() override;

    IVoice(const IVoice&) = delete;
    IVoice& operator=(const IVoice&) = delete;

    // The manager starts the voice: the start stamp takes the manager's next
    // event number, and a pending stop request is cleared.
    virtual void started();
    // Gives the voice back to its manager's pool when it is playing there
    // (IVoiceManager::putVoiceToPool); otherwise nothing happens.
    virtual void releaseToPool();
    virtual bool isDone() const { return false; }
    // Records the note, velocity and channel and marks the note held.
    void noteOn(char channel, unsigned char note, unsigned char velocity) override;
    // Marks the note released and takes the manager's next event number as
    // the release stamp. The velocity is for the voice classes.
    void noteOff(char channel, unsigned char note, unsigned char velocity) override;
    // The voice has ended: the parent voice hears of it and is forgotten.
    virtual void donePlaying();
    // A voice played on behalf of this one was destroyed / has ended.
    virtual void childVoiceDeleted(IVoice* child) { (void)child; }
    virtual void childVoiceDonePlaying(IVoice* child) { (void)child; }

    // The manager this voice belongs to. Set when the manager fills its pool
    // and again whenever it starts the voice; null before either.
    IVoiceManager* getVoiceManager() const { return manager; }

    std::uint8_t note = 0;
    std::uint8_t velocity = 0;
    std::int8_t channel = 0;
    bool noteIsOn = false;
    // Ends the voice at the manager's next render; cleared by started().
    bool stopRequested = false;
    // A note-off held back by the sustain pedal (its velocity, at least 1);
    // 0 when none.
    std::uint8_t sustainedNoteOffVelocity = 0;
    // The manager's event number at the last note-off and at the last start.
    int noteOffStamp = 0;
    int startStamp = 0;
    // The voice on whose behalf this one plays (a layer voice for a module
    // voice); may be null.
    IVoice* parentVoice = nullptr;
    InternalSynth* owner = nullptr;
    IVoiceManager* manager = nullptr;
};

// A voice with a linear fade. A positive fadeStep is a fade-out, a negative
// one a fade-in; getFadeout() advances the fade by one sample.
class IVoiceWithFadeout : public IVoice {
public:
    // The fades of mono mode, the usage alert and immediate stealing.
    static constexpr int kQuickFadeFrames = 128;

    explicit IVoiceWithFadeout(InternalSynth* owner);
    // Tells the parent voice, if any, that this voice is going.
    ~IVoiceWithFadeout() override;

    // Whether the manager may fade this voice out at once to make room.
    virtual bool canBeFadedImmediately() const { return false; }

    // The base start, and the fade is reset (gain 1, no fade running).
    void started() override;

    // Gain 1 falling to 0 over `frames` samples, or 0 rising to 1. Fewer than
    // one frame counts as one.
    void startFadeout(int frames);
    void startFadein(int frames);
    // One sample of the fade: the new gain. A fade-out that passes 0 ends
    // (fadeoutDone, gain 0); a fade-in that passes 1 stops at 1.
    // Inline: voices call it once per sample.
    float getFadeout() {
        fadeGain -= fadeStep;
        if (fadeGain < 0.0f) {
            fadeoutDone = true;
            fadeGain = 0.0f;
            fadeStep = 0.0f;
        } else if (fadeGain > 1.0f) {
            fadeGain = 1.0f;
            fadeStep = 0.0f;
        }
        return fadeGain;
    }
    bool isFadingOut() const { return fadeStep > 0.0f; }
    bool isFadingIn() const { return fadeStep < 0.0f; }
    bool isFadeoutDone() const { return fadeoutDone; }
    // No fade, gain 1, not done.
    void clearFadeoutStatus();

    bool fadeoutDone = false;
    float fadeGain = 1.0f;
    float fadeStep = 0.0f;
};

}  // namespace Corvane
