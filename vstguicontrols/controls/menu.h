#pragma once
// Popup menus built from a TreeStructure: every entry is a path of levels,
// the levels before the last open nested submenus, the last one is the item.
// popup() shows the menu and returns at once; when the menu closes it hands
// the index of the chosen entry in the tree, or -1, to the caller's `done`.
//
// An item label may carry flags: the byte 0x01, flag characters, a blank and
// the text shown. "!" disables the item, "*" checks it, "-" makes it a
// separator; other characters before the blank are skipped. A label that
// does not begin with 0x01 is shown as it is.
//
//     TreeStructure tree(TreeStructure::_defaultSeparators, 4);
//     tree.addEntry("Pads\\Warm");
//     tree.addEntry(std::string(Menu::kEntryDisabled) + "Empty");
//     Menu(1).popup(frame, CButtonState(), where, &tree, current, [](int chosen) { ... });
//
// HelpBoxProcessor is the message filter of help-text boxes: a message of a
// lower priority than the one shown is dropped.
//
// Threads: the UI context only.

#include "platform/vstgui/coptionmenu.h"
#include "vstguicontrols/treeStructure.h"

#include <functional>
#include <map>
#include <string>

namespace Corvane {

class Menu {
public:
    static const char kEntryDisabled[];   // 0x01 "! "
    static const char kEntrySeparator[];  // 0x01 "- "
    static const char kEntrySelected[];   // 0x01 "* "

    // The menu and the submenus: invisible, inert views shown only through
    // popup.
    class CrossPlatformMenu : public VSTGUI::COptionMenu {
    public:
        explicit CrossPlatformMenu(int32_t itemsPerColumn);
        void draw(VSTGUI::CDrawContext*) override {}
        VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint&, const VSTGUI::CButtonState&) override {
            return VSTGUI::kMouseEventHandled;
        }
        int32_t onKeyDown(VstKeyCode&) override { return -1; }
        int getEntryFlags(const char*& text) const;
    };

    explicit Menu(int32_t itemsPerColumn) : itemsPerColumn(itemsPerColumn) {}
    ~Menu();
    Menu(const Menu&) = delete;
    Menu& operator=(const Menu&) = delete;

    // Shows the entries of tree at `where` (frame coordinates), the entry at
    // currentIndex checked, and returns without waiting for the menu: `done`
    // runs once when it closes (on a later step of the run loop; at once
    // when it cannot open or a scripted back end chooses) with the index of
    // the chosen entry, or -1 when the menu was dismissed. The tree is read
    // here only; the menus live on until the popup closes, so the Menu
    // itself may go at once.
    void popup(VSTGUI::CFrame* frame, VSTGUI::CButtonState buttons, const VSTGUI::CPoint& where,
               const TreeStructure* tree, int currentIndex, std::function<void(int)> done);

    // When text begins with 0x01: the flag bits, text moved past the blank
    // (or to its end). Otherwise 0 and text unchanged.
    int getEntryFlags(const char*& text) const;

    int32_t getItemsPerColumn() const { return itemsPerColumn; }

private:
    void releaseMenus();

    CrossPlatformMenu* menu = nullptr;
    std::map<std::string, CrossPlatformMenu*> subMenus;
    int32_t itemsPerColumn;
};

class HelpBoxProcessor {
public:
    virtual ~HelpBoxProcessor() {}

    // 0 for a text beginning with "*", 2 for "+" or "|" (the prefix is
    // consumed), otherwise 1 (a null text included).
    int getMessageLevel(const char*& text) const;
    // Shows text unless a message of a higher level is shown; an empty text
    // clears the box and the level.
    void handleNewMessage(const char* text);

    int getCurrentLevel() const { return currentLevel; }

protected:
    // Shows text; null or empty clears the box.
    virtual void displayMessage(const char* text) = 0;

    int32_t currentLevel = 0;
};

}  // namespace Corvane
