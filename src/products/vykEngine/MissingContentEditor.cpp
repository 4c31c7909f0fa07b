/*
 * Shows a plain text message in place of the usual controls. When the window opens, the base class
 * sets up the frame first, then messageLines builds the texts from the stored fault, and open
 * wraps each one to the frame's width. The finished rows go to a single view that covers the frame
 * and paints them. Wrapping happens once, at opening, so the view does no layout beyond stacking
 * its rows.
 */
#include "src/products/vykEngine/MissingContentEditor.h"

#include "platform/vstgui/cdrawcontext.h"
#include "platform/vstgui/cfont.h"
#include "platform/vstgui/cframe.h"
#include "src/products/vykEngine/EngineContent.h"
#include "xplatform/CrossPlatform.h"

#include <utility>

namespace Vyk {

MissingContentView::MissingContentView(const VSTGUI::CRect& size, std::vector<std::string> lines)
    : CView(size), lines(std::move(lines)) {
    setMouseEnabled(false);
}

void MissingContentView::draw(VSTGUI::CDrawContext* context) {
    const VSTGUI::CRect size = getViewSize();
    context->setFillColor(VSTGUI::CColor(30, 26, 34, 255));
    context->drawRect(size, VSTGUI::kDrawFilled);
    context->setFont(VSTGUI::kNormalFont);
    for (size_t i = 0; i < lines.size(); ++i) {
        // The first line is the headline.
        context->setFontColor(i == 0 ? VSTGUI::CColor(250, 170, 200, 255) : VSTGUI::CColor(240, 230, 236, 255));
        // Rows stack at a fixed pitch: with a margin of 24 and a row height of 18, row 2 starts 24
        // + 2 * 18 = 60 below the view's top. An empty row shows nothing but still takes its
        // height, which makes the gaps between paragraphs.
        const VSTGUI::CCoord top = size.top + kMargin + VSTGUI::CCoord(i) * kLineHeight;
        context->drawString(lines[i], VSTGUI::CRect(size.left + kMargin, top, size.right - kMargin, top + kLineHeight),
                            VSTGUI::kLeftText);
    }
    setDirty(false);
}

MissingContentEditor::MissingContentEditor(Corvane::VstPlugin* plugin, std::string fault)
    : Corvane::VstEditor(plugin), fault(std::move(fault)) {}

std::vector<std::string> MissingContentEditor::messageLines(const std::string& fault) {
    std::vector<std::string> lines;
    if (!fault.empty()) {
        lines = {"Plumrose 2 cannot read its content, so it stays silent.", "", fault, "",
                 "Once that is mended, reopen the session (or the project): its sound comes back as saved."};
    } else {
        lines = {
            "Plumrose 2 cannot find its content, so it stays silent.",
            "",
            std::string("It looks for the content file ") + kInstallFolder + kMainContentName +
                " in these data folders:",
        };
        for (const std::string& folder : CrossPlatformApplicationSupportFolders())
            lines.push_back("    " + folder + "/");
        lines.push_back("");
        lines.push_back("To install it for yourself, run this in the plug-in's source folder:");
        lines.push_back("    scripts/install");
        lines.push_back("then reopen the session (or the project): its sound comes back as saved.");
    }
    const std::string log = CrossPlatformLogFile();
    // With no log path the message simply ends without these closing lines.
    if (!log.empty()) {
        lines.push_back("");
        lines.push_back("Messages are kept in " + log);
    }
    return lines;
}

bool MissingContentEditor::open(void* window) {
    if (!Corvane::VstEditor::open(window)) return false;
    if (VSTGUI::CFrame* shown = getFrame()) {
        // The origin is set to 0, 0 because a child view is placed relative to its frame.
        const VSTGUI::CRect size(0, 0, shown->getViewSize().getWidth(), shown->getViewSize().getHeight());
        // Each text in rows that fit between the view's margins; an indented
        // one (a path, a command) keeps its indent on every row.
        VSTGUI::IPlatformFont* font = VSTGUI::kNormalFont->getPlatformFont();
        // Without a platform font each text measures 0, so the null pointer is never used.
        const auto measure = [font](const std::string& text) {
            return font ? double(font->getStringWidth(text)) : 0.0;
        };
        std::vector<std::string> rows;
        for (const std::string& line : messageLines(fault)) {
            // An empty text becomes a blank row here, since it has no first non-space character
            // for the steps below to start from.
            if (line.empty()) {
                rows.push_back(line);
                continue;
            }
            const size_t start = line.find_first_not_of(' ');
            const std::string indent = line.substr(0, start);
            // The indent is taken off the width because it is put back on each row afterwards: in
            // a frame 600 wide, an indent that measures 12 leaves 600 - 48 - 12 = 540 for the
            // words.
            const double width = size.getWidth() - 2 * MissingContentView::kMargin - measure(indent);
            for (const std::string& row : AlertBanner::wrap(line.substr(start), width, measure))
                rows.push_back(indent + row);
        }
        // The frame owns the view from here on and releases it with its other children.
        shown->addView(new MissingContentView(size, std::move(rows)));
    }
    return true;
}

}  // namespace Vyk
