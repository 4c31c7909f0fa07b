#pragma once
// An internal plug-in that plays voices: the base of every engine module and
// of the layer.
//
// The synth owns one voice manager (none until the subclass installs one) and
// routes notes, note-offs, all-notes-off, pitch bend, the sustain pedal and
// silencing requests to it; it renders by letting the manager render its
// playing voices. MIDI decoded during block processing (processReplacing,
// processMix) takes the same road, so a note reaches the voices exactly at
// its event's frame. Other voices obtain voices of the synth through its
// IVoiceProvider face.
//
// A subclass says how its manager is built, and installs it when it sets up:
//
//     class Tone : public Corvane::InternalSynth {
//         ...
//         Corvane::IVoiceManager* createVoiceManager() override {
//             auto* manager = new Corvane::VoiceManager<ToneVoice>(getNumOutputs(), 96);
//             manager->initVoices(this);   // each voice owned by this synth
//             return manager;
//         }
//         void start(Corvane::LocalEvents* hub) override {
//             InternalSynth::start(hub);
//             if (!getVoiceManager()) setVoiceManager(createVoiceManager());
//         }
//     };
//
// Every note, voice, render and silencing operation does nothing (and
// returns null where it returns something) while there is no voice manager.
// The synth adds nothing to the JSON state of the internal plug-in.
//
// Threads: notes, voice operations and rendering on the audio thread (the
// manager's pool takes no lock, so allocateVoice only from the thread that
// renders). Installing or replacing the manager (setVoiceManager,
// recreateVoiceManager) on the UI thread, never while the synth renders.

#include "src/vstkit/IVoiceManager.h"
#include "src/vstkit/IVoiceProvider.h"
#include "src/vstkit/InternalPlugin.h"

#include <memory>
#include <string>

namespace Corvane {

class InternalSynth : public InternalPlugin, public IVoiceProvider {
public:
    InternalSynth(InternalPluginRegistry* registry, const std::string& uid);
    // Deletes the voice manager, and with it every voice of its pool.
    ~InternalSynth() override;

    // --- Virtual operations added to the internal plug-in's, in slot order --

    // Replaces the voice manager by a new one from createVoiceManager(): the
    // current one (and its voices) is deleted first. Nothing while there is
    // none. The module base gives this its own rules.
    virtual void recreateVoiceManager();
    // A free voice taken out of the manager's pool (the pool's last), not
    // started and not playing; null when the pool is empty.
    IVoice* allocateVoice() override;
    // The manager's noteOn(note, velocity, channel, parentVoice): the started
    // voice, or null when the note was dropped.
    IVoice* startVoice(unsigned char note, char velocity, unsigned char channel, IVoice* parentVoice) override;
    // The manager's note-off for the voice's note and channel, velocity 0:
    // every voice held on that note and channel is released (or held back by
    // that channel's sustain pedal). A null voice does nothing.
    void stopVoice(IVoice* voice) override;
    // The MIDI decoder's note handlers: the manager's noteOn with no parent
    // voice (velocity 0 starts a voice in its release), noteOff, allNotesOff
    // (channel -1 means every channel), bend and sustainPedal.
    void noteOn(char channel, unsigned char note, unsigned char velocity) override;
    void noteOff(char channel, unsigned char note, unsigned char velocity) override;
    void allNotesOff(char channel) override;
    // All sound off: the notes end and every playing voice fades out at once
    // (shutup with fade) instead of sounding through its release.
    void allSoundOff(char channel) override;
    void bend(char channel, float value) override;
    void sustainPedal(char channel, bool down) override;
    // Silences the playing voices: at the next render, or with a quick fade
    // where the manager can fade (`fade`).
    virtual void shutup(bool fade);
    // A new voice manager for the subclass's voice type, its pool filled
    // (voices owned by this synth). Called off the audio thread.
    virtual IVoiceManager* createVoiceManager() = 0;

    // The manager's render / renderMix with the same arguments; nothing
    // without a manager.
    void render(float** inputs, float** outputs, int offset, int frames) override;
    void renderMix(float** inputs, float** outputs, int offset, int frames) override;

    // --- Other operations ------------------------------------------------------

    // The voice manager, or null.
    IVoiceManager* getVoiceManager() const { return voiceManager.get(); }

protected:
    // Takes ownership of `manager` (may be null) and deletes the previous one
    // first (its playing voices end, its pool deletes its voices).
    void setVoiceManager(IVoiceManager* manager);

private:
    std::unique_ptr<IVoiceManager> voiceManager;
};

}  // namespace Corvane
