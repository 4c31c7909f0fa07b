#include "src/products/vykEngine/effects/fftConvolverEffect/ConvolverEffect.h"

#include "patterns/Json.h"
#include "patterns/ThreadIdentity.h"
#include "src/products/vykEngine/VykExpansion.h"
#include "src/products/vykEngine/VykProject.h"
#include "src/products/vykEngine/effects/FFTConvolver/AudioFFT.h"
#include "src/products/vykEngine/effects/FFTConvolver/Utilities.h"
#include "src/products/vykEngine/effects/fftConvolverEffect/ConvolverVoice.h"
#include "src/products/vykEngine/sampler/SampleMetaData.h"
#include "src/products/vykEngine/sampler/StftPitchShift.h"
#include "src/products/vykEngine/sampler/sampleDataSource.h"
#include "xplatform/CrossPlatform.h"

#include <cmath>
#include <cstdio>
#include <memory>
#include <new>

namespace Vyk {

const VykPluginInfo ConvolverEffect::_pluginInfo{"@Convolver", "Convolver", "Reverb", 30};
const char* const ConvolverEffect::kDefaultImpulsesFolder = "impulses/";

namespace {

const char* const kParameterNames[ConvolverEffect::kNumConvolverParameters] = {
    "Bypass", "Tempo sync", "Unused", "Dry/Wet", "unused", "Format", "Gain", "Unused", "Unused", "Unused",
    "Curve1", "Curve2", "Reload Impulse", "Stretch", "Hold Time", "Attack Time", "Decay Time", "Sustain Time",
    "Sustain", "Release Time", "VoicesReset"};

const float kDefaults[ConvolverEffect::kNumConvolverParameters] = {
    1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.5f, 0.0f, 0.0f, 0.0f, 0.0f,
    0.0f, 0.0f, 0.5f, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f};

std::string percentDisplay(int value) {
    char text[32];
    std::snprintf(text, sizeof text, "%d %c", value, '%');
    return text;
}

}  // namespace

// --- Module -------------------------------------------------------------------------------

ConvolverEffect::ConvolverEffect(Corvane::InternalPluginRegistry* registry, const std::string& uid)
    : VykEffectWithSmoothedMute(registry, uid) {
    settings.reset(new ConvolverEffectSettings);
    impulseSlots[0].store(nullptr);
    impulseSlots[1].store(nullptr);
    startLoader();
}

ConvolverEffect::~ConvolverEffect() {
    stopLoader();
    // The voices (destroyed later by the module base) hold their own
    // references; the last holder frees each record.
    for (auto& slot : impulseSlots)
        if (ImpulseSettings* record = slot.exchange(nullptr)) record->release();
    std::lock_guard<std::mutex> lock(retiredMutex);
    for (ImpulseSettings* record : retired) record->release();
    retired.clear();
}

const VykPluginInfo& ConvolverEffect::getPluginInfo() const { return _pluginInfo; }
std::string ConvolverEffect::getPath() const { return _pluginInfo.tag; }
std::string ConvolverEffect::getName() const { return _pluginInfo.name; }
int ConvolverEffect::getNumParameters() const { return kNumConvolverParameters; }

std::string ConvolverEffect::getParameterName(int index) const {
    if (index < 0 || index >= kNumConvolverParameters) return "";
    return kParameterNames[index];
}

float ConvolverEffect::getDefaultParameterValue(int index) const {
    if (index < 0 || index >= kNumConvolverParameters) return 0.0f;
    return kDefaults[index];
}

bool ConvolverEffect::isParameterBipolar(int index) const { return index == kStretch; }

std::string ConvolverEffect::getParameterDisplay(int index, float value) const {
    const ConvolverEffectSettings& s = convolverSettings();
    switch (index) {
    case kFormat:
        return static_cast<int>(value + 0.5f) == 0 ? "Single" : "Dual";
    case kGain:
        return gainValueDisplay(std::exp2(2.0f * value - 1.0f));
    case kStretch:
        return percentDisplay(static_cast<int>(getStretch(value) * 100.0f));
    case kHoldTime:
        return timeValueDisplay(value * s.holdMaxTime);
    case kAttackTime:
        return timeValueDisplay(value * s.attackMaxTime);
    case kDecayTime:
        return timeValueDisplay(value * s.decayMaxTime);
    case kSustainTime:
        return timeValueDisplay(value * s.sustainMaxTime);
    case kReleaseTime:
        return timeValueDisplay(value * s.releaseMaxTime);
    case kSustain:
        return percentDisplay(static_cast<int>(value * 100.0f));
    case kCurve1:
    case kCurve2:
    case kReloadImpulse:
    case kVoicesReset:
    case 7:
    case 8:
    case 9:
        return Corvane::InternalPlugin::getParameterDisplay(index, value);
    default:
        return VykEffectWithSmoothedMute::getParameterDisplay(index, value);
    }
}

bool ConvolverEffect::onAudioThread() const { return Corvane::AudioThreadRunnableChecker()(); }

void ConvolverEffect::setParameter(int index, float value) {
    if (index == kFormat && value <= 0.5f) {
        if (onAudioThread()) {
            clearSlot1Requested.store(true);
            ++pendingRequests;
            sem_post(&wake);
        } else {
            loadImpulse(1, "");
        }
    } else if (index == kReloadImpulse && value == 1.0f) {
        value = 0.0f;
        if (onAudioThread()) {
            reloadRequested.store(true);
            ++pendingRequests;
            sem_post(&wake);
        } else {
            reloadImpulses();
        }
    }
    VykEffectWithSmoothedMute::setParameter(index, value);
}

void ConvolverEffect::updateSampleRate(float rate) {
    VykEffectWithSmoothedMute::updateSampleRate(rate);
    reloadImpulses();
}

bool ConvolverEffect::setProgramState(const picojson::value& state, bool wholeState) {
    const bool result = VykEffectWithSmoothedMute::setProgramState(state, wholeState);
    auto pathOf = [&](const char* key) {
        std::string path;
        if (const picojson::value* v = Corvane::Json::find(state, key))
            if (v->is<std::string>()) path = v->get<std::string>();
        return path;
    };
    loadImpulse(0, pathOf("impulse1"));
    loadImpulse(1, getParameter(kFormat) > 0.5f ? pathOf("impulse2") : std::string());
    return result;
}

void ConvolverEffect::getProgramState(picojson::value& state, bool wholeState) const {
    VykEffectWithSmoothedMute::getProgramState(state, wholeState);
    for (int slot = 0; slot < 2; ++slot) {
        ImpulseSettings* record = acquireImpulse(slot);
        Corvane::Json::set(state, slot == 0 ? "impulse1" : "impulse2", record ? record->getPath() : std::string());
        if (record) record->release();
    }
}

Corvane::IVoiceManager* ConvolverEffect::createVoiceManager() {
    using namespace fftconvolver;
    const ConvolverEffectSettings& s = convolverSettings();
    long shortSize = 0, longSize = 0;
    getFFTsizes(shortSize, longSize);
    // Make the FFT plans of the sizes the convolvers will use, here rather
    // than at their first init.
    for (long size : {shortSize, longSize}) {
        audiofft::AudioFFT warm;
        warm.init(2 * NextPowerOfTwo(static_cast<std::size_t>(size)));
    }
    // At the per-voice level (up to 96 voices of four convolvers) the tail
    // stays on the audio thread: no thread per convolver.
    const bool threaded = s.useBackgroundThread && processingLevel != kPerVoiceLevel;
    Corvane::IVoiceManager* manager = nullptr;
    if (s.useTwoStagesConvolver) {
        if (threaded)
            manager = s.useDirectConvolver ? newVoiceManager<Voice<MultiThreadedTwoStageConvolver<DirectConvolver>>>()
                                           : newVoiceManager<Voice<MultiThreadedTwoStageConvolver<FFTConvolver>>>();
        else
            manager = s.useDirectConvolver ? newVoiceManager<Voice<TwoStageConvolver<DirectConvolver>>>()
                                           : newVoiceManager<Voice<TwoStageConvolver<FFTConvolver>>>();
    } else {
        manager = s.useDirectConvolver ? newVoiceManager<Voice<DirectConvolver>>()
                                       : newVoiceManager<Voice<FFTConvolver>>();
    }
    prepareVoices(manager);
    return manager;
}

void ConvolverEffect::prepareVoices(Corvane::IVoiceManager* manager) {
    if (!manager || manager->getCapacity() == 0) return;
    auto* first = dynamic_cast<VoiceBase*>(manager->getPoolVoice(0));
    if (manager->getCapacity() == 1 || !first) {
        if (first) first->prepare();
        return;
    }
    // Many voices (the per-voice level): one set is built for the current
    // records, and every voice's set shares its records and impulse spectra,
    // so the pool holds one copy of them rather than one per voice.
    const std::unique_ptr<VoiceBase::Set> model(first->makeSet(nullptr));
    for (std::size_t i = 0; i < manager->getCapacity(); ++i)
        if (auto* voice = dynamic_cast<VoiceBase*>(manager->getPoolVoice(i))) voice->prepare(model.get());
}

// --- Slots ----------------------------------------------------------------------------------

ConvolverEffect::ImpulseSettings* ConvolverEffect::acquireImpulse(int slot) const {
    readers.fetch_add(1);
    ImpulseSettings* record = impulseSlots[slot & 1].load();
    if (record) record->duplicate();
    readers.fetch_sub(1);
    return record;
}

void ConvolverEffect::swapImpulse(ImpulseSettings* record, int slot) {
    ImpulseSettings* old = impulseSlots[slot & 1].exchange(record);
    // A reader that loaded the old pointer has taken its reference once no
    // reader is between its load and its reference.
    while (readers.load() != 0) std::this_thread::yield();
    {
        std::lock_guard<std::mutex> lock(retiredMutex);
        if (old) retired.push_back(old);
    }
    prepareVoices(getVoiceManager());
    collectRetired();
}

void ConvolverEffect::collectRetired() {
    std::lock_guard<std::mutex> lock(retiredMutex);
    for (auto it = retired.begin(); it != retired.end();) {
        if ((*it)->referenceCount() == 1) {
            (*it)->release();
            it = retired.erase(it);
        } else {
            ++it;
        }
    }
}

std::size_t ConvolverEffect::getNumRetiredImpulses() const {
    std::lock_guard<std::mutex> lock(retiredMutex);
    return retired.size();
}

void ConvolverEffect::loadImpulse(int slot, const std::string& path) {
    std::lock_guard<std::recursive_mutex> lock(loadMutex);
    ImpulseSettings* record = path.empty() ? nullptr : new ImpulseSettings(this, path);
    swapImpulse(record, slot);
}

void ConvolverEffect::reloadImpulses() {
    std::lock_guard<std::recursive_mutex> lock(loadMutex);
    for (int slot = 0; slot < 2; ++slot) {
        ImpulseSettings* record = acquireImpulse(slot);
        if (!record) continue;
        const std::string path = record->getPath();
        record->release();
        swapImpulse(new ImpulseSettings(this, path), slot);
    }
}

// --- Loader thread ----------------------------------------------------------------------------

void ConvolverEffect::startLoader() {
    sem_init(&wake, 0, 0);
    loaderRunning.store(true);
    try {
        loader = std::thread([this] { loaderMain(); });
    } catch (const std::system_error&) {
        loaderRunning.store(false);
    }
}

void ConvolverEffect::stopLoader() {
    if (loader.joinable()) {
        loaderRunning.store(false);
        sem_post(&wake);
        loader.join();
    }
    sem_destroy(&wake);
}

void ConvolverEffect::loaderMain() {
    for (;;) {
        while (sem_wait(&wake) != 0) {
        }
        if (!loaderRunning.load()) return;
        if (clearSlot1Requested.exchange(false)) loadImpulse(1, "");
        if (reloadRequested.exchange(false)) reloadImpulses();
        {
            std::lock_guard<std::mutex> lock(idleMutex);
            pendingRequests.fetch_sub(1);
        }
        idle.notify_all();
    }
}

void ConvolverEffect::waitForPendingLoads() {
    std::unique_lock<std::mutex> lock(idleMutex);
    if (!loader.joinable()) return;
    idle.wait(lock, [this] { return pendingRequests.load() <= 0; });
}

// --- Values -------------------------------------------------------------------------------------

ConvolverEffect::ConvolverEffectSettings& ConvolverEffect::convolverSettings() const {
    return *static_cast<ConvolverEffectSettings*>(settings.get());
}

float ConvolverEffect::getStretch(float v) const {
    const ConvolverEffectSettings& s = convolverSettings();
    const float m = static_cast<float>(s.maxStretch) * 0.01f;
    if (s.linearStretch) return (m - 1.0f) * v + 1.0f;
    return std::pow(m, 2.0f * v - 1.0f);
}

bool ConvolverEffect::useEnvelope() const { return convolverSettings().useEnvelope; }
bool ConvolverEffect::autofitEnvelope() const { return convolverSettings().autofitEnvelope; }
bool ConvolverEffect::usePitchPreservingTimeStretch() const { return convolverSettings().pitchPreservingStretch; }
bool ConvolverEffect::normalizeBeforeEnvelope() const { return convolverSettings().gainBeforeEnvelope; }
bool ConvolverEffect::preserveStereo() const { return convolverSettings().preserveStereo; }
bool ConvolverEffect::alsoDelayDrySignal() const { return convolverSettings().alsoDelayDrySignal; }
int ConvolverEffect::getLatencyBufferSize() const { return static_cast<int>(convolverSettings().shortFFtSize); }

void ConvolverEffect::getFFTsizes(long& shortSize, long& longSize) const {
    shortSize = static_cast<long>(convolverSettings().shortFFtSize);
    longSize = static_cast<long>(convolverSettings().longFFtSize);
}

float ConvolverEffect::getAttackTimeAdjust(float v) const { return v * convolverSettings().attackMaxTime; }
float ConvolverEffect::getHoldTimeAdjust(float v) const { return v * convolverSettings().holdMaxTime; }
float ConvolverEffect::getDecayTimeAdjust(float v) const { return v * convolverSettings().decayMaxTime; }
float ConvolverEffect::getSustainTimeAdjust(float v) const { return v * convolverSettings().sustainMaxTime; }
float ConvolverEffect::getReleaseTimeAdjust(float v) const { return v * convolverSettings().releaseMaxTime; }

float ConvolverEffect::getTotalEnvelopeTime() const {
    float t = getAttackTimeAdjust(getParameter(kAttackTime));
    t += getHoldTimeAdjust(getParameter(kHoldTime));
    t += getDecayTimeAdjust(getParameter(kDecayTime));
    t += getSustainTimeAdjust(getParameter(kSustainTime));
    t += getReleaseTimeAdjust(getParameter(kReleaseTime));
    return t;
}

void ConvolverEffect::applyEnvelopeAutofit(uint64_t frames) {
    ConvolverEffectSettings& s = convolverSettings();
    if (!s.useEnvelope || !s.autofitEnvelope) return;
    const float total = getTotalEnvelopeTime() * getSampleRate();
    if (total == 0.0f) return;
    const float scale = static_cast<float>(frames) / total;
    s.holdMaxTime *= scale;
    s.attackMaxTime *= scale;
    s.decayMaxTime *= scale;
    s.sustainMaxTime *= scale;
    s.releaseMaxTime *= scale;
}

void ConvolverEffect::resampleImpulse(const float* y, float* out, uint64_t n, uint64_t l) {
    if (n == l) {
        if (n) std::memcpy(out, y, static_cast<std::size_t>(n) * sizeof(float));
        return;
    }
    auto at = [&](int64_t k) { return k >= 0 && static_cast<uint64_t>(k) < n ? y[k] : 0.0f; };
    for (uint64_t i = 0; i < l; ++i) {
        const float p = static_cast<float>(i * n) / static_cast<float>(l);
        const int64_t k = static_cast<int64_t>(p);
        const float f = p - static_cast<float>(k);
        const float ym2 = at(k - 2), ym1 = at(k - 1), y0 = at(k), y1 = at(k + 1), y2 = at(k + 2), y3 = at(k + 3);
        const float q1 = 2.0f * (ym2 - y2) + 16.0f * (y1 - ym1);
        const float q2 = 16.0f * (ym1 + y1) - ym2 - 30.0f * y0 - y2;
        const float q3 = -9.0f * ym2 + 39.0f * ym1 - 70.0f * y0 + 66.0f * y1 - 33.0f * y2 + 7.0f * y3;
        const float q4 = 13.0f * ym2 - 64.0f * ym1 + 126.0f * y0 - 124.0f * y1 + 61.0f * y2 - 12.0f * y3;
        const float q5 = 5.0f * (y3 - ym2) + 25.0f * (ym1 - y2) + 50.0f * (y1 - y0);
        out[i] = y0 + (f / 24.0f) * (q1 + f * (q2 + f * (q3 + f * (q4 + f * q5))));
    }
}

float ConvolverEffect::computeImpulseGain(const float* x, uint64_t n) {
    float energy = 0.0f;
    for (uint64_t i = 0; i < n; ++i) energy += x[i] * x[i];
    const float g = -20.0f * std::log10(energy / 6.0f);
    if (!(g > -90.0f && g < 48.0f)) return 0.0f;
    return std::pow(10.0f, 0.05f * g);
}

float ConvolverEffect::variableShaper(float x, float curve) {
    auto g = [](float u) { return 3.0f * u - 3.0f * u * u + u * u * u; };
    return (1.0f - curve) * x + curve * g(g(x));
}

// --- Settings --------------------------------------------------------------------------------

void ConvolverEffect::ConvolverEffectSettings::getState(picojson::value& state) {
    using Corvane::Json::set;
    set(state, "useEnvelope", useEnvelope);
    set(state, "autofitEnvelope", autofitEnvelope);
    set(state, "displayDbWaveform", displayDbWaveform);
    set(state, "shortFFtSize", shortFFtSize);
    set(state, "longFFtSize", longFFtSize);
    set(state, "useTwoStagesConvolver", useTwoStagesConvolver);
    set(state, "useBackgroundThread", useBackgroundThread);
    set(state, "useDirectConvolver", useDirectConvolver);
    set(state, "pitchPreservingStretch", pitchPreservingStretch);
    set(state, "alsoDelayDrySignal", alsoDelayDrySignal);
    set(state, "maxStretch", maxStretch);
    set(state, "linearStretch", linearStretch);
    set(state, "preserveStereo", preserveStereo);
    set(state, "gainBeforeEnvelope", gainBeforeEnvelope);
    set(state, "holdMaxTime", static_cast<double>(holdMaxTime));
    set(state, "attackMaxTime", static_cast<double>(attackMaxTime));
    set(state, "decayMaxTime", static_cast<double>(decayMaxTime));
    set(state, "sustainMaxTime", static_cast<double>(sustainMaxTime));
    set(state, "releaseMaxTime", static_cast<double>(releaseMaxTime));
}

bool ConvolverEffect::ConvolverEffectSettings::setState(const picojson::value& state) {
    reset();
    if (!state.is<picojson::object>()) return true;
    auto readBool = [&](const char* key, bool& field) {
        const picojson::value* v = Corvane::Json::find(state, key);
        if (v && v->is<bool>()) field = v->get<bool>();
    };
    auto readInt = [&](const char* key, int64_t& field, int64_t min, int64_t max) {
        const picojson::value* v = Corvane::Json::find(state, key);
        if (!v || !v->is<double>()) return;
        const double d = v->get<double>();
        if (d >= static_cast<double>(min) && d <= static_cast<double>(max)) field = static_cast<int64_t>(d);
    };
    auto readTime = [&](const char* key, float& field) {
        const picojson::value* v = Corvane::Json::find(state, key);
        if (v && v->is<double>() && std::isfinite(v->get<double>()) && v->get<double>() >= 0.0)
            field = static_cast<float>(v->get<double>());
    };
    readBool("useEnvelope", useEnvelope);
    readBool("autofitEnvelope", autofitEnvelope);
    readBool("displayDbWaveform", displayDbWaveform);
    readInt("shortFFtSize", shortFFtSize, 1, kMaxShortSize);
    readInt("longFFtSize", longFFtSize, 1, kMaxLongSize);
    readBool("useTwoStagesConvolver", useTwoStagesConvolver);
    readBool("useBackgroundThread", useBackgroundThread);
    readBool("useDirectConvolver", useDirectConvolver);
    readBool("pitchPreservingStretch", pitchPreservingStretch);
    readBool("alsoDelayDrySignal", alsoDelayDrySignal);
    readInt("maxStretch", maxStretch, 1, 100000);
    readBool("linearStretch", linearStretch);
    readBool("preserveStereo", preserveStereo);
    readBool("gainBeforeEnvelope", gainBeforeEnvelope);
    readTime("holdMaxTime", holdMaxTime);
    readTime("attackMaxTime", attackMaxTime);
    readTime("decayMaxTime", decayMaxTime);
    readTime("sustainMaxTime", sustainMaxTime);
    readTime("releaseMaxTime", releaseMaxTime);
    return true;
}

void ConvolverEffect::ConvolverEffectSettings::reset() { *this = ConvolverEffectSettings(); }

}  // namespace Vyk
