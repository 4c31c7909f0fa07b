#pragma once
// Where the instrument's content lives: the install directory and the main
// content in it, and how a unit of content is opened.

#include <string>

namespace Vyk {

class FileSystem;

// "Plumrose 2.vykz": the main content's name in the install directory.
extern const char* const kMainContentName;

// "Ostreline/Plumrose 2/": the install directory below an Application
// Support folder.
extern const char* const kInstallFolder;

// The install directory: the first Application Support folder (in the order
// of CrossPlatformApplicationSupportFolders) that holds the main content,
// "Ostreline/Plumrose 2/Plumrose 2.vykz" as an archive or a folder, followed
// by "Ostreline/Plumrose 2/", in directory form (ends with '/'). Without one,
// the user's directory (below). The mark is the main content rather than
// the vendor's folder: the user's directory of a system-wide install holds
// that folder too once something was saved, and must not hide the content.
std::string engineInstallDirectory();

// Where the instrument writes for the user (the configuration it saves,
// user presets, the user folder): "Ostreline/Plumrose 2/" below the
// Application Support folder the user can write, in directory form. The
// install directory when the content was found there.
std::string engineUserDirectory();

// The folders searched for the main content, for telling the user where it
// was looked for: "A, B, C".
std::string engineContentSearchText();

// The main content's path: the install directory followed by
// kMainContentName (file form, whether it is an archive or a folder).
std::string mainContentPath();

// What keeps a unit of content that is there from being read: the file or
// folder the system refused and its reason (errno), so that the user is
// told the real cause rather than that something is missing.
struct ContentReadFault {
    std::string refused;  // the path refused; empty when nothing was
    int error = 0;        // why (EACCES: permission denied)
    bool whole = false;   // the unit itself (the archive or the folder), not one of its files
    bool folder = false;  // the refused path is a folder

    bool any() const { return !refused.empty(); }
};

// The fault that keeps the content at `path` (an archive, or a folder of
// that name) or its file `name` from being read; none when they can be
// opened for reading, or are not there (what is missing is told as such).
// Reads nothing: opens and closes.
ContentReadFault contentReadFault(const std::string& path, const std::string& name);

// The system's reason in words, for a message: "permission denied".
std::string readFaultReason(int error);

// The file system of one unit of content, owned by the caller, or null: the
// path taken as a file first (a packed archive; a "zip" file has its own
// kind), and, when that gives none, as a folder.
FileSystem* openContentFileSystem(const std::string& path);

}  // namespace Vyk
