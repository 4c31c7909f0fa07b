// The keyboard section at the bottom of the editor: the modulation and
// pitch wheels, the keyboard, which plays and shows the instrument's notes,
// and four drum pads that play their notes through the plugin's MIDI path
// and light while the instrument holds them.

var drumPadNotes = [36, 38, 42, 46];

function drumPad(note, x, y) {
    var pad = new Pad("drumPad");
    window.addView(pad);
    pad.x = x;
    pad.y = y;
    pad.note = note;
    pad.activeBackground = "litFace";
    pad.whenSet = function() { plugin.sendNoteOn(255, note, 100); };
    pad.whenUnset = function() { plugin.sendNoteOn(255, note, 0); };
    return pad;
}

function keyboardSection() {
    window.addView(new Modwheel("modWheel"));
    window.addView(new Pitchwheel("pitchWheel"));
    window.addView(new Keyboard("mainKeyboard"));
    for (var i = 0; i < drumPadNotes.length; i++)
        drumPad(drumPadNotes[i], 608 + i * 48, 420);
}
