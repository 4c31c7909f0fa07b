#pragma once
// An engine effect module around a VST 2.4 effect object that lives in the
// same program (an AudioEffectX): the wrapped effect's parameters follow the
// five common effect parameters, MIDI bytes addressed to the module reach it
// as VST MIDI events at the start of the next block, its audio runs in place
// on the module's output buffers, and its preset chunk travels in the module
// entry.
//
// The class is abstract: a concrete wrapper supplies getPath, getName and
// getPluginInfo, creates the effect with masterCallback as its host callback
// and attaches it:
//
//     class MyWrappedReverb : public Vyk::VykVstToEffectWrapper {
//     public:
//         static const Vyk::VykPluginInfo _pluginInfo;
//         MyWrappedReverb(Corvane::InternalPluginRegistry* registry, const std::string& uid)
//             : VykVstToEffectWrapper(registry, uid) {
//             setVst(new SomeReverb(&VykVstToEffectWrapper::masterCallback));
//         }
//         ...
//     };
//
// Parameters: 0 to 4 are the module's common effect parameters; 5 + i is the
// wrapped effect's parameter i (its numParams + 5 in all). The wrapped part
// is read from and written to the wrapped effect itself; its default is the
// value the effect holds, so starting the module leaves the effect's own
// values in place.
//
// Module entry: the module's program state, plus
//   "chunk"  string  base64 (RFC 4648) of the wrapped effect's preset chunk
//                    (getChunk(&data, true)); written when it has bytes; when
//                    present it is decoded and given to setChunk(data, size,
//                    true) before the module's own program state is read.
//                    A text that is not base64 loads nothing and leaves the
//                    effect as it was.
//
// The host callback: the wrapper answers the version, the sample rate (the
// plug-in's processing rate), the block size and the MIDI and window-size
// capabilities itself; every other request goes on to the host of the
// plug-in instance that owns the module's hub, with the wrapped effect's
// AEffect. The wrapped effect's AEffect carries the wrapper in its user
// field while it is attached.
//
// Attached effects belong to the wrapper: detaching one (setVst with another
// or null, or destroying the wrapper) sends it effClose through its
// dispatcher, which closes and deletes an AudioEffect.
//
// Threads: handleEvent and render on the audio thread; the event lock (a
// Corvane::Mutex, held for a few stores) keeps a buffer from being filled
// while it is swapped. Neither allocates: the event records and both buffers
// are allocated at construction, and events beyond their capacities are
// dropped until the next block. Parameter calls reach
// the wrapped effect on the caller's thread.

#include "src/products/vykEngine/VykEffect.h"

#include "patterns/ThreadSafety.h"
#include "platform/vst2/aeffectx.h"

#include <memory>
#include <string>

class AudioEffectX;

namespace Vyk {

class VykVstToEffectWrapper : public VykEffect {
public:
    static constexpr int kDefaultEventCapacity = 256;

    // The two event buffers hold up to eventCapacity events each; there are
    // recordCapacity event records for one block (both at least 1).
    VykVstToEffectWrapper(Corvane::InternalPluginRegistry* registry, const std::string& uid,
                          int eventCapacity = kDefaultEventCapacity, unsigned recordCapacity = kDefaultEventCapacity);
    // Detaches the wrapped effect (closing it).
    ~VykVstToEffectWrapper() override;

    // Detaches the current effect (its user field cleared, effClose sent),
    // then attaches `effect` (may be null) and puts the wrapper in its user
    // field.
    void setVst(AudioEffectX* effect);
    AudioEffectX* getVst() const { return wrappedEffect; }

    // The host callback to create wrapped effects with.
    static VstIntPtr VSTCALLBACK masterCallback(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value,
                                                void* ptr, float opt);

    // --- Parameters, per the map above ----------------------------------------------

    int getNumParameters() const override;
    std::string getParameterName(int index) const override;
    float getDefaultParameterValue(int index) const override;
    // 0 to 4: the stored value (0 when none is stored); from 5: the wrapped
    // effect's value.
    float getParameter(int index) const override;
    void setParameter(int index, float value) override;
    // From 5: the wrapped effect's display of its current value (the value
    // passed is not used).
    std::string getParameterDisplay(int index, float value) const override;

    // --- Processing -----------------------------------------------------------------

    // Four MIDI bytes: queued as a VST MIDI event (realtime, at frame 0) for
    // the next render, or dropped when the buffer or the records are full.
    void handleEvent(char* midi) override;
    // Hands the queued events to the wrapped effect, then lets it process the
    // output buffers in place from offset for frames frames. True. Without a
    // wrapped effect the buffers pass unchanged.
    void render(float** inputs, float** outputs, int offset, int frames) override;
    // As the module base.
    void krateProcessing() override;
    // None: the wrapper has no voices.
    Corvane::IVoiceManager* createVoiceManager() override;

    // --- State ----------------------------------------------------------------------

    void getProgramState(picojson::value& state, bool wholeState) const override;
    bool setProgramState(const picojson::value& state, bool wholeState) override;
    using VykEffect::setProgramState;

    // Events waiting in the buffer being filled.
    int getNumQueuedEvents() const;

private:
    struct EventsDeleter {
        void operator()(VstEvents* events) const;
    };
    using EventsBuffer = std::unique_ptr<VstEvents, EventsDeleter>;
    static EventsBuffer newEventsBuffer(int capacity);

    AudioEffectX* wrappedEffect = nullptr;
    mutable Corvane::Mutex eventLock;
    EventsBuffer eventBuffers[2] GUARDED_BY(eventLock);
    int currentBuffer GUARDED_BY(eventLock) = 0;
    int bufferCapacity;
    // Written under eventLock: a record is taken by counting freeRecords down.
    std::unique_ptr<VstMidiEvent[]> eventRecords;
    unsigned freeRecords GUARDED_BY(eventLock);
    unsigned recordCapacity;
};

}  // namespace Vyk
