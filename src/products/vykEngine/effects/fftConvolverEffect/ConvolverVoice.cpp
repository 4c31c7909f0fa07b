#include "src/products/vykEngine/effects/fftConvolverEffect/ConvolverVoice.h"

#include <cmath>
#include <cstring>

namespace Vyk {

namespace {

// Head blocks over which the states of a generation spread the start of
// their later levels' work.
constexpr std::size_t kStaggers = 8;

}  // namespace

// --- Generation ---------------------------------------------------------------------------------

ConvolverEffect::Generation::Generation(ConvolverEffect& module, const VoiceKind& kind, std::size_t count,
                                        const Generation* previous, const GiveUp& giveUp) {
    using fftconvolver::MatrixConvolver;
    using fftconvolver::PartitionedImpulse;
    const ConvolverEffectSettings::Values s = module.convolverSettings().values();
    const auto shortSize = static_cast<std::size_t>(s.shortFFtSize);
    const auto longSize = static_cast<std::size_t>(kind.twoStage ? s.longFFtSize : s.shortFFtSize);
    scheme = fftconvolver::PartitionScheme(shortSize, longSize, kind.direct);
    alsoDelayDry = s.alsoDelayDrySignal;
    preserveStereo = s.preserveStereo;

    for (int a = 0; a < 2; ++a) impulses[a] = module.acquireImpulse(a);
    // The spectra of one impulse channel are made once: for both channels of
    // a mono record, both slots holding one record, and every generation
    // that keeps the record.
    auto shared = [&](const ImpulseSettings* record, const float* data, float gain)
        -> std::shared_ptr<const PartitionedImpulse> {
        for (int k = 0; k < 4; ++k)
            if (spectra[k] && impulses[k / 2] == record && record->getChannelData(k % 2) == data &&
                channelGains[k] == gain)
                return spectra[k];
        if (previous && previous->scheme == scheme)
            for (int k = 0; k < 4; ++k)
                if (previous->spectra[k] && previous->impulses[k / 2] == record &&
                    record->getChannelData(k % 2) == data && previous->channelGains[k] == gain)
                    return previous->spectra[k];
        return PartitionedImpulse::make(scheme, data, static_cast<std::size_t>(record->getFrames()), gain, giveUp);
    };
    auto gaveUp = [&] { return giveUp && giveUp(); };
    for (int a = 0; a < 2; ++a) {
        const ImpulseSettings* record = impulses[a];
        if (!record || record->getFrames() == 0) continue;
        for (int ch = 0; ch < 2; ++ch) {
            const int k = 2 * a + ch;
            const float gain = record->getChannelGain(ch);
            channelGains[k] = gain;
            active[k] = gain != 0.0f;
            if (active[k]) spectra[k] = shared(record, record->getChannelData(ch), gain);
            // What was made so far goes with the generation.
            if (gaveUp()) {
                abandoned = true;
                return;
            }
        }
        emptySlots[a] = !spectra[2 * a] && !spectra[2 * a + 1];
    }

    // Path k's input: see the routing table in the header.
    std::vector<MatrixConvolver::Path> paths;
    for (int k = 0; k < 4; ++k) {
        if (!spectra[k]) continue;
        const bool left = s.preserveStereo ? (k == 0 || k == 3) : k < 2;
        paths.push_back({left ? MatrixConvolver::Source::kLeft : MatrixConvolver::Source::kRight, k & 1, spectra[k]});
    }
    // The module's kind is threaded only at levels 1 and 2.
    tailJobs = kind.threaded;
    auto workspace = std::make_shared<fftconvolver::ConvolutionWorkspace>();
    const bool scratch = workspace->init(scheme, 0, MatrixConvolver::audioLevels(scheme, tailJobs));
    taken.reset(new std::atomic<bool>[count]);
    states.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        if (gaveUp()) {
            abandoned = true;
            return;
        }
        taken[i].store(false);
        states.emplace_back(new MatrixConvolver);
        // Voices that start together take consecutive states: their largest
        // pieces of work then fall into different host blocks.
        states.back()->setStagger(static_cast<unsigned>(i % kStaggers) * 2);
        // Without memory a state stays silent: its voice sounds dry.
        if (scratch) states.back()->init(scheme, paths, workspace, tailJobs, giveUp);
    }
    if (gaveUp()) abandoned = true;
}

ConvolverEffect::Generation::~Generation() {
    states.clear();  // each waits for its tail job
    for (ImpulseSettings*& record : impulses) {
        if (record) record->release();
        record = nullptr;
    }
}

fftconvolver::MatrixConvolver* ConvolverEffect::Generation::take() {
    for (std::size_t i = 0; i < states.size(); ++i) {
        bool expected = false;
        if (!taken[i].load(std::memory_order_relaxed) &&
            taken[i].compare_exchange_strong(expected, true, std::memory_order_acquire))
            return states[i].get();
    }
    return nullptr;
}

void ConvolverEffect::Generation::giveBack(fftconvolver::MatrixConvolver* state) {
    for (std::size_t i = 0; i < states.size(); ++i)
        if (states[i].get() == state) taken[i].store(false, std::memory_order_release);
}

// --- Voice -------------------------------------------------------------------------------------------

ConvolverEffect::VoiceBase::VoiceBase(Corvane::InternalSynth* module, bool threaded) : EffectVoiceWithLatency(module) {
    // Built off the audio thread: the block length is fixed here.
    const ConvolverEffectSettings::Values s = effect()->convolverSettings().values();
    int length = 1;
    while (length * 2 <= s.shortFFtSize && length < (1 << 24)) length *= 2;
    setLatencyBits(static_cast<int>(std::log2(length)));
    silence.assign(static_cast<std::size_t>(length), 0.0f);
    for (auto& channel : ringing) channel.assign(static_cast<std::size_t>(length), 0.0f);
    alsoDelayDrySignal(s.alsoDelayDrySignal);
    if (threaded && effect()->getProcessingLevel() != kPerVoiceLevel) worker.reset(new fftconvolver::TailWorker);
}

ConvolverEffect::VoiceBase::~VoiceBase() {
    if (worker) {
        // Every tail job posted to this voice's worker runs now, those of
        // states given back earlier (with their retired generation) too: no
        // state then owes the worker a job. A collection of retired
        // generations that began before may still be settling such a job on
        // the worker's mutex: the worker goes only once it is over.
        worker->drain();
        Corvane::Mutex::ScopedLock collecting(effect()->collectMutex);
    }
    worker.reset();
    letGo();
}

void ConvolverEffect::VoiceBase::letGoOf(Generation*& g, fftconvolver::MatrixConvolver*& s) {
    if (g) {
        if (s) {
            // A tail job not started is dropped; one under way is left to
            // this voice's worker, which runs every job posted to it before
            // it ends, and settled by whoever resets or frees the state.
            s->dropTail();
            g->giveBack(s);
        }
        effect()->releaseGeneration(g);
    }
    g = nullptr;
    s = nullptr;
}

void ConvolverEffect::VoiceBase::letGo() {
    stopRinging();
    letGoOf(generation, state);
}

namespace {

// The spectra of the slots `next` keeps as `previous` had them (null for a
// slot that changed or is empty); false when none is kept.
bool keptSlots(const ConvolverEffect::Generation& previous, const ConvolverEffect::Generation& next,
               const fftconvolver::PartitionedImpulse* kept[4]) {
    bool any = false;
    for (int k = 0; k < 4; ++k) kept[k] = nullptr;
    if (previous.scheme != next.scheme || previous.preserveStereo != next.preserveStereo) return false;
    for (int a = 0; a < 2; ++a) {
        const bool same = previous.spectra[2 * a] == next.spectra[2 * a] &&
                          previous.spectra[2 * a + 1] == next.spectra[2 * a + 1];
        if (!same) continue;
        for (int ch = 0; ch < 2; ++ch) {
            kept[2 * a + ch] = next.spectra[2 * a + ch].get();
            any = any || kept[2 * a + ch];
        }
    }
    return any;
}

}  // namespace

void ConvolverEffect::VoiceBase::takeUp(bool restart) {
    ConvolverEffect* module = effect();
    if (module->peekGeneration() != generation || !state) {
        Generation* next = module->acquireGeneration();
        fftconvolver::MatrixConvolver* fresh = next ? next->take() : nullptr;
        if (fresh) {
            const fftconvolver::PartitionedImpulse* kept[4];
            if (!restart && generation && state && state->playedSamples() > 0 &&
                keptSlots(*generation, *next, kept)) {
                // What the kept slots still owe rings on in the old state.
                stopRinging();
                state->keepOnly(kept, 4);
                ringLeft = state->ringLength();
                ringGeneration = generation;
                ringState = state;
                generation = nullptr;
                state = nullptr;
            } else {
                letGo();
            }
            generation = next;
            state = fresh;
            state->reset();
            state->setTailWorker(worker.get());
            computeGains(getModulatedParameterValue(kGain));
            return;
        }
        module->releaseGeneration(next);
    }
    if (restart) stopRinging();
    if (restart && state) state->reset();
}

void ConvolverEffect::VoiceBase::computeGains(float v) {
    wetGain = std::exp2(2.0f * v - 1.0f);
    for (int k = 0; k < 4; ++k) gains[k] = generation ? generation->channelGains[k] * wetGain : 0.0f;
}

void ConvolverEffect::VoiceBase::started() {
    EffectVoiceWithLatency::started();
    // A voice used before starts clean: nothing of its last note's input or
    // wet signal is left in its rings or its convolver.
    resetLatencyBuffers();
    takeUp(true);
    if (generation) alsoDelayDrySignal(generation->alsoDelayDry);
    computeGains(getModulatedParameterValue(kGain));
}

void ConvolverEffect::VoiceBase::donePlaying() {
    EffectVoiceWithLatency::donePlaying();
    letGo();
}

void ConvolverEffect::VoiceBase::bypassChanged(bool bypass) {
    if (bypass) resetLatencyBuffers();
}

void ConvolverEffect::VoiceBase::handleParameterChange(int index, float value) {
    if (index == kBypassParameter) {
        const bool bypass = value < 0.5f;
        if (bypass != getModule()->isBypassed()) bypassChanged(bypass);
    } else if (index == kGain) {
        computeGains(value);
    }
}

bool ConvolverEffect::VoiceBase::renderWetBlock(float** in, float** out, int n) {
    // An offline render plays a state's impulses from the block it was set
    // in, so that two renders of one session are alike.
    effect()->waitForPendingStateIfOffline();
    if (effect()->peekGeneration() != generation) takeUp(false);
    const auto frames = static_cast<std::size_t>(n);
    if (!state || (generation->emptySlots[0] && generation->emptySlots[1])) {
        std::memset(out[0], 0, frames * sizeof(float));
        std::memset(out[1], 0, frames * sizeof(float));
        if (!ringState) return true;
    } else {
        state->process(in[0], in[1], out[0], out[1], frames);
    }
    if (ringState) {
        // Blocks are never longer than the block length the buffers have.
        const std::size_t m = std::min(frames, silence.size());
        ringState->process(silence.data(), silence.data(), ringing[0].data(), ringing[1].data(), m);
        for (int ch = 0; ch < 2; ++ch)
            for (std::size_t i = 0; i < m; ++i) out[ch][i] += ringing[ch][i];
        ringLeft -= std::min<std::uint64_t>(ringLeft, m);
        if (ringLeft == 0) stopRinging();
    }
    const float gain = wetGain * effect()->getMuteGain();
    if (gain != 1.0f)
        for (int ch = 0; ch < 2; ++ch)
            for (std::size_t i = 0; i < frames; ++i) out[ch][i] *= gain;
    return true;
}

bool ConvolverEffect::VoiceBase::renderMix(float** in, float** out, int offset, int frames) {
    const bool result = EffectVoiceWithLatency::renderMix(in, out, offset, frames);
    // Inside a block, with the state the next wet block will use.
    if (state && getPosition() != 0 && effect()->peekGeneration() == generation) {
        state->workAhead();
        if (ringState) ringState->workAhead();
    }
    return result;
}

const ConvolverEffect::ImpulseSettings* ConvolverEffect::VoiceBase::getImpulse(int slot) const {
    return generation ? generation->impulses[slot & 1] : nullptr;
}

bool ConvolverEffect::VoiceBase::isSlotEmpty(int slot) const { return !generation || generation->emptySlots[slot & 1]; }

bool ConvolverEffect::VoiceBase::isConvolverActive(int k) const { return generation && generation->active[k & 3]; }

}  // namespace Vyk
