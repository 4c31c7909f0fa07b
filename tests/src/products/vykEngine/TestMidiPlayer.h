#pragma once
// A MIDI player for tests, registered with the MIDI player factory under
// "@TestMidiPlayer". Its voice records every message it sees and can
// transpose notes, swallow one controller, answer each note-on with a
// scheduled note-off some frames later, schedule given messages while it
// renders, and fail (throw) while it renders.

#include "src/products/vykEngine/VykMidiPlayer.h"
#include "src/products/vykEngine/PluginFactory.h"
#include "src/products/vykEngine/VykMidiPlayersStack.h"
#include "src/vstkit/InternalPlugin.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>
#include <vector>

namespace TestDoubles {

struct Message {
    long frame = 0;
    unsigned char status = 0, data1 = 0, data2 = 0;
    bool operator==(const Message& o) const {
        return frame == o.frame && status == o.status && data1 == o.data1 && data2 == o.data2;
    }
};

inline Message messageOf(const VstMidiEvent& event, long frame) {
    return Message{frame, static_cast<unsigned char>(event.midiData[0]), static_cast<unsigned char>(event.midiData[1]),
                   static_cast<unsigned char>(event.midiData[2])};
}

class TestMidiPlayer : public Vyk::VykMidiPlayer {
public:
    static constexpr const char* kTag = "@TestMidiPlayer";
    static const Vyk::VykPluginInfo _pluginInfo;
    // Registers the class with the MIDI player factory (the first
    // registration stays).
    static void registerClass() { Vyk::PluginFactory::registerModule<Vyk::VykMidiPlayer, TestMidiPlayer>(); }

    using VykMidiPlayer::VykMidiPlayer;

    const Vyk::VykPluginInfo& getPluginInfo() const override { return _pluginInfo; }
    std::string getPath() const override { return kTag; }
    std::string getName() const override { return "Test MIDI player"; }
    Corvane::IVoiceManager* createVoiceManager() override { return newPlayerVoiceManager<Voice>(); }

    // --- behaviour
    int transpose = 0;
    int swallowController = -1;
    // Frames from a note-on to the note-off the player schedules; -1: none.
    int noteOffAfter = -1;
    // Scheduled by the voice at its next render, each at offset + its frame.
    std::vector<Message> toScheduleAtRender;
    // Every render of the voice throws std::runtime_error.
    bool throwAtRender = false;

    // --- what the voice saw, as it arrived
    std::vector<Message> seen;

    class Voice : public Vyk::VykMidiPlayer::PlayerVoice {
    public:
        using PlayerVoice::PlayerVoice;
        TestMidiPlayer& player() const { return *static_cast<TestMidiPlayer*>(getPlayer()); }

        bool processMidiEvent(VstMidiEvent* event) override {
            TestMidiPlayer& p = player();
            p.seen.push_back(messageOf(*event, 0));
            const unsigned char kind = static_cast<unsigned char>(event->midiData[0]) & 0xF0;
            if (kind == 0xB0 && event->midiData[1] == p.swallowController) return false;
            if (kind == 0x90 || kind == 0x80) {
                event->midiData[1] = static_cast<char>(event->midiData[1] + p.transpose);
                if (kind == 0x90 && event->midiData[2] != 0 && p.noteOffAfter >= 0)
                    scheduleEvent(static_cast<unsigned char>(0x80 | (event->midiData[0] & 0x0F)),
                                  static_cast<unsigned char>(event->midiData[1]), 64, 0, p.noteOffAfter);
            }
            return true;
        }
        bool renderMix(float**, float**, int offset, int) override {
            TestMidiPlayer& p = player();
            if (p.throwAtRender) throw std::runtime_error("the test player fails");
            for (const Message& m : p.toScheduleAtRender)
                scheduleEvent(m.status, m.data1, m.data2, 0, offset + static_cast<int>(m.frame));
            p.toScheduleAtRender.clear();
            return true;
        }
    };
};

inline const Vyk::VykPluginInfo TestMidiPlayer::_pluginInfo{TestMidiPlayer::kTag, "Test MIDI player", "MIDI",
                                                            Vyk::VykPluginInfo::kAllowsLevelLayer};

}  // namespace TestDoubles
