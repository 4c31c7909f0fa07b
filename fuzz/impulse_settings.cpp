// Impulse settings: the convolution reverb of a loaded reverb preset given
// any bytes as its processing settings and its impulse. The first bytes set
// the module's parameters (one byte each: stretch, envelope times, levels);
// the rest is written as the metadata of an impulse ("impulses/Fuzzed.vyks")
// beside the generated impulses, and the same text is handed to the module
// as its settings text (FFT sizes, maximum times, stretch and envelope
// switches) the way a script sets it: the module reads it, or refuses it
// with its reason and keeps what it had. The module then loads the fuzzed impulse or one of the
// generated ones (picked by the first byte), and a few blocks are rendered
// with notes held.

#include "FuzzSupport.h"

#include "platform/dukglue/DukglueErrors.h"
#include "platform/vstgui/uicontext.h"
#include "src/products/vykEngine/EngineVst.h"
#include "src/products/vykEngine/PluginEvents.h"
#include "src/products/vykEngine/VykProject.h"
#include "src/products/vykEngine/effects/fftConvolverEffect/ConvolverEffect.h"
#include "src/products/vykEngine/sampler/SampleMetaData.h"

#include <algorithm>

namespace {

// The reverb of the current instrument (uid "room" of the reverb preset).
Vyk::ConvolverEffect* reverb(Vyk::EngineVst* engine) {
    return dynamic_cast<Vyk::ConvolverEffect*>(engine->findInternalPlugin("room"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Vyk::EngineVst* engine = [] {
        FuzzSupport::copyGeneratedImpulses(FuzzSupport::mainContent());
        FuzzSupport::Instance& product = FuzzSupport::persistentInstance();
        auto* e = static_cast<Vyk::EngineVst*>(static_cast<AudioEffect*>(product.effect()->object));
        VSTGUI::UIContext::Guard ui;
        Vyk::VykProject* project = e->getProject();
        Vyk::PluginEvents::PresetLocation location(project ? project->getMainContent() : nullptr,
                                                   "Small Room Pad.vykp");
        e->getPluginEvents()->loadInstrumentState.notify(nullptr, location);
        // The preset's impulses are read on loading threads: the preset is
        // in place (and its reverb there to be found) once they are in.
        e->finishLoadWaitingForContent();
        return e;
    }();
    if (size == 0) return 0;
    FuzzSupport::Instance& product = FuzzSupport::persistentInstance();
    const size_t parameterBytes = std::min<size_t>(size - 1, Vyk::ConvolverEffect::kNumConvolverParameters);
    const std::string text = FuzzSupport::text(data + 1 + parameterBytes, size - 1 - parameterBytes);
    FuzzSupport::writeFile(FuzzSupport::mainContent() + "impulses/Fuzzed.vyks", text);
    // The metadata goes with the registry: nothing the loader thread still
    // builds (the preset's impulses load there after a host's load) may read
    // it then.
    if (Vyk::ConvolverEffect* m = reverb(engine)) m->waitForPendingLoads();
    Vyk::SampleMetaData::clearRegistry();
    static const char* const impulses[] = {"impulses/Fuzzed.vyks", "impulses/SmallRoom.vyks",
                                           "impulses/LongHall.vyks"};
    {
        VSTGUI::UIContext::Guard ui;
        Vyk::ConvolverEffect* m = reverb(engine);
        if (!m) return 0;
        for (size_t i = 0; i < parameterBytes; ++i) m->setParameter(int(i), float(data[1 + i]) / 255.0f);
        // The refusal of a text that is no settings (not JSON, no object, a
        // number out of its range, past its bound) is the error a script
        // gets; anything else thrown is a fault.
        try {
            m->scriptApplySettings(text);
        } catch (const DukglueError&) {
        }
        m->loadImpulse(data[0] & 1, impulses[data[0] % 3]);
        FuzzSupport::reached();
    }
    product.render(4);
    return 0;
}
