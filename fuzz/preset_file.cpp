// A preset file of the content: any bytes written as a ".vykp" file of the
// main content's presets folder and chosen the way the preset browser
// chooses one; then a few blocks rendered with notes held.

#include "FuzzSupport.h"

#include "platform/vstgui/uicontext.h"
#include "src/products/vykEngine/EngineVst.h"
#include "src/products/vykEngine/PluginEvents.h"
#include "src/products/vykEngine/VykProject.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzSupport::Instance& product = FuzzSupport::persistentInstance();
    FuzzSupport::writeFile(FuzzSupport::mainContent() + "presets/Fuzzed.vykp",
                              FuzzSupport::text(data, size));
    auto* engine = static_cast<Vyk::EngineVst*>(static_cast<AudioEffect*>(product.effect()->object));
    const unsigned long loadsBefore = product.statesLoaded();
    {
        VSTGUI::UIContext::Guard ui;
        Vyk::VykProject* project = engine->getProject();
        Vyk::PluginEvents::PresetLocation location(project ? project->getMainContent() : nullptr, "Fuzzed.vykp");
        engine->getPluginEvents()->loadInstrumentState.notify(nullptr, location);
    }
    // A preset whose samples or impulses are read on loading threads is in
    // place once they are in.
    product.finishLoad();
    if (product.statesLoaded() > loadsBefore) FuzzSupport::reached();
    product.advance(200);
    product.render(3);
    return 0;
}
