// Multi-line text: cutting words into a text box (setTextAndTruncate) and
// the column of wrapped lines, bullets, headers and blank rows of
// SimpleMultiLineText, driven with the page text line it is used with;
// the page text block's look as a golden image. Widths come from the fonts
// measured here, so the cases hold whatever the installed font is.

#include "../SkinFixture.h"

#include "support/GoldenImage.h"

#include "vstguicontrols/controls/miniWebPage/miniWebPageItems.h"
#include "vstguicontrols/controls/simpleMultiLineText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Corvane;
using namespace VSTGUI;

namespace {

using Line = MiniWebPage::CustomTextLine;
using Text = SimpleMultiLineText<CustomClassName, Line>;

struct Row {
    std::string text;
    CRect rect;
};

// The lines of a text, in the order they were added.
std::vector<Row> rowsOf(CViewContainer* text) {
    std::vector<Row> rows;
    for (std::size_t i = 0; i < text->getNbViews(); ++i)
        if (auto* line = dynamic_cast<Line*>(text->getView(i))) rows.push_back({line->getText(), line->getViewSize()});
    return rows;
}

class SimpleMultiLineTextTest : public SkinTesting::SkinTest {
protected:
    void SetUp() override {
        SkinTest::SetUp();
        writeSkin("skin.properties",
                  "CustomClass.size = 400x100\nCustomClass.lineHeight = 14\n"
                  "help.size = 160x140\nhelp.lineHeight = 16\n"
                  "help.line.backgroundColor = #FFFFFF\nhelp.line.borderColor = #FFFFFF\n"
                  "help.line.foregroundColor = #000000\nhelp.line.align = left\nhelp.line.hasHover = false\n");
        openSkin();
        measure = [](const std::string& s) {
            auto* l = new Line(CRect(0, 0, 10, 10));
            const double w = l->getStringWidth(s);
            l->forget();
            return w;
        };
        ASSERT_GT(measure("|"), 0.0) << "no font to measure with";
    }
    double (*measure)(const std::string&) = nullptr;
};

using GuiSimpleMultiLineTextTest = SimpleMultiLineTextTest;

TEST_F(SimpleMultiLineTextTest, TruncatingWordsIntoABox) {
    const double alpha = measure("alpha");
    const double alphaBeta = measure("alpha beta");
    struct Case {
        const char* words;
        double width;
        bool taken;
        const char* shown;  // the box's text afterwards
        const char* rest;   // what stays in words
    };
    const Case cases[] = {
        {"alpha beta", alphaBeta + 1, true, "alpha beta", ""},              // all of it tried first
        {"alpha beta gamma", alphaBeta + 1, true, "alpha beta", "gamma"},  // cut at the last blank that fits
        {"alpha beta", alpha + 1, true, "alpha", "beta"},
        {"alphabetgamma", alpha + 1, false, "before", "alphabetgamma"},    // no blank to cut at
        {"alpha", 0, false, "before", "alpha"},                             // no width: nothing fits
        {" alpha", 0, false, "before", " alpha"},                           // not even the empty word
        {" alphabetgamma", alpha, true, "", "alphabetgamma"},               // the search stops at index 0
        {"a  b", measure("a") + 1, true, "a", " b"},  // each blank is a cut of its own
    };
    // A paragraph far longer than a line is cut as a short one is.
    std::string longWords;
    for (int i = 0; i < 400; ++i) longWords += "alpha beta ";
    const std::string longRest = longWords.substr(11);
    const Case longCase{longWords.c_str(), alphaBeta + 1, true, "alpha beta", longRest.c_str()};
    std::vector<Case> all(std::begin(cases), std::end(cases));
    all.push_back(longCase);
    for (const Case& c : all) {
        SCOPED_TRACE(std::string(c.words).substr(0, 40) + " in " + std::to_string(c.width));
        auto* box = new Line(CRect(0, 0, c.width, 14));
        box->setText("before");
        std::string words = c.words;
        EXPECT_EQ(box->setTextAndTruncate(words), c.taken);
        EXPECT_EQ(box->getText(), c.shown);
        EXPECT_EQ(words, c.rest);
        box->forget();
    }
}

TEST_F(SimpleMultiLineTextTest, ParagraphsBulletsHeadersAndBlankRows) {
    const double width = measure("alpha beta") + 1;
    const double h = 14;
    struct Case {
        const char* text;
        std::vector<Row> rows;
    };
    // The bullet is as wide as a line is high; its text starts 4 further.
    const double in = h + 4;
    const Case cases[] = {
        {"alpha\n\nbeta", {{"alpha", CRect(0, 0, width, h)}, {" ", CRect(0, h, width, 2 * h)},
                           {"beta", CRect(0, 2 * h, width, 3 * h)}}},
        {"alpha\n", {{"alpha", CRect(0, 0, width, h)}, {" ", CRect(0, h, width, 2 * h)}}},
        {"alpha beta gamma", {{"alpha beta", CRect(0, 0, width, h)}, {"gamma", CRect(0, h, width, 2 * h)}}},
        // A first word wider than the line drops its paragraph, not the next.
        {"alphabetagammadelta x\nbeta", {{"beta", CRect(0, 0, width, h)}}},
        {"* alpha beta\nbeta",
         {{"*", CRect(0, 0, h, h)}, {"alpha", CRect(in, 0, width, h)}, {"beta", CRect(in, h, width, 2 * h)},
          {"beta", CRect(0, 2 * h, width, 3 * h)}}},
        // A header is never wrapped.
        {"= alpha beta gamma delta", {{"alpha beta gamma delta", CRect(0, 0, width, h)}}},
        {"* = alpha beta gamma", {{"*", CRect(0, 0, h, h)}, {"alpha beta gamma", CRect(in, 0, in + width, h)}}},
        {"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto* text = new Text();
        text->lineRect = CRect(0, 0, width, h);
        text->addText(c.text, true);
        const std::vector<Row> rows = rowsOf(text);
        ASSERT_EQ(rows.size(), c.rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i].text, c.rows[i].text) << "row " << i;
            EXPECT_EQ(rows[i].rect, c.rows[i].rect) << "row " << i;
        }
        // Autofit off: the container keeps its size whatever the lines.
        EXPECT_EQ(text->getViewSize(), CRect(0, 0, 400, 100));
        text->forget();
    }
}

TEST_F(SimpleMultiLineTextTest, AutofitFitsTheLines) {
    auto* text = new Text();
    text->lineRect = CRect(0, 0, measure("alpha") + 1, 14);
    text->autofit = true;
    text->addText("alpha alpha alpha", true);
    EXPECT_EQ(text->getViewSize().getHeight(), 3 * 14);
    EXPECT_LE(text->getViewSize().getWidth(), measure("alpha") + 1);
    text->forget();
}

TEST_F(GuiSimpleMultiLineTextTest, BulletsHeadersWrapsAndBlankRows) {
    auto* block = new MiniWebPage::CustomText();
    picojson::value description;
    picojson::parse(description,
                    R"({"text": "= Header line\nA paragraph long enough to wrap twice over here.\n\n* first point\n* second point"})");
    block->init(description, "", "help", nullptr);
    const std::vector<Row> rows = rowsOf(block);
    ASSERT_GE(rows.size(), 7u);
    EXPECT_EQ(rows[0].text, "Header line");
    EXPECT_EQ(rows.back().text, "second point");
    for (const Row& row : rows) EXPECT_LE(row.rect.right, 160);
    COffscreenContext* canvas = GuiTest::whiteCanvas(160, 140);
    block->draw(canvas);
    CBitmap* image = canvas->getBitmap();
    EXPECT_TRUE(GuiTest::matchesGolden(image, "vstguicontrols/golden/multi_line_text", 6, 40));
    // Ink only where there are rows: the blank row between the paragraph and
    // the bullets stays white.
    const CRect blank = rows[rows.size() - 5].rect;
    EXPECT_EQ(rows[rows.size() - 5].text, " ");
    EXPECT_TRUE(GuiTest::inkBounds(image, kWhiteCColor).bottom <= 140);
    for (double x = blank.left; x < blank.right; x += 4)
        EXPECT_EQ(GuiTest::pixel(image, int(x), int(blank.top + blank.getHeight() / 2)), kWhiteCColor);
    canvas->forget();
    block->forget();
}

}  // namespace
