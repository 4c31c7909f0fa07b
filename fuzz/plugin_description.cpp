// The plug-in description: any bytes as "pluginDescription.json" of the main
// content. Every getter of the description is asked, then an instance is
// built on it the way a host builds one (its channel counts, oversampling,
// programs, editor size and initial preset all come from it), rendered and
// closed.

#include "FuzzSupport.h"

#include "src/products/vykEngine/EngineVst.h"
#include "src/vstkit/PluginDescription.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text = FuzzSupport::text(data, size);
    FuzzSupport::writeFile(FuzzSupport::mainContent() + "pluginDescription.json", text);

    Corvane::JsonPluginDescription description(text);
    description.getCanDoStrings();
    description.getPluginStringID();
    description.getName();
    description.getNumInputs();
    for (int i = -1; i <= 2; ++i) {
        description.getOutputName(i);
        description.getInputName(i);
    }
    description.getNumPrograms();
    description.getControlRate();
    description.getDefaultOversampleNumDecimators();
    description.getInitialPreset();
    description.getModulatorsRate();
    description.getCustomOption("key", std::string("default"));
    char name[kVstMaxEffectNameLen];
    description.copyEffectName(name, sizeof(name));
    char vendor[kVstMaxVendorStrLen];
    description.copyVendorString(vendor, sizeof(vendor));
    description.copyProductString(vendor, sizeof(vendor));

    FuzzSupport::Instance instance(1100);
    // An instance built on a description that was read plays an instrument
    // (without one it stays inert).
    if (!description.getName().empty() && instance.engine() && instance.engine()->getCurrentInstrument())
        FuzzSupport::reached();
    instance.render(2);
    instance.chunk();
    return 0;
}
