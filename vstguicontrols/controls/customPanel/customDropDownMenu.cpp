/*
 * Turns a box with one line of text into a chooser over numbered entries. Entries come from a
 * panel description or from scripts, and the chosen index, the shown text and the numeric value
 * are kept as three separate states. A value coming in through setValue picks the nearest entry,
 * while a menu choice goes the other way, from entry to value, then to the listener and the
 * script. The menu answers after the press has returned, so the item holds a reference to itself
 * in between.
 */
#include "vstguicontrols/controls/customPanel/customDropDownMenu.h"

#include "vstguicontrols/controls/menu.h"

#include "platform/vstgui/cframe.h"
#include "xplatform/CrossPlatform.h"

#include <cmath>
#include <limits>

namespace Corvane {

using namespace VSTGUI;

CustomDropDownMenu::CustomDropDownMenu(const std::string& itemName, int32_t parameter)
    : CustomEditableVectorBox(itemName, parameter), entryList(separators, 0) {
    // The text box's own press handler opens the editor when this is set. Presses get there just
    // through the editButton branch of onMouseDown, so setting it here does not make menu presses
    // edit.
    editOnClick = true;
}

CView* CustomDropDownMenu::init(const picojson::value& description, const std::string& path,
                                const std::string& itemName, PanelItemOwner* ui) {
    descriptionProblems.clear();
    readEntries(description);
    return CustomEditableVectorBox::init(description, path, itemName, ui);
}

void CustomDropDownMenu::reportDescriptionProblem(const std::string& problem) {
    const std::string line = "DropDown \"" + name + "\": " + problem;
    CrossPlatformLogMessage(line.c_str());
    descriptionProblems.push_back(problem);
}

// Labels and values pair up by index, and all labels are checked before the first is added, so a
// refused description leaves the list as it was. Labels ["Saw", "", "Square"] with values [0, 0.3]
// give "Saw" 0 and "Square" 0: the empty label is skipped together with its 0.3. A description
// without one of the two lists is no problem and reports nothing.
void CustomDropDownMenu::readEntries(const picojson::value& description) {
    if (!description.is<picojson::object>())
        return;
    const picojson::object& o = description.get<picojson::object>();
    const auto labels = o.find("labels");
    const auto values = o.find("values");
    if (labels == o.end() || values == o.end())
        return;
    if (!labels->second.is<picojson::array>() || !values->second.is<picojson::array>()) {
        reportDescriptionProblem("\"labels\" and \"values\" must be arrays; no entries built");
        return;
    }
    const picojson::array& l = labels->second.get<picojson::array>();
    const picojson::array& v = values->second.get<picojson::array>();
    for (const picojson::value& label : l)
        if (!label.is<std::string>()) {
            reportDescriptionProblem("every label must be a string; no entries built");
            return;
        }
    // A missing or non-numeric number counts as 0.
    for (size_t i = 0; i < l.size(); ++i)
        addEntry(l[i].get<std::string>(), i < v.size() && v[i].is<double>() ? v[i].get<double>() : 0.0);
}

bool CustomDropDownMenu::addEntry(const std::string& label, double number) {
    // Entries carry numbers that become the value sent to the host: only
    // finite ones are taken.
    if (label.empty() || !std::isfinite(number))
        return false;
    entryList.addEntryWithData(label, static_cast<float>(number));
    return true;
}

std::string CustomDropDownMenu::scriptGetEntry(int index) {
    return validIndex(index) ? entryList.getEntry(static_cast<size_t>(index)) : std::string();
}

double CustomDropDownMenu::scriptGetCurrentValue() {
    return validIndex(current) ? entryList.getData(static_cast<size_t>(current)) : 0.0;
}

// Moves the choice without touching the value or calling the listener. An index outside the list
// is stored too: the text then stays, and currentValue reads 0.
void CustomDropDownMenu::scriptSetCurrent(int index) {
    current = index;
    if (validIndex(index))
        setText(entryList.getEntryWithFilteredSpecialCharacters(static_cast<size_t>(index)));
}

// The base stores the value first, so it is kept even when the list is empty and no entry can be
// shown.
void CustomDropDownMenu::setValue(float newValue) {
    CustomEditableVectorBox::setValue(newValue);
    const size_t count = entryList.getNumEntries();
    if (count == 0)
        return;
    size_t nearest = 0;
    double best = std::numeric_limits<double>::infinity();
    for (size_t i = 0; i < count; ++i) {
        const double d = static_cast<double>(entryList.getData(i)) - newValue;
        // Squaring drops the sign, and the strict comparison keeps the earlier entry on a tie:
        // with entries 0, 0.5 and 1, the value 0.25 gives 0.0625 twice and index 0 stays. With a
        // NaN value no comparison succeeds, which also leaves index 0.
        if (d * d < best) {
            best = d * d;
            nearest = i;
        }
    }
    current = static_cast<int32_t>(nearest);
    setText(entryList.getEntry(nearest));
}

CMouseEventResult CustomDropDownMenu::onMouseDown(CPoint& where, const CButtonState& buttons) {
    Hold hold(this);
    const int32_t state = buttons();
    // The menu mask is tested first, so a bit set in both masks opens the menu. Its default of -1
    // has all bits set and matches any non-zero state; editButton starts at 0 and matches none.
    if (state & menuButton) {
        callScriptCallback("whenShowing");
        // Scripts can fill or change the entries here, just before they are shown. They can also
        // take the item out of its parent, hence the check before the popup.
        if (!stillShown())
            return kMouseEventHandled;
        // localToFrame converts in place, so a copy keeps the caller's point in local coordinates.
        CPoint at = where;
        localToFrame(at);
        const int32_t perColumn = numItemsPerColumn < 1 ? kDefaultItemsPerColumn : numItemsPerColumn;
        Menu menu(perColumn);
        // The choice comes when the menu closes, after this call returned:
        // the item stays alive until then.
        this->remember();
        // One run of this callback balances the remember() above. The callback takes its own hold
        // before forget(), so the item outlives menuClosed even if that reference was the last
        // one.
        menu.popup(getFrame(), buttons, at, &entryList, current, [this](int chosen) {
            Hold held(this);
            this->forget();
            menuClosed(chosen);
        });
        return kMouseDownEventHandledButDontNeedMovedOrUpEvents;
    }
    if (state & editButton)
        return CustomEditableVectorBox::onMouseDown(where, buttons);
    callScriptCallback("onMenuClosed");
    return kMouseEventHandled;
}

void CustomDropDownMenu::menuClosed(int chosen) {
    // The index is checked again because scripts may have cleared the entries or removed the item
    // while the menu was open.
    if (chosen < 0 || !validIndex(chosen) || !stillShown())
        return;
    if (chosen == current) {
        callScriptCallback("onMenuClosed");
        return;
    }
    current = chosen;
    setText(entryList.getEntry(static_cast<size_t>(chosen)));
    // Calls the base directly: this class's setValue would search for the nearest number and, with
    // two entries of equal number, move the choice to the lower index.
    CustomEditableVectorBox::setValue(entryList.getData(static_cast<size_t>(chosen)));
    // Index, text and value are all in place before the listener and then the script hear of the
    // change, so both see the new state.
    if (CControlListener* l = getListener())
        l->valueChanged(this);
    if (wantChangesNotifications)
        callScriptCallback("whenChanged", static_cast<double>(getValue()));
}

void registerCustomDropDownMenuScripts(duk_context* heap) {
    using Menu = CustomDropDownMenu;
    dukglue_set_base_class<CustomEditableVectorBox, Menu>(heap);
    dukglue_register_method(heap, &Menu::scriptAddEntry, "addEntry");
    dukglue_register_method(heap, &Menu::scriptGetEntry, "getEntry");
    dukglue_register_method(heap, &Menu::scriptClearEntries, "clearEntries");
    // Without a setter the property is read-only for scripts; they move the choice through
    // "current".
    dukglue_register_property(heap, &Menu::scriptGetCurrentValue, nullptr, "currentValue");
    dukglue_register_property(heap, &Menu::scriptGetNumEntries, nullptr, "numEntries");
    dukglue_register_property(heap, &Menu::scriptGetCurrent, &Menu::scriptSetCurrent, "current");
    dukglue_register_property(heap, &Menu::scriptGetMenuButton, &Menu::scriptSetMenuButton, "menuButton");
    dukglue_register_property(heap, &Menu::scriptGetNumItemsPerColumn, &Menu::scriptSetNumItemsPerColumn,
                              "numItemsPerColumn");
    dukglue_register_property(heap, &Menu::scriptGetEditButton, &Menu::scriptSetEditButton, "editButton");
    dukglue_register_property(heap, &Menu::scriptGetSeparators, &Menu::scriptSetSeparators, "separators");
    registerItemConstructor<Menu, std::string, int>(heap, "DropDown");
}

}  // namespace Corvane
