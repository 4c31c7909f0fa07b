#pragma once
// The script class "TabbedPanel": a panel item that keeps a list of tabs
// (each a panel item) and shows one of them at a time. Tabs come from the
// description's "items" or from scripts; items added with "addView" are
// ordinary children, shown beside the tab:
//
//     {"type": "TabbedPanel", "class": "pages",
//      "items": [{"type": "Panel", "class": "page1"}, {"type": "Panel", "class": "page2"}]}
//
//     var tabs = new TabbedPanel("pages");
//     tabs.addTab(page1);
//     tabs.addTab(page2);
//     tabs.activeTab = 1;     // shown once the panel is in a window
//
// A tab belongs to the panel once: a second "addTab" of the same item, or of
// an item that already has a parent view or is a tab of any tabbed panel, is
// refused with a script error (and so is adding a tab to another panel).
// Removing the shown tab ("removeView", "removeAll") also drops it from the
// tabs; the tabs after it move down by one and no tab is shown.
//
// Skin keys of the panel's name: "backgroundColor", "backgroundBitmap"
// (gives the size), "size", "position".
//
// Threads: the UI context only.

#include "vstguicontrols/controls/customPanel/customContainer.h"
#include "vstguicontrols/controls/customPanel/customPanelItemControl.h"
#include "vstguicontrols/controls/scrollingContainer/withDefaultVariant.h"
#include "vstguicontrols/controls/tabContainer.h"

#include "platform/vstgui/cviewcontainer.h"

#include <picojson.h>

#include <string>
#include <vector>

namespace Corvane {

class CustomTabContainer : public CustomPanelItemControl<WithDefaultVariant<TabbedContainer<VSTGUI::CViewContainer>>> {
public:
    CustomTabContainer();
    explicit CustomTabContainer(const std::string& name);
    ~CustomTabContainer() override;

    // Whether the view is a tab of some tabbed panel (shown or not): such a
    // view belongs to that panel, and no other panel may take it.
    static bool isTabOfAnyPanel(const VSTGUI::CView* view);
    // The checks an item passes before it joins any panel (as a child or a
    // tab): not a tab anywhere, in no panel yet, not the panel or one of its
    // parents. Throws a script-facing error naming `member`.
    static void checkJoinable(VSTGUI::CView* panel, VSTGUI::CView* view, const char* member);

    // Look, size and place from the skin of `name`, the description's
    // "assets", then one tab per element of "items"; tab 0 is asked for.
    VSTGUI::CView* init(const picojson::value& description, const std::string& path, const std::string& name,
                        PanelItemOwner* ui) override;

    // As the other panels: an item without owner UI joins this panel's UI.
    VSTGUI::CView* registerItem(CustomPanelItem* item);
    // The process-wide factory of item classes (used without owner UI).
    virtual PanelItemFactory& getFactory();

    // Reads the shown tab while in a window, the one asked for otherwise.
    int getActiveTab() const { return isAttached() ? shownTab : activeTab; }
    int getNumTabs() const { return static_cast<int>(tabs.size()); }

    const std::vector<std::string>& getDescriptionProblems() const { return descriptionProblems; }

    // ---- Script members ------------------------------------------------------------------
    void scriptAddView(CustomPanelItem* item);
    void scriptRemoveView(CustomPanelItem* item);
    void scriptRemoveAll();
    void scriptAddTab(CustomPanelItem* item);
    // Null for an index out of range or a tab that is not a panel item.
    CustomPanelItem* scriptGetTab(int index);
    int scriptGetNumTabs() { return getNumTabs(); }
    int scriptGetActiveTab() { return getActiveTab(); }
    void scriptSetActiveTab(int index) { setActiveTab(index); }

private:
    PanelItemOwner* findOwnerUI();
    void reportDescriptionProblem(const std::string& problem);
    void buildTabs(const picojson::array& items, const std::string& path, PanelItemOwner* ui);
    // The view that is a child now leaves the tabs too (the shown one).
    void dropShownTab();
    void appendTab(VSTGUI::CView* view);

    std::vector<std::string> descriptionProblems;
};

// Registers "TabbedPanel" in the heap; the panel item's members must be
// registered already.
void registerCustomTabContainerScripts(duk_context* heap);

}  // namespace Corvane
