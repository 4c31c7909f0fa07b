// The layer macro: drives the level of the preset's layer through the host
// parameter layerLevel (the global holds its index; the parameter table maps
// it onto the level of "layer1"), like a host automation, so that the host
// records what the macro does. It sets the level at once, or fades it to a
// target with a script timer that takes one step at each tick of the UI
// timer (every 100 ms); a new fade or set replaces a running fade.
var layerMacro = {
    fade: null,

    get: function () { return plugin.getParameter(layerLevel); },

    set: function (value) {
        layerMacro.stop();
        plugin.setParameterAutomated(layerLevel, value);
    },

    fadeTo: function (target, ms) {
        layerMacro.stop();
        var from = layerMacro.get();
        var steps = Math.max(1, Math.round(ms / 100));
        var step = 0;
        var timer = plugin.createTimer('', 100);
        timer.tick = function () {
            step += 1;
            plugin.setParameterAutomated(layerLevel, from + (target - from) * step / steps);
            if (step < steps) return 'fading';
            layerMacro.fade = null;
            return '';
        };
        layerMacro.fade = timer;
    },

    // True while a fade runs.
    fading: function () { return layerMacro.fade !== null; },

    stop: function () {
        if (layerMacro.fade) layerMacro.fade.abort();
        layerMacro.fade = null;
    }
};
