// The sub-panel beside the header: its knobs and values come from the
// description ui/vibratoPanel.json, which names its parameters by id; the
// caption and the knobs' names are added here.

function vibratoPanel() {
    var panel = new Panel("vibratoPanel");
    window.addView(panel);
    var problems = panel.loadDescription(plugin.getExpansion(0).readFile("ui/vibratoPanel.json"));
    if (problems.length > 0) throw new Error("vibratoPanel.json: " + problems.join("; "));
    staticText("sectionCaption", "VIBRATO", 8, 4, 120, panel);
    staticText("panelName", "DEPTH", 60, 24, 80, panel);
    staticText("panelName", "RATE", 212, 24, 80, panel);
}
