// The instrument's editor, built each time the host opens it: knobs for the
// filter, the envelope and the macros, faders for the levels and a button
// that sets the macros back to 0. Each knob and fader is bound to its host
// parameter (the indices of parameters.json), with its name above it and
// its value, with the unit, below it; every section has a caption. A control
// whose target the loaded preset lacks is shown dimmed and takes no input.

var editorParameters = {
    masterVolume: 0, cutoff: 1, resonance: 2, filterEnvAmount: 3,
    attack: 4, decay: 5, sustain: 6, release: 7,
    oscLevel: 8, layerLevel: 9, brightness: 10,
    vibratoDepth: 11, vibratoRate: 12,
    macro1: 13, macro2: 14, macro3: 15, macro4: 16
};

// The items that act on a parameter, with their names and values: dimmed
// and deaf to the mouse while the loaded preset lacks what it acts on. The
// parameter -1 stands for the macro reset, which acts while any macro does.
var parameterItems = [];

// How much of its colour a dimmed item keeps: its text still stands out
// from the editor's background (and the vibrato panel's) at 4.5:1 or more.
var dimmedAlpha = 0.65;

function whenActive(parameter, items) {
    parameterItems.push({parameter: parameter, items: items});
}

// Whether the loaded preset has what the parameter acts on, and the
// parameter is in effect there (a macro drives a link; the decay has a
// sustain level to fall to). The plug-in answers, so that the host reads no
// value for what the editor dims.
function parameterActs(index) {
    return plugin.isParameterInEffect(index);
}

function showActiveControls() {
    var anyMacro = false;
    var macros = ["macro1", "macro2", "macro3", "macro4"];
    for (var m = 0; m < macros.length; m++) anyMacro = anyMacro || parameterActs(editorParameters[macros[m]]);
    for (var i = 0; i < parameterItems.length; i++) {
        var parameter = parameterItems[i].parameter;
        var active = parameter < 0 ? anyMacro : parameterActs(parameter);
        var items = parameterItems[i].items;
        for (var k = 0; k < items.length; k++) {
            items[k].alpha = active ? 1 : dimmedAlpha;
            items[k].mouseEnabled = active;
        }
    }
}

// The width of the name and value under each knob and fader.
var labelWidth = 56;

function placeItem(item, x, y) {
    window.addView(item);
    item.x = x;
    item.y = y;
    return item;
}

// A text of the editor that never changes: a section's caption
// ("sectionCaption") or a control's name ("controlName").
function staticText(skinName, text, x, y, width, parent) {
    var box = new TextBox(skinName, -1);
    (parent || window).addView(box);
    box.x = x;
    box.y = y;
    if (width) box.width = width;
    box.text = text;
    return box;
}

// Who hears of every change of a host parameter the editor shows, whoever
// made it (a control, the host, a script): functions of the parameter's
// index; -1 for a change of the sound that no parameter shows (soundEdited).
// Every parameter has its value shown, so every change reaches them.
var parameterWatchers = [];

function tellParameterWatchers(parameter) {
    for (var w = 0; w < parameterWatchers.length; w++) parameterWatchers[w](parameter);
}

// The editor changed the sound in a way no parameter shows: the instance
// keeps that (plugin.presetEdited), and the host's saved state with it.
function soundEdited() {
    plugin.markPresetEdited();
    tellParameterWatchers(-1);
}

// The live value of a parameter, as the plug-in shows it, with its unit:
// centred under a control ("controlValue") or beside a name ("panelValue").
function valueText(parameter, x, y, parent, skinName) {
    var box = new ParameterDisplayer(skinName || "controlValue", parameter);
    (parent || window).addView(box);
    box.x = x;
    box.y = y;
    box.whenChanged = function() { tellParameterWatchers(parameter); };
    return box;
}

// A control with its name over it and its value under it, both centred on
// it. `item` is placed at (x, y) and is `size` pixels tall.
function labelledControl(item, name, parameter, x, y, width, height) {
    var left = x + width / 2 - labelWidth / 2;
    var label = staticText("controlName", name, left, y - 14, labelWidth);
    placeItem(item, x, y);
    item.nameLabel = label;
    if (parameter >= 0) whenActive(parameter, [label, item, valueText(parameter, left, y + height + 1)]);
    return item;
}

function knobRow(skinName, knobs, x, y, size) {
    for (var i = 0; i < knobs.length; i++) {
        var id = knobs[i][0];
        var left = x + i * labelWidth + (labelWidth - size) / 2;
        labelledControl(new Knob(skinName, editorParameters[id]), knobs[i][1], editorParameters[id], left, y, size, size);
    }
}

function main() {
    // The editor's background, the layout's size: it is drawn from the first
    // open and gives the window its size.
    var background = new Panel("editorPanel");
    window.addView(background);
    staticText("sectionCaption", "PLUMROSE 2", 16, 16, 160);
    staticText("sectionCaption", "PRESET", 236, 17, 60);

    staticText("sectionCaption", "FILTER", 16, 52, 200);
    knobRow("filterKnob", [["cutoff", "CUTOFF"], ["resonance", "RESO"], ["brightness", "BRIGHT"],
                           ["filterEnvAmount", "ENV AMT"]], 16, 80, 40);
    staticText("sectionCaption", "ENVELOPE", 16, 136, 200);
    knobRow("envKnob", [["attack", "ATTACK"], ["decay", "DECAY"], ["sustain", "SUSTAIN"], ["release", "RELEASE"]],
            16, 164, 32);
    staticText("sectionCaption", "MACROS", 16, 212, 200);
    knobRow("macroKnob", [["macro1", "MACRO 1"], ["macro2", "MACRO 2"], ["macro3", "MACRO 3"], ["macro4", "MACRO 4"]],
            16, 240, 40);

    staticText("sectionCaption", "LEVELS", 304, 52, 160);
    var faders = [["masterVolume", "VOLUME"], ["oscLevel", "OSC"], ["layerLevel", "LAYER"]];
    for (var i = 0; i < faders.length; i++) {
        var p = editorParameters[faders[i][0]];
        labelledControl(new Fader("levelFader", p), faders[i][1], p, 322 + i * 60, 80, 16, 96);
    }
    var reset = labelledControl(new Button("macroReset", -1), "RESET", -1, 248, 250, 48, 20);
    // The reset acts while any macro drives something.
    whenActive(-1, [reset, reset.nameLabel]);
    reset.whenClick = function() {
        var macros = ["macro1", "macro2", "macro3", "macro4"];
        for (var m = 0; m < macros.length; m++) plugin.setParameterAutomated(editorParameters[macros[m]], 0);
    };
    tabsSection();
    waveformSection();
    metersSection();
    presetMenu();
    vibratoPanel();
    keyboardSection();
    background.whenPresetChanged = showActiveControls;
    // The sustain level decides whether the decay acts.
    parameterWatchers.push(function(parameter) {
        if (parameter === editorParameters.sustain) showActiveControls();
    });
    showActiveControls();
}
