// The waveform section: a view of the current preset's "osc1" waveform (the
// oscillator's shape, or the sample a sampler plays), with a fader that
// zooms in (up: one value per pixel) and one that scrolls (up: the end).

function waveformSection() {
    var view = new Waveform("waveView");
    window.addView(view);
    view.sampleSource = "osc1";

    var zoom = new Fader("waveFader", -1);
    placeItem(zoom, 348, 306);
    zoom.whenChanged = function(value) { view.zoom = Math.min(1, Math.max(0, value)); };

    var scroll = new Fader("waveFader", -1);
    placeItem(scroll, 376, 306);
    scroll.whenChanged = function(value) { view.scroll = value; };
}
