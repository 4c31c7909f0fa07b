// Random page descriptions, of every JSON type in every place a page, its
// items and their keys read, loaded into an attached page with links
// pressed in between: nothing may crash, leak or build from a value of the
// wrong type (run it in the sanitizer build to see the last two).

#include "../../SkinFixture.h"

#include "vstguicontrols/controls/miniWebPage/miniWebPageItems.h"

#include "platform/vstgui/cframe.h"
#include "platform/vstgui/runloop.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

using namespace Corvane;
using namespace VSTGUI;

namespace {

// A page whose description for a URL is made by the test.
class MemoryPage : public MiniWebPage {
public:
    MemoryPage(std::string cache) : MiniWebPage(CRect(0, 0, 10, 10)), cache(std::move(cache)) {}
    // The URL makes no difference: a link pressed during a round is answered with the same
    // description as the load before it. The description is filled in even when the answer is
    // false, so a failed fetch can still come with a full page.
    bool fetchPage(const std::string& url, picojson::value& description) override {
        (void)url;
        description = next;
        return fetchAnswer;
    }
    // Nothing is fetched or written here, whatever names the generated assets carry.
    void downloadResource(const std::string& url, const std::string& destination) override {
        (void)url;
        (void)destination;
    }
    std::string getCacheFolder() override { return cache; }

    picojson::value next;
    bool fetchAnswer = true;

private:
    std::string cache;
};

// Every choice draws from one engine, so an added, removed or reordered draw changes all the
// descriptions after it.
class Generator {
public:
    explicit Generator(unsigned seed) : random(seed) {}

    // Each level is mostly right, so that wrong values also turn up deep inside pages that
    // otherwise build. An object with class "page" and a list of items comes out at least 0.95 x
    // 0.81 x 0.77 of the time, about 0.59.
    picojson::value page() {
        picojson::object o;
        maybe(o, "class", [&] { return chance(0.85) ? str("page") : oneOf({number(), picojson::value(), object()}); },
              0.95);
        maybe(o, "assets", [&] { return assets(); }, 0.3);
        maybe(o, "items", [&] { return chance(0.85) ? items(3) : anyValue(1); }, 0.9);
        return chance(0.95) ? picojson::value(o) : anyValue(2);
    }

private:
    // One to five entries, never an empty list. The depth is handed on to each item, which lowers
    // it for its own children.
    picojson::value items(int depth) {
        picojson::array a;
        const int n = 1 + int(random() % 5);
        for (int i = 0; i < n; ++i) a.push_back(chance(0.9) ? item(depth) : anyValue(1));
        return picojson::value(a);
    }
    picojson::value item(int depth) {
        // The modulus below has to match the length of this table, 8 entries.
        static const char* types[] = {"text", "image", "button", "panel", "scrollingPanel", "Knob", "none", ""};
        picojson::object o;
        maybe(o, "type", [&] { return chance(0.9) ? str(types[random() % 8]) : anyValue(1); }, 0.95);
        maybe(o, "class", [&] { return chance(0.8) ? str(chance(0.5) ? "pageText" : "x") : anyValue(1); }, 0.6);
        maybe(o, "text", [&] { return chance(0.85) ? text() : anyValue(1); }, 0.5);
        maybe(o, "label", [&] { return chance(0.8) ? text() : anyValue(1); }, 0.3);
        maybe(o, "url", [&] { return chance(0.8) ? str(chance(0.5) ? "" : "next") : anyValue(1); }, 0.4);
        maybe(o, "x", [&] { return number(); }, 0.3);
        maybe(o, "y", [&] { return number(); }, 0.3);
        maybe(o, "modal", [&] { return oneOf({picojson::value(true), picojson::value(false), number()}); }, 0.1);
        // Depth ends the recursion: a page starts at 3, its items' children get 2, then 1, then 0,
        // and an item at 0 has neither "items" nor "content".
        if (depth > 0) {
            maybe(o, "items", [&] { return items(depth - 1); }, 0.2);
            maybe(o, "content", [&] { return chance(0.8) ? item(depth - 1) : anyValue(1); }, 0.2);
        }
        return picojson::value(o);
    }
    picojson::value assets() {
        picojson::array a;
        // A name that climbs out of a folder, an absolute path and a plain name, each in or out on
        // its own, so the list can also be empty.
        for (const char* name : {"../out", "/etc", "fine"})
            if (chance(0.5)) a.push_back(str(name));
        if (chance(0.3)) a.push_back(number());
        return chance(0.8) ? picojson::value(a) : anyValue(1);
    }
    picojson::value text() {
        static const char* pieces[] = {"alpha ", "beta", "\n", "* ", "= ", " ", "averyveryverylongwordthatfitsnowhere",
                                       "\n\n", "gamma delta "};
        std::string s;
        const int n = int(random() % 12);
        for (int i = 0; i < n; ++i) s += pieces[random() % 9];
        return str(s);
    }
    // The cast comes before the subtraction because the engine's values are unsigned: 0 gives -50
    // and 399 gives 349. The other cases are a fraction, 2^40 (too large for 32 bits), digits held
    // in a string, and a double far below the range of int64_t.
    picojson::value number() {
        switch (random() % 5) {
            case 0: return picojson::value(int64_t(random() % 400) - 50);
            case 1: return picojson::value(1.5);
            case 2: return picojson::value(int64_t(1) << 40);
            case 3: return str("12");
            default: return picojson::value(-1e300);
        }
    }
    picojson::value object() { return picojson::value(picojson::object{{"a", picojson::value(1.0)}}); }
    // Arrays nest at most depth times; at 0 the string "[]" takes the array's place.
    picojson::value anyValue(int depth) {
        switch (random() % 6) {
            case 0: return picojson::value();
            case 1: return picojson::value(chance(0.5));
            case 2: return number();
            case 3: return str("junk");
            case 4: return depth > 0 ? picojson::value(picojson::array{anyValue(depth - 1)}) : str("[]");
            default: return object();
        }
    }
    // All candidates are made before one is picked, so a number() in the list uses up draws even
    // when it loses. The list must not be empty, as its size is the divisor.
    picojson::value oneOf(std::initializer_list<picojson::value> values) {
        auto it = values.begin();
        std::advance(it, random() % values.size());
        return *it;
    }
    static picojson::value str(const std::string& s) { return picojson::value(s); }
    bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(random) < p; }
    // The value is made only when the key is kept; otherwise the key is absent, which is a case of
    // its own beside a wrong type.
    template <class F>
    void maybe(picojson::object& o, const char* key, F make, double p) {
        if (chance(p)) o[key] = make();
    }

    std::mt19937 random;
};

using SlowPageDescriptionFuzzTest = SkinTesting::SkinTest;

TEST_F(SlowPageDescriptionFuzzTest, RandomDescriptionsNeitherCrashNorLeak) {
    // The generated items use pageText and x as their classes, so both have a size here.
    writeSkin("skin.properties", "pageText.size = 120x60\nx.size = 40x20\nCustomClass.size = 30x12\n");
    openSkin();
    CFrame* frame = new CFrame(CRect(0, 0, 400, 300), nullptr);
    ASSERT_TRUE(frame->open(nullptr, PlatformType::kOffscreen));
    auto* page = new MemoryPage(dir.path());
    frame->addView(page);
    // A fixed seed lets a failing round be repeated.
    Generator generate(20261213);
    int built = 0;
    for (int round = 0; round < 400; ++round) {
        // Both answers are set before load, since fetchPage reads them, and they stay for the link
        // press later in the round.
        page->next = generate.page();
        // Rounds 0, 17, 34 and so on up to 391 report a failed fetch, 24 of the 400.
        page->fetchAnswer = round % 17 != 0;
        page->load("page");
        built += page->getNbViews() > 0;
        // A press and release over the page (a link or not), its load run.
        CPoint at(double(round % 40), double(round % 30));
        // The point moves diagonally, (5, 15) in round 45, and starts over after 120 rounds.
        frame->onMouseDown(at, CButtonState(kLButton));
        frame->onMouseUp(at, CButtonState(kLButton));
        RunLoop::step();
        ASSERT_TRUE(page->isAttached());
    }
    // The generator is no wall of refusals: many pages build something.
    EXPECT_GT(built, 100);
    frame->close();
}

}  // namespace
