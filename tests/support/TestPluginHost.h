#pragma once
// An event hub with a plug-in object behind it, for tests of the units that
// run inside an instance (internal plug-ins, racks).
//
//     TestSupport::TestPluginHost host(48000.0f, 256);   // host rate and block size
//     unit.start(host.hub());                 // the unit takes 48000 Hz, 256 frames
//     host.setOversampling(2);                // the hub announces 96000 Hz, 512 frames
//     host.setTempo(90.0f);
//
// The plug-in object here stands in for the real one until the shell exists:
// it holds only what the units read of it (VstPluginAccess.h), and its
// setters raise the hub's events the way the real setters do.

#include "platform/vst2/aeffect.h"

#include <memory>

namespace Corvane {
class LocalEvents;
class VstPlugin;
}  // namespace Corvane

namespace TestSupport {

class TestPluginHost {
public:
    explicit TestPluginHost(float hostSampleRate = 44100.0f, unsigned int hostBlockSize = 256);
    ~TestPluginHost();
    TestPluginHost(const TestPluginHost&) = delete;
    TestPluginHost& operator=(const TestPluginHost&) = delete;

    Corvane::LocalEvents* hub() const { return _hub.get(); }
    Corvane::VstPlugin* plugin() const { return _plugin.get(); }

    // Each raises the hub's event(s) with the processing value (host value
    // times the oversampling factor) when the value changes.
    void setSampleRate(float hostRate);
    void setBlockSize(unsigned int hostFrames);
    void setOversampling(int factor);
    // Stores the tempo and its inverse (the hub's tempo event is not raised).
    void setTempo(float bpm);
    // The host callback the plug-in object answers with (null: none).
    void setHostCallback(audioMasterCallback callback);

private:
    std::unique_ptr<Corvane::VstPlugin> _plugin;
    std::unique_ptr<Corvane::LocalEvents> _hub;
};

}  // namespace TestSupport
