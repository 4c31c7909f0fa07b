// The host parameter table: any bytes as the text of "parameters.json",
// read by the project's parameter table, then every parameter (the first
// 256) asked what a host asks and set, directly and from another thread's
// road (requested, then applied).

#include "FuzzSupport.h"

#include "platform/vst2/aeffectx.h"
#include "src/products/vykEngine/VykProjectParameters.h"

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = [] {
        FuzzSupport::silenceAlerts();
        return true;
    }();
    (void)ready;

    Vyk::VykProject::Parameters parameters;
    parameters.init(FuzzSupport::text(data, size));
    const int count = std::min(parameters.getNumParameters(), 256);
    if (count > 0) FuzzSupport::reached();
    char text[kVstMaxParamStrLen + 64];
    for (int i = -1; i <= count; ++i) {
        parameters.getParameterName(i, text, sizeof(text));
        parameters.getParameterShortName(i, text, 9);
        parameters.getParameterLabel(i, text);
        VstParameterProperties properties{};
        parameters.getParameterProperties(i, &properties);
        parameters.canParameterBeAutomated(i);
        parameters.getParameterId(i);
        parameters.getMapping(i);
        parameters.setParameter(nullptr, i, 0.75f);
        parameters.requestParameter(i, 0.25f);
        parameters.getParameter(i);
        parameters.getDefaultParameterValue(nullptr, i);
        parameters.getParameterDisplay(nullptr, i);
    }
    parameters.applyPendingChanges(nullptr);
    parameters.initParametersFromInstrument(nullptr);
    if (count > 0) parameters.findParameterById(parameters.getParameterId(count - 1));
    return 0;
}
