#pragma once
// The root panel of a scripted plug-in editor and the hub of its items: it
// keeps every initialised item by name, binds controls to the host
// parameters of one plug-in, shows host values on the bound controls, hands
// the user's edits to an outer listener (which tells the host) and to the
// other controls of the same parameter, follows what each change did to the
// other parameters (a macro and its targets) and to the value texts, which
// always read the plug-in's own display, broadcasts named events to the
// items' scripts and offers scripts a file dialog.
//
//     CustomPluginUI ui(&hostListener, effect);
//     ui.setScriptHeap(heap);
//     ui.load("/skins/Blue.zip");      // fonts, skin files, main panel
//     ui.refreshControls();            // every bound control shows its value
//     ui.setControlValue(3, 0.5f);     // host automation of parameter 3
//
// Bindings hold only parameters 0 .. getNumParameters() - 1, each pair of
// parameter and control once; only values 0 .. 1 of those reach the outer
// listener. Destroying the UI destroys every item it holds once: its
// children, and the items that are only registered (modal ones, items a
// script registered without showing).
//
// Threads: the UI context only (host automation arrives there through the
// instance's events).

#include "vstguicontrols/controls/customPanel/customContainer.h"
#include "vstguicontrols/controls/customPanel/panelItemOwner.h"
#include "vstguicontrols/dragable.h"
#include "vstguicontrols/guiProperties.h"

#include "platform/vstgui/ccontrol.h"

#include <picojson.h>

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

class AudioEffectX;

namespace Corvane {

class CustomPluginUI : public CustomContainer,
                       public VSTGUI::CControlListener,
                       public GuiProperties::PropertiesMergeChecker,
                       public PanelItemOwner,
                       public DropTargetTracker {
public:
    // The data package of a script drag, handed to every drop target: one
    // binary entry of 8 bytes naming the drag (not the item); the UI that
    // started the drag finds the item from it (itemOfDragPackage).
    class PanelItemDataPackage : public Corvane::PanelItemDataPackage {
    public:
        uint64_t identity = 0;
    };

    // `listener` hears every change, edit start and edit end of a bound
    // control; `effect` gives the parameters (count and current values).
    // Neither is owned; both must outlive the UI.
    CustomPluginUI(VSTGUI::CControlListener* listener, AudioEffectX* effect);
    ~CustomPluginUI() override;

    // The parameter of a description: the integer under "parameter" (its
    // low 32 bits); -1 when there is none or it is no whole number.
    virtual int32_t getVstParameterFromDescription(const picojson::value& description) override;
    // The default value items take for a bound parameter.
    float getDefaultParameterValue(int32_t index) override;
    // Every parameter's current value to its bound controls.
    virtual void refreshControls();
    virtual int32_t getNumParameters();
    // Builds the main panel from an object description (which must name its
    // "class"); then binds every registered control that has a parameter
    // and is not bound to it yet.
    virtual void initMainPanel(const std::string& path, const picojson::value& description);
    // Every skin file but "pc.properties" is merged.
    virtual bool canMergePropertyFile(const std::string& baseName) override;
    // A user edit: the outer listener first, then the other controls of the
    // parameter, silently.
    virtual void valueChanged(VSTGUI::CControl* control) override;
    virtual void controlBeginEdit(VSTGUI::CControl* control) override;
    virtual void controlEndEdit(VSTGUI::CControl* control) override;

    // Host value of a parameter to its controls, in binding order; items
    // that want automation notifications hear "whenAutomated" right after
    // their own control took the value.
    void setControlValue(int32_t index, float value);
    // A change of one parameter that did not come from a control of this
    // UI (the host, a script): its controls take the value, then the UI
    // follows what the change did to the other parameters (followChange).
    void showParameterChange(int32_t index, float value);
    // Rebinds a control (a negative or unknown index: none); the new
    // parameter's value is shown at once.
    void changeCustomControlVstParam(VSTGUI::CControl* control, int oldIndex, int newIndex) override;

    // Calls the script method `name` of every registered item (by name, then
    // in registration order), then of the UI itself.
    void scriptNotifyEvent(const std::string& name);
    // Every item registered under the name, in registration order.
    std::vector<CustomPanelItem*> findControls(const std::string& name) const;
    // Runs the file dialog on the UI's window; `types` holds pairs of
    // description and extension. The chosen paths; empty when cancelled or
    // without a window.
    std::vector<std::string> scriptShowFileSelector(const std::string& title, const std::string& path, int style,
                                                    const std::vector<std::string>& types, bool allowMultiple);

    // One entry of the item under the name (none when that entry exists).
    void registerControl(const std::string& name, CustomPanelItem* item) override;
    // Removes one entry holding the item.
    void unregisterControl(CustomPanelItem* item);
    // Removes every entry under the name.
    void unregisterControls(const std::string& name);

    // Registers the skin of a folder or ".zip" archive (fonts, ".properties"
    // files) and builds the main panel. The UI becomes its own owner UI.
    void load(const std::string& path);

    // The heap the items' scripts run in; set it back to null before that
    // heap is destroyed while the UI lives on.
    void setScriptHeap(duk_context* heap) { scriptHeap = heap; }
    AudioEffectX* getEffect() const override { return effect; }
    // The controls bound to a parameter, in binding order.
    std::vector<VSTGUI::CControl*> getBoundControls(int32_t index) const;
    const std::multimap<std::string, CustomPanelItem*>& getItemRegistry() const { return itemRegistry; }

    // The views' own search (the drop tracker's, for drags, is
    // DropTargetTracker::getViewAt).
    using CustomContainer::getViewAt;

    // ---- What items ask of their UI ----------------------------------------------------
    duk_context* getScriptHeap() const override { return scriptHeap; }
    void itemDestroyed(CustomPanelItem* item, VSTGUI::CControl* control) override;
    CustomPanelItem* getItemBeingDragged() const override { return itemBeingDragged; }
    void startItemDrag(CustomPanelItem* item, VSTGUI::CView* view) override;
    bool isItemDragUnderWay() const override { return dragView != nullptr; }
    void trackItemDrag(const VSTGUI::CPoint& where) override;
    void dropDraggedItem(const VSTGUI::CPoint& where) override;
    CustomPanelItem* itemOfDragPackage(const VSTGUI::IDataPackage* package) const override;
    VSTGUI::CView* getOwnerView() override { return this; }
    // The drag package of this UI's script drags.
    VSTGUI::IDataPackage* getDragPackage() { return dragPackage; }

private:
    struct EventWatch;
    using Registry = std::multimap<std::string, CustomPanelItem*>;
    using Bindings = std::multimap<int32_t, VSTGUI::CControl*>;

    bool isBound(int32_t index, VSTGUI::CControl* control) const;
    void bind(int32_t index, VSTGUI::CControl* control);
    void unbind(Bindings::iterator binding);
    // Every registry entry and binding of an item goes at a cost of its own
    // entries only: a UI of many items closes in linear time.
    void eraseEntry(Registry::iterator entry);
    void eraseEntries(CustomPanelItem* item);
    // Calls a script method of an item, or of the UI itself.
    void callEvent(CustomPanelItem* item, const std::string& name);
    // A parameter's change may change others: a macro moves its targets, a
    // target the macro that shows it, the sustain level whether the decay
    // has a time to show. Every other bound parameter whose value or display
    // text the plug-in reads differently from when the UI last read it takes
    // the value again (setControlValue), and with it its value texts their
    // text from the plug-in's own display. A control whose own change
    // has not reached the plug-in yet (a button its radio group set, whose
    // listener comes next) is left alone. A change shown while this runs (a
    // script callback setting a parameter) is followed again once it ends.
    void followChange(int32_t changed);
    // The plug-in's value and display text of a bound parameter as the UI
    // read them when it last showed or followed it.
    struct ReadValue {
        float value = 0.f;
        std::string display;
    };
    ReadValue readParameter(int32_t index) const;
    void noteRead(int32_t index);

    AudioEffectX* effect;
    Registry itemRegistry;
    Bindings parameterControls;
    // The entries of each item in the registry, and of each control in the
    // bindings.
    std::unordered_map<CustomPanelItem*, std::vector<Registry::iterator>> entriesOfItem;
    std::unordered_map<VSTGUI::CControl*, std::vector<Bindings::iterator>> bindingsOfControl;
    VSTGUI::CControlListener* outerListener;
    duk_context* scriptHeap = nullptr;
    CustomPanelItem* itemBeingDragged = nullptr;
    VSTGUI::CView* dragView = nullptr;
    // Created with the UI, released with it.
    PanelItemDataPackage* dragPackage;
    // Ends the drag under way without a drop.
    void endItemDrag();
    // The broadcasts under way (a callback may broadcast again).
    std::vector<EventWatch*> eventWatches;
    // followChange under way, or held while a user edit reaches the
    // listener (the edit follows once, at its end); and whether a change
    // came meanwhile.
    int followHeld = 0;
    bool followAgain = false;
    std::unordered_map<int32_t, ReadValue> lastRead;
};

// Registers the members of the scripted UI's prototype ("notifyEvent",
// "refreshControls", "getControls", "showFileSelector"); "Panel" must be
// registered already.
void registerCustomPluginUIScripts(duk_context* heap);

}  // namespace Corvane
