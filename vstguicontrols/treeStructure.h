#pragma once
// The model behind popup menus: an ordered list of text entries in which
// each entry is a path whose levels are separated by separator characters
// ("Pads\Warm\Choir" is the leaf Choir in the submenu Warm of Pads). The
// index of an entry is its position in the list; menus report a choice by
// that index. There are no nodes: the hierarchy lives only in the text.
//
// A leaf may carry a menu flag mark: the byte 0x01, one flag character and a
// blank before the text shown (see Menu).
//
// TreeStructureWithData<T> adds one value per entry, kept by entry index.
// MultiSelectionManager implements the click, shift-click and control-click
// selection rules over an indexed list that a subclass stores.
//
// Threads: the UI context only; no locks.

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace Corvane {

class TreeStructure {
public:
    // "\" (the menus' default), "" (every entry is one level) and 0x1D.
    static const std::string _defaultSeparators;
    static const std::string _noSeparators;
    static const std::string _invisibleSeparators;

    // The separator string is referred to, not copied: it must outlive the
    // tree.
    TreeStructure(const std::string& separators, int capacity);
    TreeStructure(const char** entries, const std::string& separators);
    TreeStructure(const TreeStructure& other);
    TreeStructure& operator=(const TreeStructure&) = delete;
    virtual ~TreeStructure();

    // An empty text is ignored. Otherwise appends it, then contentChanged
    // with its index and sizeChanged().
    void addEntry(const std::string& text);
    void addEntry(const std::string& text, const std::string& prefix);
    // Appends every string (empty ones included), contentChanged after each,
    // then sizeChanged() once.
    void addEntries(const char** list);
    void addEntries(const std::vector<std::string>& list);
    // False (and no change) for an index out of range or an empty text.
    bool setEntry(int index, const std::string& text);
    // False (and no change) when either index is out of range.
    bool swapEntries(size_t a, size_t b);
    // Empties the entries and releases their storage; sizeChanged(). A tree
    // with data drops the values too, so none outlives its entry.
    virtual void removeAllEntries();

    // Empties the entries, keeps the storage; calls no hook.
    virtual void clear();
    // Sorts the entries from `first` on (byte-wise), then contentChanged for
    // each of them. A `first` beyond the end sorts nothing.
    virtual void sortEntries(unsigned int first);

    // Appends the levels of text to levels (not emptied first).
    void split(const std::string& text, std::vector<std::string>& levels) const;
    // The last level of an entry; empty for an index out of range.
    std::string getLeafEntry(size_t index) const;
    // The index of the first entry equal to text, or -1.
    int findEntry(const std::string& text) const;
    // The entry without its flag mark; empty for an index out of range.
    std::string getEntryWithFilteredSpecialCharacters(size_t index) const;

    size_t getNumEntries() const { return entries.size(); }
    const std::string& getEntry(size_t index) const { return entries.at(index); }
    const std::vector<std::string>& getEntries() const { return entries; }
    const std::string& getSeparators() const { return separators; }

protected:
    // Hooks for subclasses that follow changes; empty here.
    virtual void contentChanged(size_t index);
    virtual void sizeChanged();

    std::vector<std::string> entries;
    const std::string& separators;
};

template <class T>
class TreeStructureWithData : public TreeStructure {
public:
    TreeStructureWithData(const std::string& separators, int capacity) : TreeStructure(separators, capacity) {}
    ~TreeStructureWithData() override {}

    // Adds a non-empty name as the new last entry, then stores the value
    // under the last entry unless that entry already has one (a value is
    // never replaced; one given with an empty name goes to the last entry
    // when it has none, else is dropped).
    void addEntryWithData(const std::string& name, const T& value) {
        addEntry(name);
        if (entries.empty())
            return;
        data.emplace(entries.size() - 1, value);
    }
    void addEntryWithData(const char* name, const T& value) {
        addEntryWithData(std::string(name ? name : ""), value);
    }

    // The value of an entry; T's default when it has none.
    T getData(size_t index) const {
        auto it = data.find(index);
        return it == data.end() ? T() : it->second;
    }
    const std::map<size_t, T>& getAllData() const { return data; }

    void removeAllEntries() override {
        data.clear();
        TreeStructure::removeAllEntries();
    }
    // Empties the entries and their values.
    void clear() override {
        TreeStructure::clear();
        data.clear();
    }
    // A tree with data is never reordered: every value stays with its entry.
    void sortEntries(unsigned int) override {}

protected:
    std::map<size_t, T> data;
};

class MultiSelectionManager {
public:
    MultiSelectionManager() {}
    virtual ~MultiSelectionManager() {}

    // Indexes beyond the item count select nothing and leave the anchor.
    void click(size_t index);
    void controlClick(size_t index);
    void shiftClick(size_t index);

    size_t getLastClicked() const { return lastClicked; }

protected:
    virtual size_t getItemCount() const = 0;
    virtual bool isItemSelected(size_t index) const = 0;
    virtual void setItemSelected(size_t index, bool selected) = 0;

    size_t lastClicked = 0;
};

}  // namespace Corvane
