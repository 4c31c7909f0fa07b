// What the inputs a host or a player sends cost, at the rate they are sent:
// every content preset with a chord held, each input drawn ("a storm")
// beside the same notes undrawn, through the plug-in object as a host
// drives it. 48 kHz; one instance on a copy of the repository's content (its
// samples and impulses generated).
//
// The storms:
//   p:<id>/block     a host parameter (parameters.json) drawn as a slow sine,
//                    one value at the start of every block
//   p:<id>/32f       the same every 32 frames: the host cuts its block there
//                    (a VST 2.4 parameter has no frame of its own); its
//                    reference is the same notes in the same cut blocks
//   bend, pressure, polyAT, cc1, cc74, cc7, cc10, cc11
//                    pitch bend, channel pressure, polyphonic aftertouch (one
//                    held key after another), mod wheel, brightness, volume,
//                    pan, expression: a slow sine, /block at each block's
//                    first frame, /32f every 32 frames (MIDI has a frame)
//   cc64/block, cc64/32f    the sustain pedal toggled
//   program/block    a program change every block
//   restrike1/block, restrike1/32f, restrikeAll/block
//                    one held key (or every held key) struck again
//
// Each case: the notes struck, 0.25 s untimed, then SECONDS of audio timed
// block by block (the rendering thread's own processor time: the host's
// calls into the plug-in, parameter sets and events included), then All
// Sound Off and 0.3 s untimed; the undrawn reference and the storm take
// turns, ROUNDS times. Printed per case: processor time per second of audio
// (ms/s) drawn and undrawn, their ratio (medians over the rounds), and the
// 99th-percentile block drawn and undrawn as a share of the block's period.
//
// Also (--realtime): two instances of Driven Bass with 32 notes, each
// rendered by a thread of its own at the period of blocks of 256 (sleeping
// until the next period's start, at real-time priority when the system
// allows it), Resonance drawn every block, counting the blocks that ended
// after their period; and Macro Morph with 48 notes at blocks of 32,
// Resonance drawn every block, its 99th-percentile block.
//
// Flags (comma lists): --presets Name,Name (file names without ".vykp"),
// --storms a,b (a storm is run when its name contains one of them; "all"
// for every one), --blocks 32,256,1024, --notes 8,32, --seconds S,
// --rounds N, --realtime (the real-time cases only instead), --list (the
// storms' names). bench/inputs/input-cost.sh prints the table that
// docs/PERFORMANCE.md keeps.
// Default: every preset, blocks of 256, 8 notes, Resonance, Osc Level,
// Macro 1 and polyphonic aftertouch every 32 frames, 1 s, 2 rounds.
#include "bench/presets/ContentPresets.h"
#include "bench/support/BenchClock.h"
#include "bench/support/BenchHost.h"
#include "bench/support/BenchRun.h"
#include "platform/vst2/aeffectx.h"
#include "platform/vstgui/uicontext.h"
#include "src/products/vykEngine/EngineVst.h"
#include "src/products/vykEngine/VykProject.h"
#include "src/products/vykEngine/VykProjectParameters.h"

#include "support/TempDir.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kRate = 48000;
constexpr double kPi = 3.14159265358979323846;
int gHostBlock = 256;
// What the host says of its rendering: offline while blocks come faster
// than real time (the matrix, Macro Morph's 48 voices), real-time for the
// paced pair. Unknown would let the sample streams fall behind a render
// many times faster than real time: their players then sound silence (an
// underrun), and a sampler preset's segment costs next to nothing. Offline,
// a stream's first read is waited for, off the processor time measured.
std::atomic<VstInt32> gProcessLevel{kVstProcessLevelOffline};

using BenchClock::now;
using BenchClock::preemptions;
using BenchClock::sleepUntil;
using BenchClock::threadSeconds;
using BenchRun::percentile;

VstIntPtr VSTCALLBACK host(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
    return BenchHost::answer(opcode, kRate, gHostBlock, gProcessLevel.load());
}

std::vector<std::string> split(const std::string& list) {
    std::vector<std::string> out;
    std::stringstream in(list);
    for (std::string item; std::getline(in, item, ',');)
        if (!item.empty()) out.push_back(item);
    return out;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// The events of the next call, kept alive until it has run.
struct Events {
    std::vector<VstMidiEvent> events;
    std::vector<char> storage;
    void clear() { events.clear(); }
    void add(int frame, unsigned char status, unsigned char d1, unsigned char d2) {
        VstMidiEvent m{};
        m.type = kVstMidiType;
        m.byteSize = sizeof(VstMidiEvent);
        m.deltaFrames = frame;
        m.midiData[0] = static_cast<char>(status);
        m.midiData[1] = static_cast<char>(d1);
        m.midiData[2] = static_cast<char>(d2);
        events.push_back(m);
    }
    void send(AEffect* e) {
        if (events.empty()) return;
        const int n = int(events.size());
        storage.assign(sizeof(VstEvents) + std::size_t(n) * sizeof(VstEvent*), 0);
        auto* list = reinterpret_cast<VstEvents*>(storage.data());
        list->numEvents = n;
        for (int i = 0; i < n; ++i) vstEventAt(list, i) = reinterpret_cast<VstEvent*>(&events[std::size_t(i)]);
        e->dispatcher(e, effProcessEvents, 0, 0, list, 0.0f);
    }
};

// The content, copied once for every instance of the process.
struct Content {
    TestSupport::TempDir dir;
    TestSupport::ScopedEnv env{"CORVANE_APPLICATION_SUPPORT", dir.path()};
    Content() { PresetBench::copyContentWithSamples(dir); }
};

struct Instance {
    Vyk::EngineVst* engine = nullptr;
    AEffect* effect = nullptr;
    std::vector<float> left = std::vector<float>(1024), right = std::vector<float>(1024);
    float* outputs[2] = {left.data(), right.data()};

    Instance() {
        engine = new Vyk::EngineVst(&host);
        effect = engine->getAeffect();
        effect->dispatcher(effect, effOpen, 0, 0, nullptr, 0.0f);
        effect->dispatcher(effect, effSetSampleRate, 0, 0, nullptr, float(kRate));
        setBlock(gHostBlock);
    }
    ~Instance() { effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f); }

    void setBlock(int frames) {
        gHostBlock = frames;
        effect->dispatcher(effect, effMainsChanged, 0, 0, nullptr, 0.0f);
        effect->dispatcher(effect, effSetBlockSize, 0, frames, nullptr, 0.0f);
        effect->dispatcher(effect, effMainsChanged, 0, 1, nullptr, 0.0f);
    }
    void load(const std::string& preset) { PresetBench::load(*engine, preset); }
    int parameter(const std::string& id) {
        VSTGUI::UIContext::Guard ui;
        return engine->getProject()->getParameters().findParameterById(id);
    }
    void render(int frames) { effect->processReplacing(effect, nullptr, outputs, frames); }
    // Every host set also goes into the audio-to-UI ring for the editor; a
    // host's UI timer drains it, here it is drained untimed between blocks.
    void drainUiRing() {
        VSTGUI::UIContext::Guard ui;
        void* unused = nullptr;
        engine->processAudioToUiQueue(unused);
    }
};

const char* const kParameterIds[] = {"masterVolume", "cutoff",       "resonance",    "filterEnvAmount", "attack",
                                     "decay",        "sustain",      "release",      "oscLevel",        "layerLevel",
                                     "brightness",   "vibratoDepth", "vibratoRate",  "macro1",          "macro2",
                                     "macro3",       "macro4"};

enum class Kind { Parameter, Bend, Pressure, PolyAt, Cc, Pedal, Program, RestrikeOne, RestrikeAll };

struct Storm {
    std::string name;
    Kind kind;
    int every;  // 0: once per block, else frames
    std::string id;  // host parameter
    int cc = 0;
};

std::vector<Storm> allStorms() {
    std::vector<Storm> storms;
    for (const char* id : kParameterIds) {
        storms.push_back({std::string("p:") + id + "/block", Kind::Parameter, 0, id});
        storms.push_back({std::string("p:") + id + "/32f", Kind::Parameter, 32, id});
    }
    for (int every : {0, 32}) {
        const std::string rate = every ? "/32f" : "/block";
        storms.push_back({"bend" + rate, Kind::Bend, every, ""});
        storms.push_back({"pressure" + rate, Kind::Pressure, every, ""});
        storms.push_back({"polyAT" + rate, Kind::PolyAt, every, ""});
        for (int cc : {1, 74, 7, 10, 11}) storms.push_back({"cc" + std::to_string(cc) + rate, Kind::Cc, every, "", cc});
        storms.push_back({"cc64" + rate, Kind::Pedal, every, "", 64});
        storms.push_back({"restrike1" + rate, Kind::RestrikeOne, every, ""});
    }
    storms.push_back({"program/block", Kind::Program, 0, ""});
    storms.push_back({"restrikeAll/block", Kind::RestrikeAll, 0, ""});
    return storms;
}

std::vector<unsigned char> chord(int notes) {
    std::vector<unsigned char> keys;
    if (notes <= 8) {
        const unsigned char eight[] = {48, 52, 55, 60, 64, 67, 72, 76};
        keys.assign(eight, eight + std::min(notes, 8));
    } else {
        for (int i = 0; i < notes; ++i) keys.push_back(static_cast<unsigned char>(36 + i));
    }
    return keys;
}

struct Segment {
    double msPerSecond = 0.0;
    double p99 = 0.0;  // share of the period
    double longest = 0.0;
    std::vector<double> blocks;
};

// Renders one segment on the calling thread: the notes struck, 0.25 s
// untimed, `seconds` timed with the storm drawn (or not), then All Sound
// Off and 0.3 s untimed.
Segment playSegment(Instance& in, const Storm* storm, bool cut, int block, const std::vector<unsigned char>& keys,
                    double seconds, int stormParameter, float parameterDefault) {
    Events ev;
    const double period = double(block) / kRate;
    for (unsigned char k : keys) ev.add(0, 0x90, k, 100);
    ev.send(in.effect);
    ev.clear();
    const int warm = int(0.25 * kRate / block) + 1;
    for (int b = 0; b < warm; ++b) in.render(block);
    const int count = std::max(1, int(seconds * kRate / block));
    Segment s;
    s.blocks.reserve(std::size_t(count));
    long frame = 0;
    int step = 0;
    double total = 0.0;
    for (int b = 0; b < count; ++b) {
        // The events of the block are made before its clock starts.
        ev.clear();
        const int every = storm ? (storm->every ? storm->every : block) : block;
        std::vector<int> frames;
        for (int f = 0; f < block; f += every) frames.push_back(f);
        if (storm && storm->kind != Kind::Parameter) {
            for (int f : frames) {
                const double t = double(frame + f) / kRate;
                const double sine = 0.5 + 0.45 * std::sin(2.0 * kPi * 0.5 * t);
                const auto seven = static_cast<unsigned char>(std::lround(sine * 127.0));
                switch (storm->kind) {
                    case Kind::Bend: {
                        const int v = int(std::lround(sine * 16383.0));
                        ev.add(f, 0xE0, static_cast<unsigned char>(v & 127), static_cast<unsigned char>(v >> 7));
                        break;
                    }
                    case Kind::Pressure:
                        ev.add(f, 0xD0, seven, 0);
                        break;
                    case Kind::PolyAt:
                        ev.add(f, 0xA0, keys[std::size_t(step) % keys.size()], seven);
                        break;
                    case Kind::Cc:
                        ev.add(f, 0xB0, static_cast<unsigned char>(storm->cc), seven);
                        break;
                    case Kind::Pedal:
                        ev.add(f, 0xB0, 64, step % 2 ? 0 : 127);
                        break;
                    case Kind::Program:
                        ev.add(f, 0xC0, static_cast<unsigned char>(step % 8), 0);
                        break;
                    case Kind::RestrikeOne: {
                        const unsigned char k = keys[std::size_t(step) % keys.size()];
                        ev.add(f, 0x80, k, 0);
                        ev.add(f, 0x90, k, 100);
                        break;
                    }
                    case Kind::RestrikeAll:
                        for (unsigned char k : keys) ev.add(f, 0x80, k, 0);
                        for (unsigned char k : keys) ev.add(f, 0x90, k, 100);
                        break;
                    case Kind::Parameter:
                        break;
                }
                ++step;
            }
        }
        const bool draws = storm && storm->kind == Kind::Parameter;
        const int piece = cut ? 32 : block;
        const double start = threadSeconds();
        ev.send(in.effect);
        for (int f = 0; f < block; f += piece) {
            if (draws) {
                const double t = double(frame + f) / kRate;
                const double sine = 0.5 + 0.45 * std::sin(2.0 * kPi * 0.5 * t);
                in.effect->setParameter(in.effect, stormParameter, float(sine));
            }
            in.render(std::min(piece, block - f));
        }
        const double spent = threadSeconds() - start;
        s.blocks.push_back(spent / period);
        total += spent;
        frame += block;
        if (draws && (b % 16) == 15) in.drainUiRing();
    }
    s.msPerSecond = 1000.0 * total / (double(count) * period);
    s.p99 = percentile(s.blocks, 0.99);
    s.longest = *std::max_element(s.blocks.begin(), s.blocks.end());
    ev.clear();
    for (unsigned char k : keys) ev.add(0, 0x80, k, 0);
    ev.add(0, 0xB0, 64, 0);
    ev.add(0, 0xB0, 121, 0);
    ev.add(0, 0xE0, 0, 64);
    ev.add(0, 0xD0, 0, 0);
    ev.add(0, 0xB0, 120, 0);
    ev.send(in.effect);
    if (stormParameter >= 0) in.effect->setParameter(in.effect, stormParameter, parameterDefault);
    const int tail = int(0.3 * kRate / block) + 1;
    for (int b = 0; b < tail; ++b) in.render(block);
    in.drainUiRing();
    return s;
}

template <typename F>
void onAudioThread(F&& f) {
    std::thread t(std::forward<F>(f));
    t.join();
}

struct Options {
    std::vector<std::string> presets;
    std::vector<std::string> storms{"p:resonance/block", "p:oscLevel/block", "p:macro1/block", "polyAT/32f"};
    std::vector<int> blocks{256};
    std::vector<int> notes{8};
    double seconds = 1.0;
    int rounds = 2;
    bool realtime = false;
};

bool chosen(const Storm& s, const std::vector<std::string>& wanted) {
    for (const std::string& w : wanted)
        if (w == "all" || s.name.find(w) != std::string::npos) return true;
    return false;
}

struct Result {
    std::string preset, storm;
    int block, notes;
    double drawn, undrawn, ratio, p99Drawn, p99Undrawn;
};

void runMatrix(const Options& o, std::vector<Result>& results) {
    const std::vector<Storm> storms = allStorms();
    Instance in;
    for (const std::string& preset : o.presets) {
        in.load(preset);
        for (int block : o.blocks) {
            in.setBlock(block);
            for (int notes : o.notes) {
                const std::vector<unsigned char> keys = chord(notes);
                for (const Storm& storm : storms) {
                    if (!chosen(storm, o.storms)) continue;
                    int index = -1;
                    float initial = 0.0f;
                    if (storm.kind == Kind::Parameter) {
                        index = in.parameter(storm.id);
                        if (index < 0) continue;
                        initial = in.effect->getParameter(in.effect, index);
                    }
                    const bool cut = storm.kind == Kind::Parameter && storm.every != 0;
                    std::vector<double> drawn, undrawn, ratios, p99d, p99u;
                    onAudioThread([&] {
                        for (int r = 0; r < o.rounds; ++r) {
                            const Segment u = playSegment(in, nullptr, cut, block, keys, o.seconds, -1, 0.0f);
                            const Segment d = playSegment(in, &storm, cut, block, keys, o.seconds, index, initial);
                            undrawn.push_back(u.msPerSecond);
                            drawn.push_back(d.msPerSecond);
                            ratios.push_back(u.msPerSecond > 0 ? d.msPerSecond / u.msPerSecond : 0.0);
                            p99d.push_back(d.p99);
                            p99u.push_back(u.p99);
                        }
                    });
                    Result r{preset,           storm.name,   block,          notes, median(drawn), median(undrawn),
                             median(ratios), median(p99d), median(p99u)};
                    results.push_back(r);
                    std::printf("%-16s %5d %3d %-22s %9.2f %9.2f %6.2fx   p99 %6.1f%% %6.1f%%\n", preset.c_str(), block,
                                notes, storm.name.c_str(), r.drawn, r.undrawn, r.ratio, 100.0 * r.p99Drawn,
                                100.0 * r.p99Undrawn);
                    std::fflush(stdout);
                }
            }
        }
    }
}

// Two instances, each on a thread of its own paced at the period.
void realtimePair(double seconds, bool drawn) {
    const int block = 256;
    const std::vector<unsigned char> keys = chord(32);
    std::unique_ptr<Instance> a(new Instance), b(new Instance);
    for (Instance* in : {a.get(), b.get()}) {
        in->setBlock(block);
        in->load("Driven Bass");
    }
    const int resonance = a->parameter("resonance");
    struct Tally {
        int late = 0, blocks = 0;
        long preempted = 0;
        bool fifo = false;
        std::vector<double> cpu;
    } tally[2];
    const double period = double(block) / kRate;
    const double t0 = now() + 0.05;
    auto run = [&](Instance* in, Tally& t) {
        t.fifo = BenchClock::makeRealtime(80);
        Events ev;
        for (unsigned char k : keys) ev.add(0, 0x90, k, 100);
        ev.send(in->effect);
        const int count = int(seconds / period);
        const long pre0 = preemptions();
        long frame = 0;
        for (int n = 0; n < count; ++n) {
            const double due = t0 + double(n) * period;
            sleepUntil(due);
            const double c = threadSeconds();
            if (drawn) {
                const double sine = 0.5 + 0.45 * std::sin(2.0 * kPi * 0.5 * double(frame) / kRate);
                in->effect->setParameter(in->effect, resonance, float(sine));
            }
            in->render(block);
            t.cpu.push_back((threadSeconds() - c) / period);
            // Late: the block ended after the next one was due.
            if (now() > due + period) ++t.late;
            ++t.blocks;
            frame += block;
            if (drawn && (n % 16) == 15) in->drainUiRing();
        }
        t.preempted = preemptions() - pre0;
        ev.clear();
        for (unsigned char k : keys) ev.add(0, 0x80, k, 0);
        ev.add(0, 0xB0, 120, 0);
        ev.send(in->effect);
        for (int n = 0; n < 40; ++n) in->render(block);
        in->drainUiRing();
    };
    std::thread ta(run, a.get(), std::ref(tally[0])), tb(run, b.get(), std::ref(tally[1]));
    ta.join();
    tb.join();
    std::printf("realtime  Driven Bass x2, 32 notes, blocks of 256, %s: late blocks %d + %d of %d + %d; p99 %.1f%% %.1f%%, "
                "longest %.1f%% %.1f%% of the period (processor time); preempted %ld %ld; real-time priority %s\n",
                drawn ? "Resonance drawn every block" : "undrawn", tally[0].late, tally[1].late, tally[0].blocks,
                tally[1].blocks, 100.0 * percentile(tally[0].cpu, 0.99), 100.0 * percentile(tally[1].cpu, 0.99),
                100.0 * *std::max_element(tally[0].cpu.begin(), tally[0].cpu.end()),
                100.0 * *std::max_element(tally[1].cpu.begin(), tally[1].cpu.end()), tally[0].preempted,
                tally[1].preempted, tally[0].fifo && tally[1].fifo ? "yes" : "no");
    std::fflush(stdout);
}

void macroMorph48(double seconds, int rounds) {
    Instance in;
    in.setBlock(32);
    in.load("Macro Morph");
    const int resonance = in.parameter("resonance");
    const float initial = in.effect->getParameter(in.effect, resonance);
    Storm storm{"p:resonance/block", Kind::Parameter, 0, "resonance"};
    std::vector<double> d, u, pd, pu;
    onAudioThread([&] {
        for (int r = 0; r < rounds; ++r) {
            const Segment su = playSegment(in, nullptr, false, 32, chord(48), seconds, -1, 0.0f);
            const Segment sd = playSegment(in, &storm, false, 32, chord(48), seconds, resonance, initial);
            u.push_back(su.msPerSecond);
            d.push_back(sd.msPerSecond);
            pu.push_back(su.p99);
            pd.push_back(sd.p99);
        }
    });
    std::printf("realtime  Macro Morph, 48 notes, blocks of 32, Resonance drawn every block: %.1f ms/s (undrawn %.1f), "
                "p99 %.1f%% of the period (undrawn %.1f%%)\n",
                median(d), median(u), 100.0 * median(pd), 100.0 * median(pu));
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    std::vector<std::string> presetFilter;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw std::runtime_error(a + " wants a value");
            return argv[++i];
        };
        if (a == "--presets") {
            presetFilter = split(value());
        } else if (a == "--storms") {
            o.storms = split(value());
        } else if (a == "--blocks") {
            o.blocks.clear();
            for (const std::string& s : split(value())) o.blocks.push_back(std::stoi(s));
        } else if (a == "--notes") {
            o.notes.clear();
            for (const std::string& s : split(value())) o.notes.push_back(std::stoi(s));
        } else if (a == "--seconds") {
            o.seconds = std::stod(value());
        } else if (a == "--rounds") {
            o.rounds = std::stoi(value());
        } else if (a == "--realtime") {
            o.realtime = true;
        } else if (a == "--list") {
            for (const Storm& s : allStorms()) std::printf("%s\n", s.name.c_str());
            return 0;
        } else {
            std::fprintf(stderr, "input_cost_bench: unknown flag %s\n", a.c_str());
            return 2;
        }
    }
    for (int b : o.blocks)
        if (b < 32 || b > 1024 || b % 32) {
            std::fprintf(stderr, "input_cost_bench: blocks are multiples of 32 from 32 to 1024\n");
            return 2;
        }
    o.presets = PresetBench::presetNames();
    if (!presetFilter.empty()) {
        std::vector<std::string> kept;
        for (const std::string& p : o.presets)
            if (std::find(presetFilter.begin(), presetFilter.end(), p) != presetFilter.end()) kept.push_back(p);
        o.presets = kept;
    }
    Content content;
    if (o.realtime) {
        macroMorph48(o.seconds, o.rounds);
        gProcessLevel = kVstProcessLevelRealtime;
        realtimePair(std::max(4.0, o.seconds), false);
        realtimePair(std::max(4.0, o.seconds), true);
        return 0;
    }
    std::printf("%-16s %5s %3s %-22s %9s %9s %7s   %s\n", "preset", "block", "n", "storm", "drawn", "undrawn", "ratio",
                "p99 block / period, drawn, undrawn");
    std::vector<Result> results;
    runMatrix(o, results);
    const Result* worst = nullptr;
    for (const Result& r : results)
        if (!worst || r.ratio > worst->ratio) worst = &r;
    if (worst)
        std::printf("dearest: %s %s blocks of %d, %d notes: %.2fx\n", worst->preset.c_str(), worst->storm.c_str(),
                    worst->block, worst->notes, worst->ratio);
    return 0;
}
