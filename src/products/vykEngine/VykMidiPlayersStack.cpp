/*
 * Runs MIDI messages through a chain of players and merges the events they queue into one stream.
 * A message enters at a chosen position; a queued event enters just after the player that held it.
 * Shifting must follow the draining of a segment, so leftover frames count from the next one.
 */
#include "src/products/vykEngine/VykMidiPlayersStack.h"

#include "src/products/vykEngine/PluginFactory.h"

namespace Vyk {

VykMidiPlayersStack::VykMidiPlayersStack(Corvane::InternalPluginRegistry* registry, VykPlugin* owner)
    : VykPluginRack<VykMidiPlayer>(registry, owner) {}

VykMidiPlayersStack::~VykMidiPlayersStack() = default;

VykMidiPlayer* VykMidiPlayersStack::createPlugin(const std::string& path, const std::string& uid) {
    return createFromFactory(PluginFactory::MidiPlayers::instance(), path, uid);
}

bool VykMidiPlayersStack::processMidiEvent(VstMidiEvent* event, std::size_t first, bool* scheduled) {
    const Units players = units();
    bool passes = true;
    bool anyScheduled = false;
    for (std::size_t i = first; i < players.size(); ++i) {
        VykMidiPlayer* player = players[i];
        if (player->isBypassed()) continue;
        if (passes && !player->processMidiEvent(event)) passes = false;
        if (player->hasScheduledEvents()) anyScheduled = true;
        // With `scheduled` given, the walk continues after a swallow, since later players may
        // still hold events.
        if (!passes && !scheduled) break;
    }
    if (scheduled) *scheduled = anyScheduled;
    return passes;
}

bool VykMidiPlayersStack::getNextScheduledEvent(VstMidiEvent& event, int& index, int limit) {
    const Units players = units();
    index = -1;
    VstMidiEvent candidate;
    for (std::size_t i = 0; i < players.size(); ++i) {
        VykMidiPlayer* player = players[i];
        if (player->isBypassed() || !player->getNextScheduledEvent(candidate)) continue;
        if (candidate.deltaFrames >= limit) continue;
        // Frames 12, 5, 5 with limit 64 pick index 1: the strict comparison keeps the earlier
        // player.
        if (index < 0 || candidate.deltaFrames < event.deltaFrames) {
            event = candidate;
            index = static_cast<int>(i);
        }
    }
    if (index < 0) return false;
    // Popped before later players can swallow it, so it never returns; `index` then stays set
    // despite the false result.
    players[static_cast<std::size_t>(index)]->popEvent();
    for (std::size_t i = static_cast<std::size_t>(index) + 1; i < players.size(); ++i) {
        VykMidiPlayer* player = players[i];
        if (!player->isBypassed() && !player->processMidiEvent(&event)) return false;
    }
    return true;
}

void VykMidiPlayersStack::shiftScheduledEvents(int frames) {
    // Bypassed players shift too.
    for (VykMidiPlayer* player : units()) player->shiftScheduledEvents(frames);
}

}  // namespace Vyk
