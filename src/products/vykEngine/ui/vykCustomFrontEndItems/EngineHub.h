#pragma once
// The level meters an editor item reaches of its engine (the item finds the
// engine itself, as a Vyk::CustomVykItem).

#include <string>

namespace Corvane {
class VuMeterProvider;
}  // namespace Corvane

namespace Vyk {

class EngineVst;

// The meter a name selects (null without an engine): "plugin.input" and "plugin.output" the engine's
// input and output meters (null without them), any other name the meter of
// the current instrument's module of that unique id (exact match) when that
// module offers one. UI thread.
Corvane::VuMeterProvider* findEngineVuProvider(EngineVst* engine, const std::string& name);

}  // namespace Vyk
