#pragma once
// The base of MIDI players: modules that sit in front of the sound-making
// modules and transform, swallow or generate MIDI. Every message passes the
// players of a stack in order before it reaches the layers (see
// VykMidiPlayersStack.h); a player may also schedule messages of its own at a
// frame of the blocks to come.
//
// A concrete player supplies its class record and its voices. Its voices
// derive from VykMidiPlayer::PlayerVoice: they see every message that reaches
// the player (processMidiEvent) and schedule messages while they render
// (scheduleEvent):
//
//     class Arpeggiator : public Vyk::VykMidiPlayer {
//     public:
//         static const Vyk::VykPluginInfo kInfo;   // {"@Arp", "Arpeggiator", "MIDI", kAllowsLevelLayer}
//         using VykMidiPlayer::VykMidiPlayer;
//         const Vyk::VykPluginInfo& getPluginInfo() const override { return kInfo; }
//         std::string getPath() const override { return kInfo.tag; }
//         std::string getName() const override { return kInfo.name; }
//         Corvane::IVoiceManager* createVoiceManager() override { return newPlayerVoiceManager<Voice>(); }
//
//         class Voice : public Vyk::VykMidiPlayer::PlayerVoice {
//             using PlayerVoice::PlayerVoice;
//             bool processMidiEvent(VstMidiEvent* event) override;   // false swallows it
//             bool renderMix(float** in, float** out, int offset, int frames) override {
//                 ... scheduleEvent(0x90, 60, 100, 0, offset + 12) ...
//                 return true;
//             }
//         };
//     };
//
// The queue of scheduled events holds at most 65 events, oldest first; an
// event's frame counts from the start of the segment being rendered, and the
// owner moves the frames back after each segment (shiftScheduledEvents).
//
// Parameters: 0 "Bypass" (default 1: 1 runs, 0 bypasses), 1 "Tempo sync",
// 2 "Unused", 3 and 4 "unused". Players have no audio inputs or outputs and
// render nothing into the buffers.
//
// Threads: processMidiEvent, rendering and the queue on the audio thread,
// under the lock of the stack that holds the player; setBypass (which empties
// the queue when the player is switched on) on any thread.

#include "src/products/vykEngine/VykPlugin.h"
#include "src/vstkit/MidiEvents.h"

#include "platform/vst2/aeffectx.h"

#include <string>
#include <type_traits>

namespace Vyk {

class VykMidiPlayer : public VykPlugin, public Corvane::IMidiEventsGenerator {
public:
    class PlayerVoice;

    // The most events the queue holds (see addEvent).
    static constexpr int kMaxScheduledEvents = 65;
    static constexpr int kNumPlayerParameters = 5;

    // The module base on `registry` under `uid`, an empty queue, processing
    // level 1 (set the way setProcessingLevel does it).
    VykMidiPlayer(Corvane::InternalPluginRegistry* registry, const std::string& uid);
    ~VykMidiPlayer() override;

    // --- Operations added by players, in slot order -----------------------------

    // The message passes the player: its first playing voice processes it
    // and may change its data in place. True when the message goes on to the
    // next player and the layers, false when the player swallowed it. A
    // player without a playing voice lets every message pass unchanged.
    virtual bool processMidiEvent(VstMidiEvent* event);
    // True while the queue holds an event.
    virtual bool hasScheduledEvents() const;
    // Queues a message at `frame` (from the start of the segment being
    // rendered): type 1, byte size 32, flags 1, the four bytes, everything
    // else 0. Refused (false) when more than 64 events are already queued.
    bool addEvent(unsigned char status, unsigned char data1, unsigned char data2, unsigned char data3,
                  int frame) override;

    // --- Operations of the module base ------------------------------------------

    int getNumInputs() const override { return 0; }
    int getNumOutputs() const override { return 0; }
    // 5: "Bypass", "Tempo sync", "Unused", "unused", "unused"; defaults 1, 0,
    // 0, 0, 0; displays as the module base.
    int getNumParameters() const override;
    std::string getParameterName(int index) const override;
    float getDefaultParameterValue(int index) const override;
    std::string getParameterDisplay(int index, float value) const override;
    // Switching a bypassed player on (false) first empties its queue; then
    // the flag is stored. True.
    bool setBypass(bool bypass) override;
    // Players write no sound.
    void render(float** inputs, float** outputs, int offset, int frames) override;

    // --- The queue ----------------------------------------------------------------

    // The oldest queued event into `event`; false (nothing written) when the
    // queue is empty.
    bool getNextScheduledEvent(VstMidiEvent& event) const;
    // Removes the oldest queued event, if any.
    void popEvent();
    // Every queued event's frame becomes the larger of 0 and frame - frames.
    void shiftScheduledEvents(int frames);
    // Empties the queue.
    void clearScheduledEvents();
    int getNumScheduledEvents() const { return numQueued; }

protected:
    // The voice manager of a concrete player: newVoiceManager for voices
    // that are PlayerVoices.
    template <class VoiceT>
    Corvane::IVoiceManager* newPlayerVoiceManager() {
        static_assert(std::is_base_of<PlayerVoice, VoiceT>::value, "the voices of a MIDI player are PlayerVoices");
        return newVoiceManager<VoiceT>();
    }

private:
    // A fixed ring, so that the audio thread never allocates for it.
    VstMidiEvent queue[kMaxScheduledEvents];
    int firstQueued = 0;
    int numQueued = 0;
};

// The base of every voice of a MIDI player.
class VykMidiPlayer::PlayerVoice : public VykPlugin::VykVoice {
public:
    explicit PlayerVoice(Corvane::InternalSynth* module);
    ~PlayerVoice() override;

    // One message on its way through the player: true lets it pass on
    // (possibly changed in place), false swallows it. Here: passes.
    virtual bool processMidiEvent(VstMidiEvent* event);

    // The voice writes no sound.
    int getNumOutputs() const override { return 0; }

    VykMidiPlayer* getPlayer() const { return static_cast<VykMidiPlayer*>(getModule()); }

protected:
    // Queues a message on the player (see VykMidiPlayer::addEvent).
    bool scheduleEvent(unsigned char status, unsigned char data1, unsigned char data2, unsigned char data3,
                       int frame) {
        return getPlayer()->addEvent(status, data1, data2, data3, frame);
    }
};

}  // namespace Vyk
