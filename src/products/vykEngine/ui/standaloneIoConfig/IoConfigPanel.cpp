/*
 * Builds the panel in two stages: the close button first, then the widgets, which are added only
 * if the host replies with a configuration object. Without one the panel can still be closed and
 * keeps the configuration it was given.
 */
#include "src/products/vykEngine/ui/standaloneIoConfig/IoConfigPanel.h"

#include "src/products/vykEngine/ui/standaloneIoConfig/IoAudioBufferSizeSlider.h"
#include "src/products/vykEngine/ui/standaloneIoConfig/IoAudioDevicesList.h"
#include "src/products/vykEngine/ui/standaloneIoConfig/IoAudioSampleRateSelector.h"
#include "src/products/vykEngine/ui/standaloneIoConfig/IoConfigWidget.h"
#include "src/products/vykEngine/ui/standaloneIoConfig/IoMidiInDevicesList.h"
#include "src/products/vykEngine/ui/standaloneIoConfig/IoTempoEditor.h"
#include "vstguicontrols/controls/menu/closeModalPanelButton.h"

namespace Vyk {

IoConfigPanel::IoConfigPanel(EngineVst* engine, const picojson::value& given) : config(given) {
    addView(new Corvane::CloseModalPanelButton<ioConfigCloseButton>(nullptr, -1));
    picojson::value reply;
    if (!IoConfigWidget::askHost(engine, IoConfigWidget::kReadConfig, reply) || !reply.is<picojson::object>())
        return;
    // This has to come before the widgets are made: the slider and the selector read the
    // configuration in their constructors. They all keep the address of this member, so it must
    // not move while they live.
    config = reply;
    // In this order: the selector is in place when the device list looks
    // for it as it is attached.
    addView(new IoMidiInDevicesList(engine, &config));
    addView(new IoAudioSampleRateSelector(engine, &config));
    addView(new IoAudioDevicesList(engine, &config));
    addView(new ioAudioBufferSizeSlider(engine, &config));
    addView(new ioTempoEditor(engine, &config));
}

}  // namespace Vyk
