/*
 * Reads folders for a browsing list and for a change poller. In the list, the setters for path,
 * root and mode store their value and end in reload, which refills folders and files and then
 * announces the size. In the watcher, look turns a folder into a snapshot, and periodicCheck
 * compares a new snapshot with the stored one before it calls the listeners; start and addFolder
 * take the snapshots that later polls are measured against.
 */
#include "vstguicontrols/dataSources.h"

#include "patterns/CaughtFailure.h"
#include "src/vstkit/Delegate.h"
#include "src/vstkit/MainTimer.h"
#include "xplatform/ConfinedPath.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/Exception.h>
#include <Poco/File.h>

#include <algorithm>

namespace Corvane {

namespace {
// Without this, "Bass" parses as a file name at depth 0; as a directory it has depth 1, which
// reload relies on for "../" and the depth limit.
Poco::Path asDirectory(const Poco::Path& p) {
    Poco::Path d(p);
    d.makeDirectory();
    return d;
}
}  // namespace

FilesBrowserDataSource::FilesBrowserDataSource(const Poco::Path& r, const std::string& extension)
    : FilesBrowserDataSource(r, std::vector<std::string>{extension}) {}

FilesBrowserDataSource::FilesBrowserDataSource(const Poco::Path& r, const std::vector<std::string>& exts)
    // The root is a folder even when given without a trailing separator, so
    // that listings never fall back to the working directory.
    : root(asDirectory(r)), currentPath(asDirectory(Poco::Path(false))), extensions(exts.begin(), exts.end()) {
    // A virtual call from a constructor stays in this class, so a derived reload or
    // showHiddenFiles takes no part in the first listing.
    try {
        reload();
    } catch (...) {
        // A listing that failed shows nothing rather than part of a folder.
        logCaughtFailure("Listing a folder");
        files.clear();
        folders.clear();
    }
}

FilesBrowserDataSource::~FilesBrowserDataSource() {}

bool FilesBrowserDataSource::staysInside(const Poco::Path& relative) {
    if (relative.isAbsolute())
        return false;
    // The empty path is the root itself.
    const std::string text = relative.toString(Poco::Path::PATH_UNIX);
    return text.empty() || staysInsideFolder(text);
}

bool FilesBrowserDataSource::setPath(const Poco::Path& path) {
    if (!staysInside(path))
        return false;
    // From here on the answer is true: the path was accepted, and it becomes the current one even
    // if its folder cannot be listed.
    currentPath = asDirectory(path);
    try {
        reload();
    } catch (...) {
        // A listing that failed shows nothing rather than part of a folder.
        logCaughtFailure("Listing a folder");
        files.clear();
        folders.clear();
    }
    return true;
}

bool FilesBrowserDataSource::setPath(const Poco::Path& r, const Poco::Path& path) {
    // The path is checked before root is touched, so a refusal leaves both as they were; the call
    // below then lists once for the two changes.
    if (!staysInside(path))
        return false;
    root = asDirectory(r);
    return setPath(path);
}

void FilesBrowserDataSource::setRoot(const Poco::Path& r) {
    root = asDirectory(r);
    currentPath = asDirectory(Poco::Path(false));
    try {
        reload();
    } catch (...) {
        // A listing that failed shows nothing rather than part of a folder.
        logCaughtFailure("Listing a folder");
        files.clear();
        folders.clear();
    }
}

void FilesBrowserDataSource::setNavigationMode(bool on) {
    if (on == navigationMode)
        return;
    navigationMode = on;
    reload();
}

void FilesBrowserDataSource::setMaxDepth(int depth) {
    if (depth == maxDepth)
        return;
    maxDepth = depth;
    reload();
}

std::string FilesBrowserDataSource::systemRootDevicesPath() {
    return "/Volumes/";
}

bool FilesBrowserDataSource::isShowingDevicesList() const {
    return currentPath.depth() == 0 && root.toString() == systemRootDevicesPath();
}

void FilesBrowserDataSource::reload() {
    files.clear();
    folders.clear();
    const int depth = currentPath.depth();
    if (navigationMode && depth > 0)
        folders.emplace_back("../");
    if (depth == 0 && root.toString() == systemRootDevicesPath()) {
        std::vector<std::string> roots;
        Poco::Path::listRoots(roots);
        folders.insert(folders.end(), roots.begin(), roots.end());
        notifySizeChanged();
        return;
    }
    // With maxDepth 1 the root (depth 0) lists its sub-folders, while a folder at depth 1 lists
    // only "../" and files; maxDepth 0 lists no sub-folders at all.
    const bool listFolders = navigationMode && (maxDepth == -1 || depth < maxDepth);
    Poco::Path folder(root);
    folder.append(currentPath);
    try {
        Poco::DirectoryIterator end;
        for (Poco::DirectoryIterator it(folder); it != end; ++it) {
            try {
                if (it->isHidden() && !showHiddenFiles())
                    continue;
                // A folder is dealt with here even when it is not listed, so one named like
                // Bass.fxp never reaches the extension test.
                if (it->isDirectory()) {
                    if (listFolders)
                        folders.push_back(it.name());
                } else if (extensions.count(it.path().getExtension())) {
                    files.push_back(it.name());
                }
            } catch (const Poco::Exception&) {
                // An entry that cannot be examined is skipped.
            }
        }
    } catch (const Poco::Exception&) {
        // A folder that cannot be opened lists what was found so far.
        logCaughtFailure("Listing a folder");
    }
    notifySizeChanged();
}

using WatcherDelegate = Delegate<DirectoryWatcher, void*>;

DirectoryWatcher::DirectoryWatcher() {}

DirectoryWatcher::~DirectoryWatcher() {
    // The timer's call points to this object, so it has to go before the members do.
    stop();
}

void DirectoryWatcher::start() {
    // Stopping first keeps a second start from adding a second timer call. The fresh snapshots
    // mean that changes made before the start are not reported.
    stop();
    for (const std::string& f : watchedFolders)
        snapshots[f] = look(f);
    MainTimer::instance().scheduleCall(WatcherDelegate(this, &DirectoryWatcher::periodicCheck), kPollIntervalMs,
                                       "", nullptr);
}

void DirectoryWatcher::stop() {
    MainTimer::instance().removeCall(WatcherDelegate(this, &DirectoryWatcher::periodicCheck), false);
}

DirectoryWatcher::Snapshot DirectoryWatcher::look(const std::string& folder) {
    Snapshot s;
    try {
        Poco::DirectoryIterator end;
        for (Poco::DirectoryIterator it(folder); it != end; ++it) {
            try {
                // A folder gets size -1 and an entry that cannot be examined gets (-2, 0), so a
                // switch between these and a plain file counts as a change. Sub-folders are not
                // entered; only their own modification time is compared.
                const long long size = it->isDirectory() ? -1 : static_cast<long long>(it->getSize());
                s[it.name()] = {size, static_cast<long long>(it->getLastModified().epochMicroseconds())};
            } catch (const Poco::Exception&) {
                s[it.name()] = {-2, 0};
            }
        }
    } catch (const Poco::Exception&) {
        // A folder that went away reads as empty.
    }
    return s;
}

bool DirectoryWatcher::periodicCheck(void*&) {
    // Listeners may add or remove folders: work on a copy of the list.
    const std::vector<std::string> folders(watchedFolders);
    for (const std::string& f : folders) {
        Snapshot now = look(f);
        auto it = snapshots.find(f);
        // The comparison has to precede the store, which overwrites the old snapshot. Storing
        // before the listeners run means the same change is not told again at the next poll.
        const bool changed = it == snapshots.end() || it->second != now;
        snapshots[f] = std::move(now);
        if (!changed)
            continue;
        const std::vector<Listener*> toCall(listeners);
        for (Listener* l : toCall) {
            // A listener may be removed, and deleted, by one called before it, so each pointer
            // from the copy is looked up in the live list before use.
            if (std::find(listeners.begin(), listeners.end(), l) != listeners.end())
                l->onDirectoryChanged(f);
        }
    }
    return true;
}

bool DirectoryWatcher::addFolder(const std::string& path) {
    try {
        if (path.empty() || !Poco::File(path).exists())
            return false;
    } catch (const Poco::Exception&) {
        return false;
    }
    if (std::find(watchedFolders.begin(), watchedFolders.end(), path) != watchedFolders.end())
        return false;
    watchedFolders.push_back(path);
    // This first look is the baseline: entries already there do not count as changes.
    snapshots[path] = look(path);
    return true;
}

void DirectoryWatcher::removeFolder(const std::string& path) {
    // The last folder fills the gap, which changes the order: removing A from A, B, C leaves C, B.
    auto it = std::find(watchedFolders.begin(), watchedFolders.end(), path);
    if (it == watchedFolders.end())
        return;
    *it = watchedFolders.back();
    watchedFolders.pop_back();
    snapshots.erase(path);
}

void DirectoryWatcher::removeAllFolders() {
    watchedFolders.clear();
    snapshots.clear();
}

// Listeners are borrowed pointers, so each must be removed before it is destroyed.
void DirectoryWatcher::addListener(Listener* listener) {
    if (listener && std::find(listeners.begin(), listeners.end(), listener) == listeners.end())
        listeners.push_back(listener);
}

void DirectoryWatcher::removeListener(Listener* listener) {
    listeners.erase(std::remove(listeners.begin(), listeners.end(), listener), listeners.end());
}

}  // namespace Corvane
