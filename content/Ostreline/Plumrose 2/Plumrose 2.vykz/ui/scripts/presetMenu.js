// The header's preset menu: every preset of the instrument's content, by
// name; choosing one loads it. After any preset load (the menu, the host's
// program change, a restored session) it shows the name of the sound the
// host reads (a preset's, or a session's own): at once, dimmed while the
// content it plays (samples, a hall's impulse) is still on its way, then as
// every other item.

function presetLabel(path) {
    var name = path.substring(path.lastIndexOf("/") + 1);
    var dot = name.lastIndexOf(".");
    return dot > 0 ? name.substring(0, dot) : name;
}

function presetMenu() {
    var content = plugin.getExpansion(0);
    var menu = new DropDown("presetMenu", -1);
    window.addView(menu);
    for (var i = 0; i < content.numPresets; i++)
        menu.addEntry(presetLabel(content.getPreset(i)), i);
    // One column, however many presets the content has.
    menu.numItemsPerColumn = Math.max(1, content.numPresets);
    var showCurrent = function() {
        menu.alpha = 1;
        for (var e = 0; e < menu.numEntries; e++)
            if (menu.getEntry(e) === plugin.programName) { menu.current = e; return; }
        // A sound named after no preset of the list (a session's own name):
        // that name, never the preset before.
        menu.current = -1;
        menu.text = plugin.programName;
    };
    showCurrent();
    menu.wantChangesNotifications = true;
    menu.whenChanged = function(value) { content.loadPreset(value); };
    menu.whenPresetChanged = showCurrent;
    menu.whenPresetLoading = function() {
        showCurrent();
        menu.alpha = dimmedAlpha;
    };
}
