#pragma once
// A small real plug-in object behind an event hub, for tests of the units
// that run inside an instance (internal plug-ins, racks, buffers).
//
//     TestSupport::TestPluginHost host(48000.0f, 256);   // host rate and block size
//     unit.start(host.hub());                 // the unit takes 48000 Hz, 256 frames
//     host.setOversampling(2);                // the hub announces 96000 Hz, 512 frames
//     host.setTempo(90.0f);
//
// The plug-in object is a Corvane::VstPlugin with a two-output description
// of its own, no host callback (until setHostCallback), no parameters and
// no root plug-in; the
// setters are the plug-in object's own (they raise the hub's events with
// the processing values). It is built and destroyed inside the UI context.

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

    Corvane::LocalEvents* hub() const;
    Corvane::VstPlugin* plugin() const;

    // The plug-in object's setters: each raises the hub's event(s) with the
    // processing value (host value times the oversampling factor) when the
    // value changes.
    void setSampleRate(float hostRate);
    void setBlockSize(unsigned int hostFrames);
    // factor: 1, 2, 4, 8 or 16 (2 to the number of decimator stages).
    void setOversampling(int factor);
    void setTempo(float bpm);
    // The host callback the plug-in object answers with (null: none).
    void setHostCallback(audioMasterCallback callback);
    // As a host that renders offline: what waits for the disk may wait, so
    // renders do not depend on how fast the disk reads.
    void setRenderingOffline(bool offline);

    class Plugin;

private:
    std::unique_ptr<Plugin> _plugin;
};

}  // namespace TestSupport
