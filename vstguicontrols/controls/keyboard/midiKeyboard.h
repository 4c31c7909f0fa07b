#pragma once
// The on-screen piano keyboard of scripted panels: the keyboard container
// with its layout taken from the skin keys of its tag:
//
//   firstNote (21)          MIDI note of the lowest key
//   numKeys (88)            keys, consecutive notes from the first
//   blackKeysOffset (0)     horizontal shift of every black key, pixels
//   whiteKeysSpacing (0)    gap between neighbouring white keys, pixels
//
// The defaults give the 88 keys of a piano, notes 21 to 108. Keys exist only
// for MIDI notes 0 to 127: the range is cut to fit, and a count below 1
// makes no keys. The keys themselves come from the derived keyboard
// (createWhiteKey, createBlackKey) when it is first attached.
//
// Threads: the UI context only.

#include "vstguicontrols/controls/keyboard.h"
#include "vstguicontrols/namedObject.h"

#include <algorithm>

namespace Corvane {

// The keyboard's range cut to MIDI notes 0 .. 127.
struct KeyRange {
    int first = 0;
    int count = 0;
    static KeyRange limited(long first, long count) {
        KeyRange range;
        range.first = static_cast<int>(std::clamp(first, 0L, 127L));
        range.count = static_cast<int>(std::clamp(count, 0L, 128L - range.first));
        return range;
    }
};

template <const char* Tag>
class MidiKeyboard : public NamedObject<Tag>, public MidiKeyboardBase {
public:
    MidiKeyboard()
        : MidiKeyboardBase(KeyRange::limited(NamedObject<Tag>::template get<int>("firstNote", 21),
                                             NamedObject<Tag>::template get<int>("numKeys", 88))
                               .first,
                           KeyRange::limited(NamedObject<Tag>::template get<int>("firstNote", 21),
                                             NamedObject<Tag>::template get<int>("numKeys", 88))
                               .count) {
        blackKeysOffset = NamedObject<Tag>::template get<int>("blackKeysOffset", 0);
        whiteKeysSpacing = NamedObject<Tag>::template get<int>("whiteKeysSpacing", 0);
        setViewSize(NamedObject<Tag>::getDefaultRectFromProperties(), false);
    }

protected:
    // Replaces the layout before the keys are made; the range is limited
    // like the tag's.
    void setLayout(long first, long count, int offset, int spacing) {
        const KeyRange range = KeyRange::limited(first, count);
        firstNote = range.first;
        numKeys = range.count;
        blackKeysOffset = offset;
        whiteKeysSpacing = spacing;
    }
};

}  // namespace Corvane
