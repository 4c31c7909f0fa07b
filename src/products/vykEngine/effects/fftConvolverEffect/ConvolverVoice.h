#pragma once
// The voices of the convolution reverb and what they share.
//
// A Generation is the convolution of the module's impulses at one moment,
// for all its voices: the two records, their partitioned spectra (one copy,
// shared by the paths, slots and voices that use the same impulse), the
// settings it was built with, and a pool of per-voice states
// (fftconvolver::MatrixConvolver: input history and delay lines only). The
// module builds a generation off the audio thread whenever its impulses, its
// rate or its voices change, and publishes it by a pointer store; the one it
// replaces is retired and freed off the audio thread once no voice holds it.
//
// A voice takes a state from the current generation when it starts (a state
// starts clean), gives it back when it ends, and moves to a newer generation
// at its next wet block. A slot the newer generation holds as the voice
// plays it (the same spectra, so the same record and scheme: a change of
// the other slot, of the polyphony, or of nothing the convolution depends
// on) goes on as if nothing had changed; only the slots that changed start
// again, and their tails end there. The state that played the kept slots
// goes on playing them on the voice's input beside the new state, which
// leaves them out, however many changes of the other slot come: the
// voice's carried state. Once the input has been silent for as long as the
// carried state's longest impulse (and its largest partitions), the kept
// slots return to the voice's current state and the carried state is given
// back: one state plays again, as before the change.
//
// One state can be carried. Where a second one would be (both slots kept,
// each by another state), or where a kept slot cannot be told apart from a
// changed one in its state (both slots held one record, so one path may
// serve both), the older state rings out instead: it plays silence,
// leaving out the slots that changed (what was computed ahead of them, at
// most the largest partition, still sounds, and so does a changed slot's
// part of a path it shared), until the longest impulse kept has ended,
// while the new state plays the kept slots from the change on.
// kRingingStates ring at once; a further one lets the one with the least
// left go.
//
// The pool holds one state per voice at levels 1 and 2, and at level 0 the
// layer's polyphony plus kPerVoiceHeadroom for voices fading out (at most
// one per voice of the pool), following the layer's polyphony; a voice that
// finds none free sounds dry until one is given back. A voice holds at most
// one state of a generation.
//
// Each voice runs in blocks of the latency length L ("shortFFtSize" rounded
// down to a power of two, taken when the voices are built): the wet signal
// is one block late. In a host block that ends inside one of its blocks the
// voice has its state work ahead (MatrixConvolver::workAhead), so that with
// host blocks shorter than L the work is shared between the host blocks
// rather than falling into the ones that complete a block. Paths (slot a, channel ch) and their inputs:
//   path 0 (slot 0, channel 0)   left     "preserveStereo": left
//   path 1 (slot 0, channel 1)   left                       right
//   path 2 (slot 1, channel 0)   right                      right
//   path 3 (slot 1, channel 1)   right                      left
// channel ch of either slot feeding output ch, scaled by the record's gain of
// that channel (carried by the spectra) times 2^(2 "Gain" - 1).
//
// The kinds (the template argument names the convolver of the settings)
// differ in the partitions and the threads: the two-stage kinds cut the
// impulse from the short size up to the long one (PartitionScheme), the
// single-stage kinds uniformly at the short size; the direct kinds compute
// the first level in the time domain; the threaded kinds run the last level
// on a thread of the voice (TailWorker), the others spread it over the
// blocks on the audio thread. At level 0 the module builds the unthreaded
// kind.
//
// Threads: generations are made and freed off the audio thread (the UI
// thread or the module's loader thread); voices are built and destroyed
// where the module builds its voices, and play on the audio thread (a
// permanent voice starts on the UI thread), taking and giving back states
// and generation references without locks.

#include "src/products/vykEngine/effects/FFTConvolver/DirectConvolver.h"
#include "src/products/vykEngine/effects/FFTConvolver/FFTConvolver.h"
#include "src/products/vykEngine/effects/FFTConvolver/MultiThreadedTwoStageConvolver.h"
#include "src/products/vykEngine/effects/FFTConvolver/PartitionedConvolver.h"
#include "src/products/vykEngine/effects/FFTConvolver/TwoStageConvolver.h"
#include "src/products/vykEngine/effects/fftConvolverEffect/ConvolverEffect.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

namespace Vyk {

class ConvolverEffect::Generation {
public:
    // Asked before each piece of a build (a partition's spectrum, a state);
    // true gives the build up.
    using GiveUp = fftconvolver::PartitionedImpulse::GiveUp;
    // A generation for `kind` of the module's current records (references
    // taken), with `states` per-voice states; `previous` lends the spectra
    // it has for the same records and scheme. Off the audio thread. Given
    // up part way, it is `abandoned`: unfit to play, only to be deleted.
    Generation(ConvolverEffect& module, const VoiceKind& kind, std::size_t states, const Generation* previous,
               const GiveUp& giveUp = {});
    // Waits for the states' tail jobs; releases the records.
    ~Generation();
    Generation(const Generation&) = delete;
    Generation& operator=(const Generation&) = delete;

    // A free state, taken (null when all are). Audio thread, lock-free.
    fftconvolver::MatrixConvolver* take();
    void giveBack(fftconvolver::MatrixConvolver* state);

    ImpulseSettings* impulses[2] = {nullptr, nullptr};
    bool active[4] = {false, false, false, false};
    bool emptySlots[2] = {true, true};
    float channelGains[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    bool alsoDelayDry = false;
    bool preserveStereo = false;
    bool tailJobs = false;
    bool abandoned = false;
    fftconvolver::PartitionScheme scheme;
    std::shared_ptr<const fftconvolver::PartitionedImpulse> spectra[4];
    std::vector<std::unique_ptr<fftconvolver::MatrixConvolver>> states;

    // The references voices hold, with kRetired added once a newer
    // generation replaced this one. One word: the holder that lets the last
    // reference to a retired generation go learns so in that same step, and
    // must not touch the generation after it (the loader may free it at once).
    static constexpr uint32_t kRetired = 1u << 31;
    std::atomic<uint32_t> users{0};

private:
    std::unique_ptr<std::atomic<bool>[]> taken;
};

// What every voice kind shares: taking up generations and the mix.
class ConvolverEffect::VoiceBase : public VykEffect::EffectVoiceWithLatency {
public:
    VoiceBase(Corvane::InternalSynth* module, bool threaded);
    // Gives its state back (after its tail job), ends its thread.
    ~VoiceBase() override;

    // Audio thread (started also where a permanent voice starts).
    void started() override;
    void donePlaying() override;
    void bypassChanged(bool bypass) override;
    // All sound off: the rings cleared and the state cleared (its time runs
    // on, so a tail job under way is never waited for); the carried and the
    // ringing states let go, the current one plays every slot again.
    void clearSound() override;
    // This voice (the module's outgoing voice, built without a thread of
    // its own: the states keep `from`'s) takes over the states `from`
    // plays, with its rings and gains; `from` takes a free state of the
    // module's current generation (clean) in their place. From then on this
    // voice plays them on, without taking up newer generations.
    void takeSoundOf(VykPlugin::VykVoice& from) override;
    // The states taken over go back to their generations.
    void dropSound() override;
    void handleParameterChange(int index, float value) override;
    bool renderWetBlock(float** in, float** out, int n) override;
    bool renderMix(float** in, float** out, int offset, int frames) override;
    int getNumOutputs() const override { return 2; }

    // Older states that may still sound beside the current one.
    static constexpr int kRingingStates = 2;

    // For inspection: the generation and state in use (null: none).
    const Generation* getGeneration() const { return current.generation; }
    const fftconvolver::MatrixConvolver* getState() const { return current.state; }
    const fftconvolver::TailWorker* getWorker() const { return worker.get(); }
    // The carried state (null: none), and the states ringing out.
    const fftconvolver::MatrixConvolver* getCarryState() const { return carried.state; }
    int ringingStates() const;
    const ImpulseSettings* getImpulse(int slot) const;
    bool isSlotEmpty(int slot) const;
    bool isConvolverActive(int k) const;
    float getGain(int k) const { return gains[k & 3]; }
    bool hasThread() const { return worker != nullptr; }
    // Whether its input and tail have fallen silent: it does no work until
    // the next sound.
    bool isResting() const { return resting; }
    // Whether the module has a generation this voice has not taken up yet.
    bool hasPendingGeneration() const { return effect()->peekGeneration() != current.generation; }

protected:
    ConvolverEffect* effect() const { return static_cast<ConvolverEffect*>(getModule()); }

private:
    // A state of a generation, with the impulse slots it plays (the paths
    // of the others are left out) or, ringing out, the samples left.
    struct Player {
        Generation* generation = nullptr;
        fftconvolver::MatrixConvolver* state = nullptr;
        bool slots[2] = {false, false};
        std::uint64_t left = 0;
    };

    // Moves to the module's current generation when it has a free state
    // (else keeps what it has); `restart` starts clean even without a move.
    void takeUp(bool restart);
    // With no state: takes a free one of the current generation, clean
    // (cleared, never waited for), playing every slot.
    void takeCleanState();
    // What `current` and `carried` played goes on beside `fresh`, a clean
    // state of `next` (see the header's comment).
    void moveTo(Generation* next, fftconvolver::MatrixConvolver* fresh);
    // From now on `p` plays `slots` of its generation only.
    static void playOnly(Player& p, const bool slots[2]);
    // `p` (playing `slots` of it) rings out.
    void ringOut(Player& p, const bool slots[2]);
    // Counts the samples since each input was last above silence (n
    // samples of `in`); true when one was.
    bool listen(float** in, std::size_t n);
    // The carried slots go back to the current state once the input has
    // been silent long enough.
    void endCarryWhenQuiet();
    // Whether one state plays and its input has been silent for as long as
    // its longest impulse: it owes nothing but silence.
    bool rungOut() const;
    // Adds what `p` plays for `in` (n samples) to `out`.
    void addTo(Player& p, const float* left, const float* right, float** out, std::size_t n);
    void letGo();
    void letGoOf(Player& p);
    void computeGains(float v);

    std::unique_ptr<fftconvolver::TailWorker> worker;
    Player current;
    Player carried;
    Player ringing[kRingingStates];
    // Samples since each input last rose above silence.
    std::uint64_t quiet[2] = {0, 0};
    // Input and tail silent: the state is not run (its output is silence)
    // until an input sounds again; it then starts clean with that block.
    bool resting = false;
    // A block of silence and another state's output (the block length).
    std::vector<float> silence, scratch[2];
    float gains[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    float wetGain = 1.0f;
};

template <class T>
class ConvolverEffect::Voice : public ConvolverEffect::VoiceBase {
public:
    using Convolver = T;
    static constexpr bool kThreaded =
        std::is_same<T, fftconvolver::MultiThreadedTwoStageConvolver<fftconvolver::FFTConvolver>>::value ||
        std::is_same<T, fftconvolver::MultiThreadedTwoStageConvolver<fftconvolver::DirectConvolver>>::value;
    static constexpr bool kDirect =
        std::is_same<T, fftconvolver::DirectConvolver>::value ||
        std::is_same<T, fftconvolver::TwoStageConvolver<fftconvolver::DirectConvolver>>::value ||
        std::is_same<T, fftconvolver::MultiThreadedTwoStageConvolver<fftconvolver::DirectConvolver>>::value;
    static constexpr bool kTwoStage = !std::is_same<T, fftconvolver::DirectConvolver>::value &&
                                      !std::is_same<T, fftconvolver::FFTConvolver>::value;

    explicit Voice(Corvane::InternalSynth* module) : VoiceBase(module, kThreaded) {}
};

}  // namespace Vyk
