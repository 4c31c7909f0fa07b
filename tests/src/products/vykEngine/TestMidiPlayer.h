#pragma once
// A MIDI player for tests, registered with the MIDI player factory under
// "@TestMidiPlayer". Its voice records every message it sees and can
// transpose notes, swallow one controller, answer each note-on with a
// scheduled note-off some frames later, and schedule given messages while it
// renders. Also a stand-in for the instrument's MIDI road, which hands host
// messages and scheduled events to the "layers" (here: a list of what was
// heard, with absolute frames).

#include "src/products/vykEngine/VykMidiPlayer.h"
#include "src/products/vykEngine/PluginFactory.h"
#include "src/products/vykEngine/VykMidiPlayersStack.h"
#include "src/vstkit/InternalPlugin.h"

#include <algorithm>
#include <array>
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
            for (const Message& m : p.toScheduleAtRender)
                scheduleEvent(m.status, m.data1, m.data2, 0, offset + static_cast<int>(m.frame));
            p.toScheduleAtRender.clear();
            return true;
        }
    };
};

inline const Vyk::VykPluginInfo TestMidiPlayer::_pluginInfo{TestMidiPlayer::kTag, "Test MIDI player", "MIDI",
                                                            Vyk::VykPluginInfo::kAllowsLevelLayer};

// The instrument's MIDI road over one player stack: host messages pass the
// players (handleEvent); each rendered segment lets the players render, then
// takes their scheduled events in frame order and moves the rest back. What
// reaches the "layers" lands in `heard`, with frames counted from the first
// block.
class PlayerRoad : public Corvane::InternalPlugin {
public:
    PlayerRoad(Corvane::InternalPluginRegistry* registry, int controlRateFrames)
        : InternalPlugin(registry, "road"), players(registry, nullptr) {
        controlRate = controlRateFrames;
    }
    ~PlayerRoad() override {
        players.stop();
        players.clearPlugins(true, 0);
    }

    // One block with host messages (each at its frame).
    void play(int frames, std::vector<Message> messages = {}) {
        std::vector<VstMidiEvent> events(messages.size());
        std::vector<VstEvent*> pointers;
        for (std::size_t i = 0; i < messages.size(); ++i) {
            Corvane::IMidiEventsGenerator::initVstMidiEvent(&events[i], messages[i].status, messages[i].data1,
                                                            messages[i].data2, 0, static_cast<int>(messages[i].frame));
            pointers.push_back(reinterpret_cast<VstEvent*>(&events[i]));
        }
        Corvane::MidiEventsSource source(pointers.data(), static_cast<int>(pointers.size()), false);
        std::vector<float> left(static_cast<std::size_t>(frames)), right(static_cast<std::size_t>(frames));
        float* outputs[2] = {left.data(), right.data()};
        position = 0;
        processMix(source, nullptr, outputs, frames);
        blockStart += frames;
    }

    void handleEvent(char* data) override {
        VstMidiEvent event;
        Corvane::IMidiEventsGenerator::initVstMidiEvent(&event, static_cast<unsigned char>(data[0]),
                                                        static_cast<unsigned char>(data[1]),
                                                        static_cast<unsigned char>(data[2]), 0, 0);
        if (players.processMidiEvent(&event, 0)) heard.push_back(messageOf(event, blockStart + position));
    }

    void renderMix(float** inputs, float** outputs, int offset, int frames) override {
        (void)inputs;
        players.applyToAllPlugins([&](Vyk::VykMidiPlayer* player) {
            if (!player->isBypassed()) player->renderMix(outputs, outputs, offset, frames);
        });
        VstMidiEvent event;
        int index = -1;
        int at = 0;
        while (at < frames && players.getNextScheduledEvent(event, index, frames)) {
            at = std::max(at, event.deltaFrames);
            heard.push_back(messageOf(event, blockStart + offset + at));
        }
        players.shiftScheduledEvents(frames);
        position = offset + frames;
    }
    void render(float** inputs, float** outputs, int offset, int frames) override {
        renderMix(inputs, outputs, offset, frames);
    }

    std::string getPath() const override { return "@Road"; }
    std::string getName() const override { return "Road"; }
    int getNumInputs() const override { return 0; }
    int getNumOutputs() const override { return 2; }
    int getNumParameters() const override { return 0; }
    std::string getParameterName(int) const override { return ""; }
    void applyParameter(int, float) override {}
    void updateSampleRate(float) override {}
    void updateBlockSize(int) override {}

    Vyk::VykMidiPlayersStack players;
    std::vector<Message> heard;
    long blockStart = 0;
    int position = 0;
};

}  // namespace TestDoubles
