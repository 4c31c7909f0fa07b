// What the benches do as a VST 2.4 host: their answers to what a plug-in
// asks of its host, and an instance opened and closed as hosts do.
//
// A bench's callback hands its own figures over:
//   VstIntPtr VSTCALLBACK host(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
//       return BenchHost::answer(opcode, kRate, kFrames);
//   }
#pragma once

#include "platform/vst2/aeffectx.h"

#include <stdexcept>

namespace BenchHost {

// The host's version (2.4), its sample rate, its block size and its process
// level (offline where the blocks come faster than real time, real-time
// where they are paced; unknown unless given); 0 to everything else.
inline VstIntPtr answer(VstInt32 opcode, double rate, int blockFrames,
                        VstInt32 processLevel = kVstProcessLevelUnknown) {
    switch (opcode) {
        case audioMasterVersion:
            return 2400;
        case audioMasterGetSampleRate:
            return static_cast<VstIntPtr>(rate);
        case audioMasterGetBlockSize:
            return blockFrames;
        case audioMasterGetCurrentProcessLevel:
            return processLevel;
        default:
            return 0;
    }
}

// An instance made ready for its first block, as a host does after making
// it: opened, told the rate and the block size, resumed.
inline void openAndResume(AEffect* e, double rate, int blockFrames) {
    e->dispatcher(e, effOpen, 0, 0, nullptr, 0.0f);
    e->dispatcher(e, effSetSampleRate, 0, 0, nullptr, float(rate));
    e->dispatcher(e, effSetBlockSize, 0, blockFrames, nullptr, 0.0f);
    e->dispatcher(e, effMainsChanged, 0, 1, nullptr, 0.0f);
}

// A new instance from a plug-in's entry (VSTPluginMain), ready for its first
// block; throws where the entry makes none.
inline AEffect* openInstance(AEffect* (*entry)(audioMasterCallback), audioMasterCallback host, double rate,
                             int blockFrames) {
    AEffect* e = entry(host);
    if (!e) throw std::runtime_error("no instance");
    openAndResume(e, rate, blockFrames);
    return e;
}

// The instance's end, as a host ends it: suspended, then closed.
inline void suspendAndClose(AEffect* e) {
    e->dispatcher(e, effMainsChanged, 0, 0, nullptr, 0.0f);
    e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f);
}

}  // namespace BenchHost
