// The keyboard section at the bottom of the editor: the modulation and
// pitch wheels, the keyboard, which plays and shows the instrument's notes,
// and four drum pads that play their notes through the plugin's MIDI path
// and light while the instrument holds them; each with its name.

var drumPadNotes = [36, 38, 42, 46];
var drumPadNames = ["KICK", "SNARE", "HAT", "OPEN"];

function drumPad(note, name, x, y) {
    staticText("controlName", name, x - 6, y + 46, 56);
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
    staticText("controlName", "MOD", 2, 449, 56);
    window.addView(new Pitchwheel("pitchWheel"));
    staticText("controlName", "PITCH", 2, 507, 56);
    staticText("sectionCaption", "KEYS C2-C8", 70, 403, 200);
    window.addView(new Keyboard("mainKeyboard"));
    staticText("sectionCaption", "DRUM PADS", 608, 403, 188);
    for (var i = 0; i < drumPadNotes.length; i++)
        drumPad(drumPadNotes[i], drumPadNames[i], 608 + i * 48, 420);
}
