#pragma once
// Two modulators that follow MIDI performance controls through the mapping
// of VykMidiModulator (input range, shaping curve, Min to Max):
//
// VykMidiCC "nCC": one continuous controller, chosen by parameter 10 or
// learnt from the next controller message. Level 1 only (one voice for the
// layer). Parameters beyond the MIDI modulator's 0 to 9:
//   10 "CC"     1.0  the controller number trunc(value * 127); shown as the
//                    controller's common name ("1 - Mod Wheel") or "%03d"
//                    ("127" for the default, "020")
//   11 "Learn"  0.0  "OFF" at exactly 0, else "ON"; at exactly 1 the next
//                    controller message sets "Learn" to 0 and "CC" to its
//                    number / 127, and then counts as that controller's
// A controller message of the followed number, on any channel, sets every
// playing voice's value to the mapping of value / 127; other controllers
// change nothing (the mod wheel, volume, pan, sustain and all-notes-off
// controllers included). A program-state load always switches learning off.
//
// VykAftertouch "nAft": channel pressure, on any channel, sets every
// playing voice's value to the mapping of pressure / 127. Polyphonic key
// pressure is not followed. Levels 0 and 1, starting at 1; at level 0 a
// voice started after the last pressure message sits at Min until the next.
//
// A learn on another thread than the UI thread (the audio thread, which
// delivers MIDI) stores and applies the two parameters as setParameter does
// but asks for the editor's refresh through the UI-thread call (no lock, no
// allocation on the calling thread). Every learn is announced on the UI
// thread through the hub's midiControllerLearned, posted the same way.

#include "src/products/vykEngine/modulators/UiThreadCall.h"
#include "src/products/vykEngine/modulators/VykMidiModulator.h"

#include <cstdint>
#include <string>

namespace Vyk {

class VykMidiCC : public VykMidiModulator {
public:
    class Voice;

    static const VykPluginInfo _pluginInfo;  // "nCC", "MIDI CC", "MIDI", 0x5e

    static constexpr int kControllerParameter = 10;
    static constexpr int kLearnParameter = 11;
    static constexpr int kNumParameters = 12;

    VykMidiCC(Corvane::InternalPluginRegistry* registry, const std::string& uid);
    ~VykMidiCC() override;

    std::string getPath() const override;
    std::string getName() const override;
    int getNumParameters() const override;
    // "CC", "Learn"; the MIDI modulator's below 10.
    std::string getParameterName(int index) const override;
    float getDefaultParameterValue(int index) const override;
    // "CC" and "Learn" as above, the frame's for the others.
    std::string getParameterDisplay(int index, float value) const override;
    // The module base's load, then "Learn" is set to 0; the base's result.
    bool setProgramState(const picojson::value& state, bool wholeState) override;
    using VykMidiModulator::setProgramState;
    Corvane::IVoiceManager* createVoiceManager() override;
    // Level 1 only.
    bool isProcessingLevelSupported(ProcessingLevel level) const override;
    const VykPluginInfo& getPluginInfo() const override;
    // Learn, then the followed controller's messages reach the voices.
    void midiCC(char channel, unsigned char controller, unsigned char value) override;

    // trunc(value * 127): the controller a "CC" value follows (-1 for a
    // value that is not a number, so that it follows none).
    static int controllerNumber(float value);
    // The controller a "CC" value shows: trunc(value * 127) taken as an
    // unsigned 8-bit number.
    static std::uint8_t displayedController(float value);

private:
    // setParameter, or off the UI thread with an editor open the same store
    // and application with the refresh asked for on the UI thread.
    void setLearntParameter(int index, float value);

    UiThreadCall* editorRefresh;  // released, never deleted, when the module goes
    UiThreadCall* learnAnnouncement;  // the same
};

class VykMidiCC::Voice : public VykMidiModulator::Voice {
public:
    explicit Voice(Corvane::InternalSynth* module);
    // The value becomes the mapping of value / 127.
    void midiCC(char channel, unsigned char controller, unsigned char value) override;
};

class VykAftertouch : public VykMidiModulator {
public:
    class Voice;

    static const VykPluginInfo _pluginInfo;  // "nAft", "Aftertouch", "MIDI", 0x5e

    VykAftertouch(Corvane::InternalPluginRegistry* registry, const std::string& uid);
    ~VykAftertouch() override;

    std::string getPath() const override;
    std::string getName() const override;
    Corvane::IVoiceManager* createVoiceManager() override;
    const VykPluginInfo& getPluginInfo() const override;
    // Every playing voice follows the pressure.
    void aftertouch(char channel, unsigned char pressure) override;
    // True.
    bool readsChannelPressure() const override;
};

class VykAftertouch::Voice : public VykMidiModulator::Voice {
public:
    explicit Voice(Corvane::InternalSynth* module);
    // The value becomes the mapping of pressure / 127.
    void aftertouch(char channel, unsigned char pressure) override;
};

}  // namespace Vyk
