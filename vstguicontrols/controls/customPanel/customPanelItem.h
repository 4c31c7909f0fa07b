#pragma once
// The common base of every scripted panel item: a named view of the toolkit
// (its other half, a control or a container, comes from the class built on
// it), bound to at most one host parameter, owned by one scripted UI
// (PanelItemOwner) and mirrored by one script object in that UI's heap.
//
// Scripts reach an item through the members that
// registerScriptsForBaseFrontEndItems puts on the prototype every item
// class inherits, and the item calls back into the scripts through functions
// they store on its script object ("whenClick", "whenIdle", ...). A callback
// that is missing, not callable or throws is dropped without a word; the
// native side goes on as if it had returned.
//
// Lifetime: an item belongs to native code, never to the script heap. Its
// container (or its owner UI) releases it; an item that a script constructor
// made and that was never handed to a container (init) is released when the
// heap it was made in goes. A destroyed item leaves no binding and no
// registry entry behind, and its script objects raise a script error from
// then on. Items are toolkit views: release them with forget(), so that
// native code running a callback can hold the item until it is done.
//
// Threads: the UI context only.

#include "vstguicontrols/dragable.h"
#include "vstguicontrols/namedObject.h"

#include "platform/dukglue/dukglue.h"
#include "platform/vstgui/cbuttonstate.h"
#include "platform/vstgui/crect.h"
#include "platform/vstgui/usergesture.h"
#include "xplatform/AlertSink.h"

#include <picojson.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <tuple>
#include <utility>

namespace VSTGUI {
class CControl;
class CView;
}  // namespace VSTGUI

namespace Corvane {

class PanelItemOwner;
struct HeapItemRecord;

// A script number that must be finite: NaN or an infinity raises a script
// TypeError before the native member runs, so it never reaches a control or
// the host.
struct FiniteNumber {
    double value = 0;
};

class CustomPanelItem : public Named, public IDropable {
public:
    // Every mouse button the dispatchers look at; modifier keys and the
    // double-click flag are not buttons.
    static constexpr int32_t kAllMouseButtons =
        VSTGUI::kLButton | VSTGUI::kMButton | VSTGUI::kRButton | VSTGUI::kButton4 | VSTGUI::kButton5;

    // The parameter goes to `tag`; `vstParameter` stays -1 until init.
    explicit CustomPanelItem(const std::string& name = std::string(), int32_t parameter = -1);
    // Leaves the owner UI and the heaps (releaseFromOwner) unless the class
    // built on it did so already.
    ~CustomPanelItem() override;
    CustomPanelItem(const CustomPanelItem&) = delete;
    CustomPanelItem& operator=(const CustomPanelItem&) = delete;

    // The base part of every item's init: name and owner UI; without a tag
    // yet, the parameter of the description; one registry entry; the offset
    // back to 0 and both want flags back to their defaults. Marks the item
    // as handed over to native code (a container, the UI). Returns the view
    // the caller is to add to its container: none here.
    virtual VSTGUI::CView* init(const picojson::value& description, const std::string& path, const std::string& name,
                                PanelItemOwner* ui);
    // Whether the item counts as a drop target for script drags.
    bool acceptDrop() const override { return acceptDropFlag; }
    // Redraws the item ("refresh").
    virtual void scriptRefresh();

    // The view half and the control half of the item (null when it has none).
    virtual VSTGUI::CView* itemView();
    virtual VSTGUI::CControl* itemControl();

    // The owner UI's heap; null without owner UI or heap.
    duk_context* getDuktapeContext() const;
    CustomPanelItem* getItemBeingDragged() const;
    PanelItemOwner* getOwnerUI() const { return ownerUI; }

    int32_t getItemTag() const { return tag; }
    int32_t getVstParameter() const { return vstParameter; }
    bool wantsAutomationNotifications() const { return wantAutomationNotifications; }
    bool wantsChangesNotifications() const { return wantChangesNotifications; }
    const std::string& getVariant() const { return variant; }

    // Mouse and idle events that the item classes hand to their scripts;
    // each answers whether the event counts as handled. `where` is in the
    // coordinates of the item's parent.
    bool dispatchMouseDownAction(const VSTGUI::CButtonState& buttons, const VSTGUI::CPoint& where);
    bool dispatchMouseMovedAction(const VSTGUI::CButtonState& buttons, const VSTGUI::CPoint& where);
    bool dispatchMouseUpAction(const VSTGUI::CButtonState& buttons, const VSTGUI::CPoint& where);
    bool dispatchIdleAction();
    // Calls the script method `method` with one string argument, under the
    // callback rules. True when the item took it: the method exists, did
    // not throw and did not answer false (a script refuses what it is handed
    // by returning false, having told the user why).
    bool dispatchCustomAction(const std::string& method, const std::string& argument);
    // Whether the item's script object has a callable property `method`
    // (false without owner UI or heap).
    bool hasScriptFunction(const std::string& method);

    // While it lives, and the user's own press, release or key is being
    // handed to the views (VSTGUI::UserGesture), the item counts as the one
    // the user acts on: its "openFile" then acts. The item classes open one
    // where they handle the user's presses, releases and keys (the mouse
    // dispatchers above open their own).
    class GestureScope {
    public:
        explicit GestureScope(const CustomPanelItem* item) noexcept;
        ~GestureScope();
        GestureScope(const GestureScope&) = delete;
        GestureScope& operator=(const GestureScope&) = delete;

    private:
        const CustomPanelItem* outer;
    };
    // Whether the user acts on this item now (see GestureScope).
    bool isUserGestureOnItem() const;
    // The script depth of a callback this item runs now when it is the
    // user's own act (isUserGestureOnItem), else -1 (no act).
    int usersOwnActDepth() const { return isUserGestureOnItem() ? dukglue_script_depth() + 1 : -1; }
    // The plug-in instance whose alerts the item's callbacks raise (see
    // Corvane::AlertSourceScope); null without owner UI.
    const void* alertSource() const;

    // Calls the script callback `name` of this item with the arguments
    // (values that cross into scripts: numbers, strings, items), under the
    // callback rules: nothing without owner UI or heap, every failure
    // dropped, the result ignored. While the user acts on this item, the
    // callback is the user's own act (VSTGUI::UserGesture::Act).
    template <class... A>
    void callScriptCallback(const char* name, const A&... args) {
        duk_context* heap = getDuktapeContext();
        if (!heap || dukglue_heap_failed(heap)) return;
        const VSTGUI::UserGesture::Act act(usersOwnActDepth());
        const Corvane::AlertSourceScope alerts(alertSource());
        std::tuple<const A&...> packed(args...);
        auto body = [this, name, &packed](duk_context* c) {
            using namespace dukglue::detail;
            duk_require_stack(c, static_cast<duk_idx_t>(sizeof...(A)) + 4);
            DukType<CustomPanelItem*>::push(c, this);
            duk_get_prop_string(c, -1, name);
            // A missing callback is the common case: no error to make.
            if (duk_is_callable(c, -1)) {
                duk_dup(c, -2);
                pushArguments<A...>(c, packed, std::index_sequence_for<A...>{});
                duk_call_method(c, static_cast<duk_idx_t>(sizeof...(A)));
            }
            duk_pop_2(c);
        };
        std::string dropped;
        const DukglueScriptName scriptName(name);
        (void)dukglue::detail::protectedCall(heap, body, dropped);
    }

    // ---- Script members ------------------------------------------------------------------
    double scriptGetValue();
    void scriptSetValue(FiniteNumber value);
    double scriptGetDefaultValue();
    void scriptSetDefaultValue(FiniteNumber value);
    bool scriptGetAcceptDrop() { return acceptDropFlag; }
    void scriptSetAcceptDrop(bool accept) { acceptDropFlag = accept; }
    bool scriptGetWantIdle();
    void scriptSetWantIdle(bool want);
    bool scriptGetWantAutomationNotifications() { return wantAutomationNotifications; }
    void scriptSetWantAutomationNotifications(bool want) { wantAutomationNotifications = want; }
    double scriptGetAlpha();
    void scriptSetAlpha(FiniteNumber alpha);
    void scriptSetValueAutomated(FiniteNumber value);
    bool scriptGetWantChangesNotifications() { return wantChangesNotifications; }
    void scriptSetWantChangesNotifications(bool want) { wantChangesNotifications = want; }
    bool scriptGetVisible();
    void scriptSetVisible(bool visible);
    bool scriptGetMouseEnabled();
    void scriptSetMouseEnabled(bool enabled);
    int scriptGetVstParameterOffset() { return tag - vstParameter; }
    void scriptSetVstParameterOffset(int offset);
    int scriptGetVstParameter() { return vstParameter; }
    void scriptSetVstParameter(int parameter);
    int scriptGetX();
    void scriptSetX(int x);
    int scriptGetY();
    void scriptSetY(int y);
    int scriptGetXCenter();
    void scriptSetXCenter(int x);
    int scriptGetYCenter();
    void scriptSetYCenter(int y);
    int scriptGetWidth();
    void scriptSetWidth(int width);
    int scriptGetHeight();
    void scriptSetHeight(int height);
    std::string scriptGetVariant() { return variant; }
    void scriptSetVariant(const std::string& value);
    int scriptGetUserData() { return userData; }
    void scriptSetUserData(int value) { userData = value; }
    void scriptClick();
    void scriptRightClick();
    void scriptSetModal();
    void scriptClearModal();
    // Hands an http or https address, or a file or folder inside the
    // content folders of the owner UI's plug-in (Corvane::VstPlugin::
    // getContentFolders, as an absolute path or a "file" location), to the
    // desktop's opener as its one argument (SystemOpenFile), and only while
    // the user acts on this item (isUserGestureOnItem); never a file of
    // more than one name (a hard link). Anything else does nothing but an
    // alert saying why (which the log keeps).
    void scriptOpenFile(const std::string& path);
    std::string scriptGetClipboardText();
    void scriptStartDrag();
    int scriptToFrameX(int x);
    int scriptToFrameY(int y);

protected:
    // Leaves the owner UI (its bindings and registry entries, a drag of the
    // item) and the heaps the item crossed into (its script objects are
    // invalidated), once. Classes built on the item call it at the start of
    // their destructor, while the whole object is intact; `control` is the
    // item's control half (compared only).
    void releaseFromOwner(VSTGUI::CControl* control) noexcept;
    // Links the item to its owner UI without init (no registry entry, no
    // parameter): for the scripted UI, which owns itself.
    void setOwnerUI(PanelItemOwner* ui);

    int32_t tag = -1;
    int32_t vstParameter = -1;
    bool wantAutomationNotifications = false;
    bool wantChangesNotifications = true;
    bool acceptDropFlag = false;
    PanelItemOwner* ownerUI = nullptr;
    std::string variant;
    int32_t userData = 0;

private:
    friend struct ScriptMadeItems;
    friend struct HeapItemRecord;

    // A left or right click at the centre of the view: its press handler,
    // then its release handler, whatever the first answered.
    void simulateClick(int32_t button);
    // Moves or resizes the view's rectangle (in its parent's coordinates).
    void setGeometry(const VSTGUI::CRect& rect);
    // Rebinds the control to the tag.
    void retag(int32_t newTag);

    // The owner UI is this item itself (the scripted UI is an item too).
    bool ownerIsSelf = false;
    // The record of the heap a script constructor made the item in (null:
    // none, or the heap is gone).
    HeapItemRecord* madeIn = nullptr;
    // Handed to native code (init ran): the heap no longer releases it.
    bool handedOver = false;
    bool released = false;
};

// Registers every panel item class with a heap: the members of all items on
// the prototype of CustomPanelItem, then the item classes. Throws
// DukglueError when the heap refuses a registration.
void registerScriptsForBaseFrontEndItems(duk_context* heap);

// Each heap's record of the items its script constructors made (kept in the
// heap itself, so it goes with the heap): the items still in it that native
// code never took over (no init, no parent view, no owner UI) are released
// when the heap goes; the others only forget the heap.
struct ScriptMadeItems {
    // A new item made by a constructor call running in `heap`.
    static void add(duk_context* heap, CustomPanelItem* item);
    // The item leaves its heap's record (it is being destroyed).
    static void remove(CustomPanelItem* item) noexcept;
    // How many items made in that heap are alive.
    static size_t count(duk_context* heap);
    // The text "getClipboardText" falls back on, one per heap and so per
    // plug-in instance.
    static std::string& clipboardText(duk_context* heap);
};

namespace detail {

// A script constructor `name`: new name(args...) makes a T (an item class)
// with those arguments, whose script object is the new object; the heap's
// record keeps the item until native code takes it over or the heap goes.
template <class T, class... A>
struct ItemConstructor {
    static duk_ret_t call(duk_context* ctx) {
        using namespace dukglue::detail;
        return guarded(ctx, [ctx]() -> duk_ret_t {
            if (!duk_is_constructor_call(ctx)) notConstructCall(ctx);
            auto args = readArguments<A...>(ctx, std::index_sequence_for<A...>{});
            T* object = std::apply([](auto&... a) { return new T(std::move(a)...); }, args);
            try {
                ScriptMadeItems::add(ctx, object);
                duk_push_this(ctx);
                bindNewObject(ctx, -1, nativeRef(object));
                duk_pop(ctx);
            } catch (...) {
                ScriptMadeItems::remove(object);
                object->forget();
                throw;
            }
            return 0;
        });
    }
};

}  // namespace detail

// Registers the global constructor `name` of item class T (a toolkit view
// built on CustomPanelItem) taking arguments A.
template <class T, class... A>
void registerItemConstructor(duk_context* heap, const char* name) {
    using namespace dukglue::detail;
    protectedRun(heap, [name](duk_context* c) {
        pushFunction(c, &detail::ItemConstructor<T, A...>::call, static_cast<duk_idx_t>(sizeof...(A)), nullptr, 0,
                     name);
        duk_push_literal(c, "prototype");
        pushPrototype(c, classOf<T>());
        duk_def_prop(c, -3, DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_FORCE);
        duk_put_global_string(c, name);
    });
}

}  // namespace Corvane

namespace dukglue {
namespace detail {

template <>
struct DukType<Corvane::FiniteNumber> {
    static Corvane::FiniteNumber read(duk_context* ctx, duk_idx_t idx, const Site& site) {
        if (!duk_is_number(ctx, idx)) valueTypeError(ctx, idx, site, "a number");
        const double v = duk_get_number(ctx, idx);
        if (!std::isfinite(v)) valueTypeError(ctx, idx, site, "a finite number");
        return Corvane::FiniteNumber{v};
    }
};

}  // namespace detail
}  // namespace dukglue
