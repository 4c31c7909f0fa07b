// exit-host: a host that quits with its instances open, as hosts that crash,
// are stopped by their user or simply exit without closing their plug-ins
// do. It loads a plug-in library, makes one instance per state file, opens
// each (rate, block size, resume), hands it the state (a preset's text, as a
// host restores a session), renders one block on each, waits, and calls
// exit() with every instance still open: whatever their threads are doing
// then (loading impulses, transforming) runs on while the process exits.
//
//     exit-host PLUGIN.so DELAY_MS STATE...
//
// Exits 0 when the process ends cleanly, 1 when a step failed; a crash
// during the exit shows as the signal that killed it.
#include "platform/vst2/aeffectx.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

VstIntPtr VSTCALLBACK hostCallback(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
    switch (opcode) {
        case audioMasterVersion:
            return 2400;
        case audioMasterGetSampleRate:
            return 48000;
        case audioMasterGetBlockSize:
            return 256;
        default:
            return 0;
    }
}

VstIntPtr dispatch(AEffect* e, VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr,
                   float opt = 0.f) {
    return e->dispatcher(e, opcode, index, value, ptr, opt);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: exit-host PLUGIN.so DELAY_MS STATE...\n");
        return 2;
    }
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::fprintf(stderr, "cannot load %s: %s\n", argv[1], dlerror());
        return 1;
    }
    using Entry = AEffect* (*)(audioMasterCallback);
    auto entry = reinterpret_cast<Entry>(dlsym(library, "VSTPluginMain"));
    if (!entry) {
        std::fprintf(stderr, "no VSTPluginMain\n");
        return 1;
    }
    const int delayMs = std::atoi(argv[2]);
    std::vector<AEffect*> instances;
    for (int i = 3; i < argc; ++i) {
        std::ifstream file(argv[i], std::ios::binary);
        std::stringstream text;
        text << file.rdbuf();
        std::string state = text.str();
        if (state.empty()) {
            std::fprintf(stderr, "cannot read %s\n", argv[i]);
            return 1;
        }
        AEffect* e = entry(&hostCallback);
        if (!e) {
            std::fprintf(stderr, "no instance\n");
            return 1;
        }
        dispatch(e, effOpen);
        dispatch(e, effSetSampleRate, 0, 0, nullptr, 48000.f);
        dispatch(e, effSetBlockSize, 0, 256);
        dispatch(e, effMainsChanged, 0, 1);
        dispatch(e, effSetChunk, 0, VstIntPtr(state.size()), &state[0]);
        instances.push_back(e);
    }
    float left[256], right[256];
    float* outputs[2] = {left, right};
    for (AEffect* e : instances) e->processReplacing(e, nullptr, outputs, 256);
    usleep(useconds_t(delayMs) * 1000u);
    std::exit(0);
}
