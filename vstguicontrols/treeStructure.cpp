/*
 * Keeps an ordered list of path texts and cuts a path into levels only when asked, so no tree has
 * to be kept in step with the list. Edits change the list first and then call the hooks, so a
 * subclass reading an entry inside a hook sees the new text. The selection code shares none of
 * this: it works through a subclass's count, query and set calls and keeps only the index of the
 * last click.
 */
#include "vstguicontrols/treeStructure.h"

#include <algorithm>

namespace Corvane {

const std::string TreeStructure::_defaultSeparators("\\");
const std::string TreeStructure::_noSeparators;
const std::string TreeStructure::_invisibleSeparators("\x1d");

TreeStructure::TreeStructure(const std::string& seps, int capacity) : separators(seps) {
    if (capacity > 0)
        entries.reserve(size_t(capacity));
}

// While this constructor runs, the virtual hooks resolve to the empty ones here, so a subclass
// hears nothing of these entries.
TreeStructure::TreeStructure(const char** list, const std::string& seps) : separators(seps) {
    if (list)
        addEntries(list);
}

// The copy has its own entries but refers to the same separator string as the original, which must
// therefore outlive both.
TreeStructure::TreeStructure(const TreeStructure& other) : entries(other.entries), separators(other.separators) {}

TreeStructure::~TreeStructure() {}

void TreeStructure::contentChanged(size_t) {}
void TreeStructure::sizeChanged() {}

void TreeStructure::addEntry(const std::string& text) {
    if (text.empty())
        return;
    entries.push_back(text);
    contentChanged(entries.size() - 1);
    sizeChanged();
}

void TreeStructure::addEntry(const std::string& text, const std::string& prefix) {
    addEntry(prefix + text);
}

void TreeStructure::addEntries(const char** list) {
    if (list) {
        // The list has no length: a null pointer must end it.
        for (const char** p = list; *p; ++p) {
            entries.emplace_back(*p);
            contentChanged(entries.size() - 1);
        }
    }
    sizeChanged();
}

void TreeStructure::addEntries(const std::vector<std::string>& list) {
    for (const std::string& s : list) {
        entries.push_back(s);
        contentChanged(entries.size() - 1);
    }
    sizeChanged();
}

bool TreeStructure::setEntry(int index, const std::string& text) {
    if (index < 0 || size_t(index) >= entries.size() || text.empty())
        return false;
    entries[size_t(index)] = text;
    contentChanged(size_t(index));
    return true;
}

bool TreeStructure::swapEntries(size_t a, size_t b) {
    if (a >= entries.size() || b >= entries.size())
        return false;
    if (a != b) {
        std::swap(entries[a], entries[b]);
        contentChanged(a);
        contentChanged(b);
    }
    return true;
}

void TreeStructure::removeAllEntries() {
    // Swapping with an empty vector gives the storage back, which clear() on the vector need not
    // do.
    std::vector<std::string>().swap(entries);
    sizeChanged();
}

void TreeStructure::clear() {
    entries.clear();
}

void TreeStructure::sortEntries(unsigned int first) {
    if (first >= entries.size())
        return;
    std::sort(entries.begin() + first, entries.end());
    // The hooks run only after the whole sort, so each index already holds its final text.
    for (size_t i = first; i < entries.size(); ++i)
        contentChanged(i);
}

// Each character of separators cuts on its own, and at least one level is always appended, even
// for an empty text. With "\" as separator, "Pads\Warm\" gives "Pads", "Warm" and an empty last
// level.
void TreeStructure::split(const std::string& text, std::vector<std::string>& levels) const {
    size_t pos = 0;
    for (;;) {
        const size_t found = separators.empty() ? std::string::npos : text.find_first_of(separators, pos);
        if (found == std::string::npos) {
            levels.push_back(text.substr(pos));
            return;
        }
        levels.push_back(text.substr(pos, found - pos));
        pos = found + 1;
        if (pos >= text.size()) {
            levels.emplace_back();
            return;
        }
    }
}

std::string TreeStructure::getLeafEntry(size_t index) const {
    if (index >= entries.size())
        return std::string();
    std::vector<std::string> levels;
    split(entries[index], levels);
    // back() is valid here because split() never leaves the vector empty.
    return levels.back();
}

int TreeStructure::findEntry(const std::string& text) const {
    auto it = std::find(entries.begin(), entries.end(), text);
    return it == entries.end() ? -1 : int(it - entries.begin());
}

std::string TreeStructure::getEntryWithFilteredSpecialCharacters(size_t index) const {
    if (index >= entries.size())
        return std::string();
    const std::string& e = entries[index];
    const size_t mark = e.find('\x01');
    if (mark == std::string::npos)
        return e;
    // The mark is the byte 0x01, the flag character and a blank. A mark cut
    // short by the end of the text is removed as far as it goes.
    const size_t rest = std::min(e.size(), mark + 3);
    return e.substr(0, mark) + e.substr(rest);
}

void MultiSelectionManager::click(size_t index) {
    const size_t n = getItemCount();
    for (size_t j = 0; j < n; ++j)
        setItemSelected(j, false);
    if (index >= n)
        return;
    // The loop has just deselected everything, so this toggle selects the item.
    setItemSelected(index, !isItemSelected(index));
    lastClicked = index;
}

void MultiSelectionManager::controlClick(size_t index) {
    if (index >= getItemCount())
        return;
    setItemSelected(index, !isItemSelected(index));
    lastClicked = index;
}

void MultiSelectionManager::shiftClick(size_t index) {
    const size_t n = getItemCount();
    if (lastClicked >= n || index >= n)
        return;
    // Read before the loops, since the clicked item's old state decides what happens to the range.
    // With the anchor at 2 and a click on 5, an unselected 5 selects 2 to 5; a selected 5
    // deselects 2 to 4 and stays selected itself.
    const bool wasSelected = isItemSelected(index);
    const bool state = !wasSelected;
    if (lastClicked < index) {
        for (size_t j = lastClicked; j < index; ++j)
            setItemSelected(j, state);
    } else {
        for (size_t j = lastClicked; j > index; --j)
            setItemSelected(j, state);
    }
    if (!wasSelected)
        setItemSelected(index, true);
    lastClicked = index;
}

}  // namespace Corvane
