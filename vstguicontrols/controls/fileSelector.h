#pragma once
// A file dialog for opening files, saving a file or choosing a folder, with
// VST 2 file types as its filters. After the dialog it keeps the chosen
// paths whose extension is one of its types (ignoring case); a save name
// without one gets the first type's extension. When the dialog cannot be
// shown the user is asked whether to retry.
//
//     VstFileType wav("Wave", "", "wav", "wav");
//     FileSelector selector(frame, CNewFileSelector::kSelectFile, {&wav}, true);
//     if (selector.run("Load samples", lastFolder, false))
//         load(selector.selectedFiles);
//
// Threads: the UI context only; run() is modal.

#include "platform/vst2/aeffectx.h"
#include "platform/vstgui/cnewfileselector.h"

#include <list>
#include <string>
#include <vector>

namespace Corvane {

class FileSelector {
public:
    // The types stay the caller's and must outlive the selector; the first
    // one is the default. A mouse button held on the frame is released
    // first, so that no control keeps the mouse while the dialog is open.
    FileSelector(VSTGUI::CFrame* frame, VSTGUI::CNewFileSelector::Style style,
                 const std::vector<const VstFileType*>& fileTypes, bool allowMultipleSelection);
    virtual ~FileSelector();
    FileSelector(const FileSelector&) = delete;
    FileSelector& operator=(const FileSelector&) = delete;

    // Appends a copy of type.
    void addFileType(const VstFileType& type);

    // Runs the dialog in the folder of initialPath (a path ending in a
    // separator is a folder; otherwise its file name is the default save
    // name). True when at least one path was kept in selectedFiles; false
    // when none was chosen, all were dropped or no dialog could be shown.
    bool run(const char* title, const char* initialPath, bool unused);
    bool run(const char* title, const std::string& initialPath, bool unused);

    // The extension after the last "." matches a type's DOS type, ignoring
    // case.
    bool fileHasAcceptableExtension(const std::string& path) const;

    std::vector<std::string> selectedFiles;

    static const char* const kErrorTitle;
    static const char* const kErrorMessage;

private:
    void setUp(const char* title, const char* initialPath);

    std::vector<const VstFileType*> fileTypes;
    std::list<VstFileType> ownedFileTypes;
    bool allowMultipleSelection;
    VSTGUI::CFrame* frame;
    VSTGUI::CNewFileSelector::Style style;
    VSTGUI::CNewFileSelector* selector = nullptr;
};

}  // namespace Corvane
