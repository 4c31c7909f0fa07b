#pragma once
// "Modwheel" and "Pitchwheel": script knobs that are the modulation and
// pitch-bend wheels (Wheels.h). They have every member of "Knob" and add
// none:
//
//     var mod = new Modwheel("modWheel");      // skin as for a knob
//     var bend = new Pitchwheel("pitchWheel");
//
// In the engine's editor they join its hub at init and start at the
// engine's current values.
//
// Threads: the UI context only.

#include "src/products/vykEngine/ui/frontEndEditor/CustomVykItem.h"
#include "src/products/vykEngine/ui/vykCustomFrontEndItems/Wheels.h"
#include "vstguicontrols/controls/customPanel/customKnob.h"

#include <string>

struct duk_hthread;
typedef struct duk_hthread duk_context;

namespace Vyk {

class CustomModWheel : public CustomVykItem<ModWheel<Corvane::CustomKnob>> {
public:
    explicit CustomModWheel(const std::string& className);

    VSTGUI::CView* init(const picojson::value& description, const std::string& path, const std::string& name,
                        Corvane::PanelItemOwner* ui) override;

    static void registerScripts(duk_context* heap);
};

class CustomPitchWheel : public CustomVykItem<PitchWheel<Corvane::CustomKnob>> {
public:
    explicit CustomPitchWheel(const std::string& className);

    VSTGUI::CView* init(const picojson::value& description, const std::string& path, const std::string& name,
                        Corvane::PanelItemOwner* ui) override;

    static void registerScripts(duk_context* heap);
};

}  // namespace Vyk
