// The waveform section: a view of the current preset's "osc1" waveform (the
// oscillator's shape, or the sample a sampler plays), with a fader that
// zooms in (right: one value per pixel) and one that scrolls (right: the
// end), each with its name and its value in percent.

function waveformSection() {
    staticText("sectionCaption", "WAVEFORM", 8, 301, 200);
    var view = new Waveform("waveView");
    window.addView(view);
    view.sampleSource = "osc1";

    function percent(value) { return Math.round(Math.min(1, Math.max(0, value)) * 100) + " %"; }
    function viewFader(name, y, apply) {
        staticText("panelName", name, 344, y, 52);
        var fader = placeItem(new Fader("waveFader", -1), 344, y + 13);
        var shown = staticText("panelValue", percent(0), 344, y + 24, 52);
        fader.whenChanged = function(value) {
            apply(value);
            shown.text = percent(value);
        };
        return fader;
    }
    viewFader("ZOOM", 316, function(value) { view.zoom = Math.min(1, Math.max(0, value)); });
    viewFader("SCROLL", 356, function(value) { view.scroll = value; });
}
