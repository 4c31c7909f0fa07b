#pragma once
// The command line of vst-render (kept stable: tests and scripts rely on it):
//   vst-render PLUGIN.so --out OUT.wav [--rate HZ] [--block FRAMES]
//              [--seconds S] [--midi FILE.mid]
//              [--note START_S:KEY:VELOCITY:LENGTH_S]... [--chunk FILE]
//              [--settle S] [--param INDEX=VALUE@START_S]... [--save-chunk FILE]
// A --param value lands on the frame of its time: the block that holds it
// is split there.

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace VstRender {

// A bad command line; the message is one line.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct NoteSpec {
    double start = 0;   // seconds
    int key = 60;       // 0..127
    int velocity = 100; // 1..127
    double length = 0;  // seconds, > 0
};

struct ParamSpec {
    int index = 0;      // host parameter index
    float value = 0;    // 0..1
    double start = 0;   // seconds
};

struct Options {
    std::string plugin;
    std::string out;
    int rate = 48000;
    int block = 256;
    std::optional<double> seconds;   // default: length of the MIDI and notes + 2 s
    std::string midi;
    std::vector<NoteSpec> notes;
    std::string chunk;
    std::optional<double> settle;    // default 1.5 s, none when a chunk is given
    std::vector<ParamSpec> params;
    std::string saveChunk;
    bool help = false;

    double settleSeconds() const { return settle ? *settle : (chunk.empty() ? 1.5 : 0.0); }
};

// Throws UsageError.
Options parseOptions(const std::vector<std::string>& args);

const char* usage();

}  // namespace VstRender
