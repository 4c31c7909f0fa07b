// The engine plug-in object's host parameters: the host's values go through
// the project's parameter table to the current instrument's modules and come
// back from them; changes are reported to the scripts, edit gestures to the
// scripts and the host.

#include "src/products/vykEngine/EngineVst.h"

#include "patterns/ThreadIdentity.h"
#include "src/products/vykEngine/VykInstrument.h"
#include "src/products/vykEngine/VykProject.h"
#include "src/products/vykEngine/VykProjectParameters.h"
#include "src/vstkit/GlobalEventsQueue.h"
#include "src/vstkit/ParametersDescription.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace Vyk {

namespace {

// An index and a value in one pointer-sized argument of the audio-to-UI
// ring, so that reporting a change from the audio thread allocates nothing.
void* packChange(int index, float value) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    const std::uint64_t packed = (static_cast<std::uint64_t>(static_cast<std::uint32_t>(index)) << 32) | bits;
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(packed));
}

void unpackChange(void* argument, int& index, float& value) {
    const auto packed = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(argument));
    index = static_cast<int>(static_cast<std::uint32_t>(packed >> 32));
    const auto bits = static_cast<std::uint32_t>(packed & 0xffffffffu);
    std::memcpy(&value, &bits, sizeof value);
}

// What a host shows for a parameter whose target the current preset lacks.
const char* const kNoTargetDisplay = "\u2014";

// A module's display with its unit: the plain numbers of the generic
// displays are percentages of the range ("35" reads "35 %"); texts with a
// unit or a name of their own stay as they are; an empty one means the
// preset lacks the parameter's target.
std::string withUnit(const std::string& display) {
    if (display.empty()) return kNoTargetDisplay;
    size_t i = display[0] == '+' || display[0] == '-' ? 1 : 0;
    bool digits = false;
    for (; i < display.size(); ++i) {
        if (display[i] >= '0' && display[i] <= '9')
            digits = true;
        else if (display[i] != '.')
            return display;
    }
    return digits ? display + " %" : display;
}

// "plugin.whenParameterChanged(3,0.500000)".
std::string parameterChangedScript(int index, float value) {
    char text[96];
    std::snprintf(text, sizeof text, "plugin.whenParameterChanged(%d,%.6f)", index, static_cast<double>(value));
    return text;
}

}  // namespace

static_assert(sizeof(void*) >= 8, "a change is packed into a pointer-sized argument");

void EngineVst::setParameter(VstInt32 index, float value) {
    // Before the first preset there is nothing for the value to reach. While
    // a preset loads into a spare, the sounding instrument has one: the value
    // is kept and reaches the spare once it sounds.
    const VykInstrument* instrument = getInstrument();
    const VykInstrument* current = getCurrentInstrument();
    if (!(instrument && instrument->isLoaded()) && !(current && current->isLoaded())) return;
    Corvane::VstPlugin::setParameter(index, value);
}

void EngineVst::applyParameterChange(int index, float value) {
    if (project) {
        // No thread waits here: the value is cached at once and reaches the
        // modules now when no block renders meanwhile, else at the start of
        // the next block. A busy lock delays a change, never drops it.
        project->getParameters().requestParameter(index, value);
        if (processingLock.tryLock()) {
            applyPendingParameterChanges();
            processingLock.unlock();
        }
    }
    if (!wantParametersNotifications) return;
    PluginEvents* hub = getPluginEvents();
    if (Corvane::UiThreadRunnableChecker()()) {
        std::string script = parameterChangedScript(index, value);
        hub->executeJavascript.notify(this, script);
    } else if (Corvane::AudioThreadRunnableChecker()()) {
        audioToUiQueue.post(&parameterChangedCall, this, packChange(index, value));
    } else {
        Corvane::GlobalEventsQueue::instance().notifyEvent(hub->executeJavascript, this,
                                                           parameterChangedScript(index, value), true);
    }
}

void EngineVst::applyPendingParameterChanges() {
    if (!project || !project->getParameters().hasPendingChanges()) return;
    VykInstrument* current = getCurrentInstrument();
    // A preset loading into the instrument replaces its modules: the changes
    // wait for the next block after it.
    if (!current || !current->tryLock()) return;
    project->getParameters().applyPendingChanges(current->getPluginsRegistry());
    current->unlock();
}

bool EngineVst::notifyParameterChangedAsync(void*& argument) {
    int index = 0;
    float value = 0.0f;
    unpackChange(argument, index, value);
    std::string script = parameterChangedScript(index, value);
    getPluginEvents()->executeJavascript.notify(this, script);
    return true;
}

float EngineVst::getParameter(VstInt32 index) {
    if (!project || !getCurrentInstrument()) return 0.0f;
    return project->getParameters().getParameter(index);
}

void EngineVst::getParameterDisplay(VstInt32 index, char* text) {
    if (!text) return;
    text[0] = 0;
    VykInstrument* current = getCurrentInstrument();
    if (!project || !current || index < 0 || index >= project->getParameters().getNumParameters()) return;
    const std::string display =
        withUnit(project->getParameters().getParameterDisplay(current->getPluginsRegistry(), index));
    vstCopyString(text, display.c_str(), kParamTextSize);
}

void EngineVst::initParameterFromInstrument(int index) {
    VykInstrument* current = getCurrentInstrument();
    if (!project || !current) return;
    project->getParameters().initParameterFromInstrument(current->getPluginsRegistry(), index);
}

bool EngineVst::canParameterBeAutomated(VstInt32 index) {
    if (!project) return Corvane::VstPlugin::canParameterBeAutomated(index);
    return project->getParameters().canParameterBeAutomated(index);
}

void EngineVst::enableParameterAutomation(int index, bool enable) {
    // The process-wide description is every instance's: it stays as read.
    if (project) project->getParameters().enableParameterAutomation(index, enable);
}

bool EngineVst::beginEdit(VstInt32 index) {
    if (!project || index < 0 || index >= project->getParameters().getNumParameters()) return true;
    if (beginEditForwardMode) run("beginEdit(" + std::to_string(index) + ")", false);
    return Corvane::VstPlugin::beginEdit(index);
}

bool EngineVst::endEdit(VstInt32 index) {
    if (!project || index < 0 || index >= project->getParameters().getNumParameters()) return true;
    if (beginEditForwardMode) run("endEdit(" + std::to_string(index) + ")", false);
    return Corvane::VstPlugin::endEdit(index);
}

}  // namespace Vyk
