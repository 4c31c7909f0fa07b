/*
 * Runs a modal file dialog through one back end shared by the whole process and keeps the paths it
 * chose. While that slot is empty, create insists on a frame with a native window, because
 * runModal then draws the dialog inside that frame.
 */
#include "platform/vstgui/cnewfileselector.h"

#include "platform/vstgui/cframe.h"
#include "platform/vstgui/filedialogview.h"

namespace VSTGUI {

namespace {
CNewFileSelector::DialogBackEnd& backEndSlot() {
    static CNewFileSelector::DialogBackEnd slot;
    return slot;
}
}  // namespace

CNewFileSelector::DialogBackEnd CNewFileSelector::setDialogBackEnd(DialogBackEnd backEnd) {
    DialogBackEnd previous = std::move(backEndSlot());
    backEndSlot() = std::move(backEnd);
    return previous;
}

namespace {
bool frameHasWindow(CFrame* frame) {
    return frame && frame->getPlatformFrame() && frame->getPlatformFrame()->nativeWindow() != 0;
}
}  // namespace

CNewFileSelector* CNewFileSelector::create(CFrame* frame, Style style) {
    if (!backEndSlot() && !frameHasWindow(frame))
        return nullptr;
    return new CNewFileSelector(frame, style);
}

void CNewFileSelector::setDefaultExtension(const CFileExtension& e) {
    // Replaces any earlier entry, so the vector never holds more than one.
    defaultExtension.assign(1, e);
}

const CFileExtension* CNewFileSelector::getDefaultExtension() const {
    return defaultExtension.empty() ? nullptr : &defaultExtension.front();
}

bool CNewFileSelector::runModal() {
    // A cancelled run or a throwing back end thus leaves no paths from an earlier run.
    selected.clear();
    // A copy, so the running function survives if the slot is refilled meanwhile.
    DialogBackEnd backEnd = backEndSlot();
    std::vector<std::string> chosen;
    const bool confirmed = backEnd ? backEnd(*this, chosen) : runFileDialogInFrame(*this, chosen);
    if (!confirmed)
        return false;
    selected = std::move(chosen);
    return true;
}

const char* CNewFileSelector::getSelectedFile(uint32_t index) const {
    return index < selected.size() ? selected[index].c_str() : nullptr;
}

}  // namespace VSTGUI
