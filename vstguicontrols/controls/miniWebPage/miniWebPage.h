#pragma once
// A panel that builds its content from a page description obtained for a
// URL. The page has item types of its own ("text", "image", "button",
// "panel", "scrollingPanel"); a link button inside the page loads its URL
// into the same page:
//
//     {"class": "helpPage",
//      "items": [{"type": "text", "class": "helpText", "text": "= Welcome\n* one\n* two"},
//                {"type": "image", "class": "helpLogo", "url": "logo.png"},
//                {"type": "button", "class": "helpNext", "label": "Next", "url": "page2"}]}
//
// The page is abstract: a concrete page says how a description is fetched
// for a URL, how a resource is downloaded into a file, and which folder
// holds the downloads (fetchPage, downloadResource, getCacheFolder).
//
// Loading replaces the whole content. A fetch that fails leaves the page
// empty and keeps the URL pending: the next attach retries it once. A
// description is untrusted: parts of the wrong JSON type build nothing, its
// "assets" go through the skin store's confined loader, and what was
// refused is listed by getDescriptionProblems().
//
// Downloaded images are kept in the cache folder under a digest of the
// whole URL, with the URL written beside the file ("<name>.url") and
// checked before the file is used again.
//
// Threads: the UI context only.

#include "vstguicontrols/controls/customPanel/customContainer.h"

#include <picojson.h>

#include <string>

namespace Corvane {

class MiniWebPage : public CustomContainer {
public:
    class CustomText;
    class CustomTextLine;
    class CustomButton;
    class CustomImage;

    // Sized to `rect`, with the page's item types and nothing loaded.
    explicit MiniWebPage(const VSTGUI::CRect& rect);

    // Makes `url` the URL to load; loads it at once while the page is in a
    // window, else when it gets there.
    void load(const std::string& url);
    // Loads the pending URL (see above).
    void load();
    // What a link button of the page asks for: the URL becomes pending and,
    // while the page is in a window, is loaded by the UI run loop after the
    // current event (the button that asked is part of what a load removes).
    void followLink(const std::string& url);
    const std::string& getPendingUrl() const { return pendingUrl; }

    // Loads a pending URL (which is then dropped, loaded or not), joins the
    // parent and fits the page to its items.
    bool attached(VSTGUI::CView* parent) override;
    // The page's own item types.
    PanelItemFactory& getFactory() override;

    // True when `description` now holds the page for `url`.
    virtual bool fetchPage(const std::string& url, picojson::value& description) = 0;
    // Leaves the resource found at `url` in the file `destination`.
    virtual void downloadResource(const std::string& url, const std::string& destination) = 0;
    // The folder where downloads are kept; empty: nothing is downloaded.
    virtual std::string getCacheFolder() = 0;

    // The cache file of `url` inside the cache folder, the file of another
    // URL never; empty when there is no cache folder (or no free name).
    std::string cacheFileFor(const std::string& url);
    // The cache file of `url` with the resource in it: downloaded unless a
    // file of that URL is there already. Empty when none could be had.
    std::string fetchResource(const std::string& url);

    // The page whose description is being built now (its items are set up
    // without owner UI); null outside a load.
    static MiniWebPage* pageBeingLoaded();

private:
    std::string pendingUrl;
    PanelItemFactory pageFactory;
};

}  // namespace Corvane
