#pragma once
// Test doubles for the VST-to-effect wrapper that host a plug-in library.
//
// LibraryVstEffect: an AudioEffectX that stands for the instance a plug-in
// library (a .so with VSTPluginMain) creates: the wrapper's calls reach that
// instance through its AEffect, and getAeffect() is that AEffect, so the
// wrapper's user field and its close request land on the library's instance.
//
// LibraryEffectWrapper: a concrete wrapper that loads a library, attaches its
// instance (opened, at the module's processing rate and block size, resumed)
// and unloads it again.

#include "src/products/vykEngine/VykVstToEffectWrapper.h"

#include "platform/vst2/audioeffectx.h"
#include "xplatform/CrossPlatformLibraryLoader.h"

#include <memory>
#include <string>

namespace EngineTest {

class LibraryVstEffect : public AudioEffectX {
public:
    // The library's instance created with `hostCallback`, or null with the
    // reason in `error`.
    static std::unique_ptr<LibraryVstEffect> open(const std::string& path, audioMasterCallback hostCallback,
                                                  std::string& error);
    // Unloads the library: the instance must be closed by then.
    ~LibraryVstEffect() override;

    AEffect* getAeffect() override { return plugin; }
    // effOpen, rate, block size, resume.
    void startInstance(float sampleRate, int blockSize);

    void processReplacing(float** inputs, float** outputs, VstInt32 frames) override;
    VstInt32 processEvents(VstEvents* events) override;
    void setParameter(VstInt32 index, float value) override;
    float getParameter(VstInt32 index) override;
    void getParameterName(VstInt32 index, char* text) override;
    void getParameterDisplay(VstInt32 index, char* text) override;
    VstInt32 getChunk(void** data, bool isPreset) override;
    VstInt32 setChunk(void* data, VstInt32 size, bool isPreset) override;

private:
    LibraryVstEffect();
    VstIntPtr dispatch(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr,
                       float opt = 0.0f);

    CrossPlatformLibraryLoader library;
    AEffect* plugin = nullptr;
};

class LibraryEffectWrapper : public Vyk::VykVstToEffectWrapper {
public:
    static inline const Vyk::VykPluginInfo _pluginInfo{"@TestLibraryFx", "Library effect", "Tests", 0x18};

    LibraryEffectWrapper(Corvane::InternalPluginRegistry* registry, const std::string& uid)
        : VykVstToEffectWrapper(registry, uid) {}
    ~LibraryEffectWrapper() override { unload(); }

    const Vyk::VykPluginInfo& getPluginInfo() const override { return _pluginInfo; }
    std::string getPath() const override { return _pluginInfo.tag; }
    std::string getName() const override { return _pluginInfo.name; }

    // Replaces the hosted instance by the library's; false, with the reason
    // in `error` and nothing hosted, when it cannot be loaded.
    bool load(const std::string& path, std::string& error);
    // Closes the hosted instance and unloads its library.
    void unload();

private:
    std::unique_ptr<LibraryVstEffect> hosted;
};

}  // namespace EngineTest
