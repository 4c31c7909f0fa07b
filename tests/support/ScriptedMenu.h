#pragma once
// A popup back end for the menu tests: it records the menu it is shown, one
// line per item ("Out (1/2) [4] #0": title, flags when any, tag; a submenu
// as "name>" with its items indented) and chooses the item at a path of
// titles (each but the last opens a submenu). An empty path dismisses the
// menu; a path that leads nowhere dismisses it too.
//
//     TestSupport::ScriptedMenu menu({"Pads", "Warm"});
//     ... click ...
//     EXPECT_EQ(menu.shown, (std::vector<std::string>{"Pads>", "  Warm #0"}));

#include "platform/vstgui/coptionmenu.h"

#include <string>
#include <utility>
#include <vector>

namespace TestSupport {

class ScriptedMenu {
public:
    explicit ScriptedMenu(std::vector<std::string> path = {}) : path(std::move(path)) {
        previous = VSTGUI::COptionMenu::setPopupBackEnd([this](VSTGUI::COptionMenu* root, VSTGUI::CFrame*,
                                                               const VSTGUI::CPoint& where,
                                                               VSTGUI::COptionMenu*& chosen, int32_t& index) {
            shown.clear();
            describe(root, 0);
            at = where;
            perColumn = root->getNbItemsPerColumn();
            ++calls;
            VSTGUI::COptionMenu* m = root;
            for (size_t level = 0; m && level < this->path.size(); ++level) {
                int32_t found = -1;
                for (int32_t i = 0; i < m->getNbEntries(); ++i)
                    if (m->getEntry(i)->getTitle() == this->path[level])
                        found = i;
                if (found < 0)
                    return false;
                if (level + 1 == this->path.size()) {
                    chosen = m;
                    index = found;
                    return true;
                }
                m = m->getEntry(found)->getSubmenu();
            }
            return false;
        });
    }
    ~ScriptedMenu() { VSTGUI::COptionMenu::setPopupBackEnd(previous); }
    ScriptedMenu(const ScriptedMenu&) = delete;
    ScriptedMenu& operator=(const ScriptedMenu&) = delete;

    std::vector<std::string> path;
    std::vector<std::string> shown;
    VSTGUI::CPoint at;
    int32_t perColumn = 0;
    int calls = 0;

private:
    void describe(const VSTGUI::COptionMenu* m, int depth) {
        for (int32_t i = 0; i < m->getNbEntries(); ++i) {
            const VSTGUI::CMenuItem* item = m->getEntry(i);
            std::string line(size_t(depth) * 2, ' ');
            if (item->getSubmenu()) {
                shown.push_back(line + item->getTitle() + ">");
                describe(item->getSubmenu(), depth + 1);
                continue;
            }
            if (item->isSeparator()) {
                shown.push_back(line + "---");
                continue;
            }
            line += item->getTitle();
            if (item->getFlags())
                line += " [" + std::to_string(item->getFlags()) + "]";
            line += " #" + std::to_string(item->getTag());
            shown.push_back(line);
        }
    }

    VSTGUI::COptionMenu::PopupBackEnd previous;
};

}  // namespace TestSupport
