// The mini web page with a page that reads a fixture folder: when it
// fetches (at attach, on load, on a link), what a failed fetch leaves, the
// link button still valid while its release is handled, the image cache
// (one file per URL, also for URLs with equal Adler-32 checksums, kept in
// the cache folder), and untrusted descriptions (escaping assets, wrong
// types, unknown item types).

#include "FixturePage.h"

#include "../../SkinFixture.h"

#include "vstguicontrols/controls/miniWebPage/miniWebPageItems.h"
#include "vstguicontrols/controls/scrollingContainer/customScrollingContainer.h"

#include "platform/vstgui/cframe.h"
#include "platform/vstgui/runloop.h"

#include <Poco/Checksum.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using namespace Corvane;
using namespace VSTGUI;
using namespace PageTesting;

namespace {

const char* kSkin =
    "page.size = 300x200\n"
    "pageText.size = 200x40\npageText.lineHeight = 16\n"
    "pageText.line.backgroundColor = #FFFFFF\npageText.line.borderColor = #FFFFFF\n"
    "pageText.line.foregroundColor = #000000\n"
    "next.size = 60x20\nnext.backgroundColor = #DDDDDD\nnext.borderColor = #000000\n"
    "scroller.size = 100x50\n"
    "CustomClass.size = 30x12\nwide.size = 70x0\nboth.size = 70x25\nflat.lineHeight = 16\n";

class MiniWebPageTest : public SkinTesting::SkinTest {
protected:
    void SetUp() override {
        SkinTest::SetUp();
        writeSkin("skin.properties", kSkin);
        openSkin();
        cache = dir.path() + "/cache";
        std::filesystem::create_directories(cache);
        frame = new CFrame(CRect(0, 0, 400, 300), nullptr);
        ASSERT_TRUE(frame->open(nullptr, PlatformType::kOffscreen));
        page = new FixturePage(CRect(0, 0, 50, 50), fixtureFolder(), cache);
    }
    void TearDown() override {
        // Calls posted by links run (or go) before the page does.
        RunLoop::step();
        if (!page->getParentView()) page->forget();
        frame->close();
        SkinTest::TearDown();
    }
    template <class T>
    std::vector<T*> itemsOf(CViewContainer* container) {
        std::vector<T*> items;
        for (std::size_t i = 0; i < container->getNbViews(); ++i)
            if (auto* item = dynamic_cast<T*>(container->getView(i))) items.push_back(item);
        return items;
    }
    std::vector<std::string> cacheFiles() {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(cache)) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string cache;
    CFrame* frame = nullptr;
    FixturePage* page = nullptr;
};

TEST_F(MiniWebPageTest, APageGivenAUrlBeforeItIsShownFetchesWhenAttached) {
    EXPECT_EQ(page->getViewSize(), CRect(0, 0, 50, 50));
    page->load("start");
    EXPECT_TRUE(page->fetched.empty());
    EXPECT_EQ(page->getPendingUrl(), "start");
    frame->addView(page);
    EXPECT_EQ(page->fetched, (std::vector<std::string>{"start"}));
    EXPECT_EQ(page->getPendingUrl(), "");
    EXPECT_EQ(page->getName(), "page");
    auto texts = itemsOf<MiniWebPage::CustomText>(page);
    auto buttons = itemsOf<MiniWebPage::CustomButton>(page);
    auto images = itemsOf<MiniWebPage::CustomImage>(page);
    ASSERT_EQ(texts.size(), 1u);
    ASSERT_EQ(buttons.size(), 1u);
    ASSERT_EQ(images.size(), 1u);
    // The text block: a header and one line, set up as ".line" buttons.
    auto lines = itemsOf<MiniWebPage::CustomTextLine>(texts[0]);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]->getText(), "Welcome");
    EXPECT_EQ(lines[1]->getText(), "Some words");
    EXPECT_EQ(lines[1]->getName(), "pageText.line");
    EXPECT_EQ(lines[1]->getViewSize(), CRect(0, 16, 200, 32));
    EXPECT_EQ(buttons[0]->getText(), "Next");
    EXPECT_EQ(buttons[0]->getUrl(), "second");
    EXPECT_EQ(buttons[0]->getViewSize(), CRect(10, 50, 70, 70));
    // The image reached its page: downloaded into the cache, its size.
    EXPECT_EQ(images[0]->getViewSize(), CRect(100, 50, 104, 53));
    EXPECT_EQ(page->downloads, (std::vector<std::string>{"red.png"}));
    // The page fits its items once attached.
    EXPECT_EQ(page->getViewSize(), CRect(0, 0, 200, 70));
    // Loading again fetches again: nothing is cached at page level.
    page->load("start");
    EXPECT_EQ(page->fetched.size(), 2u);
    EXPECT_EQ(page->downloads.size(), 1u) << "the image comes from the cache";
}

TEST_F(MiniWebPageTest, AFailedFetchEmptiesThePageAndKeepsTheUrlForOneRetry) {
    page->load("start");
    frame->addView(page);
    ASSERT_FALSE(itemsOf<MiniWebPage::CustomButton>(page).empty());
    page->load("missing");
    EXPECT_EQ(page->fetched, (std::vector<std::string>{"start", "missing"}));
    EXPECT_EQ(page->getNbViews(), 0u);
    EXPECT_EQ(page->getPendingUrl(), "missing");
    // The next attach retries once, then drops the URL.
    page->remember();
    frame->removeView(page, false);
    frame->addView(page);
    page->forget();
    EXPECT_EQ(page->fetched.back(), "missing");
    EXPECT_EQ(page->fetched.size(), 3u);
    EXPECT_EQ(page->getPendingUrl(), "");
}

TEST_F(MiniWebPageTest, ALinkLoadsTheNextPageAfterItsReleaseIsHandled) {
    page->load("start");
    frame->addView(page);
    auto* button = itemsOf<MiniWebPage::CustomButton>(page).at(0);
    CPoint at(20, 60);
    // A press only sets the button.
    EXPECT_EQ(frame->onMouseDown(at, CButtonState(kLButton)), kMouseEventHandled);
    EXPECT_EQ(button->getValue(), 1.f);
    EXPECT_EQ(page->fetched.size(), 1u);
    // The release asks for the page; the button is still whole afterwards.
    frame->onMouseUp(at, CButtonState(kLButton));
    EXPECT_EQ(button->getValue(), 0.f);
    EXPECT_EQ(button->getText(), "Next");
    EXPECT_EQ(page->fetched.size(), 1u);
    EXPECT_EQ(page->getPendingUrl(), "second");
    RunLoop::step();
    EXPECT_EQ(page->fetched, (std::vector<std::string>{"start", "second"}));
    auto texts = itemsOf<MiniWebPage::CustomText>(page);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(itemsOf<MiniWebPage::CustomTextLine>(texts[0]).at(0)->getText(), "Second page");
    // And back through the new page's own link.
    frame->onMouseDown(at, CButtonState(kLButton));
    frame->onMouseUp(at, CButtonState(kLButton));
    RunLoop::step();
    EXPECT_EQ(page->fetched.back(), "start");
    // A text line is never pressed and follows nothing.
    auto* line = itemsOf<MiniWebPage::CustomTextLine>(itemsOf<MiniWebPage::CustomText>(page).at(0)).at(1);
    CPoint onLine(5, 20);
    EXPECT_EQ(line->onMouseDown(onLine, CButtonState(kLButton)), kMouseEventNotHandled);
    EXPECT_EQ(line->getValue(), 0.f);
}

TEST_F(MiniWebPageTest, ALinkWithoutUrlLoadsTheEmptyUrl) {
    page->load("nourl");
    frame->addView(page);
    ASSERT_EQ(itemsOf<MiniWebPage::CustomButton>(page).size(), 1u);
    CPoint at(20, 60);
    frame->onMouseDown(at, CButtonState(kLButton));
    frame->onMouseUp(at, CButtonState(kLButton));
    RunLoop::step();
    EXPECT_EQ(page->fetched, (std::vector<std::string>{"nourl", ""}));
    EXPECT_EQ(page->getNbViews(), 0u);
}

TEST_F(MiniWebPageTest, ALinkOfADetachedPageWaitsForTheNextAttach) {
    page->load("start");
    frame->addView(page);
    auto* button = itemsOf<MiniWebPage::CustomButton>(page).at(0);
    page->remember();
    frame->removeView(page, false);
    button->changeValue(0.f);
    RunLoop::step();
    EXPECT_EQ(page->fetched.size(), 1u);
    EXPECT_EQ(page->getPendingUrl(), "second");
    frame->addView(page);
    page->forget();
    EXPECT_EQ(page->fetched.back(), "second");
}

TEST_F(MiniWebPageTest, CachedImagesNeverShareAFile) {
    auto adler = [](const std::string& s) {
        Poco::Checksum sum(Poco::Checksum::TYPE_ADLER32);
        sum.update(s);
        return sum.checksum();
    };
    ASSERT_EQ(adler("pic-bdb.png"), adler("pic-cbc.png")) << "the fixture's two URLs must collide";
    page->load("images");
    frame->addView(page);
    auto images = itemsOf<MiniWebPage::CustomImage>(page);
    ASSERT_EQ(images.size(), 4u);
    // Each URL its own picture; the same URL once downloaded.
    EXPECT_EQ(images[0]->getViewSize().getWidth(), 2);
    EXPECT_EQ(images[1]->getViewSize().getWidth(), 3);
    EXPECT_EQ(images[2]->getViewSize().getWidth(), 2);
    EXPECT_EQ(images[3]->getViewSize(), CRect(0, 0, 1, 1)) << "nothing to download: no bitmap";
    EXPECT_EQ(images[3]->getBitmap(VARIANT_NONE), nullptr);
    EXPECT_EQ(page->downloads, (std::vector<std::string>{"pic-bdb.png", "pic-cbc.png", "missing.png"}));
    // Two files and their URLs, all inside the cache folder.
    const auto files = cacheFiles();
    ASSERT_EQ(files.size(), 4u);
    EXPECT_EQ(files[0] + ".url", files[1]);
    EXPECT_EQ(files[2] + ".url", files[3]);
    // A cache file whose recorded URL is another one is not taken: a URL
    // that lands on a used name gets the next one.
    const std::string used = page->cacheFileFor("pic-bdb.png");
    std::ofstream(used + ".url", std::ios::trunc) << "someone-else.png";
    const std::string moved = page->cacheFileFor("pic-bdb.png");
    EXPECT_NE(moved, used);
    EXPECT_EQ(std::filesystem::path(moved).parent_path(), std::filesystem::path(used).parent_path());
    page->load("images");
    // Downloaded again under its own name (once for both images of it); the
    // missing picture is asked for again, as it never arrived.
    EXPECT_EQ(page->downloads, (std::vector<std::string>{"pic-bdb.png", "pic-cbc.png", "missing.png", "pic-bdb.png",
                                                         "missing.png"}));
    EXPECT_EQ(itemsOf<MiniWebPage::CustomImage>(page).at(0)->getViewSize().getWidth(), 2);
}

TEST_F(MiniWebPageTest, UntrustedDescriptions) {
    frame->addView(page);
    // Escaping assets are refused; the rest of the page is built (an item
    // type of no page kind is not).
    page->load("escape");
    EXPECT_EQ(page->getDescriptionProblems().size(), 3u);
    EXPECT_EQ(itemsOf<MiniWebPage::CustomText>(page).size(), 1u);
    EXPECT_EQ(page->getNbViews(), 1u);
    // Not a page: fetched, then empty; the URL is used up.
    for (const char* url : {"list", "noclass", "badclass"}) {
        SCOPED_TRACE(url);
        page->load(url);
        EXPECT_EQ(page->fetched.back(), url);
        EXPECT_EQ(page->getNbViews(), 0u);
        EXPECT_EQ(page->getPendingUrl(), "");
    }
    // Page items outside a page: an image without page loads nothing.
    auto* image = new MiniWebPage::CustomImage();
    picojson::value description;
    picojson::parse(description, R"({"url": "red.png"})");
    image->init(description, "", "logo", nullptr);
    EXPECT_EQ(image->getBitmap(VARIANT_NONE), nullptr);
    image->forget();
    EXPECT_EQ(page->downloads.size(), 0u);
}

TEST_F(MiniWebPageTest, AScrollingPanelInAPageMakesItsContentFromThePage) {
    frame->addView(page);
    page->load("nested");
    auto scrollers = itemsOf<CustomScrollingContainer>(page);
    ASSERT_EQ(scrollers.size(), 1u);
    EXPECT_EQ(scrollers[0]->getViewSize(), CRect(0, 0, 100, 50));
    auto texts = itemsOf<MiniWebPage::CustomText>(scrollers[0]->getScrollContainer());
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(itemsOf<MiniWebPage::CustomTextLine>(texts[0]).at(0)->getText(), "inside");
}

}  // namespace

namespace {

using PageItemsTest = MiniWebPageTest;

TEST_F(PageItemsTest, LinkButtonSizeAndTextBlockDescriptions) {
    struct ButtonCase {
        const char* name;
        CRect rect;
    };
    // Only a "size" with both coordinates set changes the class rectangle.
    const ButtonCase buttons[] = {{"plain", CRect(0, 0, 30, 12)}, {"wide", CRect(0, 0, 30, 12)},
                                  {"both", CRect(0, 0, 70, 25)}};
    for (const ButtonCase& c : buttons) {
        SCOPED_TRACE(c.name);
        auto* button = new MiniWebPage::CustomButton();
        button->init(picojson::value(picojson::object()), "", c.name, nullptr);
        EXPECT_EQ(button->getViewSize(), c.rect);
        EXPECT_EQ(button->getMouseableArea(), c.rect);
        button->forget();
    }
    // A block's "label" shows on every line; its "url" is kept but a line
    // never follows it.
    auto* block = new MiniWebPage::CustomText();
    picojson::value description;
    picojson::parse(description, R"({"text": "= Head\nalpha\n* beta", "label": "L", "url": "second"})");
    block->init(description, "", "pageText", nullptr);
    auto lines = itemsOf<MiniWebPage::CustomTextLine>(block);
    ASSERT_EQ(lines.size(), 4u);  // header, line, bullet, bulleted line
    for (auto* line : lines) {
        EXPECT_EQ(line->getText(), "L");
        EXPECT_EQ(line->getUrl(), "second");
        EXPECT_EQ(line->getName(), "pageText.line");
    }
    block->forget();
    // No "size": no width, so no word fits and nothing shows.
    auto* flat = new MiniWebPage::CustomText();
    picojson::parse(description, R"({"text": "alpha beta"})");
    flat->init(description, "", "flat", nullptr);
    EXPECT_EQ(flat->getNbViews(), 0u);
    EXPECT_EQ(flat->lineRect, CRect(0, 0, 0, 16));
    flat->forget();
}

}  // namespace
