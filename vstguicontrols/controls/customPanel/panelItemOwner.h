#pragma once
// What a panel item asks of the scripted UI that owns it: the script heap its
// callbacks run in, the item registry, the parameter bindings of its control
// and the state of a script drag. The scripted plug-in UI implements it; an
// item reaches its owner only through this interface.
//
// Threads: the UI context only, like every item.

#include "platform/vstgui/crect.h"

#include <picojson.h>

#include <cstdint>

#include <string>

class AudioEffectX;

struct duk_hthread;
typedef struct duk_hthread duk_context;

namespace VSTGUI {
class CControl;
class CView;
class IDataPackage;
}  // namespace VSTGUI

namespace Corvane {

class CustomPanelItem;

class PanelItemOwner {
public:
    virtual ~PanelItemOwner() = default;

    // The heap the items' scripts run in; null while there is none. An
    // owner that outlives its heap answers null from then on: its items use
    // the heap until they are destroyed.
    virtual duk_context* getScriptHeap() const = 0;
    // The host parameter a description binds an item to; -1 for none.
    virtual int getVstParameterFromDescription(const picojson::value& description) = 0;
    // Whether a description's "parameter" may be a text (a parameter id
    // this owner resolves); otherwise only whole numbers are read.
    virtual bool takesParameterIds() const { return false; }
    // Adds one registry entry for the item under the name (a further one
    // when it is there already).
    virtual void registerControl(const std::string& name, CustomPanelItem* item) = 0;
    // Moves a control from the binding of oldIndex to that of newIndex (a
    // negative index: none), shows the new parameter's value and makes the
    // UI the control's listener.
    virtual void changeCustomControlVstParam(VSTGUI::CControl* control, int oldIndex, int newIndex) = 0;
    // The default value of a host parameter (what a control's reset gesture
    // sets).
    virtual float getDefaultParameterValue(int32_t index) = 0;
    // An item of this UI is being destroyed (the UI itself excepted): every
    // binding of its control (null when it has none) and every registry
    // entry of the item go, and a drag of the item ends without a drop. The
    // pointers are only compared, never used.
    virtual void itemDestroyed(CustomPanelItem* item, VSTGUI::CControl* control) = 0;

    // The plug-in whose parameters the UI shows (their display texts); null
    // when there is none.
    virtual AudioEffectX* getEffect() const { return nullptr; }

    // ---- Script drags ------------------------------------------------------------------
    // The item being dragged, or null.
    virtual CustomPanelItem* getItemBeingDragged() const = 0;
    // Starts (or restarts) a drag of the item, whose view is `view`.
    virtual void startItemDrag(CustomPanelItem* item, VSTGUI::CView* view) = 0;
    virtual bool isItemDragUnderWay() const = 0;
    // The item a drop target is told about for a drag's data package: the
    // dragged item when the package is this owner's own drag, else null (a
    // drag from elsewhere names no item of this owner).
    virtual CustomPanelItem* itemOfDragPackage(const VSTGUI::IDataPackage* package) const {
        (void)package;
        return getItemBeingDragged();
    }
    // The pointer moved to `where` (coordinates of the item that got the
    // press), or was released there: tracking of drop targets, and the drop
    // that ends the drag.
    virtual void trackItemDrag(const VSTGUI::CPoint& where) = 0;
    virtual void dropDraggedItem(const VSTGUI::CPoint& where) = 0;

    // The UI's own view: the window it lies in shows modal views and holds
    // the clipboard.
    virtual VSTGUI::CView* getOwnerView() = 0;
};

}  // namespace Corvane
