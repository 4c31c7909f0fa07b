#pragma once
// A column of one-line text boxes made from a text: line feeds cut it into
// paragraphs, each paragraph is wrapped at blanks into lines as wide as the
// container, and the lines are stacked as rows of a table layout.
//
//     = Title              a header: one line, never wrapped
//     * first point        a bullet "*" as high as a line, the text indented
//     plain paragraph      wrapped into as many lines as it needs
//                          (an empty paragraph gives a row with one blank)
//
// Line is the type of one line: built from a rectangle, a TextVectorBox (it
// has setText and setTextAndTruncate), released with forget(). A paragraph
// whose first word is wider than a line shows nothing.
//
// Skin keys of the tag: "lineHeight" (12), "autofit" (false: the container
// keeps its size; true: it fits its lines after each paragraph), and the
// container look of NamedContainer.
//
// Threads: the UI context only.

#include "vstguicontrols/controls/namedContainer.h"
#include "vstguicontrols/controls/strategyContainer.h"

#include <string>

namespace Corvane {

template <const char* Tag, class Line>
class SimpleMultiLineText : public StrategyContainer<TableLayoutStrategy, NamedContainer<Tag>> {
    using Base = StrategyContainer<TableLayoutStrategy, NamedContainer<Tag>>;

public:
    SimpleMultiLineText() : Base(NamedObject<Tag>::getDefaultRectFromProperties()) {
        // Each view sits at the cell's top left (the cell takes the view's
        // size); rows are started by addText itself.
        this->strategy.enabled = true;
        this->strategy.cell = VSTGUI::CRect(0, 0, 0, 0);
        this->strategy.minCellWidth = 0;
        this->strategy.minCellHeight = 0;
        this->strategy.cellGap = 0;
        this->strategy.rowGap = 0;
        this->strategy.expandCells = false;
        const VSTGUI::CRect& size = this->getViewSize();
        lineRect = VSTGUI::CRect(0, 0, size.getWidth(), size.getHeight());
        lineRect.bottom = NamedObject<Tag>::template get<int>("lineHeight", 12);
        autofit = NamedObject<Tag>::template get<bool>("autofit", false);
    }

    // A square "*" line as high as a line, its top left at `where`.
    virtual VSTGUI::CView* createBulletPoint(const VSTGUI::CPoint& where) {
        const double h = lineRect.getHeight();
        Line* bullet = new Line(VSTGUI::CRect(where.x, where.y, where.x + h, where.y + h));
        bullet->setText("*");
        return bullet;
    }
    // One line of `text`, never wrapped.
    virtual VSTGUI::CView* createHeader(const std::string& text) {
        Line* header = new Line(lineRect);
        header->setText(text);
        return header;
    }
    // Each wrapped line right after it is made, before its text is set.
    virtual void newLineAdded(Line* line) { (void)line; }

    // Appends text at the current cell; with split, every line feed starts a
    // paragraph (and every paragraph ends its row).
    void addText(const std::string& text, bool split) {
        if (text.empty())
            return;
        if (!split) {
            addParagraph(text);
            return;
        }
        std::size_t start = 0;
        for (;;) {
            const std::size_t end = text.find('\n', start);
            const std::string piece = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
            addParagraph(piece.empty() ? std::string(" ") : piece);
            this->strategy.startRow(0);
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
    }

    VSTGUI::CRect lineRect;
    bool autofit = false;

private:
    void addParagraph(const std::string& paragraph) {
        std::string s = paragraph;
        double indent = 0;
        if (s.compare(0, 2, "* ") == 0) {
            const VSTGUI::CRect& cell = this->strategy.cell;
            if (VSTGUI::CView* bullet = createBulletPoint(VSTGUI::CPoint(cell.left, cell.top))) {
                // The bullet keeps its own place.
                this->strategy.enabled = false;
                this->addView(bullet);
                this->strategy.enabled = true;
                indent = bullet->getViewSize().getWidth() + 4;
                this->strategy.cell.left += indent;
                s.erase(0, 2);
            }
        }
        if (s.compare(0, 2, "= ") == 0) {
            if (VSTGUI::CView* header = createHeader(s.substr(2))) {
                this->addView(header);
                s.clear();
            }
        }
        bool first = true;
        while (!s.empty()) {
            VSTGUI::CRect r = lineRect;
            r.right -= indent;
            Line* line = new Line(r);
            newLineAdded(line);
            if (!line->setTextAndTruncate(s)) {
                line->forget();
                break;
            }
            if (!first)
                this->strategy.startRow(0);
            first = false;
            this->addView(line);
        }
        if (autofit)
            this->sizeToFit();
        if (indent != 0)
            this->strategy.startRow(-indent);
    }
};

}  // namespace Corvane
