// Menu trees: entries, levels, flag marks, values per entry, hooks, and the
// click / shift-click / control-click selection rules.

#include "vstguicontrols/treeStructure.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Corvane;

namespace {

// One shared object for all trees here, because a tree's getSeparators is expected to return the
// address of the string it was given; it has to outlive them.
const std::string kSlash("/");

// Records the hooks the editing operations call.
template <class Base>
class Recording : public Base {
public:
    using Base::Base;
    // One text per hook call, in call order, so comparing the whole vector checks the number and
    // order of calls as well as the indexes.
    std::vector<std::string> log;

protected:
    void contentChanged(size_t i) override { log.push_back("content " + std::to_string(i)); }
    void sizeChanged() override { log.push_back("size"); }
};
using RecordingTree = Recording<TreeStructure>;
using RecordingDataTree = Recording<TreeStructureWithData<int>>;

std::vector<std::string> levels(const std::string& separators, const std::string& text) {
    TreeStructure t(separators, 0);
    std::vector<std::string> out;
    t.split(text, out);
    return out;
}

}  // namespace

TEST(TreeStructureTest, SplitKeepsEmptyLevels) {
    struct Case {
        std::string seps, text;
        std::vector<std::string> want;
    };
    // Each separator found starts a new level, so n separators give n + 1 levels: "A//B" has two
    // and gives three, the middle one empty. Any single character of the set splits, and an empty
    // set leaves the text whole.
    const Case cases[] = {
        {"/", "A/B", {"A", "B"}},
        {"/", "A//B", {"A", "", "B"}},
        {"/", "A/", {"A", ""}},
        {"/", "", {""}},
        {"/", "/A", {"", "A"}},
        {"", "A/B", {"A/B"}},
        {"/\\", "A\\B/C", {"A", "B", "C"}},
        {TreeStructure::_defaultSeparators, "Pads\\Warm\\Choir", {"Pads", "Warm", "Choir"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(levels(c.seps, c.text), c.want) << c.text;

    // The vector is appended to, not emptied.
    TreeStructure t(kSlash, 0);
    std::vector<std::string> out{"x"};
    t.split("a/b", out);
    EXPECT_EQ(out, (std::vector<std::string>{"x", "a", "b"}));
}

TEST(TreeStructureTest, AddingCallsHooksAndIgnoresEmptyTexts) {
    RecordingTree t(kSlash, 4);
    // An empty text adds no entry and calls no hook, with or without the second argument.
    t.addEntry("");
    t.addEntry("", "");
    EXPECT_EQ(t.getNumEntries(), 0u);
    EXPECT_TRUE(t.log.empty());

    t.addEntry("Bass");
    t.addEntry("Lead", "Synth/");
    // The second argument goes in front of the text as it stands: "Synth/" brings its own slash.
    EXPECT_EQ(t.getEntries(), (std::vector<std::string>{"Bass", "Synth/Lead"}));
    EXPECT_EQ(t.log, (std::vector<std::string>{"content 0", "size", "content 1", "size"}));

    t.log.clear();
    // The null pointer ends the list. Unlike addEntry, a list keeps its empty text, which becomes
    // entry 3 after the two entries already there.
    const char* list[] = {"x", "", "y", nullptr};
    t.addEntries(list);
    EXPECT_EQ(t.getNumEntries(), 5u);
    EXPECT_EQ(t.getEntry(3), "");
    // A list reports each new entry but the size only once, at the end, where two single additions
    // report it twice.
    EXPECT_EQ(t.log, (std::vector<std::string>{"content 2", "content 3", "content 4", "size"}));

    // A list that adds nothing still reports the size, once per call.
    t.log.clear();
    const char* none[] = {nullptr};
    t.addEntries(none);
    t.addEntries(std::vector<std::string>{});
    EXPECT_EQ(t.log, (std::vector<std::string>{"size", "size"}));

    const char* init[] = {"a", "b", nullptr};
    TreeStructure fromList(init, kSlash);
    EXPECT_EQ(fromList.getNumEntries(), 2u);
    // The cast selects the constructor taking a list; a null list gives an empty tree.
    TreeStructure fromNull(static_cast<const char**>(nullptr), kSlash);
    EXPECT_EQ(fromNull.getNumEntries(), 0u);
    TreeStructure copy(fromList);
    EXPECT_EQ(copy.getEntries(), fromList.getEntries());
    EXPECT_EQ(&copy.getSeparators(), &kSlash);
}

TEST(TreeStructureTest, EditingChecksIndexes) {
    RecordingTree t(kSlash, 0);
    t.addEntries(std::vector<std::string>{"a", "b", "c"});
    t.log.clear();

    EXPECT_FALSE(t.setEntry(-1, "x"));
    EXPECT_FALSE(t.setEntry(3, "x"));
    EXPECT_FALSE(t.setEntry(0, ""));
    EXPECT_FALSE(t.swapEntries(0, 3));
    EXPECT_FALSE(t.swapEntries(7, 1));
    // A refused edit must leave both the entries and the log untouched, so no hook may run before
    // the indexes are checked.
    EXPECT_TRUE(t.log.empty());
    EXPECT_EQ(t.getEntries(), (std::vector<std::string>{"a", "b", "c"}));

    EXPECT_TRUE(t.setEntry(1, "B"));
    EXPECT_TRUE(t.swapEntries(0, 2));
    EXPECT_TRUE(t.swapEntries(1, 1));
    EXPECT_EQ(t.getEntries(), (std::vector<std::string>{"c", "B", "a"}));
    // The change of entry 1 comes from setEntry, 0 and 2 from the first swap. Swapping 1 with
    // itself succeeds but reports nothing.
    EXPECT_EQ(t.log, (std::vector<std::string>{"content 1", "content 0", "content 2"}));

    // Reads out of range answer empty instead of failing.
    EXPECT_EQ(t.getLeafEntry(3), "");
    EXPECT_EQ(t.getEntryWithFilteredSpecialCharacters(99), "");
    // getEntry is the strict read: unlike the two calls above, it throws on an index beyond the
    // count.
    EXPECT_THROW(t.getEntry(3), std::out_of_range);
}

TEST(TreeStructureTest, FindLeafAndFlagMarks) {
    TreeStructure t(kSlash, 0);
    t.addEntries(std::vector<std::string>{"Pads/Warm/", "Choir", "", "Choir", "Pads/Warm/Choir",
                                          "\x01! Mute", "Solo\x01* On", "\x01!", "\x01"});
    // Only whole texts match and the first of equals wins: "Choir" is found at 1, not at 3, and
    // the leaf of entry 4 does not count.
    EXPECT_EQ(t.findEntry("Choir"), 1);
    EXPECT_EQ(t.findEntry(""), 2);
    EXPECT_EQ(t.findEntry("Lead"), -1);

    EXPECT_EQ(t.getLeafEntry(0), "");
    EXPECT_EQ(t.getLeafEntry(1), "Choir");
    EXPECT_EQ(t.getLeafEntry(4), "Choir");

    // A mark is the byte 1, the character after it and the space that follows: "Solo", mark, "On"
    // becomes "SoloOn", with no space left between.
    EXPECT_EQ(t.getEntryWithFilteredSpecialCharacters(1), "Choir");
    EXPECT_EQ(t.getEntryWithFilteredSpecialCharacters(5), "Mute");
    EXPECT_EQ(t.getEntryWithFilteredSpecialCharacters(6), "SoloOn");
    // A mark cut short by the end of the entry is removed as far as it goes.
    EXPECT_EQ(t.getEntryWithFilteredSpecialCharacters(7), "");
    EXPECT_EQ(t.getEntryWithFilteredSpecialCharacters(8), "");
}

TEST(TreeStructureTest, SortingFromAnIndex) {
    RecordingTree t(kSlash, 0);
    t.addEntries(std::vector<std::string>{"Bass", "Choir", "Arp"});
    t.log.clear();
    // Entries before the given index keep their place: "Bass" stays first although "Arp" sorts
    // lower. Every position from the index on is reported, but not the size.
    t.sortEntries(1);
    EXPECT_EQ(t.getEntries(), (std::vector<std::string>{"Bass", "Arp", "Choir"}));
    EXPECT_EQ(t.log, (std::vector<std::string>{"content 1", "content 2"}));

    t.addEntries(std::vector<std::string>{"b", "B", "Ba"});
    t.sortEntries(0);
    // The order is by character code, so capitals come before small letters and "b" ends up after
    // "Choir".
    EXPECT_EQ(t.getEntries(), (std::vector<std::string>{"Arp", "B", "Ba", "Bass", "Choir", "b"}));

    t.log.clear();
    // 6 is the count here, so the range to sort is empty, as it is for 100.
    t.sortEntries(6);
    t.sortEntries(100);
    EXPECT_TRUE(t.log.empty());

    // A tree with values ignores sortEntries: "Choir" stays ahead of "Arp", and value 2 still
    // belongs to "Arp".
    TreeStructureWithData<int> d(kSlash, 0);
    d.addEntryWithData("Choir", 1);
    d.addEntryWithData("Arp", 2);
    d.sortEntries(0);
    EXPECT_EQ(d.getEntries(), (std::vector<std::string>{"Choir", "Arp"}));
    EXPECT_EQ(d.getData(1), 2);
}

TEST(TreeStructureTest, ValuesStayWithTheirEntries) {
    TreeStructureWithData<int> t(kSlash, 0);
    t.addEntryWithData("", 9);  // no entry yet: dropped
    t.addEntryWithData("A", 1);
    t.addEntryWithData("", 2);  // A has a value: dropped
    EXPECT_EQ(t.getNumEntries(), 1u);
    EXPECT_EQ(t.getData(0), 1);
    t.addEntryWithData(std::string("B"), 3);
    EXPECT_EQ(t.getData(1), 3);
    EXPECT_EQ(t.getData(7), 0);
    // The dropped 9 and 2 were not stored, so there is one value for each entry.
    EXPECT_EQ(t.getAllData().size(), 2u);

    TreeStructureWithData<std::pair<int, int>> pairs(kSlash, 0);
    pairs.addEntryWithData("Out 1/2", {3, 0});
    EXPECT_EQ(pairs.getData(0), std::make_pair(3, 0));
    EXPECT_EQ(pairs.getData(1), std::make_pair(0, 0));

    TreeStructureWithData<float> floats(kSlash, 0);
    floats.addEntry("plain");  // entry without a value...
    floats.addEntryWithData("", 0.5f);  // ...gets this one
    EXPECT_FLOAT_EQ(floats.getData(0), 0.5f);
    // A null text acts like an empty one: it adds no entry, and the value is dropped because
    // "plain" already has one.
    floats.addEntryWithData(static_cast<const char*>(nullptr), 0.25f);
    EXPECT_FLOAT_EQ(floats.getData(0), 0.5f);
}

TEST(TreeStructureTest, ClearingAndRemovingDropValues) {
    RecordingDataTree t(kSlash, 0);
    t.addEntryWithData("A", 1);
    t.addEntryWithData("B", 2);
    t.log.clear();
    t.clear();
    EXPECT_EQ(t.getNumEntries(), 0u);
    EXPECT_TRUE(t.getAllData().empty());
    // clear calls no hook, whereas removeAllEntries below reports the size once.
    EXPECT_TRUE(t.log.empty());

    t.addEntryWithData("A", 1);
    t.addEntryWithData("B", 2);
    t.log.clear();
    // Calling through the base type checks that the values are dropped even when the caller knows
    // only a TreeStructure.
    TreeStructure& base = t;
    base.removeAllEntries();
    EXPECT_EQ(t.getNumEntries(), 0u);
    EXPECT_TRUE(t.getAllData().empty());
    EXPECT_EQ(t.log, (std::vector<std::string>{"size"}));

    // A new first entry does not inherit an old value.
    t.addEntryWithData("C", 5);
    EXPECT_EQ(t.getData(0), 5);
}

namespace {

// Backs the selection rules with a plain vector of flags. The accessors use at(), which throws
// beyond the end, so a rule that touches an item without checking the count fails the test.
class Selection : public MultiSelectionManager {
public:
    explicit Selection(size_t n) : selected(n, false) {}
    std::vector<bool> selected;
    std::string text() const {
        std::string s;
        for (bool b : selected)
            s += b ? 'x' : '.';
        return s;
    }
    // Sets the anchor directly, without the selection changes a click would make.
    void setAnchor(size_t i) { lastClicked = i; }

protected:
    size_t getItemCount() const override { return selected.size(); }
    bool isItemSelected(size_t i) const override { return selected.at(i); }
    void setItemSelected(size_t i, bool on) override { selected.at(i) = on; }
};

}  // namespace

TEST(TreeStructureTest, SelectionRules) {
    struct Step {
        char kind;  // c click, s shift, k control
        size_t index;
        std::string want;
        size_t anchor;
    };
    // The steps of a case run on the same selection, so each expected text builds on the one
    // before it.
    struct Case {
        std::string start;
        size_t anchor;
        std::vector<Step> steps;
    };
    // In the first case a click selects only its item, and a control-click toggles one: 1 goes on,
    // then 4 goes off. The anchor follows even when the item is deselected. For a shift-click, the
    // clicked item's state decides whether the range is selected or deselected.
    const Case cases[] = {
        {"......", 0, {{'c', 2, "..x...", 2}, {'c', 4, "....x.", 4}, {'k', 1, ".x..x.", 1}, {'k', 4, ".x....", 4}}},
        // From the anchor at 5 down to 2: 5, 4, 3 and 2 selected.
        {"......", 5, {{'s', 2, "..xxxx", 2}}},
        // Item 4 selected: the range from the anchor 1 is deselected, 4 stays.
        {"..xxx.", 1, {{'s', 4, "....x.", 4}}},
        // Anchor at or beyond the count: nothing changes, the anchor included.
        {"..x...", 6, {{'s', 1, "..x...", 6}}},
        {"..x...", 9, {{'s', 1, "..x...", 9}}},
        // Indexes beyond the count select nothing.
        {".x....", 0, {{'s', 8, ".x....", 0}, {'k', 6, ".x....", 0}, {'c', 6, "......", 0}}},
    };
    for (const Case& c : cases) {
        Selection sel(c.start.size());
        // Written straight to the flags, so the starting selection does not move the anchor.
        for (size_t i = 0; i < c.start.size(); ++i)
            sel.selected[i] = c.start[i] == 'x';
        sel.setAnchor(c.anchor);
        for (const Step& s : c.steps) {
            if (s.kind == 'c')
                sel.click(s.index);
            else if (s.kind == 's')
                sel.shiftClick(s.index);
            else
                sel.controlClick(s.index);
            EXPECT_EQ(sel.text(), s.want) << c.start << " " << s.kind << s.index;
            EXPECT_EQ(sel.getLastClicked(), s.anchor) << c.start << " " << s.kind << s.index;
        }
    }
}
