// HostProbe: writes what the host tells it into its outputs, one fact per
// channel, so that a test reads a host's behaviour from the rendered file
// (32-bit float WAV keeps the numbers exact up to 2^24).
//
//  0  sample position of each sample (time info samplePos + offset)
//  1  tempo of the block
//  2  ppqPos of the block start
//  3  time info flags of the block (-1 when the host gives no time info)
//  4  frames of the process call
//  5  at an event's deltaFrames: status * 1000 + first data byte
//     (a SysEx event: 240000 + its size); 0 elsewhere
//  6  value of parameter 0
//  7  host answers, at samples 0..7 of the render: master version,
//     canHostDo "sendVstTimeInfo", canHostDo "receiveVstEvents",
//     canHostDo "noSuchCapability", updateSampleRate, updateBlockSize,
//     current process level, host vendor version
//  8  barStartPos of the block
//  9  time signature of the block: numerator * 100 + denominator
// 10  host vendor string at samples 0..63, then its product string at
//     64..127, one character code per sample

#include "platform/vst2/audioeffectx.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

namespace {

constexpr int kChannels = 11;
constexpr int kMaxEvents = 1024;

class HostProbe : public AudioEffectX {
public:
    explicit HostProbe(audioMasterCallback audioMaster) : AudioEffectX(audioMaster, 1, 1) {
        setUniqueID(CCONST('P', 'l', 'H', 'p'));
        setNumInputs(0);
        setNumOutputs(kChannels);
        isSynth();
    }

    void resume() override {
        wantEvents();
        info[0] = float(getMasterVersion());
        info[1] = float(canHostDo("sendVstTimeInfo"));
        info[2] = float(canHostDo("receiveVstEvents"));
        info[3] = float(canHostDo("noSuchCapability"));
        info[4] = float(updateSampleRate());
        info[5] = float(updateBlockSize());
        info[7] = float(getHostVendorVersion());
        std::memset(names, 0, sizeof(names));
        getHostVendorString(names);
        getHostProductString(names + 64);
        rendered = 0;
    }

    VstInt32 processEvents(VstEvents* events) override {
        numEvents = 0;
        for (VstInt32 i = 0; i < events->numEvents && numEvents < kMaxEvents; ++i) {
            const VstEvent* e = vstEventAt(events, i);
            float mark = 0;
            if (e->type == kVstMidiType) {
                const auto* m = reinterpret_cast<const VstMidiEvent*>(e);
                mark = float((m->midiData[0] & 0xFF) * 1000 + (m->midiData[1] & 0xFF));
            } else if (e->type == kVstSysExType) {
                mark = float(240000 + reinterpret_cast<const VstMidiSysexEvent*>(e)->dumpBytes);
            }
            deltas[numEvents] = e->deltaFrames;
            marks[numEvents] = mark;
            ++numEvents;
        }
        return 1;
    }

    void processReplacing(float** inputs, float** outputs, VstInt32 frames) override {
        (void)inputs;
        for (int c = 0; c < kChannels; ++c) std::fill(outputs[c], outputs[c] + frames, 0.f);
        info[6] = float(getCurrentProcessLevel());
        const VstTimeInfo* t =
            getTimeInfo(kVstTempoValid | kVstPpqPosValid | kVstBarsValid | kVstTimeSigValid);
        const float value = parameter.load();
        for (VstInt32 i = 0; i < frames; ++i) {
            outputs[0][i] = t ? float(t->samplePos + i) : -1.f;
            outputs[1][i] = t ? float(t->tempo) : -1.f;
            outputs[2][i] = t ? float(t->ppqPos) : -1.f;
            outputs[3][i] = t ? float(t->flags) : -1.f;
            outputs[4][i] = float(frames);
            outputs[6][i] = value;
            outputs[8][i] = t ? float(t->barStartPos) : -1.f;
            outputs[9][i] = t ? float(t->timeSigNumerator * 100 + t->timeSigDenominator) : -1.f;
            const long long at = rendered + i;
            if (at < 8) outputs[7][i] = info[at];
            if (at < 128) outputs[10][i] = float(static_cast<unsigned char>(names[at]));
        }
        for (int e = 0; e < numEvents; ++e)
            if (deltas[e] >= 0 && deltas[e] < frames) outputs[5][deltas[e]] = marks[e];
        numEvents = 0;
        rendered += frames;
    }

    void setParameter(VstInt32 index, float value) override {
        if (index == 0) parameter.store(value);
    }
    float getParameter(VstInt32 index) override { return index == 0 ? parameter.load() : 0.f; }

private:
    float info[8] = {};
    char names[128] = {};
    long long rendered = 0;
    VstInt32 deltas[kMaxEvents] = {};
    float marks[kMaxEvents] = {};
    int numEvents = 0;
    std::atomic<float> parameter{0.f};
};

}  // namespace

AudioEffect* createEffectInstance(audioMasterCallback audioMaster) { return new (std::nothrow) HostProbe(audioMaster); }

VST_EXPORT AEffect* VSTPluginMain(audioMasterCallback audioMaster) {
    AudioEffect* effect = createEffectInstance(audioMaster);
    return effect ? effect->getAeffect() : nullptr;
}
