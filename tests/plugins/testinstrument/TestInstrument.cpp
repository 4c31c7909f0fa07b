// TestInstrument: a small polyphonic VST 2.4 instrument on the platform layer.
// Sine voices with a 1 ms linear attack and a 10 ms linear release; the pitch
// follows the MIDI note (A4 = 440 Hz), the level the velocity. Events take
// effect at their exact sample (deltaFrames). Stereo out, both channels the
// same. One parameter, "Level" (output gain 0..1, default 1). Its state
// chunk is the text "level=<value>".

#include "platform/vst2/audioeffectx.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace {

// Size of the voice pool, and so the limit on notes sounding at once; a further note takes over a
// voice already in use.
constexpr int kNumVoices = 16;
constexpr int kMaxEvents = 1024;
constexpr double kAttackSeconds = 0.001;
constexpr double kReleaseSeconds = 0.010;
constexpr float kVoiceGain = 0.2f;  // at velocity 127
constexpr double kTwoPi = 6.283185307179586476925286766559;

enum Parameters { kLevel, kNumParams };

// One slot of the fixed voice pool. While active is false the slot is idle: render skips it, and
// noteOn resets the other fields before the slot sounds again.
struct Voice {
    bool active = false;
    bool releasing = false;
    int note = 0;
    // Value of the note counter when the voice started, so the smallest age is the oldest note.
    unsigned age = 0;
    double phase = 0;
    // Phase advance in radians per sample, fixed at note-on for the sample rate of that moment.
    double increment = 0;
    float gain = 0;
    float envelope = 0;
};

// The parts of a host MIDI event that apply needs, copied by value so the queue doesn't point into
// the host's event list.
struct Event {
    VstInt32 delta;
    unsigned char status, data1, data2;
};

class TestInstrument : public AudioEffectX {
public:
    explicit TestInstrument(audioMasterCallback audioMaster) : AudioEffectX(audioMaster, 1, kNumParams) {
        setUniqueID(CCONST('P', 'l', 'T', 'i'));
        setNumInputs(0);
        setNumOutputs(2);
        isSynth();
        canProcessReplacing();
        programsAreChunks();
        // Sets both envelope steps, so they are usable even if the host never gives a rate.
        setSampleRate(44100.f);
    }

    void setSampleRate(float rate) override {
        AudioEffectX::setSampleRate(rate);
        // Envelope change per sample. At 44100 Hz the attack step is 1 / 44.1, about 0.0227, and
        // the release step 1 / 441, about 0.0023.
        attackStep = float(1.0 / (kAttackSeconds * rate));
        releaseStep = float(1.0 / (kReleaseSeconds * rate));
        // Sounding voices hold increments computed for the old rate and would go out of tune, so
        // they are cut.
        allSoundOff();
    }

    void suspend() override { allSoundOff(); }
    void resume() override { wantEvents(); }

    // Only queues the events; processReplacing applies them during the next block. Each call
    // starts the queue afresh, skips events that aren't MIDI and drops those beyond kMaxEvents.
    VstInt32 processEvents(VstEvents* events) override {
        numEvents = 0;
        for (VstInt32 i = 0; i < events->numEvents && numEvents < kMaxEvents; ++i) {
            const VstEvent* e = vstEventAt(events, i);
            if (!e || e->type != kVstMidiType) continue;
            const auto* midi = reinterpret_cast<const VstMidiEvent*>(e);
            pending[numEvents++] = Event{midi->deltaFrames, static_cast<unsigned char>(midi->midiData[0]),
                                         static_cast<unsigned char>(midi->midiData[1]),
                                         static_cast<unsigned char>(midi->midiData[2])};
        }
        // Hosts send them in order; keep the order of equal times.
        std::stable_sort(pending, pending + numEvents,
                         [](const Event& a, const Event& b) { return a.delta < b.delta; });
        return 1;
    }

    // Splits the block at the events: it renders up to an event's sample, applies the event, then
    // goes on. With 256 frames and events at 0 and 100, the first is applied at once, then 0..99
    // is rendered, the second applied, and 100..255 rendered.
    void processReplacing(float** inputs, float** outputs, VstInt32 frames) override {
        (void)inputs;
        float* left = outputs[0];
        float* right = outputs[1];
        // Voices add to the buffer, so it has to start silent.
        std::fill(left, left + frames, 0.f);
        VstInt32 position = 0;
        for (int i = 0; i < numEvents; ++i) {
            // A delta outside the block is pulled to its nearest frame: in 256 frames, 300 becomes
            // 255 and -5 becomes 0. The inner max keeps the clamp's bounds in order when frames is
            // 0.
            VstInt32 at = std::clamp<VstInt32>(pending[i].delta, 0, std::max<VstInt32>(frames - 1, 0));
            render(left, position, at);
            position = std::max(position, at);
            apply(pending[i]);
        }
        // Empties the queue, or the same notes would start again in the next block.
        numEvents = 0;
        render(left, position, frames);
        // Read once, so the whole block has one gain and a parameter change is heard from the next
        // block on.
        const float gain = level.load(std::memory_order_relaxed);
        for (VstInt32 i = 0; i < frames; ++i) {
            left[i] *= gain;
            right[i] = left[i];
        }
    }

    void setParameter(VstInt32 index, float value) override {
        if (index == kLevel) level.store(std::clamp(value, 0.f, 1.f), std::memory_order_relaxed);
    }
    float getParameter(VstInt32 index) override {
        return index == kLevel ? level.load(std::memory_order_relaxed) : 0.f;
    }
    void getParameterName(VstInt32 index, char* text) override {
        vstCopyString(text, index == kLevel ? "Level" : "", kTextBufferSize);
    }
    void getParameterLabel(VstInt32 index, char* text) override {
        vstCopyString(text, index == kLevel ? "%" : "", kTextBufferSize);
    }
    void getParameterDisplay(VstInt32 index, char* text) override {
        std::snprintf(text, kTextBufferSize, "%.0f", double(getParameter(index)) * 100.0);
    }
    bool getParameterProperties(VstInt32 index, VstParameterProperties* p) override {
        if (index != kLevel) return false;
        vstCopyString(p->label, "Level", sizeof(p->label));
        vstCopyString(p->shortLabel, "Lvl", sizeof(p->shortLabel));
        return true;
    }

    void getProgramName(char* name) override { vstCopyString(name, "Default", kVstMaxProgNameLen); }
    bool getProgramNameIndexed(VstInt32 category, VstInt32 index, char* text) override {
        (void)category;
        if (index != 0) return false;
        getProgramName(text);
        return true;
    }

    VstInt32 getChunk(void** data, bool isPreset) override {
        (void)isPreset;
        char text[64];
        std::snprintf(text, sizeof(text), "level=%.6f", double(level.load()));
        // The host gets a pointer into this member, so the text outlives the call, until the next
        // getChunk replaces it.
        chunk = text;
        *data = chunk.data();
        return VstInt32(chunk.size());
    }
    VstInt32 setChunk(void* data, VstInt32 size, bool isPreset) override {
        (void)isPreset;
        // The size bounds the text, as the chunk carries no terminating zero.
        const std::string text(static_cast<const char*>(data), size_t(size));
        const std::string prefix = "level=";
        if (text.compare(0, prefix.size(), prefix) != 0) return 0;
        char* end = nullptr;
        const std::string number = text.substr(prefix.size());
        float value = std::strtof(number.c_str(), &end);
        // Rejects a chunk with no number after the prefix, or an infinite or NaN one, leaving the
        // level as it was. Finite values out of range are clamped by setParameter, so "level=3"
        // gives 1.
        if (end == number.c_str() || !std::isfinite(value)) return 0;
        setParameter(kLevel, value);
        return 1;
    }

    bool getOutputProperties(VstInt32 index, VstPinProperties* p) override {
        if (index < 0 || index > 1) return false;
        vstCopyString(p->label, index == 0 ? "Left" : "Right", sizeof(p->label));
        vstCopyString(p->shortLabel, index == 0 ? "L" : "R", sizeof(p->shortLabel));
        p->flags = kVstPinIsActive | (index == 0 ? kVstPinIsStereo : 0);
        return true;
    }

    bool getEffectName(char* name) override {
        vstCopyString(name, "TestInstrument", kTextBufferSize);
        return true;
    }
    bool getVendorString(char* text) override {
        vstCopyString(text, "Plumrose", kTextBufferSize);
        return true;
    }
    bool getProductString(char* text) override {
        vstCopyString(text, "Plumrose Test Instrument", kTextBufferSize);
        return true;
    }
    VstInt32 getVendorVersion() override { return 1000; }
    VstInt32 canDo(const char* text) override {
        return std::strcmp(text, "receiveVstEvents") == 0 || std::strcmp(text, "receiveVstMidiEvent") == 0 ? 1 : 0;
    }
    VstInt32 getNumMidiInputChannels() override { return 16; }

private:
    // Adds the active voices to frames from..to-1; an empty range changes nothing.
    void render(float* out, VstInt32 from, VstInt32 to) {
        for (Voice& v : voices) {
            if (!v.active) continue;
            for (VstInt32 i = from; i < to; ++i) {
                if (v.releasing) {
                    // Release falls from wherever the envelope stands, so a note let go during its
                    // attack fades in under 10 ms. At zero the voice returns to the pool.
                    v.envelope -= releaseStep;
                    if (v.envelope <= 0.f) {
                        v.active = false;
                        break;
                    }
                } else if (v.envelope < 1.f) {
                    v.envelope = std::min(1.f, v.envelope + attackStep);
                }
                out[i] += v.gain * v.envelope * float(std::sin(v.phase));
                v.phase += v.increment;
                // One subtraction is enough while the increment is below a full turn: note 127,
                // about 12544 Hz, advances about 1.79 at 44100 Hz.
                if (v.phase >= kTwoPi) v.phase -= kTwoPi;
            }
        }
    }

    void apply(const Event& e) {
        // Masks off the MIDI channel, so all sixteen channels play the same voices.
        const int type = e.status & 0xF0;
        if (type == 0x90 && e.data2 > 0) {
            // A note-on with velocity 0 doesn't come here but counts as a note-off below.
            noteOn(e.data1 & 0x7F, e.data2 & 0x7F);
        } else if (type == 0x80 || type == 0x90) {
            noteOff(e.data1 & 0x7F);
        } else if (type == 0xB0 && e.data1 == 120) {
            // Controller 120 cuts the voices at once, while 123 lets them fade out.
            allSoundOff();
        } else if (type == 0xB0 && e.data1 == 123) {
            // Idle voices are marked too, without effect: render skips them and noteOn clears the
            // flag.
            for (Voice& v : voices) v.releasing = true;
        }
    }

    void noteOn(int note, int velocity) {
        Voice* chosen = nullptr;
        for (Voice& v : voices) {
            if (!v.active) {
                chosen = &v;
                break;
            }
        }
        // No voice is idle, so the oldest note gives way, even if a newer one is already
        // releasing.
        if (!chosen) {
            chosen = &voices[0];
            for (Voice& v : voices)
                if (v.age < chosen->age) chosen = &v;
        }
        Voice& v = *chosen;
        v.active = true;
        v.releasing = false;
        v.note = note;
        v.age = ++clock;
        v.phase = 0;
        // Twelve notes double the frequency: 69 gives 440 Hz, 81 gives 880 Hz.
        v.increment = kTwoPi * 440.0 * std::pow(2.0, (note - 69) / 12.0) / double(sampleRate);
        v.gain = kVoiceGain * float(velocity) / 127.f;
        v.envelope = 0.f;
    }

    void noteOff(int note) {
        // Repeated notes of one pitch each hold their own voice, and one note-off releases them
        // all.
        for (Voice& v : voices)
            if (v.active && v.note == note) v.releasing = true;
    }

    void allSoundOff() {
        for (Voice& v : voices) v.active = false;
    }

    Voice voices[kNumVoices];
    unsigned clock = 0;
    Event pending[kMaxEvents];
    int numEvents = 0;
    float attackStep = 0, releaseStep = 0;
    // Atomic so that the parameter can be set on another thread while a block renders. Relaxed
    // order will do, as no other data depends on it.
    std::atomic<float> level{1.f};
    std::string chunk;
};

}  // namespace

AudioEffect* createEffectInstance(audioMasterCallback audioMaster) {
    // Yields null when memory runs out, which VSTPluginMain passes on as a null effect.
    return new (std::nothrow) TestInstrument(audioMaster);
}

VST_EXPORT AEffect* VSTPluginMain(audioMasterCallback audioMaster) {
    // Asks the host for its VST version before creating anything; a missing callback or an answer
    // of 0 means no instance.
    if (!audioMaster || audioMaster(nullptr, audioMasterVersion, 0, 0, nullptr, 0) == 0) return nullptr;
    AudioEffect* effect = createEffectInstance(audioMaster);
    return effect ? effect->getAeffect() : nullptr;
}
