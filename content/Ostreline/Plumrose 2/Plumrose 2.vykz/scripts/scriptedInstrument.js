// An instrument built by script rather than read from a preset: one layer
// holding an analog oscillator, an envelope (the layer's amplitude envelope)
// and a sine LFO linked to the oscillator's fine tune, a vibrato of about
// 30 cents at 5.5 Hz. Load an empty instrument, then call
// scriptedInstrument.build() (a state can do so through the "js" entry of
// one of its layers).
// It answers true once everything is in place.
var scriptedInstrument = {
    layer: 'scripted',

    // Parameters by position: the module kinds keep their order.
    oscFineTune: 6,
    envAttack: 7,
    envDecay: 9,
    envSustain: 10,
    envRelease: 11,
    lfoShape: 7,
    lfoSpeed: 10,

    build: function () {
        var self = scriptedInstrument;
        if (plugin.addLayer('', self.layer) === null) return false;
        var osc = plugin.addOscillator('@Anlg', 'scriptedOsc', self.layer);
        var env = plugin.addModulator('@ADSR', 'scriptedEnv', self.layer);
        var lfo = plugin.addModulator('lLFO', 'scriptedVibrato', self.layer);
        if (osc === null || env === null || lfo === null) return false;

        env.setParameter(self.envAttack, 0.08);
        env.setParameter(self.envDecay, 0.5);
        env.setParameter(self.envSustain, 0.9);
        env.setParameter(self.envRelease, 0.25);

        lfo.setParameter(self.lfoShape, 0.75);
        lfo.setParameter(self.lfoSpeed, 0.72175);
        var links = lfo.createLink(0, osc.uid, self.oscFineTune);
        if (links < 1) return false;
        lfo.setLinkRange(links - 1, 0, 1);
        lfo.setLinkAmount(links - 1, 0.3);
        return true;
    }
};
