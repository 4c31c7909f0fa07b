#pragma once
// Popup menus: items with flags (disabled, checked, separator), submenus and
// columns, shown modally at a point of a frame.
//
// popup() hands the menu to the popup back end of the process and returns
// at once: no event loop runs inside it, so a host call that opens a menu
// returns while the menu stays open. The popup windows read their events on
// the run loop's steps (the host's idle calls when it sends them) and call
// the caller's `done` when the menu closes. The back end reports the chosen
// item as a menu of the tree (the root or one of its submenus) and an index
// in that menu; after a choice, getLastItemMenu() on the root gives that
// menu and index. Tests install a scripted back end that chooses without a
// window; `done` then runs before popup() returns.
//
// Threads: the UI context only.

#include "platform/vstgui/ccontrol.h"

#include <functional>
#include <string>
#include <vector>

namespace VSTGUI {

class COptionMenu;
class CFrame;

class CMenuItem : public CBaseObject {
public:
    enum Flags {
        kNoFlags = 0,
        kDisabled = 1 << 0,
        kTitle = 1 << 1,
        kChecked = 1 << 2,
        kSeparator = 1 << 3,
    };

    CMenuItem(const std::string& title, int32_t flags = kNoFlags, COptionMenu* submenu = nullptr);
    ~CMenuItem() override;

    const std::string& getTitle() const { return title; }
    int32_t getFlags() const { return flags; }
    void setChecked(bool state = true);
    void setEnabled(bool state = true);
    bool isChecked() const { return (flags & kChecked) != 0; }
    bool isEnabled() const { return (flags & kDisabled) == 0; }
    bool isSeparator() const { return (flags & kSeparator) != 0; }
    void setTag(int32_t t) { tag = t; }
    int32_t getTag() const { return tag; }
    // The submenu this item opens (referenced), or null.
    COptionMenu* getSubmenu() const { return submenu; }

private:
    std::string title;
    int32_t flags;
    int32_t tag = -1;
    COptionMenu* submenu;
};

class COptionMenu : public CControl {
public:
    enum Style {
        kPopupStyle = 1 << 9,
        kCheckStyle = 1 << 10,
        kMultipleCheckStyle = kCheckStyle | 1,
    };

    // A scripted popup back end (tests): shows `menu` at `where` (frame
    // coordinates) in `frame` and chooses at once, without a window. True with the chosen menu (the root
    // or a submenu of it) and the index in that menu; false when dismissed.
    using PopupBackEnd =
        std::function<bool(COptionMenu* menu, CFrame* frame, const CPoint& where, COptionMenu*& chosenMenu,
                           int32_t& chosenIndex)>;
    // Installs the back end of the process and returns the previous one. An
    // empty one restores the default: popup windows on the frame's X11
    // display; a frame without a window reports the menu dismissed.
    static PopupBackEnd setPopupBackEnd(PopupBackEnd backEnd);

    COptionMenu();
    explicit COptionMenu(const CRect& size, IControlListener* listener = nullptr, int32_t tag = -1,
                         int32_t style = 0);
    ~COptionMenu() override;

    // Appends an item (index -1: at the end, else inserted before index).
    CMenuItem* addEntry(const std::string& title, int32_t index = -1, int32_t itemFlags = CMenuItem::kNoFlags);
    // Appends an item that opens submenu (remembered).
    CMenuItem* addEntry(COptionMenu* submenu, const std::string& title);
    CMenuItem* addSeparator();
    int32_t getNbEntries() const { return int32_t(items.size()); }
    // The item at index, or null.
    CMenuItem* getEntry(int32_t index) const;
    bool removeAllEntry();

    void setNbItemsPerColumn(int32_t n) { itemsPerColumn = n; }
    int32_t getNbItemsPerColumn() const { return itemsPerColumn; }
    void setStyle(int32_t s) { style = s; }
    int32_t getStyle() const { return style; }

    // Shows the menu and returns; `done` runs once when it closes, with true
    // when an enabled item was chosen (getLastItemMenu then tells which). The
    // menu is remembered until then. A frame without a window, or closed
    // while the menu is open, reports it dismissed.
    using PopupDone = std::function<void(bool chosen)>;
    void popup(CFrame* frame, const CPoint& where, PopupDone done);
    // The menu in which the last choice was made and its index there; null
    // when nothing was chosen in this menu's tree.
    COptionMenu* getLastItemMenu(int32_t& indexInMenu) const;
    int32_t getLastResult() const { return lastResult; }

private:
    std::vector<CMenuItem*> items;
    int32_t itemsPerColumn = -1;
    int32_t style = 0;
    COptionMenu* lastMenu = nullptr;
    int32_t lastResult = -1;
};

}  // namespace VSTGUI
