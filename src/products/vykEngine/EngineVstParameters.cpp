// The engine plug-in object's host parameters: the host's values go through
// the project's parameter table to the current instrument's modules and come
// back from them; changes are reported to the scripts, edit gestures to the
// scripts and the host.

#include "src/products/vykEngine/EngineVst.h"
#include "src/products/vykEngine/StateScripts.h"

#include "patterns/ThreadIdentity.h"
#include "platform/dukglue/dukglue.h"
#include "src/products/vykEngine/VykInstrument.h"
#include "src/products/vykEngine/VykProject.h"
#include "src/products/vykEngine/VykProjectParameters.h"
#include "src/vstkit/ParametersDescription.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace Vyk {

namespace {

// What a host shows for a parameter whose target the current preset lacks.
const char* const kNoTargetDisplay = "-";

// A module's display parted into the value the host shows and its unit,
// which the host reads apart: the plain numbers of the generic displays are
// percentages of the range ("35": "35" and "%"); a number with a unit after
// one blank ("-3.0 dB": "-3.0" and "dB") gives both; any other text (a name,
// a pan position) is the value alone; an empty one means the preset lacks
// the parameter's target.
struct ValueAndUnit {
    std::string value;
    std::string unit;
};

ValueAndUnit parted(const std::string& display) {
    if (display.empty()) return {kNoTargetDisplay, std::string()};
    size_t i = display[0] == '+' || display[0] == '-' ? 1 : 0;
    bool digits = false;
    for (; i < display.size(); ++i) {
        if (display[i] >= '0' && display[i] <= '9')
            digits = true;
        else if (display[i] != '.')
            break;
    }
    if (!digits) return {display, std::string()};
    if (i == display.size()) return {display, "%"};
    const std::string unit = display.substr(i + 1);
    if (display[i] != ' ' || unit.empty() || unit.find(' ') != std::string::npos) return {display, std::string()};
    return {display.substr(0, i), unit};
}

// `v` with three significant digits: "643", "12.3", "1.85", "0.500".
std::string threeSignificantDigits(double v) {
    if (v == 0.0 || !std::isfinite(v)) return "0";
    int magnitude = static_cast<int>(std::floor(std::log10(std::fabs(v))));
    char text[48];
    std::snprintf(text, sizeof text, "%.*f", std::max(0, 2 - magnitude), v);
    // Rounded up to the next power of ten (0.9996 is "1.000"): one
    // decimal fewer.
    if (std::fabs(std::strtod(text, nullptr)) >= std::pow(10.0, magnitude + 1)) {
        ++magnitude;
        std::snprintf(text, sizeof text, "%.*f", std::max(0, 2 - magnitude), v);
    }
    return text;
}

// Printable ASCII, whatever encoding a host shows text in: each other
// character (a UTF-8 sequence counts as one) becomes "?".
std::string printableAscii(const std::string& text) {
    std::string out;
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x20 && b < 0x7f)
            out += c;
        else if ((b & 0xC0) != 0x80)
            out += '?';
    }
    return out;
}

// `value` and `unit` in three significant digits, as `larger` (a thousand
// times `unit`) from 1000 `unit` up: "643 ms" and "1.00 s", "165 Hz" and
// "2.43 kHz".
void inThreeSignificantDigits(ValueAndUnit& text, const char* unit, const char* larger) {
    double v = std::strtod(text.value.c_str(), nullptr);
    if (text.unit == larger) v *= 1000.0;
    // The text's digits are decimal: a tie there ("21.95") rounds away from
    // zero ("22.0"), not by the binary number that parsing it gives
    // (21.9499...).
    v += v * 1e-12;
    std::string rounded = threeSignificantDigits(v);
    text.unit = unit;
    if (std::fabs(std::strtod(rounded.c_str(), nullptr)) >= 1000.0) {
        rounded = threeSignificantDigits(v / 1000.0);
        text.unit = larger;
    }
    text.value = rounded;
}

// The display as a host shows it: a level of no gain is "-inf" decibels,
// times and frequencies keep the three significant digits a musician reads
// (a number of milliseconds that rounds to 1000 becomes "1.00" seconds, of
// hertz "1.00" kHz), a value that reads as zero has no minus sign ("-0.0
// dB" of a level just below full is "0.0"), and the texts are printable
// ASCII.
ValueAndUnit hostText(const std::string& display) {
    ValueAndUnit text = parted(display);
    if (text.value == "-oo" && text.unit.empty()) {
        text = {"-inf", "dB"};
    } else if (text.unit == "ms" || text.unit == "s") {
        inThreeSignificantDigits(text, "ms", "s");
    } else if (text.unit == "Hz" || text.unit == "kHz") {
        inThreeSignificantDigits(text, "Hz", "kHz");
    }
    if (text.value.size() > 1 && text.value[0] == '-' &&
        text.value.find_first_not_of("0.", 1) == std::string::npos)
        text.value.erase(0, 1);
    return {printableAscii(text.value), printableAscii(text.unit)};
}

const char* const kParameterChanged = "plugin.whenParameterChanged";

// The arguments of "plugin.whenParameterChanged(3,0.500000)".
std::string parameterChangedArguments(int index, float value) {
    char text[64];
    std::snprintf(text, sizeof text, "%d,%.6f", index, static_cast<double>(value));
    return text;
}

}  // namespace

void EngineVst::setParameter(VstInt32 index, float value) {
    // From open on: a value set before the first preset arrives is kept and
    // stays over it (the initial preset takes its place at the open); one
    // set while a preset loads into a spare reaches the spare once it
    // sounds.
    if (!project) return;
    Corvane::VstPlugin::setParameter(index, value);
}

void EngineVst::applyParameterChange(int index, float value) {
    if (project) {
        // No thread waits here: the value is cached at once and reaches the
        // modules now on the thread that renders (between two blocks) or
        // while the host is suspended; else at the start of the next block.
        // Between a resume and the first block any thread may start that
        // block at any moment: one that held the instrument then would
        // silence it for as long as it was kept from running. A thread beside the
        // blocks takes no lock a block waits for (only the instrument's,
        // which blocks only try). A busy lock delays a change, never drops
        // it.
        project->getParameters().requestParameter(index, value);
        applyRequestsWhereNoBlockRenders();
    }
    if (!scriptsWantParameterChanges()) return;
    if (Corvane::UiThreadRunnableChecker()()) {
        notifyParameterChange(index, value, false);
    } else {
        // From the audio thread or another host thread: a notice, so that
        // nothing allocates or waits there; the scripts hear of the change
        // at the UI timer's next tick, with the value current then.
        noteParameterChange(index, kNoticeScripts);
    }
}

void EngineVst::deliverParameterNotice(int index, std::uint8_t kinds) {
    Corvane::VstPlugin::deliverParameterNotice(index, kinds);
    if ((kinds & kNoticeScripts) && scriptsWantParameterChanges() && index >= 0) {
        // The scripts hear of it on the UI timer's script tick, which may let
        // host calls in while they run.
        if (scriptNotices.size() <= static_cast<size_t>(index)) scriptNotices.resize(static_cast<size_t>(index) + 1);
        scriptNotices[static_cast<size_t>(index)] = true;
        scriptNoticesPending = true;
    }
}

bool EngineVst::deliverScriptNotices(void*& /*data*/) {
    if (!scriptNoticesPending) return true;
    scriptNoticesPending = false;
    for (size_t i = 0; i < scriptNotices.size(); ++i) {
        if (!scriptNotices[i]) continue;
        scriptNotices[i] = false;
        // Nothing but the UI lock is held here, and nothing of this instance
        // goes while the scripts let a host call in: closing waits for them.
        notifyParameterChange(static_cast<int>(i), getParameter(static_cast<int>(i)), true);
    }
    return true;
}

bool EngineVst::scriptsWantParameterChanges() const {
    return wantParametersNotifications.load() || stateWantsParameters.load();
}

void EngineVst::notifyParameterChange(int index, float value, bool mayLetHostCallsIn) {
    if (wantParametersNotifications) {
        if (duk_context* heap = getDuktapeContext()) {
            const DukglueYieldable yieldable(mayLetHostCallsIn ? heap : nullptr);
            std::string script = std::string(kParameterChanged) + "(" + parameterChangedArguments(index, value) + ")";
            getPluginEvents()->executeJavascript.notify(this, script);
        }
    }
    if (stateScripts) stateScripts->noteParameterChange(index);
}

void EngineVst::applyRequestsWhereNoBlockRenders() {
    if (!project || !project->getParameters().hasPendingChanges()) return;
    if (Corvane::VstPlugin::insideBlock() || blockMayRender(getCurrentInstrument())) return;
    applyPendingParameterChanges();
}

void EngineVst::applyPendingParameterChanges() {
    if (!project || !project->getParameters().hasPendingChanges()) return;
    // While a load into a spare is made or waits for its content, what is
    // set since is the load's: it waits for the spare (the UI context gives
    // it to it, settleWhatTheHostReads, and the swap asks for it again for
    // its first block), and the instrument that plays goes on untouched.
    if (pendingInstrument.load(std::memory_order_acquire)) return;
    VykInstrument* current = getCurrentInstrument();
    // Before the first preset the instrument has no modules for them: they
    // wait for it (and then stay over it).
    if (!current || !(current->isLoaded() || current->isReady())) return;
    // A preset loading into the instrument replaces its modules: the changes
    // wait for the next block after it.
    if (!current->tryLock()) return;
    // Modules enter and leave the registry on the UI thread: while it does,
    // the changes wait for the next block here too.
    Corvane::InternalPluginRegistry* registry = current->getPluginsRegistry();
    if (registry->registryLock().tryLock()) {
        project->getParameters().applyPendingChanges(registry);
        registry->registryLock().unlock();
    }
    current->unlock();
}

float EngineVst::getParameter(VstInt32 index) {
    if (!project || !getCurrentInstrument()) return 0.0f;
    return project->getParameters().getParameter(index);
}

VykInstrument* EngineVst::loadTheHostReads() {
    VykInstrument* instrument = getInstrument();
    if (instrument && !instrument->isLoaded() && initialPresetAsRead) return initialPresetAsRead.get();
    return instrument;
}

const Corvane::InternalPluginRegistry* EngineVst::displayRegistry() {
    const VykInstrument* instrument = loadTheHostReads();
    return instrument ? instrument->getPluginsRegistry() : nullptr;
}

void EngineVst::settleWhatTheHostReads() {
    if (!project || !project->getParameters().hasPendingChanges() || !stateLoadsUnderWay.empty()) return;
    VykInstrument* reads = loadTheHostReads();
    // Only one that no block renders: the UI context is its only user.
    if (!reads || (reads != initialPresetAsRead.get() && reads != pendingInstrument.load(std::memory_order_acquire)))
        return;
    if (!reads->tryLock()) return;
    Corvane::InternalPluginRegistry* registry = reads->getPluginsRegistry();
    if (registry->registryLock().tryLock()) {
        project->getParameters().applyPendingChanges(registry);
        registry->registryLock().unlock();
    }
    reads->unlock();
}

void EngineVst::getParameterDisplay(VstInt32 index, char* text) {
    if (!text) return;
    text[0] = 0;
    settleWhatTheHostReads();
    const auto* registry = displayRegistry();
    if (!project || !registry || index < 0 || index >= project->getParameters().getNumParameters()) return;
    const VykProject::Parameters& table = project->getParameters();
    // A parameter out of effect (the editor dims its control) shows no value.
    const std::string display = table.isParameterInEffect(registry, index)
                                    ? hostText(table.getParameterDisplay(registry, index)).value
                                    : std::string(kNoTargetDisplay);
    vstCopyString(text, display.c_str(), kParamTextSize);
}

void EngineVst::getParameterLabel(VstInt32 index, char* text) {
    if (!text) return;
    text[0] = 0;
    settleWhatTheHostReads();
    const auto* registry = displayRegistry();
    if (!project || !registry || index < 0 || index >= project->getParameters().getNumParameters()) return;
    const VykProject::Parameters& table = project->getParameters();
    const std::string unit =
        table.isParameterInEffect(registry, index) ? hostText(table.getParameterDisplay(registry, index)).unit : "";
    vstCopyString(text, unit.c_str(), kVstMaxParamStrLen);
}

void EngineVst::onInstrumentStructureChanged(const void* /*sender*/, VykInstrument*& instrument) {
    // Modules came or went: which parameters have their target, for what
    // the host reads back.
    if (!project || !instrument || instrument != getInstrument()) return;
    project->getParameters().resolveTargets(instrument->getPluginsRegistry());
}

void EngineVst::initParameterFromInstrument(int index) {
    // The modules of the load the host reads: while a load waits for its
    // content, those of the instrument that still plays are the load
    // before, and reading them would put its values over those the host
    // set since the load.
    VykInstrument* reads = loadTheHostReads();
    if (!project || !reads) return;
    project->getParameters().initParameterFromInstrument(reads->getPluginsRegistry(), index);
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
    if (beginEditForwardMode) notifyScripts("beginEdit", std::to_string(index));
    return Corvane::VstPlugin::beginEdit(index);
}

bool EngineVst::endEdit(VstInt32 index) {
    if (!project || index < 0 || index >= project->getParameters().getNumParameters()) return true;
    if (beginEditForwardMode) notifyScripts("endEdit", std::to_string(index));
    return Corvane::VstPlugin::endEdit(index);
}

}  // namespace Vyk
