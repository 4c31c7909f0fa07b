#pragma once
// What vst-render plays: MIDI events at sample positions, parameter changes,
// the tempo map that the host's time info follows, and the render length.

#include "platform/vst2/aeffectx.h"
#include "tools/vst-render/Options.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace VstRender {

struct RenderError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct TimedEvent {
    int64_t sample = 0;
    std::vector<unsigned char> bytes;  // one channel message (1..3 bytes) or a whole F0..F7 message
    bool isSysex() const { return !bytes.empty() && bytes[0] == 0xF0; }
};

struct TimedParam {
    int64_t sample = 0;
    int index = 0;
    float value = 0;
};

// One stretch of constant tempo and time signature.
struct TempoSegment {
    double startSeconds = 0;
    double startPpq = 0;
    double bpm = 120;
    int numerator = 4;
    int denominator = 4;
    double signatureStartPpq = 0;  // where the current time signature began (a bar line)
};

class Timeline {
public:
    // Reads the MIDI file (if any) and the notes and parameters of the
    // options. Throws RenderError for an unreadable MIDI file.
    Timeline(const Options& options, double sampleRate);

    int64_t totalFrames() const { return _totalFrames; }
    double lengthSeconds() const { return _lengthSeconds; }
    // Sorted by sample; equal samples keep their order (note-offs of --note
    // come before note-ons at the same sample).
    const std::vector<TimedEvent>& events() const { return _events; }
    const std::vector<TimedParam>& params() const { return _params; }
    // Whether any note starts (a note-on with a velocity above 0).
    bool hasNoteOn() const;

    // Time info at a sample position while the transport plays: sample
    // position and rate, a nanosecond clock following the render position,
    // the musical position, tempo, bar start and time signature. flags has
    // kVstTransportPlaying and every valid-flag that is filled; the caller
    // adds kVstTransportChanged.
    VstTimeInfo timeInfoAt(int64_t sample) const;

private:
    void readMidiFile(const std::string& path);
    void addNotes(const std::vector<NoteSpec>& notes);
    const TempoSegment& segmentAt(double seconds) const;

    double _rate;
    std::vector<TempoSegment> _tempo;
    std::vector<TimedEvent> _events;
    std::vector<TimedParam> _params;
    double _lengthSeconds = 0;
    int64_t _totalFrames = 0;
};

}  // namespace VstRender
