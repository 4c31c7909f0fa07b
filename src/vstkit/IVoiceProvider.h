#pragma once
// The face of a module through which another voice (a layer voice, or the
// voice of a module that owns a feedback module) starts, stops and obtains
// the module's own voices. InternalSynth implements it over its voice
// manager; everything here runs on the audio thread.

namespace Corvane {

class IVoice;

class IVoiceProvider {
public:
    virtual ~IVoiceProvider();

    // Starts one voice of the module for the note, played on behalf of
    // `parentVoice` (may be null). Velocity 0 or below starts the voice in its
    // release. The started voice, or null when the module has none to give.
    virtual IVoice* startVoice(unsigned char note, char velocity, unsigned char channel, IVoice* parentVoice) = 0;
    // Releases the note that `voice` was started with: a note-off with
    // velocity 0 for that note on that channel.
    virtual void stopVoice(IVoice* voice) = 0;
    // Takes a free voice out of the module's pool without starting it, or
    // null. The caller is then responsible for it.
    virtual IVoice* allocateVoice() = 0;
};

}  // namespace Corvane
