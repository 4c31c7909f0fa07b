#pragma once
// The ordered rack of MIDI players of an instrument or a layer. Every
// message passes its players in order before it reaches the sound; the
// players' scheduled events are taken out one at a time in frame order.
//
// The owner's segment loop (audio thread):
//
//     players.processMidiEvent(&event, 0, &scheduled);     // a message from outside
//     ... let the players render the segment ...
//     VstMidiEvent e; int index;
//     while (players.getNextScheduledEvent(e, index, frames))
//         ... render up to e.deltaFrames, then play e ...
//     players.shiftScheduledEvents(frames);                // what is left moves back
//
// Players are created through the process-wide MIDI player factory
// (PluginFactory::MidiPlayers), in which the engine registers no class of its
// own.
//
// Threads: edits and state on the UI thread; processMidiEvent and the segment
// loop on the audio thread, which walk the players as published, without a
// lock (InternalPluginRack.h).

#include "src/products/vykEngine/VykMidiPlayer.h"
#include "src/products/vykEngine/VykPluginRack.h"

#include "platform/vst2/aeffectx.h"

#include <cstddef>
#include <string>

namespace Vyk {

class VykMidiPlayersStack : public VykPluginRack<VykMidiPlayer> {
public:
    VykMidiPlayersStack(Corvane::InternalPluginRegistry* registry, VykPlugin* owner);
    ~VykMidiPlayersStack() override;

    // A player of the factory kind `path` on the stack's registry, at its
    // default processing level, started on the stack's hub when there is
    // one; null for an unknown kind.
    VykMidiPlayer* createPlugin(const std::string& path, const std::string& uid) override;

    // The players from position `first` on that are not
    // bypassed process the message in order; the first that swallows it ends
    // the pass (false); otherwise true. When `scheduled` is given it is set
    // to whether any player from `first` on that is not bypassed holds
    // scheduled events.
    bool processMidiEvent(VstMidiEvent* event, std::size_t first, bool* scheduled = nullptr);

    // Among the players that are not bypassed, the oldest
    // queued event of each competes; the earliest frame below `limit` wins
    // (on equal frames the player first in the stack). The winner is copied
    // into `event`, taken out of its queue, `index` is its player's position
    // (-1 when there is none), and the players after it that are not
    // bypassed process it in order. False when there was no winner or a
    // later player swallowed it.
    bool getNextScheduledEvent(VstMidiEvent& event, int& index, int limit);

    // Every player's queued events move `frames` back (not
    // below frame 0).
    void shiftScheduledEvents(int frames);
};

}  // namespace Vyk
