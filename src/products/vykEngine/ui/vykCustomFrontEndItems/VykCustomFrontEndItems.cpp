/*
 * Makes the engine's item classes available to scripts by letting each add its constructor and
 * members to one heap. It has to run before a script on that heap creates such an item, for
 * instance with "new XYPad". A new item class needs its own call here, or scripts cannot construct
 * it.
 */
#include "src/products/vykEngine/ui/vykCustomFrontEndItems/VykCustomFrontEndItems.h"

#include "src/products/vykEngine/ui/vykCustomFrontEndItems/CustomChannelVuLed.h"
#include "src/products/vykEngine/ui/vykCustomFrontEndItems/CustomChannelVuMeter.h"
#include "src/products/vykEngine/ui/vykCustomFrontEndItems/CustomMidiInputLed.h"
#include "src/products/vykEngine/ui/vykCustomFrontEndItems/CustomXYPad.h"
#include "src/products/vykEngine/ui/mainKeyboard/CustomKeyboard.h"
#include "src/products/vykEngine/ui/vykCustomFrontEndItems/CustomPad.h"
#include "src/products/vykEngine/ui/vykCustomFrontEndItems/CustomWheels.h"
#include "src/products/vykEngine/ui/vykCustomFrontEndItems/CustomMidiLearnButton.h"
#include "src/products/vykEngine/ui/vykCustomFrontEndItems/CustomWaveformDisplayer.h"

namespace Vyk {

void registerScriptsForCustomFrontEndItems(duk_context* heap) {
    // Each item class joins here, in the order above, as it is built.
    CustomChannelVuLed::registerScripts(heap);
    CustomChannelVuMeter::registerScripts(heap);
    CustomKeyboard::registerScripts(heap);
    CustomPad::registerScripts(heap);
    // Both wheels come from CustomWheels.h but are separate script classes, so each needs its own
    // call.
    CustomModWheel::registerScripts(heap);
    CustomPitchWheel::registerScripts(heap);
    CustomWaveformDisplayer::registerScripts(heap);
    CustomXYPad::registerScripts(heap);
    CustomMidiInputLed::registerScripts(heap);
    CustomMidiLearnButton::registerScripts(heap);
}

}  // namespace Vyk
