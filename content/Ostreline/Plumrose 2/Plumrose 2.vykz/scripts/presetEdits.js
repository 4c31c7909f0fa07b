// Whether the loaded preset has been edited since it loaded, for the
// editor's preset list: a host parameter no longer holds the value the
// preset gave it (whoever moved it: a control, the host, a script), or the
// editor changed the sound in a way no parameter shows (a sample dropped on
// the waveform, a controller learnt). Kept with the instance rather than
// the editor, so that an edit made while the editor was closed shows when
// it opens.
var presetEdits = {
    values: [],
    other: false,

    // Every preset load: the values the preset gives.
    take: function () {
        presetEdits.values = [];
        for (var i = 0; plugin.getParameterName(i) !== ""; i++) presetEdits.values.push(plugin.getParameter(i));
        presetEdits.other = false;
    },

    // The editor changed the sound otherwise.
    touch: function () { presetEdits.other = true; },

    edited: function () {
        if (presetEdits.other) return true;
        for (var i = 0; i < presetEdits.values.length; i++)
            if (plugin.getParameter(i) !== presetEdits.values[i]) return true;
        return false;
    }
};

(function () {
    var before = plugin.whenPresetChanged;
    plugin.whenPresetChanged = function () {
        presetEdits.take();
        if (typeof before === "function") before.call(plugin);
    };
})();
