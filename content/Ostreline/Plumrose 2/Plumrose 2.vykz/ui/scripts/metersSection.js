// The meters section: a lamp on the plug-in's output, a bar on the first
// layer's level and a pad that plays vibrato rate (across) against vibrato
// depth (upward), each with its name; the pad's axes with their live values
// beside it, dimmed while the preset has no vibrato; under them a lamp lit
// while MIDI comes in, and the MIDI learn of the preset's controller
// modulators: switched on, the next controller moved is the one they
// follow, shown beside it. Their places and looks are in meters.properties.

// The preset's MIDI CC modulators.
function midiControllerModules() {
    var found = [];
    var uids = plugin.findModules("*");
    for (var i = 0; i < uids.length; i++) {
        var module = plugin.getModule(uids[i]);
        if (module && module.pluginKey === "nCC") found.push(module);
    }
    return found;
}

// The learn switch of the MIDI CC modulators.
var midiLearnSwitch = 11;
var midiControllerParameter = 10;

function midiSection() {
    window.addView(new MidiInputLed("midiLamp"));
    staticText("panelName", "MIDI IN", 700, 237, 96);
    var learn = new MidiLearnButton("midiLearn");
    window.addView(learn);
    var learnName = staticText("panelName", "LEARN CC", 736, 258, 60);
    var learnt = staticText("panelValue", "", 736, 272, 60);
    function showController() {
        var modules = midiControllerModules();
        learnt.text = modules.length ? modules[0].getParameterDisplay(midiControllerParameter,
                                                                     modules[0].getParameter(midiControllerParameter))
                                     : "-";
        var active = modules.length > 0;
        learn.alpha = learnName.alpha = learnt.alpha = active ? 1 : dimmedAlpha;
        learn.mouseEnabled = active;
        if (!active) learn.value = 0;
    }
    function arm(on) {
        var modules = midiControllerModules();
        for (var i = 0; i < modules.length; i++) modules[i].setParameter(midiLearnSwitch, on ? 1 : 0);
    }
    learn.whenSet = function() { arm(true); };
    learn.whenUnset = function() { arm(false); };
    learn.whenMidiControllerLearned = function(controller) {
        learnt.text = controller;
        soundEdited();
    };
    learn.whenPresetChanged = showController;
    showController();
}

function metersSection() {
    window.addView(new VuLed("outputLed"));
    staticText("controlName", "OUT", 479, 130, 36);
    var meter = new VuMeter("layerMeter");
    window.addView(meter);
    meter.provider = "layer1";
    staticText("controlName", "LAYER", 479, 286, 36);
    // The bar's scale: it lights in proportion to the peak level, so full
    // height is 0 dB, half -6 dB, a quarter -12 dB.
    var marks = [[0, "0"], [0.5, "-6"], [0.75, "-12"]];
    for (var m = 0; m < marks.length; m++)
        staticText("meterScale", marks[m][1], 507, 164 + Math.round(marks[m][0] * 120) - 5, 17);
    var pad = new XYPad("vibratoPad", vibratoRate, vibratoDepth);
    window.addView(pad);
    pad.hotspot = new Panel("vibratoPadSpot");
    // The caption names the section and stays as it is, as every caption.
    staticText("sectionCaption", "XY PAD", 680, 142, 116);
    whenActive(editorParameters.vibratoRate, [pad, staticText("panelName", "X: RATE", 680, 162, 116),
                                              valueText(editorParameters.vibratoRate, 680, 176, window, "panelValue")]);
    whenActive(editorParameters.vibratoDepth, [staticText("panelName", "Y: DEPTH", 680, 198, 116),
                                               valueText(editorParameters.vibratoDepth, 680, 212, window, "panelValue")]);
    midiSection();
}
