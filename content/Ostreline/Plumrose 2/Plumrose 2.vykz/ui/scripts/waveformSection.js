// The waveform section: a view of the current preset's "osc1" waveform (the
// oscillator's shape, or the sample a sampler plays), with a fader that
// zooms in (right: one value per pixel) and one that scrolls (right: the
// end), each with its name and its value in percent. A new waveform shows
// whole and the faders go back to 0 with it; where the view already shows
// every value (an oscillator's shape), there is nothing to zoom or scroll
// and both faders are dimmed.

function waveformSection() {
    staticText("sectionCaption", "WAVEFORM", 8, 301, 200);
    var view = new Waveform("waveView");
    window.addView(view);
    view.sampleSource = "osc1";

    function percent(value) { return Math.round(Math.min(1, Math.max(0, value)) * 100) + " %"; }
    var faders = [];
    function viewFader(name, y, apply) {
        var label = staticText("panelName", name, 344, y, 52);
        var fader = placeItem(new Fader("waveFader", -1), 344, y + 13);
        var shown = staticText("panelValue", percent(0), 344, y + 24, 52);
        fader.whenChanged = function(value) {
            apply(value);
            shown.text = percent(value);
        };
        // The fader itself keeps its colours when idle (drawn with an alpha
        // over its name it would blur that name's edge): its name and value
        // dim, and it takes no input.
        faders.push({fader: fader, shown: shown, items: [label, shown]});
    }
    viewFader("ZOOM", 316, function(value) { view.zoom = Math.min(1, Math.max(0, value)); });
    viewFader("SCROLL", 356, function(value) { view.scroll = value; });
    function followView() {
        var active = view.canZoom;
        for (var f = 0; f < faders.length; f++) {
            faders[f].fader.value = 0;
            faders[f].shown.text = percent(0);
            faders[f].fader.mouseEnabled = active;
            for (var k = 0; k < faders[f].items.length; k++) {
                faders[f].items[k].alpha = active ? 1 : dimmedAlpha;
                faders[f].items[k].mouseEnabled = active;
            }
        }
    }
    followView();
    view.whenWaveformChanged = followView;

    // Files dragged from the desktop over the view: while the drag lasts a
    // hint over the view says what a drop does, and the desktop hears at
    // once whether the view takes them. A WAV file dropped on the view
    // becomes the sample of the preset's sampler (its first region, the one
    // shown here); anything else, or a preset without a sampler, is refused
    // with a message naming the file, and the sample stays.
    var hint = staticText("dropHint", "", 8, 316, 328);
    hint.visible = false;
    hint.mouseEnabled = false;
    // After a drop: which keys and velocities play the dropped file (the
    // first region's, where the preset has several), until the next drag or
    // preset.
    var played = staticText("dropPlayed", "", 10, 380, 324);
    played.visible = false;
    played.mouseEnabled = false;
    played.whenPresetChanged = function() { played.visible = false; };
    var noteNames = ["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"];
    function noteName(key) { return noteNames[key % 12] + (Math.floor(key / 12) - 1); }
    function span(low, high, name) { return low === high ? name(low) : name(low) + " TO " + name(high); }
    function showWherePlayed(target) {
        var region = target.getRegion(0);
        if (!region || region.lowKey < 0) return;
        var keys = region.lowKey === 0 && region.highKey === 127 ? "EVERY KEY"
                                                                  : "KEYS " + span(region.lowKey, region.highKey, noteName);
        var velocities = region.lowVelocity === 0 && region.highVelocity === 127
                             ? "EVERY VELOCITY"
                             : "VELOCITY " + span(region.lowVelocity, region.highVelocity, String);
        played.text = "PLAYS ON " + keys + ", " + velocities;
        played.visible = true;
    }
    function sampler() {
        var module = plugin.getModule("osc1");
        return module && typeof module.loadSampleFile === "function" ? module : null;
    }
    view.whenDragEnter = function() {
        played.visible = false;
        hint.text = sampler() ? "DROP A WAV FILE TO PLAY IT" : "THIS PRESET HAS NO SAMPLER";
        hint.visible = true;
    };
    view.whenDragLeave = function() { hint.visible = false; };
    // Asked while the drag lasts, before any drop: whether the drop would
    // be taken, so that the desktop shows a refusal at once; the hint says
    // why.
    view.canDropSampleFile = function() {
        var target = sampler();
        hint.text = target ? "DROP A WAV FILE TO PLAY IT" : "THIS PRESET HAS NO SAMPLER";
        return target !== null;
    };
    view.canDropFile = view.canDropFolder = function() {
        hint.text = "ONLY WAV FILES CAN BE DROPPED HERE";
        return false;
    };
    view.whenDropSampleFile = function(path) {
        var target = sampler();
        if (!target) {
            alert("This preset has no sampler to play \"" + path + "\"");
            return false;
        }
        // A file refused is told by the instrument itself.
        if (target.loadSampleFile(path)) return false;
        // The view reads the sampler's sample again.
        view.currentWaveform = 0;
        showWherePlayed(target);
        soundEdited();
        return true;
    };
    // A drop refused answers false: the desktop hears that it was not taken.
    function refuse(path) {
        alert("Only WAV files can be dropped here: \"" + path + "\"");
        return false;
    }
    view.whenDropFile = refuse;
    view.whenDropFolder = refuse;
}
