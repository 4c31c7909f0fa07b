#pragma once
// One key of the instrument's on-screen keyboard: a two-frame script key
// button (up, down) tagged with its note, whose skin is read under a class
// name shared by every key of its colour ("<keyboard>.whiteKey",
// "<keyboard>.blackKey": backgroundBitmap, numFrames, position, hasHover,
// radioGroup, radioDepth). It belongs to no editor, so it runs no script
// callbacks, and pressing it starts no parameter gesture: its note goes to
// the keyboard that contains it.
//
// Threads: the UI context only.

#include "vstguicontrols/controls/customPanel/customButton.h"

#include <string>

namespace Vyk {

class CustomMidiKey : public Corvane::GenericCustomButton<Corvane::MidiKey<Corvane::CustomClassName>> {
public:
    CustomMidiKey(const std::string& className, long note);

    void beginEdit() override {}
    void endEdit() override {}
};

}  // namespace Vyk
