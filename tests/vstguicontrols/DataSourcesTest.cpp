// List sources over the file system and the observers that follow sources:
// what a folder listing holds at each depth and mode, that it never leaves
// its root, size notifications from other threads and with a delay arriving
// on the UI thread, and the folder watcher.

#include "vstguicontrols/dataSources.h"

#include "support/TempDir.h"
#include "support/UiThreadFixture.h"

#include "patterns/ThreadIdentity.h"
#include "src/vstkit/GlobalEventsQueue.h"

#include <Poco/File.h>
#include <Poco/Thread.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace Corvane;

namespace {

// The order in which a folder is read depends on the file system, so lists with several names are
// sorted before comparing. The order is by bytes, which puts "a.WAV" before "a.wav".
std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// A tree of folders and files:
//   Bass/ (Sub/ (deep.wav), b.wav)   Lead/   a.wav  a.WAV  notes.txt  .x.wav
class BrowserTest : public TestSupport::UiThreadTest {
protected:
    // The pair a.wav and a.WAV needs a file system that tells case apart; elsewhere they would be
    // one file. Lead is created explicitly because no file in it would bring it into being.
    // outside.wav lies next to lib, where a listing that left its root would find it.
    void SetUp() override {
        UiThreadTest::SetUp();
        tmp.write("lib/Bass/Sub/deep.wav", "x");
        tmp.write("lib/Bass/b.wav", "x");
        Poco::File(tmp.file("lib/Lead")).createDirectories();
        tmp.write("lib/a.wav", "x");
        tmp.write("lib/a.WAV", "x");
        tmp.write("lib/notes.txt", "x");
        tmp.write("lib/.x.wav", "x");
        tmp.write("outside.wav", "x");
    }
    std::string root() const { return tmp.file("lib/"); }

    TestSupport::TempDir tmp;
};

// Keeps the numbers of both events in the order of arrival, so a test can check how often, in what
// order and from which source it was called.
class CountingObserver : public IAbstractDataSource::Observer {
public:
    void onDataSourceChanged(const void* sender, const int& value) override {
        contents.push_back(value);
        lastSender = sender;
    }
    void onDataSourceSizeChanged(const void* sender, const int& n) override {
        sizes.push_back(n);
        lastSender = sender;
        // Asked inside the callback, so the answer is about the thread that delivers the
        // notification and not the one that caused it.
        onUiThread.push_back(UiThreadRunnableChecker()());
    }
    std::vector<int> contents, sizes;
    std::vector<bool> onUiThread;
    const void* lastSender = nullptr;
};

}  // namespace

TEST_F(BrowserTest, ListsFoldersThenFilesOfItsExtensions) {
    FilesBrowserDataSource src(Poco::Path(root()), "wav");
    EXPECT_EQ(sorted(src.getFolders()), (std::vector<std::string>{"Bass", "Lead"}));
    // Extensions compare exactly; hidden files stay out.
    EXPECT_EQ(src.getFiles(), (std::vector<std::string>{"a.wav"}));
    // Folders count as items too: Bass, Lead and a.wav.
    EXPECT_EQ(src.getNumberOfItems(), 3);

    // A folder name without a final separator is accepted. Below the root the list starts with
    // "../", the way back up.
    EXPECT_TRUE(src.setPath(Poco::Path("Bass")));
    EXPECT_EQ(src.getFolders(), (std::vector<std::string>{"../", "Sub"}));
    EXPECT_EQ(src.getFiles(), (std::vector<std::string>{"b.wav"}));

    FilesBrowserDataSource both(Poco::Path(root()), std::vector<std::string>{"wav", "WAV", "txt"});
    EXPECT_EQ(sorted(both.getFiles()), (std::vector<std::string>{"a.WAV", "a.wav", "notes.txt"}));

    // A root given without the final separator is still the folder listed.
    std::string noSlash = root();
    noSlash.pop_back();
    FilesBrowserDataSource plain(Poco::Path(noSlash), "wav");
    EXPECT_EQ(plain.getFiles(), (std::vector<std::string>{"a.wav"}));
}

TEST_F(BrowserTest, DepthAndNavigationMode) {
    FilesBrowserDataSource src(Poco::Path(root()), "wav");
    // At the depth limit of 1 subfolders are no longer offered, so Sub is missing from Bass, while
    // "../" and the files remain.
    src.setMaxDepth(1);
    EXPECT_EQ(sorted(src.getFolders()), (std::vector<std::string>{"Bass", "Lead"}));
    src.setPath(Poco::Path("Bass/"));
    EXPECT_EQ(src.getFolders(), (std::vector<std::string>{"../"}));
    EXPECT_EQ(src.getFiles(), (std::vector<std::string>{"b.wav"}));

    // Without navigation no folder is listed, not even "../", which leaves b.wav as the one item.
    src.setNavigationMode(false);
    EXPECT_TRUE(src.getFolders().empty());
    EXPECT_EQ(src.getNumberOfItems(), 1);
    // Setting the root also resets the current path, so its depth goes from 1 back to 0.
    src.setRoot(Poco::Path(root()));
    EXPECT_TRUE(src.getFolders().empty());
    EXPECT_EQ(src.getCurrentPath().depth(), 0);
}

TEST_F(BrowserTest, NeverListsOutsideItsRoot) {
    FilesBrowserDataSource src(Poco::Path(root()), "wav");
    src.setPath(Poco::Path("Bass/"));
    const std::vector<std::string> before = src.getFiles();
    // Covers climbing above the root directly, climbing by way of an existing folder, and absolute
    // paths, with and without a final separator.
    const char* refused[] = {"..", "../", "Bass/../../", "/", "/etc/", "Bass/../.."};
    for (const char* p : refused) {
        EXPECT_FALSE(src.setPath(Poco::Path(p))) << p;
        // This form also passes another base folder. A refusal must leave the root as well as the
        // current path as they were, which the checks below confirm.
        EXPECT_FALSE(src.setPath(Poco::Path(tmp.path()), Poco::Path(p))) << p;
        EXPECT_EQ(src.getFiles(), before) << p;
        EXPECT_EQ(src.getCurrentPath().toString(), "Bass/") << p;
        EXPECT_EQ(src.getRoot().toString(), root()) << p;
    }
}

TEST_F(BrowserTest, MissingFolderAndDevicesList) {
    FilesBrowserDataSource src(Poco::Path(root()), "wav");
    CountingObserver obs;
    obs.setSource(&src);
    // A missing folder below the root is accepted and listed as empty. The observer hears of 1
    // item, the "../" entry.
    EXPECT_TRUE(src.setPath(Poco::Path("Nowhere/")));
    EXPECT_EQ(src.getFolders(), (std::vector<std::string>{"../"}));
    EXPECT_TRUE(src.getFiles().empty());
    EXPECT_EQ(obs.sizes, (std::vector<int>{1}));
    EXPECT_FALSE(src.isShowingDevicesList());

    src.setRoot(Poco::Path(FilesBrowserDataSource::systemRootDevicesPath()));
    EXPECT_TRUE(src.isShowingDevicesList());
    std::vector<std::string> roots;
    // The expected list comes from Poco itself, since the roots differ between machines.
    Poco::Path::listRoots(roots);
    EXPECT_EQ(src.getFolders(), roots);
    EXPECT_TRUE(src.getFiles().empty());
    // The devices stay listed without navigation, unlike the folders of an ordinary root.
    src.setNavigationMode(false);
    EXPECT_EQ(src.getFolders(), roots);
    obs.setSource(nullptr);
}

TEST_F(BrowserTest, ObserversAttachDetachAndHearBothEvents) {
    FilesBrowserDataSource a(Poco::Path(root()), "wav");
    FilesBrowserDataSource b(Poco::Path(root()), "txt");
    {
        CountingObserver obs;
        obs.setSource(&a);
        obs.setSource(&a);  // no second attachment
        // A reload announces the size: two folders and a.wav make 3. A second attachment would
        // have recorded that number twice.
        a.reload();
        a.contentChangedEvent.notify(&a, 7);
        EXPECT_EQ(obs.sizes, (std::vector<int>{3}));
        EXPECT_EQ(obs.contents, (std::vector<int>{7}));
        EXPECT_EQ(obs.lastSender, &a);

        // Following b drops a, so the reload of a adds nothing and the second 3 comes from b: two
        // folders and notes.txt.
        obs.setSource(&b);
        a.reload();
        b.reload();
        EXPECT_EQ(obs.sizes, (std::vector<int>{3, 3}));
        obs.setSource(nullptr);
        b.reload();
        b.contentChangedEvent.notify(&b, 1);
        EXPECT_EQ(obs.sizes.size(), 2u);
        EXPECT_EQ(obs.contents.size(), 1u);
        // Attached again so that the destructor has something to detach. The two calls after the
        // block would otherwise reach an observer that no longer exists.
        obs.setSource(&b);
    }  // the destructor detaches
    b.reload();
    b.contentChangedEvent.notify(&b, 1);
}

TEST_F(BrowserTest, SizeNotificationsArriveOnTheUiThread) {
    FilesBrowserDataSource src(Poco::Path(root()), "wav");
    CountingObserver obs;
    obs.setSource(&src);
    // Makes sure that the queue exists before the worker starts.
    GlobalEventsQueue::instance();

    // From a worker: nothing before it returns, once later on the UI thread,
    // with the number read in the worker.
    std::thread worker([&] { src.notifySizeChanged(); });
    // After the join the worker's call has returned, so the list can be read here without a race.
    worker.join();
    EXPECT_TRUE(obs.sizes.empty());
    src.setNavigationMode(false);  // now 1 item, announced at once
    EXPECT_EQ(obs.sizes, (std::vector<int>{1}));
    // Running the clock delivers the waiting notification. It still carries the 3 counted in the
    // worker, although the source has 1 item by now, so the older number arrives last.
    clock.advance(100);
    EXPECT_EQ(obs.sizes, (std::vector<int>{1, 3}));

    // Delayed: two calls, two notifications between 500 and 600 ms.
    obs.sizes.clear();
    src.notifySizeChangedWithDelay(500);
    src.notifySizeChangedWithDelay(500);
    // At 400 ms nothing is due yet; the next 200 ms reach 600 and pass the delay of 500.
    clock.advance(400);
    EXPECT_TRUE(obs.sizes.empty());
    clock.advance(200);
    EXPECT_EQ(obs.sizes, (std::vector<int>{1, 1}));
    // This list was not cleared with the sizes, so it also covers the notification that began in
    // the worker.
    for (bool b : obs.onUiThread)
        EXPECT_TRUE(b);

    // Destroyed before they are due: none.
    auto* doomed = new FilesBrowserDataSource(Poco::Path(root()), "wav");
    CountingObserver late;
    late.setSource(doomed);
    // The source is deleted while this notification is pending, and the clock then runs past the
    // time it was due.
    doomed->notifySizeChangedWithDelay(500);
    late.setSource(nullptr);
    delete doomed;
    clock.advance(1000);
    EXPECT_TRUE(late.sizes.empty());
}

namespace {
class RecordingListener : public DirectoryWatcher::Listener {
public:
    void onDirectoryChanged(const std::string& folder) override { changed.push_back(folder); }
    std::vector<std::string> changed;
};
}  // namespace

TEST_F(BrowserTest, WatcherKeepsSetsAndCallsListenersOfChangedFolders) {
    DirectoryWatcher w;
    const std::string bass = tmp.file("lib/Bass"), lead = tmp.file("lib/Lead");
    // addFolder() returns true just when the folder exists and is not watched yet. Removing an
    // unknown folder does nothing.
    EXPECT_FALSE(w.addFolder(tmp.file("missing")));
    EXPECT_TRUE(w.addFolder(bass));
    EXPECT_FALSE(w.addFolder(bass));
    EXPECT_TRUE(w.addFolder(lead));
    w.removeFolder(tmp.file("missing"));
    EXPECT_EQ(w.getWatchedFolders(), (std::vector<std::string>{bass, lead}));

    RecordingListener one, two;
    w.addListener(&one);
    // Listeners form a set as well: adding one twice keeps one entry, and a second removal has no
    // effect.
    w.addListener(&one);
    w.addListener(&two);
    w.removeListener(&two);
    w.removeListener(&two);
    EXPECT_EQ(w.getListeners(), (std::vector<DirectoryWatcher::Listener*>{&one}));

    w.start();
    w.start();  // replaces, does not add
    // One interval and a little more, so that a poll takes place. Files that were there before the
    // start are not reported as changes.
    clock.advance(DirectoryWatcher::kPollIntervalMs + 100);
    EXPECT_TRUE(one.changed.empty());  // nothing changed yet

    tmp.write("lib/Lead/new.wav", "x");
    clock.advance(DirectoryWatcher::kPollIntervalMs + 100);
    EXPECT_EQ(one.changed, (std::vector<std::string>{lead}));

    // One call on the timer: a change is reported once per poll.
    tmp.write("lib/Bass/other.wav", "x");
    clock.advance(DirectoryWatcher::kPollIntervalMs + 100);
    // The list keeps growing over the test: the earlier entry for Lead stays and this poll adds
    // Bass alone.
    EXPECT_EQ(one.changed, (std::vector<std::string>{lead, bass}));

    w.stop();
    tmp.write("lib/Bass/third.wav", "x");
    // Three intervals would be enough for several polls, so the unchanged count shows that the
    // timer has stopped.
    clock.advance(3 * DirectoryWatcher::kPollIntervalMs);
    EXPECT_EQ(one.changed.size(), 2u);

    // The set of folders outlives stop() and can still be edited afterwards.
    w.removeFolder(bass);
    EXPECT_EQ(w.getWatchedFolders(), (std::vector<std::string>{lead}));
    w.removeAllFolders();
    EXPECT_TRUE(w.getWatchedFolders().empty());
}
