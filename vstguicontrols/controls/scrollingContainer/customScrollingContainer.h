#pragma once
// The script class "ScrollingPanel": a panel item that is a scroll view with
// the skinned scrollbars. Its size, scrollbar width, background and bar look
// come from the skin under its name; its content is one item built from the
// description's "content", or what scripts add:
//
//     {"type": "ScrollingPanel", "class": "list",
//      "content": {"type": "Panel", "class": "rows", "x": 0, "y": 0}}
//
//     var list = new ScrollingPanel("list");
//     list.addView(rows);
//     list.setContainerSize(200, 900);   // what can be scrolled through
//     list.verticalScroll = 0.5;         // half way down
//
// Skin keys of the panel's name: "position", "size", "scrollbarWidth" (10),
// "backgroundColor" (an opaque colour makes the view opaque) and the
// scrollbar look keys.
//
// A description part of the wrong JSON type builds nothing and is named in
// the system log and in getDescriptionProblems().
//
// Threads: the UI context only.

#include "vstguicontrols/controls/customPanel/customContainer.h"
#include "vstguicontrols/controls/customPanel/customPanelItemControl.h"
#include "vstguicontrols/controls/scrollingContainer.h"
#include "vstguicontrols/controls/scrollingContainer/withDefaultVariant.h"

#include <picojson.h>

#include <string>
#include <vector>

namespace Corvane {

class CustomScrollingContainer
    : public CustomPanelItemControl<WithDefaultVariant<ScrollingContainer<CustomClassName>>> {
public:
    // Size, content area, bar width and look from the "CustomClass" keys.
    CustomScrollingContainer();
    // The script constructor: the default one, named.
    explicit CustomScrollingContainer(const std::string& name);

    // Size and look from the skin of `name`, then the "content" item.
    VSTGUI::CView* init(const picojson::value& description, const std::string& path, const std::string& name,
                        PanelItemOwner* ui) override;

    // Gives an item that has no owner UI yet this panel's UI (its own, an
    // ancestor that is a scripted UI, or the panel itself when it is one).
    // The item's view; null for no item.
    VSTGUI::CView* registerItem(CustomPanelItem* item);

    // A press or release that no child takes goes to the script
    // ("whenClick", "whenRelease", ...).
    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseUp(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;

    // What the last init refused in its description (one line each).
    const std::vector<std::string>& getDescriptionProblems() const { return descriptionProblems; }

    // ---- Script members ------------------------------------------------------------------
    // Raises a script error for an item that already has a parent view, for
    // the panel itself and for an ancestor of the panel.
    void scriptAddView(CustomPanelItem* item);
    // Takes the item out of the owner UI's registry, then releases its view
    // when it is part of the content.
    void scriptRemoveView(CustomPanelItem* item);
    void scriptRemoveAll();
    // The scrollable area becomes (0, 0, width, height).
    void scriptSetContainerSize(int width, int height);
    bool scriptGetHasHorizontalScrollbar();
    void scriptSetHasHorizontalScrollbar(bool on);
    bool scriptGetHasVerticalScrollbar();
    void scriptSetHasVerticalScrollbar(bool on);
    // 0 without that scrollbar; writing without it does nothing.
    double scriptGetHorizontalScroll();
    void scriptSetHorizontalScroll(FiniteNumber value);
    double scriptGetVerticalScroll();
    void scriptSetVerticalScroll(FiniteNumber value);

protected:
    PanelItemOwner* findOwnerUI();
    void reportDescriptionProblem(const std::string& problem);

private:
    void buildContent(const picojson::value& content, const std::string& path, PanelItemOwner* ui);
    void setScrollbarBit(int32_t bit, bool on);
    void scrollTo(VSTGUI::CScrollbar* bar, float value);

    std::vector<std::string> descriptionProblems;
};

// Registers "ScrollingPanel" (its members and constructor) in the heap; the
// panel item's members must be registered already.
void registerCustomScrollingContainerScripts(duk_context* heap);

}  // namespace Corvane
