/*
 * Adds a scaled copy of each voice's input to one effect bus and hands the input on unchanged. The
 * module holds what its voices share: the bus number and bus list, kept in atomics, and the
 * settings with the full gain and glide time. A voice looks up the bus for each piece it renders
 * and scales by a smoothed gain, which parameter and settings changes aim anew. Between start and
 * stop the module listens for bus removals, so that its number follows the bus as the list closes
 * up.
 */
#include "src/products/vykEngine/effects/BusSendEffect.h"

#include "patterns/Json.h"
#include "src/products/vykEngine/EffectsBusList.h"
#include "src/products/vykEngine/PluginEvents.h"
#include "src/products/vykEngine/StateRanges.h"
#include "src/products/vykEngine/VykInstrument.h"
#include "src/vstkit/audioDsp/Units.h"

#include <Poco/PriorityDelegate.h>

#include <cmath>
#include <cstring>

namespace Vyk {

const VykPluginInfo BusSendEffect::_pluginInfo{"@BusSend", "Bus Send", "Routing", 58};
const char* const BusSendEffect::kBusNumberKey = "busNumber";

namespace {

const char* const kGainScaleKey = "gainScale";
const char* const kDezipperKey = "dezipper";

}  // namespace

// --- Module ---------------------------------------------------------------------------

BusSendEffect::BusSendEffect(Corvane::InternalPluginRegistry* registry, const std::string& uid)
    : VykEffect(registry, uid) {
    // getBuiltInGain and getDezipperTime cast settings to this type without a check, so the
    // pointer must not hold any other kind of settings.
    settings.reset(new BusSendSettings);
}

BusSendEffect::~BusSendEffect() {
    // The module base's destructor would stop only its own part and leave
    // this send on the hub's request.
    if (isStarted()) stop();
}

const VykPluginInfo& BusSendEffect::getPluginInfo() const { return _pluginInfo; }

std::string BusSendEffect::getPath() const { return _pluginInfo.tag; }

std::string BusSendEffect::getName() const { return _pluginInfo.name; }

int BusSendEffect::getNumParameters() const { return kNumBusSendParameters; }

std::string BusSendEffect::getParameterName(int index) const {
    if (index == kAmountParameter) return "Amount";
    return VykEffect::getParameterName(index);
}

float BusSendEffect::getDefaultParameterValue(int index) const {
    if (index == kAmountParameter) return 0.0f;
    return VykEffect::getDefaultParameterValue(index);
}

std::string BusSendEffect::getParameterDisplay(int index, float value) const {
    return Corvane::InternalPlugin::getParameterDisplay(index, value);
}

Corvane::IVoiceManager* BusSendEffect::createVoiceManager() { return newVoiceManager<Voice>(); }

void BusSendEffect::start(Corvane::LocalEvents* events) {
    VykEffect::start(events);
    if (PluginEvents* hub = getPluginEvents()) {
        hub->removeBusRequested +=
            Poco::priorityDelegate(this, &BusSendEffect::onRemoveBusRequested, kRemoveBusPriority);
        // Remembered so that stop leaves the very hub that was joined. Without an engine hub it
        // stays null and there is nothing to leave.
        subscribedHub = hub;
    }
}

void BusSendEffect::stop() {
    if (subscribedHub) {
        // Poco finds the entry to drop by comparing delegates, so this one has to name the same
        // object and method as the one in start.
        subscribedHub->removeBusRequested -=
            Poco::priorityDelegate(this, &BusSendEffect::onRemoveBusRequested, kRemoveBusPriority);
        subscribedHub = nullptr;
    }
    VykEffect::stop();
}

void BusSendEffect::setCurrentInstrument(VykInstrument* instrument) {
    VykEffect::setCurrentInstrument(instrument);
    // Looked up once here, so that the voices only load a pointer while rendering.
    busList.store(EffectsBusList::find(instrument), std::memory_order_relaxed);
}

void BusSendEffect::getState(picojson::value& state) const {
    VykEffect::getState(state);
    Corvane::Json::set(state, kBusNumberKey, static_cast<long>(getBusNumber()));
}

bool BusSendEffect::setState(const picojson::value& state) {
    // A refused state returns before the bus number is touched.
    if (!VykEffect::setState(state)) return false;
    // Starting from 0 means that a state without the key moves the send to the first bus instead
    // of keeping its present one.
    int number = 0;
    Corvane::Json::readInRange(state, kBusNumberKey, number, 0, static_cast<int>(VykInstrument::kMaxBuses) - 1);
    setBusNumber(number);
    return true;
}

void BusSendEffect::onRemoveBusRequested(const void* sender, const int& busIndex) {
    (void)sender;
    const int number = getBusNumber();
    // For a send on bus 3, removing bus 3 asks for the send's own removal, removing bus 1 makes
    // its number 2, and removing bus 5 changes nothing.
    if (busIndex == number) {
        // The handlers delete this send: raise with a copy of the uid, and
        // touch nothing afterwards.
        if (PluginEvents* hub = subscribedHub) {
            const std::string uid = getUID();
            hub->removePluginRequested.notify(this, uid);
        }
    } else if (busIndex < number) {
        // The number is above busIndex here, so with a valid index it cannot drop below 0.
        setBusNumber(number - 1);
        refreshEditor();
    }
}

float BusSendEffect::getBuiltInGain() const { return static_cast<const BusSendSettings*>(settings.get())->builtInGain; }

float BusSendEffect::getDezipperTime() const { return static_cast<const BusSendSettings*>(settings.get())->dezipper; }

EffectsBus* BusSendEffect::getBus() const {
    EffectsBusList* list = getBusList();
    return list ? list->getBus(getBusNumber()) : nullptr;
}

// --- Settings --------------------------------------------------------------------------

void BusSendEffect::BusSendSettings::getState(picojson::value& state) {
    // The linear gain is left out because setState works it out again from gainScale.
    Corvane::Json::set(state, kGainScaleKey, static_cast<double>(gainScale));
    Corvane::Json::set(state, kDezipperKey, static_cast<double>(dezipper));
}

bool BusSendEffect::BusSendSettings::setState(const picojson::value& state) {
    using Corvane::Json::readInRange;
    float gain = 0.0f, time = 0.0f;
    const bool hasGain = readInRange(state, kGainScaleKey, gain, StateRanges::kMinGainDb, StateRanges::kMaxGainDb);
    const bool hasTime = readInRange(state, kDezipperKey, time, 0.0f, StateRanges::kMaxSmoothingMs);
    // Resetting before the values are applied gives missing keys their defaults, not their
    // previous values: a state holding only a dezipper of 20 ends with 20 ms and a gain scale of 6
    // dB.
    reset();
    if (hasTime) dezipper = time;
    if (hasGain) {
        gainScale = gain;
        // The two gain fields must change together, since the voices read only the linear one: 0
        // dB gives 1, 6 dB about 1.995.
        builtInGain = Corvane::Dsp::decibelsToGain(gainScale);
    }
    return true;
}

void BusSendEffect::BusSendSettings::reset() {
    gainScale = kDefaultGainScale;
    // A constant, not a calculation, so it has to be changed along with kDefaultGainScale: 10^(6 /
    // 20) = 1.9952623.
    builtInGain = kDefaultBuiltInGain;
    dezipper = kDefaultDezipper;
}

// --- Voice -----------------------------------------------------------------------------

BusSendEffect::Voice::Voice(Corvane::InternalSynth* module) : VykVoice(module) {}

BusSendEffect::Voice::~Voice() = default;

// Only the target moves here, and renderMix glides towards it. Amount 0.5 at the default 6 dB aims
// at about 0.998.
void BusSendEffect::Voice::handleParameterChange(int index, float value) {
    if (index == kAmountParameter)
        gain.setTarget(static_cast<double>(value) * getSend()->getBuiltInGain());
    else if (index == kBypassParameter)
        VykVoice::handleParameterChange(index, value);
}

void BusSendEffect::Voice::started() {
    VykVoice::started();
    updateCoefficient();
    // Without this a starting voice would glide in from whatever gain it held before.
    gain.snap();
}

void BusSendEffect::Voice::settleSmoothing() {
    gain.snap();
    VykVoice::settleSmoothing();
}

void BusSendEffect::Voice::pluginSettingsChanged() {
    // The built-in gain can change while Amount stays put, so the target is rebuilt here from the
    // current modulated Amount instead of waiting for a parameter change.
    gain.setTarget(static_cast<double>(getModulatedParameterValue(kAmountParameter)) * getSend()->getBuiltInGain());
    updateCoefficient();
    gain.snap();
}

bool BusSendEffect::Voice::renderMix(float** in, float** out, int offset, int frames) {
    // A negative count would also become a huge size in the memcpy below.
    if (frames <= 0) return true;
    BusSendEffect* send = getSend();
    // A gain resting at 0 skips the bus altogether, while one still gliding down to 0 is rendered
    // until it arrives.
    if (!gain.isDone() || gain.target != 0.0) {
        // Lives until the end of this block, so it spans all the writes to the bus buffers.
        EffectsBusList::SendTarget access(send->getBusList(), send->getBusNumber());
        EffectsBus* bus = access.get();
        // When the bus is missing or disabled the gain is not stepped, so a glide under way pauses
        // and resumes once the bus takes input again.
        if (bus && bus->isEnabled()) {
            Corvane::BlockSizeBuffers& input = bus->getBuffers();
            // A bus whose buffers are not (yet) sized for this piece takes
            // nothing rather than writes beyond them.
            if (input.capacity > 0 && offset >= 0 && offset + frames <= input.capacity) {
                // For offset 64 and 64 frames the last sample written is 127, so a capacity of 128
                // is just enough.
                float* left = input.channels[0] + offset;
                float* right = input.channels[1] + offset;
                const float* inLeft = in[0] + offset;
                const float* inRight = in[1] + offset;
                for (int i = 0; i < frames; ++i) {
                    // One step per frame, shared by both channels, keeps left and right at equal
                    // gain and the glide time independent of the piece size.
                    const float g = static_cast<float>(gain.next());
                    // Added, not assigned, because the bus input may already hold what other sends
                    // put there.
                    left[i] += inLeft[i] * g;
                    right[i] += inRight[i] * g;
                }
            }
        }
    }
    // Passing the signal on does not depend on the bus, so it happens even when nothing was sent.
    // Channels are compared one by one because memcpy must not be given the same memory as source
    // and destination.
    if (in != out) {
        for (int ch = 0; ch < 2; ++ch)
            if (in[ch] != out[ch])
                std::memcpy(out[ch] + offset, in[ch] + offset, sizeof(float) * static_cast<std::size_t>(frames));
    }
    return true;
}

// The gain advances once per rendered frame, so the glide time is converted at the oversampled
// rate.
void BusSendEffect::Voice::updateCoefficient() {
    // A time of 0 (or nonsense) lands every change at once.
    gain.setTime(getSend()->getDezipperTime(), getSend()->getOversampledSampleRate());
}

}  // namespace Vyk
