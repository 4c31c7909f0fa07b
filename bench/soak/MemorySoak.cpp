// memory-soak: a host of our own that keeps many instances of a plug-in busy
// the way a session does, and says every minute how much memory the process
// holds, to tell a leak from memory that settles.
//
//     memory-soak PLUGIN.so PRESET.vykp... [options]
//
//   --instances N      instances (16)
//   --minutes M        how long (30); the memory is sampled every minute
//   --loads N          instead of minutes: N loads in a row into the first
//                      instance, sampled every --sample-loads loads (100,
//                      rounded up to whole rounds of the presets, so that
//                      the same preset is in place at every sample), each
//                      sample after two seconds without loads
//   --load-ms MS       a state load every MS ms, the instances in turn (250)
//   --save-ms MS       a state saved every MS ms, the instances in turn (1000)
//   --no-editors       no editor windows
//
// Each instance is opened as a host opens one (open, 48 kHz, 256-frame
// blocks, resume) and, unless told otherwise, its editor is opened in a
// window of the host's own on the X display and sent idle calls every 20 ms.
// A thread of the host renders every instance block after block, paced in
// real time, with notes struck and released and two parameters of each
// instance automated in every block. The host's GUI thread (this one) loads
// the given presets into the instances in turn as states (effSetChunk), asks
// states back (effGetChunk) and sends the idle calls.
//
// Output, one line per sample (tab-separated, a header first):
//   minute (or loads), rss MB, peak rss MB, heap in use MB (malloc's, mapped
//   blocks included), heap free MB (kept by malloc, not in use), loads, saves,
//   blocks rendered.
// Exit status 0, or 1 when the plug-in gives no instance or the display is
// missing.
#include "platform/vst2/aeffectx.h"

#include <X11/Xlib.h>

#include <dlfcn.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr float kRate = 48000.0f;
constexpr int kFrames = 256;

VstIntPtr VSTCALLBACK hostCallback(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void* ptr, float) {
    switch (opcode) {
        case audioMasterVersion:
            return 2400;
        case audioMasterGetSampleRate:
            return VstIntPtr(kRate);
        case audioMasterGetBlockSize:
            return kFrames;
        case audioMasterGetVendorString:
            if (ptr) std::strcpy(static_cast<char*>(ptr), "Soak Host");
            return 1;
        default:
            return 0;
    }
}

VstIntPtr dispatch(AEffect* e, VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr,
                   float opt = 0.f) {
    return e->dispatcher(e, opcode, index, value, ptr, opt);
}

// VmRSS and VmHWM of this process, in MB.
void residentMemory(double& rss, double& peak) {
    rss = peak = 0.0;
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        long kb = 0;
        if (std::sscanf(line.c_str(), "VmRSS: %ld kB", &kb) == 1) rss = double(kb) / 1024.0;
        if (std::sscanf(line.c_str(), "VmHWM: %ld kB", &kb) == 1) peak = double(kb) / 1024.0;
    }
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Options {
    int instances = 16;
    int minutes = 30;
    int loads = 0;
    int sampleLoads = 100;
    int loadMs = 250;
    int saveMs = 1000;
    bool editors = true;
};

// What the audio thread plays: notes struck and released on every instance,
// two parameters of each automated per block.
class AudioThread {
public:
    explicit AudioThread(const std::vector<AEffect*>& effects) : effects(effects), thread([this] { run(); }) {}
    ~AudioThread() {
        running = false;
        thread.join();
    }
    AudioThread(const AudioThread&) = delete;
    AudioThread& operator=(const AudioThread&) = delete;

    long blocks() const { return rendered.load(); }

private:
    void run() {
        std::mt19937 random(7);
        std::vector<float> left(kFrames), right(kFrames);
        float* outputs[2] = {left.data(), right.data()};
        std::vector<int> held(effects.size(), -1);
        VstMidiEvent note{};
        note.type = kVstMidiType;
        note.byteSize = sizeof(VstMidiEvent);
        VstEvents list{};
        list.numEvents = 1;
        list.events[0] = reinterpret_cast<VstEvent*>(&note);
        const auto period = std::chrono::duration<double>(kFrames / double(kRate));
        auto next = std::chrono::steady_clock::now();
        for (long block = 0; running.load(); ++block) {
            for (size_t i = 0; i < effects.size(); ++i) {
                AEffect* e = effects[i];
                // A note every 48 blocks (about 0.26 s) per instance, each
                // instance at its own phase; each note held for 40 blocks.
                const long phase = (block + long(i) * 5) % 48;
                if (phase == 0 || (phase == 40 && held[i] >= 0)) {
                    const bool on = phase == 0;
                    const int key = on ? 36 + int(random() % 48) : held[i];
                    note.midiData[0] = char(on ? 0x90 : 0x80);
                    note.midiData[1] = char(key);
                    note.midiData[2] = char(on ? 100 : 0);
                    held[i] = on ? key : -1;
                    dispatch(e, effProcessEvents, 0, 0, &list);
                }
                if (e->numParams > 0)
                    for (int k = 0; k < 2; ++k)
                        e->setParameter(e, int(random() % unsigned(e->numParams)), float(random() % 1000) / 999.0f);
                e->processReplacing(e, nullptr, outputs, kFrames);
            }
            rendered.fetch_add(1);
            next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(period);
            std::this_thread::sleep_until(next);
        }
    }

    const std::vector<AEffect*>& effects;
    std::atomic<bool> running{true};
    std::atomic<long> rendered{0};
    std::thread thread;  // last: starts once the rest is ready
};

int usage() {
    std::fprintf(stderr,
                 "usage: memory-soak PLUGIN.so PRESET.vykp... [--instances N] [--minutes M | --loads N "
                 "[--sample-loads N]] [--load-ms MS] [--save-ms MS] [--no-editors]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return usage();
    Options options;
    std::vector<std::string> presets;
    for (int a = 2; a < argc; ++a) {
        const std::string arg = argv[a];
        auto number = [&](int& out) {
            if (a + 1 >= argc) return false;
            out = std::atoi(argv[++a]);
            return true;
        };
        bool ok = true;
        if (arg == "--instances")
            ok = number(options.instances) && options.instances > 0;
        else if (arg == "--minutes")
            ok = number(options.minutes) && options.minutes > 0;
        else if (arg == "--loads")
            ok = number(options.loads) && options.loads > 0;
        else if (arg == "--sample-loads")
            ok = number(options.sampleLoads) && options.sampleLoads > 0;
        else if (arg == "--load-ms")
            ok = number(options.loadMs) && options.loadMs > 0;
        else if (arg == "--save-ms")
            ok = number(options.saveMs) && options.saveMs > 0;
        else if (arg == "--no-editors")
            options.editors = false;
        else if (arg.rfind("--", 0) == 0)
            ok = false;
        else
            presets.push_back(readFile(arg));
        if (!ok) return usage();
    }
    if (presets.empty()) return usage();
    const int round = int(presets.size());
    options.sampleLoads = (options.sampleLoads + round - 1) / round * round;

    Display* x = options.editors ? XOpenDisplay(nullptr) : nullptr;
    if (options.editors && !x) {
        std::fprintf(stderr, "no X display (or --no-editors)\n");
        return 1;
    }
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    using Entry = AEffect* (*)(audioMasterCallback);
    auto entry = library ? reinterpret_cast<Entry>(dlsym(library, "VSTPluginMain")) : nullptr;
    if (!entry) {
        std::fprintf(stderr, "cannot load %s: %s\n", argv[1], dlerror());
        return 1;
    }
    std::vector<AEffect*> effects;
    std::vector<Window> windows;
    for (int i = 0; i < options.instances; ++i) {
        AEffect* e = entry(&hostCallback);
        if (!e) {
            std::fprintf(stderr, "the plug-in gave no instance\n");
            return 1;
        }
        dispatch(e, effOpen);
        dispatch(e, effSetSampleRate, 0, 0, nullptr, kRate);
        dispatch(e, effSetBlockSize, 0, kFrames);
        dispatch(e, effMainsChanged, 0, 1);
        effects.push_back(e);
        if (!x) continue;
        ERect* rect = nullptr;
        dispatch(e, effEditGetRect, 0, 0, &rect);
        const unsigned width = rect ? unsigned(rect->right - rect->left) : 400;
        const unsigned height = rect ? unsigned(rect->bottom - rect->top) : 300;
        const Window window = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, width, height, 0, 0, 0);
        XMapWindow(x, window);
        XSync(x, False);
        windows.push_back(window);
        if (!dispatch(e, effEditOpen, 0, 0, reinterpret_cast<void*>(window)))
            std::fprintf(stderr, "the editor of instance %d did not open\n", i);
    }

    auto audio = std::make_unique<AudioThread>(effects);
    std::printf("%s\trss_mb\tpeak_rss_mb\theap_in_use_mb\theap_free_mb\tloads\tsaves\tblocks\n",
                options.loads ? "loads" : "minute");
    std::fflush(stdout);
    long loads = 0, saves = 0;
    size_t nextPreset = 0;
    auto sample = [&](long at) {
        double rss = 0.0, peak = 0.0;
        residentMemory(rss, peak);
        const struct mallinfo2 heap = mallinfo2();
        std::printf("%ld\t%.1f\t%.1f\t%.1f\t%.1f\t%ld\t%ld\t%ld\n", at, rss, peak,
                    double(heap.uordblks + heap.hblkhd) / 1048576.0, double(heap.fordblks) / 1048576.0, loads, saves,
                    audio->blocks());
        std::fflush(stdout);
    };
    auto load = [&](AEffect* e) {
        std::string& text = presets[nextPreset++ % presets.size()];
        dispatch(e, effSetChunk, 0, VstIntPtr(text.size()), &text[0]);
        ++loads;
    };

    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    sample(0);
    if (options.loads) {
        // In a row, with the idle calls between them. Before each sample the
        // instance is left alone for two seconds, so that the instruments the
        // last loads replaced have faded and gone back to their pool.
        for (int n = 1; n <= options.loads; ++n) {
            load(effects.front());
            for (AEffect* e : effects) dispatch(e, effEditIdle);
            if (n % options.sampleLoads != 0) continue;
            for (int k = 0; k < 100; ++k) {
                for (AEffect* e : effects) dispatch(e, effEditIdle);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            sample(n);
        }
    } else {
        auto nextLoad = start + std::chrono::milliseconds(options.loadMs);
        auto nextSave = start + std::chrono::milliseconds(options.saveMs);
        auto nextSample = start + std::chrono::minutes(1);
        size_t loadTurn = 0, saveTurn = 0;
        for (int minute = 1; minute <= options.minutes;) {
            for (AEffect* e : effects) dispatch(e, effEditIdle);
            while (x && XPending(x)) {
                XEvent event;
                XNextEvent(x, &event);
            }
            const auto now = Clock::now();
            if (now >= nextLoad) {
                load(effects[loadTurn++ % effects.size()]);
                nextLoad += std::chrono::milliseconds(options.loadMs);
            }
            if (now >= nextSave) {
                void* data = nullptr;
                dispatch(effects[saveTurn++ % effects.size()], effGetChunk, 0, 0, &data);
                ++saves;
                nextSave += std::chrono::milliseconds(options.saveMs);
            }
            if (now >= nextSample) {
                sample(minute++);
                nextSample += std::chrono::minutes(1);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    // The audio thread stops before the instances go.
    audio.reset();
    for (size_t i = 0; i < effects.size(); ++i) {
        if (x) dispatch(effects[i], effEditClose);
        dispatch(effects[i], effMainsChanged, 0, 0);
        dispatch(effects[i], effClose);
        if (x) XDestroyWindow(x, windows[i]);
    }
    if (x) XCloseDisplay(x);
    return 0;
}
