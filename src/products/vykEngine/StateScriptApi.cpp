#include "src/products/vykEngine/StateScriptApi.h"

#include "platform/dukglue/dukglue.h"
#include "src/products/vykEngine/DukglueContextOwner.h"
#include "src/products/vykEngine/EngineVst.h"
#include "src/products/vykEngine/VykLayer.h"
#include "src/products/vykEngine/VykModulator.h"
#include "src/products/vykEngine/VykPlugin.h"
#include "src/products/vykEngine/effects/ParallelEffectChain.h"
#include "src/products/vykEngine/sampler/SamplerEngine.h"

#include <typeindex>
#include <unordered_map>

namespace Vyk {
namespace StateScriptApi {

namespace {

// The language's own built-ins. Not the interpreter's engine ("Duktape":
// coroutines, finalizers, its collector and internals), nor what is not the
// language (its binary encodings, text codecs, a clock).
const char* const kLanguageGlobals[] = {
    "NaN", "Infinity", "undefined", "globalThis", "Object", "Function", "Array", "String", "Boolean", "Number",
    "Date", "RegExp", "Error", "EvalError", "RangeError", "ReferenceError", "SyntaxError", "TypeError", "URIError",
    "Math", "JSON", "eval", "parseInt", "parseFloat", "isNaN", "isFinite", "decodeURI", "decodeURIComponent",
    "encodeURI", "encodeURIComponent", "escape", "unescape", "Symbol", "Proxy", "Reflect", "ArrayBuffer", "DataView",
    "Int8Array", "Uint8Array", "Uint8ClampedArray", "Int16Array", "Uint16Array", "Int32Array", "Uint32Array",
    "Float32Array", "Float64Array"};

// The globals of the API: the instance and its alerts.
const char* const kApiGlobals[] = {"plugin", "alert"};

// The members each class of the API keeps, by class. A class the API
// registers that is not here keeps none.
struct ClassMembers {
    std::type_index type;
    std::vector<const char*> names;
};

const std::vector<ClassMembers>& classMembers() {
    static const std::vector<ClassMembers> table = {
        // "plugin": the host parameters' values, the instrument's modules and
        // layers (found, added, removed), its settings that shape the sound,
        // its stash, timers; the handlers the engine calls are the script's.
        {typeid(EngineVst),
         {"getParameterName", "isParameterInEffect", "setParameter", "getParameter", "initParameterFromInstrument",
          "randomizePreset", "wantParametersNotifications", "createTimer", "getModule", "findModules", "getModulator",
          "getOscillator", "getEffect", "getMidiPlayer", "getLayer", "removeModule", "addOscillator", "addEffect",
          "addModulator", "addMidiPlayer", "addLayer", "oversampling", "bendRangeDown", "bendRangeUp", "stash"}},
        {typeid(DukglueContextOwner), {"createTimer"}},
        {typeid(DukglueContextOwner::JsTimer), {"abort", "code", "ms"}},
        // Every module: its parameters, settings, level, links and state,
        // and the panel presets of the installed content (not the user's).
        {typeid(VykPlugin),
         {"forget", "uid", "processingLevel", "instanceName", "pluginName", "pluginKey", "bypassed", "setParameter",
          "getParameter", "getParameterName", "getParameterDisplay", "getModulatedParameter", "getNumPresetParameters",
          "getPresetParametersName", "presetParameters", "settings", "getLayer", "getPanelPresets", "setPanelPreset",
          "getPanelPresetName", "presetName", "getProgramState", "setProgramState", "getChildModules", "stash"}},
        {typeid(VykModulator),
         {"getModulatorOutput", "numLinks", "enableLink", "isLinkEnabled", "getLinkAmount", "setLinkAmount",
          "getLinkSource", "getLinkTarget", "getLinkTargetParameter", "getLinkMin", "getLinkMax", "setLinkMin",
          "setLinkMax", "setLinkRange", "createLink", "removeLink", "getOutputName"}},
        {typeid(VykLayer), {"polyphony", "exclusiveZone", "layerEnvelope", "getModuleByName"}},
        {typeid(ParallelEffectChain), {"getModuleByName"}},
        // The sampler's content samples and regions; never a file from disk.
        {typeid(Sampler::Engine),
         {"multisample", "numRegions", "baseKeyMode", "getSampleStart", "setSampleStart", "getSampleEnd",
          "setSampleEnd", "getRegion", "addRegion", "audition"}},
        {typeid(Sampler::ScriptRegion), {"sample", "reverse", "lowKey", "highKey", "lowVelocity", "highVelocity"}},
    };
    return table;
}

// The names scripts give the objects themselves and the engine calls: the
// handlers of "plugin" and a timer's "tick".
const char* const kHandlers[] = {"whenParameterChanged", "whenPresetChanged", "whenPadLearned", "tick"};

}  // namespace

const AllowList& allowList() {
    static const AllowList list = [] {
        AllowList made;
        for (const char* name : kLanguageGlobals) made.globals.insert(name);
        for (const char* name : kApiGlobals) made.globals.insert(name);
        for (const ClassMembers& cls : classMembers()) made.members.insert(cls.names.begin(), cls.names.end());
        for (const char* name : kHandlers) made.members.insert(name);
        return made;
    }();
    return list;
}

void restrict(duk_context* heap, const std::vector<std::string>& parameterIds) {
    static const std::unordered_map<std::type_index, std::set<std::string>> byClass = [] {
        std::unordered_map<std::type_index, std::set<std::string>> made;
        for (const ClassMembers& cls : classMembers()) made[cls.type].insert(cls.names.begin(), cls.names.end());
        return made;
    }();
    const std::set<std::string> parameters(parameterIds.begin(), parameterIds.end());
    const AllowList& list = allowList();
    dukglue_keep_only(heap, [&](const std::type_info* cls, const std::string& name) {
        if (!cls) return list.globals.count(name) > 0 || parameters.count(name) > 0;
        const auto found = byClass.find(std::type_index(*cls));
        return found != byClass.end() && found->second.count(name) > 0;
    });
    // The language's built-ins keep the language's members only.
    dukglue_keep_language_only(heap);
}

}  // namespace StateScriptApi
}  // namespace Vyk
