#pragma once
// The script class "Panel": a panel item that is a named container laid out
// on a grid of equal cells. It sizes and places itself from the skin keys of
// its own name, draws background, overlay and border from records of that
// name per variant, adopts the items scripts give it ("addView",
// "registerView") so that they join the scripted UI, and builds children
// from a JSON panel description through the factory of item classes:
//
//     {"assets": ["Shared"],
//      "items": [{"type": "Knob", "class": "volume", "parameter": 0},
//                {"type": "none"},                         // an empty cell
//                {"type": "Panel", "modal": true},         // made, not shown
//                {"type": "Knob", "x": 10, "y": 20}]}      // placed by hand
//
// Skin keys of the panel's name (the records add ".<variant>" keys):
// "size", "position", "grid" (columns, rows), "paddingLeft", "paddingTop",
// "paddingRight", "paddingBottom", "backgroundBitmap", "overlayBitmap",
// "backgroundColor", "overlayOverChilds", "borderOverChilds",
// "stretchBackgroundBitmap", "borderColor", "border", "borderMask".
//
// A description part of the wrong JSON type is refused: it builds nothing,
// is named in the system log and in getDescriptionProblems(), and the rest
// of the description is built. "parameter" is a whole number, or a text for a
// UI that resolves parameter ids (PanelItemOwner::takesParameterIds). So is
// what goes beyond the bounds: an "items" list longer than kMaxItems, an
// "x" or "y" beyond +-GuiProperties::kMaxCoordinate, a child that would
// nest views deeper than VSTGUI::CViewContainer::kMaxNesting. Building and
// destroying a panel take time in proportion to its items.
//
// Scripts hand a panel that is in an editor a description as JSON text:
//
//     var problems = panel.loadDescription(plugin.getExpansion(0).readFile("ui/sub.json"));
//
// Its "assets" and "items" are built into the panel as a description given
// at init would be (the grid goes on from its current cell); the result
// lists what was refused.
//
// Threads: the UI context only.

#include "vstguicontrols/controls/customPanel/customPanelItemControl.h"
#include "vstguicontrols/controls/namedContainer.h"
#include "vstguicontrols/controls/strategyContainer.h"

#include "patterns/Factory.h"

#include <picojson.h>

#include <string>
#include <vector>

namespace Corvane {

class CustomPluginUI;

using CustomContainerBase = StrategyContainer<GridLayoutStrategy, NamedContainer<CustomClassName>>;

// Item classes by script name; a creator makes an unnamed item without
// parameter (the item's init names it and reads its parameter).
using PanelItemFactory = Factory<CustomPanelItem>;

// The process-wide factory, with every item class of the framework in it.
PanelItemFactory& getGlobalPanelItemFactory();

// Adds a creator of T (constructible from a name and a parameter, or from a
// name alone) under `scriptName`.
template <class T>
void addPanelItemCreator(PanelItemFactory& factory, const std::string& scriptName) {
    factory.add(
        scriptName,
        []() -> CustomPanelItem* {
            if constexpr (std::is_constructible_v<T, std::string, int>)
                return new T(std::string(), -1);
            else
                return new T(std::string());
        },
        std::string());
}

class CustomContainer : public CustomPanelItemControl<CustomContainerBase> {
public:
    // The most items one "items" list of a description holds.
    static constexpr std::size_t kMaxItems = 10000;

    // The look of one panel name in one variant, read once and shared by the
    // panels of that name.
    struct CustomProperties : OverlayedContainer::IProperties,
                              IBorderDrawer::IBorderProperties,
                              Named::NamedProperties {
        CustomProperties(const Named* named, const char* variant);
    };

    // An unnamed panel at (0, 0, 1, 1) for classes that place themselves;
    // its grid is off until init reads one from the skin.
    CustomContainer();
    // The script constructor: the name's skin gives size, position and grid.
    explicit CustomContainer(const std::string& name);

    // Size from the background bitmap (or "size"), "position", the grid, and
    // the mouseable area.
    void initSizeAndPosition();
    // Grid counts and paddings from the skin; no counts: the grid is off and
    // added views keep their positions.
    void initGrid();

    // The item's own part, then the skin again (the grid cursor back to the
    // first cell), then the description's assets and items.
    VSTGUI::CView* init(const picojson::value& description, const std::string& path, const std::string& name,
                        PanelItemOwner* ui) override;

    // Gives an item that has no owner UI yet this panel's UI (its own, an
    // ancestor that is a scripted UI, or the panel itself when it is one).
    // The item's view; null for no item.
    VSTGUI::CView* registerItem(CustomPanelItem* item);

    // The factory children of descriptions are made from when the panel has
    // no owner UI to ask.
    virtual PanelItemFactory& getFactory();

    CustomProperties* getProperties(const char* variant) const override;
    VSTGUI::CBitmap* getBackgroundBitmap() override;
    VSTGUI::CColor getBackgroundColor() const override;
    const IBorderProperties* getBorderProperties() const override;

    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseUp(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;

    // What the last init refused in its description (one line each).
    const std::vector<std::string>& getDescriptionProblems() const { return descriptionProblems; }

    // ---- Script members ------------------------------------------------------------------
    // Raise a script error for an item that already has a parent view, for
    // the panel itself and for an ancestor of the panel.
    void scriptAddView(CustomPanelItem* item);
    void scriptRegisterView(CustomPanelItem* item);
    // Nothing for null or for an item that is not a child of this panel.
    void scriptRemoveView(CustomPanelItem* item);
    void scriptRemoveAll();
    bool scriptIsCommandDown();
    bool scriptIsShiftDown();
    bool scriptIsAltDown();
    // Builds the "assets" and "items" of a JSON text into this panel with its
    // owner UI; the refused parts, one line each. Raises a script error for
    // text that is no JSON and for a panel that is in no editor yet.
    std::vector<std::string> scriptLoadDescription(const std::string& text);

protected:
    // The UI that items given to this panel join; null when none.
    PanelItemOwner* findOwnerUI();
    // Names the problem in the system log and keeps it for
    // getDescriptionProblems().
    void reportDescriptionProblem(const std::string& problem);

private:
    // The description's "assets" and "items" (init's part after the skin).
    void buildFromDescription(const picojson::value& description, const std::string& path, PanelItemOwner* ui);
    void buildItems(const picojson::array& items, const std::string& path, PanelItemOwner* ui);
    bool modifierDown(int32_t modifier);

    std::vector<std::string> descriptionProblems;
};

// Registers "Panel" (its members and constructor) in the heap; the panel
// item's members must be registered already.
void registerCustomContainerScripts(duk_context* heap);

}  // namespace Corvane
