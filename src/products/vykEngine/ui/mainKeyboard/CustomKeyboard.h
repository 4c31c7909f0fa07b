#pragma once
// "Keyboard": the instrument's on-screen piano keyboard. Its keys show the
// notes the current instrument holds, whatever plays them, brought up to
// date at the editor's idle calls; a clicked key plays its note through the
// plug-in's editor MIDI path (velocity 100, then 0 at the release; a key
// pressed with Shift stays down and sounds until clicked again). Dragging
// with the left button held plays from key to key.
//
//     var keys = new Keyboard("keys");
//     keys.notifyNotes = true;
//     keys.whenNoteOn = function (note) { ... };    // also for notes without a key
//     keys.whenNoteOff = function (note) { ... };
//     keys.findPadByNote(36);                       // "" when no pad answers
//
// Skin keys under the keyboard's name: firstNote (21), numKeys (88),
// blackKeysOffset (0), whiteKeysSpacing (0), position; keys only for notes
// 0 .. 127. The keys' own skin is read under "<name>.whiteKey" and
// "<name>.blackKey".
//
// With notifications on, "whenNoteOn" runs for every held note at each new
// state, also for notes that stay held. In an editor that is not the
// engine's the keyboard has no hub: its keys play nothing and follow
// nothing. Every note the keyboard started ends when it leaves the editor.
//
// Threads: the UI context only.

#include "src/products/vykEngine/ui/frontEndEditor/CustomVykItem.h"
#include "src/products/vykEngine/ui/mainKeyboard/VykMidiKeyboard.h"
#include "vstguicontrols/controls/customPanel/customPanelItem.h"

#include <string>

struct duk_hthread;
typedef struct duk_hthread duk_context;

namespace Vyk {

class CustomKeyboard : public CustomVykItem<Corvane::CustomPanelItem>, public MidiKeyboard<Corvane::CustomClassName> {
public:
    explicit CustomKeyboard(const std::string& className);
    // Leaves the owner UI while the keyboard is whole.
    ~CustomKeyboard() override;

    VSTGUI::CView* itemView() override { return static_cast<MidiKeyboardBase*>(this); }
    VSTGUI::CControl* itemControl() override { return nullptr; }

    VSTGUI::CView* init(const picojson::value& description, const std::string& path, const std::string& name,
                        Corvane::PanelItemOwner* ui) override;

    void setNoteOn(int note, bool on) override;
    VSTGUI::CControl* createWhiteKey(long note) const override;
    VSTGUI::CControl* createBlackKey(long note) const override;
    // Also lets go of latched keys and shows every key up.
    void endStartedNotes() override;
    // Ends the notes the keyboard started before it leaves the tree.
    bool removed(VSTGUI::CView* parent) override;

    // The name of the pad that plays the note; "" when none answers or the
    // note lies outside 0 .. 127.
    std::string findPadByNote(int note);

    // ---- Script members ------------------------------------------------------------------
    std::string scriptFindPadByNote(int note) { return findPadByNote(note); }
    bool scriptGetNotifyNotes() { return notifyNotes; }
    void scriptSetNotifyNotes(bool value) { notifyNotes = value; }

    static void registerScripts(duk_context* heap);

private:
    bool notifyNotes = false;
};

}  // namespace Vyk
