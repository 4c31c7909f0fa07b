#pragma once
// The script class "DropDown": a text box that opens a popup menu of entries
// when pressed and shows the entry chosen. Every entry carries a number;
// choosing an entry makes its number the value (a bound drop-down tells the
// host through its owner UI), and a value from the host shows the entry
// with the nearest number (the lower index of two equally near).
//
//     var wave = new DropDown("wave", 3);
//     wave.addEntry("Saw", 0);  wave.addEntry("Square", 0.5);  wave.addEntry("Noise", 1);
//     wave.separators = "/";    // "Bass/Deep" goes into a submenu "Bass"
//     wave.menuButton = 2;      // left presses open the menu,
//     wave.editButton = 8;      // right presses the inline editor
//
// A panel description may give the entries: {"labels": ["Saw", "Square"],
// "values": [0, 1]} (a missing or non-numeric number is 0).
//
// Script callbacks: "whenShowing" just before the menu opens, "whenChanged"
// with the number of another entry chosen, "onMenuClosed" when the current
// entry was chosen again or a press opened nothing; a dismissed menu raises
// none.
//
// Threads: the UI context only.

#include "vstguicontrols/controls/customPanel/customEditableVectorBox.h"
#include "vstguicontrols/treeStructure.h"

#include <string>
#include <vector>

namespace Corvane {

class CustomDropDownMenu : public CustomEditableVectorBox {
public:
    static constexpr int32_t kDefaultItemsPerColumn = 16;

    explicit CustomDropDownMenu(const std::string& name = std::string(), int32_t parameter = -1);

    // Entries of a description holding "labels" and "values", then the text
    // box's init.
    VSTGUI::CView* init(const picojson::value& description, const std::string& path, const std::string& name,
                        PanelItemOwner* ui) override;

    // Appends a non-empty label with its number; false when nothing was
    // added (an empty label, a number that is not finite).
    bool addEntry(const std::string& label, double number);
    // Shows the entry with the number nearest to the value; the value is
    // kept unclamped. No listener, no callback.
    void setValue(float value) override;
    // A drop-down never draws the "selected" looks.
    bool usesSelectedVariant() const override { return false; }
    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;

    int32_t getCurrent() const { return current; }
    const TreeStructureWithData<float>& getEntryList() const { return entryList; }
    // What the last init refused in its description (one line each).
    const std::vector<std::string>& getDescriptionProblems() const { return descriptionProblems; }

    // ---- Script members ------------------------------------------------------------------
    void scriptAddEntry(const std::string& label, FiniteNumber number) { addEntry(label, number.value); }
    std::string scriptGetEntry(int index);
    void scriptClearEntries() { entryList.removeAllEntries(); }
    double scriptGetCurrentValue();
    int scriptGetNumEntries() { return static_cast<int>(entryList.getNumEntries()); }
    int scriptGetCurrent() { return current; }
    void scriptSetCurrent(int index);
    int scriptGetMenuButton() { return menuButton; }
    void scriptSetMenuButton(int bits) { menuButton = bits; }
    int scriptGetNumItemsPerColumn() { return numItemsPerColumn; }
    void scriptSetNumItemsPerColumn(int count) { numItemsPerColumn = count; }
    int scriptGetEditButton() { return editButton; }
    void scriptSetEditButton(int bits) { editButton = bits; }
    std::string scriptGetSeparators() { return separators; }
    void scriptSetSeparators(const std::string& characters) { separators = characters; }

private:
    // The menu opened by a click closed with `chosen` (-1: dismissed).
    void menuClosed(int chosen);
    void readEntries(const picojson::value& description);
    void reportDescriptionProblem(const std::string& problem);
    bool validIndex(int index) const { return index >= 0 && static_cast<size_t>(index) < entryList.getNumEntries(); }

    // The entry list refers to this very string: a change takes effect at
    // the next popup. Declared before the list, which it must outlive.
    std::string separators;
    TreeStructureWithData<float> entryList;
    int32_t current = -1;
    int32_t menuButton = -1;
    int32_t editButton = 0;
    int32_t numItemsPerColumn = kDefaultItemsPerColumn;
    std::vector<std::string> descriptionProblems;
};

// Registers "DropDown" (its members and constructor); "TextBox" must be
// registered already.
void registerCustomDropDownMenuScripts(duk_context* heap);

}  // namespace Corvane
