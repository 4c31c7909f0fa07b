#pragma once
// The file dialog drawn on the toolkit (internal to the toolkit): the default
// back end of CNewFileSelector for a frame with a window. It lists one folder
// (the way up "..", the sub-folders, then the files of the selector's
// extensions, ignoring case; all files when it has none), takes a typed name
// in the save style, and ends with OK or Cancel.
//
// Mouse: a click on a folder opens it; a click on a file selects it (with
// Control it is added to or removed from the selection when several may be
// chosen; in the save style it becomes the name); a double click on a file
// confirms. Keys: characters edit the save name, Backspace deletes, Return
// confirms, Escape cancels; the wheel scrolls the list.

#include "platform/vstgui/cnewfileselector.h"
#include "platform/vstgui/cviewcontainer.h"

#include <set>
#include <string>
#include <vector>

namespace VSTGUI {

class FileDialogView : public CViewContainer {
public:
    static constexpr CCoord kRowHeight = 18;
    static constexpr CCoord kTitleHeight = 24;
    static constexpr CCoord kFooterHeight = 56;
    static constexpr CCoord kButtonWidth = 80;

    enum class State { kOpen, kConfirmed, kCancelled };

    FileDialogView(const CRect& size, const CNewFileSelector& selector);

    // Lists `folder` (an absolute folder path); the selection empties.
    void showFolder(const std::string& folder);
    const std::string& getFolder() const { return folder; }

    struct Entry {
        std::string name;
        bool folder;
    };
    const std::vector<Entry>& getEntries() const { return entries; }
    const std::set<size_t>& getSelection() const { return selection; }
    const std::string& getName() const { return name; }
    State getState() const { return state; }
    // The chosen paths once confirmed.
    const std::vector<std::string>& getChosen() const { return chosen; }

    // The rectangle of list row i (local coordinates), and of the buttons.
    CRect rowRect(size_t index) const;
    CRect okButton() const;
    CRect cancelButton() const;

    void confirm();
    void cancel();

    void drawBackgroundRect(CDrawContext* context, const CRect& updateRect) override;
    CMouseEventResult onMouseDown(CPoint& where, const CButtonState& buttons) override;
    bool onWheel(const CPoint& where, const float& distance, const CButtonState& buttons) override;
    int32_t onKeyDown(VstKeyCode& keyCode) override;

private:
    bool listed(const std::string& fileName) const;
    CRect listArea() const;
    size_t visibleRows() const;

    CNewFileSelector::Style style;
    std::string title;
    std::vector<std::string> extensions;  // lower case, without the dot
    bool multiple;
    std::string folder;
    std::vector<Entry> entries;
    std::set<size_t> selection;
    std::string name;
    size_t scroll = 0;
    State state = State::kOpen;
    std::vector<std::string> chosen;
};

// Runs the dialog of selector modally in the frame's window: true with the
// chosen paths, false when cancelled or when the frame has no window.
bool runFileDialogInFrame(CNewFileSelector& selector, std::vector<std::string>& chosen);

}  // namespace VSTGUI
