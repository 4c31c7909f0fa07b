// End to end: every preset sounds as it did before a change, unless the
// change says by how much. Each preset plays its demo phrase (what
// scripts/render-demo renders, the initial preset's demo too) and four
// phrases generated from a seed: notes after silence (each note on a voice
// whose last note has died away), fast envelopes (short attack, decay and
// release, overlapping notes), drawn automation (host parameters drawn
// block by block while a chord holds: a ramp each way, the cutoff among
// them) and all sound off (CC120 while a chord sounds under the pedal, a
// note soon after). Every render, through vst-render and the plug-in's own entry, is
// compared with the golden render of the same phrase: the largest sample
// of their difference, in dB under the golden's peak, must stay below
// -90 dB. A render that mends changed is listed below (kChanged) with the
// mends and the measured sizes: its level (least squares, taken out before
// the difference is measured where a mend changed a level) and the
// difference left; the measurement must stay within 1 dB (the level within
// 0.01 dB) of the listed figures, so that a further change shows as well.
//
// The goldens are FLAC files of 24 bits, each rounded to a step 18 bits
// under its peak (the current render is rounded the same way before it is
// compared, so that a render the same as its golden differs by nothing), in
// tests/e2e/fixtures/golden/, with golden.json naming the build each was
// recorded from, its step, and the seed of the generated phrases. To record
// them from another build (a tree with its build in build/), in one line:
//
//     PLUMROSE_GOLDEN_RECORD=/path/to/tree PLUMROSE_GOLDEN_NAME=<commit>
//         ../tests/with-empty-home ctest -R RenderGolden
//
// which renders with that tree's vst-render, plug-in, packed content and
// preset files, and its own scripts/render-demo, into the source tree's
// fixtures (or PLUMROSE_GOLDEN_FOLDER); PLUMROSE_GOLDEN_ONLY=<text> records
// only the renders whose name holds the text. Recording a golden again is a
// behaviour change: its commit names the renders and their measured
// difference.

#include "HostParameters.h"
#include "PresetKeys.h"
#include "support/MidiFile.h"
#include "support/Process.h"
#include "support/TempDir.h"
#include "support/WavFile.h"

#include <gtest/gtest.h>
#include <picojson.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

using namespace TestSupport;

// A namespace of its own: test files may be compiled together.
namespace GoldenRenderTest {

constexpr int kRate = 48000;
constexpr int kBlock = 256;  // vst-render's blocks
constexpr double kLimitDb = -90.0;
// How far a listed change may move before it counts as another change.
constexpr double kListedToleranceDb = 1.0;
constexpr double kLevelToleranceDb = 0.01;
// The seed of the generated phrases; each phrase's own seed follows from it,
// the preset's name and the phrase's kind.
constexpr std::uint64_t kSeed = 111;
const std::string kMain = "/Ostreline/Plumrose 2/Plumrose 2.vykz/";

// The mends that changed renders since the goldens were recorded.
const char* const kFromRest = "each note starts from rest, whichever pooled voice plays it";
const char* const kRingsOut = "a layer stays awake until its effects have rung out";
const char* const kGainsRamp = "oscillator and sampler gains ramp over 5 ms";
const char* const kMacroGlides = "a macro's jumps glide";
const char* const kLevel105 =
    "its layer level, first (Long Hall Pad and Macro Morph -1.5 dB, Phased Pad -2.0, Sampled Pad +1.0, Wah "
    "Sweep +2.5 with a gentler sweep, which a later level took back)";
const char* const kLevel111 =
    "its layer level, second (Velocity Keys -4.4 dB, Drum Kit -3.2, Macro Morph -3.0, Sampled Keys "
    "-2.9, Phased Pad -2.2, Sampled Pad -2.1, CC74 Sweep -1.0, Long Hall Pad -0.6, Diode Lead -0.3, Wah Sweep +0.46)";
const char* const kSoundOff =
    "all sound off takes everything to digital silence within 20 ms through a fade, rooms, "
    "delays and layer effects included (c0fca43 cut the voices and let the rest ring: from 20 ms after the CC to the "
    "next note Long Hall Pad at -31.4 dBFS RMS, Small Room Pad -38.0, the other synth presets -54 to -86 and Stereo "
    "EQ Pad -134; now silence, as Drum Kit and the samplers were already)";
const char* const kPedalWakesNot =
    "a controller that no module of the layer takes no longer wakes an idle layer, so the pedal "
    "sent before the chord starts no LFO before the notes";
const char* const kChorusFromRest =
    "a pooled voice of the modulated delay (Chorus Keys' per-voice chorus) starts its positions where a voice never "
    "played starts them, so a note sounds the same whichever voice plays it (its chorus glided from where the "
    "voice's previous note had left it)";
const char* const kLevelHeadroom =
    "its layer level, so that the loudest sixteen keys a search finds, struck twice at full velocity under the pedal, "
    "keep 1 dB of true-peak headroom (Sampled Keys -4.6 dB, Macro Morph -2.0, Diode Lead -1.9, Velocity Keys -1.2, "
    "Long Hall Pad -0.8), and the two presets that then sat over 3 dB above the presets' fallen mean level (CC74 "
    "Sweep -0.7, Ping-Pong Lead -1.2, whose echoes, sent before the layer's level, stay as they were)";
const char* const kValueLands =
    "a value set while a layer is idle (a host parameter, a macro) is in place when the layer's next note starts, "
    "a macro's own glide included: nothing sounded to be smoothed (the first note after it glided from the value "
    "before over its first 10 to 30 ms: CC74 Sweep's first note after silence opened its filter and came 5 dB louder "
    "over its first 10 ms than the two after it; Macro Morph's chord glided from the preset's macros)";
const char* const kLevelLoudness =
    "its layer level, so that every preset sounds within 3 LU of the presets' median loudness on a melody, chords, "
    "single notes and broken chords under the pedal (the Drum Kit's groove within 3 LU of the melody's), the headroom "
    "covering 3 keys where it covered 16 (Sampled Keys +8.0 dB, Macro Morph +3.8, Velocity Keys +3.4, Drum Kit +2.5, "
    "Sampled Pad +1.8, Wah Sweep +1.7 to its layer's full level, Phased Pad +0.9, Stereo EQ Pad -1.2)";
const char* const kLevelDrawnFrom =
    "Diode Lead's layer level -0.3 dB, from which a drawn Layer Level glides at the first note";
const char* const kChangeLands =
    "a value set reaches a voice from the frame it is set at, also where something modulates the parameter (it "
    "waited for the voice's next control tick), and a ladder's ramp of cutoff and resonance counts from that frame "
    "(it began at the next tick): a drawn cutoff that something modulates lands a control period sooner (against "
    "the build before, no 20 ms window more than 1.8 dB apart: Driven Bass 1.8, Diode Lead 1.1, CC74 Sweep 0.7, "
    "Macro Morph 0.5, Velocity Keys 0.1)";
const char* const kLevelVelocityChords =
    "Velocity Keys' layer level +1.0 dB, so that it sounds within 3 LU of the presets' median on chords at "
    "velocities 100 and 70 (it sat 2.3 LU under on a chord at 100 then one at 70, 1.4 to 2.3 LU under on the other "
    "phrases)";

// A render that mends changed, by how much: its level against the golden's
// (least squares, in dB; 0 where no mend changed a level: then nothing is
// taken out) and the difference left once that level is taken out (dB
// under the golden's peak; kLimitDb where a level alone changed). Where a
// mend changed the sound too, the level is the render's as measured.
struct Changed {
    const char* render;
    double levelDb;
    double differenceDb;
    std::vector<const char*> mends;
};

const std::vector<Changed> kChanged = {
    {"Chorus Keys after all sound off", 0.0, -7.2, {kSoundOff, kFromRest, kChorusFromRest}},
    {"Chorus Keys after silence", 0.0, -0.4, {kRingsOut, kFromRest, kChorusFromRest}},
    {"Diode Lead after all sound off", -2.198, -26.7, {kSoundOff, kRingsOut, kFromRest, kLevel111, kLevelHeadroom}},
    {"Diode Lead after silence", -2.284, -5.9, {kRingsOut, kFromRest, kLevel111, kLevelHeadroom}},
    {"Diode Lead demo", -2.197, -30.7, {kFromRest, kLevel111, kLevelHeadroom}},
    {"Diode Lead drawn automation", 0.0, -11.0, {kValueLands, kLevelDrawnFrom, kLevelHeadroom, kChangeLands}},
    {"Diode Lead fast envelopes", -2.200, kLimitDb, {kLevel111, kLevelHeadroom}},
    {"Driven Bass after all sound off", 0.0, -29.9, {kSoundOff, kRingsOut}},
    {"Driven Bass after silence", 0.0, -63.8, {kRingsOut}},
    {"Driven Bass demo", 0.0, -89.9, {kRingsOut}},
    {"Driven Bass drawn automation", 0.0, -15.2, {kGainsRamp, kChangeLands}},
    {"Drum Kit after all sound off", -0.700, -53.9, {kSoundOff, kLevel111, kLevelLoudness}},
    {"Drum Kit after silence", -0.700, kLimitDb, {kLevel111, kLevelLoudness}},
    {"Drum Kit demo", -0.700, kLimitDb, {kLevel111, kLevelLoudness}},
    {"Drum Kit drawn automation", -0.700, kLimitDb, {kLevel111, kLevelLoudness}},
    {"Drum Kit fast envelopes", -0.700, kLimitDb, {kLevel111, kLevelLoudness}},
    {"Long Hall Pad after all sound off", -6.020, 0.0, {kSoundOff, kFromRest, kLevel105, kLevel111, kLevelHeadroom}},
    {"Long Hall Pad after silence", -3.526, -3.2, {kFromRest, kLevel105, kLevel111, kLevelHeadroom}},
    {"Long Hall Pad demo", -2.900, kLimitDb, {kLevel105, kLevel111, kLevelHeadroom}},
    {"Long Hall Pad drawn automation", -2.900, kLimitDb, {kLevel105, kLevel111, kLevelHeadroom}},
    {"Long Hall Pad fast envelopes", -2.900, kLimitDb, {kLevel105, kLevel111, kLevelHeadroom}},
    {"Macro Morph after all sound off",
     -3.271,
     -3.7,
     {kSoundOff, kRingsOut, kFromRest, kLevel105, kLevel111, kLevelHeadroom, kLevelLoudness}},
    {"Macro Morph after silence",
     -4.373,
     3.1,
     {kRingsOut, kFromRest, kLevel105, kLevel111, kLevelHeadroom, kLevelLoudness}},
    {"Macro Morph demo",
     -2.849,
     1.1,
     {kValueLands, kGainsRamp, kMacroGlides, kLevel105, kLevel111, kLevelHeadroom, kLevelLoudness}},
    {"Macro Morph drawn automation",
     -2.701,
     -30.3,
     {kGainsRamp, kLevel105, kLevel111, kLevelHeadroom, kLevelLoudness, kChangeLands}},
    {"Macro Morph fast envelopes", -2.700, -62.6, {kRingsOut, kLevel105, kLevel111, kLevelHeadroom, kLevelLoudness}},
    {"Phased Pad after all sound off",
     -3.313,
     -21.7,
     {kPedalWakesNot, kSoundOff, kRingsOut, kFromRest, kLevel105, kLevel111, kLevelLoudness}},
    {"Phased Pad after silence", -7.417, -1.5, {kRingsOut, kFromRest, kLevel105, kLevel111, kLevelLoudness}},
    {"Phased Pad demo", -3.300, kLimitDb, {kLevel105, kLevel111, kLevelLoudness}},
    {"Phased Pad drawn automation", -3.300, kLimitDb, {kLevel105, kLevel111, kLevelLoudness}},
    {"Phased Pad fast envelopes", -3.300, -65.4, {kRingsOut, kLevel105, kLevel111, kLevelLoudness}},
    {"Ping-Pong Lead after all sound off", -1.370, -5.1, {kSoundOff, kFromRest, kLevelHeadroom}},
    {"Ping-Pong Lead after silence", -1.388, -3.0, {kRingsOut, kFromRest, kLevelHeadroom}},
    {"Ping-Pong Lead demo", -1.029, -23.9, {kFromRest, kLevelHeadroom}},
    {"Ping-Pong Lead drawn automation", -1.051, -23.6, {kLevelHeadroom}},
    {"Ping-Pong Lead fast envelopes", -1.048, -27.2, {kLevelHeadroom}},
    {"Poly Pad after all sound off", 0.0, -19.3, {kSoundOff, kFromRest}},
    {"Poly Pad after silence", 0.0, 0.6, {kRingsOut, kFromRest}},
    {"Sampled Keys after all sound off", 0.500, -52.1, {kSoundOff, kLevel111, kLevelHeadroom, kLevelLoudness}},
    {"Sampled Keys after silence", 0.500, kLimitDb, {kLevel111, kLevelHeadroom, kLevelLoudness}},
    {"Sampled Keys demo", 0.500, kLimitDb, {kLevel111, kLevelHeadroom, kLevelLoudness}},
    {"Sampled Keys drawn automation", 0.500, kLimitDb, {kLevel111, kLevelHeadroom, kLevelLoudness}},
    {"Sampled Keys fast envelopes", 0.500, kLimitDb, {kLevel111, kLevelHeadroom, kLevelLoudness}},
    {"Small Room Pad after all sound off", 0.0, -6.6, {kSoundOff}},
    {"Small Room Pad after silence", 0.0, 0.8, {kFromRest}},
    {"Stereo EQ Pad after all sound off", -1.200, -37.2, {kSoundOff, kFromRest, kLevelLoudness}},
    {"Stereo EQ Pad after silence", -1.202, -15.1, {kFromRest, kLevelLoudness}},
    {"Stereo EQ Pad demo", -1.200, kLimitDb, {kLevelLoudness}},
    {"Stereo EQ Pad drawn automation", 0.0, -63.9, {kValueLands}},
    {"Stereo EQ Pad fast envelopes", -1.200, kLimitDb, {kLevelLoudness}},
    {"Velocity Keys after all sound off",
     -1.200,
     -34.4,
     {kSoundOff, kRingsOut, kLevel111, kLevelHeadroom, kLevelLoudness, kLevelVelocityChords}},
    {"Velocity Keys after silence",
     -1.200,
     -78.2,
     {kRingsOut, kLevel111, kLevelHeadroom, kLevelLoudness, kLevelVelocityChords}},
    {"Velocity Keys demo", -1.200, kLimitDb, {kLevel111, kLevelHeadroom, kLevelLoudness, kLevelVelocityChords}},
    {"Velocity Keys drawn automation",
     -1.200,
     -26.6,
     {kLevel111, kLevelHeadroom, kLevelLoudness, kChangeLands, kLevelVelocityChords}},
    {"Velocity Keys fast envelopes",
     -1.200,
     -81.4,
     {kRingsOut, kLevel111, kLevelHeadroom, kLevelLoudness, kLevelVelocityChords}},
    {"Vibrato Lead after all sound off", 0.0, -13.8, {kSoundOff, kFromRest}},
    {"Vibrato Lead after silence", 0.0, -1.2, {kRingsOut, kFromRest}},
    {"Vibrato Lead drawn automation", 0.0, -27.8, {kGainsRamp}},
    {"Wah Sweep after all sound off",
     4.671,
     -9.9,
     {kPedalWakesNot, kSoundOff, kFromRest, kLevel105, kLevel111, kLevelLoudness}},
    {"Wah Sweep after silence", 4.425, -6.4, {kFromRest, kLevel105, kLevel111, kLevelLoudness}},
    {"Wah Sweep demo", 4.700, kLimitDb, {kLevel105, kLevel111, kLevelLoudness}},
    {"Wah Sweep drawn automation", 4.700, kLimitDb, {kLevel105, kLevel111, kLevelLoudness}},
    {"Wah Sweep fast envelopes", 4.700, kLimitDb, {kLevel105, kLevel111, kLevelLoudness}},
    {"demo", 0.0, -46.4, {kFromRest}},
};

// --- Phrases --------------------------------------------------------------------------------

// splitmix64: the same numbers on every platform and library.
class Random {
public:
    explicit Random(std::uint64_t seed) : state(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // [lo, hi)
    double uniform(double lo, double hi) { return lo + (hi - lo) * double(next() >> 11) * 0x1.0p-53; }
    // [lo, hi]
    int integer(int lo, int hi) { return lo + int(next() % std::uint64_t(hi - lo + 1)); }

private:
    std::uint64_t state;
};

std::uint64_t nameHash(const std::string& text) {
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
    return h;
}

std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", value);
    return text;
}

// What one vst-render call plays: its arguments, and the Standard MIDI
// File it plays when it sends controllers (written beside the render).
struct Phrase {
    double seconds = 0.0;
    std::vector<std::string> args;
    std::string midiFile;

    void note(double start, int key, int velocity, double length) {
        args.insert(args.end(), {"--note", number(start) + ":" + std::to_string(key) + ":" + std::to_string(velocity) +
                                               ":" + number(length)});
    }
    void parameter(int index, double value, double at) {
        args.insert(args.end(), {"--param", std::to_string(index) + "=" + number(value) + "@" + number(at)});
    }
};

struct Render {
    std::string name;    // also the golden's file name
    std::string preset;  // "" for a demo render
    std::uint64_t seed = 0;
    Phrase phrase;
};

// The host parameters of the content, by id, in table order.
std::vector<std::string> hostParameterIds(const std::string& mainContent) {
    picojson::value table;
    const std::string error = picojson::parse(table, readFile(mainContent + "parameters.json"));
    if (!error.empty() || !table.is<picojson::array>())
        throw std::runtime_error(mainContent + "parameters.json: " + error);
    std::vector<std::string> ids;
    for (const picojson::value& entry : table.get<picojson::array>()) ids.push_back(entry.get("id").to_str());
    return ids;
}

// Distinct keys of the preset's range.
std::vector<int> keysOf(Random& random, std::pair<int, int> range, int count) {
    std::vector<int> keys;
    while (int(keys.size()) < count && int(keys.size()) <= range.second - range.first) {
        const int key = random.integer(range.first, range.second);
        if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
    }
    return keys;
}

// Notes after silence: a quick release, then three short notes each long
// after the last one has died away, at frames off the control grid.
Phrase afterSilence(Random& random, const std::string& mainContent, std::pair<int, int> range) {
    Phrase p;
    p.seconds = 1.3;
    p.parameter(hostParameterIndex(mainContent, "release"), random.uniform(0.0, 0.12), 0.0);
    p.parameter(hostParameterIndex(mainContent, "attack"), random.uniform(0.0, 0.06), 0.0);
    for (int k = 0; k < 3; ++k)
        p.note(0.05 + 0.42 * k + random.uniform(0.0, 0.02), random.integer(range.first, range.second),
               random.integer(50, 127), random.uniform(0.06, 0.15));
    return p;
}

// Fast envelopes: short attack, decay and release, a filter envelope of
// some depth, five notes that all start before the first one ends (each on
// a voice of its own).
Phrase fastEnvelopes(Random& random, const std::string& mainContent, std::pair<int, int> range) {
    Phrase p;
    p.seconds = 1.1;
    p.parameter(hostParameterIndex(mainContent, "attack"), random.uniform(0.0, 0.08), 0.0);
    p.parameter(hostParameterIndex(mainContent, "decay"), random.uniform(0.0, 0.25), 0.0);
    p.parameter(hostParameterIndex(mainContent, "sustain"), random.uniform(0.05, 0.8), 0.0);
    p.parameter(hostParameterIndex(mainContent, "release"), random.uniform(0.0, 0.15), 0.0);
    p.parameter(hostParameterIndex(mainContent, "filterEnvAmount"), random.uniform(0.4, 1.0), 0.0);
    std::vector<double> starts{0.05};
    for (int k = 1; k < 5; ++k) starts.push_back(random.uniform(0.05, 0.35));
    std::sort(starts.begin(), starts.end());
    const std::vector<int> keys = keysOf(random, range, 5);
    for (size_t k = 0; k < keys.size(); ++k) {
        const double end = random.uniform(0.4, 0.8);
        p.note(starts[k], keys[k], random.integer(30, 127), end - starts[k]);
    }
    return p;
}

// Drawn automation: the cutoff and two other host parameters, each set
// before the notes, then drawn at every block from one value to another
// and on to a third, over 40 to 250 ms each, while a chord holds.
Phrase drawnAutomation(Random& random, const std::string& mainContent, std::pair<int, int> range) {
    Phrase p;
    p.seconds = 1.25;
    const std::vector<std::string> ids = hostParameterIds(mainContent);
    std::vector<int> lanes{hostParameterIndex(mainContent, "cutoff")};
    while (lanes.size() < 3 && lanes.size() < ids.size()) {
        const int index = random.integer(0, int(ids.size()) - 1);
        if (std::find(lanes.begin(), lanes.end(), index) == lanes.end()) lanes.push_back(index);
    }
    const double block = double(kBlock) / kRate;
    for (const int lane : lanes) {
        double value = random.uniform(0.15, 0.85);
        p.parameter(lane, value, 0.0);
        double at = random.uniform(0.2, 0.4);
        for (int ramp = 0; ramp < 2; ++ramp) {
            // A quarter of the range or more, toward the farther end.
            const double span = random.uniform(0.25, 0.6);
            const double to = std::clamp(value < 0.5 ? value + span : value - span, 0.0, 1.0);
            const double length = random.uniform(0.04, 0.25);
            // One value a block, at each block's start, as hosts send them.
            const long first = long(std::ceil(at / block)), last = long(std::ceil((at + length) / block));
            for (long b = first; b <= last; ++b) {
                const double t = double(b) * block;
                p.parameter(lane, value + (to - value) * std::min(1.0, (t - at) / length), t);
            }
            value = to;
            at += length + random.uniform(0.05, 0.15);
        }
    }
    for (const int key : keysOf(random, range, 3)) p.note(0.05, key, random.integer(60, 127), 1.05);
    return p;
}

// All sound off: a chord under the pedal, CC120 while it sounds, a note
// soon after from rest, then the pedal up. The MIDI file plays at 960
// ticks a second (120 bpm, 480 ticks a quarter), the CC at a frame off the
// control grid.
Phrase afterAllSoundOff(Random& random, const std::string&, std::pair<int, int> range) {
    Phrase p;
    p.seconds = 1.3;
    auto tick = [](double seconds) { return int(std::lround(seconds * 960.0)); };
    std::vector<std::pair<int, std::vector<uint8_t>>> events{{tick(0.02), {0xB0, 64, 127}}};
    const std::vector<int> chord = keysOf(random, range, 3);
    for (const int key : chord) events.push_back({tick(0.05), {0x90, uint8_t(key), uint8_t(random.integer(60, 127))}});
    const double soundOff = random.uniform(0.35, 0.5);
    events.push_back({tick(soundOff), {0xB0, 120, 0}});
    for (const int key : chord) events.push_back({tick(soundOff + 0.05), {0x80, uint8_t(key), 0}});
    const double next = soundOff + random.uniform(0.15, 0.25);
    const int key = random.integer(range.first, range.second);
    events.push_back({tick(next), {0x90, uint8_t(key), uint8_t(random.integer(60, 127))}});
    events.push_back({tick(next + 0.15), {0x80, uint8_t(key), 0}});
    events.push_back({tick(1.0), {0xB0, 64, 0}});
    p.midiFile = midiFile(480, events, tick(p.seconds));
    return p;
}

// Every preset's generated phrases, from the content given.
std::vector<Render> generatedRenders(const std::string& mainContent, const std::vector<std::string>& presets) {
    struct Kind {
        const char* name;
        Phrase (*make)(Random&, const std::string&, std::pair<int, int>);
    } kinds[] = {{"after silence", afterSilence},
                 {"fast envelopes", fastEnvelopes},
                 {"drawn automation", drawnAutomation},
                 {"after all sound off", afterAllSoundOff}};
    std::vector<Render> renders;
    for (const std::string& preset : presets) {
        const auto range = presetKeyRange(mainContent, mainContent + "presets/" + preset + ".vykp");
        for (const Kind& kind : kinds) {
            Render r;
            r.name = preset + " " + kind.name;
            r.preset = preset;
            r.seed = kSeed ^ nameHash(r.name);
            Random random(r.seed);
            r.phrase = kind.make(random, mainContent, range);
            renders.push_back(std::move(r));
        }
    }
    return renders;
}

std::vector<std::string> presetNames(const std::string& presetsFolder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(presetsFolder))
        if (entry.path().extension() == ".vykp") names.push_back(entry.path().stem().string());
    std::sort(names.begin(), names.end());
    return names;
}

// --- Audio files ----------------------------------------------------------------------------

// A golden keeps what the comparison can judge: its samples rounded to a
// power of two 18 bits under its peak (108 dB, well under the 90 dB
// judged), and not finer than 24 bits, so that FLAC leaves the bits below
// out. The render compared with it is rounded the same way.
constexpr int kBitsUnderPeak = 18;

int stepExponent(const Wav& wav) {
    float peak = 0.0f;
    for (const float x : wav.interleaved) peak = std::max(peak, std::fabs(x));
    const int exponent = peak > 0.0f ? int(std::ceil(std::log2(double(peak)))) - kBitsUnderPeak : -23;
    return std::max(exponent, -23);
}

// Rounded to multiples of 2^exponent, within what 24 bits hold.
Wav rounded(Wav wav, int exponent) {
    const double step = std::ldexp(1.0, exponent);
    const double top = 1.0 - std::ldexp(1.0, -23);
    for (float& x : wav.interleaved) x = float(std::clamp(std::nearbyint(double(x) / step) * step, -1.0, top));
    return wav;
}

// --- The comparison -------------------------------------------------------------------------

struct Measure {
    double levelDb = 0.0;       // of the render against the golden, least squares
    double differenceDb = 0.0;  // the largest sample of the difference under the golden's peak
};

// The difference of `now` from `golden` scaled by `gain`.
double differenceDb(const Wav& golden, const Wav& now, double gain) {
    double peak = 0.0, largest = 0.0;
    for (size_t i = 0; i < golden.interleaved.size(); ++i) {
        const double g = gain * golden.interleaved[i];
        peak = std::max(peak, std::fabs(g));
        largest = std::max(largest, std::fabs(double(now.interleaved[i]) - g));
    }
    return largest == 0.0 ? -999.0 : 20.0 * std::log10(largest / std::max(peak, 1e-30));
}

Measure measure(const Wav& golden, const Wav& now, const Changed* listed) {
    double cross = 0.0, energy = 0.0;
    for (size_t i = 0; i < golden.interleaved.size(); ++i) {
        cross += double(golden.interleaved[i]) * now.interleaved[i];
        energy += double(golden.interleaved[i]) * golden.interleaved[i];
    }
    Measure m;
    const double gain = energy > 0.0 && cross > 0.0 ? cross / energy : 1.0;
    m.levelDb = 20.0 * std::log10(gain);
    // Only a listed change of level is taken out: any other is a difference.
    m.differenceDb = differenceDb(golden, now, listed && listed->levelDb != 0.0 ? gain : 1.0);
    return m;
}

const Changed* listedChange(const std::string& render) {
    for (const Changed& c : kChanged)
        if (render == c.render) return &c;
    return nullptr;
}

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Where renders come from: a tree with its build, this one or a reference.
struct Source {
    std::string tree;   // scripts/ and content/ (the preset files)
    std::string build;  // bin/vst-render, plugins/Plumrose2.so, content/ (packed)

    // The content as a folder (the build packs it): the preset files, the
    // host parameters' table, the multisamples.
    std::string content() const { return tree + "/content" + kMain; }
    std::string presets() const { return content() + "presets/"; }
};

class RenderGolden : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string record = env("PLUMROSE_GOLDEN_RECORD");
        recording = !record.empty();
        source = recording ? Source{record, record + "/build"} : Source{sourceDir(), binaryDir()};
        folder = env("PLUMROSE_GOLDEN_FOLDER").empty() ? sourceDir() + "/tests/e2e/fixtures/golden"
                                                       : env("PLUMROSE_GOLDEN_FOLDER");
        // A copy of the packed content: nothing the plug-in writes back
        // lands in the build.
        copyTree(source.build + "/content", dir.file("content"));
    }

    std::string contentRoot() const { return dir.file("content"); }

    // The demo renders, by render name ("demo" for the initial preset's).
    std::map<std::string, std::string> renderDemo(StartedProcess& demo, const std::string& out) {
        const ProcessResult r = demo.finish();
        EXPECT_EQ(0, r.exitCode) << r.err;
        std::map<std::string, std::string> files;
        for (const auto& entry : std::filesystem::directory_iterator(out)) {
            const std::string stem = entry.path().stem().string();
            files[stem == "demo" ? "demo" : stem + " demo"] = entry.path().string();
        }
        return files;
    }

    // Every render of the test, rendered: name -> WAV file.
    std::map<std::string, std::string> renderAll(std::vector<Render>& generated) {
        const std::string out = dir.file("out");
        std::filesystem::create_directories(dir.file("demo"));
        StartedProcess demo(
            {"/bin/bash", source.tree + "/scripts/render-demo"},
            {{"BUILD_DIR", source.build}, {"OUT_DIR", dir.file("demo")}, {"CONTENT_ROOT", contentRoot()}});
        generated = generatedRenders(source.content(), presetNames(source.presets()));
        std::filesystem::create_directories(out);
        std::map<std::string, std::string> files;
        // A few at a time: each mostly waits for its instance to settle.
        constexpr size_t kAtOnce = 4;
        for (size_t from = 0; from < generated.size(); from += kAtOnce) {
            std::vector<std::pair<std::string, StartedProcess>> running;
            for (size_t i = from; i < std::min(generated.size(), from + kAtOnce); ++i) {
                const Render& r = generated[i];
                const std::string file = out + "/" + r.name + ".wav";
                std::vector<std::string> argv{source.build + "/bin/vst-render",
                                              source.build + "/plugins/Plumrose2.so",
                                              "--out",
                                              file,
                                              "--rate",
                                              std::to_string(kRate),
                                              "--block",
                                              std::to_string(kBlock),
                                              "--seconds",
                                              number(r.phrase.seconds),
                                              "--chunk",
                                              source.presets() + r.preset + ".vykp"};
                argv.insert(argv.end(), r.phrase.args.begin(), r.phrase.args.end());
                if (!r.phrase.midiFile.empty()) {
                    const std::string midi = out + "/" + r.name + ".mid";
                    std::ofstream(midi, std::ios::binary) << r.phrase.midiFile;
                    argv.insert(argv.end(), {"--midi", midi});
                }
                running.emplace_back(file, StartedProcess(argv, {{"CORVANE_APPLICATION_SUPPORT", contentRoot()}}));
                files[r.name] = file;
            }
            for (auto& [file, process] : running) {
                const ProcessResult result = process.finish();
                EXPECT_EQ(0, result.exitCode) << file << ": " << result.err;
            }
        }
        for (const auto& [name, file] : renderDemo(demo, dir.file("demo"))) files[name] = file;
        return files;
    }

    bool recording = false;
    Source source;
    std::string folder;
    TempDir dir;
};

TEST_F(RenderGolden, EveryPresetSoundsAsItsGoldenRenderButForTheListedChanges) {
    std::vector<Render> generated;
    const std::map<std::string, std::string> files = renderAll(generated);
    for (const Render& r : generated)
        std::printf("%-36s seed %llu\n", r.name.c_str(), static_cast<unsigned long long>(r.seed));

    const std::string manifestPath = folder + "/golden.json";
    picojson::value manifest{picojson::object{}};
    if (std::filesystem::exists(manifestPath)) {
        const std::string error = picojson::parse(manifest, readFile(manifestPath));
        ASSERT_TRUE(error.empty()) << manifestPath << ": " << error;
    }
    picojson::object& stored = manifest.get<picojson::object>();
    if (!stored["renders"].is<picojson::object>()) stored["renders"] = picojson::value(picojson::object{});
    picojson::object& renders = stored["renders"].get<picojson::object>();

    if (recording) {
        const std::string only = env("PLUMROSE_GOLDEN_ONLY");
        const std::string name = env("PLUMROSE_GOLDEN_NAME").empty() ? source.tree : env("PLUMROSE_GOLDEN_NAME");
        std::filesystem::create_directories(folder);
        stored["seed"] = picojson::value(double(kSeed));
        for (const auto& [render, file] : files) {
            if (!only.empty() && render.find(only) == std::string::npos) continue;
            const Wav wav = readWav(file);
            const int exponent = stepExponent(wav);
            const Wav golden = rounded(wav, exponent);
            const std::string path = folder + "/" + render + ".flac";
            writeFlac24(path, golden);
            ASSERT_EQ(readWav(path).interleaved, golden.interleaved) << path << " does not read back as written";
            picojson::object entry;
            entry["reference"] = picojson::value(name);
            entry["frames"] = picojson::value(double(wav.frames()));
            entry["step"] = picojson::value(double(exponent));
            renders[render] = picojson::value(entry);
            std::printf("recorded %s from %s\n", render.c_str(), name.c_str());
        }
        std::ofstream(manifestPath) << manifest.serialize(true);
        return;
    }

    ASSERT_EQ(double(kSeed), stored["seed"].is<double>() ? stored["seed"].get<double>() : -1.0)
        << "the goldens were recorded with other generated phrases: record them again";
    std::set<std::string> seen;
    for (const auto& [render, file] : files) {
        SCOPED_TRACE(render);
        seen.insert(render);
        ASSERT_TRUE(renders.count(render)) << "no golden render: record one (see the head of this file)";
        const Wav golden = readWav(folder + "/" + render + ".flac");
        const picojson::value& entry = renders[render];
        ASSERT_TRUE(entry.get("step").is<double>()) << "golden.json holds no step for it";
        const Wav now = rounded(readWav(file), int(entry.get("step").get<double>()));
        ASSERT_EQ(golden.channels, now.channels);
        ASSERT_EQ(golden.frames(), now.frames());
        const Changed* listed = listedChange(render);
        const Measure m = measure(golden, now, listed);
        std::string mends;
        for (const char* mend : listed ? listed->mends : std::vector<const char*>{}) mends += std::string("; ") + mend;
        std::printf("%-36s level %+8.3f dB, difference %7.1f dB%s\n", render.c_str(), m.levelDb, m.differenceDb,
                    mends.c_str());
        if (!listed) {
            EXPECT_LE(m.differenceDb, kLimitDb) << "it sounds other than its golden, and no mend lists it";
            continue;
        }
        if (listed->levelDb != 0.0) {
            EXPECT_NEAR(m.levelDb, listed->levelDb, kLevelToleranceDb) << mends;
        }
        if (listed->differenceDb <= kLimitDb) {
            EXPECT_LE(m.differenceDb, kLimitDb) << mends;
        } else {
            EXPECT_NEAR(m.differenceDb, listed->differenceDb, kListedToleranceDb) << mends;
        }
    }
    for (const Changed& c : kChanged) EXPECT_TRUE(seen.count(c.render)) << c.render << " is listed and not rendered";
}

}  // namespace GoldenRenderTest
