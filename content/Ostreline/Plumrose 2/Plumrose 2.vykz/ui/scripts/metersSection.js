// The meters section: a lamp on the plug-in's output, a bar on the first
// layer's level and a pad that plays vibrato rate (across) against vibrato
// depth (upward), each with its name; the pad's axes with their live values
// beside it, dimmed while the preset has no vibrato. Their places and looks
// are in meters.properties.

function metersSection() {
    window.addView(new VuLed("outputLed"));
    staticText("controlName", "OUT", 479, 130, 36);
    var meter = new VuMeter("layerMeter");
    window.addView(meter);
    meter.provider = "layer1";
    staticText("controlName", "LAYER", 479, 286, 36);
    var pad = new XYPad("vibratoPad", vibratoRate, vibratoDepth);
    window.addView(pad);
    pad.hotspot = new Panel("vibratoPadSpot");
    var caption = staticText("sectionCaption", "XY PAD", 680, 142, 116);
    whenActive(editorParameters.vibratoRate, [pad, caption, staticText("panelName", "X: RATE", 680, 162, 116),
                                              valueText(editorParameters.vibratoRate, 680, 176, window, "panelValue")]);
    whenActive(editorParameters.vibratoDepth, [staticText("panelName", "Y: DEPTH", 680, 198, 116),
                                               valueText(editorParameters.vibratoDepth, 680, 212, window, "panelValue")]);
}
