/*
 * Fetches a page description, builds its items through the page's own factory and keeps downloaded
 * resources in a disk cache. A requested URL waits in pendingUrl: an attached page loads it
 * directly or on a later run loop step, a detached one when it is next attached. While items are
 * being set up, a file-wide pointer tells them which page they belong to. Failed fetches and
 * downloads are logged and end in an empty page or an empty path, not in an exception for the
 * caller.
 */
#include "vstguicontrols/controls/miniWebPage/miniWebPage.h"

#include "vstguicontrols/controls/miniWebPage/miniWebPageItems.h"
#include "vstguicontrols/controls/scrollingContainer/customScrollingContainer.h"

#include "platform/vstgui/runloop.h"
#include "src/vstkit/ServerInterface.h"
#include "xplatform/CrossPlatform.h"

#include <Poco/DigestEngine.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/SHA2Engine.h>

#include <exception>
#include <fstream>
#include <iterator>
#include <memory>

using namespace VSTGUI;

namespace Corvane {

namespace {

MiniWebPage* currentPage = nullptr;

// The page being built, for the items set up while it builds.
class LoadingScope {
public:
    // Keeps the page set before, so a page loaded while another is building hands the pointer back
    // afterwards, also when the build throws.
    explicit LoadingScope(MiniWebPage* page) : previous(currentPage) { currentPage = page; }
    ~LoadingScope() { currentPage = previous; }
    LoadingScope(const LoadingScope&) = delete;
    LoadingScope& operator=(const LoadingScope&) = delete;

private:
    MiniWebPage* previous;
};

void logPageMessage(const std::string& text) {
    const std::string line = "MiniWebPage: " + text;
    CrossPlatformLogMessage(line.c_str());
}

bool fileExists(const std::string& path) {
    try {
        return Poco::File(path).exists();
    } catch (const Poco::Exception&) {
        return false;
    }
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string readWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

MiniWebPage* MiniWebPage::pageBeingLoaded() { return currentPage; }

MiniWebPage::MiniWebPage(const CRect& rect) : CustomContainer() {
    pageFactory.add("text", []() -> CustomPanelItem* { return new CustomText(); }, std::string());
    pageFactory.add("image", []() -> CustomPanelItem* { return new CustomImage(); }, std::string());
    pageFactory.add("button", []() -> CustomPanelItem* { return new CustomButton(); }, std::string());
    pageFactory.add("panel", []() -> CustomPanelItem* { return new CustomContainer(); }, std::string());
    pageFactory.add(
        "scrollingPanel", []() -> CustomPanelItem* { return new CustomScrollingContainer(); }, std::string());
    setViewSize(rect, true);
}

PanelItemFactory& MiniWebPage::getFactory() { return pageFactory; }

void MiniWebPage::load(const std::string& url) {
    // Copied before anything is removed, because the caller's string may belong to an item that
    // load() deletes.
    pendingUrl = url;
    if (isAttached()) load();
}

void MiniWebPage::load() {
    // The old items go before the fetch, so a failed fetch leaves the page empty instead of
    // showing the previous content.
    removeAll(true);
    picojson::value description;
    bool fetched = false;
    try {
        fetched = fetchPage(pendingUrl, description);
    } catch (const std::exception& e) {
        logPageMessage("fetching \"" + ServerInterface::urlForLog(pendingUrl) + "\" failed: " + e.what());
    }
    if (!fetched) return;
    // Cleared once the fetch succeeds and before the description is checked: a malformed page is
    // not fetched again at the next attach. After a failed fetch the URL is still pending here.
    pendingUrl.clear();
    if (!description.is<picojson::object>()) {
        logPageMessage("a page description must be an object");
        return;
    }
    if (!description.contains("class") || !description.get("class").is<std::string>()) {
        logPageMessage("a page description needs a string \"class\"");
        return;
    }
    LoadingScope scope(this);
    init(description, std::string(), description.get("class").get<std::string>(), nullptr);
}

void MiniWebPage::followLink(const std::string& url) {
    pendingUrl = url;
    if (!isAttached()) return;
    // The load runs after the event that asked for it: it removes every
    // item of the page, the asking button included. The call holds the
    // page, and lets it go also when the run loop drops the call.
    remember();
    std::shared_ptr<MiniWebPage> held(this, [](MiniWebPage* page) { page->forget(); });
    RunLoop::post([held]() {
        // If the page was detached in the meantime nothing is loaded, and pendingUrl stays set for
        // attached() to pick up.
        if (held->isAttached()) held->load();
    });
}

bool MiniWebPage::attached(CView* parent) {
    // Loads before the base class attaches, so the new items are already in the container when it
    // does. The clear after load() also drops a URL whose fetch failed, so this attach is its last
    // try.
    if (!pendingUrl.empty()) {
        load();
        pendingUrl.clear();
    }
    const bool result = CustomContainer::attached(parent);
    sizeToFit();
    return result;
}

std::string MiniWebPage::cacheFileFor(const std::string& url) {
    std::string folder;
    try {
        folder = getCacheFolder();
    } catch (const std::exception& e) {
        logPageMessage(std::string("no cache folder: ") + e.what());
        return std::string();
    }
    if (folder.empty()) return std::string();
    Poco::SHA2Engine digest(Poco::SHA2Engine::SHA_256);
    digest.update(url);
    const std::string base = Poco::DigestEngine::digestToHex(digest.digest());
    // A name whose recorded URL is another one belongs to that URL: the
    // next name is tried.
    for (int attempt = 0; attempt < 8; ++attempt) {
        // Names are the 64 hex digits of the hash, then the same with "-1" up to "-7". If all
        // eight are recorded for other URLs the result is empty and the resource is not cached.
        const std::string fileName = attempt == 0 ? base : base + "-" + std::to_string(attempt);
        const std::string path = Poco::Path(Poco::Path::forDirectory(folder), fileName).toString();
        const std::string urlFile = path + ".url";
        const bool hasFile = fileExists(path);
        const bool hasUrl = fileExists(urlFile);
        if (!hasUrl && !hasFile) return path;
        if (hasUrl && readWhole(urlFile) == url) return path;
        if (!hasUrl) return path;  // an unfinished download of this name: fetched again
    }
    return std::string();
}

std::string MiniWebPage::fetchResource(const std::string& url) {
    const std::string path = cacheFileFor(url);
    if (path.empty()) return path;
    const std::string urlFile = path + ".url";
    // Both files must exist for a cache hit. A data file without its ".url" companion is
    // downloaded again to the same path.
    if (fileExists(path) && fileExists(urlFile)) return path;
    try {
        downloadResource(url, path);
    } catch (const std::exception& e) {
        logPageMessage("downloading \"" + ServerInterface::urlForLog(url) + "\" failed: " + e.what());
        return std::string();
    }
    if (!fileExists(path)) return std::string();
    // Written only after the download has returned and its file exists, since this record marks
    // the entry as complete. Writing it earlier would make a broken download look like a hit on
    // the next call.
    std::ofstream out(urlFile, std::ios::binary | std::ios::trunc);
    out << url;
    return path;
}

}  // namespace Corvane
