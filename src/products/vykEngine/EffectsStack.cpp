/*
 * Wraps the generic plug-in rack for effects: it stores the rack's array inside an object, creates
 * effects through the effect factory, and runs them in series on the audio thread. Each render
 * helper walks units() once, and the helpers differ in whether they pass over bypassed effects.
 */
#include "src/products/vykEngine/EffectsStack.h"

#include "patterns/Json.h"
#include "src/products/vykEngine/PluginFactory.h"

#include <utility>

namespace Vyk {

const char* const EffectsStack::kEffectsKey = "a";

EffectsStack::EffectsStack(Corvane::InternalPluginRegistry* registry, VykPlugin* owner)
    : VykPluginRack<VykEffect>(registry, owner) {}

EffectsStack::~EffectsStack() = default;

void EffectsStack::getState(picojson::value& state) const {
    picojson::value effects;
    // The qualified call reaches the rack's version; an unqualified one would call this override
    // again without end.
    VykPluginRack<VykEffect>::getState(effects);
    state = Corvane::Json::emptyObject();
    Corvane::Json::setMember(state, kEffectsKey, std::move(effects));
}

bool EffectsStack::setState(const picojson::value& state) {
    if (state.is<picojson::array>()) return VykPluginRack<VykEffect>::setState(state);
    const picojson::value* effects = Corvane::Json::find(state, kEffectsKey);
    // Without the member, the rack is given a null value, which it refuses, so the current effects
    // stay.
    return VykPluginRack<VykEffect>::setState(effects ? *effects : picojson::value());
}

void EffectsStack::setEvents(Corvane::LocalEvents* events) { VykPluginRack<VykEffect>::setEvents(events); }

VykEffect* EffectsStack::createPlugin(const std::string& path, const std::string& uid) {
    return createFromFactory(PluginFactory::Effects::instance(), path, uid);
}

int EffectsStack::renderInPlace(float** buffers, int offset, int frames) {
    int ran = 0;
    for (VykEffect* effect : units()) {
        if (effect->isBypassed()) continue;
        // Input and output are the same buffers, so each effect hears the result of the one
        // before. With three effects and the second bypassed, the third processes the first's
        // output and the count is 2; a count of 0 means the buffers were left untouched.
        effect->render(buffers, buffers, offset, frames);
        ++ran;
    }
    return ran;
}

void EffectsStack::handleEvent(char* midiData) {
    for (VykEffect* effect : units())
        if (!effect->isBypassed()) effect->handleEvent(midiData);
}

void EffectsStack::krateProcessing() {
    for (VykEffect* effect : units()) effect->krateProcessing();
}

void EffectsStack::clearSound() {
    for (VykEffect* effect : units()) effect->clearSound();
}

void EffectsStack::settleSmoothing() {
    for (VykEffect* effect : units()) effect->settleSmoothing();
}

}  // namespace Vyk
