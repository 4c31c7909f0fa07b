/*
 * Builds a row of key controls inside a container, lays them out and lets a held left button glide
 * from key to key. The slot of a note in keys is the note minus firstNote, and lookup, layout and
 * removal all rely on that, so a missing key leaves a null slot. Keys are made on attaching, or
 * again when a resize changes how many fit. During a glide currentKey is the sounding key, while
 * the container still remembers the key first pressed. The vector form replaces the horizontal
 * layout with one of equal steps per semitone.
 */
#include "vstguicontrols/controls/keyboard.h"

#include <algorithm>
#include <cmath>

using namespace VSTGUI;

namespace Corvane {

namespace {

// Left, middle, right, fourth and fifth button: the buttons that matter to
// a click (modifier keys lie outside).
constexpr int32_t kButtonsMask = 0x30e;

// Holds a reference to a view for the length of a call into it.
class Hold {
public:
    explicit Hold(CView* v) : v(v) { v->remember(); }
    ~Hold() { v->forget(); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

private:
    CView* v;
};

// How far a black key sits from the middle of the gap between its white
// neighbours: C# and F# lean left, D# and A# right, G# in the middle.
int blackKeyShift(long note) {
    // Adding 12 before the second modulo keeps negative notes in 0 to 11: -1 becomes 11.
    switch (((note % 12) + 12) % 12) {
        case 1:
        case 6:
            return -1;
        case 3:
        case 10:
            return 1;
        default:
            return 0;
    }
}

}  // namespace

// ---- MidiKeyboardBase ---------------------------------------------------------------------------------

MidiKeyboardBase::MidiKeyboardBase(int firstNote, int numKeys)
    : CViewContainer(CRect(0, 0, 1, 1)), numKeys(numKeys), firstNote(firstNote) {
    // A negative count would turn into a huge size here.
    keys.reserve(numKeys > 0 ? std::size_t(numKeys) : 0);
}

// Bit n of the mask is set when semitone n of the octave is white: 0, 2, 4, 5, 7, 9 and 11. Note
// 61 gives semitone 1, whose bit is clear, so it is black.
bool MidiKeyboardBase::isWhiteNote(long note) { return (0xAB5 >> (((note % 12) + 12) % 12)) & 1; }

CControl* MidiKeyboardBase::getKey(int note) const {
    const long index = long(note) - firstNote;
    if (index < 0 || index >= long(keys.size()))
        return nullptr;
    // May still be null, when the key was never made or has been removed.
    return keys[std::size_t(index)];
}

CControl* MidiKeyboardBase::getKey(const CPoint& where) const {
    auto* key = dynamic_cast<CControl*>(getViewAt(where, false, false));
    if (!key)
        return nullptr;
    // The tag must be the key's note. Comparing the slot with the view rejects another control
    // whose tag merely falls in the range.
    const long index = long(key->getTag()) - firstNote;
    if (index < 0 || index >= long(keys.size()) || keys[std::size_t(index)] != key)
        return nullptr;
    return key;
}

void MidiKeyboardBase::allNotesOff() {
    for (CControl* key : keys)
        if (key) {
            key->setValue(0.f);
            key->setDirty(true);
        }
}

void MidiKeyboardBase::triggerNoteMessage(int, int) {}

void MidiKeyboardBase::valueChanged(CControl*) {}

void MidiKeyboardBase::setNoteOn(int note, bool on) {
    if (CControl* key = getKey(note)) {
        key->setValue(on ? 1.f : 0.f);
        key->setDirty(true);
    }
}

// Appends one slot per note and returns the rectangle of the last white key, from which callers
// derive the row's size. The keys list must be empty beforehand and first must equal firstNote, or
// the slots no longer match their notes.
CRect MidiKeyboardBase::setupKeys(int count, int first) {
    // The row starts at the keyboard's left edge: the first white key's left
    // column is the keyboard's first.
    CRect last(0, 0, 0, 0);
    if (count <= 0)
        return last;
    const std::size_t made = keys.size();
    for (long note = first; note < long(first) + count; ++note) {
        const bool white = isWhiteNote(note);
        CControl* key = white ? createWhiteKey(note) : createBlackKey(note);
        // Stored even when null, to keep the later slots in step; a null key takes no room in the
        // row.
        keys.push_back(key);
        if (!key)
            continue;
        key->setListener(this);
        const CCoord w = key->getViewSize().getWidth(), h = key->getViewSize().getHeight();
        CRect placed;
        if (white) {
            const CCoord left = last.right + whiteKeysSpacing;
            placed = CRect(left, last.top, left + w, last.top + h);
            last = placed;
        } else {
            // Straddles the right edge of the white key before it.
            const CCoord left = last.right + blackKeysOffset + blackKeyShift(note) - CCoord(long(w) / 2);
            placed = CRect(left, last.top, left + w, last.top + h);
        }
        key->setViewSize(placed, true);
        key->setMouseableArea(placed);
    }
    // Remembered so that setViewSize can still count keys after a narrow size has removed them
    // all.
    if (!keys.empty() && keys.front())
        keyWidth = int(keys.front()->getViewSize().getWidth());
    // White keys first, so that the black ones are drawn above them and found
    // first under the mouse.
    for (int pass = 0; pass < 2; ++pass)
        for (std::size_t i = made; i < keys.size(); ++i)
            if (keys[i] && isWhiteNote(long(first) + long(i - made)) == (pass == 0))
                addView(keys[i]);
    return last;
}

// Chooses how many keys fit the new width and rebuilds the row when that number changes. Before
// the first keys exist no key width is known, and only the container is resized.
void MidiKeyboardBase::setViewSize(const CRect& rect, bool invalid) {
    const bool hasKeys = !keys.empty() || keyWidth > 0;
    const int width = (!keys.empty() && keys.front()) ? int(keys.front()->getViewSize().getWidth()) : keyWidth;
    if (hasKeys && width > 0) {
        // Narrower than one key: no keys at all (never a negative count).
        const long whites = std::min(long(rect.getWidth()), 1L << 20) / width;
        long count = 0, first = firstNote;
        if (whites > 0) {
            // Seven white keys make twelve notes. With keys 10 wide and a width of 350, whites is
            // 35, a is 60 and b is 25, a black note; count becomes 58 and first 26, so the row
            // runs from 26 to 83, white at both ends.
            const long a = std::min(whites * 12 / 7, 88L);
            const long b = std::max(85 - a, 0L);
            const long bit = isWhiteNote(b) ? 1 : 0;
            count = isWhiteNote(a + bit - 2) ? a + bit - 1 : a + bit - 2;
            first = bit ? b : b + 1;
        }
        if (count != numKeys) {
            numKeys = int32_t(count);
            firstNote = int32_t(first);
            // Must come before setupKeys, which appends to the list.
            removeAll(true);
            keys.reserve(std::size_t(count));
            setupKeys(numKeys, firstNote);
        }
    }
    CViewContainer::setViewSize(rect, invalid);
}

bool MidiKeyboardBase::attached(CView* parent) {
    // Attaching again with the keys still in place keeps them.
    if (getNbViews() == 0) {
        // Keys removed one by one leave null slots behind, which would shift the new ones.
        keys.clear();
        const CRect last = setupKeys(numKeys, firstNote);
        CRect size = getViewSize();
        // The clamp covers a row without white keys, for which resizeKeys returns a right edge of
        // -1.
        size.right = size.left + std::max<CCoord>(0, last.right);
        size.bottom = size.top + std::max<CCoord>(0, last.bottom - last.top);
        // Sized to the keys just made: no recount.
        CViewContainer::setViewSize(size, false);
        setMouseableArea(size);
    }
    return CViewContainer::attached(parent);
}

// Drops the keyboard's own pointers first, since the base call may destroy the view. The slot is
// nulled, not erased, so that the other notes keep their index.
bool MidiKeyboardBase::removeView(CView* view, bool withForget) {
    if (view && isChild(view)) {
        if (view == currentKey)
            currentKey = nullptr;
        for (CControl*& key : keys)
            if (key == view)
                key = nullptr;
    }
    return CViewContainer::removeView(view, withForget);
}

bool MidiKeyboardBase::removeAll(bool withForget) {
    keys.clear();
    currentKey = nullptr;
    return CViewContainer::removeAll(withForget);
}

bool MidiKeyboardBase::playsWith(const CButtonState& buttons) const {
    // The left button must be the only one down; modifier keys make no difference.
    return playKeysWhenDragging() && (buttons() & kButtonsMask) == kLButton;
}

// Converts a point to the coordinates the keys expect, for calls made to a key directly and not
// through the container.
CPoint MidiKeyboardBase::toKeys(const CPoint& where) const {
    const CPoint o = childOrigin();
    return CPoint(where.x - o.x, where.y - o.y);
}

CMouseEventResult MidiKeyboardBase::onMouseDown(CPoint& where, const CButtonState& buttons) {
    if (playsWith(buttons))
        currentKey = getKey(where);
    return CViewContainer::onMouseDown(where, buttons);
}

// Moving from C to D releases C, presses D and makes D current. Moving within the current key does
// nothing, and a point off the keys goes to the container with currentKey unchanged.
CMouseEventResult MidiKeyboardBase::onMouseMoved(CPoint& where, const CButtonState& buttons) {
    if (playsWith(buttons)) {
        if (CControl* key = getKey(where)) {
            if (key != currentKey) {
                // Taken before the previous key's release, because that handler might remove this
                // key, which is still used below.
                Hold holdKey(key);
                if (CControl* previous = currentKey) {
                    Hold holdPrevious(previous);
                    CPoint p = toKeys(where);
                    previous->onMouseUp(p, buttons);
                }
                CPoint p = toKeys(where);
                key->onMouseDown(p, buttons);
                // Unless the key went away meanwhile.
                currentKey = isChild(key) ? key : nullptr;
            }
            return kMouseEventHandled;
        }
    }
    return CViewContainer::onMouseMoved(where, buttons);
}

CMouseEventResult MidiKeyboardBase::onMouseUp(CPoint& where, const CButtonState& buttons) {
    // After a glide from C to D the container would send the release to C, the key first pressed.
    // Back on C, the container's own route is right.
    if (playsWith(buttons) && currentKey && getKey(where) != getMouseDownView()) {
        // Released away from the pressed key: the glide's key gets the
        // release, and the press is over for the container too.
        CControl* key = currentKey;
        Hold hold(key);
        // Cleared before the call, so that code run by the key's handler finds the glide already
        // over.
        currentKey = nullptr;
        setMouseDownView(nullptr);
        CPoint p = toKeys(where);
        return key->onMouseUp(p, buttons);
    }
    return CViewContainer::onMouseUp(where, buttons);
}

// ---- VectorKeyboard -----------------------------------------------------------------------------------

VectorKeyboard::VectorKeyboard(int firstNote, int numKeys) : MidiKeyboardBase(firstNote, numKeys) {}

// Counted from note 0, not from firstNote, and equal to the left edge resizeKeys gives a black
// key.
double VectorKeyboard::keyPositionStart(int note) const { return note * blackKeyWidth - 1; }

// Gives each note a step of blackKeyWidth, keeping top and bottom as they were. With a width of 9,
// half is 4 and rest is 5: C spans 0 to 13, C# 8 to 18 and D 14 to 31, so the white keys meet
// beneath the black one with a gap of 1.
CRect VectorKeyboard::resizeKeys() {
    const double u = blackKeyWidth;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const long note = long(firstNote) + long(i);
        CControl* key = keys[i];
        if (!key || isWhiteNote(note))
            continue;
        const CRect own = key->getViewSize();
        const CRect placed(note * u - 1, own.top, (note + 1) * u, own.bottom);
        key->setViewSize(placed, true);
        key->setMouseableArea(placed);
    }
    CRect last(-1, 0, -1, 0);
    const double half = std::trunc(0.5 * u), rest = u - half;
    double carry = 0;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const long note = long(firstNote) + long(i);
        CControl* key = keys[i];
        if (!isWhiteNote(note))
            continue;
        // White keys reach half a unit under a black neighbour.
        const bool blackAbove = !isWhiteNote(note + 1);
        CRect placed = key ? key->getViewSize() : CRect();
        placed.left = note * u - carry;
        placed.right = (note + 1) * u - 1 + (blackAbove ? rest : 0);
        // Updated even for a null key, so that the next white key still starts in the right place.
        carry = blackAbove ? half : 0;
        if (!key)
            continue;
        key->setViewSize(placed, true);
        key->setMouseableArea(placed);
        last = placed;
    }
    return last;
}

// The base makes the keys and sets their heights; their horizontal places are then replaced.
CRect VectorKeyboard::setupKeys(int count, int first) {
    MidiKeyboardBase::setupKeys(count, first);
    return resizeKeys();
}

// Skips the recount of the base class: here a new size never changes the number of keys.
void VectorKeyboard::setViewSize(const CRect& rect, bool invalid) { CViewContainer::setViewSize(rect, invalid); }

void VectorKeyboard::setBlackKeyWidth(double width) {
    if (width == blackKeyWidth)
        return;
    blackKeyWidth = width;
    const CRect last = resizeKeys();
    CRect size = getViewSize();
    size.right = size.left + std::max<CCoord>(0, last.right);
    size.bottom = size.top + std::max<CCoord>(0, last.bottom - last.top);
    // The row's size follows from the key width, so the container is fitted to the last white key.
    CViewContainer::setViewSize(size, true);
    setMouseableArea(size);
    invalid();
}

}  // namespace Corvane
