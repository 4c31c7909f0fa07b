/*
 * Moves voices between a pool and a playing set as notes arrive and blocks are rendered. noteOn()
 * takes a voice from the pool, or a stolen one, starts it and adds it to the set; renderMix()
 * walks the set, mixes the voices and returns the finished ones. Note-offs, bends and pedal moves
 * look for their voices in the set, matched by channel. A stop request just sets a flag, which the
 * next renderMix() acts on.
 */
#include "src/vstkit/IVoiceManager.h"

#include <cstring>

namespace Corvane {

IVoiceManager::IVoiceManager(int numOutputs, unsigned long capacity)
    : Observable<int>(0),
      numOutputs(numOutputs),
      playing(static_cast<int>(capacity)),
      pool(capacity) {}

IVoiceManager::~IVoiceManager() {
    for (int i = 0; i < playing.count(); ++i) {
        IVoice* voice = playing[i];
        voice->donePlaying();
        pool.put(voice);
    }
    playing.clear();
    publishCount();
}

void IVoiceManager::publishCount() {
    // Stored before the observers are told, so one that reads getPublishedPlayingVoices() from its
    // handler gets the new count.
    publishedPlaying.store(playing.count(), std::memory_order_release);
    setObservedValue(playing.count());
    notifyObservers();
}

bool IVoiceManager::render(float** inputs, float** outputs, int offset, int frames) {
    if (outputs && frames > 0) {
        for (int ch = 0; ch < numOutputs; ++ch)
            if (outputs[ch]) std::memset(outputs[ch] + offset, 0, sizeof(float) * static_cast<std::size_t>(frames));
    }
    return renderMix(inputs, outputs, offset, frames);
}

bool IVoiceManager::renderMix(float** inputs, float** outputs, int offset, int frames) {
    const int before = playing.count();
    int voiceOutputs = 0;
    int i = 0;
    while (i < playing.count()) {
        IVoice* voice = playing[i];
        voiceOutputs = voice->getNumOutputs();
        // A stop request is tested first, so such a voice is retired without adding another
        // sample.
        if (voice->stopRequested || !voice->renderMix(inputs, outputs, offset, frames)) {
            voiceDonePlaying(voice);
            // The next voice moves up to this position and is rendered next.
            leavePlaying(voice, i);
            continue;
        }
        ++i;
    }
    if (playing.count() != before) publishCount();

    // The count comes from the last voice visited, so the voices of one manager need equal output
    // counts. With 2 voice outputs and 4 here, channel 2 copies channel 0 and channel 3 copies
    // channel 1. With no voice visited it is 0 and the copy is skipped, which also keeps the
    // modulo from dividing by zero.
    if (outputs && frames > 0 && voiceOutputs > 0 && voiceOutputs < numOutputs) {
        for (int ch = voiceOutputs; ch < numOutputs; ++ch) {
            const float* from = outputs[ch % voiceOutputs];
            float* to = outputs[ch];
            if (from && to)
                std::memcpy(to + offset, from + offset, sizeof(float) * static_cast<std::size_t>(frames));
        }
    }
    return playing.count() > 0;
}

IVoice* IVoiceManager::stealVoice(unsigned char, unsigned char, unsigned char) { return nullptr; }

int IVoiceManager::thresholdForStealingImmediately() const { return -1; }

int IVoiceManager::voicesUsageAlertThreshold() const { return static_cast<int>(pool.capacity() / 2); }

void IVoiceManager::voicesUsageAlert() {}

void IVoiceManager::currentProgramChanged() {
    for (int i = 0; i < playing.count(); ++i) playing[i]->currentProgramChanged();
    for (std::size_t i = 0; i < pool.freeCount(); ++i)
        if (IVoice* voice = pool.at(i)) voice->currentProgramChanged();
}

void IVoiceManager::handleParameterChange(int index, float value) {
    for (int i = 0; i < playing.count(); ++i) playing[i]->handleParameterChange(index, value);
}

IVoice* IVoiceManager::noteOn(unsigned char note, char velocity, unsigned char channel, IVoice* parentVoice) {
    const signed char v = static_cast<signed char>(velocity);
    IVoice* voice = pool.get();
    if (!voice) voice = stealVoice(note, static_cast<unsigned char>(v), channel);
    if (!voice) return nullptr;

    // The manager is set first because started() and noteOff() take their stamps from it.
    // started() comes before the note, since it clears a stop request left from the voice's last
    // use.
    voice->manager = this;
    voice->parentVoice = parentVoice;
    voice->started();
    // Velocity 100 starts a held note; -64 starts a released one with release velocity 64. The
    // negation is done in int, so -128 gives 128 rather than overflowing.
    if (v > 0)
        voice->noteOn(static_cast<char>(channel), note, static_cast<unsigned char>(v));
    else
        voice->noteOff(static_cast<char>(channel), note, static_cast<unsigned char>(-static_cast<int>(v)));
    addToPlayingVoices(voice);
    return voice;
}

void IVoiceManager::addToPlayingVoices(IVoice* voice) {
    if (!voice) return;
    voice->manager = this;
    // A stolen voice is playing already: the voices playing besides it are
    // what the usage check counts, so a steal that made room for its note
    // fades out no second voice.
    const bool stolen = playing.indexOf(voice) >= 0;
    // With a capacity of 16 the base threshold is 8: a new voice joining 8 others raises the
    // alert, while a stolen one among 8 counts 7 and does not.
    if (playing.count() - (stolen ? 1 : 0) >= voicesUsageAlertThreshold()) voicesUsageAlert();
    if (!stolen) playing.add(voice);
    publishCount();
}

void IVoiceManager::noteOff(unsigned char note, unsigned char velocity, unsigned char channel) {
    if (isSustainPedalDown(channel)) {
        // Only a note still on waits for the pedal: one already released (by
        // all notes off, say) must not be released a second time when the
        // pedal goes up.
        for (int i = 0; i < playing.count(); ++i) {
            IVoice* voice = playing[i];
            // Velocity 0 is kept as 1, because 0 in this field means that no note-off waits.
            if (voice->noteIsOn && onChannel(voice, channel) && voice->note == note)
                voice->sustainedNoteOffVelocity = velocity ? velocity : 1;
        }
        return;
    }
    for (int i = 0; i < playing.count(); ++i) {
        IVoice* voice = playing[i];
        if (voice->noteIsOn && onChannel(voice, channel) && voice->note == note)
            voice->noteOff(static_cast<char>(channel), note, velocity);
    }
}

// Takes no notice of the pedal. IVoice::noteOff also clears a held-back velocity, so raising the
// pedal later does not release these voices again.
void IVoiceManager::allNotesOff(unsigned char channel) {
    for (int i = 0; i < playing.count(); ++i) {
        IVoice* voice = playing[i];
        if (channel == kAllChannels)
            voice->noteOff(-1, voice->note, 127);
        else if (onChannel(voice, channel))
            voice->noteOff(static_cast<char>(channel), voice->note, 127);
    }
}

void IVoiceManager::bend(char channel, float value) {
    for (int i = 0; i < playing.count(); ++i) {
        IVoice* voice = playing[i];
        if (voice->channel == static_cast<std::int8_t>(channel)) voice->bend(channel, value);
    }
}

void IVoiceManager::sustainPedal(char channel, bool down) {
    // A negative channel turns into a large one, -1 into 255, and is refused before it can index
    // the array.
    const int ch = static_cast<unsigned char>(channel);
    if (ch >= kNumChannels || sustain[ch] == down) return;
    sustain[ch] = down;
    if (down) return;
    for (int i = 0; i < playing.count(); ++i) {
        IVoice* voice = playing[i];
        const unsigned char held = voice->sustainedNoteOffVelocity;
        if (held && onChannel(voice, static_cast<unsigned char>(ch))) voice->noteOff(channel, voice->note, held);
    }
}

void IVoiceManager::shutup(bool) {
    for (int i = 0; i < playing.count(); ++i) playing[i]->stopRequested = true;
}

void IVoiceManager::voiceDonePlaying(IVoice* voice) {
    voice->donePlaying();
    pool.put(voice);
}

void IVoiceManager::putVoiceToPool(IVoice* voice) {
    if (playing.indexOf(voice) < 0) return;
    voice->donePlaying();
    pool.put(voice);
    leavePlaying(voice, playing.indexOf(voice));
    publishCount();
}

// The position is a hint: donePlaying() calls the parent voice, which may itself have changed the
// set since the position was taken, so the slot is checked before use.
void IVoiceManager::leavePlaying(IVoice* voice, int position) {
    if (playing[position] != voice)
        position = playing.indexOf(voice);
    playing.removeKeepingOrder(position);
}

void IVoiceManager::releaseAllPlayingVoices(bool immediately) {
    if (!immediately) {
        for (int i = 0; i < playing.count(); ++i) playing[i]->stopRequested = true;
        return;
    }
    for (int i = 0; i < playing.count(); ++i) {
        IVoice* voice = playing[i];
        voice->donePlaying();
        pool.put(voice);
    }
    playing.clear();
    publishCount();
}

IVoice* IVoiceManager::getPlayingVoice(std::size_t index) {
    return index < static_cast<std::size_t>(playing.count()) ? playing[static_cast<int>(index)] : nullptr;
}

const IVoice* IVoiceManager::getPlayingVoice(std::size_t index) const {
    return index < static_cast<std::size_t>(playing.count()) ? playing[static_cast<int>(index)] : nullptr;
}

// The set keeps the order of joining, and a stolen voice stays at its old place, so this need not
// be the voice started last.
IVoice* IVoiceManager::getLastPlayingVoice() {
    return playing.count() > 0 ? playing[playing.count() - 1] : nullptr;
}

}  // namespace Corvane
