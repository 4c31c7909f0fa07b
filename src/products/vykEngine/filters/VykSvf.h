#pragma once
// The two multimode state-variable filters: "@SVF" ("2-pole multi", one
// trapezoidal stage) and "@SVF2" ("4-pole multi", two stages in series).
// Both run inside every layer voice (level 0) or once for the layer (level 1,
// the default in an effect stack).
//
// Own parameters (none bipolar):
//   5 "Cutoff"  0.5  n = 127 (x/2)(3 - x^2), F = 770 Hz · 2^((n - 69)/12):
//                    14.31 Hz at 0, 2217.56 Hz at 0.5, 21951.74 Hz at 1
//   6 "Rez"     0.5  a = 0.04 + 0.96 x, r = 0.999 (a/2)(3 - a^2), never 1
//   7 ""        0.0  mode trunc(4x): "LowPass", "HiPass", "BandPass",
//                    "Notch", "Peak" (only x = 1)
//
// Settings ("pluginSettings"):
//   "cutoffDezipperTime"  number   20    ms of smoothing of the cutoff
//   "rezDezipperTime"     number   20    ms of smoothing of the resonance
//   "modeDezipperTime"    number   100   ms of the crossfade between modes
//   "internalClipping"    boolean  true  limit and soft-shape every stage's
//                                        output
//
// A voice smooths cutoff, resonance and the three mode weights every sample,
// so a mode change morphs from one response into the other; a voice starts
// settled on the current values. out = in + w (y - in), w the "Dry/Wet".
// A change of the processing rate reaches every voice: its cutoff stays at
// the same frequency in Hz and its smoothing times keep their length.

#include "src/products/vykEngine/VykEffect.h"
#include "src/products/vykEngine/filters/FilterCommon.h"
#include "src/vstkit/audioDsp/CytomicMixSVF.h"
#include "src/vstkit/audioDsp/Dezipper.h"

#include <atomic>
#include <string>

namespace Vyk {
namespace Filter {

// The coefficients four voices whose cutoff and resonance move take in
// four frames, worked out two frames to a register where the processor has
// AVX: cutoff[f][v] (a share of the rate, before the stage limits it) and
// rez[f][v] of frame f and voice v give coefficients[f][c][v], c for a0,
// a1, a2, b0, b1, b2 of Corvane::Dsp::CytomicMixSVF. The same operations in
// the same order as the stage's own, so the same bits. False, nothing
// written, without AVX.
bool svfCoefficientsWide(const float (&cutoff)[4][4], const float (&rez)[4][4], float (&coefficients)[4][6][4]);

class VykSvf : public VykEffect {
public:
    class VykSvfSettings;
    template <class Block>
    class Voice;

    static constexpr int kModeParameter = kThirdFilterParameter;
    static constexpr int kNumModes = 5;

    // The low-pass, band-pass and high-pass shares of a mode.
    struct ModeWeights {
        float lowPass, bandPass, highPass;
    };

    // With a settings record at its defaults.
    VykSvf(Corvane::InternalPluginRegistry* registry, const std::string& uid);
    ~VykSvf() override;

    int getNumParameters() const override;
    std::string getParameterName(int index) const override;
    float getDefaultParameterValue(int index) const override;
    std::string getParameterDisplay(int index, float value) const override;

    float getCutoffDezipperSmoothingTime() const;
    float getRezDezipperSmoothingTime() const;
    float getModeDezipperSmoothingTime() const;
    bool internalClippingEnabled() const;
    VykSvfSettings& svfSettings() const;

    // The mappings of the parameters, for x in [0, 1] (outside it the
    // nearer end).
    static float cutoffFrequency(float x);
    static float resonance(float x);
    static int mode(float x);
    static const char* modeName(int mode);
    // The low-pass row for a mode outside 1 to 4.
    static ModeWeights modeWeights(int mode);

protected:
    // Every voice (of type V), playing or pooled, takes the processing rate.
    template <class V>
    void voicesFollowProcessingRate() {
        forEachVoice([](VykVoice& voice) { static_cast<V&>(voice).followProcessingRate(); });
    }
};

class VykSvf12 : public VykSvf {
public:
    // "@SVF", "2-pole multi", "Filters", 0x1e.
    static const VykPluginInfo _pluginInfo;

    using VykSvf::VykSvf;
    std::string getPath() const override;
    std::string getName() const override;
    const VykPluginInfo& getPluginInfo() const override;
    Corvane::IVoiceManager* createVoiceManager() override;
    // Every voice, playing or pooled, takes the new processing rate.
    void updateSampleRate(float sampleRate) override;
};

class VykSvf24 : public VykSvf {
public:
    // "@SVF2", "4-pole multi", "Filters", 0x3e.
    static const VykPluginInfo _pluginInfo;

    using VykSvf::VykSvf;
    std::string getPath() const override;
    std::string getName() const override;
    const VykPluginInfo& getPluginInfo() const override;
    Corvane::IVoiceManager* createVoiceManager() override;
    // Every voice, playing or pooled, takes the new processing rate.
    void updateSampleRate(float sampleRate) override;
};

class VykSvf::VykSvfSettings : public VykPlugin::Settings {
public:
    static constexpr float kDefaultCutoffTime = 20.0f;
    static constexpr float kDefaultRezTime = 20.0f;
    static constexpr float kDefaultModeTime = 100.0f;
    static constexpr bool kDefaultInternalClipping = true;

    // Writes the four keys into `state` (made an object when it is not one),
    // leaving its other keys alone.
    void getState(picojson::value& state) override;
    // Restores the defaults, then takes each key that is present: a time as
    // a number with or without a decimal point, the switch as a boolean or
    // a number (non-zero is on). A key of another type keeps its default.
    // False, changing nothing, for a value that is not an object.
    bool setState(const picojson::value& state) override;
    void reset() override;

    float cutoffDezipperTime = kDefaultCutoffTime;
    float rezDezipperTime = kDefaultRezTime;
    float modeDezipperTime = kDefaultModeTime;
    bool internalClipping = kDefaultInternalClipping;
};

// One voice over a filter block: Corvane::Dsp::CytomicMixSVF<float> or
// Corvane::Dsp::CytomicMixSVF24<float>.
//
// handleParameterChange only moves targets (atomics, from any thread); the
// render call takes them up and steps the five dezippers once per sample
// (not at all once all five are settled, from the voice's start or the
// first control tick after they settled on). A block whose two input channels
// are equal is filtered once, both outputs the same, as long as every block
// since the start was so; from the first that differs on, both run.
// A settings change reaches the dezippers at the voice's next render call,
// or at its next start.
template <class Block>
class VykSvf::Voice : public VykPlugin::VykVoice {
public:
    explicit Voice(Corvane::InternalSynth* module);

    void pluginSettingsChanged() override;
    // Clears the filter state, the base start (every parameter through
    // handleParameterChange), then settles the dezippers on their targets.
    void started() override;
    // All sound off: the filter state cleared, then the base's.
    void clearSound() override;
    // The block, the dezippers, the targets and the run of `from`.
    void takeSoundOf(VykPlugin::VykVoice& from) override;
    // The dezippers at their targets (resetDezippers).
    void settleSmoothing() override;
    void handleParameterChange(int index, float value) override;
    // The base tick (the modulations), then whether the next render calls
    // may take the settled run: only when the dezippers are settled here.
    void krateProcessing() override;
    int getNumOutputs() const override { return 2; }
    bool renderMix(float** inputs, float** outputs, int offset, int frames) override;
    // Another voice of the same two-pole module in the same pass, as renderMix
    // renders each: when both are settled, their channels run side by side
    // (false for the four-pole block).
    bool renderMixTogether(VykPlugin::VykVoice& other, float** mine, float** others, int frames) override;
    // Four voices of the same two-pole module: when all four are settled,
    // four mono voices run a lane each, otherwise two pairs run side by
    // side; when none is settled (their settings move), their smoothing
    // and coefficients too, four mono voices a lane each, otherwise two
    // voices a lane per channel; each voice's output is what its
    // renderMix gives (false for the four-pole block).
    bool renderMixFour(VykPlugin::VykVoice* const others[3], float** const buffers[4], int frames) override;
    // Eight voices of the same two-pole module: where AVX is and the
    // settings of all eight move and all are mono, a lane each of one
    // register; otherwise as two fours (false for the four-pole block, or
    // without AVX).
    bool renderMixEight(VykPlugin::VykVoice* const others[7], float** const buffers[8], int frames) override;
    // A filter voice lasts as long as the layer voice that owns it.
    void noteOff(char channel, unsigned char note, unsigned char velocity) override;

    // New dezipper poles from the settings at the processing rate; every
    // dezipper jumps to its target.
    void resetDezippers();
    // The module's processing rate changed: the cutoff target becomes the
    // same frequency as a fraction of the new rate, and the next render call
    // resets the dezippers (new poles, settled). Allocates nothing.
    void followProcessingRate();

    const Block& getBlock() const { return block; }
    const Corvane::Dsp::Dezipper<float>& getCutoffDezipper() const { return cutoff; }

private:
    VykSvf* svf() const { return static_cast<VykSvf*>(getModule()); }
    void takeTargets();
    // What a render call takes up before its frames (the targets, a reset
    // of the dezippers, the end of the mono state) and runs them with.
    struct Prepared {
        float wet = 1.0f;
        bool clip = false;
        bool settled = false;
        bool mono = false;
    };
    Prepared prepare(float** inputs, int offset, int frames);
    void render(const Prepared& prepared, float** inputs, float** outputs, int offset, int frames);
    // A copy of the block on the dezippers' targets (what a settled render
    // runs with).
    void settleOnTargets(Block& b) const;
    // Two prepared voices, each block in place: side by side when both
    // are settled or both move, else each alone.
    static void renderPreparedPair(Voice& a, const Prepared& pa, float** mine, Voice& b, const Prepared& pb,
                                   float** others, int frames);
    // Two prepared voices whose settings move, of one clipping, side by
    // side: a pair of lanes each, every sample as each one's own render
    // steps it.
    // Four prepared voices, each block in place (renderMixFour's road).
    static void renderPreparedFour(Voice* const v[4], const Prepared p[4], float** const buffers[4], int frames);
    static void renderMovingPair(Voice& a, const Prepared& pa, float** mine, Voice& b, const Prepared& pb,
                                 float** others, int frames);
    template <bool Settled, bool Mono>
    void renderFrames(float** inputs, float** outputs, int offset, int frames, float wet, bool clip);

    Block block;
    Corvane::Dsp::Dezipper<float> cutoff;
    Corvane::Dsp::Dezipper<float> rez;
    Corvane::Dsp::Dezipper<float> lowPass;
    Corvane::Dsp::Dezipper<float> bandPass;
    Corvane::Dsp::Dezipper<float> highPass;

    // Targets handed over by handleParameterChange.
    std::atomic<float> cutoffTarget{0.0f};
    std::atomic<float> rezTarget{0.0f};
    std::atomic<float> lowPassTarget{0.0f};
    std::atomic<float> bandPassTarget{0.0f};
    std::atomic<float> highPassTarget{0.0f};
    // Settings or the processing rate changed: the render call resets the
    // dezippers.
    std::atomic<bool> dezippersStale{false};
    // Both channel states are the same (from the start, while every block's
    // channels were equal): only the left one is run and kept.
    bool monoState = true;
    // The settled run (the channels four at a time, whose roundings differ
    // from the per-sample run's) may start: set at the voice's start and at
    // a control tick that finds the dezippers settled, cleared by a new
    // target. The switch from one run to the other thus falls on the same
    // sample wherever the host's blocks end.
    bool settledRun = false;
    bool dezippersSettled() const;
};

}  // namespace Filter
}  // namespace Vyk
