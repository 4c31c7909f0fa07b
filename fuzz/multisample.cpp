// Multisamples: any bytes as a ".vykm" file of the main content (beside the
// content's generated samples), chosen by the sampler of a loaded preset the
// way scripts choose one, and the same text, when the reader of a module
// state's text reads it, handed to the sampler as the "multisampleState" of
// its program state; after each, a few blocks are rendered with notes held.

#include "FuzzSupport.h"

#include "patterns/Json.h"
#include "platform/vstgui/uicontext.h"
#include "src/products/vykEngine/EngineVst.h"
#include "src/products/vykEngine/PluginEvents.h"
#include "src/products/vykEngine/VykProject.h"
#include "src/products/vykEngine/sampler/SamplerEngine.h"

namespace {

// The sampler of the current instrument ("osc1" of the sampler preset).
Vyk::Sampler::Engine* sampler(Vyk::EngineVst* engine) {
    return dynamic_cast<Vyk::Sampler::Engine*>(engine->findInternalPlugin("osc1"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Vyk::EngineVst* engine = [] {
        FuzzSupport::copyGeneratedSamples(FuzzSupport::mainContent());
        FuzzSupport::Instance& product = FuzzSupport::persistentInstance();
        auto* e = static_cast<Vyk::EngineVst*>(static_cast<AudioEffect*>(product.effect()->object));
        VSTGUI::UIContext::Guard ui;
        Vyk::VykProject* project = e->getProject();
        Vyk::PluginEvents::PresetLocation location(project ? project->getMainContent() : nullptr, "Sampled Keys.vykp");
        e->getPluginEvents()->loadInstrumentState.notify(nullptr, location);
        // The preset's samples are read on loading threads: the preset is in
        // place (and its sampler there to be found) once they are in.
        e->finishLoadWaitingForContent();
        return e;
    }();
    FuzzSupport::Instance& product = FuzzSupport::persistentInstance();
    const std::string text = FuzzSupport::text(data, size);
    FuzzSupport::writeFile(FuzzSupport::mainContent() + "multisamples/Fuzzed.vykm", text);
    {
        VSTGUI::UIContext::Guard ui;
        if (Vyk::Sampler::Engine* s = sampler(engine)) {
            s->scriptSetMultisample("Fuzzed");
            FuzzSupport::reached();
        }
    }
    product.render(3);
    picojson::value parsed;
    std::string error;
    if (Corvane::Json::parse(parsed, text, error) && parsed.is<picojson::object>()) {
        {
            VSTGUI::UIContext::Guard ui;
            if (Vyk::Sampler::Engine* s = sampler(engine)) {
                picojson::value state{picojson::object()};
                state.get<picojson::object>()["multisampleState"] = parsed;
                // As a script or a panel preset applies it: a refusal
                // leaves the sampler as it was.
                std::string refusal;
                s->applyProgramState(state, refusal);
            }
        }
        product.render(3);
    }
    return 0;
}
