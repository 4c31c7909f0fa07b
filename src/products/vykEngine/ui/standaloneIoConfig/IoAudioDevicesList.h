#pragma once
// The audio output device of the companion host, with its channel pair: a
// text box that shows it ("Out", or "Out (3/4)" for a later pair of a device
// with more than two outputs) and opens a menu of the host's devices and
// channel pairs on a left click. Choosing an entry tells the panel's
// sample-rate selector the rates of that device, then stores the device's
// "id" as "audioOut" and the pair's first channel as "firstChannel".
//
// A device is offered only when it is an object with a text "name" and an
// integer "id"; its "sr" rates count only where they are integers; "nout"
// (2 when absent) gives at most kMaxChannelPairs pairs. Devices that are not
// offered keep their positions: an entry's value is the device's position in
// the host's reply.
//
// Threads: the UI context only.

#include "src/products/vykEngine/ui/standaloneIoConfig/IoConfigClassNames.h"
#include "src/products/vykEngine/ui/standaloneIoConfig/IoConfigWidget.h"
#include "vstguicontrols/controls/editableText.h"
#include "vstguicontrols/controls/menu/widgetWithMenu.h"

#include <Poco/Tuple.h>

namespace Vyk {

class IoAudioSampleRateSelector;

class IoAudioDevicesList
    : public Corvane::WidgetWithMenu<Corvane::TextVectorBox<ioAudioDevicesListClassName>, Poco::Tuple<int, int>,
                                     Corvane::TreeStructureWithData<Poco::Tuple<int, int>>>,
      public IoConfigWidget {
public:
    using Entry = Poco::Tuple<int, int>;  // position in the reply, first channel
    using Tree = Corvane::TreeStructureWithData<Entry>;
    static const char* const kNoDeviceText;  // "Select Audio device"
    // The most channel pairs one device offers.
    static constexpr int kMaxChannelPairs = 32;

    IoAudioDevicesList(EngineVst* engine, picojson::value* config);

    // Asks the host ("vyk3") into the device list; without an answer the list
    // keeps its value.
    void getDevicesList();
    const picojson::value& getDevices() const { return devices; }
    // "audioOut" when it holds an integer, else -1.
    int getCurrentDevice() const;
    // "firstChannel" when it holds an integer, else 0.
    int getCurrentFirstChannel() const;

    // Shows the configured device and hands its rates to the selector.
    bool attached(VSTGUI::CView* parent) override;
    void fillMenuData(Tree& tree) override;
    int getSelectedEntryIndex(const Tree& tree) const override;
    void handleMenuSelection(const Entry& value, const std::string& text) override;

    // The name and id of an offered device.
    static bool readDevice(const picojson::value& device, std::string& name, int& id);
    // The number of outputs (2 when "nout" is absent or no integer).
    static int64_t outputsOf(const picojson::value& device);

private:
    IoAudioSampleRateSelector* findSelector();

    picojson::value devices;
};

}  // namespace Vyk
