/*
 * Turns controller and channel-pressure messages into modulation values. The module takes a
 * message, decides whether it applies and passes it to each playing voice, whose handler maps the
 * number through the MIDI modulator and keeps the result in its inherited value. For controllers,
 * learning runs before the filter, so the message that teaches a number also drives the voices.
 * Two UiThreadCall objects carry the editor refresh and the learn announcement to the UI thread.
 * Channel pressure has neither a filter nor a learn step.
 */
#include "src/products/vykEngine/modulators/VykMidiCC.h"

#include "patterns/ThreadIdentity.h"
#include "src/products/vykEngine/PluginEvents.h"
#include "src/vstkit/MidiEvents.h"

#include <cmath>
#include <cstdio>

namespace Vyk {

namespace {

// trunc(value * 127) for a number; values beyond the int range stop at
// its ends. The product is a float product: n / 127 stored as a float gives
// n back only so (in doubles 67 of the 128 controllers would truncate to the
// one below).
long long truncatedController(float value) {
    const float scaled = std::trunc(value * 127.0f);
    // The limits are tested before the cast because converting an out-of-range float to an integer
    // is undefined. Infinities stop here too, but a NaN fails both tests, so callers must sort it
    // out first.
    if (scaled >= 2147483647.0f) return 2147483647;
    if (scaled <= -2147483648.0f) return -2147483648LL;
    return static_cast<long long>(scaled);
}

}  // namespace

// --- VykMidiCC ---------------------------------------------------------------------

const VykPluginInfo VykMidiCC::_pluginInfo{"nCC", "MIDI CC", "MIDI", 0x5e};

VykMidiCC::VykMidiCC(Corvane::InternalPluginRegistry* registry, const std::string& uid)
    : VykMidiModulator(registry, uid), editorRefresh(new UiThreadCall([this](std::intptr_t) {
          // The editor may have closed between the post and this run, so the view is tested again
          // here.
          if (getEditorView()) markDirty();
      })),
      learnAnnouncement(new UiThreadCall([this](std::intptr_t controller) {
          // The text is made only for a listener (a learn on the UI thread
          // runs this at once, inside the MIDI handling).
          PluginEvents* hub = getPluginEvents();
          // The controller number is turned back into a parameter value so that the listener gets
          // the same text as the "CC" display: 1 becomes 1 / 127, which displays as controller 1.
          if (hub && !hub->midiControllerLearned.empty())
              hub->midiControllerLearned.notify(
                  this, getParameterDisplay(kControllerParameter, static_cast<float>(controller) / 127.0f));
      })) {}

VykMidiCC::~VykMidiCC() {
    UiThreadCall::release(editorRefresh);
    UiThreadCall::release(learnAnnouncement);
}

std::string VykMidiCC::getPath() const { return _pluginInfo.tag; }

std::string VykMidiCC::getName() const { return _pluginInfo.name; }

int VykMidiCC::getNumParameters() const { return kNumParameters; }

std::string VykMidiCC::getParameterName(int index) const {
    if (index == kControllerParameter) return "CC";
    if (index == kLearnParameter) return "Learn";
    return VykMidiModulator::getParameterName(index);
}

float VykMidiCC::getDefaultParameterValue(int index) const {
    if (index == kControllerParameter) return 1.0f;
    if (index == kLearnParameter) return 0.0f;
    return VykMidiModulator::getDefaultParameterValue(index);
}

std::string VykMidiCC::getParameterDisplay(int index, float value) const {
    if (index == kControllerParameter) {
        const std::uint8_t controller = displayedController(value);
        std::string name = Corvane::IMidiEventsSource::midiCCName(controller);
        if (!name.empty()) return name;
        // The number is an unsigned 8-bit one, so three digits and the terminator always fit.
        char text[8];
        std::snprintf(text, sizeof text, "%03d", static_cast<int>(controller));
        return text;
    }
    if (index == kLearnParameter) return value == 0.0f ? "OFF" : "ON";
    return VykMidiModulator::getParameterDisplay(index, value);
}

bool VykMidiCC::setProgramState(const picojson::value& state, bool wholeState) {
    const bool result = VykMidiModulator::setProgramState(state, wholeState);
    // This has to follow the base load, which may bring back a stored "Learn" of 1; the next
    // controller message would then replace the loaded "CC". It runs even when the load reports
    // failure.
    setParameter(kLearnParameter, 0.0f);
    return result;
}

Corvane::IVoiceManager* VykMidiCC::createVoiceManager() { return newVoiceManager<Voice>(); }

bool VykMidiCC::isProcessingLevelSupported(ProcessingLevel level) const { return level == kPreFaderLevel; }

const VykPluginInfo& VykMidiCC::getPluginInfo() const { return _pluginInfo; }

void VykMidiCC::midiCC(char channel, unsigned char controller, unsigned char value) {
    if (getParameter(kLearnParameter) == 1.0f) {
        // Both parameters are stored before the filter below reads "CC" again. With "CC" on 1 and
        // "Learn" at 1, a message for controller 74 stores 74 / 127, the filter then reads 74, and
        // the same message goes on to the voices.
        setLearntParameter(kLearnParameter, 0.0f);
        setLearntParameter(kControllerParameter, static_cast<float>(controller) / 127.0f);
        // The number travels with the call, so the announcement names the learnt controller even
        // if "CC" has changed by the time it runs.
        learnAnnouncement->post(getEvents(), static_cast<std::intptr_t>(controller));
    }
    // A NaN "CC" gives -1 here, which no unsigned controller byte can equal.
    if (static_cast<int>(controller) != controllerNumber(getParameter(kControllerParameter))) return;
    // The cast relies on createVoiceManager() making this class's own Voice; both must change
    // together.
    forEachPlayingVoice([=](VykVoice& voice) { static_cast<Voice&>(voice).midiCC(channel, controller, value); });
}

int VykMidiCC::controllerNumber(float value) {
    if (std::isnan(value)) return -1;
    return static_cast<int>(truncatedController(value));
}

std::uint8_t VykMidiCC::displayedController(float value) {
    if (std::isnan(value)) return 0;
    // The narrowing wraps modulo 256, so a value outside 0..1 can display a number that
    // controllerNumber() does not follow: -1 / 127 is followed as -1 but displayed as 255.
    return static_cast<std::uint8_t>(truncatedController(value));
}

void VykMidiCC::setLearntParameter(int index, float value) {
    // With no editor open there is no refresh to keep off this thread, so the plain setParameter()
    // serves on any thread.
    if (!getEditorView() || Corvane::UiThreadRunnableChecker()()) {
        setParameter(index, value);
        return;
    }
    // What setParameter does, except its refresh request: that one takes the
    // UI timer's lock and allocates, so it goes to the UI thread instead.
    // Neither index is the bypass nor the tempo sync, which the module base
    // adds to the store.
    if (index < 0 || static_cast<std::size_t>(index) >= parameters.size()) return;
    quantizeParameterValue(index, value);
    parameters.set(static_cast<std::size_t>(index), value);
    modifyParameterValue(index, value);
    applyParameter(index, value);
    // Posted last, so that a refresh running at once on the UI thread finds the new value already
    // stored.
    editorRefresh->post(getEvents(), 0);
}

VykMidiCC::Voice::Voice(Corvane::InternalSynth* module) : VykMidiModulator::Voice(module) {}

void VykMidiCC::Voice::midiCC(char channel, unsigned char controller, unsigned char v) {
    (void)channel;
    (void)controller;
    value = getMidiModulator()->midiToModValue(v);
}

// --- VykAftertouch -----------------------------------------------------------------

const VykPluginInfo VykAftertouch::_pluginInfo{"nAft", "Aftertouch", "MIDI", 0x5e};

VykAftertouch::VykAftertouch(Corvane::InternalPluginRegistry* registry, const std::string& uid)
    : VykMidiModulator(registry, uid) {}

VykAftertouch::~VykAftertouch() = default;

std::string VykAftertouch::getPath() const { return _pluginInfo.tag; }

std::string VykAftertouch::getName() const { return _pluginInfo.name; }

Corvane::IVoiceManager* VykAftertouch::createVoiceManager() { return newVoiceManager<Voice>(); }

const VykPluginInfo& VykAftertouch::getPluginInfo() const { return _pluginInfo; }

void VykAftertouch::aftertouch(char channel, unsigned char pressure) {
    // Unlike midiCC(), nothing is filtered: each message overwrites the value of every voice
    // playing at that moment.
    forEachPlayingVoice([=](VykVoice& voice) { static_cast<Voice&>(voice).aftertouch(channel, pressure); });
}

bool VykAftertouch::readsChannelPressure() const { return true; }

VykAftertouch::Voice::Voice(Corvane::InternalSynth* module) : VykMidiModulator::Voice(module) {}

void VykAftertouch::Voice::aftertouch(char channel, unsigned char pressure) {
    (void)channel;
    value = getMidiModulator()->midiToModValue(pressure);
}

}  // namespace Vyk
