/*
 * Builds a tabbed panel from skin values and a picojson description, and lets Duktape scripts
 * change it afterwards. init sets look and bounds, then buildTabs turns description elements into
 * tabs and asks for tab 0. Script additions pass checkJoinable first, then registerItem, and only
 * then change the panel. The tab list and a process-wide set of tab views must change together:
 * appendTab adds to both, while dropShownTab and the destructor take entries out of the set.
 */
#include "vstguicontrols/controls/tabContainer/customTabContainer.h"

#include "vstguicontrols/controls/customPanel/customPluginUI.h"
#include "vstguicontrols/controls/scrollingContainer/panelDescription.h"
#include "vstguicontrols/guiProperties.h"

#include "platform/vstgui/cbitmap.h"
#include "xplatform/CrossPlatform.h"

#include <Poco/Exception.h>

#include <algorithm>
#include <stdexcept>
#include <unordered_set>

using namespace VSTGUI;

namespace Corvane {

namespace {

// Every view that is a tab of a tabbed panel now (UI context only).
std::unordered_set<const CView*>& heldTabs() {
    // Function-local, so the set is constructed on first use and does not depend on the
    // initialization order of other statics.
    static std::unordered_set<const CView*> views;
    return views;
}

}  // namespace

bool CustomTabContainer::isTabOfAnyPanel(const CView* view) { return view && heldTabs().count(view) != 0; }

// Only the set entries go here; the base destructor runs afterwards and still needs the list to
// release the tabs. A pointer left in the set would make a later view allocated at the same
// address look like a tab.
CustomTabContainer::~CustomTabContainer() {
    for (CView* tab : tabs) heldTabs().erase(tab);
}

// Takes over the caller's reference without adding one. It neither checks for duplicates nor shows
// the tab, so script callers run checkJoinable beforehand.
void CustomTabContainer::appendTab(CView* view) {
    tabs.push_back(view);
    heldTabs().insert(view);
}

// The one-by-one rectangle only holds until init computes the real bounds.
CustomTabContainer::CustomTabContainer() : CustomPanelItemControl(std::string(), -1, CRect(0, 0, 1, 1)) {}

CustomTabContainer::CustomTabContainer(const std::string& itemName)
    : CustomPanelItemControl(itemName, -1, CRect(0, 0, 1, 1)) {}

void CustomTabContainer::reportDescriptionProblem(const std::string& problem) {
    descriptionProblems.push_back(problem);
    const std::string line = "TabbedPanel \"" + name + "\": " + problem;
    CrossPlatformLogMessage(line.c_str());
}

PanelItemFactory& CustomTabContainer::getFactory() { return getGlobalPanelItemFactory(); }

CView* CustomTabContainer::init(const picojson::value& description, const std::string& path,
                                const std::string& itemName, PanelItemOwner* ui) {
    using namespace PanelDescription;
    // Problems accumulate per run, so the list describes the latest init only.
    descriptionProblems.clear();
    CustomPanelItem::init(description, path, itemName, ui);
    setBackgroundColor(Named::get<CColor>("backgroundColor", GuiProperties::getDefaultValue<CColor>()));
    CRect size = getViewSize();
    // A background bitmap overrides the "size" key: a 300 by 200 bitmap makes the panel 300 by 200
    // whatever "size" says. With neither key the extent is 0 by 0.
    if (CBitmap* bitmap = Named::get<CBitmap*>("backgroundBitmap", nullptr)) {
        setBackground(bitmap);
        size.right = size.left + bitmap->getWidth();
        size.bottom = size.top + bitmap->getHeight();
    } else {
        const CPoint extent = Named::get<CPoint>("size", CPoint(0, 0));
        size.right = size.left + extent.x;
        size.bottom = size.top + extent.y;
    }
    // moveTo keeps width and height, so a 300 by 200 panel at position (10, 20) ends up as (10,
    // 20, 310, 220).
    const CPoint position = Named::get<CPoint>("position", CPoint(0, 0));
    size.moveTo(position.x, position.y);
    setViewSize(size, false);
    // A null description is accepted silently and leaves a panel built from the skin alone. Other
    // non-objects are reported, but the panel is still returned.
    if (!description.is<picojson::object>()) {
        if (!description.is<picojson::null>())
            reportDescriptionProblem(std::string("the description must be an object, not ") + typeName(description));
    } else {
        // Assets are loaded before the items, so the tabs' own init runs after them.
        loadAssets(description, [this](const std::string& p) { reportDescriptionProblem(p); });
        if (description.contains("items")) {
            const picojson::value& items = description.get("items");
            if (!items.is<picojson::array>())
                reportDescriptionProblem(std::string("\"items\" must be an array, not ") + typeName(items));
            else
                buildTabs(items.get<picojson::array>(), path, ui);
        }
    }
    // Mode 0 leaves tab sizes alone when tabs are switched or the panel is resized.
    sizingMode = 0;
    setMouseableArea(getViewSize());
    return this;
}

// A bad element is reported and skipped while the rest are still built, so tab indexes can differ
// from element indexes: if element 1 of three is bad, element 2 becomes tab 1.
void CustomTabContainer::buildTabs(const picojson::array& items, const std::string& path, PanelItemOwner* ui) {
    using namespace PanelDescription;
    // An owner that is a CustomContainer supplies its own factory; a null or different owner makes
    // the cast null and falls back to getFactory.
    auto* uiPanel = dynamic_cast<CustomContainer*>(ui);
    PanelItemFactory& factory = uiPanel ? uiPanel->getFactory() : getFactory();
    for (std::size_t index = 0; index < items.size(); ++index) {
        const picojson::value& element = items[index];
        const std::string where = "item " + std::to_string(index) + ": ";
        if (!element.is<picojson::object>()) {
            reportDescriptionProblem(where + "must be an object, not " + typeName(element));
            continue;
        }
        if (!element.contains("type") || !element.get("type").is<std::string>()) {
            reportDescriptionProblem(where + "\"type\" must be a string" +
                                     (element.contains("type") ? std::string(", not ") + typeName(element.get("type"))
                                                               : std::string(" and is missing")));
            continue;
        }
        std::string problem, className;
        // Tests the key's presence, not its text, so an explicitly empty "class" gets no generated
        // name.
        const bool hasClass = element.contains("class");
        optionalString(element, "class", className, problem);
        int32_t x = 0, y = 0;
        // Stops at the first problem, so an element yields one message at most.
        for (const char* key : {"x", "y"})
            if (problem.empty() && element.contains(key) && !readInt32(element.get(key), key[0] == 'x' ? x : y))
                problem = std::string("\"") + key + "\" must be an integer, not " + typeName(element.get(key));
        if (!problem.empty()) {
            reportDescriptionProblem(where + problem);
            continue;
        }
        const std::string& type = element.get("type").get<std::string>();
        CustomPanelItem* child = factory.create(type);
        if (!child) {
            reportDescriptionProblem(where + "no item class \"" + type + "\"");
            continue;
        }
        // The tabs are not children yet: on a fresh panel every unnamed
        // element takes the suffix 1.
        if (!hasClass && !name.empty()) className = name + "." + std::to_string(getNbViews() + 1);
        CView* view = child->init(element, path, className, ui);
        if (!view) {
            // Without a view from init the element never becomes a tab, so the reference the list
            // would have taken over is released here.
            if (CView* own = child->itemView()) own->forget();
            continue;
        }
        appendTab(view);
        // Both keys are needed; one alone leaves the tab where its init put it. A 50 by 30 tab
        // with x 10 and y 20 becomes (10, 20, 60, 50).
        if (element.contains("x") && element.contains("y")) {
            CRect r = view->getViewSize();
            r.moveTo(x, y);
            view->setViewSize(r, true);
            view->setMouseableArea(r);
        }
    }
    // Ignored when no tab was built; before the panel is attached the choice is only remembered,
    // and attached() shows it.
    setActiveTab(0);
}

// Prefers the panel's own owner, then the nearest CustomPluginUI up the parent chain. The result
// is not stored, so a later call can find another one.
PanelItemOwner* CustomTabContainer::findOwnerUI() {
    if (ownerUI) return ownerUI;
    for (CView* p = getParentView(); p; p = p->getParentView())
        if (auto* ui = dynamic_cast<CustomPluginUI*>(p)) return ui;
    return nullptr;
}

CView* CustomTabContainer::registerItem(CustomPanelItem* item) {
    if (!item) return nullptr;
    // An item that already has an owner is not initialized again. The empty object stands for a
    // description without keys; if no UI is found, init is not run at all.
    if (!item->getOwnerUI())
        if (PanelItemOwner* ui = findOwnerUI())
            item->init(picojson::value(picojson::object()), std::string(), item->getName(), ui);
    return item->itemView();
}

// ---- Script members ----------------------------------------------------------------------------

void CustomTabContainer::checkJoinable(CView* panel, CView* view, const char* member) {
    // Tested apart from the parent check because a tab that is not shown has no parent view.
    if (CustomTabContainer::isTabOfAnyPanel(view))
        throw std::runtime_error(std::string(member) + ": the item is a tab of a tabbed panel");
    if (view->getParentView()) throw std::runtime_error(std::string(member) + ": the item is already in a panel");
    // Starts at the panel itself, so adding a panel to itself is caught along with adding one of
    // its parents.
    for (CView* p = panel; p; p = p->getParentView())
        if (p == view)
            throw std::runtime_error(std::string(member) + ": a panel cannot contain itself or one of its parents");
    auto* container = dynamic_cast<CViewContainer*>(panel);
    if (container && !container->fitsNesting(view))
        throw std::runtime_error(std::string(member) + ": panels would nest deeper than " +
                                 std::to_string(CViewContainer::kMaxNesting) + " levels");
}

void CustomTabContainer::scriptAddView(CustomPanelItem* item) {
    if (!item) return;
    CView* view = item->itemView();
    if (!view) return;
    // The check throws before anything has changed. Registering precedes addView so that the
    // item's init has run by the time it becomes a child.
    checkJoinable(this, view, "addView");
    registerItem(item);
    addView(view);
}

// Appending does not show the tab; a script has to set activeTab for that.
void CustomTabContainer::scriptAddTab(CustomPanelItem* item) {
    if (!item) return;
    CView* view = item->itemView();
    if (!view) return;
    checkJoinable(this, view, "addTab");
    registerItem(item);
    // The panel holds the tab from here on (as a child would be held).
    appendTab(view);
}

CustomPanelItem* CustomTabContainer::scriptGetTab(int index) {
    if (index < 0 || index >= getNumTabs()) return nullptr;
    return dynamic_cast<CustomPanelItem*>(tabs[std::size_t(index)]);
}

// Removes the shown tab from list and set before removeView releases the list's reference; a
// pointer left in the list would be released again by the destructor. The indexes are reset
// because positions shift: with A, B, C and B shown, C moves to index 1, and a stale shownTab of 1
// would make setActiveTab(1) ignore the request for C.
void CustomTabContainer::dropShownTab() {
    if (shownTab < 0 || shownTab >= getNumTabs()) return;
    CView* tab = tabs[std::size_t(shownTab)];
    tabs.erase(tabs.begin() + shownTab);
    heldTabs().erase(tab);
    shownTab = -1;
    activeTab = -1;
    removeView(tab, true);
}

void CustomTabContainer::scriptRemoveView(CustomPanelItem* item) {
    if (!item) return;
    // Done before removal, since releasing the view may destroy the item.
    if (auto* ui = dynamic_cast<CustomPluginUI*>(ownerUI)) ui->unregisterControl(item);
    CView* view = item->itemView();
    // A hidden tab is not a child, so it stays in the list.
    if (!view || !isChild(view)) return;
    if (shownTab >= 0 && shownTab < getNumTabs() && tabs[std::size_t(shownTab)] == view) {
        dropShownTab();
        return;
    }
    removeView(view, true);
}

void CustomTabContainer::scriptRemoveAll() {
    // Must precede removeAll, which would release the shown tab while the list still pointed to
    // it. Hidden tabs stay.
    dropShownTab();
    removeAll(true);
}

void registerCustomTabContainerScripts(duk_context* heap) {
    using Panel = CustomTabContainer;
    dukglue_set_base_class<CustomPanelItem, Panel>(heap);
    registerItemConstructor<Panel, std::string>(heap, "TabbedPanel");
    dukglue_register_method(heap, &Panel::scriptAddView, "addView");
    dukglue_register_method(heap, &Panel::scriptRemoveView, "removeView");
    dukglue_register_method(heap, &Panel::scriptRemoveAll, "removeAll");
    dukglue_register_method(heap, &Panel::scriptAddTab, "addTab");
    dukglue_register_method(heap, &Panel::scriptGetTab, "getTab");
    // Without a setter, scripts can read numTabs but not assign it.
    dukglue_register_property(heap, &Panel::scriptGetNumTabs, nullptr, "numTabs");
    dukglue_register_property(heap, &Panel::scriptGetActiveTab, &Panel::scriptSetActiveTab, "activeTab");
}

}  // namespace Corvane
