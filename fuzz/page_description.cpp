// A page description: any bytes as the JSON text a page fetches for its
// URL, read by the code base's JSON reader (as every description is), loaded into a page inside an editor frame, drawn, and loaded again
// (a load replaces the whole content). Nothing is downloaded.

#include "FuzzSupport.h"

#include "patterns/Json.h"
#include "platform/vstgui/cbitmap.h"
#include "platform/vstgui/cframe.h"
#include "platform/vstgui/uicontext.h"
#include "vstguicontrols/controls/miniWebPage/miniWebPage.h"

namespace {

class FuzzPage : public Corvane::MiniWebPage {
public:
    explicit FuzzPage(std::string text) : MiniWebPage(VSTGUI::CRect(0, 0, 320, 240)), text(std::move(text)) {}
    bool fetchPage(const std::string&, picojson::value& description) override {
        std::string error;
        if (!Corvane::Json::parse(description, text, error)) return false;
        FuzzSupport::reached();
        return true;
    }
    void downloadResource(const std::string&, const std::string&) override {}
    std::string getCacheFolder() override { return std::string(); }

private:
    std::string text;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzSupport::becomeUiThread();
    VSTGUI::UIContext::Guard guard;
    auto* frame = new VSTGUI::CFrame(VSTGUI::CRect(0, 0, 320, 240), nullptr);
    if (!frame->open(nullptr, VSTGUI::PlatformType::kOffscreen)) {
        frame->forget();
        return 0;
    }
    auto* page = new FuzzPage(FuzzSupport::text(data, size));
    page->load("page");
    frame->addView(page);
    if (VSTGUI::CBitmap* drawn = frame->renderToBitmap())
        drawn->forget();
    page->load("again");
    if (VSTGUI::CBitmap* drawn = frame->renderToBitmap())
        drawn->forget();
    frame->close();
    return 0;
}
