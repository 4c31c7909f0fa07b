// The master volume macro: drives the host parameter of the master volume
// (the global masterVolume holds its index; it is defined before the
// scripts run) like a host automation, and once asked to follow, keeps the
// last value that the host or the editor applied.
var volumeMacro = {
    last: -1,

    get: function () { return plugin.getParameter(masterVolume); },
    set: function (value) { plugin.setParameterAutomated(masterVolume, value); },

    follow: function () {
        plugin.wantParametersNotifications = true;
    }
};

plugin.whenParameterChanged = function (index, value) {
    if (index === masterVolume) volumeMacro.last = value;
};
