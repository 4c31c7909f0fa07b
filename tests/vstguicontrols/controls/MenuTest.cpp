// Menus built from trees: the submenu structure, item flags and tags, the
// index a scripted choice returns, and the help-box message filter.

#include "vstguicontrols/controls/menu.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Corvane;
using namespace VSTGUI;

namespace {

const std::string kSlash("/");

// One line per item: indentation per submenu level, then the title and its
// flags and tag: "a>" submenu, "c [4] #1".
void describe(const COptionMenu* m, int depth, std::vector<std::string>& out) {
    for (int32_t i = 0; i < m->getNbEntries(); ++i) {
        const CMenuItem* item = m->getEntry(i);
        std::string line(size_t(depth) * 2, ' ');
        if (item->getSubmenu()) {
            out.push_back(line + item->getTitle() + ">");
            describe(item->getSubmenu(), depth + 1, out);
            continue;
        }
        if (item->isSeparator()) {
            out.push_back(line + "---");
            continue;
        }
        line += item->getTitle();
        if (item->getFlags())
            line += " [" + std::to_string(item->getFlags()) + "]";
        line += " #" + std::to_string(item->getTag());
        out.push_back(line);
    }
}

// Installs a back end that records the menu it is shown and chooses the item
// at a path of indexes (each but the last opens a submenu); an empty path
// dismisses the menu.
class ScriptedPopup {
public:
    explicit ScriptedPopup(std::vector<int32_t> path = {}) : path(std::move(path)) {
        previous = COptionMenu::setPopupBackEnd(
            [this](COptionMenu* root, CFrame*, const CPoint& where, COptionMenu*& chosen, int32_t& index) {
                shown.clear();
                describe(root, 0, shown);
                at = where;
                perColumn = root->getNbItemsPerColumn();
                style = root->getStyle();
                ++calls;
                if (this->path.empty())
                    return false;
                COptionMenu* m = root;
                for (size_t i = 0; m && i + 1 < this->path.size(); ++i)
                    m = m->getEntry(this->path[i]) ? m->getEntry(this->path[i])->getSubmenu() : nullptr;
                if (!m)
                    return false;
                chosen = m;
                index = this->path.back();
                return true;
            });
    }
    ~ScriptedPopup() { COptionMenu::setPopupBackEnd(previous); }

    std::vector<int32_t> path;
    std::vector<std::string> shown;
    CPoint at;
    int32_t perColumn = 0;
    int32_t style = 0;
    int calls = 0;

private:
    COptionMenu::PopupBackEnd previous;
};

// The index a menu reports when it closes; -2 when it has not reported.
int chosen(Menu& m, const TreeStructure* tree, int current = -1, const CPoint& where = CPoint()) {
    int result = -2;
    m.popup(nullptr, CButtonState(), where, tree, current, [&result](int index) { result = index; });
    return result;
}

int popup(const TreeStructure& tree, int current = -1, int32_t perColumn = 1) {
    Menu m(perColumn);
    return chosen(m, &tree, current, CPoint(10, 20));
}

}  // namespace

TEST(MenuTest, TreeBecomesNestedSubmenus) {
    TreeStructure tree(kSlash, 0);
    tree.addEntries(std::vector<std::string>{"a/b/x", "a/c", "d", "ab/y", "a//z", "a/"});
    ScriptedPopup script({0, 1});  // a, then c
    EXPECT_EQ(popup(tree, -1, 3), 1);
    // "ab/y" keeps its own submenu ab instead of landing in b of a; "a//z"
    // lands in a; "a/" adds the submenu a and no item.
    EXPECT_EQ(script.shown, (std::vector<std::string>{
                                "a>", "  b>", "    x #0", "  c #1", "  z #4", "d #2", "ab>", "  y #3"}));
    EXPECT_EQ(script.perColumn, 3);
    EXPECT_EQ(script.style, COptionMenu::kCheckStyle | 1);
    EXPECT_EQ(script.at, CPoint(10, 20));

    struct Case {
        std::vector<int32_t> path;
        int want;
    };
    const Case cases[] = {
        {{0, 0, 0}, 0},  // a/b/x
        {{1}, 2},        // d
        {{2, 0}, 3},     // ab/y
        {{0, 2}, 4},     // a//z
        {{}, -1},        // dismissed
        {{0}, -1},       // a submenu is no choice
        {{7}, -1},       // no such item
    };
    for (const Case& c : cases) {
        script.path = c.path;
        EXPECT_EQ(popup(tree), c.want) << c.path.size();
    }
}

TEST(MenuTest, FlagsChecksAndSeparators) {
    TreeStructure tree(kSlash, 0);
    tree.addEntries(std::vector<std::string>{"\x01!* Save", "\x01-", "\x01!", "\x01x! Item", "Plain",
                                             "!Literal", "\x01- gone", "Sub/\x01* On"});
    ScriptedPopup script;
    popup(tree, 4);
    EXPECT_EQ(script.shown, (std::vector<std::string>{"Save [5] #0", "---", " [1] #2", "Item [1] #3",
                                                      "Plain [4] #4", "!Literal #5", "---", "Sub>",
                                                      "  On [4] #7"}));

    // A separator at the current index gets no mark; an index outside the
    // entries checks nothing.
    popup(tree, 1);
    EXPECT_EQ(script.shown[1], "---");
    EXPECT_EQ(script.shown[4], "Plain #4");
    popup(tree, 99);
    EXPECT_EQ(script.shown[4], "Plain #4");

    // Indices count every entry, separators included.
    script.path = {7, 0};
    EXPECT_EQ(popup(tree), 7);
    script.path = {4};
    EXPECT_EQ(popup(tree), 4);
    // A disabled item or a separator is never a choice.
    script.path = {0};
    EXPECT_EQ(popup(tree), -1);
    script.path = {1};
    EXPECT_EQ(popup(tree), -1);
}

TEST(MenuTest, WithoutSeparatorsEveryEntryIsOneItem) {
    TreeStructure tree(TreeStructure::_noSeparators, 0);
    tree.addEntries(std::vector<std::string>{"a/b", "c\\d"});
    ScriptedPopup script({1});
    EXPECT_EQ(popup(tree), 1);
    EXPECT_EQ(script.shown, (std::vector<std::string>{"a/b #0", "c\\d #1"}));

    TreeStructure defaults(TreeStructure::_defaultSeparators, 0);
    defaults.addEntries(std::vector<std::string>{"Pads\\Warm", "Pads/Cold"});
    popup(defaults);
    EXPECT_EQ(script.shown, (std::vector<std::string>{"Pads>", "  Warm #0", "Pads/Cold #1"}));
}

TEST(MenuTest, PopsUpAgainWithAnotherTreeAndReleasesItsMenus) {
    ScriptedPopup script({0});
    Menu m(1);
    TreeStructure first(kSlash, 0);
    first.addEntries(std::vector<std::string>{"x/y", "z"});
    script.path = {0, 0};
    EXPECT_EQ(chosen(m, &first), 0);
    TreeStructure second(kSlash, 0);
    second.addEntries(std::vector<std::string>{"q"});
    script.path = {0};
    EXPECT_EQ(chosen(m, &second), 0);
    EXPECT_EQ(script.shown, (std::vector<std::string>{"q #0"}));
    EXPECT_EQ(chosen(m, nullptr), -1);

    // Without a back end the menu is dismissed.
    COptionMenu::PopupBackEnd saved = COptionMenu::setPopupBackEnd(nullptr);
    EXPECT_EQ(chosen(m, &second), -1);
    COptionMenu::setPopupBackEnd(saved);
}

TEST(MenuTest, EntryFlags) {
    struct Case {
        const char* text;
        int flags;
        const char* rest;
    };
    const Case cases[] = {
        {"Plain", 0, "Plain"},
        {"!Plain", 0, "!Plain"},
        {"\x01! Off", 1, "Off"},
        {"\x01*- x", 12, "x"},
        {"\x01!", 1, ""},
        {"\x01q Text", 0, "Text"},
        {"", 0, ""},
    };
    Menu m(1);
    Menu::CrossPlatformMenu cp(1);
    for (const Case& c : cases) {
        const char* p = c.text;
        EXPECT_EQ(m.getEntryFlags(p), c.flags) << c.rest;
        EXPECT_STREQ(p, c.rest);
        const char* q = c.text;
        EXPECT_EQ(cp.getEntryFlags(q), c.flags);
        EXPECT_EQ(q, p);
    }
    const char* unchanged = "abc";
    const char* before = unchanged;
    m.getEntryFlags(unchanged);
    EXPECT_EQ(unchanged, before);
    EXPECT_EQ(std::string(Menu::kEntryDisabled), "\x01! ");
    EXPECT_EQ(std::string(Menu::kEntrySelected), "\x01* ");
    EXPECT_EQ(std::string(Menu::kEntrySeparator), "\x01- ");

    // The menu view itself is inert.
    CPoint where;
    EXPECT_EQ(cp.onMouseDown(where, CButtonState(kLButton)), kMouseEventHandled);
    ::VstKeyCode key{};
    EXPECT_EQ(cp.onKeyDown(key), -1);
}

namespace {
class RecordingHelpBox : public HelpBoxProcessor {
public:
    std::vector<std::string> shown;

protected:
    void displayMessage(const char* text) override { shown.push_back(text ? text : "<null>"); }
};
}  // namespace

TEST(MenuTest, HelpBoxKeepsHighPriorityMessages) {
    struct Step {
        const char* text;
        const char* shown;  // null: dropped
        int level;
    };
    const Step steps[] = {
        {"plain", "plain", 1},  {"*low", nullptr, 1},     {"+urgent", "urgent", 2}, {"plain", nullptr, 2},
        {nullptr, nullptr, 2},  {"|", "", 0},             {"*low", "low", 0},       {"plain", "plain", 1},
        {nullptr, "<null>", 0}, {"|bar", "bar", 2},       {"+", "", 0},
    };
    RecordingHelpBox box;
    for (const Step& s : steps) {
        const size_t before = box.shown.size();
        box.handleNewMessage(s.text);
        if (s.shown) {
            ASSERT_EQ(box.shown.size(), before + 1) << (s.text ? s.text : "null");
            EXPECT_EQ(box.shown.back(), s.shown);
        } else {
            EXPECT_EQ(box.shown.size(), before) << (s.text ? s.text : "null");
        }
        EXPECT_EQ(box.getCurrentLevel(), s.level) << (s.text ? s.text : "null");
    }
}
