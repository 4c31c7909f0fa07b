/*
 * Creates a real VstPlugin without a host application and lets a test play the host's part: sample
 * rate, block size, tempo, oversampling, callback and offline flag. Construction, destruction and
 * most setters hold a UIContext guard while they touch the plug-in; the callback and offline
 * setters write straight to its fields. All instances share one pair of descriptions.
 */
#include "support/TestPluginHost.h"

#include "platform/vstgui/uicontext.h"
#include "src/vstkit/ParametersDescription.h"
#include "src/vstkit/PluginDescription.h"
#include "src/vstkit/VstPlugin.h"
#include "support/RecordingAlertSink.h"

namespace TestSupport {

namespace {

// Two outputs, MIDI out, no oversampling by default.
const char* const kDescription =
    "{\"vstid\":\"TsPh\",\"name\":\"Test Host Plug-in\",\"vendorName\":\"Plumrose Tests\","
    "\"productName\":\"Test Host Plug-in\",\"numOutputs\":2}";

}  // namespace

// Derives from VstPlugin to reach audioMaster and renderingOffline, which the host sets through
// these two methods.
class TestPluginHost::Plugin : public Corvane::VstPlugin {
public:
    explicit Plugin(Corvane::JsonPluginDescription* description, Corvane::JsonParametersDescription* parameters)
        : VstPlugin(nullptr, nullptr, description, parameters, nullptr) {}
    void setHost(audioMasterCallback callback) { audioMaster = callback; }
    void setOffline(bool offline) { renderingOffline.store(offline); }
};

namespace {

struct Descriptions {
    Corvane::JsonPluginDescription description{kDescription};
    Corvane::JsonParametersDescription parameters;
};

// Made on first use and never deleted, so the descriptions outlive every plug-in that points to
// them, even one destroyed during program exit.
Descriptions& descriptions() {
    static Descriptions* d = new Descriptions();
    return *d;
}

}  // namespace

TestPluginHost::TestPluginHost(float hostSampleRate, unsigned int hostBlockSize) {
    VSTGUI::UIContext::Guard ui;
    // There is no installation behind this plug-in: its missing configuration
    // is expected and not worth an alert.
    ScopedAlertRecorder quiet;
    _plugin.reset(new Plugin(&descriptions().description, &descriptions().parameters));
    _plugin->setSampleRate(hostSampleRate);
    _plugin->setBlockSize(static_cast<VstInt32>(hostBlockSize));
}

TestPluginHost::~TestPluginHost() {
    VSTGUI::UIContext::Guard ui;
    // Reset by hand while the guard is held; left to the member's own destructor, the plug-in
    // would go after ui had been released.
    _plugin.reset();
}

Corvane::LocalEvents* TestPluginHost::hub() const { return _plugin->getEvents(); }

Corvane::VstPlugin* TestPluginHost::plugin() const { return _plugin.get(); }

void TestPluginHost::setSampleRate(float hostRate) {
    VSTGUI::UIContext::Guard ui;
    _plugin->setSampleRate(hostRate);
}

void TestPluginHost::setBlockSize(unsigned int hostFrames) {
    VSTGUI::UIContext::Guard ui;
    _plugin->setBlockSize(static_cast<VstInt32>(hostFrames));
}

// Turns a factor into a number of doubling stages, rounding up: 4 gives 2 stages, 3 also gives 2,
// and 1 or less gives 0. The result stops at kMaxDecimators however large the factor is.
void TestPluginHost::setOversampling(int factor) {
    int stages = 0;
    while ((1 << stages) < factor && stages < Corvane::VstPlugin::kMaxDecimators) ++stages;
    VSTGUI::UIContext::Guard ui;
    _plugin->setOversampleNumDecimators(stages);
}

void TestPluginHost::setTempo(float bpm) {
    VSTGUI::UIContext::Guard ui;
    _plugin->setTempo(bpm);
}

void TestPluginHost::setHostCallback(audioMasterCallback callback) { _plugin->setHost(callback); }

void TestPluginHost::setRenderingOffline(bool offline) { _plugin->setOffline(offline); }

}  // namespace TestSupport
