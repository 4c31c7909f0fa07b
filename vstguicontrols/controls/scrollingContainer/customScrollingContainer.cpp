/*
 * Implements a scrolling panel that can be filled from a JSON description or by script. init
 * applies the skin and then hands an optional "content" object to buildContent, which creates one
 * child item through a factory. Script calls add, remove and scroll views afterwards, and items
 * added that way are initialised late with the nearest owner UI. Changes to the bars go through
 * setStyle, after which the drawer and wheel steps have to be applied again. Mouse events go to
 * the scroll view first and reach the panel's own actions only when unhandled.
 */
#include "vstguicontrols/controls/scrollingContainer/customScrollingContainer.h"

#include "vstguicontrols/controls/customPanel/customPluginUI.h"
#include "vstguicontrols/controls/miniWebPage/miniWebPage.h"
#include "vstguicontrols/controls/scrollingContainer/panelDescription.h"
#include "vstguicontrols/controls/tabContainer/customTabContainer.h"

#include "xplatform/CrossPlatform.h"

#include <stdexcept>

using namespace VSTGUI;

namespace Corvane {

CustomScrollingContainer::CustomScrollingContainer() : CustomPanelItemControl(std::string(), -1) {}

CustomScrollingContainer::CustomScrollingContainer(const std::string& itemName)
    : CustomPanelItemControl(itemName, -1) {}

void CustomScrollingContainer::reportDescriptionProblem(const std::string& problem) {
    // The list collects the problems of the current description only, since init empties it first;
    // the log line adds the panel's name.
    descriptionProblems.push_back(problem);
    const std::string line = "ScrollingPanel \"" + name + "\": " + problem;
    CrossPlatformLogMessage(line.c_str());
}

CView* CustomScrollingContainer::init(const picojson::value& description, const std::string& path,
                                      const std::string& itemName, PanelItemOwner* ui) {
    descriptionProblems.clear();
    CustomPanelItem::init(description, path, itemName, ui);
    const CRect rect = Named::getDefaultRectFromProperties();
    setViewSize(rect, true);
    setMouseableArea(rect);
    // The area starts at exactly the size of the view, so there is nothing to scroll until content
    // or a script enlarges it.
    IScrollingContainer::setContainerSize(CRect(0, 0, rect.getWidth(), rect.getHeight()));
    setStyle(kHorizontalScrollbar | kVerticalScrollbar | kDontDrawFrame);
    setScrollbarWidth(Named::get<int>("scrollbarWidth", 10));
    setBackgroundColor(Named::get<CColor>("backgroundColor", kTransparentCColor));
    initScrollbarProperties(name.c_str());
    // Comes after setStyle and setScrollbarWidth, so that the skin's drawer lands on the bars that
    // remain in use.
    applyScrollbarDrawer();
    // A null description is a valid empty panel and passes without a message; any other non-object
    // is reported. Either way the skinned view is returned.
    if (!description.is<picojson::object>()) {
        if (!description.is<picojson::null>())
            reportDescriptionProblem(std::string("the description must be an object, not ") +
                                     PanelDescription::typeName(description));
        return this;
    }
    if (description.contains("content")) buildContent(description.get("content"), path, ui);
    return this;
}

void CustomScrollingContainer::buildContent(const picojson::value& content, const std::string& path,
                                            PanelItemOwner* ui) {
    using namespace PanelDescription;
    // The content is checked completely before an item is created, so a description with a wrong
    // part leaves nothing half built. The first problem found ends the method.
    if (!content.is<picojson::object>()) {
        reportDescriptionProblem(std::string("\"content\" must be an object, not ") + typeName(content));
        return;
    }
    std::string problem, type, className;
    if (!content.contains("type") || !content.get("type").is<std::string>()) {
        reportDescriptionProblem(std::string("content: \"type\" must be a string") +
                                 (content.contains("type") ? std::string(", not ") + typeName(content.get("type"))
                                                           : std::string(" and is missing")));
        return;
    }
    type = content.get("type").get<std::string>();
    // Remembers whether the key was there at all, because only an absent "class" gets a generated
    // name further down.
    const bool hasClass = content.contains("class");
    if (!optionalString(content, "class", className, problem)) {
        reportDescriptionProblem("content: " + problem);
        return;
    }
    if (content.contains("modal") && !content.get("modal").is<bool>()) {
        reportDescriptionProblem(std::string("content: \"modal\" must be a boolean, not ") +
                                 typeName(content.get("modal")));
        return;
    }
    int32_t x = 0, y = 0;
    for (const char* key : {"x", "y"}) {
        if (!content.contains(key)) continue;
        // The first letter of the key selects the variable to fill. A lone "x" or "y" is still
        // checked, although the child is moved only when both are given.
        if (!readInt32(content.get(key), key[0] == 'x' ? x : y)) {
            reportDescriptionProblem(std::string("content: \"") + key + "\" must be an integer, not " +
                                     typeName(content.get(key)));
            return;
        }
    }
    // The owner UI's item classes; inside a page (no owner UI) the page's.
    PanelItemFactory* factory = nullptr;
    if (auto* uiPanel = dynamic_cast<CustomContainer*>(ui))
        factory = &uiPanel->getFactory();
    else if (MiniWebPage* page = MiniWebPage::pageBeingLoaded())
        factory = &page->getFactory();
    CustomPanelItem* child = factory ? factory->create(type) : nullptr;
    // Covers both a missing factory and a factory that returned no item for the type; only the
    // first is reported by this method.
    if (!child) {
        if (!factory)
            reportDescriptionProblem("content: no owner UI to make \"" + type + "\" with");
        return;
    }
    // Numbers the child by its place, counted before it is added: in a panel named "Main" the
    // first child becomes "Main.1", and with two views present the next is "Main.3".
    if (!hasClass && !name.empty()) className = name + "." + std::to_string(getScrollContainer()->getNbViews() + 1);
    CView* view = child->init(content, path, className, ui);
    if (!view) {
        // An item that failed to give a view from init may still have its own, which no container
        // has taken over, so it is released here.
        if (CView* own = child->itemView()) own->forget();
        return;
    }
    const bool modal = content.contains("modal") && content.get("modal").get<bool>();
    // A modal child is initialised and positioned like any other but stays out of the scrolled
    // content.
    if (!modal) addView(view);
    if (content.contains("x") && content.contains("y")) {
        CRect r = view->getViewSize();
        // moveTo keeps the size: a 50 by 20 view with x 10 and y 30 ends at (10, 30, 60, 50). The
        // mouseable area must follow, or clicks would still be matched against the old place.
        r.moveTo(x, y);
        view->setViewSize(r, true);
        view->setMouseableArea(r);
    }
    // A modal child belongs to the UI's registry; without a UI nothing
    // would hold it.
    if (modal && !child->getOwnerUI()) view->forget();
}

PanelItemOwner* CustomScrollingContainer::findOwnerUI() {
    // The panel's own UI wins; otherwise the parents are searched upwards and the nearest plugin
    // UI is taken. A panel outside any view tree has no parents and gets null.
    if (ownerUI) return ownerUI;
    for (CView* p = getParentView(); p; p = p->getParentView())
        if (auto* ui = dynamic_cast<CustomPluginUI*>(p)) return ui;
    return nullptr;
}

CView* CustomScrollingContainer::registerItem(CustomPanelItem* item) {
    if (!item) return nullptr;
    // An item that already has an owner is not initialised again. One without gets an empty object
    // as its description and keeps its name; when no UI is found it stays as it is and can be
    // registered later.
    if (!item->getOwnerUI())
        if (PanelItemOwner* ui = findOwnerUI())
            item->init(picojson::value(picojson::object()), std::string(), item->getName(), ui);
    return item->itemView();
}

CMouseEventResult CustomScrollingContainer::onMouseDown(CPoint& where, const CButtonState& buttons) {
    // Taken before any handler runs and kept until return, so it spans both the child views'
    // handling and the panel's own action.
    Hold hold(this);
    const CMouseEventResult result = ScrollingContainer::onMouseDown(where, buttons);
    // Only these two results let the panel's action run, so a click consumed by a child does not
    // trigger it as well. If the action declines, the original result is passed on.
    const bool unhandled = result == kMouseEventNotHandled || result == kMouseEventNotImplemented;
    if (unhandled && dispatchMouseDownAction(buttons, where)) return kMouseEventHandled;
    return result;
}

CMouseEventResult CustomScrollingContainer::onMouseUp(CPoint& where, const CButtonState& buttons) {
    Hold hold(this);
    const CMouseEventResult result = ScrollingContainer::onMouseUp(where, buttons);
    // Decided anew for the release, independently of who handled the press.
    const bool unhandled = result == kMouseEventNotHandled || result == kMouseEventNotImplemented;
    if (unhandled && dispatchMouseUpAction(buttons, where)) return kMouseEventHandled;
    return result;
}

// ---- Script members ----------------------------------------------------------------------------

void CustomScrollingContainer::scriptAddView(CustomPanelItem* item) {
    if (!item) return;
    CView* view = item->itemView();
    if (!view) return;
    // The view goes into the scrolled container, below this one.
    CustomTabContainer::checkJoinable(getScrollContainer(), view, "addView");
    // Registration precedes addView so that an item without an owner is initialised before the
    // container takes its view.
    registerItem(item);
    addView(view);
}

void CustomScrollingContainer::scriptRemoveView(CustomPanelItem* item) {
    if (!item) return;
    if (auto* ui = dynamic_cast<CustomPluginUI*>(ownerUI)) ui->unregisterControl(item);
    CView* view = item->itemView();
    // removeView is meant for direct children of the scrolled container, hence the test. The true
    // argument also drops the container's reference to the view.
    if (view && getScrollContainer()->isChild(view)) removeView(view, true);
}

void CustomScrollingContainer::scriptRemoveAll() { removeAll(true); }

void CustomScrollingContainer::scriptSetContainerSize(int width, int height) {
    // Uses the one-argument version, which recomputes the wheel steps: with 100 visible and a new
    // height of 600, the vertical step becomes 33.3 / 500, about 0.067.
    IScrollingContainer::setContainerSize(CRect(0, 0, width, height));
}

void CustomScrollingContainer::setScrollbarBit(int32_t bit, bool on) {
    // Sets or clears just the given bit, leaving the other bar and the remaining style flags
    // alone. The drawer follows because bars created by setStyle do not have the skin's look yet.
    setStyle(on ? (getStyle() | bit) : (getStyle() & ~bit));
    applyScrollbarDrawer();
    // A new bar takes the wheel step of the area.
    IScrollingContainer::setContainerSize(getContainerSize());
    invalid();
}

// Answers from the style flag, not from whether a bar is showing at the moment.
bool CustomScrollingContainer::scriptGetHasHorizontalScrollbar() { return (getStyle() & kHorizontalScrollbar) != 0; }
void CustomScrollingContainer::scriptSetHasHorizontalScrollbar(bool on) { setScrollbarBit(kHorizontalScrollbar, on); }
bool CustomScrollingContainer::scriptGetHasVerticalScrollbar() { return (getStyle() & kVerticalScrollbar) != 0; }
void CustomScrollingContainer::scriptSetHasVerticalScrollbar(bool on) { setScrollbarBit(kVerticalScrollbar, on); }

void CustomScrollingContainer::scrollTo(CScrollbar* bar, float value) {
    if (!bar) return;
    bar->setValue(value);
    bar->invalid();
    // setValue alone does not notify the scroll view, so without this call the bar would move
    // while the content stayed put.
    valueChanged(bar);
}

double CustomScrollingContainer::scriptGetHorizontalScroll() {
    // Without a bar the position reads as 0, and the setter below does nothing.
    return getHorizontalScrollbar() ? getHorizontalScrollbar()->getValue() : 0.0;
}
void CustomScrollingContainer::scriptSetHorizontalScroll(FiniteNumber value) {
    // The value is a fraction of the hidden part, not pixels: with content 400 wide and 100
    // visible, 0.5 scrolls by 150.
    scrollTo(getHorizontalScrollbar(), static_cast<float>(value.value));
}
double CustomScrollingContainer::scriptGetVerticalScroll() {
    return getVerticalScrollbar() ? getVerticalScrollbar()->getValue() : 0.0;
}
void CustomScrollingContainer::scriptSetVerticalScroll(FiniteNumber value) {
    scrollTo(getVerticalScrollbar(), static_cast<float>(value.value));
}

void registerCustomScrollingContainerScripts(duk_context* heap) {
    using Panel = CustomScrollingContainer;
    // Links the script prototypes, so a ScrollingPanel object also offers what is registered for
    // CustomPanelItem.
    dukglue_set_base_class<CustomPanelItem, Panel>(heap);
    registerItemConstructor<Panel, std::string>(heap, "ScrollingPanel");
    dukglue_register_method(heap, &Panel::scriptAddView, "addView");
    dukglue_register_method(heap, &Panel::scriptRemoveView, "removeView");
    dukglue_register_method(heap, &Panel::scriptRemoveAll, "removeAll");
    dukglue_register_method(heap, &Panel::scriptSetContainerSize, "setContainerSize");
    // Registered as a getter and setter pair: a plain assignment in a script runs setScrollbarBit
    // and rebuilds the bars.
    dukglue_register_property(heap, &Panel::scriptGetHasHorizontalScrollbar, &Panel::scriptSetHasHorizontalScrollbar,
                              "hasHorizontalScrollbar");
    dukglue_register_property(heap, &Panel::scriptGetHasVerticalScrollbar, &Panel::scriptSetHasVerticalScrollbar,
                              "hasVerticalScrollbar");
    dukglue_register_property(heap, &Panel::scriptGetHorizontalScroll, &Panel::scriptSetHorizontalScroll,
                              "horizontalScroll");
    dukglue_register_property(heap, &Panel::scriptGetVerticalScroll, &Panel::scriptSetVerticalScroll,
                              "verticalScroll");
}

}  // namespace Corvane
