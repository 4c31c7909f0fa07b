/*
 * Puts the scripted UI into the host's window and carries its control changes to the engine.
 * Opening the editor adds a container to the frame, and attaching that container builds the UI,
 * sizes itself to it and, for the companion host, adds a button. The script heap is the engine's
 * and is only borrowed here, so removal and destruction both detach what scripts could still
 * reach. The engine pointer is kept raw, so the engine has to outlive the editor.
 */
#include "src/products/vykEngine/ui/frontEndEditor/FrontEndEditor.h"

#include "patterns/CaughtFailure.h"
#include "src/products/vykEngine/EngineVst.h"
#include "src/products/vykEngine/VykExpansion.h"
#include "src/products/vykEngine/VykProject.h"
#include "src/products/vykEngine/ui/frontEndEditor/VykFrontEndPluginUI.h"
#include "src/products/vykEngine/ui/standaloneIoConfig/IoPopupButton.h"
#include "src/vstkit/PluginDescription.h"

#include "platform/dukglue/dukglue.h"

namespace Vyk {

const char frontEndEditorClassName[] = "frontEndEditor";

namespace {

// A null ui is a valid argument and publishes null, which is how a closed editor withdraws its
// window.
void collectAndSetWindow(duk_context* heap, Corvane::CustomPluginUI* ui) {
    if (!heap || dukglue_heap_failed(heap)) return;
    try {
        // Duktape needs two passes: the first runs the finalizers of unreachable objects, the
        // second frees what those finalizers released.
        duk_gc(heap, 0);
        duk_gc(heap, 0);
        dukglue_register_global(heap, ui, "window");
    } catch (...) {
        // A heap that refuses the global keeps what it had; the editor opens
        // all the same.
        Corvane::logCaughtFailure("Giving the scripts their window");
    }
}

}  // namespace

// ---- Listener ---------------------------------------------------------------------------

void CustomPluginUiListener::valueChanged(VSTGUI::CControl* control) {
    if (!control || !engine) return;
    const int32_t tag = control->getTag();
    // A negative tag marks a control bound to no parameter, while tag 0 is a real index and
    // passes.
    if (tag < 0) return;
    Corvane::LocalEvents* hub = engine->getEvents();
    if (!hub) return;
    hub->setParameterRequested.notify(control, Corvane::LocalEvents::ParameterChange(tag, control->getValue()));
}

// ---- Front-end editor --------------------------------------------------------------------

FrontEndEditor::FrontEndEditor(EngineVst* engine)
    : Corvane::NamedContainer<frontEndEditorClassName>(VSTGUI::CRect(0, 0, 1, 1), true),
      listener(engine),
      engine(engine) {}

// Scripts may still hold an object for this view, so it is invalidated before the memory goes.
// Without that, a later script call would reach a deleted view.
FrontEndEditor::~FrontEndEditor() {
    if (engine) {
        if (duk_context* heap = engine->getDuktapeContext())
            dukglue_invalidate_object(heap, static_cast<VSTGUI::CView*>(this));
    }
}

VykFrontEndPluginUI* FrontEndEditor::getUI() const { return dynamic_cast<VykFrontEndPluginUI*>(ui); }

void FrontEndEditor::registerWindow(duk_context* heap, VykFrontEndPluginUI* ui) {
    collectAndSetWindow(heap, ui);
}

VSTGUI::CView* FrontEndEditor::showFrontEnd(EngineVst* engine, VSTGUI::CViewContainer* container,
                                            VSTGUI::CControlListener* listener) {
    if (!engine || !engine->getProject()) return nullptr;
    auto* ui = new VykFrontEndPluginUI(listener, engine);
    const Corvane::PluginDescription* description = engine->getPluginDescription();
    // The window has to exist before initMainPanel runs the scripts, which may use it at once.
    if (description && description->hasJavascriptSupport() && engine->getDuktapeContext())
        registerWindow(engine->getDuktapeContext(), ui);
    for (VykExpansion* expansion : engine->getProject()->getExpansions())
        if (expansion) ui->loadFromFileSystem(expansion->getFileSystem(), "ui");
    ui->initMainPanel("ui", picojson::value());
    if (container) container->addView(ui);
    return ui;
}

bool FrontEndEditor::attached(VSTGUI::CView* parent) {
    const bool result = Corvane::NamedContainer<frontEndEditorClassName>::attached(parent);
    ui = showFrontEnd(engine, this, &listener);
    // Without a UI the container keeps its 1 by 1 size. A null engine also ends here, so the code
    // below may use the engine unchecked.
    if (!ui) return result;
    const VSTGUI::CRect size = ui->getViewSize();
    setViewSize(size, true);
    setMouseableArea(size);
    // The companion standalone host owns the audio and MIDI devices: its
    // configuration button sits above the UI.
    if (engine->canHostDo(EngineVst::kCompanionHostCanDo) != 0) {
        auto* button = new IoPopupButton(engine);
        addView(button);
        // A UI smaller than the skin's place for the button would hide it
        // and keep clicks from it: the editor grows to hold it.
        VSTGUI::CRect withButton = size;
        // For example, a UI of (0, 0, 200, 100) and a button at (180, 0, 260, 20) unite to (0, 0,
        // 260, 100).
        withButton.unite(button->getViewSize());
        if (withButton != size) {
            setViewSize(withButton, true);
            setMouseableArea(withButton);
        }
    }
    return result;
}

bool FrontEndEditor::removed(VSTGUI::CView* parent) {
    if (ui) {
        VSTGUI::CView* old = ui;
        // Cleared before the view goes, so getUI gives null to whatever runs during the removal.
        ui = nullptr;
        removeView(old, true);
    }
    const bool result = Corvane::NamedContainer<frontEndEditorClassName>::removed(parent);
    // Comes last because the closing scripts run inside the removal and may still use the window.
    if (engine) collectAndSetWindow(engine->getDuktapeContext(), nullptr);
    return result;
}

// ---- Engine editor -----------------------------------------------------------------------

EngineEditor::EngineEditor(Corvane::VstPlugin* plugin) : Corvane::VstEditor(plugin) {}

bool EngineEditor::open(void* window) {
    if (!Corvane::VstEditor::open(window)) return false;
    auto* engine = dynamic_cast<EngineVst*>(getPlugin());
    // A plugin that is not an EngineVst leaves the frame empty, and the open still counts as
    // successful.
    if (frame && engine) frame->addView(new FrontEndEditor(engine));
    return true;
}

FrontEndEditor* EngineEditor::getFrontEndEditor() const {
    if (!frame) return nullptr;
    for (std::size_t i = 0; i < frame->getNbViews(); ++i)
        if (auto* editor = dynamic_cast<FrontEndEditor*>(frame->getView(i))) return editor;
    return nullptr;
}

Corvane::VstEditor* makeEngineEditor(EngineVst* engine) { return new EngineEditor(engine); }

}  // namespace Vyk
