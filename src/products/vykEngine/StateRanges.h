#pragma once
// The ranges of the numbers that states, presets and scripts set, for the
// kinds of number that several members share. Each member is read with
// Corvane::Json::readInRange (patterns/Json.h) against its range, and a
// script's setter checks the same range (Corvane::Json::checkInRange): a
// number outside it is refused where it is set, naming the member, so that
// nothing the instrument holds is out of its range and every state it
// saves loads again.
//
//     Corvane::Json::readInRange(state, "pitchRange", range, 0LL, StateRanges::kMaxSemitones);
//
// Ranges of one member only stand beside that member.

namespace Vyk {
namespace StateRanges {

// Semitones a control spans at either end (the instrument's bend ranges, a
// layer's transpose and pitch-shift ranges, an oscillator's): at most the
// MIDI note range. A bend or shift beyond moves every note out of hearing,
// and the pitch's exponentials out of the floats (a bend range of 2,000
// made every later sample infinite).
constexpr long long kMaxSemitones = 127;

// A smoothing time in milliseconds (the dezippers of levels, pans, mixes,
// feedbacks, depths, cutoffs and macros): 0 switches smoothing off; a change
// that takes longer than ten seconds to arrive is never heard to arrive.
constexpr float kMaxSmoothingMs = 10000.0f;

// A time in milliseconds that a note's sound follows (an envelope stage, a
// ramp, a portamento glide): up to ten minutes, longer than a note is held.
constexpr float kMaxEnvelopeMs = 600000.0f;

// The time of a delay line in milliseconds: up to ten seconds. Each voice
// of a delay holds a line of that length, made when the state loads.
constexpr float kMaxDelayMs = 10000.0f;

// The rate of a modulation in hertz (an LFO's ends, a phaser's sweep): up to
// a kilohertz, far above what a control tick can follow.
constexpr float kMaxModulationHz = 1000.0f;

// A gain in decibels that a setting adds (an oscillator's boost, a send's
// gain, an equaliser band's ends): from below what a float can tell from
// silence up to +24 dB.
constexpr float kMinGainDb = -144.0f;
constexpr float kMaxGainDb = 24.0f;

// A frequency in hertz that a setting puts a filter band at: from 1 Hz up to
// what the highest sample rate carries.
constexpr float kMinFrequencyHz = 1.0f;
constexpr float kMaxFrequencyHz = 96000.0f;

// The value of a MIDI data byte.
constexpr long long kMaxMidiValue = 127;

}  // namespace StateRanges
}  // namespace Vyk
