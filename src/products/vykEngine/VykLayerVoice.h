#pragma once
// The voices that host module voices.
//
// MacroVoiceBase holds, for one sounding note, one voice of every
// oscillator, per-voice effect and per-voice modulator of its owner's stacks
// (the module voices stay in their modules' pools; the lists only refer to
// them), builds the modulation links among them at the start, and gives them
// back when the note ends. MacroVoice<T> joins it to a module voice class T.
//
// Vyk::Voice is the layer voice: one per sounding note of a layer, from the
// layer's pool of 96 (VykLayer::LayerVoiceManager). At note-on it also
// starts one voice of the layer's global oscillator parameters (before any
// other), finds the voice of the layer's main envelope, fades the other
// layers of its exclusive zone and applies the layer's parameters. It
// renders its module voices through a 128-frame internal buffer (oscillators
// add, then the effects process in place), multiplies the result by the main
// envelope (interpolated across each chunk) and its own fade, and adds it
// into the layer's output. It ends when its fade-out ends or when no
// oscillator voice is left; after note-off, once the envelope is at 1e-5 or
// less, it fades out over 100 ms. Its oscillator voices read the layer's
// global tuning, bend and the instrument's transpose through it
// (VykOsc::ParentVoice).
//
// Everything here runs on the audio thread (starting module voices walks
// each stack, linking the layer-wide and the instrument's modulator stacks,
// as published, without a lock); a module that leaves its stack has its
// voices taken out of these lists between two blocks (VykLayer::removeModule).
// Nothing allocates except the modulation links of a note start, from their
// pool; the three lists keep their capacity.

#include "src/products/vykEngine/VykLayer.h"
#include "src/products/vykEngine/VykModulator.h"
#include "src/products/vykEngine/VykOsc.h"
#include "src/products/vykEngine/VykPlugin.h"
#include "src/vstkit/InternalPluginRack.h"
#include "src/vstkit/VoiceManager.h"

#include <string>
#include <vector>

namespace Vyk {

class VykEffect;

class MacroVoiceBase {
public:
    static constexpr int kBufferFrames = 128;
    // Room kept in each list, so that starting voices does not allocate.
    static constexpr std::size_t kListCapacity = 64;

    using OscRack = Corvane::InternalPluginRack<VykOsc>;
    using EffectRack = Corvane::InternalPluginRack<VykEffect>;
    using ModulatorRack = Corvane::InternalPluginRack<VykModulator>;

    MacroVoiceBase();
    virtual ~MacroVoiceBase();
    MacroVoiceBase(const MacroVoiceBase&) = delete;
    MacroVoiceBase& operator=(const MacroVoiceBase&) = delete;

    // --- Virtual operations, in slot order ------------------------------------------

    // The layer the voice plays in (the owning module's layer for other
    // hosts), or null.
    virtual VykLayer* getLayer() = 0;
    // The racks whose modules get a voice per note; none here.
    virtual EffectRack* getFiltersStack();
    virtual OscRack* getOscStack();
    virtual ModulatorRack* getModulatorsStack();
    // Modulator, oscillator and effect voices are started (bypassed modules
    // without a feedback host are skipped), linked, and told readyToPlay.
    virtual void startVoices(char channel, unsigned char note, unsigned char velocity,
                             Corvane::IVoice* parentVoice);
    // Oscillator voices get the note-off; release-triggered oscillators start
    // a voice (velocity negated) unless dontTryToStartOscVoicesOnNoteOff();
    // modulator voices get the note-off.
    virtual void stopVoices(char channel, unsigned char note, unsigned char velocity,
                            Corvane::IVoice* parentVoice);
    // Links deleted; every module voice forgets its parent and goes back to
    // its pool; the lists are emptied.
    virtual void releaseVoices();
    // Every module voice drops its incoming links.
    virtual void deleteModulationLinks();
    // Each modulator voice (own, then the layer-wide and the instrument's
    // playing ones) links to this voice's module voices by its links rows;
    // then every voice applies its modulations.
    virtual void createModulationLinks();
    virtual bool dontTryToStartOscVoicesOnNoteOff();
    // The module voice of this voice whose module has the uid: modulator,
    // then oscillator, then effect voices, then inside effect voices that
    // are macro voices themselves.
    virtual VykPlugin::VykVoice* findInternalVoiceByUID(const std::string& uid);

    // --- Other operations ------------------------------------------------------------------

    // The links of one modulator voice, row by row, to this voice's module
    // voices (rows aimed elsewhere make no link).
    void createLinksOf(VykModulator::ModulatorVoice& source);
    // Clears n frames of the buffer, adds every oscillator voice (retiring
    // those that ended), then every effect voice processes it in place.
    void renderVoicesToInternalBuffer(int frames);
    // The same for two voices at once: both voices' oscillators, then their
    // effect voices; where both lists hold a voice of the same module at
    // the same place, the two go through renderMixTogether. Each buffer
    // ends as renderVoicesToInternalBuffer would leave it.
    static void renderVoicesToInternalBuffers(MacroVoiceBase& first, MacroVoiceBase& second, int frames);
    // The same for four voices: oscillators two and two, then effect by
    // effect four of one module at once through renderMixFour where the
    // class can, else two and two.
    static void renderVoicesToInternalBuffers(MacroVoiceBase* const voices[4], int frames);
    // The same for eight voices: oscillators four and four, then effect by
    // effect eight of one module at once through renderMixEight where the
    // class can, else four and four.
    static void renderEightVoicesToInternalBuffers(MacroVoiceBase* const voices[8], int frames);
    // The effect voices of two voices (pairs of one module at the same
    // place through renderMixTogether), and one such place.
    static void renderFilterVoicesOfInternalBuffers(MacroVoiceBase& first, MacroVoiceBase& second, int frames);
    static void renderFilterVoicesAt(MacroVoiceBase& first, MacroVoiceBase& second, std::size_t i, int frames);
    // The effect voices of four voices, and one such place (four of one
    // module through renderMixFour where the class can, else two and two).
    static void renderFilterVoicesOfInternalBuffers(MacroVoiceBase* const voices[4], int frames);
    static void renderFilterVoicesAt(MacroVoiceBase* const voices[4], std::size_t i, int frames);
    // The child leaves the three lists (the others keep their order).
    void forgetChildVoice(Corvane::IVoice* child);

    // Where the next renders build the voice's sound: two buffers of
    // kBufferFrames floats (its own unless given others). The sound lives
    // there only from a chunk's render to its mix, so voices rendered one
    // group after another can share a few buffers, which then stay in the
    // cache instead of two of their own per voice.
    void useInternalBuffers(float* left, float* right) {
        internalBuffer[0] = left;
        internalBuffer[1] = right;
    }

    const std::vector<VykPlugin::VykVoice*>& getOscVoices() const { return oscVoices; }
    const std::vector<VykPlugin::VykVoice*>& getFilterVoices() const { return filterVoices; }
    const std::vector<VykModulator::ModulatorVoice*>& getModulatorVoices() const { return modulatorVoices; }

protected:
    // The two halves of renderVoicesToInternalBuffer.
    void renderOscVoicesToInternalBuffer(int frames);
    // The first half for two voices at once: where both lists hold voices
    // of the same modules in the same order, each pair goes
    // through renderMixTogether. Each buffer ends as
    // renderOscVoicesToInternalBuffer would leave it.
    static void renderOscVoicesToInternalBuffers(MacroVoiceBase& first, MacroVoiceBase& second, int frames);
    // The same for four voices: four of one module at a place through
    // renderMixFour where the class can, else two and two.
    static void renderOscVoicesToInternalBuffers(MacroVoiceBase* const voices[4], int frames);
    // Place i of two voices' oscillator lists (together, or each alone);
    // true when one of them ended (its place is then empty, to be dropped).
    static bool renderOscPairAt(MacroVoiceBase& first, MacroVoiceBase& second, std::size_t i, int frames);
    void dropEndedOscVoices();
    void clearInternalBuffer(int frames);
    void renderFilterVoicesOfInternalBuffer(int frames);

    float internalBufferLeft[kBufferFrames];
    float internalBufferRight[kBufferFrames];
    // The buffers in use: the two above, or those useInternalBuffers gave.
    float* internalBuffer[2];
    std::vector<VykPlugin::VykVoice*> oscVoices;
    std::vector<VykPlugin::VykVoice*> filterVoices;
    std::vector<VykModulator::ModulatorVoice*> modulatorVoices;
};

// A module voice of class T that hosts module voices.
template <class T>
class MacroVoice : public T, public MacroVoiceBase {
public:
    explicit MacroVoice(Corvane::InternalSynth* module) : T(module) {}
    // Frees the lists only (the module voices belong to their pools); the
    // parent, if any, hears of the deletion.
    ~MacroVoice() override;

    // The voice's own incoming links, then those of its module voices.
    void deleteAllModulationLinks() override;
    // Links go, the parent is told, the module voice ends, then the module
    // voices go back to their pools.
    void donePlaying() override;
    // To every oscillator voice.
    void bendChanged(float bend) override;
    int getNumOutputs() const override { return 2; }
    // The voice records the note, then startVoices.
    void noteOn(char channel, unsigned char note, unsigned char velocity) override;
    // Released with a new stamp, then stopVoices.
    void noteOff(char channel, unsigned char note, unsigned char velocity) override;
    // To every oscillator voice.
    void bend(char channel, float value) override;
    void childVoiceDeleted(Corvane::IVoice* child) override;
    void childVoiceDonePlaying(Corvane::IVoice* child) override;
};

// The layer voice.
class Voice : public MacroVoice<VykPlugin::VykVoice>, public VykOsc::ParentVoice {
public:
    explicit Voice(Corvane::InternalSynth* layer);
    ~Voice() override;

    int getNumOutputs() const override { return 2; }
    void noteOn(char channel, unsigned char note, unsigned char velocity) override;
    void noteOff(char channel, unsigned char note, unsigned char velocity) override;
    void bend(char channel, float value) override;
    bool renderMix(float** inputs, float** outputs, int offset, int frames) override;
    // The record and its lists (stages 0 and 1), the module voices'
    // records (2), then the module voices' own stages from their stage 1 on
    // (3 and later: an oscillator's as its class says, a modulator's and an
    // effect's the base's), so that all of it is asked for in
    // kPrefetchStages.
    void prefetchForRender(int frames, int stage) const override;
    static constexpr int kPrefetchStages = 6;
    // What prefetchForRender asks for of every module voice's record (an
    // oscillator's later stages then say what it plays from).
    static constexpr std::size_t kModuleVoiceRecordBytes = 384;
    // Its own modulations; the next chunk mixed is the first after a tick.
    void krateProcessing() override;
    // Both voices' renderMix in one pass (their module voices can then work
    // side by side), the first's samples added before the second's;
    // `firstAlive`/`secondAlive` get what each renderMix would answer.
    static void renderMixPair(Voice& first, Voice& second, float** outputs, int offset, int frames,
                              bool& firstAlive, bool& secondAlive);
    // The same for four voices (renderMixPair for two pairs in turn, in one
    // pass): alive[k] gets what voices[k]'s renderMix would answer.
    static void renderMixQuad(Voice* const voices[4], float** outputs, int offset, int frames, bool alive[4]);
    // The same for eight voices (two quads in turn, in one pass): their
    // oscillators four and four, then effect by effect eight of one module
    // at once where the class can.
    static void renderMixOctet(Voice* const voices[8], float** outputs, int offset, int frames, bool alive[8]);

private:
    // renderMixQuad's and renderMixOctet's road for `count` (4 or 8) voices.
    static void renderMixGroup(Voice* const voices[], int count, float** outputs, int offset, int frames, bool alive[]);

public:
    // The layer's flag.
    bool dontTryToStartOscVoicesOnNoteOff() override;
    // The global oscillator parameters' voice first.
    VykPlugin::VykVoice* findInternalVoiceByUID(const std::string& uid) override;
    // The global oscillator parameters' voice first, then the module voices.
    void startVoices(char channel, unsigned char note, unsigned char velocity,
                     Corvane::IVoice* parentVoice) override;
    // The module voices, then the global voice's note-off.
    void stopVoices(char channel, unsigned char note, unsigned char velocity,
                    Corvane::IVoice* parentVoice) override;
    void releaseVoices() override;
    void deleteModulationLinks() override;
    // The module voices' links, then the global voice's modulations.
    void createModulationLinks() override;
    VykLayer* getLayer() override;
    EffectRack* getFiltersStack() override;
    OscRack* getOscStack() override;
    ModulatorRack* getModulatorsStack() override;
    // No oscillator voice: yes. Key held: no. Otherwise both smoothed
    // levels below (note / 127 + 0.5) x 0.001.
    bool canBeFadedImmediately() const override;
    // Only "Bypass".
    void handleParameterChange(int index, float value) override;
    void childVoiceDeleted(Corvane::IVoice* child) override;
    void childVoiceDonePlaying(Corvane::IVoice* child) override;

    // --- The oscillators' view of the layer ------------------------------------------

    // (2 g5 - 1) x transpose range, 2 g6 - 1, (2 g7 - 1) x pitch-shift range,
    // g_i the global voice's modulated parameters (0.5 without one).
    float getGlobalTransposeSemitones() const override;
    float getGlobalFinetuneSemitones() const override;
    float getGlobalPitchShiftSemitones() const override;
    float getLayerBend() const override;
    float getInstrumentTransposeSemitones() const override;
    // Every oscillator voice retunes (fine tune; pitch shift).
    void notifyGlobalOscTransposeChanged(float value);
    void notifyGlobalOscFineTuneChanged(float value);
    void notifyGlobalOscPitchShiftChanged(float value);

    // Sounding when all sound off came (LayerVoiceManager::markOutgoing).
    bool isOnOutgoingRoad() const { return onOutgoingRoad; }
    VykPlugin::VykVoice* getGlobalOscVoice() const { return globalOscVoice; }
    VykModulator::ModulatorVoice* getMainEnvelopeVoice() const { return mainEnvelopeVoice; }
    float getLevelLeft() const { return levelLeft; }
    float getLevelRight() const { return levelRight; }

private:
    VykLayer* layer() const;
    float globalValue(int index) const;
    // Adds the n frames of the internal buffer, faded and enveloped, to the
    // outputs and follows their levels; false when the voice has ended.
    bool mixInternalBuffer(float* left, float* right, int n);
    // The main envelope's gain at the last sample mixed.
    float envelopeGainReached() const;
    // At the first chunk after a control tick: true when the voice has no
    // oscillator voice left (it ends); starts the last fade of a released
    // voice whose envelope has fallen silent.
    bool endsBeforeChunk();

    friend class VykLayer::LayerVoiceManager;
    // The answer of the voice's last render, kept by the layer's voice
    // manager between rendering and retiring.
    bool aliveAfterRender = true;
    // Sounding when all sound off came: the voice plays on the layer's
    // outgoing road (LayerVoiceManager::renderOutgoing), not its own.
    bool onOutgoingRoad = false;

    VykPlugin::VykVoice* globalOscVoice = nullptr;
    VykModulator::ModulatorVoice* mainEnvelopeVoice = nullptr;
    // The line the main envelope's gain follows towards the envelope's
    // latest value: from previousEnvelope (the gain when that value came)
    // by envelopeStep per sample, over envelopeRampLength samples, of which
    // envelopeRampDone are mixed.
    float previousEnvelope = 0.0f;
    float envelopeTarget = 0.0f;
    float envelopeStep = 0.0f;
    int envelopeRampLength = 0;
    int envelopeRampDone = 0;
    // A control tick (or the note's start) came since the last chunk mixed.
    bool atControlTick = true;
    float levelLeft = 1.0f;
    float levelRight = 1.0f;
};

// The layer's voice manager: 96 layer voices, the layer's polyphony, and
// immediate stealing of quiet released voices from 16 playing voices on.
class VykLayer::LayerVoiceManager : public Corvane::VoiceManagerWithMonoMode<Voice> {
public:
    // `layer`: the layer it plays (its instrument counts the host blocks).
    LayerVoiceManager(int numOutputs, unsigned long capacity, const VykLayer* layer);
    int thresholdForStealingImmediately() const override;  // 16
    // As the base; the voice it starts plays on the layer's road.
    Corvane::IVoice* noteOn(unsigned char note, char velocity, unsigned char channel,
                            Corvane::IVoice* parentVoice) override;
    // All sound off: every playing voice (each fading out as the layer
    // told it) goes on as an outgoing voice: render() leaves it out,
    // renderOutgoing() renders it and only those.
    void markOutgoing();
    bool hasOutgoing() const;
    // As render(), over the outgoing voices only.
    void renderOutgoing(float** inputs, float** outputs, int offset, int frames);
    // Every outgoing voice still playing ends (back to the pool).
    void endOutgoing();
    // As the base, but the playing voices render eight at a time
    // (positions 0 to 7, 8 to 15, ...) through Voice::renderMixOctet, four
    // of those left over through Voice::renderMixQuad, the rest two at a
    // time through Voice::renderMixPair; then the ended
    // ones retire in the base's order, so the playing set ends as the
    // base leaves it.
    bool renderMix(float** inputs, float** outputs, int offset, int frames) override;
    // Every playing voice asks the caches for what its next render of
    // `frames` frames reads (Voice::prefetchForRender), stage by stage for
    // all voices at once, before the first renders; the control tick does
    // so too, as it is the first in a host block to reach the module
    // voices. Changes nothing.
    void prefetchVoices(int frames) const;
    // The same, but once in a host block (as the layer's instrument counts
    // them) and at most once in kChunkFrames frames rendered: the caches the
    // time between host blocks emptied are filled once, at the block's
    // first control tick or render; later in the block the records are
    // near, each player asks for its own next frames, and between small
    // blocks little is lost.
    void prefetchVoicesOnce(int frames);

private:
    const VykLayer* layer;
    // The host block of the last pass (0: the instrument does not count).
    std::uint64_t prefetchedBlock = 0;
    int framesSincePrefetch = VykLayer::kChunkFrames;
    // Set while renderOutgoing renders.
    bool outgoingPass = false;
    // The internal buffers of the (at most eight) voices rendered together,
    // shared by every group in turn.
    alignas(64) float scratch[8][2][Voice::kBufferFrames] = {};
};

// --- MacroVoice ---------------------------------------------------------------------------

template <class T>
MacroVoice<T>::~MacroVoice() {
    if (this->parentVoice) {
        Corvane::IVoice* parent = this->parentVoice;
        this->parentVoice = nullptr;
        parent->childVoiceDeleted(this);
    }
}

template <class T>
void MacroVoice<T>::deleteAllModulationLinks() {
    T::deleteAllModulationLinks();
    deleteModulationLinks();
}

template <class T>
void MacroVoice<T>::donePlaying() {
    deleteAllModulationLinks();
    T::donePlaying();
    releaseVoices();
}

template <class T>
void MacroVoice<T>::bendChanged(float bend) {
    for (VykPlugin::VykVoice* voice : oscVoices) voice->bendChanged(bend);
}

template <class T>
void MacroVoice<T>::noteOn(char channel, unsigned char note, unsigned char velocity) {
    T::noteOn(channel, note, velocity);
    startVoices(channel, note, velocity, this);
}

template <class T>
void MacroVoice<T>::noteOff(char channel, unsigned char note, unsigned char velocity) {
    T::noteOff(channel, note, velocity);
    this->sustainedNoteOffVelocity = 0;
    stopVoices(channel, note, velocity, this);
}

template <class T>
void MacroVoice<T>::bend(char channel, float value) {
    for (VykPlugin::VykVoice* voice : oscVoices) voice->bend(channel, value);
}

template <class T>
void MacroVoice<T>::childVoiceDeleted(Corvane::IVoice* child) {
    T::childVoiceDeleted(child);
    forgetChildVoice(child);
}

template <class T>
void MacroVoice<T>::childVoiceDonePlaying(Corvane::IVoice* child) {
    T::childVoiceDonePlaying(child);
    forgetChildVoice(child);
}

}  // namespace Vyk
