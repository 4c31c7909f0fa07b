/*
 * Shows a modal file dialog and turns the answer into a filtered list of paths. The constructor
 * first ends a mouse press still held on the frame. A run then creates a fresh selector, gives it
 * the file types, fills in title and folder through setUp, and sorts the chosen paths into
 * selectedFiles. The selector outlives the run and is let go by the next run or the destructor, so
 * setUp may be called only after run has created one.
 */
#include "vstguicontrols/controls/fileSelector.h"

#include "patterns/CaughtFailure.h"
#include "platform/vstgui/cframe.h"
#include "platform/vstgui/usergesture.h"
#include "xplatform/CrossPlatform.h"

#include <Poco/Path.h>

#include <cstring>
#include <strings.h>

using namespace VSTGUI;

namespace Corvane {

const char* const FileSelector::kErrorTitle = "Error opening file selector";
const char* const FileSelector::kErrorMessage = "An error occured while opening a file selector. Retry ?";

namespace {
// Masks out the modifier keys: holding one without a mouse button must not play a release.
constexpr int32_t kAnyMouseButton = kLButton | kMButton | kRButton | kButton4 | kButton5;
}

FileSelector::FileSelector(CFrame* f, CNewFileSelector::Style s, const std::vector<const VstFileType*>& types,
                           bool multiple)
    : fileTypes(types), allowMultipleSelection(multiple), frame(f), style(s) {
    if (!frame)
        return;
    const int32_t held = frame->getCurrentMouseButtons().getButtonState() & kAnyMouseButton;
    if (held) {
        CPoint where = frame->getCurrentMouseLocation();
        // The release is played here, not by the user's hand.
        const UserGesture::Pause notTheUser;
        frame->platformOnMouseUp(where, CButtonState(held));
    }
}

FileSelector::~FileSelector() {
    if (selector)
        selector->forget();
}

void FileSelector::addFileType(const VstFileType& type) {
    // The list never moves its elements, so the pointer stored next stays valid however many types
    // are added later.
    ownedFileTypes.push_back(type);
    fileTypes.push_back(&ownedFileTypes.back());
}

bool FileSelector::fileHasAcceptableExtension(const std::string& path) const {
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos)
        return false;
    // Only the part after the last dot counts: "take.old.wav" is judged by "wav".
    const std::string ext = path.substr(dot + 1);
    for (const VstFileType* t : fileTypes) {
        if (t && strcasecmp(ext.c_str(), t->dosType) == 0)
            return true;
    }
    return false;
}

void FileSelector::setUp(const char* title, const char* initialPath) {
    if (initialPath) {
        const Poco::Path path(initialPath);
        const std::string name = path.getFileName();
        // "/a/b/take.wav" gives folder "/a/b/" and name "take.wav"; "/a/b/" has no file name and
        // is itself the folder.
        const Poco::Path folder = name.empty() ? path : path.parent();
        selector->setInitialDirectory(folder.toString());
        selector->setDefaultSaveName(name);
    }
    selector->setTitle(title ? title : "");
}

bool FileSelector::run(const char* title, const char* initialPath, bool) {
    selectedFiles.clear();
    if (selector) {
        selector->forget();
        selector = nullptr;
    }
    selector = CNewFileSelector::create(frame, style);
    // Without a selector object there is nothing to retry, so this fails without asking the user.
    if (!selector)
        return false;
    selector->setAllowMultiFileSelection(allowMultipleSelection);
    bool first = true;
    for (const VstFileType* t : fileTypes) {
        if (!t)
            continue;
        // Null entries are skipped, so the default is the first type that is not null.
        const CFileExtension ext(t->name, t->dosType, t->mimeType1, 0, t->unixType);
        if (first)
            selector->setDefaultExtension(ext);
        else
            selector->addFileExtension(ext);
        first = false;
    }
    for (;;) {
        try {
            // Inside the try because parsing the path can throw as well; a retry sets everything
            // up again.
            setUp(title, initialPath);
            selector->runModal();
            break;
        } catch (...) {
            logCaughtFailure("Opening the file selector");
        }
        // "Cancel" is the default answer, so an alert that nobody can answer
        // ends the loop instead of retrying for ever.
        const char* buttons[] = {"Cancel", "Retry"};
        // 1 is the index of "Retry"; any other answer ends the loop.
        if (CrossPlatformAlertEx(kErrorTitle, kErrorMessage, 2, 0, buttons) != 1)
            break;
    }

    const bool folderStyle = style == CNewFileSelector::kSelectDirectory;
    const bool saveStyle = style == CNewFileSelector::kSelectSaveFile;
    for (uint32_t i = 0; i < selector->getNumSelectedFiles(); ++i) {
        const char* chosen = selector->getSelectedFile(i);
        if (!chosen)
            continue;
        const std::string path(chosen);
        // Folders are kept as they are, since they need no extension. Files are matched by
        // dosType, but the extension added below is the first type's unixType: with "wav" there, a
        // save name "take.v2" becomes "take.v2.wav". When opening, a file that does not match is
        // dropped.
        if (folderStyle || fileHasAcceptableExtension(path))
            selectedFiles.push_back(path);
        else if (saveStyle && !fileTypes.empty() && fileTypes.front() && fileTypes.front()->unixType[0] != '\0')
            selectedFiles.push_back(path + "." + fileTypes.front()->unixType);
    }
    return !selectedFiles.empty();
}

bool FileSelector::run(const char* title, const std::string& initialPath, bool) {
    return run(title, initialPath.c_str(), false);
}

}  // namespace Corvane
