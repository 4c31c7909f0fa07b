#pragma once
// The event hub of the engine behind an editor item: the hub of the engine
// plug-in object of the item's scripted UI; null when the owner is not a
// scripted plug-in UI or its plug-in object is not the engine.

namespace Corvane {
class PanelItemOwner;
}

namespace Vyk {

class PluginEvents;

PluginEvents* findEngineHub(Corvane::PanelItemOwner* owner);

}  // namespace Vyk
