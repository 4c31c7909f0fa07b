#pragma once
// The on-screen MIDI keyboard: a container whose children are one control
// per key, laid out as a piano (white keys in a row, black keys between them
// and drawn above), which shows held notes and lets the user play by
// clicking and by gliding over the keys with the left button held.
//
// The base builds the key row, maps notes to keys and handles the mouse;
// a derived keyboard creates the key controls (tagged with their note) and
// sends the note messages:
//
//     class Keys : public MidiKeyboardBase {
//         CControl* createWhiteKey(long note) const override { return new WhiteKey(note); }
//         CControl* createBlackKey(long note) const override { return new BlackKey(note); }
//         void valueChanged(CControl* key) override { triggerNoteMessage(key->getTag(), ...); }
//     };
//     auto* keys = new Keys(21, 88);   // the keys appear when it is first attached
//     keys->setNoteOn(60, true);       // shows middle C held
//
// Threads: the UI context only.

#include "platform/vstgui/ccontrol.h"
#include "platform/vstgui/cviewcontainer.h"

#include <vector>

namespace Corvane {

class MidiKeyboardBase : public VSTGUI::CViewContainer, public VSTGUI::CControlListener {
public:
    MidiKeyboardBase(int firstNote, int numKeys);

    // Whether a note is a white key of the piano (C D E F G A B).
    static bool isWhiteNote(long note);

    // The key of a note; null outside the keyboard's range.
    VSTGUI::CControl* getKey(int note) const;
    // This keyboard's own key at a point (the keyboard's coordinates, i.e.
    // its parent's), or null.
    VSTGUI::CControl* getKey(const VSTGUI::CPoint& where) const;
    // Every key shown released.
    void allNotesOff();

    int getNumKeys() const { return numKeys; }
    int getFirstNote() const { return firstNote; }
    VSTGUI::CControl* getCurrentKey() const { return currentKey; }
    const std::vector<VSTGUI::CControl*>& getKeys() const { return keys; }
    void setBlackKeysOffset(int pixels) { blackKeysOffset = pixels; }
    void setWhiteKeysSpacing(int pixels) { whiteKeysSpacing = pixels; }

    // Sends a note to where the keyboard plays; nothing here.
    virtual void triggerNoteMessage(int note, int velocity);
    // Shows a note's key held (value 1) or released (0); notes outside the
    // keyboard are ignored.
    virtual void setNoteOn(int note, bool on);
    // Creates `count` keys from `first` on and places them as a piano;
    // answers the rectangle of the last white key ((0, 0, 0, 0) when there
    // is none). White keys run from x = 0, each from the previous one's right
    // edge plus the spacing.
    virtual VSTGUI::CRect setupKeys(int count, int first);
    // A new key control for a note, sized (its position is replaced) and
    // tagged with the note.
    virtual VSTGUI::CControl* createWhiteKey(long note) const = 0;
    virtual VSTGUI::CControl* createBlackKey(long note) const = 0;
    // The keys' listener; nothing here.
    void valueChanged(VSTGUI::CControl* control) override;
    // Whether moving with the button held plays the keys passed over.
    virtual bool playKeysWhenDragging() const { return true; }

    // The view's size; a keyboard with keys shows as many as fit, ending at
    // note 83 or 84 and growing downwards as it widens.
    void setViewSize(const VSTGUI::CRect& rect, bool invalid = true) override;
    bool attached(VSTGUI::CView* parent) override;
    bool removeView(VSTGUI::CView* view, bool withForget = true) override;
    bool removeAll(bool withForget = true) override;
    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseUp(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseMoved(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;

protected:
    // Whether the mouse handlers play the keys for these buttons: exactly
    // the left button (modifier keys do not matter).
    bool playsWith(const VSTGUI::CButtonState& buttons) const;
    VSTGUI::CPoint toKeys(const VSTGUI::CPoint& where) const;

    int32_t numKeys;
    int32_t firstNote;
    int32_t blackKeysOffset = 0;
    int32_t whiteKeysSpacing = 0;
    // The key played by the current click or glide.
    VSTGUI::CControl* currentKey = nullptr;
    // One entry per note from firstNote on (null where no key was made);
    // the controls are children of the container, which owns them.
    std::vector<VSTGUI::CControl*> keys;

private:
    // The width of a white key of the last built row, so that a keyboard
    // made too narrow for any key can grow its keys back.
    int keyWidth = 0;
};

// A keyboard whose keys lie on a fixed grid of one black-key width per
// semitone, measured from note 0.
class VectorKeyboard : public MidiKeyboardBase {
public:
    VectorKeyboard(int firstNote, int numKeys);

    VSTGUI::CRect setupKeys(int count, int first) override;
    // Resizes only; the keys stay as they are.
    void setViewSize(const VSTGUI::CRect& rect, bool invalid = true) override;

    // The width of one semitone step; re-lays the keys and fits the
    // keyboard's size to them.
    void setBlackKeyWidth(double width);
    double getBlackKeyWidth() const { return blackKeyWidth; }
    // Places every key on the grid; answers the last white key's rectangle.
    VSTGUI::CRect resizeKeys();
    double keyPositionStart(int note) const;

protected:
    double blackKeyWidth = 0;
};

}  // namespace Corvane
