/*
 * Builds menus from reference-counted items and shows them as popups. An item holds a reference to
 * its submenu, so a menu keeps its whole tree alive. The popup goes to the process-wide back end
 * if one is installed, which answers before it returns, and otherwise to an X11 menu. Both routes
 * share one closure that checks the choice, records it for getLastItemMenu and calls the caller
 * back.
 */
#include "platform/vstgui/coptionmenu.h"

#include "platform/vstgui/cframe.h"
#include "platform/vstgui/platformframes.h"

namespace VSTGUI {

namespace {
COptionMenu::PopupBackEnd& backEndSlot() {
    static COptionMenu::PopupBackEnd slot;
    return slot;
}
}  // namespace

CMenuItem::CMenuItem(const std::string& t, int32_t f, COptionMenu* sub) : title(t), flags(f), submenu(sub) {
    if (submenu)
        submenu->remember();
}

CMenuItem::~CMenuItem() {
    if (submenu)
        submenu->forget();
}

void CMenuItem::setChecked(bool state) {
    flags = state ? (flags | kChecked) : (flags & ~kChecked);
}

void CMenuItem::setEnabled(bool state) {
    flags = state ? (flags & ~kDisabled) : (flags | kDisabled);
}

COptionMenu::PopupBackEnd COptionMenu::setPopupBackEnd(PopupBackEnd backEnd) {
    PopupBackEnd previous = std::move(backEndSlot());
    backEndSlot() = std::move(backEnd);
    return previous;
}

COptionMenu::COptionMenu() : CControl(CRect()) {}

COptionMenu::COptionMenu(const CRect& size, IControlListener* l, int32_t t, int32_t s) : CControl(size, l, t), style(s) {}

COptionMenu::~COptionMenu() {
    removeAllEntry();
}

CMenuItem* COptionMenu::addEntry(const std::string& title, int32_t index, int32_t itemFlags) {
    auto* item = new CMenuItem(title, itemFlags);
    // A negative index, or one at or past the end, appends: with three items, 1 inserts before the
    // second and 3 adds a fourth.
    if (index < 0 || size_t(index) >= items.size())
        items.push_back(item);
    else
        items.insert(items.begin() + index, item);
    return item;
}

CMenuItem* COptionMenu::addEntry(COptionMenu* submenu, const std::string& title) {
    auto* item = new CMenuItem(title, CMenuItem::kNoFlags, submenu);
    items.push_back(item);
    return item;
}

CMenuItem* COptionMenu::addSeparator() {
    return addEntry(std::string("-"), -1, CMenuItem::kSeparator);
}

CMenuItem* COptionMenu::getEntry(int32_t index) const {
    if (index < 0 || size_t(index) >= items.size())
        return nullptr;
    return items[size_t(index)];
}

bool COptionMenu::removeAllEntry() {
    for (CMenuItem* item : items)
        item->forget();
    items.clear();
    return true;
}

namespace {
// True when `menu` is `root` or lies in the submenus of `root`.
bool inTree(const COptionMenu* root, const COptionMenu* menu, int depth = 0) {
    if (root == menu)
        return true;
    // Bounds the recursion when a submenu leads back to one of its ancestors.
    if (depth > 64)
        return false;
    for (int32_t i = 0; i < root->getNbEntries(); ++i) {
        const COptionMenu* sub = root->getEntry(i)->getSubmenu();
        if (sub && inTree(sub, menu, depth + 1))
            return true;
    }
    return false;
}
}  // namespace

void COptionMenu::popup(CFrame* frame, const CPoint& where, PopupDone done) {
    lastMenu = nullptr;
    lastResult = -1;
    // Keeps the menu alive until the closure below has run; its forget matches this call, so each
    // popup must reach it exactly once.
    remember();
    // Settles the choice and tells the caller; the menu is let go after.
    auto finish = [this, done](COptionMenu* chosen, int32_t index) {
        bool confirmed = false;
        // Only an enabled plain item of this menu's tree counts as a choice.
        CMenuItem* item = chosen ? chosen->getEntry(index) : nullptr;
        if (item && inTree(this, chosen) && item->isEnabled() && !item->isSeparator() && !item->getSubmenu()) {
            lastMenu = chosen;
            lastResult = index;
            // A choice in a submenu is recorded there too, so getLastItemMenu also answers when
            // asked of that submenu.
            if (chosen != this) {
                chosen->lastMenu = chosen;
                chosen->lastResult = index;
            }
            confirmed = true;
        }
        // Comes before the forget, which may destroy this menu, so the callback can still ask for
        // the result.
        if (done)
            done(confirmed);
        forget();
    };
    const PopupBackEnd& backEnd = backEndSlot();
    if (backEnd) {
        COptionMenu* chosen = nullptr;
        int32_t index = -1;
        // A cancelled run may have filled in chosen already; null makes the closure report no
        // choice.
        if (!backEnd(this, frame, where, chosen, index))
            chosen = nullptr;
        finish(chosen, index);
        return;
    }
    // On false the call is settled here as unconfirmed, which also releases the reference taken
    // above.
    if (!openX11PopupMenu(this, frame, where, finish))
        finish(nullptr, -1);
}

COptionMenu* COptionMenu::getLastItemMenu(int32_t& indexInMenu) const {
    indexInMenu = lastMenu ? lastResult : -1;
    return lastMenu;
}

}  // namespace VSTGUI
