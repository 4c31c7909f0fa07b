// The sub-panel beside the header: its items come from the description
// ui/vibratoPanel.json, which names its parameters by id.

function vibratoPanel() {
    var panel = new Panel("vibratoPanel");
    window.addView(panel);
    var problems = panel.loadDescription(plugin.getExpansion(0).readFile("ui/vibratoPanel.json"));
    if (problems.length > 0) throw new Error("vibratoPanel.json: " + problems.join("; "));
}
