#pragma once
// Where the instrument's content lives: the install directory and the main
// content in it, and how a unit of content is opened.

#include <string>

namespace Vyk {

class FileSystem;

// "Plumrose 2.vykz": the main content's name in the install directory.
extern const char* const kMainContentName;

// The install directory: the Application Support folder followed by
// "Ostreline/Plumrose 2/", in directory form (ends with '/').
std::string engineInstallDirectory();

// The main content's path: the install directory followed by
// kMainContentName (file form, whether it is an archive or a folder).
std::string mainContentPath();

// The file system of one unit of content, owned by the caller, or null: the
// path taken as a file first (a packed archive; a "zip" file has its own
// kind), and, when that gives none, as a folder.
FileSystem* openContentFileSystem(const std::string& path);

}  // namespace Vyk
