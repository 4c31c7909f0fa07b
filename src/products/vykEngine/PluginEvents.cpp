/*
 * Only passes the plug-in object on; the events default-construct themselves.
 */
#include "src/products/vykEngine/PluginEvents.h"

namespace Vyk {

PluginEvents::PluginEvents(Corvane::VstPlugin* plugin) : Corvane::LocalEvents(plugin) {}

PluginEvents::~PluginEvents() = default;

}  // namespace Vyk
