/*
 * Builds a tree's entries into nested option menus, shows them and reports the choice through a
 * callback. An item's tag carries its tree index, since its position inside a submenu says nothing
 * about the tree. Until the popup starts, the Menu object holds the menus. They then pass to a
 * shared record captured by the closing callback, so they can outlive the Menu. The help box
 * filter at the end is separate and keeps only the level of the message on show.
 */
#include "vstguicontrols/controls/menu.h"

#include <memory>
#include <vector>

using namespace VSTGUI;

namespace Corvane {

const char Menu::kEntryDisabled[] = "\x01! ";
const char Menu::kEntrySeparator[] = "\x01- ";
const char Menu::kEntrySelected[] = "\x01* ";

namespace {
// Moves text past the marks only when it begins with 0x01. With "\x01!* Warm" the result is
// disabled plus checked and text points at "Warm". Without a blank the scan stops at the
// terminator, so text ends up empty but still valid.
int readEntryFlags(const char*& text) {
    if (!text || *text != '\x01')
        return 0;
    int flags = 0;
    const char* p = text + 1;
    for (; *p && *p != ' '; ++p) {
        switch (*p) {
            case '!': flags |= CMenuItem::kDisabled; break;
            case '*': flags |= CMenuItem::kChecked; break;
            case '-': flags |= CMenuItem::kSeparator; break;
            default: break;
        }
    }
    text = *p ? p + 1 : p;
    return flags;
}
}  // namespace

Menu::CrossPlatformMenu::CrossPlatformMenu(int32_t perColumn) {
    setNbItemsPerColumn(perColumn);
    setStyle(kCheckStyle | 1);
    setDirty(false);
}

int Menu::CrossPlatformMenu::getEntryFlags(const char*& text) const {
    return readEntryFlags(text);
}

int Menu::getEntryFlags(const char*& text) const {
    return readEntryFlags(text);
}

Menu::~Menu() {
    releaseMenus();
}

void Menu::releaseMenus() {
    for (auto& entry : subMenus)
        entry.second->forget();
    subMenus.clear();
    if (menu) {
        menu->forget();
        menu = nullptr;
    }
}

void Menu::popup(CFrame* frame, CButtonState, const CPoint& where, const TreeStructure* tree, int currentIndex,
                 std::function<void(int)> done) {
    // Drops menus left from an earlier call, so the submenu map starts empty and no key can find
    // an old submenu.
    releaseMenus();
    if (!tree) {
        if (done)
            done(-1);
        return;
    }
    menu = new CrossPlatformMenu(itemsPerColumn);
    const std::string& separators = tree->getSeparators();
    std::vector<std::string> levels;
    for (size_t i = 0; i < tree->getNumEntries(); ++i) {
        const std::string& entry = tree->getEntry(i);
        COptionMenu* parent = menu;
        std::string label;
        if (separators.empty()) {
            label = entry;
        } else {
            levels.clear();
            tree->split(entry, levels);
            // The key keeps one separator after every component, so "ab/y"
            // and "a/b/y" never share a submenu; empty components add
            // nothing, so "a//z" lands in a.
            std::string key;
            // Every level but the last names a submenu, made when first met. With separator "/",
            // "a/b/x" creates submenus under "a/" and "a/b/"; a following "a/b/y" finds both and
            // only adds item y. Flags are read from the last level alone, so a submenu title is
            // used as it stands.
            for (size_t l = 0; l + 1 < levels.size(); ++l) {
                if (levels[l].empty())
                    continue;
                key += levels[l];
                key += separators[0];
                auto found = subMenus.find(key);
                if (found != subMenus.end()) {
                    parent = found->second;
                    continue;
                }
                auto* sub = new CrossPlatformMenu(itemsPerColumn);
                parent->addEntry(sub, levels[l]);
                subMenus.emplace(key, sub);
                parent = sub;
            }
            label = levels.back();
        }
        if (label.empty())
            continue;
        const char* text = label.c_str();
        int flags = readEntryFlags(text);
        if (flags & CMenuItem::kSeparator) {
            parent->addSeparator();
            continue;
        }
        if (currentIndex >= 0 && size_t(currentIndex) == i)
            flags |= CMenuItem::kChecked;
        CMenuItem* item = parent->addEntry(std::string(text), -1, flags);
        // Separators and empty labels use up an index too: in the list x, separator, y the tags
        // are 0 and 2, matching the tree.
        item->setTag(int32_t(i));
        if (flags & CMenuItem::kChecked)
            item->setChecked(true);
    }

    // The menus live until the popup closes, whatever becomes of this Menu.
    struct Built {
        CrossPlatformMenu* root = nullptr;
        std::map<std::string, CrossPlatformMenu*> subMenus;
        ~Built() {
            for (auto& entry : subMenus)
                entry.second->forget();
            if (root)
                root->forget();
        }
    };
    auto built = std::make_shared<Built>();
    built->root = menu;
    // The swap and the null below leave this Menu owning nothing, so its destructor cannot release
    // menus the open popup still uses.
    built->subMenus.swap(subMenus);
    menu = nullptr;
    CrossPlatformMenu* root = built->root;
    root->popup(frame, where, [built, done](bool chosen) {
        int result = -1;
        if (chosen) {
            COptionMenu* m = built->root;
            // Follows the last used menu from the root downwards, each deeper item overwriting
            // result, until a menu names itself or none. The bound of 64 ends the walk even if
            // menus point at each other in a circle.
            for (int guard = 0; guard < 64; ++guard) {
                int32_t index = -1;
                COptionMenu* next = m->getLastItemMenu(index);
                if (!next)
                    break;
                CMenuItem* item = next->getEntry(index);
                if (item)
                    result = item->getTag();
                if (next == m)
                    break;
                m = next;
            }
        }
        if (done)
            done(result);
    });
}

int HelpBoxProcessor::getMessageLevel(const char*& text) const {
    if (!text)
        return 1;
    if (*text == '*') {
        ++text;
        return 0;
    }
    if (*text == '+' || *text == '|') {
        ++text;
        return 2;
    }
    return 1;
}

void HelpBoxProcessor::handleNewMessage(const char* text) {
    const int level = getMessageLevel(text);
    if (level < currentLevel)
        return;
    // Tested after the prefix is consumed: a bare "+" passes as level 2, then counts as empty and
    // resets the level to 0, so the next message of any level gets through. A message of equal
    // level replaces the one shown.
    currentLevel = (text == nullptr || *text == '\0') ? 0 : level;
    displayMessage(text);
}

}  // namespace Corvane
