#pragma once
// What the units below the plug-in object read of it through their event hub
// (LocalEvents::mainVst): the processing rate and block size they run at, and
// the tempo, and the host callback it was created with (through which
// hosted plug-ins reach the real host).
//
// Defined beside the plug-in object (VstPlugin.cpp); the internal plug-ins
// and the block-size buffers include only this header, so that they build on
// a forward declaration of the plug-in object.

#include "platform/vst2/aeffect.h"

namespace Corvane {

class VstPlugin;

namespace VstPluginAccess {

// The host sample rate times the oversampling factor (what the hub's
// sampleRateChanged carries).
float processingSampleRate(VstPlugin& plugin);
// The host block size times the integer oversampling factor (what the hub's
// blockSizeChanged carries).
unsigned int processingBlockSize(VstPlugin& plugin);
// The host block size alone.
unsigned int hostBlockSize(VstPlugin& plugin);
// The current tempo in beats per minute, and its inverse.
float tempo(VstPlugin& plugin);
float invTempo(VstPlugin& plugin);
// Whether the host renders offline (its process level at the last block).
bool renderingOffline(VstPlugin& plugin);
// The host callback the plug-in object was created with; null when it has
// none.
audioMasterCallback hostCallback(VstPlugin& plugin);

}  // namespace VstPluginAccess
}  // namespace Corvane
