#pragma once
// Free functions that hide the operating system from the rest of the code:
// alerts, the system log, paths and files, directory listing, opening a file
// with the desktop's default application, a millisecond clock and the
// Application Support folder. None of them throws; failure shows in the
// result (false, null, an empty output).
//
// Paths are plain byte strings (UTF-8). A separator argument of 0 means the
// default separator '/'.

#include <cstdint>
#include <string>
#include <vector>

// ---- Alerts (UI thread; see xplatform/AlertSink.h) ------------------------

// Shows `title` and `message` with the default button "OK" and, when
// `withCancel` is true, a second button "Cancel". Returns true when the answer
// was not the default button (the user chose "Cancel"). The third argument has
// no effect. Null texts count as empty.
bool CrossPlatformAlert(const char* title, const char* message, bool unused = true, bool withCancel = false);
bool CrossPlatformAlert(const std::string& title, const std::string& message, bool unused = true,
                        bool withCancel = false);

// Shows an alert with up to three buttons: buttonTitles[0] is the default
// button ("OK" when there is no title), buttonTitles[1] the alternate button
// (when numButtons >= 2), buttonTitles[2] the other button (when
// numButtons >= 3); a null title leaves its button out. Returns 0 for the
// default, 1 for the alternate and 2 for the other button. The fourth
// argument has no effect.
int CrossPlatformAlertEx(const char* title, const char* message, int numButtons, int unused,
                         const char** buttonTitles);

// ---- Alerts kept for the editor ---------------------------------------------
// A host shows no alert of a plug-in's own: every alert is also kept here
// (the newest few of each instance), numbered in the order they came, so
// that an editor can show those it has not shown yet, including those
// raised while it was closed. Threads: any (one lock).

struct CrossPlatformKeptAlert {
    std::uint64_t sequence;
    std::string title;
    std::string message;
    // The instance whose alert it is (the source of the AlertSourceScope
    // open when it came, xplatform/AlertSink.h); null for one of the whole
    // process. An editor shows its own instance's and the process's.
    const void* source;
};

// How many alerts of one source are kept; its older ones are forgotten, so
// that one instance's many alerts never push out another's.
constexpr std::size_t kCrossPlatformKeptAlerts = 8;

// The number of the newest alert so far (0: none yet).
std::uint64_t CrossPlatformLastAlertSequence();

// The kept alerts numbered above `after`, oldest first.
std::vector<CrossPlatformKeptAlert> CrossPlatformAlertsAfter(std::uint64_t after);

// ---- System log -----------------------------------------------------------

// Writes the message unchanged (never read as a format) to the system log at
// warning level. A null message writes nothing.
void CrossPlatformLogMessage(const char* message);

// ---- Log file -------------------------------------------------------------
// A host started from the desktop shows neither stderr nor the system log,
// and a machine may have no system log at all: every alert and every message
// of the system log is also appended, with the time, to a log file in the
// user's own folder, once one is set. The file stays below `maxBytes`: when a
// line would take it past that, it becomes "<path>.1" (replacing an older
// one) and a new file starts, so the two never hold more than twice that.
//
// Threads: any but the audio thread (it writes a file); one lock serialises
// the writers.

// Sets the log file (an empty path: none). The folder that holds it is
// created when the first line is written. Returns the previous path.
std::string CrossPlatformSetLogFile(const std::string& path, std::uint64_t maxBytes = 1024 * 1024);

// The log file set now (empty: none).
std::string CrossPlatformLogFile();

// Appends "<local time> <line>" to the log file; does nothing without one.
// The line stays one line: its newlines and other control characters are
// written as escapes ("\n", "\x1b"), the separators of UTF-8 text (U+0085,
// U+2028, U+2029) and the control characters above ASCII as "\u2028", and a
// byte of no well-formed UTF-8 character as "\x85". Something else than a file in the log's
// place (a link) is never written through, and is told in one alert.
// Returns false when it could not be written.
bool CrossPlatformAppendToLogFile(const std::string& line);

// ---- Paths ----------------------------------------------------------------

char CrossPlatformDefaultPathSeparator();

// Creates one directory with mode 0777 (less the umask). Returns mkdir's
// result: 0 on success, -1 otherwise (also for a null path).
int _mkdir(const char* path);

// Creates, with mode 0777, the directory of every prefix of `path` that ends
// before a separator; the part after the last separator is not created.
// Existing directories are left as they are. The path is written to while the
// prefixes are made and restored before returning. Always returns false.
bool CrossPlatformCreateSubDirs(char* path, char separator = 0);

// Copies the part of `path` after its last separator (the whole path when it
// has none) into `out`, which must hold strlen(path) + 1 bytes. An empty or
// null path gives an empty string. A null `out` is left alone.
void CrossPlatformBasename(const char* path, char* out, char separator = 0);

// Cuts `path` in place at its last separator and returns the position of the
// cut (where the separator was), or null when there is no separator.
char* CrossPlatformExtractDirectory(char* path, char separator = 0);

// The text after the last '.' of the path, or null when there is no '.' (or
// no path).
const char* CrossPlatformGetExtension(const char* path);

// Copies the text after the last '.' into `out` (which must hold
// strlen(path) + 1 bytes); an empty string when there is no '.'.
void CrossPlatformExtension(const char* path, char* out);

// Replaces every `from` by `to` in place.
void ConvertDirectorySeparators(char* path, char from, char to);

// ---- Files ----------------------------------------------------------------

// Copies a regular file: its data, its permission bits and its access and
// modification times. The copy is written beside the destination and renamed
// over it only when complete, so a failed copy leaves an existing destination
// untouched. True on success.
bool CrossPlatformCopyFile(const char* source, const char* destination);

// Copies the file into `directory` under its own base name (the destination
// is the directory, '/', the base name). Fails, copying nothing, when the
// directory or the base name is 1024 bytes or longer. True on success.
bool CrossPlatformCopyFileTo(const char* source, const char* directory);

// True when something exists at the path (links are followed).
bool CrossPlatformFileExists(const char* path);

// A new folder (mode 0700) or a new empty file (mode 0600) in the system's
// folder for temporary files ($TMPDIR when it is an absolute path, else
// /tmp), its name `prefix` followed by random characters: made by this call
// and no other (never one that was there before, whoever made it), so
// nothing planted beforehand can be written through. The path, or the
// empty text when it could not be made. The file is returned open (read
// and write; the caller closes `fd`).
std::string CrossPlatformMakeTempFolder(const std::string& prefix);
std::string CrossPlatformMakeTempFile(const std::string& prefix, int& fd);

// The real path (symbolic links resolved) of the existing file or folder
// `path` (absolute, without NUL) when it is one of `folders` or inside one;
// otherwise the empty text. Folders that do not exist count for nothing.
std::string CrossPlatformRealPathInside(const std::string& path, const std::vector<std::string>& folders);

// Clears both vectors, then lists the entries of `directory` by name, sorted
// by byte order ("." and ".." left out, hidden entries included). Folders
// (also links to folders) go to `folders`; every other entry goes to `files`
// when `extension` begins with '*' or is null, or when the name ends with '.'
// followed by `extension` (compared case-sensitively). A null vector skips
// that kind; a missing directory leaves both empty.
void CrossPlatformDirectoryListing(const char* directory, const char* extension, std::vector<std::string>* files,
                                   std::vector<std::string>* folders);

// ---- System ---------------------------------------------------------------

// Opens a file, folder or address with the desktop's default application by
// starting `xdg-open` with the path as its single argument (no shell is
// involved, so quotes, blanks, '$', '`' or ';' in the path are just part of
// the path). Does not wait for the application. The environment variable
// CORVANE_OPEN_COMMAND, when set and not empty, names another program to run
// in place of xdg-open (a name looked up on PATH, or a path). Returns false
// when the program cannot be found or started.
bool SystemOpenFile(const std::string& path);

// Milliseconds since the computer started (monotonic; does not jump with the
// wall clock).
int64_t CrossPlatformTimeMs();

// The Application Support folders: where installed content is looked for and
// where the user's own files go. No result carries a trailing separator.
//
// The folders searched for installed content, in order: the environment
// variable CORVANE_APPLICATION_SUPPORT alone when it is set and not empty;
// else the user's data folder ($XDG_DATA_HOME, or ~/.local/share when it is
// unset, empty or not absolute), then the data folder beside the plug-in
// file (below), then each absolute folder of $XDG_DATA_DIRS
// (/usr/local/share:/usr/share when it is unset or empty); a folder is
// listed once.
std::vector<std::string> CrossPlatformApplicationSupportFolders();
// The data folder of the install prefix that holds the loaded library this
// code is part of, links resolved: <prefix>/share for <prefix>/lib/vst/X.so
// (the relative way is the build's install layout), so that a plug-in
// installed below any prefix finds the content installed with it. Empty
// when this code is linked into the program itself, or when the plug-in file
// does not lie in a prefix's plug-in folder (CrossPlatformDataFolderForModuleFolder).
std::string CrossPlatformDataFolderBesideModule();
// The prefix's data folder for a plug-in file in the absolute folder
// `moduleFolder`: <prefix>/share for <prefix>/lib/vst; empty for any folder
// that is not a prefix's plug-in folder (~/.vst, a relative folder).
std::string CrossPlatformDataFolderForModuleFolder(const std::string& moduleFolder);
// The folder the user can write: CORVANE_APPLICATION_SUPPORT when it is set
// and not empty, else the user's data folder (see above).
std::string CrossPlatformUserApplicationSupportFolder();
// The first of CrossPlatformApplicationSupportFolders() that holds
// `relativePath` (a file or a folder), else the user's folder.
std::string CrossPlatformApplicationSupportFolder(const std::string& relativePath);
