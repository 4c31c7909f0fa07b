// The plug-in object's host parameters, programs and state chunk.
//
// A parameter change is applied once, on the thread it arrives on, and
// reported once to everyone else on the UI thread: the hub's
// setParameterRequested carries it to the editor (the plug-in ignores its own
// raises), and a change requested by a control is passed on to the host.
//
// The host chunk is the root plug-in's JSON state as text, without header,
// length or terminating zero; a state of at most 2 characters is replaced by
// the default chunk text, which loads the default program when it comes back.
#include "platform/vstgui/runloop.h"
#include "src/vstkit/InternalPlugin.h"
#include "src/vstkit/ParametersDescription.h"
#include "src/vstkit/VstPlugin.h"
#include "xplatform/CrossPlatform.h"

#include <Poco/File.h>
#include <Poco/StreamCopier.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>

namespace Corvane {

namespace {

// Under AAX, chunk requests closer than this reuse the previous text.
constexpr int64_t kAaxChunkReuseMs = 10;

LocalEvents::ParameterChange change(int index, float value) { return LocalEvents::ParameterChange(index, value); }

// The held host calls of the instance whose call this thread is making: a
// host may close the instance from inside such a call, on the same thread.
thread_local const void* t_heldCallUnderWay = nullptr;

}  // namespace

// ---- Parameters ---------------------------------------------------------------------

void VstPlugin::setParameter(VstInt32 index, float value) {
    if (closing.load() || !getRootPlugin())
        return;
    // Host values are normalised: a non-finite one is ignored, others are
    // held to 0..1.
    if (!std::isfinite(value))
        return;
    value = std::min(1.0f, std::max(0.0f, value));
    applyParameterChange(index, value);
    if (UiThreadRunnableChecker()()) {
        events->setParameterRequested.notify(this, change(index, value));
    } else {
        // The audio thread and the host's other threads leave a notice: the
        // UI hears of it at the timer's next tick, with the value current
        // then, however many changes came meanwhile. Nothing waits.
        noteParameterChange(index, kNoticeHub);
    }
}

bool VstPlugin::notifyMidiInputAsync(void*& argument) {
    const bool connected = argument != nullptr;
    events->midiConnectionStatusChanged.notify(this, connected);
    return true;
}

void VstPlugin::onSetParameterRequested(const void* sender, const LocalEvents::ParameterChange& request) {
    if (sender == static_cast<const void*>(this) || closing.load())
        return;
    const int index = request.get<0>();
    const float value = request.get<1>();
    if (!std::isfinite(value))
        return;
    applyParameterChange(index, std::min(1.0f, std::max(0.0f, value)));
    if (audioMaster && canParameterBeAutomated(index))
        callHostOutsideUi(audioMasterAutomate, index, 0, value);
}

void VstPlugin::setParameterAutomated(VstInt32 index, float value) {
    setParameter(index, value);
    if (audioMaster && canParameterBeAutomated(index))
        callHostOutsideUi(audioMasterAutomate, index, 0, value);
}

void VstPlugin::applyParameterChange(int index, float value) {
    InternalPlugin* root = getRootPlugin();
    if (root && index >= 0 && index < root->getNumParameters())
        root->setParameter(index, value);
}

void VstPlugin::applyPendingParameterChanges() {}

float VstPlugin::getParameter(VstInt32 index) {
    InternalPlugin* root = getRootPlugin();
    return root ? root->getParameter(index) : 0.0f;
}

void VstPlugin::getParameterDisplay(VstInt32 index, char* text) { getDisplay100(getParameter(index), text); }

void VstPlugin::getParameterLabel(VstInt32 index, char* label) {
    parametersDescription->getParameterLabel(index, label);
}

void VstPlugin::getParameterName(VstInt32 index, char* text) {
    if (!text) return;
    // The host's buffer holds kVstMaxParamStrLen bytes: the short name fits
    // there; a parameter without one gives its name, cut before a character
    // that would not fit whole. The full name is in the properties' label.
    std::string name = parametersDescription->getParameterShortName(index);
    if (name.empty()) name = parametersDescription->getParameterName(index);
    size_t n = name.size();
    if (n > kVstMaxParamStrLen - 1) {
        n = kVstMaxParamStrLen - 1;
        while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
    }
    std::memcpy(text, name.data(), n);
    text[n] = 0;
}

bool VstPlugin::canParameterBeAutomated(VstInt32 index) { return parametersDescription->canParameterBeAutomated(index); }

bool VstPlugin::getParameterProperties(VstInt32 index, VstParameterProperties* properties) {
    return parametersDescription->getParameterProperties(index, properties);
}

bool VstPlugin::beginEdit(VstInt32 index) {
    if (index < 0 || index >= parametersDescription->getNumParameters() || !canParameterBeAutomated(index))
        return true;
    return callHostOutsideUi(audioMasterBeginEdit, index);
}

bool VstPlugin::endEdit(VstInt32 index) {
    if (index < 0 || index >= parametersDescription->getNumParameters() || !canParameterBeAutomated(index))
        return true;
    return callHostOutsideUi(audioMasterEndEdit, index);
}

bool VstPlugin::updateDisplay() { return callHostOutsideUi(audioMasterUpdateDisplay); }

bool VstPlugin::sizeWindow(VstInt32 width, VstInt32 height) {
    return callHostOutsideUi(audioMasterSizeWindow, width, height);
}

bool VstPlugin::callHostOutsideUi(VstInt32 opcode, VstInt32 index, VstIntPtr value, float opt) {
    if (!audioMaster)
        return false;
    if (!VSTGUI::UIContext::isCurrentThread())
        return callHost(opcode, index, value, nullptr, opt) != 0;
    const audioMasterCallback host = audioMaster;
    AEffect* effect = &cEffect;
    const std::shared_ptr<HeldHostCalls> held = heldHostCalls;
    VSTGUI::UIContext::callOutsideLock([=] {
        // Counted under way before the check: a close that cleared `live`
        // either is seen here or waits for this call to end.
        held->underWay.fetch_add(1);
        struct Leave {
            HeldHostCalls& held;
            const void* previous = t_heldCallUnderWay;
            ~Leave() {
                t_heldCallUnderWay = previous;
                held.underWay.fetch_sub(1);
            }
        } leave{*held};
        if (held->live.load()) {
            t_heldCallUnderWay = held.get();
            host(effect, opcode, index, value, nullptr, opt);
        }
    });
    return true;
}

void VstPlugin::stopHeldHostCalls() {
    heldHostCalls->live.store(false);
    const int own = t_heldCallUnderWay == heldHostCalls.get() ? 1 : 0;
    while (heldHostCalls->underWay.load() > own)
        std::this_thread::yield();
}

// ---- Programs -----------------------------------------------------------------------

void VstPlugin::getProgramName(char* name) {
    if (!name)
        return;
    const std::string text = rootPlugin ? rootPlugin->getProgramName() : InternalPlugin::kDefaultProgramName;
    // Always terminated within the host's 24 bytes.
    vstCopyString(name, text.c_str(), kVstMaxProgNameLen);
}

void VstPlugin::setProgram(VstInt32 program) {
    AudioEffectX::setProgram(program);
    updateDisplay();
}

void VstPlugin::setProgramName(char* name) {
    if (rootPlugin && name)
        rootPlugin->setProgramName(name);
}

bool VstPlugin::getProgramNameIndexed(VstInt32 category, VstInt32 index, char* text) {
    (void)category;
    if (index != 0)
        return false;
    getProgramName(text);
    return true;
}

bool VstPlugin::loadDefaultProgram() { return false; }

void VstPlugin::beforeSaveProgram() {}

std::string VstPlugin::stateForHost() {
    InternalPlugin* root = getRootPlugin();
    return root ? root->getState() : std::string();
}

bool VstPlugin::loadProgram(const std::string& text) {
    if (text.size() <= 2 || text == _defaultChunkContents)
        return loadDefaultProgram();
    return rootPlugin ? rootPlugin->setState(text) : false;
}

bool VstPlugin::loadProgram(const Poco::File& file) {
    std::ifstream in(file.path(), std::ios::in | std::ios::binary);
    if (!in)
        return false;
    std::string text;
    Poco::StreamCopier::copyToString(in, text, 8192);
    if (in.bad())
        return false;
    return loadProgram(text);
}

bool VstPlugin::saveProgram(const Poco::File& file) {
    beforeSaveProgram();
    if (!rootPlugin)
        return false;
    const std::string text = rootPlugin->getState();
    std::ofstream out(file.path(), std::ios::out | std::ios::binary | std::ios::trunc);
    if (!out)
        return false;
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    return !out.fail();
}

void VstPlugin::onLoadProgramRequested(const void* sender, const std::string& path) {
    (void)sender;
    loadProgram(Poco::File(path));
}

void VstPlugin::onSaveProgramRequested(const void* sender, const std::string& path) {
    (void)sender;
    saveProgram(Poco::File(path));
}

void VstPlugin::onGetInstallDirectoryRequested(const void* sender, std::string& directory) {
    (void)sender;
    directory = getInstallDirectory(std::string());
}

// ---- State chunk --------------------------------------------------------------------

VstInt32 VstPlugin::getChunk(void** data, bool isPreset) {
    (void)isPreset;
    // The UI run loop's clock (the system's monotonic clock unless a test
    // drives the loop by hand), in ms.
    const int64_t now = VSTGUI::RunLoop::now() / 1000;
    // The wrapper asks several times in a row; the text of the first request
    // serves those that follow within 10 ms of the previous one.
    const bool reuse = isAaxHost && !chunkText.empty() && now - lastChunkTime < kAaxChunkReuseMs;
    if (!reuse) {
        beforeSaveProgram();
        chunkText = stateForHost();
        if (chunkText.size() <= 2)
            chunkText = _defaultChunkContents;
    }
    lastChunkTime = now;
    if (data)
        *data = &chunkText[0];
    return static_cast<VstInt32>(chunkText.size());
}

VstInt32 VstPlugin::setChunk(void* data, VstInt32 byteSize, bool isPreset) {
    if (closing.load())
        return 0;
    std::string text;
    if (data && byteSize > 0)
        text.assign(static_cast<const char*>(data), static_cast<size_t>(byteSize));
    if (!UiThreadRunnableChecker()()) {
        {
            Mutex::ScopedLock lock(pendingChunkLock);
            pendingChunk.swap(text);
            chunkStoredForLater();
        }
        // A notice: the UI timer's next tick raises setChunkRequested. Two
        // chunks before it leave one notice and the second chunk.
        chunkNoticeIsPreset.store(isPreset, std::memory_order_release);
        chunkNoticePending.store(true, std::memory_order_release);
        return 1;
    }
    if (!loadingStoredChunk) {
        // A chunk stored off the UI thread before this call is older: it is
        // not loaded after this one.
        Mutex::ScopedLock lock(pendingChunkLock);
        pendingChunk.clear();
    }
    // Loaded: 0, and the host reads the displays again. A state the reader
    // refuses is reported (-1), so that a host or wrapper can tell the user;
    // the state stays as it was.
    std::string* const outer = chunkLoading;
    chunkLoading = &text;
    bool loaded = false;
    try {
        loaded = loadProgram(text);
    } catch (...) {
        chunkLoading = outer;
        throw;
    }
    chunkLoading = outer;
    if (!loaded)
        return -1;
    updateDisplay();
    return 0;
}

void VstPlugin::onSetChunkRequested(const void* sender, const bool& isPreset) {
    (void)sender;
    std::string text;
    {
        // Taken out before loading: a chunk that arrives meanwhile waits for
        // its own request.
        Mutex::ScopedLock lock(pendingChunkLock);
        text.swap(pendingChunk);
        if (!text.empty())
            storedChunkTaken();
    }
    if (text.empty())
        return;
    loadingStoredChunk = true;
    try {
        setChunk(&text[0], static_cast<VstInt32>(text.size()), isPreset);
    } catch (...) {
        loadingStoredChunk = false;
        throw;
    }
    loadingStoredChunk = false;
}

// ---- Display helpers ----------------------------------------------------------------

void VstPlugin::getDisplay100(float v, char* text) {
    std::snprintf(text, kDisplayTextSize, "%03d", static_cast<int>(v * 100.0f));
}

void VstPlugin::getDisplay50(float v, char* text) {
    std::snprintf(text, kDisplayTextSize, "%+02d", static_cast<int>(v * 100.0f + 0.5f) - 50);
}

void VstPlugin::getDisplay100Off(float v, char* text) {
    if (static_cast<int>(v * 100.0f) == 0)
        std::snprintf(text, kDisplayTextSize, "OFF");
    else
        getDisplay100(v, text);
}

void VstPlugin::getDisplay50Off(float v, char* text) {
    if (static_cast<int>(v * 100.0f + 0.5f) == 50)
        std::snprintf(text, kDisplayTextSize, "OFF");
    else
        getDisplay50(v, text);
}

void VstPlugin::getDisplayOnOff(float v, char* text) { std::snprintf(text, kDisplayTextSize, v < 0.5f ? "OFF" : "ON"); }

void VstPlugin::getDisplayPan(float v, char* text) {
    const int p = static_cast<int>(static_cast<double>(v) * 100.0);
    if (p == 0)
        std::snprintf(text, kDisplayTextSize, "L");
    else if (p == 50)
        std::snprintf(text, kDisplayTextSize, "C");
    else if (p == 100)
        std::snprintf(text, kDisplayTextSize, "R");
    else
        std::snprintf(text, kDisplayTextSize, "%02d:%02d", 100 - p, p);
}

void VstPlugin::getDisplayTimeSeconds(float v, char* text) {
    if (v < 1.0f)
        std::snprintf(text, kDisplayTextSize, "%.2f ms", static_cast<double>(v) * 1000.0);
    else
        std::snprintf(text, kDisplayTextSize, "%.2f s", static_cast<double>(v));
}

void VstPlugin::getDisplayFrequencyHz(float v, char* text) {
    if (v < 1000.0f)
        std::snprintf(text, kDisplayTextSize, "%.2f Hz", static_cast<double>(v));
    else
        std::snprintf(text, kDisplayTextSize, "%.2f kHz", static_cast<double>(v) * 0.001);
}

void VstPlugin::getDisplayGainDb(float v, char* text) {
    std::snprintf(text, kDisplayTextSize, "%.1f dB", static_cast<double>(v));
}

void VstPlugin::getDisplayFloat(float v, char* text) {
    std::snprintf(text, kDisplayTextSize, "%.2f", static_cast<double>(v));
}

}  // namespace Corvane
