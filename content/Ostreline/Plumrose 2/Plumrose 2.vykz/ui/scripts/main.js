// The instrument's editor, built each time the host opens it: knobs for the
// filter, the envelope and the macros, faders for the levels and a button
// that sets the macros back to 0. Each knob and fader is bound to its host
// parameter (the indices of parameters.json).

var editorParameters = {
    masterVolume: 0, cutoff: 1, resonance: 2, filterEnvAmount: 3,
    attack: 4, decay: 5, sustain: 6, release: 7,
    oscLevel: 8, layerLevel: 9, brightness: 10,
    macro1: 13, macro2: 14, macro3: 15, macro4: 16
};

function placeItem(item, x, y) {
    window.addView(item);
    item.x = x;
    item.y = y;
    return item;
}

function knobRow(skinName, ids, x, y, spacing) {
    for (var i = 0; i < ids.length; i++)
        placeItem(new Knob(skinName, editorParameters[ids[i]]), x + i * spacing, y);
}

function main() {
    knobRow("filterKnob", ["cutoff", "resonance", "brightness", "filterEnvAmount"], 24, 64, 56);
    knobRow("envKnob", ["attack", "decay", "sustain", "release"], 24, 140, 48);
    knobRow("macroKnob", ["macro1", "macro2", "macro3", "macro4"], 24, 208, 56);
    var faders = ["masterVolume", "oscLevel", "layerLevel"];
    for (var i = 0; i < faders.length; i++)
        placeItem(new Fader("levelFader", editorParameters[faders[i]]), 288 + i * 40, 64);
    var reset = placeItem(new Button("macroReset", -1), 264, 216);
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
}
