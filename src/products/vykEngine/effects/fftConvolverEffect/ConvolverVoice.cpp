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
    for (auto& channel : scratch) channel.assign(static_cast<std::size_t>(length), 0.0f);
    alsoDelayDrySignal(s.alsoDelayDrySignal);
    if (threaded && effect()->getProcessingLevel() != kPerVoiceLevel && !effect()->isBuildingOutgoingVoice())
        worker.reset(new fftconvolver::TailWorker);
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

void ConvolverEffect::VoiceBase::letGoOf(Player& p) {
    if (p.generation) {
        if (p.state) {
            // A tail job not started is dropped; one under way is left to
            // this voice's worker, which runs every job posted to it before
            // it ends, and settled by whoever resets or frees the state.
            p.state->dropTail();
            p.generation->giveBack(p.state);
        }
        effect()->releaseGeneration(p.generation);
    }
    p = Player();
}

void ConvolverEffect::VoiceBase::letGo() {
    for (Player& p : ringing) letGoOf(p);
    letGoOf(carried);
    letGoOf(current);
}

int ConvolverEffect::VoiceBase::ringingStates() const {
    int n = 0;
    for (const Player& p : ringing) n += p.state != nullptr;
    return n;
}

namespace {

using Slots = bool[2];

// Whether slot a of `next` is what `g` plays for it: the same spectra, of
// the same scheme and routing, and not empty.
bool sameSlot(const ConvolverEffect::Generation& g, const ConvolverEffect::Generation& next, int a) {
    return g.scheme == next.scheme && g.preserveStereo == next.preserveStereo &&
           g.spectra[2 * a] == next.spectra[2 * a] && g.spectra[2 * a + 1] == next.spectra[2 * a + 1] &&
           (g.spectra[2 * a] || g.spectra[2 * a + 1]);
}

bool hasSpectra(const ConvolverEffect::Generation& g, int a) { return g.spectra[2 * a] || g.spectra[2 * a + 1]; }

bool any(const Slots slots) { return slots[0] || slots[1]; }

// Whether a state of `g` can play `slots` alone: paths are left out by
// their impulse, so no slot left out may use spectra of a slot played (as
// when both slots hold one record, whose paths may be one).
bool separable(const ConvolverEffect::Generation& g, const Slots slots) {
    for (int b = 0; b < 2; ++b) {
        if (slots[b]) continue;
        for (int k = 2 * b; k < 2 * b + 2; ++k)
            for (int a = 0; a < 2; ++a)
                if (slots[a] && g.spectra[k] &&
                    (g.spectra[k] == g.spectra[2 * a] || g.spectra[k] == g.spectra[2 * a + 1]))
                    return false;
    }
    return true;
}

}  // namespace

void ConvolverEffect::VoiceBase::playOnly(Player& p, const bool slots[2]) {
    const fftconvolver::PartitionedImpulse* kept[4] = {nullptr, nullptr, nullptr, nullptr};
    for (int a = 0; a < 2; ++a) {
        p.slots[a] = slots[a];
        if (!slots[a]) continue;
        kept[2 * a] = p.generation->spectra[2 * a].get();
        kept[2 * a + 1] = p.generation->spectra[2 * a + 1].get();
    }
    p.state->keepOnly(kept, 4);
}

void ConvolverEffect::VoiceBase::ringOut(Player& p, const bool slots[2]) {
    playOnly(p, slots);
    p.left = p.state->ringLength();
    if (p.left == 0) {
        letGoOf(p);
        return;
    }
    // The one with the least left makes room.
    Player* room = &ringing[0];
    for (Player& r : ringing)
        if (!r.state || (room->state && r.left < room->left)) room = &r;
    letGoOf(*room);
    *room = p;
    p = Player();
}

void ConvolverEffect::VoiceBase::moveTo(Generation* next, fftconvolver::MatrixConvolver* fresh) {
    Generation& n = *next;
    // A changed slot's tail ends at the change, in the states ringing out
    // too.
    for (Player& p : ringing) {
        if (!p.state) continue;
        const Slots keep = {p.slots[0] && sameSlot(*p.generation, n, 0), p.slots[1] && sameSlot(*p.generation, n, 1)};
        if (!any(keep))
            letGoOf(p);
        else if (keep[0] != p.slots[0] || keep[1] != p.slots[1])
            playOnly(p, keep);
    }
    // Which slots each state goes on playing as it did.
    Slots keepCurrent = {false, false}, keepCarried = {false, false};
    const bool played = current.state && current.state->playedSamples() > 0;
    for (int a = 0; a < 2; ++a) {
        keepCurrent[a] = played && current.slots[a] && sameSlot(*current.generation, n, a);
        keepCarried[a] = carried.state && carried.slots[a] && sameSlot(*carried.generation, n, a);
    }
    if (carried.state) {
        if (!any(keepCarried))
            letGoOf(carried);
        else if (!separable(*carried.generation, keepCarried))
            ringOut(carried, keepCarried);
        else
            playOnly(carried, keepCarried);
    }
    if (!any(keepCurrent)) {
        letGoOf(current);
    } else if (!carried.state && separable(*current.generation, keepCurrent)) {
        carried = current;
        current = Player();
        playOnly(carried, keepCurrent);
    } else {
        ringOut(current, keepCurrent);
    }
    // The new state plays what is not carried, unless it cannot leave the
    // carried slots out: then the carried state rings out and the new one
    // plays every slot.
    current.generation = next;
    current.state = fresh;
    Slots mine = {false, false};
    for (int a = 0; a < 2; ++a) mine[a] = hasSpectra(n, a) && !(carried.state && carried.slots[a]);
    if (carried.state && !separable(n, mine)) {
        const Slots slots = {carried.slots[0], carried.slots[1]};
        ringOut(carried, slots);
        for (int a = 0; a < 2; ++a) mine[a] = hasSpectra(n, a);
    }
    fresh->reset();
    fresh->setTailWorker(worker.get());
    playOnly(current, mine);
}

void ConvolverEffect::VoiceBase::takeUp(bool restart) {
    ConvolverEffect* module = effect();
    if (restart) {
        // Nothing of the last note goes on.
        for (Player& p : ringing) letGoOf(p);
        letGoOf(carried);
    }
    if (module->peekGeneration() != current.generation || !current.state) {
        Generation* next = module->acquireGeneration();
        fftconvolver::MatrixConvolver* fresh = next ? next->take() : nullptr;
        if (fresh) {
            if (restart) letGoOf(current);
            moveTo(next, fresh);
            computeGains(getModulatedParameterValue(kGain));
            return;
        }
        module->releaseGeneration(next);
    }
    if (restart && current.state) {
        current.state->reset();
        const Slots all = {hasSpectra(*current.generation, 0), hasSpectra(*current.generation, 1)};
        playOnly(current, all);
    }
}

void ConvolverEffect::VoiceBase::computeGains(float v) {
    wetGain = std::exp2(2.0f * v - 1.0f);
    for (int k = 0; k < 4; ++k) gains[k] = current.generation ? current.generation->channelGains[k] * wetGain : 0.0f;
}

void ConvolverEffect::VoiceBase::started() {
    EffectVoiceWithLatency::started();
    // A voice used before starts clean: nothing of its last note's input or
    // wet signal is left in its rings or its convolver.
    resetLatencyBuffers();
    quiet[0] = quiet[1] = 0;
    takeUp(true);
    // Its state is clean: it rests until the first sound.
    resting = true;
    if (current.generation) alsoDelayDrySignal(current.generation->alsoDelayDry);
    computeGains(getModulatedParameterValue(kGain));
}

void ConvolverEffect::VoiceBase::donePlaying() {
    EffectVoiceWithLatency::donePlaying();
    letGo();
}

void ConvolverEffect::VoiceBase::bypassChanged(bool bypass) {
    if (bypass) resetLatencyBuffers();
}

void ConvolverEffect::VoiceBase::clearSound() {
    EffectVoiceWithLatency::clearSound();
    quiet[0] = quiet[1] = 0;
    // Cleared, its time runs on (see clear()): it rests once its input has
    // been silent for as long as its longest impulse, as after any sound.
    resting = false;
    for (Player& p : ringing) letGoOf(p);
    letGoOf(carried);
    if (current.state) {
        current.state->clear();
        const Slots all = {hasSpectra(*current.generation, 0), hasSpectra(*current.generation, 1)};
        playOnly(current, all);
    }
}

void ConvolverEffect::VoiceBase::takeSoundOf(VykPlugin::VykVoice& from) {
    auto& v = static_cast<VoiceBase&>(from);
    letGo();
    current = v.current;
    carried = v.carried;
    for (int i = 0; i < kRingingStates; ++i) {
        ringing[i] = v.ringing[i];
        v.ringing[i] = Player();
    }
    v.current = Player();
    v.carried = Player();
    for (int ch = 0; ch < 2; ++ch) quiet[ch] = v.quiet[ch];
    resting = v.resting;
    v.resting = false;
    for (int k = 0; k < 4; ++k) gains[k] = v.gains[k];
    wetGain = v.wetGain;
    v.takeCleanState();
    EffectVoiceWithLatency::takeSoundOf(from);
}

void ConvolverEffect::VoiceBase::dropSound() {
    letGo();
    quiet[0] = quiet[1] = 0;
    resting = false;
    EffectVoiceWithLatency::clearSound();
}

void ConvolverEffect::VoiceBase::takeCleanState() {
    if (current.state) return;
    ConvolverEffect* module = effect();
    Generation* next = module->acquireGeneration();
    fftconvolver::MatrixConvolver* fresh = next ? next->take() : nullptr;
    if (!fresh) {
        // None free: the voice sounds dry until it takes one up at a wet
        // block.
        module->releaseGeneration(next);
        return;
    }
    // Its worker first, so that a job still outstanding from its last use
    // is settled with the worker that ran it (this voice's).
    fresh->setTailWorker(worker.get());
    fresh->clear();
    current.generation = next;
    current.state = fresh;
    const Slots all = {hasSpectra(*next, 0), hasSpectra(*next, 1)};
    playOnly(current, all);
    computeGains(getModulatedParameterValue(kGain));
}

void ConvolverEffect::VoiceBase::handleParameterChange(int index, float value) {
    if (index == kBypassParameter) {
        const bool bypass = value < 0.5f;
        if (bypass != getModule()->isBypassed()) bypassChanged(bypass);
    } else if (index == kGain) {
        computeGains(value);
    }
}

void ConvolverEffect::VoiceBase::addTo(Player& p, const float* left, const float* right, float** out, std::size_t n) {
    p.state->process(left, right, scratch[0].data(), scratch[1].data(), n);
    for (int ch = 0; ch < 2; ++ch)
        for (std::size_t i = 0; i < n; ++i) out[ch][i] += scratch[ch][i];
}

bool ConvolverEffect::VoiceBase::listen(float** in, std::size_t n) {
    // Silence: below -200 dBFS (what anti-denormal offsets leave).
    constexpr float kQuiet = 1e-10f;
    bool heard = false;
    for (int ch = 0; ch < 2; ++ch) {
        std::size_t loud = n;
        while (loud > 0 && std::fabs(in[ch][loud - 1]) <= kQuiet) --loud;
        quiet[ch] = loud > 0 ? n - loud : quiet[ch] + n;
        heard = heard || loud > 0;
    }
    return heard;
}

bool ConvolverEffect::VoiceBase::rungOut() const {
    if (!current.state || carried.state || ringingStates() > 0) return false;
    // What the state still owes for the samples to come is made of input
    // newer than its longest impulse: silence.
    return std::min(quiet[0], quiet[1]) >= current.state->ringLength();
}

void ConvolverEffect::VoiceBase::endCarryWhenQuiet() {
    if (!carried.state) return;
    // The inputs the carried slots read (see the routing in the header):
    // slot a's, or both with "preserveStereo".
    std::uint64_t silent = UINT64_MAX;
    for (int a = 0; a < 2; ++a)
        if (carried.slots[a])
            silent = std::min(silent, carried.generation->preserveStereo ? std::min(quiet[0], quiet[1]) : quiet[a]);
    // What the carried state still owes comes from input older than its
    // longest impulse (and the windows of its largest partitions), and the
    // current state holds as much silence for the carried slots' paths.
    const fftconvolver::PartitionScheme& scheme = carried.generation->scheme;
    if (silent < carried.state->ringLength() + 4 * scheme.largestSize() + 2 * scheme.headSize()) return;
    const Slots all = {current.slots[0] || carried.slots[0], current.slots[1] || carried.slots[1]};
    letGoOf(carried);
    playOnly(current, all);
}

bool ConvolverEffect::VoiceBase::renderWetBlock(float** in, float** out, int n) {
    // An offline render plays a state's impulses from the block it was set
    // in, so that two renders of one session are alike.
    effect()->waitForPendingStateIfOffline();
    // The outgoing voice plays out what it took over.
    if (!isOutgoing() && effect()->peekGeneration() != current.generation) {
        // A resting state owes nothing: the new generation's plays alone.
        if (resting && current.state) current.state->reset();
        takeUp(false);
    }
    // Blocks are never longer than the block length the buffers have.
    const auto frames = std::min(static_cast<std::size_t>(n), silence.size());
    const bool heard = listen(in, frames);
    if (resting && current.state) {
        if (!heard) {
            std::memset(out[0], 0, frames * sizeof(float));
            std::memset(out[1], 0, frames * sizeof(float));
            return true;
        }
        // The next sound, from its first sample: the state starts clean
        // with this block, as a fresh one does.
        current.state->reset();
    }
    resting = false;
    if (!current.state || (current.generation->emptySlots[0] && current.generation->emptySlots[1])) {
        std::memset(out[0], 0, frames * sizeof(float));
        std::memset(out[1], 0, frames * sizeof(float));
    } else {
        current.state->process(in[0], in[1], out[0], out[1], frames);
    }
    if (carried.state) addTo(carried, in[0], in[1], out, frames);
    for (Player& p : ringing) {
        if (!p.state) continue;
        addTo(p, silence.data(), silence.data(), out, frames);
        p.left -= std::min<std::uint64_t>(p.left, frames);
        if (p.left == 0) letGoOf(p);
    }
    endCarryWhenQuiet();
    if (rungOut()) {
        // Input and tail have fallen silent: no work until the next sound.
        // A tail job not started is dropped; one under way is settled when
        // the state starts clean again (its reset).
        resting = true;
        current.state->dropTail();
    }
    const float gain = wetGain * effect()->getMuteGain();
    if (gain != 1.0f)
        for (int ch = 0; ch < 2; ++ch)
            for (std::size_t i = 0; i < frames; ++i) out[ch][i] *= gain;
    return true;
}

bool ConvolverEffect::VoiceBase::renderMix(float** in, float** out, int offset, int frames) {
    const bool result = EffectVoiceWithLatency::renderMix(in, out, offset, frames);
    // Inside a block, with the states the next wet block will use.
    if (!resting && current.state && getPosition() != 0 && effect()->peekGeneration() == current.generation) {
        current.state->workAhead();
        if (carried.state) carried.state->workAhead();
        for (Player& p : ringing)
            if (p.state) p.state->workAhead();
    }
    return result;
}

const ConvolverEffect::ImpulseSettings* ConvolverEffect::VoiceBase::getImpulse(int slot) const {
    return current.generation ? current.generation->impulses[slot & 1] : nullptr;
}

bool ConvolverEffect::VoiceBase::isSlotEmpty(int slot) const {
    return !current.generation || current.generation->emptySlots[slot & 1];
}

bool ConvolverEffect::VoiceBase::isConvolverActive(int k) const {
    return current.generation && current.generation->active[k & 3];
}

}  // namespace Vyk
