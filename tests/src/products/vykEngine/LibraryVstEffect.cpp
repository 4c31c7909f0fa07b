/*
 * Loads a plug-in library, checks the instance it creates and passes effect calls on to that
 * instance through its AEffect. open() must succeed before any other call, since the forwarding
 * methods use the stored pointer unchecked. The wrapper part ties this to a module: it attaches
 * the instance, starts it at the module's processing rate, and on unload detaches it before the
 * library goes.
 */
#include "LibraryVstEffect.h"

namespace EngineTest {

// The base gets no callback, programs or parameters, since getAeffect() hands out the library's
// AEffect.
LibraryVstEffect::LibraryVstEffect() : AudioEffectX(nullptr, 0, 0) {}

LibraryVstEffect::~LibraryVstEffect() = default;

std::unique_ptr<LibraryVstEffect> LibraryVstEffect::open(const std::string& path, audioMasterCallback hostCallback,
                                                         std::string& error) {
    // The constructor is private, so std::make_unique cannot be used. On each early return below,
    // this pointer also destroys the library loader.
    std::unique_ptr<LibraryVstEffect> effect(new LibraryVstEffect());
    if (effect->library.load(path.c_str()) != 0) {
        error = path + ": cannot be loaded";
        return nullptr;
    }
    auto entry = reinterpret_cast<VstPluginMainProc>(effect->library.getSymbol("VSTPluginMain"));
    if (!entry) {
        error = path + ": no VSTPluginMain";
        return nullptr;
    }
    // The library may already call hostCallback from inside this call, before its instance is
    // known here.
    AEffect* plugin = entry(hostCallback);
    if (!plugin) {
        error = path + ": VSTPluginMain created no instance";
        return nullptr;
    }
    if (plugin->magic != kEffectMagic || !plugin->dispatcher || !plugin->processReplacing) {
        error = path + ": not a VST 2.4 instance";
        return nullptr;
    }
    effect->plugin = plugin;
    return effect;
}

// Rate and block size are sent while the instance is still suspended; effMainsChanged with 1 then
// resumes it.
void LibraryVstEffect::startInstance(float rate, int frames) {
    dispatch(effOpen);
    dispatch(effSetSampleRate, 0, 0, nullptr, rate);
    dispatch(effSetBlockSize, 0, frames);
    dispatch(effMainsChanged, 0, 1);
}

VstIntPtr LibraryVstEffect::dispatch(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) {
    return plugin->dispatcher(plugin, opcode, index, value, ptr, opt);
}

void LibraryVstEffect::processReplacing(float** inputs, float** outputs, VstInt32 frames) {
    plugin->processReplacing(plugin, inputs, outputs, frames);
}

VstInt32 LibraryVstEffect::processEvents(VstEvents* events) {
    return static_cast<VstInt32>(dispatch(effProcessEvents, 0, 0, events));
}

void LibraryVstEffect::setParameter(VstInt32 index, float value) { plugin->setParameter(plugin, index, value); }

float LibraryVstEffect::getParameter(VstInt32 index) { return plugin->getParameter(plugin, index); }

void LibraryVstEffect::getParameterName(VstInt32 index, char* text) { dispatch(effGetParamName, index, 0, text); }

void LibraryVstEffect::getParameterDisplay(VstInt32 index, char* text) {
    dispatch(effGetParamDisplay, index, 0, text);
}

// Index 1 selects the current preset and 0 the whole bank. The result is the size in bytes, and
// the memory behind `data` belongs to the plug-in.
VstInt32 LibraryVstEffect::getChunk(void** data, bool isPreset) {
    return static_cast<VstInt32>(dispatch(effGetChunk, isPreset ? 1 : 0, 0, data));
}

VstInt32 LibraryVstEffect::setChunk(void* data, VstInt32 size, bool isPreset) {
    return static_cast<VstInt32>(dispatch(effSetChunk, isPreset ? 1 : 0, size, data));
}

bool LibraryEffectWrapper::load(const std::string& path, std::string& error) {
    unload();
    std::unique_ptr<LibraryVstEffect> effect = LibraryVstEffect::open(path, &masterCallback, error);
    if (!effect) return false;
    // Attached before it is started, so the wrapper already has the instance when effOpen lets the
    // library call back.
    setVst(effect.get());
    effect->startInstance(getOversampledSampleRate(), static_cast<int>(getBlockSize()));
    hosted = std::move(effect);
    return true;
}

// Also runs at the start of each load() and from the destructor, so it must work with nothing
// hosted.
void LibraryEffectWrapper::unload() {
    // Detaching closes the library's instance; then the library goes.
    setVst(nullptr);
    hosted.reset();
}

}  // namespace EngineTest
