/*
 * Defines the strings that serve as template arguments for the panel's views; the include must
 * stay, because without its extern declarations these const arrays would have internal linkage and
 * other files could not link to them.
 */
#include "src/products/vykEngine/ui/standaloneIoConfig/IoConfigClassNames.h"

namespace Vyk {

const char ioPopupButtonClassName[] = "ioPopupButton";
const char ioConfigCloseButton[] = "ioConfigPanel.closeButton";
const char ioConfigPanelClassName[] = "ioConfigPanel";
const char ioMidiInDevicesListClassName[] = "ioConfigPanel.midiInDevicesList";
const char ioAudioSampleRateClassName[] = "ioConfigPanel.sampleRate";
const char ioAudioDevicesListClassName[] = "ioConfigPanel.audioDevicesList";
const char ioAudioTempoClassName[] = "ioConfigPanel.tempo";
const char ioAudioBufferSizeSliderClassName[] = "ioConfigPanel.bufferSize";

}  // namespace Vyk
