// The sub-panel beside the header: its knobs and values come from the
// description ui/vibratoPanel.json, which names its parameters by id; the
// caption and the knobs' names are added here; the knobs are dimmed while
// the preset has no vibrato.

function vibratoPanel() {
    var panel = new Panel("vibratoPanel");
    window.addView(panel);
    var problems = panel.loadDescription(plugin.getExpansion(0).readFile("ui/vibratoPanel.json"));
    if (problems.length > 0) throw new Error("vibratoPanel.json: " + problems.join("; "));
    staticText("sectionCaption", "VIBRATO", 8, 4, 120, panel);
    whenActive(editorParameters.vibratoDepth, [staticText("panelName", "DEPTH", 60, 24, 80, panel),
                                               window.getControls("vibratoDepthKnob")[0],
                                               window.getControls("vibratoDepthValue")[0]]);
    whenActive(editorParameters.vibratoRate, [staticText("panelName", "RATE", 212, 24, 80, panel),
                                              window.getControls("vibratoRateKnob")[0],
                                              window.getControls("vibratoRateValue")[0]]);
}
