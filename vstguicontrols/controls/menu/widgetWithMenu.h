#pragma once
// Gives any control a popup menu of entries that carry a value. A click with
// the menu button has the derived class fill a tree of entries, shows it at
// the click and hands the chosen entry's value and text back; every other
// click is the base control's own.
//
//     class DeviceBox : public WidgetWithMenu<TextVectorBox<DeviceBoxName>, int, TreeStructureWithData<int>> {
//         void fillMenuData(TreeStructureWithData<int>& tree) override { tree.addEntryWithData("Out", 0); }
//         void handleMenuSelection(const int& value, const std::string& text) override { setText(text); }
//     };
//
// The tree is filled anew at every opening, so what the menu lists is always
// current; the tree and the menu live only while the menu is open. An entry
// text that holds a separator character ("\" by default) opens submenus;
// the whole text, separators included, is handed back when it is chosen.
//
// Threads: the UI context only. The menu call blocks until the menu closes.

#include "vstguicontrols/controls/menu.h"
#include "vstguicontrols/treeStructure.h"

#include "platform/vstgui/cbuttonstate.h"
#include "platform/vstgui/cframe.h"

#include <memory>
#include <string>
#include <utility>

namespace Corvane {

template <class Base, class Data, class Tree>
class WidgetWithMenu : public Base {
public:
    template <class... Args>
    explicit WidgetWithMenu(Args&&... args) : Base(std::forward<Args>(args)...) {}

    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override {
        if (isMenuButton(buttons))
            return onMouseDownNoCheck(where, buttons);
        return Base::onMouseDown(where, buttons);
    }

    // Opens the menu for this click whatever the button; the base control
    // sees neither the press nor the release. The choice arrives when the
    // menu closes, after this call has returned.
    VSTGUI::CMouseEventResult onMouseDownNoCheck(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) {
        // The tree keeps a reference to its separators: both live in one
        // record as long as the menu is open, and so does this widget.
        struct Open {
            Open(std::string s, int32_t perColumn)
                : separators(std::move(s)), tree(separators, 0), menu(perColumn) {}
            std::string separators;
            Tree tree;
            Menu menu;
        };
        auto open = std::make_shared<Open>(getMenuSeparators(), getNumItemsPerColumn());
        fillMenuData(open->tree);
        VSTGUI::CPoint location = getMenuLocation(where);
        this->localToFrame(location);
        const int selected = getSelectedEntryIndex(open->tree);
        this->remember();
        open->menu.popup(this->getFrame(), buttons, location, &open->tree, selected, [this, open](int index) {
            if (index >= 0 && size_t(index) < open->tree.getNumEntries())
                menuSelected(open->menu, open->tree, index);
            this->forget();
        });
        return VSTGUI::kMouseDownEventHandledButDontNeedMovedOrUpEvents;
    }

    // The left button alone (modifiers and double click aside).
    virtual bool isMenuButton(const VSTGUI::CButtonState& buttons) const {
        return buttons.getButtonState() == VSTGUI::kLButton;
    }
    virtual std::string getMenuSeparators() const { return TreeStructure::_defaultSeparators; }
    virtual void fillMenuData(Tree& tree) = 0;
    virtual void handleMenuSelection(const Data& value, const std::string& text) = 0;
    // The entry shown ticked; -1 for none.
    virtual int getSelectedEntryIndex(const Tree& tree) const {
        (void)tree;
        return -1;
    }
    virtual int getNumItemsPerColumn() const { return 16; }
    // Where the menu opens, in the coordinates of the click.
    virtual VSTGUI::CPoint getMenuLocation(const VSTGUI::CPoint& where) const { return where; }
    // Hands the chosen entry's value and its text (without flag marks) on.
    virtual void menuSelected(Menu& menu, Tree& tree, int index) {
        const Data value = tree.getData(size_t(index));
        const std::string& entry = tree.getEntry(size_t(index));
        const char* text = entry.c_str();
        menu.getEntryFlags(text);
        handleMenuSelection(value, std::string(text));
    }
};

}  // namespace Corvane
