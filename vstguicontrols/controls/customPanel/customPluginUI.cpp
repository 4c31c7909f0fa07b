/*
 * Joins a tree of panel items to a plug-in: items are registered by name, and controls are bound
 * to parameter indices. A control's change enters through valueChanged and goes to the outer
 * listener, then to the other controls of that index; showParameterChange brings in changes from
 * the plug-in's side. Both end in followChange, which looks for other parameters that moved as a
 * result. Script callbacks may alter the registry and bindings at these points, so loops that run
 * them work on copies and recheck. Script events and item drags also run through this object.
 */
#include "vstguicontrols/controls/customPanel/customPluginUI.h"

#include "vstguicontrols/controls/fileSelector.h"

#include "patterns/CaughtFailure.h"
#include "platform/vst2/aeffectx.h"
#include "platform/vst2/audioeffectx.h"
#include "platform/vstgui/cframe.h"
#include "platform/vstgui/cnewfileselector.h"
#include "xplatform/CrossPlatform.h"

#include <Poco/Exception.h>
#include <Poco/Path.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cmath>
#include <memory>
#include <list>
#include <unordered_set>

using namespace VSTGUI;

namespace Corvane {

namespace {

// Keeps a view alive while a script callback of its item runs.
class ViewHold {
public:
    // Null is accepted and makes the hold do nothing, so callers can pass the view of an item
    // without testing it first.
    explicit ViewHold(CView* view) : view(view) {
        if (view) view->remember();
    }
    // This may give up the last reference and destroy the view, so neither the view nor its item
    // may be used once the hold has gone out of scope.
    ~ViewHold() {
        if (view) view->forget();
    }
    // A copy would call forget a second time for a single remember.
    ViewHold(const ViewHold&) = delete;
    ViewHold& operator=(const ViewHold&) = delete;

private:
    CView* view;
};

void logProblem(const std::string& text) { CrossPlatformLogMessage(text.c_str()); }

// Every script drag of the process gets an identity of its own, so a package
// of another UI, or of an earlier drag, never names an item here.
uint64_t newDragIdentity() {
    static std::atomic<uint64_t> last{0};
    // The increment comes before the read, so the first identity is 1. Zero is left free to mean
    // that no drag is running.
    return ++last;
}

}  // namespace

// The items destroyed while an event is being broadcast: they are not called.
struct CustomPluginUI::EventWatch {
    // These pointers are only compared, never followed, since the items behind them are already
    // gone.
    std::unordered_set<CustomPanelItem*> destroyed;
};

CustomPluginUI::CustomPluginUI(CControlListener* listener, AudioEffectX* effect)
    : CustomContainer(), effect(effect), outerListener(listener), dragPackage(new PanelItemDataPackage) {
    // The package points at its own identity field, so its content follows each write to that
    // field: startItemDrag and endItemDrag change what the package carries without building a new
    // one.
    dragPackage->data = &dragPackage->identity;
}

CustomPluginUI::~CustomPluginUI() {
    // Scripts holding the UI get an error from now on.
    if (scriptHeap && !dukglue_heap_failed(scriptHeap))
        dukglue_invalidate_object(scriptHeap, static_cast<CustomPanelItem*>(this));
    // A drop target held by a drag in progress would otherwise outlive the
    // UI it reports to.
    endItemDrag();
    // The children go first; each destroyed item leaves the registry itself.
    removeAll(true);
    // The UI may be registered under a name itself. Its entries must go before the loop below,
    // which would otherwise try to release the object being destroyed.
    eraseEntries(this);
    // What is left is only registered (modal items, items registered without
    // being shown) or lies in a panel outside the UI: each is released once,
    // by its parent or by the registry.
    while (!itemRegistry.empty()) {
        CustomPanelItem* item = itemRegistry.begin()->second;
        // Erasing before releasing makes each pass shrink the registry, so the loop ends even if
        // something else still holds the view and the release does not destroy it.
        eraseEntries(item);
        CView* view = item->itemView();
        if (!view) continue;
        if (auto* parent = dynamic_cast<CViewContainer*>(view->getParentView()))
            parent->removeView(view, true);
        else
            view->forget();
    }
    parameterControls.clear();
    bindingsOfControl.clear();
    // Releasing the items may have run callbacks, so drag state is cleared again. This has to come
    // before the package is released, because endItemDrag writes to it.
    endItemDrag();
    dragPackage->forget();
}

// ---- Parameters ----------------------------------------------------------------------------

int32_t CustomPluginUI::getVstParameterFromDescription(const picojson::value& description) {
    if (!description.is<picojson::object>() || !description.contains("parameter")) return -1;
    const picojson::value& p = description.get("parameter");
    // Only the low 32 bits count, read as a signed number: 4294967295 gives -1, the same as
    // unbound, and 5 stays 5.
    if (p.is<int64_t>()) return static_cast<int32_t>(static_cast<uint32_t>(p.get<int64_t>() & 0xffffffff));
    if (p.is<double>()) {
        const double d = p.get<double>();
        // A number stored as a double is taken only when it is whole and fits the result type: 3.0
        // gives 3, while 2.5 falls through to -1. The range is tested before the cast because
        // converting a double that does not fit is undefined.
        if (std::isfinite(d) && std::trunc(d) == d && d >= -2147483648.0 && d <= 2147483647.0)
            return static_cast<int32_t>(d);
    }
    return -1;
}

float CustomPluginUI::getDefaultParameterValue(int32_t index) {
    (void)index;
    return 0.f;
}

int32_t CustomPluginUI::getNumParameters() {
    // Zero without an effect makes every index fail the callers' range checks, which is what lets
    // refreshControls and changeCustomControlVstParam use the effect without testing it.
    return effect ? effect->getAeffect()->numParams : 0;
}

bool CustomPluginUI::isBound(int32_t index, CControl* control) const {
    auto range = parameterControls.equal_range(index);
    for (auto it = range.first; it != range.second; ++it)
        if (it->second == control) return true;
    return false;
}

void CustomPluginUI::bind(int32_t index, CControl* control) {
    control->setListener(this);
    // An index and control pair is stored at most once, though one control may be bound to several
    // indices. The multimap iterator is kept per control so that itemDestroyed can drop the
    // bindings without a search; it stays valid while other entries come and go.
    if (!isBound(index, control)) bindingsOfControl[control].push_back(parameterControls.emplace(index, control));
}

namespace {

// Erases `entry` of a multimap together with its place in `index`, which
// keeps the entries of each value of the multimap.
template <class Multimap, class Index>
void eraseIndexed(Multimap& map, Index& index, typename Multimap::iterator entry) {
    // The index is updated first because the lookup reads the entry's value and the list search
    // compares its iterator; after the map erase both would be invalid.
    auto found = index.find(entry->second);
    if (found != index.end()) {
        auto& list = found->second;
        list.erase(std::find(list.begin(), list.end(), entry));
        // No empty list is left behind, so an item or control found in the index has at least one
        // entry. unregisterControl relies on this when it dereferences the smallest one.
        if (list.empty()) index.erase(found);
    }
    map.erase(entry);
}

}  // namespace

void CustomPluginUI::unbind(Bindings::iterator binding) { eraseIndexed(parameterControls, bindingsOfControl, binding); }

std::vector<CControl*> CustomPluginUI::getBoundControls(int32_t index) const {
    std::vector<CControl*> controls;
    auto range = parameterControls.equal_range(index);
    for (auto it = range.first; it != range.second; ++it) controls.push_back(it->second);
    // A copy, so callers may run callbacks that bind or unbind while they walk it. The copied
    // pointers may go stale, which is why callers ask isBound before using one.
    return controls;
}

void CustomPluginUI::initMainPanel(const std::string& path, const picojson::value& description) {
    if (description.is<picojson::object>()) {
        if (description.contains("class") && description.get("class").is<std::string>())
            init(description, path, description.get("class").get<std::string>(), this);
        else
            logProblem("The main panel description needs its \"class\" as a string: nothing was built from it.");
    }
    // Binding happens even when no description was given: load passes a null value just to reach
    // this step for the items already registered. Items whose tag is outside the plug-in's
    // parameters stay unbound.
    const int32_t count = getNumParameters();
    for (const auto& entry : itemRegistry) {
        CControl* control = entry.second->itemControl();
        const int32_t tag = entry.second->getItemTag();
        if (control && tag >= 0 && tag < count) bind(tag, control);
    }
}

void CustomPluginUI::valueChanged(CControl* control) {
    if (!control) return;
    const int32_t index = control->getTag();
    const float value = control->getValue();
    // The value test is written as a negated range so that NaN, for which both comparisons are
    // false, is refused too.
    if (index < 0 || index >= getNumParameters() || !(value >= 0.f && value <= 1.f)) return;
    // While this count is raised, nested changes only mark that another look is needed. The
    // follow-up then runs once, after the listener and all sibling controls have the new value.
    ++followHeld;
    if (outerListener) outerListener->valueChanged(control);
    // The listener may have changed the bindings: only controls still bound
    // are set.
    for (CControl* other : getBoundControls(index))
        if (other != control && isBound(index, other)) other->setValue(value);
    --followHeld;
    // Recording what was just shown keeps a later followChange for another parameter from
    // reporting this one as changed again.
    noteRead(index);
    followChange(index);
}

void CustomPluginUI::controlBeginEdit(CControl* control) {
    if (outerListener) outerListener->controlBeginEdit(control);
}

void CustomPluginUI::controlEndEdit(CControl* control) {
    if (outerListener) outerListener->controlEndEdit(control);
}

void CustomPluginUI::setControlValue(int32_t index, float value) {
    // A callback may add or destroy controls: the controls bound now are
    // visited, each only while it is still bound.
    for (CControl* control : getBoundControls(index)) {
        if (!isBound(index, control)) continue;
        auto* item = dynamic_cast<CustomPanelItem*>(control);
        // setValue may run a script callback that releases the control. The hold keeps both the
        // control and the item found above usable until the automation callback has returned.
        ViewHold hold(control);
        control->setValue(value);
        if (item && item->wantsAutomationNotifications())
            item->callScriptCallback("whenAutomated", static_cast<double>(value));
    }
    noteRead(index);
}

// Needs a non-null effect; noteRead and followChange test for it before they call.
CustomPluginUI::ReadValue CustomPluginUI::readParameter(int32_t index) const {
    ReadValue read;
    read.value = effect->getParameter(index);
    // Well above what a plug-in writes as a display text or a unit.
    char text[64] = {};
    effect->getParameterDisplay(index, text);
    text[sizeof(text) - 1] = 0;
    char unit[64] = {};
    effect->getParameterLabel(index, unit);
    unit[sizeof(unit) - 1] = 0;
    // The line break keeps text and unit apart in the comparison: "1" with "0 ms" differs from
    // "10" with " ms", though both would join to the same characters.
    read.display = std::string(text) + '\n' + unit;
    return read;
}

void CustomPluginUI::noteRead(int32_t index) {
    if (effect && index >= 0) lastRead[index] = readParameter(index);
}

void CustomPluginUI::showParameterChange(int32_t index, float value) {
    setControlValue(index, value);
    followChange(index);
}

// Compares each bound parameter's current value and display text with the last reading and shows
// those that differ. The text matters because it can depend on another parameter: a value may stay
// at 0.5 while its display goes from 500 to 250. The changed index is skipped, its controls having
// been set by the caller.
void CustomPluginUI::followChange(int32_t changed) {
    if (!effect) return;
    // A call from inside a running round does not recurse; it asks the outer loop for one more
    // round.
    if (followHeld > 0) {
        followAgain = true;
        return;
    }
    ++followHeld;
    // A script that sets a parameter from every callback would have the UI
    // follow for good: a few rounds at most.
    for (int round = 0; round < 4; ++round) {
        followAgain = false;
        std::vector<int32_t> indices;
        // upper_bound jumps over the remaining controls of the same index, so keys 3, 3, 7 give 3
        // and 7. The indices are collected first because setControlValue may run callbacks that
        // change the bindings.
        for (auto it = parameterControls.begin(); it != parameterControls.end();
             it = parameterControls.upper_bound(it->first))
            indices.push_back(it->first);
        for (int32_t index : indices) {
            if (index == changed) continue;
            ReadValue read = readParameter(index);
            auto known = lastRead.find(index);
            if (known == lastRead.end()) {
                // A parameter seen for the first time has nothing to compare with, so its reading
                // is only stored and no control is set.
                lastRead[index] = std::move(read);
                continue;
            }
            const float was = known->second.value;
            // NaN never equals itself, so two NaN readings are matched explicitly; otherwise such
            // a parameter would count as changed in every round.
            const bool same = (was == read.value || (std::isnan(was) && std::isnan(read.value))) &&
                              known->second.display == read.display;
            // setControlValue stores a fresh reading when it finishes, so the next round reports
            // this parameter only if it moves again.
            if (!same) setControlValue(index, read.value);
        }
        if (!followAgain) break;
    }
    --followHeld;
}

void CustomPluginUI::refreshControls() {
    const int32_t count = getNumParameters();
    for (int32_t index = 0; index < count; ++index)
        if (parameterControls.count(index)) setControlValue(index, effect->getParameter(index));
}

void CustomPluginUI::changeCustomControlVstParam(CControl* control, int oldIndex, int newIndex) {
    if (!control) return;
    if (oldIndex >= 0) {
        auto range = parameterControls.equal_range(oldIndex);
        for (auto it = range.first; it != range.second; ++it)
            if (it->second == control) {
                // Unbinding invalidates the iterator, so the loop must stop here; a pair occurs
                // only once, so nothing is missed.
                unbind(it);
                break;
            }
    }
    // A new index outside the plug-in's parameters leaves the control without a binding for either
    // index and its value untouched.
    if (newIndex < 0 || newIndex >= getNumParameters()) return;
    bind(newIndex, control);
    control->setValue(effect->getParameter(newIndex));
    noteRead(newIndex);
}

// ---- Registry ------------------------------------------------------------------------------

void CustomPluginUI::registerControl(const std::string& itemName, CustomPanelItem* item) {
    if (!item) return;
    // Many items may share a name: the item's own entries are searched.
    std::vector<Registry::iterator>& entries = entriesOfItem[item];
    for (Registry::iterator entry : entries)
        if (entry->first == itemName) return;
    entries.push_back(itemRegistry.emplace(itemName, item));
}

void CustomPluginUI::unregisterControl(CustomPanelItem* item) {
    auto found = entriesOfItem.find(item);
    if (found == entriesOfItem.end()) return;
    // The first entry in registry order: an item has one entry per name.
    auto first = std::min_element(found->second.begin(), found->second.end(),
                                  [](Registry::iterator a, Registry::iterator b) { return a->first < b->first; });
    eraseEntry(*first);
}

void CustomPluginUI::unregisterControls(const std::string& itemName) {
    auto range = itemRegistry.equal_range(itemName);
    // The iterator moves on before the entry it pointed to is erased.
    for (auto it = range.first; it != range.second;) eraseEntry(it++);
}

void CustomPluginUI::eraseEntry(Registry::iterator entry) { eraseIndexed(itemRegistry, entriesOfItem, entry); }

void CustomPluginUI::eraseEntries(CustomPanelItem* item) {
    auto found = entriesOfItem.find(item);
    if (found == entriesOfItem.end()) return;
    for (Registry::iterator entry : found->second) itemRegistry.erase(entry);
    entriesOfItem.erase(found);
}

std::vector<CustomPanelItem*> CustomPluginUI::findControls(const std::string& itemName) const {
    std::vector<CustomPanelItem*> items;
    auto range = itemRegistry.equal_range(itemName);
    for (auto it = range.first; it != range.second; ++it) items.push_back(it->second);
    return items;
}

// Runs while the item is being destroyed, so the pointers serve only as keys and nothing is called
// on them. Control is null for an item that is not a toolkit control. Afterwards the registry, the
// bindings, running broadcasts and the current drag no longer lead to the item.
void CustomPluginUI::itemDestroyed(CustomPanelItem* item, CControl* control) {
    eraseEntries(item);
    if (control) {
        auto found = bindingsOfControl.find(control);
        if (found != bindingsOfControl.end()) {
            for (Bindings::iterator binding : found->second) parameterControls.erase(binding);
            bindingsOfControl.erase(found);
        }
    }
    for (EventWatch* watch : eventWatches) watch->destroyed.insert(item);
    if (itemBeingDragged == item) endItemDrag();
}

// ---- Events and dialogs ---------------------------------------------------------------------

void CustomPluginUI::callEvent(CustomPanelItem* item, const std::string& method) {
    ViewHold hold(item->itemView());
    item->callScriptCallback(method.c_str());
}

void CustomPluginUI::scriptNotifyEvent(const std::string& method) {
    std::vector<CustomPanelItem*> items;
    items.reserve(itemRegistry.size());
    // The calls work from this snapshot, so items registered by a callback do not hear the current
    // event. An item with two names is listed twice and hears it twice.
    for (const auto& entry : itemRegistry) items.push_back(entry.second);
    EventWatch watch;
    // The watch is a local variable, so its pointer must leave the list on the way out, including
    // when a callback throws. Nested broadcasts each add their own, and itemDestroyed marks the
    // item in all of them.
    eventWatches.push_back(&watch);
    try {
        for (CustomPanelItem* item : items)
            if (!watch.destroyed.count(item)) callEvent(item, method);
        callEvent(this, method);
    } catch (...) {
        eventWatches.erase(std::find(eventWatches.begin(), eventWatches.end(), &watch));
        throw;
    }
    eventWatches.erase(std::find(eventWatches.begin(), eventWatches.end(), &watch));
}

std::vector<std::string> CustomPluginUI::scriptShowFileSelector(const std::string& title, const std::string& path,
                                                                int style, const std::vector<std::string>& types,
                                                                bool allowMultiple) {
    if (style < CNewFileSelector::kSelectFile || style > CNewFileSelector::kSelectDirectory) return {};
    CFrame* frame = getFrame();
    if (!frame) return {};
    // A list keeps its elements in place as it grows, so the pointers collected beside it stay
    // valid; a growing vector would move them.
    std::list<VstFileType> records;
    std::vector<const VstFileType*> pointers;
    // Types come as pairs of description and extension. An unpaired last string is ignored: five
    // strings give two types.
    for (std::size_t i = 0; i + 1 < types.size(); i += 2) {
        const std::string& extension = types[i + 1];
        // The bare extension, whether it was written with its dot or not.
        const std::string bare = !extension.empty() && extension[0] == '.' ? extension.substr(1) : extension;
        records.emplace_back(types[i].c_str(), extension.c_str(), bare.c_str(), bare.c_str(), bare.c_str(),
                             bare.c_str());
        pointers.push_back(&records.back());
    }
    std::unique_ptr<FileSelector> selector;
    try {
        selector = std::make_unique<FileSelector>(frame, static_cast<CNewFileSelector::Style>(style), pointers,
                                                  allowMultiple);
        selector->run(title.c_str(), path.c_str(), false);
    } catch (...) {
        logCaughtFailure("Choosing files");
        return std::vector<std::string>();  // a failed choice chose nothing
    }
    return selector ? selector->selectedFiles : std::vector<std::string>();
}

// ---- Loading -------------------------------------------------------------------------------

bool CustomPluginUI::canMergePropertyFile(const std::string& baseName) { return baseName != "pc"; }

void CustomPluginUI::load(const std::string& path) {
    // Set before the properties are merged, because that step is given this UI to work with.
    setOwnerUI(this);
    const Poco::Path folder = GuiProperties::extractZipToPath(path);
    const std::string resolved = folder.toString();
    if (resolved.empty()) return;
    GuiProperties::loadCustomFonts(folder);
    try {
        GuiProperties::instance().mergeProperties(resolved, true, this);
    } catch (const Poco::Exception& e) {
        // Loading goes on after this failure, so items registered before it still get their
        // parameter bindings below.
        logProblem("The skin " + path + " was not loaded: " + e.displayText());
    }
    initMainPanel(resolved, picojson::value());
}

// ---- Script drags ----------------------------------------------------------------------------

void CustomPluginUI::startItemDrag(CustomPanelItem* item, CView* view) {
    itemBeingDragged = item;
    dragView = view;
    // The new identity makes any package content copied from an earlier drag stop matching in
    // itemOfDragPackage.
    dragPackage->identity = newDragIdentity();
}

void CustomPluginUI::endItemDrag() {
    itemBeingDragged = nullptr;
    dragView = nullptr;
    dragPackage->identity = 0;
    setCurrentTarget(nullptr);
}

// Recognises a drag by the identity inside the package, not by the package's address. One binary
// entry of exactly eight bytes is required, so a foreign drag gives null.
CustomPanelItem* CustomPluginUI::itemOfDragPackage(const IDataPackage* package) const {
    if (!package || !dragView || package->getCount() != 1) return nullptr;
    const void* bytes = nullptr;
    IDataPackage::Type type = IDataPackage::kError;
    if (package->getData(0, bytes, type) != sizeof(uint64_t) || type != IDataPackage::kBinary || !bytes)
        return nullptr;
    uint64_t identity = 0;
    // Copied byte by byte because the package does not promise that its bytes are aligned for a
    // 64-bit read.
    std::memcpy(&identity, bytes, sizeof identity);
    return identity != 0 && identity == dragPackage->identity ? itemBeingDragged : nullptr;
}

void CustomPluginUI::trackItemDrag(const CPoint& where) {
    if (!dragView) return;
    CPoint point = where;
    sendMouseMoveToTarget(dragView, point, dragPackage);
}

void CustomPluginUI::dropDraggedItem(const CPoint& where) {
    if (!dragView) return;
    // Remembered so the end can tell whether this drag is still the current one. If the drop of
    // drag 7 starts drag 8 in a callback, the identities differ and drag 8 is left running.
    const uint64_t identity = dragPackage->identity;
    // The last target hears no leave.
    setCurrentTarget(nullptr);
    CPoint point = where;
    CView* view = DropTargetTracker::getViewAt(dragView, point);
    // Every view from the one under the pointer outward is offered the drop
    // until one takes it; panel items take it whether or not they accept
    // drags over them. The chain is held: a callback may release views.
    std::vector<CView*> chain;
    for (; view; view = view->getParentView()) chain.push_back(view);
    // The whole chain is held before the first onDrop, since a callback may release a parent that
    // is still to be offered the drop.
    for (CView* v : chain) v->remember();
    for (CView* v : chain)
        if (v->onDrop(dragPackage, point)) break;
    for (CView* v : chain) v->forget();
    // A callback may have started another drag: that one goes on.
    if (dragPackage->identity == identity) endItemDrag();
}

// ---- Script members ----------------------------------------------------------------------------

void registerCustomPluginUIScripts(duk_context* heap) {
    using UI = CustomPluginUI;
    // Gives the UI the container's script members as well; the methods below are added on top of
    // those.
    dukglue_set_base_class<CustomContainer, UI>(heap);
    dukglue_register_method(heap, &UI::scriptNotifyEvent, "notifyEvent");
    dukglue_register_method(heap, &UI::refreshControls, "refreshControls");
    dukglue_register_method(heap, &UI::findControls, "getControls");
    dukglue_register_method(heap, &UI::scriptShowFileSelector, "showFileSelector");
}

}  // namespace Corvane
