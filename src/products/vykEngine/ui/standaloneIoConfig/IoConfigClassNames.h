#pragma once
// The skin prefixes of the audio and MIDI configuration under the companion
// standalone host: the opening button, the panel, its close button and its
// five widgets.

namespace Vyk {

extern const char ioPopupButtonClassName[];            // "ioPopupButton"
extern const char ioConfigCloseButton[];               // "ioConfigPanel.closeButton"
extern const char ioConfigPanelClassName[];            // "ioConfigPanel"
extern const char ioMidiInDevicesListClassName[];      // "ioConfigPanel.midiInDevicesList"
extern const char ioAudioSampleRateClassName[];        // "ioConfigPanel.sampleRate"
extern const char ioAudioDevicesListClassName[];       // "ioConfigPanel.audioDevicesList"
extern const char ioAudioTempoClassName[];             // "ioConfigPanel.tempo"
extern const char ioAudioBufferSizeSliderClassName[];  // "ioConfigPanel.bufferSize"

}  // namespace Vyk
