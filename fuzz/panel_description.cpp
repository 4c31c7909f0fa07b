// A panel description: any bytes as the JSON text of the main panel of a
// scripted editor (every item class of the framework in the factory), read
// by the code base's JSON reader, and once more as the text a script hands
// to a panel of that editor ("loadDescription"), which reads it itself. The
// editor is then drawn and closed.

#include "FuzzSupport.h"

#include "patterns/Json.h"
#include "platform/vst2/audioeffectx.h"
#include "platform/vstgui/cbitmap.h"
#include "platform/vstgui/cframe.h"
#include "platform/vstgui/uicontext.h"
#include "vstguicontrols/controls/customPanel/customContainer.h"
#include "vstguicontrols/controls/customPanel/customPluginUI.h"

#include <stdexcept>
#include <string>

namespace {

// The plug-in behind the editor: ten parameters at 0.
class Parameters : public AudioEffectX {
public:
    Parameters() : AudioEffectX(nullptr, 1, 10) {}
    void processReplacing(float**, float**, VstInt32) override {}
};

// The host's side of the edits: nothing to tell.
struct QuietListener : VSTGUI::CControlListener {
    void valueChanged(VSTGUI::CControl*) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzSupport::becomeUiThread();
    const std::string text = FuzzSupport::text(data, size);
    VSTGUI::UIContext::Guard guard;
    static Parameters effect;
    QuietListener listener;

    auto* frame = new VSTGUI::CFrame(VSTGUI::CRect(0, 0, 320, 240), nullptr);
    if (!frame->open(nullptr, VSTGUI::PlatformType::kOffscreen)) {
        frame->forget();
        return 0;
    }
    auto* ui = new Corvane::CustomPluginUI(&listener, &effect);
    picojson::value description;
    std::string error;
    if (Corvane::Json::parse(description, text, error)) {
        ui->initMainPanel("", description);
        if (description.is<picojson::object>()) FuzzSupport::reached();
    }
    ui->setViewSize(VSTGUI::CRect(0, 0, 320, 240));
    frame->addView(ui);

    auto* panel = new Corvane::CustomContainer("fuzzPanel");
    ui->registerItem(panel);
    if (!ui->addView(panel))
        panel->forget();
    else
        try {
            panel->scriptLoadDescription(text);
        } catch (const std::runtime_error& refused) {
            // A text that is not JSON is refused as a whole, with the
            // error a script gets; anything else thrown is a fault.
            if (std::string(refused.what()).rfind("loadDescription: ", 0) != 0) throw;
        }
    if (VSTGUI::CBitmap* drawn = frame->renderToBitmap())
        drawn->forget();
    frame->close();
    return 0;
}
