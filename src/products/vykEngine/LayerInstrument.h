#pragma once
// What a layer asks of the instrument it plays in. The instrument implements
// this face and hands it to each of its layers (VykLayer::setLayerInstrument)
// next to setCurrentInstrument; a layer without one plays on its own (bend
// range 0, no transpose, no other layers, no instrument-wide modulators, uids
// of program loads kept).
//
// Threads: the first five are called on the audio thread from inside a
// layer's note handling and voice starts, which the instrument reaches while
// it walks its layers; they take no lock and allocate nothing. updateUids
// and runBetweenBlocks run on the UI thread (runBetweenBlocks also on the
// audio thread, where it runs the work at once).

#include <cstdint>
#include <functional>

#include <picojson.h>

namespace Vyk {

class ModulatorsStack;
class VykLayer;

class LayerInstrument {
public:
    virtual ~LayerInstrument();

    // The pitch-bend range up and down, whole semitones.
    virtual int getPitchBendRangeUp() const = 0;
    virtual int getPitchBendRangeDown() const = 0;
    // The instrument's transpose in semitones (oscillator voices add it).
    virtual float getTranspose() const = 0;
    // The instrument's global modulators, whose playing voices a new layer
    // voice links to its module voices; null when there are none. The layer
    // takes the stack's lock while it walks it.
    virtual ModulatorsStack* getGlobalModulatorsStack() = 0;
    // Exclusive zones: every layer of the instrument other than `from` whose
    // exclusive zone equals `zone` fades out its playing voices
    // (VykLayer::fadeoutAllVoices()).
    virtual void fadeoutExclusiveZone(const VykLayer* from, std::uint32_t zone) = 0;
    // Gives every uid of a saved state a fresh one before it is merged into
    // the instrument (a program loaded into a running layer).
    virtual void updateUids(picojson::value& state) = 0;
    // Runs `work` where no block of the instrument runs beside it, and
    // returns once it has run: for an edit of what only the audio thread
    // touches while it renders (a layer's voice manager, the voices of a
    // module that goes). `work` must not allocate, lock or wait: it may run
    // on the audio thread. Here: at once.
    virtual void runBetweenBlocks(const std::function<void()>& work);
    // The number of the host block being rendered (counted by the audio
    // thread, read by it alone); 0 when the instrument does not count them.
    virtual std::uint64_t getHostBlock() const { return 0; }
};

}  // namespace Vyk
