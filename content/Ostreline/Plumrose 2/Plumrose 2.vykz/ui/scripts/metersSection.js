// The meters section: a lamp on the plug-in's output, a bar on the first
// layer's level and a pad that plays vibrato rate (across) against vibrato
// depth (upward). Their places and looks are in meters.properties.

function metersSection() {
    window.addView(new VuLed("outputLed"));
    var meter = new VuMeter("layerMeter");
    window.addView(meter);
    meter.provider = "layer1";
    var pad = new XYPad("vibratoPad", vibratoRate, vibratoDepth);
    window.addView(pad);
    pad.hotspot = new Panel("vibratoPadSpot");
}
