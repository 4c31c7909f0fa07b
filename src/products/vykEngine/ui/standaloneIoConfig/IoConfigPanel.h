#pragma once
// The modal panel of the audio and MIDI configuration: a close button and,
// when the companion host hands over its configuration, the MIDI input list,
// the sample-rate selector, the audio device list, the buffer-size slider
// and the tempo editor, all sharing the panel's copy of the configuration.
// The panel asks the host for the configuration itself when it is built, so
// its widgets always start from the host's current one. It is transient:
// the frame releases it when its close button takes it away.
//
// Threads: the UI context only.

#include "src/products/vykEngine/ui/standaloneIoConfig/IoConfigClassNames.h"
#include "vstguicontrols/controls/menu/namedPanel.h"

#include <picojson.h>

namespace Vyk {

class EngineVst;

class IoConfigPanel : public Corvane::Panel<ioConfigPanelClassName> {
public:
    IoConfigPanel(EngineVst* engine, const picojson::value& config);

    bool isTransient() const override { return true; }
    const picojson::value& getConfig() const { return config; }

private:
    picojson::value config;
};

}  // namespace Vyk
