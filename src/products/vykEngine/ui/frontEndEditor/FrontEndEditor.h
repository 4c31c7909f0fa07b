#pragma once
// The instrument's editor as the host sees it.
//
//   EngineEditor          the instance's editor: each open makes a frame and
//                         puts one FrontEndEditor into it.
//   FrontEndEditor        the container ("frontEndEditor" in the skin) that
//                         builds the scripted UI when it is attached, takes
//                         its size, publishes it to the scripts as "window"
//                         and takes it away again when it is removed.
//   CustomPluginUiListener  turns a bound control's change into the hub's
//                         set-parameter request.
//
// The engine library knows no GUI: the product installs makeEngineEditor as
// the engine's editor factory.
//
// Threads: the host's UI thread only.

#include "src/vstkit/VstEditor.h"
#include "vstguicontrols/controls/namedContainer.h"

#include "platform/vstgui/ccontrol.h"

struct duk_hthread;
typedef struct duk_hthread duk_context;

namespace Vyk {

class EngineVst;
class VykFrontEndPluginUI;

extern const char frontEndEditorClassName[];  // "frontEndEditor"

class CustomPluginUiListener : public VSTGUI::CControlListener {
public:
    explicit CustomPluginUiListener(EngineVst* engine) : engine(engine) {}
    // A control with a tag (0 or more) raises setParameterRequested with
    // (tag, value), the control as sender.
    void valueChanged(VSTGUI::CControl* control) override;
    // Nothing: a gesture's start and end reach the engine (and the host)
    // through the frame's editor, once per gesture.
    void controlBeginEdit(VSTGUI::CControl*) override {}
    void controlEndEdit(VSTGUI::CControl*) override {}

private:
    EngineVst* engine;
};

class FrontEndEditor : public Corvane::NamedContainer<frontEndEditorClassName> {
public:
    explicit FrontEndEditor(EngineVst* engine);
    ~FrontEndEditor() override;

    // Builds the UI (showFrontEnd) and takes its rectangle.
    bool attached(VSTGUI::CView* parent) override;
    // The UI goes (its "whenClosed" first), then "window" is null.
    bool removed(VSTGUI::CView* parent) override;

    // A new UI for the engine: published as "window" (script support and a
    // heap), every content's "ui" skin, its main panel (scripts and
    // "main();"), then added to the container when there is one. Null
    // without a project.
    static VSTGUI::CView* showFrontEnd(EngineVst* engine, VSTGUI::CViewContainer* container,
                                       VSTGUI::CControlListener* listener);
    // "window" becomes the UI's script object (null for no UI).
    static void registerWindow(duk_context* heap, VykFrontEndPluginUI* ui);

    VykFrontEndPluginUI* getUI() const;
    EngineVst* getEngine() const { return engine; }

private:
    CustomPluginUiListener listener;
    VSTGUI::CView* ui = nullptr;
    EngineVst* engine;
};

class EngineEditor : public Corvane::VstEditor {
public:
    explicit EngineEditor(Corvane::VstPlugin* plugin);
    // The frame, then a FrontEndEditor in it; false (and closed) without a
    // frame. An open while open closes the first frame first.
    bool open(void* window) override;
    // The window type of later opens.
    void setPlatformType(VSTGUI::PlatformType type) { platformType = type; }
    FrontEndEditor* getFrontEndEditor() const;
};

// The engine's editor factory: an EngineEditor for the instance.
Corvane::VstEditor* makeEngineEditor(EngineVst* engine);

}  // namespace Vyk
