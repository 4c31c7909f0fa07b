#pragma once
// Modulation sources whose outputs a user sets (a macro's values), as
// opposed to those that move by themselves (envelopes, LFOs, the key and
// velocity of a note). A target that glides what a user changes, and
// follows what modulation does at once, asks within an AsBefore scope what
// the links of a parameter gave with the user controls' outputs of the
// control tick before the last: the difference from what they give now is
// the part of the last move that a user made.
//
// The scope is the calling thread's alone (the audio thread's, in a voice's
// render); sources read on other threads meanwhile answer as always.

namespace Vyk {
namespace UserControls {

// Whether this thread is inside an AsBefore scope.
bool answerAsBefore();

class AsBefore {
public:
    AsBefore();
    ~AsBefore();
    AsBefore(const AsBefore&) = delete;
    AsBefore& operator=(const AsBefore&) = delete;

private:
    bool was;
};

}  // namespace UserControls
}  // namespace Vyk
