/*
 * Turns the options and an optional MIDI file into one sorted list of events and one of parameter
 * changes, both counted in samples, and answers where the music stands at a given sample. The
 * constructor does all the building: it reads the file, merges in the notes, fixes the length and
 * then drops what lies beyond it. The tempo map it leaves behind is never empty and runs in time
 * order, which the lookup behind timeInfoAt depends on.
 */
#include "tools/vst-render/Timeline.h"

#include <smf.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <cmath>
#include <memory>

namespace VstRender {

namespace {

// Added after the last content so that releases and reverb can ring out; a length given in the
// options is used without it.
constexpr double kTailSeconds = 2.0;

// libsmf reports its problems through GLib's log; keep the last one for our
// own one-line message instead of letting it print.
std::string lastSmfMessage;

// Installed as GLib's default handler only around smf_load. Each message replaces the one before,
// so the last one logged becomes the reason in the error.
void captureLog(const gchar*, GLogLevelFlags, const gchar* message, gpointer) {
    if (message) lastSmfMessage = message;
}

struct SmfDeleter {
    void operator()(smf_t* smf) const { smf_delete(smf); }
};

// Rounds to the nearest sample instead of truncating, so a product that floating point leaves at
// 28.999... lands on 29. Events and parameters both go through here, so equal times get equal
// samples.
int64_t toSample(double seconds, double rate) { return int64_t(std::llround(seconds * rate)); }

}  // namespace

Timeline::Timeline(const Options& options, double sampleRate) : _rate(sampleRate) {
    // The default segment, 120 bpm in 4/4 from zero, serves when there is no MIDI file or its
    // division is not positive.
    _tempo.push_back(TempoSegment{});
    double contentSeconds = 0;
    if (!options.midi.empty()) {
        readMidiFile(options.midi);
        contentSeconds = _lengthSeconds;
    }
    double notesEnd = 0;
    for (const NoteSpec& n : options.notes) notesEnd = std::max(notesEnd, n.start + n.length);
    contentSeconds = std::max(contentSeconds, notesEnd);
    addNotes(options.notes);

    // Replaces the file length that readMidiFile left here. Notes ending at 3 s with no file and
    // no given length make 5 s, or 240000 frames at 48000 Hz.
    _lengthSeconds = options.seconds ? *options.seconds : contentSeconds + kTailSeconds;
    _totalFrames = std::max<int64_t>(1, toSample(_lengthSeconds, _rate));

    for (const ParamSpec& p : options.params) {
        int64_t at = toSample(p.start, _rate);
        if (at < _totalFrames) _params.push_back(TimedParam{at, p.index, p.value});
    }
    // Stable, so of two changes to one parameter at the same sample the later one in the options
    // stays last.
    std::stable_sort(_params.begin(), _params.end(),
                     [](const TimedParam& a, const TimedParam& b) { return a.sample < b.sample; });
    // Valid positions are 0 to _totalFrames - 1. A note-off past the end goes too, so a note may
    // still be sounding when the render stops.
    _events.erase(std::remove_if(_events.begin(), _events.end(),
                                 [&](const TimedEvent& e) { return e.sample >= _totalFrames; }),
                  _events.end());
}

namespace {

// The caller must have checked that n bytes are there, and n may not exceed 4. The bytes 01 E0
// give 1 * 256 + 224 = 480.
uint32_t bigEndian(const unsigned char* p, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}

// The MIDI-file library trusts the chunk lengths it reads and aborts on a
// file cut short: the chunk structure is checked here first. Every chunk
// lies inside the file, the header names at least one track, the file holds
// the tracks it names, and each track ends with its end-of-track event.
void checkMidiFileStructure(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Always throws, so the code after each call may rely on the refused condition being false.
    auto refuse = [&](const std::string& why) { throw RenderError("cannot read MIDI file " + path + ": " + why); };
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t size = bytes.size();
    // 14 bytes are the 8 of a chunk header plus the 6 of the smallest MThd body. This also keeps
    // size - 8 below from wrapping around.
    if (size < 14 || bytes.compare(0, 4, "MThd") != 0) refuse("not a Standard MIDI File");
    const uint32_t headerLength = bigEndian(b + 4, 4);
    if (headerLength < 6 || headerLength > size - 8) refuse("its header is cut short");
    const uint32_t tracksNamed = bigEndian(b + 10, 2);
    if (tracksNamed == 0) refuse("it names no track");
    std::size_t at = 8 + std::size_t(headerLength);
    uint32_t tracks = 0;
    while (at < size) {
        if (size - at < 8) refuse("it ends inside a chunk header");
        const uint32_t length = bigEndian(b + at + 4, 4);
        // Compared by subtraction, since at + 8 + length could overflow where size_t has 32 bits;
        // the test above guarantees that size - at is at least 8.
        if (length > size - at - 8) refuse("a chunk runs past the end of the file");
        if (bytes.compare(at, 4, "MTrk") == 0) {
            ++tracks;
            // The length test must come first: a shorter track would make the index reach back
            // into the chunk header.
            if (length < 3 || b[at + 8 + length - 3] != 0xFF || b[at + 8 + length - 2] != 0x2F ||
                b[at + 8 + length - 1] != 0x00)
                refuse("track " + std::to_string(tracks) + " does not end with its end-of-track event");
        }
        at += 8 + std::size_t(length);
    }
    if (tracks < tracksNamed) refuse("it names " + std::to_string(tracksNamed) + " tracks and holds " +
                                     std::to_string(tracks));
}

}  // namespace

void Timeline::readMidiFile(const std::string& path) {
    checkMidiFileStructure(path);
    lastSmfMessage.clear();
    // The handler is process-wide, so the previous one goes back right after the load, before
    // anything can throw.
    GLogFunc previous = g_log_set_default_handler(captureLog, nullptr);
    std::unique_ptr<smf_t, SmfDeleter> smf(smf_load(path.c_str()));
    g_log_set_default_handler(previous, nullptr);
    if (!smf) {
        std::string reason = lastSmfMessage.empty() ? "not a Standard MIDI File" : lastSmfMessage;
        throw RenderError("cannot read MIDI file " + path + ": " + reason);
    }

    // Tempo map. libsmf keeps one entry per tempo or time-signature change,
    // each carrying both values.
    if (smf->ppqn > 0) {
        _tempo.clear();
        int numerator = 0, denominator = 0;
        double signatureStart = 0;
        for (int i = 0;; ++i) {
            smf_tempo_t* t = smf_get_tempo_by_number(smf.get(), i);
            if (!t) break;
            TempoSegment s;
            s.startSeconds = t->time_seconds;
            s.startPpq = double(t->time_pulses) / smf->ppqn;
            // Microseconds per quarter note to beats per minute: 500000 gives 60e6 / 500000 = 120.
            s.bpm = t->microseconds_per_quarter_note > 0 ? 60e6 / t->microseconds_per_quarter_note : 120.0;
            s.numerator = t->numerator > 0 ? t->numerator : 4;
            s.denominator = t->denominator > 0 ? t->denominator : 4;
            // A mere tempo change keeps the old start, so bars go on being counted from the
            // signature change. With 3/4 from quarter 8 and a new tempo at quarter 10, the next
            // bar line is still at 11.
            if (s.numerator != numerator || s.denominator != denominator) signatureStart = s.startPpq;
            numerator = s.numerator;
            denominator = s.denominator;
            s.signatureStartPpq = signatureStart;
            _tempo.push_back(s);
        }
        // Covers the time before a first entry that starts late, so that a segment begins at zero.
        if (_tempo.empty() || _tempo.front().startSeconds > 0) _tempo.insert(_tempo.begin(), TempoSegment{});
    }

    smf_rewind(smf.get());
    while (smf_event_t* e = smf_get_next_event(smf.get())) {
        if (smf_event_is_metadata(e) || smf_event_is_system_realtime(e) || e->midi_buffer_length < 1) continue;
        const unsigned char status = e->midi_buffer[0];
        bool channelMessage = status >= 0x80 && status < 0xF0 && e->midi_buffer_length <= 3;
        bool sysex = status == 0xF0;
        // Drops the system common messages F1 to F6, which pass neither test.
        if (!channelMessage && !sysex) continue;
        TimedEvent t;
        t.sample = toSample(e->time_seconds, _rate);
        // Copied because the smf object and its buffers are freed when this method returns.
        t.bytes.assign(e->midi_buffer, e->midi_buffer + e->midi_buffer_length);
        _events.push_back(std::move(t));
    }
    _lengthSeconds = smf_get_length_seconds(smf.get());
}

// Rebuilds _events from the file's events and the option notes. It must run even without notes, as
// this is the sort that the order of events() rests on.
void Timeline::addNotes(const std::vector<NoteSpec>& notes) {
    struct Keyed {
        TimedEvent event;
        int priority;  // at equal samples: note-offs of --note first
    };
    std::vector<Keyed> all;
    for (TimedEvent& e : _events) all.push_back({std::move(e), 1});
    for (const NoteSpec& n : notes) {
        TimedEvent on{toSample(n.start, _rate), {0x90, static_cast<unsigned char>(n.key),
                                                 static_cast<unsigned char>(n.velocity)}};
        TimedEvent off{toSample(n.start + n.length, _rate), {0x80, static_cast<unsigned char>(n.key), 64}};
        all.push_back({std::move(on), 1});
        all.push_back({std::move(off), 0});
    }
    // When one note ends where the next begins on the same key, the off must come first or it
    // would cut the new note. File events share priority 1 with the note-ons and were added first,
    // so they keep their own order and precede those note-ons.
    std::stable_sort(all.begin(), all.end(), [](const Keyed& a, const Keyed& b) {
        if (a.event.sample != b.event.sample) return a.event.sample < b.event.sample;
        return a.priority < b.priority;
    });
    _events.clear();
    for (Keyed& k : all) _events.push_back(std::move(k.event));
}

bool Timeline::hasNoteOn() const {
    // The mask ignores the channel. Velocity 0 is excluded because MIDI treats such a note-on as a
    // note-off.
    for (const TimedEvent& e : _events)
        if (e.bytes.size() == 3 && (e.bytes[0] & 0xF0) == 0x90 && e.bytes[2] > 0) return true;
    return false;
}

const TempoSegment& Timeline::segmentAt(double seconds) const {
    // Finds the first segment that starts after the given time and steps back one, so a time
    // exactly on a change already belongs to the new segment.
    auto it = std::upper_bound(_tempo.begin(), _tempo.end(), seconds,
                               [](double t, const TempoSegment& s) { return t < s.startSeconds; });
    return it == _tempo.begin() ? _tempo.front() : *(it - 1);
}

VstTimeInfo Timeline::timeInfoAt(int64_t sample) const {
    VstTimeInfo info{};
    const double seconds = double(sample) / _rate;
    const TempoSegment& s = segmentAt(seconds);
    info.samplePos = double(sample);
    info.sampleRate = _rate;
    info.nanoSeconds = seconds * 1e9;
    info.tempo = s.bpm;
    // Quarters since the segment began, added to its start: 1.5 s into a first segment at 120 bpm
    // is 1.5 * 120 / 60 = 3.
    info.ppqPos = s.startPpq + (seconds - s.startSeconds) * s.bpm / 60.0;
    // In quarter notes: 6/8 gives 6 * 4 / 8 = 3.
    const double barLength = s.numerator * 4.0 / s.denominator;
    // The small addend keeps a position that rounding left just short of a bar line from being
    // counted in the previous bar.
    const double bars = std::floor((info.ppqPos - s.signatureStartPpq) / barLength + 1e-9);
    info.barStartPos = s.signatureStartPpq + std::max(0.0, bars) * barLength;
    info.timeSigNumerator = s.numerator;
    info.timeSigDenominator = s.denominator;
    // MIDI clock: 24 per quarter note.
    const double clocks = info.ppqPos * 24.0;
    // Zero when the position is on a clock. At 120 bpm and 48000 Hz clocks are 1000 samples apart,
    // so sample 240 gives 760.
    const double toNextClock = (std::ceil(clocks - 1e-9) - clocks) / 24.0;
    info.samplesToNextClock = int(std::lround(toNextClock * 60.0 / s.bpm * _rate));
    info.flags = kVstTransportPlaying | kVstNanosValid | kVstPpqPosValid | kVstTempoValid | kVstBarsValid |
                 kVstTimeSigValid | kVstClockValid;
    return info;
}

}  // namespace VstRender
