/*
 * Implements the panel that contains other items: it takes its look and geometry from skin keys,
 * builds its children from a JSON description and exposes itself to scripts. init runs the base
 * init, then size and grid, then the description; buildItems creates each child through a factory
 * and calls its init, so nested panels repeat the same path. Problems found in a description are
 * collected in descriptionProblems and logged, and building goes on with the next item.
 * loadDescription from a script enters at buildFromDescription and returns that list.
 */
#include "vstguicontrols/controls/customPanel/customContainer.h"

#include "vstguicontrols/controls/customPanel/customButton.h"
#include "vstguicontrols/controls/customPanel/customDropDownMenu.h"
#include "vstguicontrols/controls/customPanel/customEditableVectorBox.h"
#include "vstguicontrols/controls/customPanel/customFader.h"
#include "vstguicontrols/controls/customPanel/customKnob.h"
#include "vstguicontrols/controls/customPanel/customParameterDisplayer.h"
#include "vstguicontrols/controls/customPanel/customPluginUI.h"
#include "vstguicontrols/controls/customPanel/panelItemOwner.h"
#include "vstguicontrols/controls/scrollingContainer/customScrollingContainer.h"
#include "vstguicontrols/controls/scrollingContainer/panelDescription.h"
#include "vstguicontrols/controls/tabContainer/customTabContainer.h"
#include "vstguicontrols/guiProperties.h"

#include "patterns/Json.h"
#include "platform/vstgui/cbitmap.h"
#include "platform/vstgui/cframe.h"
#include "xplatform/CrossPlatform.h"

#include <Poco/Exception.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>

using namespace VSTGUI;

namespace Corvane {

// ---- The factory of item classes -----------------------------------------------------------

namespace {

// Every item class of the framework under its script name. Each item class
// adds its line here (the instrument's own classes go to the factory of the
// instrument's UI).
void addFrameworkItemClasses(PanelItemFactory& factory) {
    // The string is what an element's "type" is looked up by in buildItems, so after renaming one,
    // existing descriptions get "no item class" reported instead of the item.
    addPanelItemCreator<CustomEditableVectorBox>(factory, "TextBox");
    addPanelItemCreator<CustomContainer>(factory, "Panel");
    addPanelItemCreator<CustomDropDownMenu>(factory, "DropDown");
    addPanelItemCreator<CustomKnob>(factory, "Knob");
    addPanelItemCreator<CustomFader>(factory, "Fader");
    addPanelItemCreator<CustomButton>(factory, "Button");
    addPanelItemCreator<CustomKickButton>(factory, "KickButton");
    addPanelItemCreator<CustomParameterDisplayer>(factory, "ParameterDisplayer");
    addPanelItemCreator<CustomTabContainer>(factory, "TabbedPanel");
    addPanelItemCreator<CustomScrollingContainer>(factory, "ScrollingPanel");
}

}  // namespace

// The framework classes are added only while the factory is empty, so other code must come through
// here before adding its own: a class entered earlier would keep the framework's out.
PanelItemFactory& getGlobalPanelItemFactory() {
    auto& factory = GlobalFactory<CustomPanelItem>::instance();
    // The singleton is made again after the last instance went: fill it
    // whenever it is new.
    if (factory.entries().empty()) addFrameworkItemClasses(factory);
    return factory;
}

// ---- Look ----------------------------------------------------------------------------------------

namespace {

// key.variant over key over def, both from the object's name.
template <class T>
T readVariant(const Named* named, const std::string& key, const char* variant, const T& def) {
    // The plain value becomes the default of the variant read, so a skin lists under a variant
    // only what differs. With border at 2 and no border key for the variant, the variant gets 2 as
    // well.
    const T plain = named->get<T>(key, def);
    if (variant == VARIANT_NONE || variant == nullptr) return plain;
    return named->get<T>(NamedLookup::variantKey(key, variant), plain);
}

}  // namespace

// One record holds the whole look for one variant. Unlike the strip of a button, each key here
// falls back to its plain form.
CustomContainer::CustomProperties::CustomProperties(const Named* named, const char* variant) {
    backgroundBitmap = readVariant<CBitmap*>(named, "backgroundBitmap", variant, nullptr);
    overlayBitmap = readVariant<CBitmap*>(named, "overlayBitmap", variant, nullptr);
    backgroundColor = readVariant<CColor>(named, "backgroundColor", variant, kTransparentCColor);
    overlayOverChilds = readVariant<bool>(named, "overlayOverChilds", variant, true);
    borderOverChilds = readVariant<bool>(named, "borderOverChilds", variant, false);
    stretchBackground = readVariant<bool>(named, "stretchBackgroundBitmap", variant, true);
    borderColor = readVariant<CColor>(named, "borderColor", variant, kTransparentCColor);
    border = readVariant<int>(named, "border", variant, 0);
    borderMask = parseBorderMask(readVariant<std::string>(named, "borderMask", variant, std::string()));
}

// A null variant is accepted and means the plain record.
CustomContainer::CustomProperties* CustomContainer::getProperties(const char* variant) const {
    return getNamedProperties<CustomProperties>(variant ? variant : VARIANT_NONE);
}

// This getter and the two below ask for the record at each call, so they follow a change of the
// current variant with nothing to refresh.
CBitmap* CustomContainer::getBackgroundBitmap() { return getProperties(getCurrentVariant())->backgroundBitmap; }

CColor CustomContainer::getBackgroundColor() const { return getProperties(getCurrentVariant())->backgroundColor; }

const IBorderDrawer::IBorderProperties* CustomContainer::getBorderProperties() const {
    return getProperties(getCurrentVariant());
}

// ---- Geometry ----------------------------------------------------------------------------------

CustomContainer::CustomContainer() : CustomPanelItemControl(std::string(), -1, CRect(0, 0, 1, 1)) {
    // No grid until the skin gives one: views keep the places they have.
    strategy.enabled = false;
}

// A named panel reads its skin keys at once and so has a size before it joins a UI. The 1 by 1
// rectangle is only a start value; init repeats the reading later.
CustomContainer::CustomContainer(const std::string& itemName)
    : CustomPanelItemControl(itemName, -1, CRect(0, 0, 1, 1)) {
    initSizeAndPosition();
}

// Runs from the constructor and again from init, so each step must stand being repeated.
void CustomContainer::initSizeAndPosition() {
    CustomProperties* record = getProperties(VARIANT_NONE);
    initFromProperties(record, false);
    CRect size = getViewSize();
    // The plain background bitmap decides the size, and the "size" key is read only without one. A
    // 200 by 80 bitmap at position (10, 20) gives the rectangle 10, 20, 210, 100; with neither
    // bitmap nor "size" the panel is 0 by 0.
    if (CBitmap* bitmap = record->backgroundBitmap) {
        setBackground(bitmap);
        size.right = size.left + bitmap->getWidth();
        size.bottom = size.top + bitmap->getHeight();
    } else {
        const CPoint extent = Named::get<CPoint>("size", CPoint(0, 0));
        size.right = size.left + extent.x;
        size.bottom = size.top + extent.y;
    }
    const CPoint position = Named::get<CPoint>("position", CPoint(0, 0));
    size.moveTo(position.x, position.y);
    if (size != getViewSize()) setViewSize(size, true);
    initGrid();
    // Taken from the view after any resize above, so the area that reacts to the mouse matches the
    // panel as placed.
    setMouseableArea(getViewSize());
}

// Both counts are cut to whole numbers and both must be nonzero: a grid of (4, 0) or (4, 0.9)
// turns the strategy off, and the paddings are then not read. Switching it off explicitly matters
// because an earlier call may have switched it on.
void CustomContainer::initGrid() {
    const CPoint grid = Named::get<CPoint>("grid", CPoint(0, 0));
    const int columns = static_cast<int>(grid.x);
    const int rows = static_cast<int>(grid.y);
    if (columns != 0 && rows != 0) {
        strategy.enabled = true;
        strategy.setGridSize(columns, rows);
        strategy.setPadding(Named::get<int>("paddingLeft", 0), Named::get<int>("paddingTop", 0), Named::get<int>("paddingRight", 0),
                            Named::get<int>("paddingBottom", 0));
    } else {
        strategy.enabled = false;
    }
}

// ---- Adoption --------------------------------------------------------------------------------

PanelItemOwner* CustomContainer::findOwnerUI() {
    // A known owner wins, then the nearest plugin UI among the parents. The panel itself is tried
    // last, so a UI placed inside another answers with the outer one. The result is null for a
    // panel outside any UI.
    if (ownerUI) return ownerUI;
    for (CView* p = getParentView(); p; p = p->getParentView())
        if (auto* ui = dynamic_cast<CustomPluginUI*>(p)) return ui;
    return dynamic_cast<CustomPluginUI*>(this);
}

// Gives an item made by a script its UI. The empty object passed as description means that init
// has no items to build. An item that already has an owner is not initialised again, and when no
// UI is found the item stays uninitialised, so a later call can still do it; its view is returned
// either way.
CView* CustomContainer::registerItem(CustomPanelItem* item) {
    if (!item) return nullptr;
    if (!item->getOwnerUI())
        if (PanelItemOwner* ui = findOwnerUI())
            item->init(picojson::value(picojson::object()), std::string(), item->getName(), ui);
    return item->itemView();
}

PanelItemFactory& CustomContainer::getFactory() { return getGlobalPanelItemFactory(); }

// ---- Descriptions ------------------------------------------------------------------------------

void CustomContainer::reportDescriptionProblem(const std::string& problem) {
    // The list belongs to this panel alone. A nested panel reports to its own list, so its
    // problems reach the log under its own name but not the list of the panel around it.
    descriptionProblems.push_back(problem);
    const std::string line = "Panel \"" + name + "\": " + problem;
    CrossPlatformLogMessage(line.c_str());
}

namespace {

using PanelDescription::readInt32;
const char* jsonTypeName(const picojson::value& v) { return PanelDescription::typeName(v); }

}  // namespace

CView* CustomContainer::init(const picojson::value& description, const std::string& path, const std::string& itemName,
                             PanelItemOwner* ui) {
    // init may run more than once; the list should describe the latest run only.
    descriptionProblems.clear();
    const bool isObject = description.is<picojson::object>();
    // Only a check: the number read is dropped and a wrong type does not stop init. Text is
    // accepted when the UI resolves parameter ids itself.
    if (isObject && description.contains("parameter")) {
        int32_t parameter = 0;
        const bool id = ui && ui->takesParameterIds() && description.get("parameter").is<std::string>();
        if (!id && !readInt32(description.get("parameter"), parameter))
            reportDescriptionProblem(std::string("\"parameter\" must be an integer, not ") +
                                     jsonTypeName(description.get("parameter")));
    }
    // The base init takes the name and the UI and so comes before the skin keys are read; children
    // come last, when the panel's own size and grid are settled.
    CustomPanelItem::init(description, path, itemName, ui);
    initSizeAndPosition();
    buildFromDescription(description, path, ui);
    return this;
}

void CustomContainer::buildFromDescription(const picojson::value& description, const std::string& path,
                                           PanelItemOwner* ui) {
    const bool isObject = description.is<picojson::object>();
    // A null description counts as an empty one and passes silently; any other value that is not
    // an object is reported. Neither builds anything.
    if (!isObject) {
        if (!description.is<picojson::null>())
            reportDescriptionProblem(std::string("the description must be an object, not ") +
                                     jsonTypeName(description));
        return;
    }
    // Runs before any child is made. Its problems join this panel's list and do not keep the items
    // from being built.
    PanelDescription::loadAssets(description, [this](const std::string& p) { reportDescriptionProblem(p); });
    if (description.contains("items")) {
        const picojson::value& items = description.get("items");
        if (!items.is<picojson::array>())
            reportDescriptionProblem(std::string("\"items\" must be an array, not ") + jsonTypeName(items));
        else if (items.get<picojson::array>().size() > kMaxItems)
            reportDescriptionProblem("\"items\" lists " + std::to_string(items.get<picojson::array>().size()) +
                                     " items, more than the " + std::to_string(kMaxItems) + " a panel takes");
        else
            buildItems(items.get<picojson::array>(), path, ui);
    }
}

// A refused element costs only itself: it is reported with its index, counted from 0, and the loop
// goes on. No grid cell is skipped here for it.
void CustomContainer::buildItems(const picojson::array& items, const std::string& path, PanelItemOwner* ui) {
    // When the UI is itself a container its factory is used at every depth, so nested panels know
    // the same item classes as the top one.
    auto* uiPanel = dynamic_cast<CustomContainer*>(ui);
    PanelItemFactory& factory = uiPanel ? uiPanel->getFactory() : getFactory();
    for (std::size_t index = 0; index < items.size(); ++index) {
        const picojson::value& element = items[index];
        const std::string where = "item " + std::to_string(index) + ": ";
        if (!element.is<picojson::object>()) {
            reportDescriptionProblem(where + "must be an object, not " + jsonTypeName(element));
            continue;
        }
        if (!element.contains("type") || !element.get("type").is<std::string>()) {
            reportDescriptionProblem(where + "\"type\" must be a string" +
                                     (element.contains("type")
                                          ? std::string(", not ") + jsonTypeName(element.get("type"))
                                          : std::string(" and is missing")));
            continue;
        }
        const std::string& type = element.get("type").get<std::string>();
        // Leaves one grid cell empty without making an item; the element's other keys are not
        // looked at.
        if (type == "none") {
            strategy.advance();
            continue;
        }
        // Every key of this level is checked before anything is made.
        std::string problem;
        // The checks stop at the first problem, so an element yields one message even when several
        // keys are wrong.
        if (element.contains("class") && !element.get("class").is<std::string>())
            problem = std::string("\"class\" must be a string, not ") + jsonTypeName(element.get("class"));
        else if (element.contains("modal") && !element.get("modal").is<bool>())
            problem = std::string("\"modal\" must be a boolean, not ") + jsonTypeName(element.get("modal"));
        // x and y are used below to place the child. parameter is read only to check its type,
        // since the child's init receives the whole element.
        int32_t x = 0, y = 0, parameter = -1;
        for (const char* key : {"x", "y", "parameter"}) {
            if (!problem.empty() || !element.contains(key)) continue;
            // The three keys differ in their first letter, which is enough to choose the target.
            // Another key added to this list would need its own test, or it would be stored in
            // parameter.
            int32_t* target = key[0] == 'x' ? &x : key[0] == 'y' ? &y : &parameter;
            // A parameter id is the UI's to resolve, when it takes ids.
            const bool id = key[0] == 'p' && ui && ui->takesParameterIds() && element.get(key).is<std::string>();
            if (!id && !readInt32(element.get(key), *target))
                problem = std::string("\"") + key + "\" must be an integer, not " + jsonTypeName(element.get(key));
        }
        // The limits themselves are allowed; one beyond them is refused.
        for (const char* key : {"x", "y"}) {
            const int32_t v = key[0] == 'x' ? x : y;
            if (problem.empty() && element.contains(key) &&
                (v < -GuiProperties::kMaxCoordinate || v > GuiProperties::kMaxCoordinate))
                problem = std::string("\"") + key + "\" lies beyond +-" + std::to_string(GuiProperties::kMaxCoordinate);
        }
        if (!problem.empty()) {
            reportDescriptionProblem(where + problem);
            continue;
        }
        CustomPanelItem* child = factory.create(type);
        if (!child) {
            reportDescriptionProblem(where + "no item class \"" + type + "\"");
            continue;
        }
        // Without a "class" the name derives from the panel's: in a panel "Main" that holds two
        // views the next child is "Main.3". The number follows the views present, not the index in
        // "items", so "none" entries, refused elements and modal children do not raise it. In an
        // unnamed panel the child's name stays empty.
        std::string childName;
        if (element.contains("class"))
            childName = element.get("class").get<std::string>();
        else if (!name.empty())
            childName = name + "." + std::to_string(getNbViews() + 1);
        CView* view = child->init(element, path, childName, ui);
        if (!view) {
            // Nothing has taken the item at this point, so its own view, if it has one, is
            // released here.
            if (CView* own = child->itemView()) own->forget();
            continue;
        }
        const bool modal = element.contains("modal") && element.get("modal").get<bool>();
        // The modal test comes first, so a modal child is initialised but never added as a view
        // here.
        if (!modal && !addView(view)) {
            reportDescriptionProblem(where + "panels would nest deeper than " +
                                     std::to_string(CViewContainer::kMaxNesting) + " levels");
            view->forget();  // the child leaves its UI's registry with it
            continue;
        }
        // Comes after addView, so explicit coordinates override the place the child had until
        // then. Both keys are needed. The size is kept: a 40 by 20 view with x 5 and y 7 gets 5,
        // 7, 45, 27, and the mouse area has to move along with it.
        if (element.contains("x") && element.contains("y")) {
            CRect r = view->getViewSize();
            r.moveTo(x, y);
            view->setViewSize(r, true);
            view->setMouseableArea(r);
        }
        // A modal child belongs to the UI's registry until a script shows it;
        // without a UI nothing would hold it.
        if (modal && !child->getOwnerUI()) view->forget();
    }
}

// ---- Mouse -------------------------------------------------------------------------------------

CMouseEventResult CustomContainer::onMouseDown(CPoint& where, const CButtonState& buttons) {
    // Children get the press first. The panel's own action runs only if none of them handled it
    // and the panel swallows events; otherwise the container's result goes back unchanged.
    const CMouseEventResult result = CViewContainer::onMouseDown(where, buttons);
    if (!swallowEvents()) return result;
    const bool unhandled = result == kMouseEventNotHandled || result == kMouseEventNotImplemented;
    if (unhandled && dispatchMouseDownAction(buttons, where)) return kMouseEventHandled;
    // With no action to run, the press is still consumed, so it goes no further, and no moves or
    // release are asked for. kMouseEventNotImplemented is passed on as it is.
    if (result == kMouseEventNotHandled) return kMouseDownEventHandledButDontNeedMovedOrUpEvents;
    return result;
}

CMouseEventResult CustomContainer::onMouseUp(CPoint& where, const CButtonState& buttons) {
    // Same order as for the press, but swallowEvents is not asked, and a release that no one
    // handled is returned as unhandled.
    const CMouseEventResult result = CViewContainer::onMouseUp(where, buttons);
    const bool unhandled = result == kMouseEventNotHandled || result == kMouseEventNotImplemented;
    if (unhandled && dispatchMouseUpAction(buttons, where)) return kMouseEventHandled;
    return result;
}

// ---- Script members ----------------------------------------------------------------------------

void CustomContainer::scriptAddView(CustomPanelItem* item) {
    if (!item) return;
    CView* view = item->itemView();
    if (!view) return;
    // The result is not used, so a refusal can only come as an exception. Checking first means
    // that a refused item has not been registered or initialised.
    CustomTabContainer::checkJoinable(this, view, "addView");
    // The item is initialised before it is added, so it arrives with its size read from the skin.
    registerItem(item);
    addView(view);
}

// Initialises the item with the panel's UI but does not add it as a child.
void CustomContainer::scriptRegisterView(CustomPanelItem* item) { registerItem(item); }

void CustomContainer::scriptRemoveView(CustomPanelItem* item) {
    if (!item) return;
    CView* view = item->itemView();
    // Only a direct child is removed; a view deeper in the tree, or in another panel, is silently
    // left alone.
    if (!view || !isChild(view)) return;
    // Must come before removeView, which drops the container's reference and may destroy the item.
    if (auto* ui = dynamic_cast<CustomPluginUI*>(ownerUI)) ui->unregisterControl(item);
    removeView(view, true);
}

void CustomContainer::scriptRemoveAll() { removeAll(true); }

// Reads the modifiers at the moment of the call. A panel that is in no frame answers false.
bool CustomContainer::modifierDown(int32_t modifier) {
    CFrame* frame = getFrame();
    return frame && (frame->getCurrentMouseButtons().getModifierState() & modifier) != 0;
}

// In VSTGUI kControl stands for the Command key on macOS and the Ctrl key on Windows.
bool CustomContainer::scriptIsCommandDown() { return modifierDown(kControl); }
bool CustomContainer::scriptIsShiftDown() { return modifierDown(kShift); }
bool CustomContainer::scriptIsAltDown() { return modifierDown(kAlt); }

// Throws when nothing can be built at all (no UI, text that is not JSON); problems with single
// items are returned instead. The new items join the children already there, and the panel's size
// and grid are not read again.
std::vector<std::string> CustomContainer::scriptLoadDescription(const std::string& text) {
    PanelItemOwner* ui = getOwnerUI();
    if (!ui) throw std::runtime_error("loadDescription: the panel is in no editor yet (add it to one first)");
    picojson::value description;
    std::string error;
    if (!Json::parse(description, text, error)) throw std::runtime_error("loadDescription: not JSON: " + error);
    descriptionProblems.clear();
    // Building runs the init of other items; the panel must outlast it, as the list returned is
    // its member.
    Hold hold(this);
    buildFromDescription(description, std::string(), ui);
    return descriptionProblems;
}

void registerCustomContainerScripts(duk_context* heap) {
    using Panel = CustomContainer;
    // Declares the base class to dukglue, so that a script's Panel also has the members registered
    // for CustomPanelItem.
    dukglue_set_base_class<CustomPanelItem, Panel>(heap);
    registerItemConstructor<Panel, std::string>(heap, "Panel");
    dukglue_register_method(heap, &Panel::scriptAddView, "addView");
    dukglue_register_method(heap, &Panel::scriptRegisterView, "registerView");
    dukglue_register_method(heap, &Panel::scriptRemoveView, "removeView");
    dukglue_register_method(heap, &Panel::scriptRemoveAll, "removeAll");
    // The null setter makes this property and the two below read-only for scripts.
    dukglue_register_property(heap, &Panel::scriptIsCommandDown, nullptr, "isCommandDown");
    dukglue_register_property(heap, &Panel::scriptIsShiftDown, nullptr, "isShiftDown");
    dukglue_register_property(heap, &Panel::scriptIsAltDown, nullptr, "isAltDown");
    dukglue_register_method(heap, &Panel::scriptLoadDescription, "loadDescription");
}

}  // namespace Corvane
