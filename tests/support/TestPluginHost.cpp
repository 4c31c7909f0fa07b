#include "support/TestPluginHost.h"

#include "src/vstkit/LocalEvents.h"
#include "src/vstkit/VstPluginAccess.h"

namespace Corvane {

// What the units read of the plug-in object, and nothing more.
class VstPlugin {
public:
    float sampleRate = 44100.0f;
    unsigned int blockSize = 256;
    int oversamplingFactor = 1;
    float tempo = 120.0f;
    float invTempo = 1.0f / 120.0f;
    audioMasterCallback hostCallback = nullptr;
};

namespace VstPluginAccess {
float processingSampleRate(VstPlugin& plugin) { return plugin.sampleRate * static_cast<float>(plugin.oversamplingFactor); }
unsigned int processingBlockSize(VstPlugin& plugin) {
    return plugin.blockSize * static_cast<unsigned int>(plugin.oversamplingFactor);
}
float tempo(VstPlugin& plugin) { return plugin.tempo; }
float invTempo(VstPlugin& plugin) { return plugin.invTempo; }
audioMasterCallback hostCallback(VstPlugin& plugin) { return plugin.hostCallback; }
}  // namespace VstPluginAccess

}  // namespace Corvane

namespace TestSupport {

TestPluginHost::TestPluginHost(float hostSampleRate, unsigned int hostBlockSize)
    : _plugin(new Corvane::VstPlugin()), _hub(new Corvane::LocalEvents(_plugin.get())) {
    _plugin->sampleRate = hostSampleRate;
    _plugin->blockSize = hostBlockSize;
}

TestPluginHost::~TestPluginHost() = default;

void TestPluginHost::setSampleRate(float hostRate) {
    if (hostRate == _plugin->sampleRate)
        return;
    _plugin->sampleRate = hostRate;
    _hub->sampleRateChanged.notify(_plugin.get(), Corvane::VstPluginAccess::processingSampleRate(*_plugin));
}

void TestPluginHost::setBlockSize(unsigned int hostFrames) {
    if (hostFrames == _plugin->blockSize)
        return;
    _plugin->blockSize = hostFrames;
    _hub->blockSizeChanged.notify(_plugin.get(), Corvane::VstPluginAccess::processingBlockSize(*_plugin));
}

void TestPluginHost::setOversampling(int factor) {
    if (factor == _plugin->oversamplingFactor)
        return;
    _plugin->oversamplingFactor = factor;
    _hub->sampleRateChanged.notify(_plugin.get(), Corvane::VstPluginAccess::processingSampleRate(*_plugin));
    _hub->blockSizeChanged.notify(_plugin.get(), Corvane::VstPluginAccess::processingBlockSize(*_plugin));
}

void TestPluginHost::setTempo(float bpm) {
    _plugin->tempo = bpm;
    _plugin->invTempo = 1.0f / bpm;
}

void TestPluginHost::setHostCallback(audioMasterCallback callback) { _plugin->hostCallback = callback; }

}  // namespace TestSupport
