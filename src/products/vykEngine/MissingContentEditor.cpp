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
        const VSTGUI::CCoord top = size.top + 24 + VSTGUI::CCoord(i) * kLineHeight;
        context->drawString(lines[i], VSTGUI::CRect(size.left + 24, top, size.right - 24, top + kLineHeight),
                            VSTGUI::kLeftText);
    }
    setDirty(false);
}

MissingContentEditor::MissingContentEditor(Corvane::VstPlugin* plugin) : Corvane::VstEditor(plugin) {}

std::vector<std::string> MissingContentEditor::messageLines() {
    std::vector<std::string> lines{
        "Plumrose 2 cannot find its content, so it stays silent.",
        "",
        std::string("It looks for the content file ") + kInstallFolder + kMainContentName +
            " in these data folders:",
    };
    for (const std::string& folder : CrossPlatformApplicationSupportFolders()) lines.push_back("    " + folder + "/");
    lines.push_back("");
    lines.push_back("To install it for yourself, run this in the plug-in's source folder:");
    lines.push_back("    scripts/install");
    lines.push_back("then close this instance and add the plug-in again.");
    const std::string log = CrossPlatformLogFile();
    if (!log.empty()) {
        lines.push_back("");
        lines.push_back("Messages are kept in " + log);
    }
    return lines;
}

bool MissingContentEditor::open(void* window) {
    if (!Corvane::VstEditor::open(window)) return false;
    if (VSTGUI::CFrame* shown = getFrame()) {
        const VSTGUI::CRect size(0, 0, shown->getViewSize().getWidth(), shown->getViewSize().getHeight());
        shown->addView(new MissingContentView(size, messageLines()));
    }
    return true;
}

}  // namespace Vyk
