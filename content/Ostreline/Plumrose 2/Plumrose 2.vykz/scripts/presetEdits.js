// Whether the loaded preset has been edited since it loaded, for the
// editor's preset list: a host parameter no longer holds the value the
// preset gives it (whoever moved it: a control, the host, a script), or the
// editor changed the sound in a way no parameter shows (a sample dropped on
// the waveform, a controller learnt). The instance keeps what the sound was
// made from (plugin.getPresetValue, plugin.editedOtherwise), and the host's
// saved state with it: an edit made while the editor was closed, or in the
// session that saved the state, shows when the editor opens.
var presetEdits = {
    // The editor changed the sound otherwise.
    touch: function () { plugin.editedOtherwise = true; },

    edited: function () {
        if (plugin.editedOtherwise) return true;
        for (var i = 0; plugin.getParameterName(i) !== ""; i++)
            if (plugin.getParameter(i) !== plugin.getPresetValue(i)) return true;
        return false;
    }
};
