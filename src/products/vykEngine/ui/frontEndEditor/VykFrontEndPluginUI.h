#pragma once
// The instrument's scripted editor: a CustomPluginUI bound to one engine
// instance. It lays each content's "ui" skin folder into the skin store,
// runs the content's editor scripts and "main();", resolves the "parameter"
// of a panel description by index or by parameter id, reads defaults and
// current values from the project's parameter table, and follows the
// instance's preset loads and set-parameter requests: after a load (one or
// a burst, or a rebuild for a new rate or block size) the scripts hear
// "whenPresetChanged" and the controls take the values of the load the
// host reads on the next tick of the UI timer, whatever came meanwhile, so
// that the host's call that loaded takes no longer than with the editor
// closed. A load whose content (samples, impulses) is still on its way is
// shown at that tick all the same: the host reads its name and values
// already. The controls take its values, and the scripts hear
// "whenPresetLoading" (at that tick, and when the editor opens during the
// wait); "whenPresetChanged" follows at the tick after its content is in.
// Files dropped on the
// editor reach the script item under the drop point ("whenDropFolder",
// "whenDropFile", "whenDropSampleFile", ...; see SampleDropScriptUI).
//
//     VykFrontEndPluginUI* ui = new VykFrontEndPluginUI(&listener, engine);
//     ui->loadFromFileSystem(mainContent, "ui");   // once per content
//     ui->initMainPanel("ui", picojson::value());  // scripts, main(), bindings
//
// Skin layers, bitmaps and fonts belong to the process-wide skin store: a
// file already laid into the store (same folder, name and text) is not laid
// in again, so opening the editor many times adds nothing. A bitmap or font
// named by a path that leaves the content's file system, or that cannot be
// read or decoded, is refused and reported ("Error loading <value>").
//
// Threads: the UI context only.

#include "src/products/vykEngine/PluginEvents.h"
#include "src/products/vykEngine/ui/sampleDropTarget/sampleDropScriptUI.h"
#include "src/vstkit/Delegate.h"
#include "vstguicontrols/controls/customPanel/customPluginUI.h"

#include <picojson.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Vyk {

class EngineVst;
class FileSystem;

class VykFrontEndPluginUI : public SampleDropScriptUI {
public:
    // The title of the alert for a "parameter" id the table lacks.
    static const char* const kLookupErrorTitle;  // "Error looking up parameter"
    // The prefix of a refused bitmap or font report.
    static const char* const kLoadErrorPrefix;  // "Error loading "

    // Subscribes to the instance's hub; the engine's heap becomes the UI's.
    VykFrontEndPluginUI(VSTGUI::CControlListener* listener, EngineVst* engine);
    ~VykFrontEndPluginUI() override;

    // Lays every ".properties" file of the folder (but "pc") into the skin
    // store with the "png" values it names registered as bitmaps, and every
    // ".ttf" file of its "fonts" sub-folder as a font. Extensions compare
    // exactly (".PNG" is no bitmap).
    void loadFromFileSystem(const FileSystem* fileSystem, const std::string& folder);

    // With script support: every ".js" of "ui/scripts/" of every content,
    // then "main();" (errors shown as "Script Error"); the UI then keeps the
    // positions the scripts gave, takes the size of its children and binds
    // the registered controls.
    void initMainPanel(const std::string& className, const picojson::value& description) override;
    // "parameter" as a whole number (the index) or a parameter id; -1
    // otherwise (an unknown id also shows kLookupErrorTitle once).
    int32_t getVstParameterFromDescription(const picojson::value& description) override;
    // Descriptions may name parameters by id.
    bool takesParameterIds() const override { return true; }
    // Defaults and values are those of the load the host reads
    // (EngineVst::loadTheHostReads), also while it waits for its content:
    // the editor shows what the host reads and saves.
    float getDefaultParameterValue(int32_t index) override;
    // The table reads that load's modules again (keeping what was set since
    // and has not reached them), then every bound control shows its
    // parameter's value.
    void refreshControls() override;
    int32_t getNumParameters() override;
    // False only for "pc".
    bool canMergePropertyFile(const std::string& baseName) override;
    bool attached(VSTGUI::CView* parent) override;
    // "whenClosed" of the UI's script object, then the global "whenClosed()"
    // when the scripts define one, then the base removal.
    bool removed(VSTGUI::CView* parent) override;

    // Hub handlers.
    void onSaveEditorState(const void* sender, picojson::value& state);
    void onApplyEditorState(const void* sender, const picojson::value& state);
    // Schedule the UI's answer to the load for the next tick (once for any
    // number of loads before it).
    void onInstrumentStateLoaded(const void* sender, void*& argument);
    void onInstrumentStateAwaitsContent(const void* sender, void*& argument);
    void onSetParameterRequested(const void* sender, const Corvane::LocalEvents::ParameterChange& change);

    EngineVst* getEngine() const { return engine; }
    // The store's label of the layer made from one property file: the
    // folder, the file's name and its text.
    static std::string skinLayerLabel(const std::string& folder, const std::string& name, const std::string& text);
    // The reports of refused skin files since construction.
    const std::vector<std::string>& getSkinProblems() const { return skinProblems; }

private:
    void reportSkinProblem(const std::string& value);
    bool hasScripts() const;
    void scheduleAnswer();
    // The answer to the loads since the last tick: "whenPresetChanged" to
    // the items and the UI when a load was announced, "whenPresetLoading"
    // when the load the host reads still waits for its content, then
    // refreshControls. A one-shot timer call.
    bool showLoadedState(void*& data);

    EngineVst* engine;
    PluginEvents* hub;
    std::vector<std::string> skinProblems;
    Corvane::Delegate<VykFrontEndPluginUI, void*> showLoadedStateCall;
    // The answer is scheduled; a load was announced since the last one.
    bool answerPending = false;
    bool loadedStatePending = false;
};

}  // namespace Vyk
