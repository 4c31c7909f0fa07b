#pragma once
// What the filter modules share: the parameter rows after the effect base's,
// the cutoff curves and texts, the glide that the two ladder modules give
// user changes of cutoff and resonance while notes sound, and the glide of
// their voices' settings.

#include "src/products/vykEngine/UnitClamp.h"
#include "src/products/vykEngine/VykPlugin.h"

#include <atomic>
#include <cstdint>
#include <string>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

namespace Vyk {
namespace Filter {

// Own parameters of every filter module, after the effect base's five.
constexpr int kCutoffParameter = 5;
constexpr int kRezParameter = 6;
// Mode (state-variable filters), drive (driven ladder), unused (diode ladder).
constexpr int kThirdFilterParameter = 7;
constexpr int kNumFilterParameters = 8;

// Callers name it Filter::unitClamp as well.
using Vyk::unitClamp;

// Whether frames [offset, offset + frames) of the first two channels are the
// same, sample for sample (a centred mono source): the per-voice filters then
// run one channel and give both outputs its result.
inline bool channelsEqual(float* const* channels, int offset, int frames) {
    const float* left = channels[0] + offset;
    const float* right = channels[1] + offset;
    if (left == right) return true;
    int i = 0;
#if defined(__SSE2__)
    // Four frames a compare, the mismatches gathered over 16 frames before
    // a branch: a not-a-number counts as a difference, as below.
    for (; i + 16 <= frames; i += 16) {
        __m128 differ = _mm_cmpneq_ps(_mm_loadu_ps(left + i), _mm_loadu_ps(right + i));
        differ = _mm_or_ps(differ, _mm_cmpneq_ps(_mm_loadu_ps(left + i + 4), _mm_loadu_ps(right + i + 4)));
        differ = _mm_or_ps(differ, _mm_cmpneq_ps(_mm_loadu_ps(left + i + 8), _mm_loadu_ps(right + i + 8)));
        differ = _mm_or_ps(differ, _mm_cmpneq_ps(_mm_loadu_ps(left + i + 12), _mm_loadu_ps(right + i + 12)));
        if (_mm_movemask_ps(differ) != 0) return false;
    }
#endif
    for (; i < frames; ++i)
        if (left[i] != right[i]) return false;
    return true;
}

// 770 Hz · 2^((n - 69) / 12): the cutoff of MIDI note number n, a fifth and
// a bit above the note's pitch.
float noteCutoffFrequency(float n);
// The ladders' cutoff: a straight line in semitones from note 0 (14.31 Hz)
// to note 127 (21951.74 Hz) for x in [0, 1].
float ladderCutoffFrequency(float x);

// A frequency as the framework shows one: "%.2f Hz" below 1000, else
// "%.2f kHz" of hz / 1000.
std::string frequencyDisplay(float hz);

// How long the two ladders glide a user's change of cutoff and resonance
// where nothing modulates it: in a straight line over about 2048 frames for
// the cutoff and 512 for the resonance, counted in whole control periods
// (16 and 4 at the default rate of 128), from the frame the change is set
// at. The module keeps the value at once (and answers it); its voices go the
// way there (VoiceGlide, told by SettingMoves::userValueSet). A ramp that
// the module stepped at its control ticks started at the tick after the
// change, so where a change fell between two ticks moved its whole ramp by
// a control period, and with it how a cutoff falling past the note left
// the ladder ringing.
//
//     void setParameter(int i, float v) override {
//         const int frames = glide.framesOf(i, getControlRate());
//         ... each playing voice: userValueSet(i, frames)
//         VykEffect::setParameter(i, v);
//     }
//
// Off until start(), and while a preset loads (Suspend): those values are
// taken as any other move of the voice's settings (VoiceGlide::follow).
// Its members are atomics: read on the thread that changes parameters,
// written by start() and Suspend.
class CutoffResonanceGlide {
public:
    // Ramp lengths in control ticks before start().
    static constexpr int kInitialCutoffTicks = 128;
    static constexpr int kInitialRezTicks = 32;
    // The ramps last about this many frames, counted in whole control ticks.
    static constexpr float kCutoffGlideFrames = 2048.0f;
    static constexpr float kRezGlideFrames = 512.0f;

    // Sets the lengths for a control rate (trunc(2048 / rate) and
    // trunc(512 / rate) ticks) and enables the glide.
    void start(float invControlRate);

    // The frames a user's change of the cutoff or the resonance glides over
    // at `controlFrames` frames a control period: 0 when the glide is off,
    // for other indices, and where a slow control rate (or none) leaves the
    // ramp no whole period.
    int framesOf(int index, int controlFrames) const;

    bool isEnabled() const { return enabled.load(std::memory_order_relaxed); }
    void setEnabled(bool on) { enabled.store(on, std::memory_order_relaxed); }
    int getCutoffTicks() const { return cutoffTicks.load(std::memory_order_relaxed); }
    int getRezTicks() const { return rezTicks.load(std::memory_order_relaxed); }

    // Disables the glide for its life and restores the previous setting
    // afterwards (a preset's values apply at once).
    class Suspend {
    public:
        explicit Suspend(CutoffResonanceGlide& glide) : glide(glide), was(glide.isEnabled()) { glide.setEnabled(false); }
        ~Suspend() { glide.setEnabled(was); }
        Suspend(const Suspend&) = delete;
        Suspend& operator=(const Suspend&) = delete;

    private:
        CutoffResonanceGlide& glide;
        bool was;
    };

private:
    std::atomic<bool> enabled{false};
    std::atomic<int> cutoffTicks{kInitialCutoffTicks};
    std::atomic<int> rezTicks{kInitialRezTicks};
};

// The per-voice glide of a ladder's settings (cutoff, resonance, and the
// driven ladder's drive, each as its parameter value, a straight line in
// semitones for the cutoff). A move that modulation makes (an envelope, an
// LFO, key or velocity tracking, at a control tick) is taken at once, as
// the filter has always followed it: an envelope's attack is as quick as
// it was. A move that a user change makes (a host parameter, a script, a
// macro) glides when it jumps: by more than kJump (an octave of the cutoff)
// it goes in a straight line that arrives kGlideMs later, so that the sound
// never steps; a smaller one, such as the next value of a ramp a host
// draws, is taken at once, so that drawn automation arrives without lag.
// Where its owner gives a user's move a length of its own (a ladder's
// cutoff and resonance where nothing modulates them, CutoffResonanceGlide)
// it goes in a straight line over that many frames. A macro's value (a
// user's control that modulates) moves once a control tick as its own
// smoothing goes: its small moves go in a straight line over the tick. A
// glide is an offset on the value that shrinks to nothing: modulation
// moves the value meanwhile as it would without it.
//
// A voice renders a gliding value in whole runs of kCoarseStepFrames of its
// own samples, never one frame at a time: a step of a coefficient a value
// sets may cost more than the frames it serves (the ladder's step matrix
// is worked out by simulating eight samples), and voices in one run can be
// rendered side by side. Each value is read in one of two ways. What is
// dear to work out from it (a ladder's cutoff coefficients, its step
// matrix) is worked out once a run from runValue(), the value at the run's
// start. What is cheap to follow (an output gain, a limiter's feedback, a
// drive) follows valueIn() sample by sample within the run: where the
// owner steps a value coarsely (a ladder's cutoff), valueIn() holds it for
// the run as runValue() does; otherwise it is the value of that very
// sample, as a render one frame at a time would have set it. A fine glide
// keeps the voice in runs until the step after it arrives, where the run's
// value arrives too. The runs count the samples the voice rendered since it
// started, and each glide's offset is worked out from the samples since its
// jump, so how the host cuts its blocks changes nothing.
//
//     glide.follow(0, x, userPart, controlPart);   // a move reached the voice
//     while (frames > 0) {
//         const int n = glide.isMoving() ? std::min(frames, glide.framesToStep()) : frames;
//         useSettings(glide.runValue(0), ...);     // dear coefficients of the run
//         render(offset, n, [&](int j) { return glide.valueIn(1, j); });
//         glide.advance(n);
//         offset += n, frames -= n;
//     }
//
// Audio thread only (the voice's render).
class VoiceGlide {
public:
    static constexpr int kValues = 3;
    static constexpr int kCoarseStepFrames = 16;
    static constexpr float kGlideMs = 20.0f;
    static constexpr float kJump = 12.0f / 127.0f;

    // Bit i of `coarse` set: value i moves only at the runs' starts
    // (valueIn() holds it for the run), else every sample.
    explicit VoiceGlide(unsigned coarse = 0u) : coarse(coarse) {}

    // The length of a glide at a processing rate, and of a control tick.
    void setRate(float rate, int controlFrames);
    // Value `index` moved to `value`: `userPart` of the move came from a
    // value a user sets (a host parameter, a script), `controlPart` from a
    // user's control that modulates it (a macro), the rest from
    // modulation. A user part goes over `userFrames` where that is
    // positive; otherwise a part of more than kJump glides over kGlideMs, a
    // smaller control part over the control tick (the macro's own smoothing
    // moves once a tick: in between the value goes in a straight line), and
    // a smaller user part and modulation are taken at once.
    void follow(int index, float value, float userPart, float controlPart, int userFrames = 0);
    // Every value at its target at once, and the steps counted from here (a
    // voice that starts: whatever its last note left).
    void snap();
    bool isMoving() const { return moving; }
    // Within [0, 1], now: a fine value's of this sample, a coarse one's of
    // the run's start.
    float value(int index) const { return unitClamp(target[index] + offset[index]); }
    // At the start of the run, or of the last move followed since (within
    // [0, 1]): what the dear coefficients of a run are worked out from.
    float runValue(int index) const { return unitClamp(target[index] + runOffset[index]); }
    // `frame` samples from now within the run (0 <= frame <
    // framesToStep()), within [0, 1]: bit for bit what value() reads after
    // advance(frame).
    float valueIn(int index, int frame) const {
        if (frame <= 0 || !gliding[index] || isCoarse(index)) return value(index);
        // As advance(frame) works the offset out.
        const int left = framesLeft[index] > frame ? framesLeft[index] - frame : 0;
        const float moved =
            left > 0 ? jumpOffset[index] * (static_cast<float>(left) / static_cast<float>(lengthOf[index])) : 0.0f;
        return unitClamp(target[index] + moved);
    }
    // valueIn(index, j) for every j in [0, frames), frames at most
    // framesToStep(), bit for bit; four samples at a time where they glide.
    void valuesIn(int index, int frames, float* out) const;
    // Whether valueIn(index, j) is value(index) for every j of the run (the
    // value does not glide, or moves at the runs' starts only): what follows
    // from it is worked out once a run.
    bool holdsInRun(int index) const { return !gliding[index] || isCoarse(index); }
    // The last value followed, without the glide.
    float targetOf(int index) const { return target[index]; }
    // Frames until the next run starts (1 to kCoarseStepFrames).
    int framesToStep() const { return kCoarseStepFrames - phase; }
    // `frames` more of the voice's samples were rendered (at most
    // framesToStep() while moving); true when a value moved.
    bool advance(int frames);
    // The runs rendered while moving and their frames, since the glide was
    // made (a count of work: a voice rendering one frame at a time renders
    // a run a frame).
    struct Work {
        std::uint64_t runs = 0;
        std::uint64_t frames = 0;
        Work& operator+=(const Work& other) {
            runs += other.runs;
            frames += other.frames;
            return *this;
        }
    };
    const Work& getWork() const { return work; }

private:
    bool isCoarse(int index) const { return (coarse >> index & 1u) != 0u; }

    float target[kValues] = {0.0f, 0.0f, 0.0f};
    float offset[kValues] = {0.0f, 0.0f, 0.0f};
    // The offset at the run's start (or at the last move followed since).
    float runOffset[kValues] = {0.0f, 0.0f, 0.0f};
    // The offset at the jump and the glide's frames still to go.
    float jumpOffset[kValues] = {0.0f, 0.0f, 0.0f};
    int framesLeft[kValues] = {0, 0, 0};
    int lengthOf[kValues] = {0, 0, 0};
    bool gliding[kValues] = {false, false, false};
    int glideFrames = 1;
    int tickFrames = 1;
    float rate = 0.0f;
    // Frames since the snap, modulo kCoarseStepFrames.
    int phase = 0;
    unsigned coarse;
    bool moving = false;
    Work work;
};

// Where a ladder voice's settings moved from: for each glided parameter,
// the module value (the base) that the voice's modulations last started
// from. With it, and the users' controls as they were at the tick before
// (UserControls.h: a macro's values), the voice tells the part of a move
// that a user change made from the part that modulation made, and hands
// both to its glide. Audio thread, but for noteBase, which a base read on
// another thread (a link removed, a value set) may reach too, and
// userValueSet, on the thread that sets a value.
class SettingMoves {
public:
    // The base a modulation of `slot` was just worked out from.
    void noteBase(int slot, float base) const { lastBase[slot].store(base, std::memory_order_relaxed); }
    // A user's value of `slot` is about to be set on the module: where
    // nothing modulates the parameter, the move it makes goes over `frames`
    // (0: as VoiceGlide::follow goes a user's move).
    void userValueSet(int slot, int frames) { userFrames[slot].store(frames, std::memory_order_release); }
    // The move of `parameter` (the glide's value `slot`) that reached the
    // voice: its modulated value now, and the part a user change made: all
    // of the move where nothing modulates the parameter (the module's value
    // reached the voice), else what the change of the base and of the
    // users' controls since the tick before makes of the value, the other
    // sources as they are now.
    void follow(VykPlugin::VykVoice& voice, VoiceGlide& glide, int slot, int parameter);
    // The voice starts: moves count from the bases of now.
    void startFromHere();
    // What `other` has seen, as a voice that takes over another's sound
    // follows its moves.
    void copyFrom(const SettingMoves& other);

private:
    mutable std::atomic<float> lastBase[VoiceGlide::kValues] = {{0.0f}, {0.0f}, {0.0f}};
    float seenBase[VoiceGlide::kValues] = {0.0f, 0.0f, 0.0f};
    std::atomic<int> userFrames[VoiceGlide::kValues] = {{0}, {0}, {0}};
};

}  // namespace Filter
}  // namespace Vyk
