/*
 * Binds two script knobs to the engine's modulation and pitch-bend values. Each init builds the
 * knob, then looks for an engine and, if there is one, connects the knob to its plugin events and
 * loads the current wheel value; registerScripts makes the class known to a script heap.
 */
#include "src/products/vykEngine/ui/vykCustomFrontEndItems/CustomWheels.h"

namespace Vyk {

CustomModWheel::CustomModWheel(const std::string& className)
    : CustomVykItem<ModWheel<Corvane::CustomKnob>>(className, -1) {}

VSTGUI::CView* CustomModWheel::init(const picojson::value& description, const std::string& path,
                                    const std::string& name, Corvane::PanelItemOwner* ui) {
    // The qualified call goes straight to the knob's init, so an init added to the templates in
    // between would not run.
    VSTGUI::CView* view = Corvane::CustomKnob::init(description, path, name, ui);
    if (EngineVst* engine = getEngine()) {
        setEvents(engine->getPluginEvents());
        setValue(engine->getModWheel());
    }
    return view;
}

void CustomModWheel::registerScripts(duk_context* heap) {
    dukglue_set_base_class<Corvane::CustomKnob, CustomModWheel>(heap);
    Corvane::registerItemConstructor<CustomModWheel, std::string>(heap, "Modwheel");
}

CustomPitchWheel::CustomPitchWheel(const std::string& className)
    : CustomVykItem<PitchWheel<Corvane::CustomKnob>>(className, -1) {}

VSTGUI::CView* CustomPitchWheel::init(const picojson::value& description, const std::string& path,
                                      const std::string& name, Corvane::PanelItemOwner* ui) {
    VSTGUI::CView* view = Corvane::CustomKnob::init(description, path, name, ui);
    // Without an engine the knob is still built and returned, only unconnected.
    if (EngineVst* engine = getEngine()) {
        setEvents(engine->getPluginEvents());
        setValue(engine->getPitchBend());
    }
    return view;
}

void CustomPitchWheel::registerScripts(duk_context* heap) {
    dukglue_set_base_class<Corvane::CustomKnob, CustomPitchWheel>(heap);
    Corvane::registerItemConstructor<CustomPitchWheel, std::string>(heap, "Pitchwheel");
}

}  // namespace Vyk
