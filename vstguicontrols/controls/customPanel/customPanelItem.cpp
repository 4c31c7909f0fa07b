/*
 * Gives scripts a common set of members over toolkit views and controls, and carries mouse and
 * idle events back to script callbacks. An item made by a script is listed in a record kept in
 * that script heap; init hands it to native code, and destruction removes it from its owner, its
 * script objects and the record. The members reach the view or control by casting the item, and do
 * nothing or return a neutral value where there is none. Press and release callbacks run inside a
 * gesture scope, which openFile later checks. A final function registers the shared members first
 * and then the item classes built on them.
 */
#include "vstguicontrols/controls/customPanel/customPanelItem.h"

#include "vstguicontrols/controls/customPanel/customButton.h"
#include "vstguicontrols/controls/customPanel/customDropDownMenu.h"
#include "vstguicontrols/controls/customPanel/customEditableVectorBox.h"
#include "vstguicontrols/controls/customPanel/customFader.h"
#include "vstguicontrols/controls/customPanel/customKnob.h"
#include "vstguicontrols/controls/customPanel/customParameterDisplayer.h"
#include "vstguicontrols/controls/customPanel/customPluginUI.h"

#include "vstguicontrols/controls/customPanel/panelItemOwner.h"
#include "vstguicontrols/controls/scrollingContainer/customScrollingContainer.h"
#include "vstguicontrols/controls/tabContainer/customTabContainer.h"

#include "platform/vstgui/ccontrol.h"
#include "platform/vstgui/cframe.h"
#include "platform/vstgui/cview.h"
#include "platform/vstgui/idatapackage.h"
#include "platform/vstgui/usergesture.h"
#include "src/vstkit/ServerInterface.h"
#include "src/vstkit/VstPlugin.h"
#include "xplatform/CrossPlatform.h"

#include <Poco/Exception.h>
#include <Poco/String.h>
#include <Poco/URI.h>

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <stdexcept>
#include <unordered_set>
#include <vector>

namespace Corvane {

// ---- The heaps' records of script-made items -------------------------------------------

struct HeapItemRecord {
    // The context through which the items' destructors reach this heap later. The set below holds
    // plain pointers and owns nothing; each item in it points back through madeIn, and
    // ScriptMadeItems changes both sides together.
    duk_context* heap = nullptr;
    std::unordered_set<CustomPanelItem*> items;
    std::string clipboardText;

    // The heap is being destroyed: the items native code never took over go
    // with it; the others only forget the heap, which they must not reach
    // again. Deletes the record.
    static void heapGone(HeapItemRecord* record);
};

// Works in three steps whose order matters. First each item drops its madeIn pointer and the
// ownerless views are collected; then the record is deleted; only then are the views released.
// Releasing a view can destroy its item, whose destructor would otherwise look up the deleted
// record and call into the heap that is being torn down.
void HeapItemRecord::heapGone(HeapItemRecord* record) {
    const std::vector<CustomPanelItem*> items(record->items.begin(), record->items.end());
    std::vector<VSTGUI::CView*> orphans;
    for (CustomPanelItem* item : items) {
        item->madeIn = nullptr;
        VSTGUI::CView* view = item->itemView();
        // An item still belongs to the script only if init never took it over, no owner UI is set
        // and no container holds its view. If one of these is not so, native code decides when it
        // goes, and releasing it here would drop a reference that is not the script's.
        if (!item->handedOver && !item->getOwnerUI() && view && !view->getParentView()) orphans.push_back(view);
    }
    delete record;
    for (VSTGUI::CView* view : orphans) view->forget();
}

namespace {

// Duktape treats a key that starts with the byte 0xff as a hidden symbol, which ordinary script
// code cannot name. The literal is split because the c that follows is a hex digit and would
// otherwise be read as part of the escape.
const char* const kRecordKey = "\xff" "corvanePanelItems";
const char* const kPointerKey = "\xff" "record";

// Runs when the heap is destroyed.
duk_ret_t finalizeRecord(duk_context* ctx) {
    // The finalizer gets the record object as its first argument. The stored pointer is cleared
    // before the record is deleted, so a second run on the same object finds null and returns.
    duk_get_prop_string(ctx, 0, kPointerKey);
    auto* record = static_cast<HeapItemRecord*>(duk_get_pointer(ctx, -1));
    duk_pop(ctx);
    if (!record) return 0;
    duk_push_pointer(ctx, nullptr);
    duk_put_prop_string(ctx, 0, kPointerKey);
    HeapItemRecord::heapGone(record);
    return 0;
}

// Looks the record up without creating it. A missing key still pushes undefined, so in both cases
// two values, the stash and the looked-up one, are left for the final pop; the pointer has a pop
// of its own.
HeapItemRecord* findRecord(duk_context* ctx) {
    duk_push_heap_stash(ctx);
    HeapItemRecord* record = nullptr;
    if (duk_get_prop_string(ctx, -1, kRecordKey)) {
        duk_get_prop_string(ctx, -1, kPointerKey);
        record = static_cast<HeapItemRecord*>(duk_get_pointer(ctx, -1));
        duk_pop(ctx);
    }
    duk_pop_2(ctx);
    return record;
}

// Inside a call into the heap (may raise a script error).
HeapItemRecord* recordOf(duk_context* ctx) {
    // Returns the heap's record, or makes it on first use. The object that carries it lies in the
    // heap stash, which keeps it reachable, so its finalizer waits for the end of the heap.
    if (HeapItemRecord* record = findRecord(ctx)) return record;
    duk_require_stack(ctx, 4);
    auto* record = new HeapItemRecord;
    record->heap = ctx;
    duk_push_heap_stash(ctx);
    duk_push_object(ctx);
    duk_push_pointer(ctx, record);
    duk_put_prop_string(ctx, -2, kPointerKey);
    // The record reaches its heap through this context later on: keep it
    // alive (it may be a script's own thread) as long as the heap.
    duk_push_current_thread(ctx);
    duk_put_prop_string(ctx, -2, "thread");
    duk_push_c_function(ctx, finalizeRecord, 2);
    duk_set_finalizer(ctx, -2);
    duk_put_prop_string(ctx, -2, kRecordKey);  // from now on the finalizer owns the record
    duk_pop(ctx);
    return record;
}

// For native callers that are not inside a script call: creating the record may raise a script
// error, and the protected run gives that error a place to land.
HeapItemRecord* recordOutside(duk_context* heap) {
    HeapItemRecord* record = nullptr;
    dukglue::detail::protectedRun(heap, [&record](duk_context* c) { record = recordOf(c); });
    return record;
}

}  // namespace

void ScriptMadeItems::add(duk_context* heap, CustomPanelItem* item) {
    HeapItemRecord* record = recordOf(heap);
    record->items.insert(item);
    item->madeIn = record;
}

// Can be called repeatedly: once madeIn is null nothing is left to erase. An item whose heap has
// already gone is in that state too.
void ScriptMadeItems::remove(CustomPanelItem* item) noexcept {
    if (item->madeIn) item->madeIn->items.erase(item);
    item->madeIn = nullptr;
}

// Uses the lookup that does not create, so asking a heap that never made an item gives 0 and
// leaves no record behind.
size_t ScriptMadeItems::count(duk_context* heap) {
    HeapItemRecord* record = findRecord(heap);
    return record ? record->items.size() : 0;
}

std::string& ScriptMadeItems::clipboardText(duk_context* heap) { return recordOutside(heap)->clipboardText; }

// ---- Life -------------------------------------------------------------------------------

namespace {

// Keeps a view alive while native code that called a script goes on: a
// callback may release the item (its container removes it), and the release
// then happens here, after the last use.
class Hold {
public:
    // A null view is allowed and makes the guard do nothing, so callers can pass itemView()
    // unchecked.
    explicit Hold(VSTGUI::CView* view) : view(view) {
        if (view) view->remember();
    }
    ~Hold() {
        if (view) view->forget();
    }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

private:
    VSTGUI::CView* view;
};

// A coordinate as the scripts see it: whole pixels, within int.
int truncated(VSTGUI::CCoord v) {
    // Only NaN differs from itself; it becomes 0. The clamp comes before the cast because
    // converting an out-of-range double to int is undefined in C++. So 12.9 gives 12, -3.7 gives
    // -3 and 3e9 gives 2147483647.
    if (!(v == v))
        return 0;
    return static_cast<int>(std::clamp<VSTGUI::CCoord>(v, INT32_MIN, INT32_MAX));
}

// Scripts place and size items within +-GuiProperties::kMaxCoordinate:
// arithmetic on positions further out would overflow.
int placeable(int value, const char* member) {
    // Both limits are allowed. The geometry setters call this before they touch the view, so a
    // refused number leaves the item where it was.
    if (value < -GuiProperties::kMaxCoordinate || value > GuiProperties::kMaxCoordinate)
        throw std::runtime_error(std::string(member) + ": " + std::to_string(value) + " lies beyond +-" +
                                 std::to_string(GuiProperties::kMaxCoordinate));
    return value;
}

}  // namespace

CustomPanelItem::CustomPanelItem(const std::string& name, int32_t parameter) : Named(name), tag(parameter) {}

// By now the derived parts of the object are gone, so there is no control left to pass on. If
// releaseFromOwner ran earlier, its flag makes this call do nothing.
CustomPanelItem::~CustomPanelItem() { releaseFromOwner(nullptr); }

// Cuts the item's ties once: the owner UI is told, script objects that stand for the item are
// invalidated, and the heap's record forgets it. An item that is its own owner skips the first
// step, since it would be calling into itself while it is being taken down.
void CustomPanelItem::releaseFromOwner(VSTGUI::CControl* control) noexcept {
    if (released) return;
    released = true;
    duk_context* ownerHeap = nullptr;
    if (ownerUI && !ownerIsSelf) {
        ownerUI->itemDestroyed(this, control);
        ownerHeap = ownerUI->getScriptHeap();
    }
    // The item may be known in two heaps, that of its owner and the one that made it. The second
    // is handled separately only if it is a different context, and a heap marked as failed is not
    // entered at all.
    if (ownerHeap && !dukglue_heap_failed(ownerHeap)) dukglue_invalidate_object(ownerHeap, this);
    if (madeIn && madeIn->heap != ownerHeap && !dukglue_heap_failed(madeIn->heap))
        dukglue_invalidate_object(madeIn->heap, this);
    ScriptMadeItems::remove(this);
}

// Takes the item over from the script and joins it to its owner. The base class has no view to
// offer and returns null; the knob and the fader call this first and then return their own view.
VSTGUI::CView* CustomPanelItem::init(const picojson::value& description, const std::string& path,
                                     const std::string& itemName, PanelItemOwner* ui) {
    (void)path;
    // From here on the end of the script heap no longer releases the item.
    handedOver = true;
    name = itemName;
    ownerUI = ui;
    ownerIsSelf = ui && dynamic_cast<PanelItemOwner*>(this) == ui;
    if (ui) {
        // A parameter given to the constructor wins; the description is consulted only for an item
        // still at -1.
        if (tag == -1) tag = ui->getVstParameterFromDescription(description);
        ui->registerControl(itemName, this);
    }
    // The parameter and the tag start out equal, which means an offset of 0. Later the tag is the
    // parameter plus the offset that scripts set.
    vstParameter = tag;
    wantAutomationNotifications = false;
    wantChangesNotifications = true;
    return nullptr;
}

// Changes the owner alone: unlike init it neither registers the item nor marks it as handed over.
// The self-ownership flag has to be worked out again with each new owner.
void CustomPanelItem::setOwnerUI(PanelItemOwner* ui) {
    ownerUI = ui;
    ownerIsSelf = ui && dynamic_cast<PanelItemOwner*>(this) == ui;
}

// A cast across the object from the item to the toolkit view of the same instance; it gives null
// for a class that is not a view, which is why the callers test it.
VSTGUI::CView* CustomPanelItem::itemView() { return dynamic_cast<VSTGUI::CView*>(this); }

VSTGUI::CControl* CustomPanelItem::itemControl() { return dynamic_cast<VSTGUI::CControl*>(this); }

void CustomPanelItem::scriptRefresh() {
    if (VSTGUI::CView* view = itemView()) view->invalid();
}

duk_context* CustomPanelItem::getDuktapeContext() const { return ownerUI ? ownerUI->getScriptHeap() : nullptr; }

CustomPanelItem* CustomPanelItem::getItemBeingDragged() const {
    return ownerUI ? ownerUI->getItemBeingDragged() : nullptr;
}

// ---- Dispatch ----------------------------------------------------------------------------

bool CustomPanelItem::dispatchMouseDownAction(const VSTGUI::CButtonState& buttons, const VSTGUI::CPoint& where) {
    // The mask removes everything but the mouse buttons, so a left press with a modifier key still
    // counts as left. The comparison is exact: left and right held together match neither case,
    // and the press is reported as not taken.
    const int32_t pressed = buttons() & kAllMouseButtons;
    const char* callback = nullptr;
    if (pressed == VSTGUI::kRButton)
        callback = "whenRightClick";
    else if (pressed == VSTGUI::kLButton)
        callback = buttons.isDoubleClick() ? "whenDoubleClick" : "whenClick";
    if (!callback) return false;
    // The hold is declared before the gesture scope and so ends after it: the view lives until the
    // scope has restored the previous item.
    Hold hold(itemView());
    const GestureScope gesture(this);
    callScriptCallback(callback, where.x, where.y);
    return true;
}

bool CustomPanelItem::dispatchMouseMovedAction(const VSTGUI::CButtonState& buttons, const VSTGUI::CPoint& where) {
    if ((buttons() & kAllMouseButtons) != VSTGUI::kLButton) return false;
    // Unlike a press or release, a move opens no gesture scope, so a whenDrag callback does not by
    // itself make this the item the user acted on.
    Hold hold(itemView());
    callScriptCallback("whenDrag", where.x, where.y);
    // Asked after the callback, because whenDrag may itself have started the item drag with
    // startDrag; that drag is then tracked from this same move.
    if (ownerUI && !ownerIsSelf && ownerUI->isItemDragUnderWay()) ownerUI->trackItemDrag(where);
    return true;
}

bool CustomPanelItem::dispatchMouseUpAction(const VSTGUI::CButtonState& buttons, const VSTGUI::CPoint& where) {
    const int32_t released = buttons() & kAllMouseButtons;
    const char* callback = nullptr;
    if (released == VSTGUI::kRButton)
        callback = "whenRightRelease";
    else if (released == VSTGUI::kLButton)
        callback = "whenRelease";
    if (!callback) return false;
    Hold hold(itemView());
    const GestureScope gesture(this);
    callScriptCallback(callback, where.x, where.y);
    // The release callback comes before the drop, so the script hears of the release first. An
    // item that is its own owner does not forward the drop to itself.
    if (ownerUI && !ownerIsSelf && ownerUI->isItemDragUnderWay()) ownerUI->dropDraggedItem(where);
    return true;
}

bool CustomPanelItem::dispatchIdleAction() {
    Hold hold(itemView());
    callScriptCallback("whenIdle");
    return true;
}

// Calls a method of the item's script object with one string and tells whether the script took the
// action. The result is false without a usable heap, when the property is not callable, when the
// script fails, or when it returns exactly false. Other results, such as undefined or 0, count as
// taken.
bool CustomPanelItem::dispatchCustomAction(const std::string& method, const std::string& argument) {
    Hold hold(itemView());
    duk_context* heap = getDuktapeContext();
    if (!heap || dukglue_heap_failed(heap)) return false;
    bool taken = false;
    const VSTGUI::UserGesture::Act act(usersOwnActDepth());
    const Corvane::AlertSourceScope alerts(alertSource());
    auto body = [this, &method, &argument, &taken](duk_context* c) {
        // The stack grows to item, function, item as this, and argument. The call replaces the
        // last three with its result, which leaves two values; a property that is not callable
        // leaves two as well, so one pop fits both paths.
        duk_require_stack(c, 5);
        dukglue::detail::DukType<CustomPanelItem*>::push(c, this);
        duk_get_prop_string(c, -1, method.c_str());
        if (duk_is_callable(c, -1)) {
            duk_dup(c, -2);
            // Pushed with its length, so an argument with zero bytes inside arrives whole.
            duk_push_lstring(c, argument.data(), argument.size());
            duk_call_method(c, 1);
            taken = !(duk_is_boolean(c, -1) && !duk_get_boolean(c, -1));
        }
        duk_pop_2(c);
    };
    std::string dropped;
    const DukglueScriptName scriptName(method.c_str());
    if (!dukglue::detail::protectedCall(heap, body, dropped)) return false;
    return taken;
}

// Only looks the property up and never calls it. The lookup is still protected, since a getter on
// the object could run script code and fail.
bool CustomPanelItem::hasScriptFunction(const std::string& method) {
    duk_context* heap = getDuktapeContext();
    if (!heap || dukglue_heap_failed(heap)) return false;
    bool callable = false;
    auto body = [this, &method, &callable](duk_context* c) {
        duk_require_stack(c, 3);
        dukglue::detail::DukType<CustomPanelItem*>::push(c, this);
        duk_get_prop_string(c, -1, method.c_str());
        callable = duk_is_callable(c, -1) != 0;
        duk_pop_2(c);
    };
    std::string dropped;
    if (!dukglue::detail::protectedCall(heap, body, dropped)) return false;
    return callable;
}

// ---- Values --------------------------------------------------------------------------------

double CustomPanelItem::scriptGetValue() {
    VSTGUI::CControl* control = itemControl();
    return control ? control->getValue() : 0.0;
}

// Moves the control without calling its listener here, and skips a value equal to the current one.
// Scripts use setValueAutomated when the listener should hear of the change.
void CustomPanelItem::scriptSetValue(FiniteNumber value) {
    VSTGUI::CControl* control = itemControl();
    const float v = static_cast<float>(value.value);
    if (control && control->getValue() != v) control->setValue(v);
}

double CustomPanelItem::scriptGetDefaultValue() {
    VSTGUI::CControl* control = itemControl();
    return control ? control->getDefaultValue() : 0.0;
}

void CustomPanelItem::scriptSetDefaultValue(FiniteNumber value) {
    if (VSTGUI::CControl* control = itemControl()) control->setDefaultValue(static_cast<float>(value.value));
}

void CustomPanelItem::scriptSetValueAutomated(FiniteNumber value) {
    VSTGUI::CControl* control = itemControl();
    if (!control) return;
    // The listener may run code that releases the item, hence the hold. There is no comparison
    // with the old value, so setting the same value again notifies again.
    Hold hold(itemView());
    control->setValue(static_cast<float>(value.value));
    if (VSTGUI::CControlListener* listener = control->getListener()) listener->valueChanged(control);
}

// ---- View state -------------------------------------------------------------------------------

bool CustomPanelItem::scriptGetWantIdle() {
    VSTGUI::CView* view = itemView();
    return view && view->wantsIdle();
}

void CustomPanelItem::scriptSetWantIdle(bool want) {
    if (VSTGUI::CView* view = itemView()) view->setWantsIdle(want);
}

double CustomPanelItem::scriptGetAlpha() {
    VSTGUI::CView* view = itemView();
    return view ? view->getAlphaValue() : 1.0;
}

void CustomPanelItem::scriptSetAlpha(FiniteNumber alpha) {
    VSTGUI::CView* view = itemView();
    if (!view) return;
    // Numbers outside the range are brought to its ends: 1.5 becomes 1 and -0.2 becomes 0.
    view->setAlphaValue(static_cast<float>(std::min(1.0, std::max(0.0, alpha.value))));
}

bool CustomPanelItem::scriptGetVisible() {
    VSTGUI::CView* view = itemView();
    // Full transparency counts as hidden, so an item at alpha 0 reads as not visible even after a
    // script has set visible to true.
    return view && view->isVisible() && view->getAlphaValue() > 0.f;
}

void CustomPanelItem::scriptSetVisible(bool visible) {
    VSTGUI::CView* view = itemView();
    if (!view) return;
    view->setVisible(visible);
    view->invalid();
}

bool CustomPanelItem::scriptGetMouseEnabled() {
    VSTGUI::CView* view = itemView();
    return view && view->getMouseEnabled();
}

void CustomPanelItem::scriptSetMouseEnabled(bool enabled) {
    if (VSTGUI::CView* view = itemView()) view->setMouseEnabled(enabled);
}

void CustomPanelItem::scriptSetVariant(const std::string& value) {
    variant = value;
    if (VSTGUI::CView* view = itemView()) view->setDirty(true);
}

// ---- Binding ----------------------------------------------------------------------------------

void CustomPanelItem::scriptSetVstParameterOffset(int offset) {
    if (!itemControl()) return;
    retag(vstParameter + offset);
}

void CustomPanelItem::scriptSetVstParameter(int parameter) {
    if (!itemControl()) return;
    // The offset is not stored; it is the distance between tag and parameter. With parameter 40
    // and offset 3 the tag is 43; setting the parameter to 50 keeps the 3 and gives tag 53.
    const int32_t offset = tag - vstParameter;
    vstParameter = parameter;
    retag(parameter + offset);
}

// Needs an item that is a control; both callers check this first. The item's tag and the control's
// tag change together before the owner UI is told, so when it is called with the old and new
// number both already agree.
void CustomPanelItem::retag(int32_t newTag) {
    VSTGUI::CControl* control = itemControl();
    const int32_t oldTag = tag;
    tag = newTag;
    control->setTag(newTag);
    control->invalid();
    if (ownerUI) ownerUI->changeCustomControlVstParam(control, oldTag, newTag);
}

// ---- Geometry ---------------------------------------------------------------------------------

int CustomPanelItem::scriptGetX() {
    VSTGUI::CView* view = itemView();
    return view ? truncated(view->getViewSize().left) : 0;
}

int CustomPanelItem::scriptGetY() {
    VSTGUI::CView* view = itemView();
    return view ? truncated(view->getViewSize().top) : 0;
}

int CustomPanelItem::scriptGetWidth() {
    VSTGUI::CView* view = itemView();
    return view ? truncated(view->getViewSize().getWidth()) : 0;
}

int CustomPanelItem::scriptGetHeight() {
    VSTGUI::CView* view = itemView();
    return view ? truncated(view->getViewSize().getHeight()) : 0;
}

int CustomPanelItem::scriptGetXCenter() {
    VSTGUI::CView* view = itemView();
    if (!view) return 0;
    const VSTGUI::CRect& r = view->getViewSize();
    // Position and width are truncated separately, as the centre setter does with the width. With
    // left 10.7 and width 25 this gives 10 + 12 = 22, and setting 22 puts the left edge at 10,
    // from which 22 is read again.
    return truncated(r.left) + truncated(r.getWidth()) / 2;
}

int CustomPanelItem::scriptGetYCenter() {
    VSTGUI::CView* view = itemView();
    if (!view) return 0;
    const VSTGUI::CRect& r = view->getViewSize();
    return truncated(r.top) + truncated(r.getHeight()) / 2;
}

// The caller must have checked that there is a view. The mouse area is set along with the size, as
// otherwise clicks would still be taken at the old place.
void CustomPanelItem::setGeometry(const VSTGUI::CRect& rect) {
    VSTGUI::CView* view = itemView();
    view->setViewSize(rect, true);
    view->setMouseableArea(rect);
    view->invalid();
}

void CustomPanelItem::scriptSetX(int x) {
    placeable(x, "x");
    VSTGUI::CView* view = itemView();
    if (!view) return;
    // Marks the old rectangle for redrawing before the move, and setGeometry marks the new one
    // after it. Without this call the item's former image could stay on the panel. The other
    // geometry setters follow the same order.
    view->invalid();
    VSTGUI::CRect r = view->getViewSize();
    setGeometry(r.moveTo(x, r.top));
}

void CustomPanelItem::scriptSetY(int y) {
    placeable(y, "y");
    VSTGUI::CView* view = itemView();
    if (!view) return;
    view->invalid();
    VSTGUI::CRect r = view->getViewSize();
    setGeometry(r.moveTo(r.left, y));
}

void CustomPanelItem::scriptSetXCenter(int x) {
    placeable(x, "xcenter");
    VSTGUI::CView* view = itemView();
    if (!view) return;
    view->invalid();
    VSTGUI::CRect r = view->getViewSize();
    setGeometry(r.moveTo(x - truncated(r.getWidth()) / 2, r.top));
}

void CustomPanelItem::scriptSetYCenter(int y) {
    placeable(y, "ycenter");
    VSTGUI::CView* view = itemView();
    if (!view) return;
    view->invalid();
    VSTGUI::CRect r = view->getViewSize();
    setGeometry(r.moveTo(r.left, y - truncated(r.getHeight()) / 2));
}

void CustomPanelItem::scriptSetWidth(int width) {
    placeable(width, "width");
    VSTGUI::CView* view = itemView();
    if (!view) return;
    view->invalid();
    VSTGUI::CRect r = view->getViewSize();
    // The left edge stays where it is, so a new width also shifts the centre.
    setGeometry(r.setWidth(width));
}

void CustomPanelItem::scriptSetHeight(int height) {
    placeable(height, "height");
    VSTGUI::CView* view = itemView();
    if (!view) return;
    view->invalid();
    VSTGUI::CRect r = view->getViewSize();
    setGeometry(r.setHeight(height));
}

// Converts a horizontal position in the item's coordinates to those of the whole window frame. An
// item without a view returns the number unchanged.
int CustomPanelItem::scriptToFrameX(int x) {
    VSTGUI::CView* view = itemView();
    if (!view) return x;
    VSTGUI::CPoint p(x, 0);
    return truncated(view->localToFrame(p).x);
}

int CustomPanelItem::scriptToFrameY(int y) {
    VSTGUI::CView* view = itemView();
    if (!view) return y;
    VSTGUI::CPoint p(0, y);
    return truncated(view->localToFrame(p).y);
}

// ---- Actions ----------------------------------------------------------------------------------

void CustomPanelItem::simulateClick(int32_t button) {
    VSTGUI::CView* view = itemView();
    if (!view) return;
    Hold hold(view);
    // A script's click is not the user's.
    const VSTGUI::UserGesture::Pause notTheUser;
    const VSTGUI::CRect& r = view->getViewSize();
    VSTGUI::CPoint where(r.left + r.getWidth() / 2, r.top + r.getHeight() / 2);
    // The handlers take the point by reference and may change it, so the release gets a copy made
    // before the press.
    VSTGUI::CPoint up = where;
    view->onMouseDown(where, VSTGUI::CButtonState(button));
    view->onMouseUp(up, VSTGUI::CButtonState(button));
}

void CustomPanelItem::scriptClick() { simulateClick(VSTGUI::kLButton); }

void CustomPanelItem::scriptRightClick() { simulateClick(VSTGUI::kRButton); }

void CustomPanelItem::scriptSetModal() {
    // The frame is found through the owner's view and not the item's own, so an item without an
    // owner UI cannot become modal.
    VSTGUI::CView* owner = ownerUI ? ownerUI->getOwnerView() : nullptr;
    VSTGUI::CFrame* frame = owner ? owner->getFrame() : nullptr;
    VSTGUI::CView* view = itemView();
    if (frame && view) frame->setModalView(view);
}

void CustomPanelItem::scriptClearModal() {
    VSTGUI::CView* owner = ownerUI ? ownerUI->getOwnerView() : nullptr;
    if (VSTGUI::CFrame* frame = owner ? owner->getFrame() : nullptr) frame->setModalView(nullptr);
}

namespace {

// The item whose press or release callback is running within a user's gesture, or null. It is
// compared with an item's address and never followed.
thread_local const CustomPanelItem* gestureItem = nullptr;

const char* const kOpenFileTitle = "Vykor Engine";

// Whether a file (its real path) is a document the desktop's opener shows
// rather than runs: a regular file without any execute bit, of a document
// or media type (HTML, PDF, text, images, audio). A launcher (".desktop"),
// a script or a program a content package ships never reaches the opener,
// whatever the user's click.
bool isOpenableDocument(const std::string& file) {
    static const std::unordered_set<std::string> kDocumentTypes = {
        "html", "htm", "pdf", "txt", "md", "png", "jpg", "jpeg", "gif", "bmp", "webp",
        "wav", "aif", "aiff", "flac", "mp3", "ogg", "oga", "m4a"};
    struct stat info;
    // A path that cannot be examined is refused, and so are folders and devices, which are not
    // regular files.
    if (::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    if (info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) return false;
    // A file of more than one name may be one outside the folders (a hard
    // link leads out as a symbolic one would).
    if (info.st_nlink > 1) return false;
    const size_t slash = file.find_last_of('/');
    const size_t dot = file.find_last_of('.');
    // The last dot counts only if it lies in the file name: in /packs/v1.2/readme it belongs to a
    // folder, so the file has no type and is refused. Case does not matter, so GUIDE.PDF passes as
    // pdf.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
    return kDocumentTypes.count(Poco::toLower(file.substr(dot + 1))) != 0;
}

// What "openFile" may hand to the desktop's opener: an http or https
// address as given, or the real path of a document (isOpenableDocument)
// inside the folders; empty for anything else.
std::string openableTarget(const std::string& path, const std::vector<std::string>& folders) {
    // Control characters are refused before anything is parsed. Reading the bytes as unsigned
    // keeps those of UTF-8 letters, 0x80 and above, from looking like small negative numbers.
    for (unsigned char c : path)
        if (c < 0x20 || c == 0x7f) return {};
    std::string scheme;
    const size_t colon = path.find(':');
    // A leading slash marks a plain path, so /music/a:b.pdf has no scheme. Otherwise the text
    // before the first colon is taken as one, and HTTP is treated like http.
    if (colon != std::string::npos && path[0] != '/') scheme = Poco::toLower(path.substr(0, colon));
    if (scheme == "http" || scheme == "https") {
        try {
            const Poco::URI uri(path);
            // An address without a host is refused; a good one is returned exactly as given and
            // not in a rebuilt form.
            return uri.getHost().empty() ? std::string() : path;
        } catch (const Poco::Exception&) {
            return {};
        }
    }
    std::string file = path;
    if (scheme == "file") {
        try {
            file = Poco::URI(path).getPath();
        } catch (const Poco::Exception&) {
            return {};
        }
    } else if (!scheme.empty()) {
        return {};
    }
    // The resolved path is both tested and returned, so what the opener receives is the file that
    // was checked and not a link to it.
    const std::string real = CrossPlatformRealPathInside(file, folders);
    return !real.empty() && isOpenableDocument(real) ? real : std::string();
}

}  // namespace

// Remembers the item that was current and puts it back at the end, so one item's callback may set
// off another's. Outside a user gesture the current item is left as it is.
CustomPanelItem::GestureScope::GestureScope(const CustomPanelItem* item) noexcept : outer(gestureItem) {
    if (VSTGUI::UserGesture::isActive()) gestureItem = item;
}

CustomPanelItem::GestureScope::~GestureScope() { gestureItem = outer; }

const void* CustomPanelItem::alertSource() const {
    const AudioEffectX* effect = ownerUI ? ownerUI->getEffect() : nullptr;
    // A dynamic_cast to void pointer gives the address of the complete object, so the same effect
    // yields the same key whichever base class it is seen through.
    return effect ? dynamic_cast<const void*>(effect) : nullptr;
}

bool CustomPanelItem::isUserGestureOnItem() const {
    return gestureItem == this && VSTGUI::UserGesture::isActive();
}

// Two gates come before the opener: the call must come from a user's gesture on this very item,
// and the target must pass openableTarget. Each refusal shows an alert and ends the call.
void CustomPanelItem::scriptOpenFile(const std::string& path) {
    if (!isUserGestureOnItem()) {
        CrossPlatformAlert(kOpenFileTitle, "openFile: " + ServerInterface::urlForLog(path) +
                                               " was not opened: a script opens a file or address only in your "
                                               "click or key on its item.");
        return;
    }
    std::vector<std::string> folders;
    // If the owner's effect is not a VstPlugin the folder list stays empty; http and https
    // addresses do not depend on it.
    if (auto* plugin = dynamic_cast<VstPlugin*>(ownerUI ? ownerUI->getEffect() : nullptr))
        folders = plugin->getContentFolders();
    const std::string target = openableTarget(path, folders);
    if (target.empty()) {
        CrossPlatformAlert(kOpenFileTitle, "openFile: " + ServerInterface::urlForLog(path) +
                                               " was not opened: only http and https addresses and documents of "
                                               "the installation (HTML, PDF, text, images, audio) are; never a "
                                               "program, a script or a launcher.");
        return;
    }
    SystemOpenFile(target);
}

std::string CustomPanelItem::scriptGetClipboardText() {
    // The clipboard of the window the owner UI lies in, when it holds text;
    // else the text the last successful read gave (empty at first), kept per
    // instance so that one instance's scripts never see another's.
    duk_context* heap = getDuktapeContext();
    // An item that has no owner UI yet can still use the text kept in the heap that made it.
    if (!heap && madeIn) heap = madeIn->heap;
    VSTGUI::CView* owner = ownerUI ? ownerUI->getOwnerView() : nullptr;
    VSTGUI::CFrame* frame = owner ? owner->getFrame() : nullptr;
    // While the clipboard's owner answers, a call that may let waiting host
    // calls in does (its heap outlives it; nothing here is touched after
    // the read but the heap).
    auto letWaitersIn = [] { return DukglueExecBudget::letWaitersIn(); };
    if (VSTGUI::IDataPackage* clipboard = frame ? frame->getClipboard(letWaitersIn) : nullptr) {
        const void* bytes = nullptr;
        VSTGUI::IDataPackage::Type type = VSTGUI::IDataPackage::kError;
        // Only the first entry of the clipboard is read. With no entries the type keeps its error
        // value, so the result is not taken for text.
        const uint32_t size = clipboard->getCount() > 0 ? clipboard->getData(0, bytes, type) : 0;
        std::string text;
        const bool isText = type == VSTGUI::IDataPackage::kText && bytes;
        // The bytes belong to the clipboard object, so they are copied before it is released. That
        // release happens for text and other content alike; anything but text then falls through
        // to the remembered text.
        if (isText) text.assign(static_cast<const char*>(bytes), size);
        clipboard->forget();
        if (isText) {
            if (heap) ScriptMadeItems::clipboardText(heap) = text;
            return text;
        }
    }
    return heap ? ScriptMadeItems::clipboardText(heap) : std::string();
}

// Only starts the drag at the owner UI. Later moves of the left button are passed on by
// dispatchMouseMovedAction, and dispatchMouseUpAction makes the drop.
void CustomPanelItem::scriptStartDrag() {
    if (ownerUI) ownerUI->startItemDrag(this, itemView());
}

// ---- Registration -----------------------------------------------------------------------------

void registerScriptsForBaseFrontEndItems(duk_context* heap) {
    using Item = CustomPanelItem;
    // The value is offered both as a pair of methods and as a property; both forms run the same
    // functions, so neither calls the listener, unlike setValueAutomated.
    dukglue_register_method(heap, &Item::scriptGetValue, "getValue");
    dukglue_register_method(heap, &Item::scriptSetValue, "setValue");
    dukglue_register_property(heap, &Item::scriptGetValue, &Item::scriptSetValue, "value");
    dukglue_register_property(heap, &Item::scriptGetDefaultValue, &Item::scriptSetDefaultValue, "defaultValue");
    dukglue_register_property(heap, &Item::scriptGetAcceptDrop, &Item::scriptSetAcceptDrop, "acceptDrop");
    dukglue_register_property(heap, &Item::scriptGetWantIdle, &Item::scriptSetWantIdle, "wantIdle");
    dukglue_register_property(heap, &Item::scriptGetWantAutomationNotifications,
                              &Item::scriptSetWantAutomationNotifications, "wantAutomationNotifications");
    dukglue_register_property(heap, &Item::scriptGetAlpha, &Item::scriptSetAlpha, "alpha");
    dukglue_register_method(heap, &Item::scriptSetValueAutomated, "setValueAutomated");
    dukglue_register_property(heap, &Item::scriptGetWantChangesNotifications, &Item::scriptSetWantChangesNotifications,
                              "wantChangesNotifications");
    dukglue_register_property(heap, &Item::scriptGetVisible, &Item::scriptSetVisible, "visible");
    dukglue_register_property(heap, &Item::scriptGetMouseEnabled, &Item::scriptSetMouseEnabled, "mouseEnabled");
    dukglue_register_property(heap, &Item::scriptGetVstParameterOffset, &Item::scriptSetVstParameterOffset,
                              "vstParameterOffset");
    dukglue_register_property(heap, &Item::scriptGetVstParameter, &Item::scriptSetVstParameter, "vstParameter");
    dukglue_register_property(heap, &Item::scriptGetX, &Item::scriptSetX, "x");
    dukglue_register_property(heap, &Item::scriptGetY, &Item::scriptSetY, "y");
    dukglue_register_property(heap, &Item::scriptGetXCenter, &Item::scriptSetXCenter, "xcenter");
    dukglue_register_property(heap, &Item::scriptGetYCenter, &Item::scriptSetYCenter, "ycenter");
    dukglue_register_property(heap, &Item::scriptGetWidth, &Item::scriptSetWidth, "width");
    dukglue_register_property(heap, &Item::scriptGetHeight, &Item::scriptSetHeight, "height");
    dukglue_register_property(heap, &Item::scriptGetVariant, &Item::scriptSetVariant, "variant");
    dukglue_register_property(heap, &Item::scriptGetUserData, &Item::scriptSetUserData, "userData");
    dukglue_register_method(heap, &Item::scriptClick, "click");
    dukglue_register_method(heap, &Item::scriptRightClick, "rightClick");
    dukglue_register_method(heap, &Item::scriptSetModal, "setModal");
    dukglue_register_method(heap, &Item::scriptClearModal, "clearModal");
    dukglue_register_method(heap, &Item::scriptRefresh, "refresh");
    dukglue_register_method(heap, &Item::scriptOpenFile, "openFile");
    dukglue_register_method(heap, &Item::scriptGetClipboardText, "getClipboardText");
    dukglue_register_method(heap, &Item::scriptStartDrag, "startDrag");
    dukglue_register_method(heap, &Item::scriptToFrameX, "toFrameX");
    dukglue_register_method(heap, &Item::scriptToFrameY, "toFrameY");
    // The item classes follow here, each with the panel item (or its script
    // base) as its base class, in this order: "TextBox", "Panel",
    // "DropDown", "TabbedPanel", "Knob", "Fader", "Button", "KickButton",
    // "ScrollingPanel", "ParameterDisplayer", then the scripted UI. Each
    // class also adds its creator to the panel item factory
    // (customContainer.cpp), so that panel descriptions can make it.
    registerCustomEditableVectorBoxScripts(heap);
    registerCustomContainerScripts(heap);
    registerCustomDropDownMenuScripts(heap);
    registerCustomTabContainerScripts(heap);
    registerKnobScriptClass(heap);
    registerFaderScriptClass(heap);
    registerButtonScriptClasses(heap);
    registerCustomScrollingContainerScripts(heap);
    registerCustomParameterDisplayerScripts(heap);
    registerCustomPluginUIScripts(heap);
}

}  // namespace Corvane
