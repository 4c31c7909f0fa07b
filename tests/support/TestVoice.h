#pragma once
// A simple voice for voice-manager tests and benchmarks: a constant level or
// a sine at the note's pitch, scaled by velocity / 127 and by the voice's
// fade, with a linear release after its note-off. A voice restarted without a
// note-on (a parked voice in mono mode) keeps its sound; one started released
// (velocity 0) is silent. It records the calls it
// gets in plain fields (no allocation, so the benchmarks can use it too).
//
//     Corvane::VoiceManager<TestSupport::TestVoice> manager(2, 8);
//     manager.initVoices(nullptr);
//     TestSupport::TestVoice::forEach(manager, [](TestSupport::TestVoice& v) { v.wave = ...; });

#include "src/vstkit/IVoice.h"
#include "src/vstkit/IVoiceManager.h"

#include <cmath>
#include <cstddef>

namespace TestSupport {

class TestVoice : public Corvane::IVoiceWithFadeout {
public:
    enum class Wave { Constant, Sine };

    explicit TestVoice(Corvane::InternalSynth* owner) : Corvane::IVoiceWithFadeout(owner) {}

    ~TestVoice() override {
        if (deletedFlag) *deletedFlag = true;
    }

    // Applies f to every voice of the manager's pool (all TestVoice).
    template <class F>
    static void forEach(Corvane::IVoiceManager& manager, F f) {
        for (std::size_t i = 0; i < manager.getCapacity(); ++i)
            if (Corvane::IVoice* v = manager.getPoolVoice(i)) f(*static_cast<TestVoice*>(v));
    }

    // --- settings
    Wave wave = Wave::Constant;
    int outputs = 2;
    // Samples of the linear release after the note-off; 0 ends the voice at
    // its next render, silently.
    int releaseFrames = 0;
    double sampleRate = 48000.0;
    // When set, canBeFadedImmediately() answers true once the key is released.
    bool fadeableWhenReleased = true;
    bool* deletedFlag = nullptr;

    // --- what the voice was told
    int startedCalls = 0;
    int noteOnCalls = 0;
    int noteOffCalls = 0;
    int donePlayingCalls = 0;
    int programChangedCalls = 0;
    int lastNoteOffChannel = 0;
    int lastNoteOffVelocity = -1;
    int bendCalls = 0;
    float lastBend = -1.0f;
    int lastParameterIndex = -1;
    float lastParameterValue = -1.0f;
    Corvane::IVoice* lastChildDeleted = nullptr;
    Corvane::IVoice* lastChildDonePlaying = nullptr;

    int getNumOutputs() const override { return outputs; }

    void started() override {
        Corvane::IVoiceWithFadeout::started();
        ++startedCalls;
        releaseLeft = -1;
    }
    void noteOn(char ch, unsigned char n, unsigned char vel) override {
        Corvane::IVoiceWithFadeout::noteOn(ch, n, vel);
        ++noteOnCalls;
        amplitude = vel / 127.0f;
        releaseLeft = -1;
        const double w = 2.0 * 3.14159265358979323846 * 440.0 * std::pow(2.0, (n - 69) / 12.0) / sampleRate;
        re = 1.0;
        im = 0.0;
        cosW = std::cos(w);
        sinW = std::sin(w);
    }
    void noteOff(char ch, unsigned char n, unsigned char vel) override {
        Corvane::IVoiceWithFadeout::noteOff(ch, n, vel);
        ++noteOffCalls;
        lastNoteOffChannel = ch;
        lastNoteOffVelocity = vel;
        releaseLeft = releaseFrames;
    }
    void donePlaying() override {
        Corvane::IVoiceWithFadeout::donePlaying();
        ++donePlayingCalls;
        amplitude = 0.0f;  // started released next time, it stays silent
    }
    void bend(char ch, float value) override {
        (void)ch;
        ++bendCalls;
        lastBend = value;
    }
    void handleParameterChange(int index, float value) override {
        lastParameterIndex = index;
        lastParameterValue = value;
    }
    void currentProgramChanged() override { ++programChangedCalls; }
    void childVoiceDeleted(Corvane::IVoice* child) override { lastChildDeleted = child; }
    void childVoiceDonePlaying(Corvane::IVoice* child) override { lastChildDonePlaying = child; }
    bool canBeFadedImmediately() const override { return fadeableWhenReleased && !noteIsOn; }

    bool renderMix(float**, float** out, int offset, int frames) override {
        if (releaseLeft == 0) return false;
        for (int i = offset; i < offset + frames; ++i) {
            const float fade = getFadeout();
            float release = 1.0f;
            if (releaseLeft > 0) {
                release = static_cast<float>(releaseLeft) / static_cast<float>(releaseFrames);
                --releaseLeft;
            } else if (releaseLeft == 0) {
                release = 0.0f;
            }
            float value = amplitude;
            if (wave == Wave::Sine) {
                value *= static_cast<float>(im);
                const double r = re * cosW - im * sinW;
                im = re * sinW + im * cosW;
                re = r;
            }
            const float s = value * fade * release;
            for (int ch = 0; ch < outputs; ++ch) out[ch][i] += s;
        }
        return !isFadeoutDone() && releaseLeft != 0;
    }

private:
    float amplitude = 0.0f;
    int releaseLeft = -1;  // -1: no release running
    double re = 1.0, im = 0.0, cosW = 1.0, sinW = 0.0;
};

}  // namespace TestSupport
