// Steps through the user's own presets ("presets/" of the user folder) and
// remembers the last one it loaded in the installation's configuration, so
// that the next session goes on from there.
var presetBrowser = {
    lastKey: 'presetBrowser.last',

    // The user presets, as their names are listed ("Folder/Name.vykp").
    names: function () {
        var names = [];
        for (var i = 0; i < plugin.numUserInstruments; ++i) names.push(plugin.getUserInstrument(i));
        return names;
    },

    load: function (name) {
        plugin.loadUserPreset(name);
        plugin.setConfigurationProperty(presetBrowser.lastKey, name);
    },

    // Loads the preset `offset` places after the last one loaded (before it
    // for a negative offset), going round at either end; answers its name,
    // or '' when there is none.
    step: function (offset) {
        var names = presetBrowser.names();
        if (names.length === 0) return '';
        var at = names.indexOf(plugin.getConfigurationProperty(presetBrowser.lastKey, ''));
        if (at < 0) at = offset > 0 ? -1 : 0;
        var next = names[((at + offset) % names.length + names.length) % names.length];
        presetBrowser.load(next);
        return next;
    },

    next: function () { return presetBrowser.step(1); },
    previous: function () { return presetBrowser.step(-1); },

    // Looks for new or removed presets on disk.
    refresh: function () { plugin.reloadUserInstruments(); }
};
