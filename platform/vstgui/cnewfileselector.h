#pragma once
// File dialogs: choose files to open, a name to save under, or a folder.
//
// A selector is set up (title, initial folder, default save name, file
// extensions, multiple selection) and run modally; afterwards it reports the
// chosen paths. The dialog itself is the file-dialog back end of the
// process: by default a dialog drawn in the frame's window (filedialogview.h);
// tests install a scripted one that answers without a window.
//
//     CNewFileSelector* s = CNewFileSelector::create(frame, CNewFileSelector::kSelectFile);
//     if (s) {
//         s->addFileExtension(CFileExtension("Wave", "wav"));
//         if (s->runModal())
//             for (uint32_t i = 0; i < s->getNumSelectedFiles(); ++i) use(s->getSelectedFile(i));
//         s->forget();
//     }
//
// Threads: the UI context only.

#include "platform/vstgui/vstguibase.h"

#include <functional>
#include <string>
#include <vector>

namespace VSTGUI {

class CFrame;

class CFileExtension {
public:
    CFileExtension(const std::string& description, const std::string& extension,
                   const std::string& mimeType = std::string(), int32_t macType = 0,
                   const std::string& uti = std::string())
        : description(description), extension(extension), mimeType(mimeType), macType(macType), uti(uti) {}

    const std::string& getDescription() const { return description; }
    const std::string& getExtension() const { return extension; }
    const std::string& getMimeType() const { return mimeType; }
    int32_t getMacType() const { return macType; }
    const std::string& getUTI() const { return uti; }

private:
    std::string description, extension, mimeType;
    int32_t macType;
    std::string uti;
};

class CNewFileSelector : public CBaseObject {
public:
    enum Style { kSelectFile = 0, kSelectSaveFile = 1, kSelectDirectory = 2 };

    // A dialog back end: shows the selector's dialog and blocks until it
    // closes. True with the chosen paths (in order); false when cancelled.
    // It may throw when the dialog cannot be shown.
    using DialogBackEnd = std::function<bool(CNewFileSelector& selector, std::vector<std::string>& chosen)>;
    // Installs the back end of the process and returns the previous one. An
    // empty one restores the default: a dialog drawn on the toolkit in the
    // frame's window (create() makes no selector for a frame without one).
    static DialogBackEnd setDialogBackEnd(DialogBackEnd backEnd);

    // A selector of that style for frame; null when no dialog can be shown.
    static CNewFileSelector* create(CFrame* frame, Style style);

    Style getStyle() const { return style; }
    CFrame* getFrame() const { return frame; }

    void setTitle(const std::string& t) { title = t; }
    const std::string& getTitle() const { return title; }
    void setInitialDirectory(const std::string& d) { initialDirectory = d; }
    const std::string& getInitialDirectory() const { return initialDirectory; }
    void setDefaultSaveName(const std::string& n) { defaultSaveName = n; }
    const std::string& getDefaultSaveName() const { return defaultSaveName; }
    void setDefaultExtension(const CFileExtension& e);
    // The default extension, or null.
    const CFileExtension* getDefaultExtension() const;
    void addFileExtension(const CFileExtension& e) { extensions.push_back(e); }
    const std::vector<CFileExtension>& getFileExtensions() const { return extensions; }
    void setAllowMultiFileSelection(bool state) { multiple = state; }
    bool getAllowMultiFileSelection() const { return multiple; }

    // Runs the dialog; true when it was confirmed. Passes on what the back
    // end throws.
    bool runModal();
    uint32_t getNumSelectedFiles() const { return uint32_t(selected.size()); }
    // The chosen path at index, or null.
    const char* getSelectedFile(uint32_t index) const;

private:
    CNewFileSelector(CFrame* frame, Style style) : frame(frame), style(style) {}

    CFrame* frame;
    Style style;
    std::string title, initialDirectory, defaultSaveName;
    std::vector<CFileExtension> defaultExtension;  // none or one
    std::vector<CFileExtension> extensions;
    bool multiple = false;
    std::vector<std::string> selected;
};

}  // namespace VSTGUI
