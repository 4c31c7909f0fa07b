#pragma once
// Two list sources over the file system.
//
// FilesBrowserDataSource lists one folder below a root: the way up ("../",
// first, when below the root), the sub-folders by name, then the files whose
// extension is in its set (compared exactly, without the dot). Items are
// folders then files; the size event is raised after every listing. The
// listed folder is always inside the root: a path with ".." or an absolute
// path is refused and the listing stays as it was.
//
//     FilesBrowserDataSource presets(Poco::Path("/data/presets/"), "fxp");
//     presets.setPath(Poco::Path("Bass/"));  // lists /data/presets/Bass/
//
// DirectoryWatcher polls its folders on the UI timer every 5 s once started
// and tells its listeners about each folder whose entries changed (added,
// removed, resized or modified) since the last look.
//
// Threads: the UI context only.

#include "src/vstkit/IAbstractDataSource.h"

#include <Poco/Path.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace Corvane {

class FilesBrowserDataSource : public IAbstractDataSource {
public:
    FilesBrowserDataSource(const Poco::Path& root, const std::string& extension);
    FilesBrowserDataSource(const Poco::Path& root, const std::vector<std::string>& extensions);
    ~FilesBrowserDataSource() override;

    int getNumberOfItems() const override { return int(folders.size() + files.size()); }

    // Lists `path` (relative to the root, read as a folder). False, and
    // nothing changes, for an absolute path or one with "..".
    bool setPath(const Poco::Path& path);
    // A new root, then `path` below it as setPath does (the root stays
    // when the path is refused).
    bool setPath(const Poco::Path& root, const Poco::Path& path);
    // A new root, listed from its top.
    void setRoot(const Poco::Path& root);
    // Folders and the way up are listed only in navigation mode.
    void setNavigationMode(bool on);
    // Sub-folders are listed down to this depth below the root (-1: all).
    void setMaxDepth(int depth);

    // "/Volumes/": a root of this text lists the file system's roots.
    static std::string systemRootDevicesPath();
    bool isShowingDevicesList() const;

    // Lists the current folder again and announces the size.
    virtual void reload();
    // Whether hidden entries are listed; false here.
    virtual bool showHiddenFiles() const { return false; }

    const std::vector<std::string>& getFolders() const { return folders; }
    const std::vector<std::string>& getFiles() const { return files; }
    const Poco::Path& getRoot() const { return root; }
    const Poco::Path& getCurrentPath() const { return currentPath; }
    bool getNavigationMode() const { return navigationMode; }
    int getMaxDepth() const { return maxDepth; }

protected:
    static bool staysInside(const Poco::Path& relative);

    std::vector<std::string> folders;
    std::vector<std::string> files;
    bool navigationMode = true;
    int maxDepth = -1;
    Poco::Path root;
    Poco::Path currentPath;
    std::set<std::string> extensions;
};

class DirectoryWatcher {
public:
    class Listener {
    public:
        virtual ~Listener() {}
        // A watched folder's entries changed since the last poll.
        virtual void onDirectoryChanged(const std::string& folder) = 0;
    };

    static constexpr unsigned int kPollIntervalMs = 5000;

    DirectoryWatcher();
    ~DirectoryWatcher();
    DirectoryWatcher(const DirectoryWatcher&) = delete;
    DirectoryWatcher& operator=(const DirectoryWatcher&) = delete;

    // Polls on the UI timer (one call, replacing an earlier one).
    void start();
    void stop();
    // The timer's call: compares every watched folder with its last look and
    // tells the listeners about each one that changed. Answers true.
    bool periodicCheck(void*& data);

    // False when nothing exists at path or it is watched already.
    bool addFolder(const std::string& path);
    void removeFolder(const std::string& path);
    void removeAllFolders();
    void addListener(Listener* listener);
    void removeListener(Listener* listener);

    const std::vector<std::string>& getWatchedFolders() const { return watchedFolders; }
    const std::vector<Listener*>& getListeners() const { return listeners; }

private:
    // What a folder held at the last look: entry name -> (size, modified).
    using Snapshot = std::map<std::string, std::pair<long long, long long>>;
    static Snapshot look(const std::string& folder);

    std::vector<Listener*> listeners;
    std::vector<std::string> watchedFolders;
    std::map<std::string, Snapshot> snapshots;
};

}  // namespace Corvane
