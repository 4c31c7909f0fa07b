#pragma once
// The voices of the convolution reverb. Each holds four convolvers of kind T
// (slot a, channel ch is convolver 2a + ch) and runs them in blocks of the
// latency length L ("shortFFtSize" rounded down to a power of two): the wet
// signal is one block late.
//
// Routing, convolver -> input:      normal   "preserveStereo"
//   0 (slot 0, channel 0)            left     left
//   1 (slot 0, channel 1)            left     right
//   2 (slot 1, channel 0)            right    right
//   3 (slot 1, channel 1)            right    left
// and channel ch of either slot feeds output ch, scaled by the record's gain
// of that channel times 2^(2 "Gain" - 1).
//
// Taking up a new impulse: the module builds a complete convolver set for
// the current records off the audio thread (prepare) and posts it; the voice
// swaps it in at its next wet block by pointer exchange, and parks the set it
// replaced for the module to free on its next prepare (or the voice's
// destruction). The audio thread neither allocates, plans FFTs, waits nor
// frees at take-up.

#include "src/products/vykEngine/effects/FFTConvolver/DirectConvolver.h"
#include "src/products/vykEngine/effects/FFTConvolver/FFTConvolver.h"
#include "src/products/vykEngine/effects/FFTConvolver/MultiThreadedTwoStageConvolver.h"
#include "src/products/vykEngine/effects/FFTConvolver/TwoStageConvolver.h"
#include "src/products/vykEngine/effects/fftConvolverEffect/ConvolverEffect.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

namespace Vyk {

// What every voice kind shares: the take-up protocol and the mix.
class ConvolverEffect::VoiceBase : public VykEffect::EffectVoiceWithLatency {
public:
    explicit VoiceBase(Corvane::InternalSynth* module);
    ~VoiceBase() override;

    // A configured set: four convolvers and what the voice needs to run them.
    struct Set {
        virtual ~Set();
        virtual void process(int k, const float* input, float* output, std::size_t n) = 0;
        ImpulseSettings* impulses[2] = {nullptr, nullptr};
        bool active[4] = {false, false, false, false};
        bool emptySlots[2] = {true, true};
        float channelGains[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    };

    // Loader thread (never the audio thread): frees the sets the voice has
    // parked, builds a set and posts it (a posted set not yet taken up is
    // replaced and freed). Without `model` the set is built for the module's
    // current records; with one (a set of a voice of the same kind) it holds
    // the model's records and its convolvers share the model's impulse
    // spectra, so many voices keep one copy of them.
    void prepare(const Set* model = nullptr) {
        freeParked();
        post(makeSet(model));
    }
    // A new set as prepare describes, not posted.
    virtual Set* makeSet(const Set* model) const = 0;

    // Audio thread.
    void started() override;
    void donePlaying() override;
    void bypassChanged(bool bypass) override;
    void handleParameterChange(int index, float value) override;
    bool renderWetBlock(float** in, float** out, int n) override;
    int getNumOutputs() const override { return 2; }

    // The records of the set in use (null: none); for inspection.
    const ImpulseSettings* getImpulse(int slot) const;
    bool isSlotEmpty(int slot) const;
    bool isConvolverActive(int k) const;
    float getGain(int k) const { return gains[k & 3]; }
    bool hasPendingSet() const { return pending.load() != nullptr; }

protected:
    void initLatency();
    void post(Set* set);
    void freeParked();
    void computeGains(float v);
    ConvolverEffect* effect() const { return static_cast<ConvolverEffect*>(getModule()); }

    std::unique_ptr<Set> current;
    std::atomic<Set*> pending{nullptr};
    // Sets taken out of use by the audio thread, freed by prepare.
    std::atomic<Set*> parked[2] = {{nullptr}, {nullptr}};
    std::vector<float> scratch;  // 4 channels of L
    int scratchLength = 0;
    float gains[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    bool preserveStereoRouting = false;
};

template <class T>
class ConvolverEffect::Voice : public ConvolverEffect::VoiceBase {
public:
    explicit Voice(Corvane::InternalSynth* module) : VoiceBase(module) {}
    ~Voice() override = default;

    Set* makeSet(const Set* model) const override {
        auto set = std::make_unique<TypedSet>();
        if (const auto* typedModel = dynamic_cast<const TypedSet*>(model)) {
            for (int a = 0; a < 2; ++a) {
                set->impulses[a] = typedModel->impulses[a];
                if (set->impulses[a]) set->impulses[a]->duplicate();
                set->emptySlots[a] = typedModel->emptySlots[a];
            }
            for (int k = 0; k < 4; ++k) {
                set->channelGains[k] = typedModel->channelGains[k];
                set->active[k] = typedModel->active[k];
                if (set->active[k] && !typedModel->emptySlots[k / 2])
                    set->convolvers[k].initSharing(typedModel->convolvers[k]);
            }
            return set.release();
        }
        long shortSize = 0, longSize = 0;
        effect()->getFFTsizes(shortSize, longSize);
        for (int a = 0; a < 2; ++a) {
            ImpulseSettings* record = effect()->acquireImpulse(a);
            set->impulses[a] = record;
            set->emptySlots[a] = true;
            bool configured = false;
            for (int ch = 0; ch < 2; ++ch) {
                const int k = 2 * a + ch;
                if (!record || record->getFrames() == 0) continue;
                const float gain = record->getChannelGain(ch);
                set->channelGains[k] = gain;
                set->active[k] = gain != 0.0f;
                if (gain == 0.0f) continue;
                if (init(set->convolvers[k], shortSize, longSize, record->getChannelData(ch),
                         static_cast<std::size_t>(record->getFrames())))
                    configured = true;
            }
            set->emptySlots[a] = !configured;
        }
        return set.release();
    }

    // The convolver kind (for inspection).
    using Convolver = T;
    const T* getConvolver(int k) const {
        return current ? &static_cast<const TypedSet*>(current.get())->convolvers[k & 3] : nullptr;
    }
    // The same for the set posted and not yet taken up (off the audio
    // thread, while no other thread prepares the voice).
    const T* getPendingConvolver(int k) const {
        const Set* set = pending.load();
        return set ? &static_cast<const TypedSet*>(set)->convolvers[k & 3] : nullptr;
    }

private:
    struct TypedSet : Set {
        void process(int k, const float* input, float* output, std::size_t n) override {
            convolvers[k].process(input, output, n);
        }
        T convolvers[4];
    };

    static bool init(T& c, long shortSize, long longSize, const float* ir, std::size_t len) {
        if constexpr (std::is_same<T, fftconvolver::FFTConvolver>::value ||
                      std::is_same<T, fftconvolver::DirectConvolver>::value)
            return c.init(static_cast<std::size_t>(shortSize), ir, len);
        else
            return c.init(static_cast<std::size_t>(shortSize), static_cast<std::size_t>(longSize), ir, len);
    }
};

}  // namespace Vyk
