#pragma once
// The script classes of the instrument's own editor items.

struct duk_hthread;
typedef struct duk_hthread duk_context;

namespace Vyk {

// Registers the instrument's item classes with a heap, each with its panel
// item base, in this order: "VuLed", "VuMeter", "Keyboard", "Pad",
// "Modwheel", "Pitchwheel", "Waveform", "XYPad", "MidiInputLed",
// "MidiLearnButton". Throws DukglueError when the heap refuses one.
void registerScriptsForCustomFrontEndItems(duk_context* heap);

}  // namespace Vyk
