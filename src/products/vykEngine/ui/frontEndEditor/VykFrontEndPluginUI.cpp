/*
 * Builds the scripted UI of an instrument from its content and keeps it in step with the engine.
 * Skin layers, bitmaps and fonts are read from each content's file system into stores shared by
 * the whole process, so they have to be loaded before the main panel is initialised. Initialising
 * runs the content's scripts and then main(). Hub events only set flags and schedule one call on
 * the main timer, which tells the scripts and refreshes the controls. The constructor's
 * subscriptions and that timer call are undone in the destructor.
 */
#include "src/products/vykEngine/ui/frontEndEditor/VykFrontEndPluginUI.h"

#include "platform/dukglue/dukglue.h"
#include "src/products/vykEngine/EngineVst.h"
#include "src/products/vykEngine/VykExpansion.h"
#include "src/products/vykEngine/VykInstrument.h"
#include "src/products/vykEngine/VykProject.h"
#include "src/products/vykEngine/RemoteFiles.h"
#include "src/products/vykEngine/VykProjectParameters.h"
#include "src/products/vykEngine/filesystem/FileSystem.h"
#include "src/vstkit/MainTimer.h"
#include "src/vstkit/PluginDescription.h"
#include "vstguicontrols/guiProperties.h"
#include "xplatform/CrossPlatform.h"

#include <Poco/Delegate.h>
#include <Poco/Path.h>
#include <Poco/Util/PropertyFileConfiguration.h>

#include <cmath>
#include <functional>
#include <set>
#include <sstream>
#include <utility>

namespace Vyk {

const char* const VykFrontEndPluginUI::kLookupErrorTitle = "Error looking up parameter";
const char* const VykFrontEndPluginUI::kLoadErrorPrefix = "Error loading ";

namespace {

// Only a dot after the last slash counts: "ui/v1.2/knob" gives an empty string and "knob.big.png"
// gives "png". Case is kept, so "PNG" and "png" differ.
std::string extensionOf(const std::string& name) {
    const std::string::size_type slash = name.find_last_of('/');
    const std::string::size_type dot = name.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    return name.substr(dot + 1);
}

// Drops the folder and only the last extension: "fonts/Mono.Bold.ttf" gives "Mono.Bold".
std::string baseNameOf(const std::string& name) {
    std::string::size_type slash = name.find_last_of('/');
    std::string file = slash == std::string::npos ? name : name.substr(slash + 1);
    const std::string::size_type dot = file.find_last_of('.');
    return dot == std::string::npos ? file : file.substr(0, dot);
}

// A file name is a file of the folder itself, not of a sub-folder.
bool isDirectChild(const std::string& name) { return !name.empty() && name.find('/') == std::string::npos; }

// A value names a file inside the content's file system: relative, with no
// component that climbs out of the folder it is read from.
bool staysInside(const std::string& folder, const std::string& value) {
    // Absolute names and backslashes are refused on the raw value, before the join could hide a
    // leading slash behind the folder.
    if (value.empty() || value[0] == '/' || value[0] == '\\') return false;
    if (value.find('\\') != std::string::npos) return false;
    return FileSystem::isSafeName(FileSystem::joinPath(folder, value));
}

// Font files registered in this process (fonts are the process's, not a
// store's), by name and content.
std::set<std::string>& registeredFonts() {
    static std::set<std::string> fonts;
    return fonts;
}

// The key holds path, length and hash, so 120 bytes of "main.properties" in "ui" start with
// "ui/main.properties#120:". Changed content under the same name gets a new key. The hash is
// std::hash, whose values may differ between runs, so a key must not be stored.
std::string contentKey(const std::string& folder, const std::string& name, const std::string& bytes) {
    return folder + "/" + name + "#" + std::to_string(bytes.size()) + ":" +
           std::to_string(std::hash<std::string>()(bytes));
}

}  // namespace

VykFrontEndPluginUI::VykFrontEndPluginUI(VSTGUI::CControlListener* listener, EngineVst* engine)
    : SampleDropScriptUI(listener, engine),
      engine(engine),
      hub(engine ? engine->getPluginEvents() : nullptr),
      showLoadedStateCall(this, &VykFrontEndPluginUI::showLoadedState) {
    setScriptHeap(engine ? engine->getDuktapeContext() : nullptr);
    setOwnerUI(this);
    // The hub is read once and kept, because the destructor has to leave the same hub that was
    // joined here. Each subscription needs its matching removal there, with the same object and
    // method.
    if (hub) {
        hub->saveEditorState += Poco::delegate(this, &VykFrontEndPluginUI::onSaveEditorState);
        hub->applyEditorState += Poco::delegate(this, &VykFrontEndPluginUI::onApplyEditorState);
        hub->instrumentStateLoaded += Poco::delegate(this, &VykFrontEndPluginUI::onInstrumentStateLoaded);
        hub->instrumentStateAwaitsContent += Poco::delegate(this, &VykFrontEndPluginUI::onInstrumentStateAwaitsContent);
        hub->setParameterRequested += Poco::delegate(this, &VykFrontEndPluginUI::onSetParameterRequested);
    }
}

VykFrontEndPluginUI::~VykFrontEndPluginUI() {
    // A refresh still queued would call into a destroyed object, so it is taken off the timer
    // first. The timer may be gone by now, hence the null test.
    if (Corvane::MainTimer* timer = *Corvane::MainTimer::getInstancePtr(true))
        timer->removeCall(showLoadedStateCall, false);
    if (hub) {
        hub->saveEditorState -= Poco::delegate(this, &VykFrontEndPluginUI::onSaveEditorState);
        hub->applyEditorState -= Poco::delegate(this, &VykFrontEndPluginUI::onApplyEditorState);
        hub->instrumentStateLoaded -= Poco::delegate(this, &VykFrontEndPluginUI::onInstrumentStateLoaded);
        hub->instrumentStateAwaitsContent -= Poco::delegate(this, &VykFrontEndPluginUI::onInstrumentStateAwaitsContent);
        hub->setParameterRequested -= Poco::delegate(this, &VykFrontEndPluginUI::onSetParameterRequested);
    }
}

std::string VykFrontEndPluginUI::skinLayerLabel(const std::string& folder, const std::string& name,
                                                const std::string& text) {
    return "ui-layer:" + contentKey(folder, name, text);
}

// Records and logs the problem without stopping the load, so one bad file costs only itself.
void VykFrontEndPluginUI::reportSkinProblem(const std::string& value) {
    const std::string text = kLoadErrorPrefix + value;
    skinProblems.push_back(text);
    CrossPlatformLogMessage(text.c_str());
}

void VykFrontEndPluginUI::loadFromFileSystem(const FileSystem* fileSystem, const std::string& folder) {
    setOwnerUI(this);
    if (!fileSystem) return;
    Corvane::GuiProperties& store = Corvane::GuiProperties::instance();

    std::vector<std::string> files;
    // Names are gathered first and the files read afterwards, so no file is loaded from inside the
    // enumeration callback.
    fileSystem->enumerate([&files](const std::string& name) { files.push_back(name); }, folder, 0);
    for (const std::string& name : files) {
        if (!isDirectChild(name) || extensionOf(name) != "properties") continue;
        // A file named "pc.properties" is left out of the merge.
        if (!canMergePropertyFile(baseNameOf(name))) continue;
        const std::string text = fileSystem->loadToString(folder, name);
        // The same file of the same content is one layer, whatever the
        // number of editors opened on it.
        const std::string label = skinLayerLabel(folder, name, text);
        // Skipping the layer skips its bitmaps too, as they were handled when the layer was first
        // added.
        if (store.find(label)) continue;
        Poco::AutoPtr<Poco::Util::PropertyFileConfiguration> layer;
        try {
            std::istringstream in(text);
            layer = new Poco::Util::PropertyFileConfiguration(in);
        } catch (const std::exception&) {
            reportSkinProblem(FileSystem::joinPath(folder, name));
            continue;
        }
        // An empty answer means the layer is accepted. Asking before the bitmap loop keeps a
        // refused file from leaving bitmaps in the store.
        const std::string refusal = store.refusalOf(*layer);
        if (!refusal.empty()) {
            store.reportRefusedFile(FileSystem::joinPath(folder, name), refusal);
            reportSkinProblem(FileSystem::joinPath(folder, name));
            continue;
        }
        // One picture is often named by several keys, so each value is handled once per layer. It
        // is marked before the checks, so a bad value is also reported only once.
        std::set<std::string> registered;
        for (const auto& entry : Corvane::GuiProperties::entriesOf(*layer)) {
            const std::string& value = entry.second;
            if (extensionOf(value) != "png" || registered.count(value)) continue;
            registered.insert(value);
            if (!staysInside(folder, value)) {
                reportSkinProblem(value);
                continue;
            }
            const std::string bytes = fileSystem->loadToString(folder, value);
            // A missing or unreadable picture is reported, but the layer is still added with its
            // other entries.
            if (bytes.empty() ||
                !store.registerBitmapFromMemory(value, bytes.data(), static_cast<unsigned>(bytes.size())))
                reportSkinProblem(value);
        }
        // The store's pointer takes over a reference of its own. Passing the raw pointer without
        // duplicate() would make both pointers release the same one.
        store.add(Poco::Util::AbstractConfiguration::Ptr(layer.duplicate()), label);
        store.noteLayerSource(layer.get(), FileSystem::joinPath(folder, name), text);
    }

    const std::string fonts = folder + "/fonts";
    std::vector<std::string> fontFiles;
    fileSystem->enumerate([&fontFiles](const std::string& name) { fontFiles.push_back(name); }, fonts, 0);
    for (const std::string& name : fontFiles) {
        if (!isDirectChild(name) || extensionOf(name) != "ttf") continue;
        if (!staysInside(fonts, name)) {
            reportSkinProblem(name);
            continue;
        }
        const std::string bytes = fileSystem->loadToString(fonts, name);
        if (bytes.empty()) {
            reportSkinProblem(FileSystem::joinPath(fonts, name));
            continue;
        }
        const std::string key = contentKey(fonts, name, bytes);
        // The insert fails when this very content was registered before, by this editor or another
        // in the process. A different font under the same file name has another key and is
        // registered.
        if (!registeredFonts().insert(key).second) continue;
        store.registerFontFromMemory(baseNameOf(name), bytes);
    }
}

// Both are needed: a heap to run in and a description that declares script support.
bool VykFrontEndPluginUI::hasScripts() const {
    if (!engine || !engine->getDuktapeContext()) return false;
    const Corvane::PluginDescription* description = engine->getPluginDescription();
    return description && description->hasJavascriptSupport();
}

// The order matters: the scripts of every content run first, so main() can use what any of them
// defines. The size is fitted after main() has had its chance to add views, and the base class
// sets up the panel last. Both load scopes last until the method returns, so they cover the base
// call too.
void VykFrontEndPluginUI::initMainPanel(const std::string& className, const picojson::value& description) {
    const bool scripts = hasScripts();
    // The editor's scripts and main() share one time for the network, and
    // one time in all.
    const ScriptApi::RequestBudget::LoadScope load;
    const DukglueLoadScope scriptLoad;
    if (scripts && engine->getProject()) {
        for (VykExpansion* expansion : engine->getProject()->getExpansions())
            if (expansion) engine->runAllScriptsInFolder(expansion->getFileSystem(), "ui/scripts/", false);
    }
    // From here on the views scripts add keep the positions they are given.
    strategy.enabled = false;
    if (scripts) engine->run("main();", false);
    sizeToFit();
    Corvane::CustomPluginUI::initMainPanel(className, description);
}

// Turns a description's "parameter" entry, an id string or a number, into an index. A missing
// entry, another type or an unusable number gives -1.
int32_t VykFrontEndPluginUI::getVstParameterFromDescription(const picojson::value& description) {
    if (!description.is<picojson::object>() || !description.contains("parameter")) return -1;
    const picojson::value& parameter = description.get("parameter");
    if (parameter.is<std::string>()) {
        const std::string& id = parameter.get<std::string>();
        if (!engine || !engine->getProject()) {
            CrossPlatformAlert(kLookupErrorTitle, id);
            return -1;
        }
        return engine->getProject()->getParameters().findParameterById(id);
    }
    if (!parameter.is<double>()) return -1;
    // An index is a whole number: 2.5 names no parameter.
    const double number = parameter.get<double>();
    // NaN fails the comparison with its own floor, and infinity fails the range test, so the cast
    // below is always defined. 7.0 gives 7, while 3e9 gives -1.
    if (!(number == std::floor(number)) || number < INT32_MIN || number > INT32_MAX) return -1;
    return static_cast<int32_t>(number);
}

float VykFrontEndPluginUI::getDefaultParameterValue(int32_t index) {
    if (!engine || !engine->getProject()) return 0.f;
    // The instrument may be null, in which case the lookup goes on with a null registry.
    VykInstrument* instrument = engine->loadTheHostReads();
    return engine->getProject()->getParameters().getDefaultParameterValue(
        instrument ? instrument->getPluginsRegistry() : nullptr, index);
}

// Parameters are brought up to date from the instrument first, so the base class then refreshes
// the controls from current values.
void VykFrontEndPluginUI::refreshControls() {
    if (engine && engine->getProject()) {
        const int count = engine->getProject()->getParameters().getNumParameters();
        for (int i = 0; i < count; ++i) engine->initParameterFromInstrument(i);
    }
    Corvane::CustomPluginUI::refreshControls();
}

int32_t VykFrontEndPluginUI::getNumParameters() {
    if (!engine || !engine->getProject()) return 0;
    return engine->getProject()->getParameters().getNumParameters();
}

bool VykFrontEndPluginUI::canMergePropertyFile(const std::string& baseName) { return baseName != "pc"; }

bool VykFrontEndPluginUI::attached(VSTGUI::CView* parent) {
    // Values are refreshed before the base class attaches the view, so the controls do not first
    // appear with old ones.
    refreshControls();
    // Opened while a load's content is on its way: the scripts show it so.
    if (engine && engine->isLoadWaitingForContent()) scriptNotifyEvent("whenPresetLoading");
    return SampleDropScriptUI::attached(parent);
}

bool VykFrontEndPluginUI::removed(VSTGUI::CView* parent) {
    // A closed editor shows nothing: a refresh still waiting is dropped.
    if (answerPending) {
        answerPending = false;
        // Cleared along with the timer call, otherwise a later refresh would announce a preset
        // change from before the closing.
        loadedStatePending = false;
        if (Corvane::MainTimer* timer = *Corvane::MainTimer::getInstancePtr(true))
            timer->removeCall(showLoadedStateCall, false);
    }
    if (duk_context* heap = getScriptHeap()) {
        callScriptCallback("whenClosed");
        // The global function is optional: a content without one closes
        // without an alert.
        if (engine && !dukglue_heap_failed(heap) &&
            engine->run("typeof whenClosed === 'function'", true) == "true")
            engine->run("whenClosed()", false);
    }
    // The base class comes last, so the closing scripts run before its own removal work.
    return SampleDropScriptUI::removed(parent);
}

void VykFrontEndPluginUI::onSaveEditorState(const void*, picojson::value&) {}

void VykFrontEndPluginUI::onApplyEditorState(const void*, const picojson::value&) {}

void VykFrontEndPluginUI::onInstrumentStateLoaded(const void*, void*&) {
    // Records that a load finished, which lets the shared timer call tell it from a load that only
    // waits for its content.
    loadedStatePending = true;
    scheduleAnswer();
}

void VykFrontEndPluginUI::onInstrumentStateAwaitsContent(const void*, void*&) { scheduleAnswer(); }

// Merges bursts: three events before the timer fires lead to one refresh. The scripts run from the
// timer, not inside the engine's notification.
void VykFrontEndPluginUI::scheduleAnswer() {
    if (answerPending) return;
    answerPending = true;
    Corvane::MainTimer::instance().scheduleCall(showLoadedStateCall, 0, "editor refresh", nullptr);
}

bool VykFrontEndPluginUI::showLoadedState(void*&) {
    // Both flags are cleared before any script runs. An event raised by a script or by the refresh
    // below can then schedule a new call instead of being lost.
    answerPending = false;
    if (std::exchange(loadedStatePending, false)) scriptNotifyEvent("whenPresetChanged");
    // The load the host reads waits for its content: its name and values
    // are shown now, as the host reads them, marked as still on its way.
    if (engine && engine->isLoadWaitingForContent()) scriptNotifyEvent("whenPresetLoading");
    refreshControls();
    return false;
}

// Shows the requested value in the UI, whichever sender raised the request; the sender is ignored.
void VykFrontEndPluginUI::onSetParameterRequested(const void*, const Corvane::LocalEvents::ParameterChange& change) {
    showParameterChange(change.get<0>(), change.get<1>());
}

}  // namespace Vyk
