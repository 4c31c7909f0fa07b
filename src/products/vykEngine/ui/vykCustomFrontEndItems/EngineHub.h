#pragma once
// What an editor item reaches of the engine behind its scripted UI: the
// engine plug-in object, its event hub and its level meters. Each answer is
// null when the owner is not a scripted plug-in UI or its plug-in object is
// not the engine.

#include <string>

namespace Corvane {
class PanelItemOwner;
class VstPlugin;
class VuMeterProvider;
}  // namespace Corvane

namespace Vyk {

class EngineVst;
class PluginEvents;

EngineVst* findEngine(Corvane::PanelItemOwner* owner);
PluginEvents* findEngineHub(Corvane::PanelItemOwner* owner);

// The meter a name selects: "plugin.input" and "plugin.output" the engine's
// input and output meters (null without them), any other name the meter of
// the current instrument's module of that unique id (exact match) when that
// module offers one. UI thread.
Corvane::VuMeterProvider* findEngineVuProvider(Corvane::PanelItemOwner* owner, const std::string& name);

}  // namespace Vyk
