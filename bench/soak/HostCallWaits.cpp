// host-call-waits: a host of our own that makes the calls hosts make, from
// the threads hosts make them on, beside real-time blocks on a loaded
// machine, and says how long each call took and what it was doing
// meanwhile: on the processor, runnable but not given one, or asleep.
//
//     host-call-waits PLUGIN.so PRESET.vykp... [options]
//
//   --instances N   instances (4)
//   --seconds S     how long (120)
//   --busy N        N processes of busy loops beside the host (0), at the
//                   host's own priority: a loaded machine
//   --fifo P        the audio thread at SCHED_FIFO P (none); refused
//                   quietly where the system does not allow it
//   --over MS       calls that run this long are reported with a profile
//                   (500)
//   --profile-from MS  a call is profiled from this long on (100), so that
//                   a watchdog kept waiting by the machine still sees it
//   --samples DIR   where the samples go (the current folder)
//   --no-editors    no editor windows
//
// Threads of the host:
// - audio: renders every resumed instance block after block (48 kHz or the
//   rate last set, 256 frames), paced in real time, with notes and two
//   automated parameters per block;
// - states: host states loaded (effSetChunk) and saved (effGetChunk), values
//   set and read back with their displays and the program name, and now and
//   then a suspend with a new block size or sample rate inside it, into the
//   instances in turn;
// - editors: the first instance's editor open all along and idled every
//   20 ms; the other instances' editors opened, idled for a while and
//   closed, in turn.
//
// Every call is timed on its thread: wall time, the thread's processor time
// (CLOCK_THREAD_CPUTIME_ID) and the time it waited runnable for a processor
// (the kernel's run-queue delay, /proc/thread-self/schedstat); what is left
// of the wall time the thread slept, waiting for something. A watchdog
// thread (at real-time priority with --fifo) looks at the calls under way
// every 10 ms. While one has run past --profile-from, it looks at every
// thread of the process at every round: its state, kernel wait channel and
// user stack, taken by a signal whose handler walks the thread's own stack
// (the process never stops). Each long call's profile (for every thread,
// how often it was seen in which state and stack: on and off the processor)
// is written with function names and lines to SAMPLES/call-N.txt.
//
// Output: a table by call (count, median, p99 and longest wall time, how
// many passed --over), then one line for each call past --over: its wall,
// processor, run-queue and asleep times and its profile's file.
// Exit status 0, or 1 when the plug-in gives no instance or the display is
// missing.
#include "platform/vst2/aeffectx.h"

#include <X11/Xlib.h>

#include <dirent.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <sys/syscall.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

constexpr int kFrames = 256;
std::atomic<float> g_rate{48000.0f};

VstIntPtr VSTCALLBACK hostCallback(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void* ptr, float) {
    switch (opcode) {
        case audioMasterVersion:
            return 2400;
        case audioMasterGetSampleRate:
            return VstIntPtr(g_rate.load());
        case audioMasterGetBlockSize:
            return kFrames;
        case audioMasterGetVendorString:
            if (ptr) std::strcpy(static_cast<char*>(ptr), "Waits Host");
            return 1;
        default:
            return 0;
    }
}

using Clock = std::chrono::steady_clock;

int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

int64_t threadCpuNs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The calling thread's run-queue delay so far (ns): the time it was
// runnable and waited for a processor.
int64_t runQueueNs() {
    std::FILE* f = std::fopen("/proc/thread-self/schedstat", "r");
    if (!f) return 0;
    unsigned long long onCpu = 0, waited = 0;
    const int read = std::fscanf(f, "%llu %llu", &onCpu, &waited);
    std::fclose(f);
    return read == 2 ? int64_t(waited) : 0;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

// One call's record.
struct Call {
    const char* name;
    int64_t wallNs, cpuNs, runQueueNs;
    int profile;  // its profile's number, or -1
};

// A call under way, as the watchdog sees it.
struct InFlight {
    // Odd while a call is under way; a new call, a new number.
    std::atomic<uint64_t> sequence{0};
    std::atomic<const char*> name{nullptr};
    std::atomic<int64_t> since{0};
    std::atomic<int> profile{-1};
    std::atomic<pid_t> tid{0};
};

constexpr int kThreadSlots = 4;

struct Options {
    int instances = 4;
    int seconds = 120;
    int busy = 0;
    int fifo = 0;
    int overMs = 500;
    int profileFromMs = 100;
    std::string samples = ".";
    bool editors = true;
};

// ---- Stacks taken by a signal ------------------------------------------------------------

// One thread's user stack: the handler of kStackSignal walks the stack of
// the thread it interrupts into this one slot (the watchdog asks one thread
// at a time).
constexpr int kStackSignal = 42;  // SIGRTMIN + a few: nothing of the plug-in uses it
constexpr int kMaxFrames = 48;
struct StackSlot {
    // The thread asked; its handler claims the slot by setting it to -1, so
    // that a handler that comes too late (its thread given up) writes
    // nothing.
    std::atomic<pid_t> wanted{0};
    std::atomic<int> ready{0};
    void* frames[kMaxFrames];
    int depth = 0;
};
StackSlot g_stack;

void onStackSignal(int) {
    const int saved = errno;
    void* frames[kMaxFrames];
    const int depth = backtrace(frames, kMaxFrames);
    pid_t self = pid_t(syscall(SYS_gettid));
    if (g_stack.wanted.compare_exchange_strong(self, -1)) {
        std::memcpy(g_stack.frames, frames, sizeof(void*) * size_t(depth));
        g_stack.depth = depth;
        g_stack.ready.store(1, std::memory_order_release);
    }
    errno = saved;
}

void installStackSignal() {
    // The first walk loads the unwinder: done here, not in a handler.
    void* warm[4];
    (void)backtrace(warm, 4);
    struct sigaction action {};
    action.sa_handler = &onStackSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(kStackSignal, &action, nullptr);
}

// The user stack of thread `tid` of this process (without the frames of the
// handler), or none when it does not answer within 50 ms (not scheduled,
// or the signal blocked).
std::vector<void*> stackOf(pid_t tid) {
    g_stack.ready.store(0);
    g_stack.wanted.store(tid);
    if (syscall(SYS_tgkill, getpid(), tid, kStackSignal) != 0) {
        g_stack.wanted.store(0);
        return {};
    }
    const int64_t giveUp = nowNs() + 50000000;
    while (!g_stack.ready.load(std::memory_order_acquire)) {
        pid_t expected = tid;
        if (nowNs() > giveUp && g_stack.wanted.compare_exchange_strong(expected, 0)) return {};
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // Frame 0 is the handler, frame 1 the signal's return.
    const int skip = std::min(g_stack.depth, 2);
    return std::vector<void*>(g_stack.frames + skip, g_stack.frames + g_stack.depth);
}

// "function (file:line)" for every address, by addr2line on each object.
class Symbols {
public:
    std::string name(void* address) {
        auto it = names.find(address);
        return it != names.end() ? it->second : "?";
    }
    void resolve(const std::vector<void*>& addresses) {
        std::map<std::string, std::vector<std::pair<void*, uintptr_t>>> byObject;
        for (void* a : addresses) {
            if (names.count(a)) continue;
            Dl_info info{};
            // The return address points after the call: look one byte back.
            if (!dladdr(static_cast<char*>(a) - 1, &info) || !info.dli_fname) {
                names[a] = "?";
                continue;
            }
            byObject[info.dli_fname].emplace_back(
                a, uintptr_t(static_cast<char*>(a) - 1 - static_cast<char*>(info.dli_fbase)));
        }
        for (auto& [object, list] : byObject) {
            std::string command = "addr2line -f -C -p -e '" + object + "'";
            for (auto& [a, offset] : list) {
                char hex[32];
                std::snprintf(hex, sizeof hex, " 0x%lx", (unsigned long)offset);
                command += hex;
            }
            std::FILE* pipe = popen(command.c_str(), "r");
            std::vector<std::string> lines;
            char line[4096];
            while (pipe && std::fgets(line, sizeof line, pipe)) lines.push_back(trim(line));
            if (pipe) pclose(pipe);
            const std::string base = object.substr(object.rfind('/') + 1);
            for (size_t i = 0; i < list.size(); ++i) {
                std::string text = i < lines.size() ? lines[i] : "?";
                // Only the file's own name, not the build's path.
                const size_t at = text.rfind(" at ");
                if (at != std::string::npos) {
                    const size_t slash = text.rfind('/');
                    if (slash != std::string::npos && slash > at) text = text.substr(0, at + 4) + text.substr(slash + 1);
                }
                names[list[i].first] = text + " [" + base + "]";
            }
        }
    }

private:
    std::map<void*, std::string> names;
};

struct TaskState {
    char state = '?';
    std::string wchan, comm;
};

TaskState taskState(pid_t tid) {
    const std::string task = "/proc/self/task/" + std::to_string(tid);
    const std::string stat = readFile(task + "/stat");
    // The state is the first field after the name's closing parenthesis.
    const size_t close = stat.rfind(')');
    TaskState t;
    t.state = close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '?';
    t.wchan = trim(readFile(task + "/wchan"));
    t.comm = trim(readFile(task + "/comm"));
    return t;
}

std::vector<pid_t> threadsOfThisProcess() {
    std::vector<pid_t> tids;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.') tids.push_back(pid_t(std::atoi(entry->d_name)));
        closedir(dir);
    }
    return tids;
}

// What the watchdog saw of one long call: every thread of the process at
// every look, each thread's states and stacks counted together.
struct Profile {
    std::string name;
    pid_t tid = 0;
    int64_t fromMs = 0;
    int looks = 0;
    struct Seen {
        char state;
        std::string wchan;
        std::vector<void*> stack;
        bool operator<(const Seen& o) const {
            return std::tie(state, wchan, stack) < std::tie(o.state, o.wchan, o.stack);
        }
    };
    struct Thread {
        std::string comm;
        std::map<Seen, int> seen;
    };
    std::map<pid_t, Thread> threads;
};

class Recorder {
public:
    explicit Recorder(const Options& options) : options(options) {}

    // Times one call made on thread slot `slot`.
    template <typename F>
    VstIntPtr time(int slot, const char* name, F&& call) {
        InFlight& f = inFlight[size_t(slot)];
        f.tid.store(pid_t(gettid()));
        f.profile.store(-1);
        const int64_t rq0 = runQueueNs(), cpu0 = threadCpuNs(), wall0 = nowNs();
        f.since.store(wall0);
        f.name.store(name);
        f.sequence.fetch_add(1);
        const VstIntPtr result = call();
        f.sequence.fetch_add(1);
        f.name.store(nullptr);
        const int64_t wall1 = nowNs(), cpu1 = threadCpuNs(), rq1 = runQueueNs();
        std::lock_guard<std::mutex> l(mutex);
        calls.push_back(Call{name, wall1 - wall0, cpu1 - cpu0, rq1 - rq0, f.profile.load()});
        return result;
    }

    // The watchdog's look at the calls under way: every thread of the
    // process is looked at once for all the long calls under way.
    void watch() {
        const int64_t now = nowNs();
        struct Long {
            InFlight* f;
            uint64_t sequence;
            int profile;
        };
        std::vector<Long> longCalls;
        for (InFlight& f : inFlight) {
            const uint64_t sequence = f.sequence.load();
            const char* name = f.name.load();
            const int64_t since = f.since.load();
            const pid_t tid = f.tid.load();
            // Between calls, or read across the start of one.
            if ((sequence & 1) == 0 || !name || f.sequence.load() != sequence) continue;
            const int64_t elapsedMs = (now - since) / 1000000;
            if (elapsedMs < options.profileFromMs) continue;
            int n = f.profile.load();
            if (n < 0) {
                std::lock_guard<std::mutex> l(mutex);
                n = int(profiles.size());
                Profile p;
                p.name = name;
                p.tid = tid;
                p.fromMs = elapsedMs;
                profiles.push_back(std::move(p));
                int none = -1;
                // Still the same call: it is this one's profile.
                if (f.sequence.load() != sequence || !f.profile.compare_exchange_strong(none, n)) continue;
            }
            longCalls.push_back(Long{&f, sequence, n});
        }
        if (longCalls.empty()) return;
        std::vector<std::pair<pid_t, std::pair<TaskState, std::vector<void*>>>> seen;
        for (pid_t tid : threadsOfThisProcess()) {
            if (tid == pid_t(gettid())) continue;
            TaskState t = taskState(tid);
            std::vector<void*> stack = stackOf(tid);
            seen.emplace_back(tid, std::make_pair(std::move(t), std::move(stack)));
        }
        std::lock_guard<std::mutex> l(mutex);
        for (const Long& c : longCalls) {
            if (c.f->sequence.load() != c.sequence) continue;
            Profile& p = profiles[size_t(c.profile)];
            if (p.looks >= 1000) continue;
            ++p.looks;
            for (const auto& [tid, look] : seen) {
                Profile::Thread& thread = p.threads[tid];
                thread.comm = look.first.comm;
                ++thread.seen[Profile::Seen{look.first.state, look.first.wchan, look.second}];
            }
        }
    }

    void report(std::FILE* out) {
        std::lock_guard<std::mutex> l(mutex);
        std::map<std::string, std::vector<double>> byName;
        for (const Call& c : calls) byName[c.name].push_back(double(c.wallNs) / 1e6);
        std::fprintf(out, "call\tcount\tmedian_ms\tp99_ms\tmax_ms\tover_%d_ms\n", options.overMs);
        for (auto& [name, walls] : byName) {
            std::sort(walls.begin(), walls.end());
            const auto at = [&](double q) { return walls[std::min(walls.size() - 1, size_t(q * double(walls.size())))]; };
            const long over = std::count_if(walls.begin(), walls.end(), [&](double w) { return w >= options.overMs; });
            std::fprintf(out, "%s\t%zu\t%.2f\t%.2f\t%.1f\t%ld\n", name.c_str(), walls.size(), at(0.5), at(0.99),
                         walls.back(), over);
        }
        std::fprintf(out, "\ncalls past %d ms: call\twall_ms\tcpu_ms\trunqueue_ms\tasleep_ms\tprofile\n",
                     options.overMs);
        for (const Call& c : calls) {
            if (c.wallNs < int64_t(options.overMs) * 1000000) continue;
            const double wall = double(c.wallNs) / 1e6, cpu = double(c.cpuNs) / 1e6, rq = double(c.runQueueNs) / 1e6;
            std::fprintf(out, "%s\t%.1f\t%.1f\t%.1f\t%.1f\t%s\n", c.name, wall, cpu, rq, std::max(0.0, wall - cpu - rq),
                         c.profile >= 0 ? ("call-" + std::to_string(c.profile) + ".txt").c_str() : "-");
            if (c.profile >= 0) writeProfile(c.profile, c);
        }
    }

private:
    void writeProfile(int n, const Call& c) {
        Profile& p = profiles[size_t(n)];
        std::vector<void*> all;
        for (const auto& [tid, thread] : p.threads)
            for (const auto& [seen, count] : thread.seen) all.insert(all.end(), seen.stack.begin(), seen.stack.end());
        symbols.resolve(all);
        const std::string path = options.samples + "/call-" + std::to_string(n) + ".txt";
        std::FILE* out = std::fopen(path.c_str(), "w");
        if (!out) return;
        std::fprintf(out,
                     "%s on thread %d: wall %.1f ms, processor %.1f ms, run queue %.1f ms\n"
                     "Every thread, looked at %d times from %lld ms into the call on (state R: running or "
                     "runnable; S: asleep; D: in the kernel; a stack left out: its thread did not answer within "
                     "50 ms):\n\n",
                     p.name.c_str(), int(p.tid), double(c.wallNs) / 1e6, double(c.cpuNs) / 1e6,
                     double(c.runQueueNs) / 1e6, p.looks, (long long)p.fromMs);
        auto writeThread = [&](pid_t tid, const Profile::Thread& thread) {
            std::fprintf(out, "thread %d (%s)%s\n", int(tid), thread.comm.c_str(),
                         tid == p.tid ? "   <-- the call" : "");
            std::vector<std::pair<int, const Profile::Seen*>> ordered;
            for (const auto& [seen, count] : thread.seen) ordered.emplace_back(count, &seen);
            std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
            for (const auto& [count, seen] : ordered) {
                std::fprintf(out, "  %d x state %c wchan %s\n", count, seen->state, seen->wchan.c_str());
                for (void* a : seen->stack) std::fprintf(out, "      %s\n", symbols.name(a).c_str());
            }
        };
        if (p.threads.count(p.tid)) writeThread(p.tid, p.threads[p.tid]);
        for (const auto& [tid, thread] : p.threads)
            if (tid != p.tid) writeThread(tid, thread);
        std::fclose(out);
    }

    const Options& options;
    std::mutex mutex;
    std::vector<Call> calls;
    std::vector<Profile> profiles;
    std::array<InFlight, kThreadSlots> inFlight;
    Symbols symbols;
};

struct Instance {
    AEffect* effect = nullptr;
    std::atomic<bool> resumed{false};
    // The audio thread holds it while it renders the instance; a suspend
    // takes it, as a host stops its blocks before it suspends.
    std::mutex rendering;
    Window window = 0;
};

// Slots of the host's threads.
enum Slot { kAudio, kStates, kEditors, kOpen };

VstIntPtr dispatch(Recorder& r, Slot slot, const char* name, AEffect* e, VstInt32 opcode, VstInt32 index = 0,
                   VstIntPtr value = 0, void* ptr = nullptr, float opt = 0.f) {
    return r.time(slot, name, [&] { return e->dispatcher(e, opcode, index, value, ptr, opt); });
}

void audioThread(Recorder& recorder, std::vector<std::unique_ptr<Instance>>& instances, const Options& options,
                 const std::atomic<bool>& running) {
    pthread_setname_np(pthread_self(), "host audio");
    if (options.fifo > 0) {
        sched_param p{};
        p.sched_priority = options.fifo;
        if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &p) != 0)
            std::fprintf(stderr, "SCHED_FIFO %d refused: the audio thread runs at the default policy\n", options.fifo);
    }
    std::mt19937 random(7);
    std::vector<float> left(kFrames), right(kFrames);
    float* outputs[2] = {left.data(), right.data()};
    std::vector<int> held(instances.size(), -1);
    VstMidiEvent note{};
    note.type = kVstMidiType;
    note.byteSize = sizeof(VstMidiEvent);
    VstEvents list{};
    list.numEvents = 1;
    list.events[0] = reinterpret_cast<VstEvent*>(&note);
    auto next = Clock::now();
    for (long block = 0; running.load(); ++block) {
        for (size_t i = 0; i < instances.size(); ++i) {
            Instance& in = *instances[i];
            std::unique_lock<std::mutex> l(in.rendering, std::try_to_lock);
            if (!l.owns_lock() || !in.resumed.load()) continue;
            AEffect* e = in.effect;
            const long phase = (block + long(i) * 5) % 48;
            if (phase == 0 || (phase == 40 && held[i] >= 0)) {
                const bool on = phase == 0;
                const int key = on ? 36 + int(random() % 48) : held[i];
                note.midiData[0] = char(on ? 0x90 : 0x80);
                note.midiData[1] = char(key);
                note.midiData[2] = char(on ? 100 : 0);
                held[i] = on ? key : -1;
                dispatch(recorder, kAudio, "effProcessEvents", e, effProcessEvents, 0, 0, &list);
            }
            for (int k = 0; k < 2 && e->numParams > 0; ++k)
                e->setParameter(e, int(random() % unsigned(e->numParams)), float(random() % 1000) / 999.0f);
            e->processReplacing(e, nullptr, outputs, kFrames);
        }
        next += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kFrames / double(g_rate.load())));
        if (next < Clock::now()) next = Clock::now();
        std::this_thread::sleep_until(next);
    }
}

void statesThread(Recorder& r, std::vector<std::unique_ptr<Instance>>& instances, std::vector<std::string>& presets,
                  const std::atomic<bool>& running) {
    pthread_setname_np(pthread_self(), "host states");
    std::mt19937 random(11);
    auto pick = [&](int n) { return int(random() % unsigned(n)); };
    for (long turn = 0; running.load(); ++turn) {
        Instance& in = *instances[size_t(turn) % instances.size()];
        AEffect* e = in.effect;
        std::string& text = presets[size_t(pick(int(presets.size())))];
        dispatch(r, kStates, "effSetChunk", e, effSetChunk, 0, VstIntPtr(text.size()), &text[0]);
        for (int k = 0; k < 3 && e->numParams > 0; ++k) {
            const int index = pick(e->numParams);
            r.time(kStates, "setParameter", [&] {
                e->setParameter(e, index, float(pick(1000)) / 999.0f);
                return VstIntPtr(0);
            });
            r.time(kStates, "getParameter", [&] { return VstIntPtr(e->getParameter(e, index) * 1000.0f); });
            char display[256] = {};
            dispatch(r, kStates, "effGetParamDisplay", e, effGetParamDisplay, index, 0, display);
        }
        char name[256] = {};
        dispatch(r, kStates, "effGetProgramName", e, effGetProgramName, 0, 0, name);
        std::this_thread::sleep_for(std::chrono::milliseconds(pick(100)));
        void* data = nullptr;
        dispatch(r, kStates, "effGetChunk", e, effGetChunk, 0, 0, &data);
        if (pick(4) == 0) {
            // A suspend with a new format inside it, the blocks stopped first.
            {
                std::lock_guard<std::mutex> l(in.rendering);
                in.resumed.store(false);
            }
            dispatch(r, kStates, "effMainsChanged(0)", e, effMainsChanged, 0, 0);
            if (pick(2) == 0) {
                const int sizes[] = {64, 256, 512};
                dispatch(r, kStates, "effSetBlockSize", e, effSetBlockSize, 0, sizes[pick(3)]);
            } else {
                const float rates[] = {44100.0f, 48000.0f};
                const float rate = rates[pick(2)];
                g_rate.store(rate);
                dispatch(r, kStates, "effSetSampleRate", e, effSetSampleRate, 0, 0, nullptr, rate);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            dispatch(r, kStates, "effMainsChanged(1)", e, effMainsChanged, 0, 1);
            in.resumed.store(true);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(pick(100)));
    }
}

void editorsThread(Recorder& r, std::vector<std::unique_ptr<Instance>>& instances, Display* x,
                   const std::atomic<bool>& running) {
    pthread_setname_np(pthread_self(), "host editors");
    std::mt19937 random(13);
    auto pick = [&](int n) { return int(random() % unsigned(n)); };
    auto open = [&](Instance& in) {
        ERect* rect = nullptr;
        dispatch(r, kEditors, "effEditGetRect", in.effect, effEditGetRect, 0, 0, &rect);
        dispatch(r, kEditors, "effEditOpen", in.effect, effEditOpen, 0, 0, reinterpret_cast<void*>(in.window));
    };
    auto idleAll = [&](size_t cycling) {
        dispatch(r, kEditors, "effEditIdle", instances[0]->effect, effEditIdle);
        if (cycling > 0) dispatch(r, kEditors, "effEditIdle", instances[cycling]->effect, effEditIdle);
        while (XPending(x)) {
            XEvent event;
            XNextEvent(x, &event);
        }
    };
    open(*instances[0]);
    size_t cycling = 0;
    int idlesLeft = 0;
    while (running.load()) {
        if (instances.size() > 1 && idlesLeft-- <= 0) {
            if (cycling > 0) dispatch(r, kEditors, "effEditClose", instances[cycling]->effect, effEditClose);
            cycling = 1 + size_t(pick(int(instances.size()) - 1));
            open(*instances[cycling]);
            idlesLeft = 10 + pick(90);
        }
        idleAll(cycling);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (cycling > 0) dispatch(r, kEditors, "effEditClose", instances[cycling]->effect, effEditClose);
    dispatch(r, kEditors, "effEditClose", instances[0]->effect, effEditClose);
}

// Busy loops in processes of their own, at this process's priority, until
// it goes.
std::vector<pid_t> startBusyLoops(int count) {
    std::vector<pid_t> children;
    for (int i = 0; i < count; ++i) {
        const pid_t child = fork();
        if (child == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            volatile unsigned long spin = 0;
            for (;;) spin = spin + 1;
        }
        if (child > 0) children.push_back(child);
    }
    return children;
}

int usage() {
    std::fprintf(stderr,
                 "usage: host-call-waits PLUGIN.so PRESET.vykp... [--instances N] [--seconds S] [--busy N] "
                 "[--fifo P] [--over MS] [--profile-from MS] [--samples DIR] [--no-editors]\n");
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
            ok = number(options.instances) && options.instances > 0 && options.instances <= 64;
        else if (arg == "--seconds")
            ok = number(options.seconds) && options.seconds > 0;
        else if (arg == "--busy")
            ok = number(options.busy) && options.busy >= 0 && options.busy <= 256;
        else if (arg == "--fifo")
            ok = number(options.fifo) && options.fifo >= 0 && options.fifo <= 99;
        else if (arg == "--over")
            ok = number(options.overMs) && options.overMs > 0;
        else if (arg == "--profile-from")
            ok = number(options.profileFromMs) && options.profileFromMs > 0;
        else if (arg == "--samples" && a + 1 < argc)
            options.samples = argv[++a];
        else if (arg == "--no-editors")
            options.editors = false;
        else if (arg.rfind("--", 0) == 0)
            ok = false;
        else
            presets.push_back(readFile(arg));
        if (!ok) return usage();
    }
    if (presets.empty()) return usage();
    // Before any thread: the children copy nothing running.
    const std::vector<pid_t> busy = startBusyLoops(options.busy);
    installStackSignal();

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
    Recorder recorder(options);
    std::vector<std::unique_ptr<Instance>> instances;
    for (int i = 0; i < options.instances; ++i) {
        auto in = std::make_unique<Instance>();
        in->effect = entry(&hostCallback);
        if (!in->effect) {
            std::fprintf(stderr, "the plug-in gave no instance\n");
            return 1;
        }
        AEffect* e = in->effect;
        dispatch(recorder, kOpen, "effOpen", e, effOpen);
        dispatch(recorder, kOpen, "effSetSampleRate", e, effSetSampleRate, 0, 0, nullptr, g_rate.load());
        dispatch(recorder, kOpen, "effSetBlockSize", e, effSetBlockSize, 0, kFrames);
        dispatch(recorder, kOpen, "effMainsChanged(1)", e, effMainsChanged, 0, 1);
        in->resumed.store(true);
        if (x) {
            ERect* rect = nullptr;
            e->dispatcher(e, effEditGetRect, 0, 0, &rect, 0.f);
            const unsigned width = rect ? unsigned(rect->right - rect->left) : 400;
            const unsigned height = rect ? unsigned(rect->bottom - rect->top) : 300;
            in->window = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, width, height, 0, 0, 0);
            XMapWindow(x, in->window);
            XSync(x, False);
        }
        instances.push_back(std::move(in));
    }

    std::atomic<bool> running{true};
    std::atomic<bool> watching{true};
    std::thread watchdog([&] {
        pthread_setname_np(pthread_self(), "host watchdog");
        if (options.fifo > 1) {
            // Above every thread it looks at: it sees the calls on time.
            sched_param p{};
            p.sched_priority = std::min(99, options.fifo + 1);
            (void)pthread_setschedparam(pthread_self(), SCHED_FIFO, &p);
        }
        while (watching.load()) {
            recorder.watch();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    std::thread audio([&] { audioThread(recorder, instances, options, running); });
    std::thread states([&] { statesThread(recorder, instances, presets, running); });
    std::thread editors;
    if (x) editors = std::thread([&] { editorsThread(recorder, instances, x, running); });
    std::this_thread::sleep_for(std::chrono::seconds(options.seconds));
    running.store(false);
    states.join();
    if (editors.joinable()) editors.join();
    audio.join();
    for (auto& in : instances) {
        dispatch(recorder, kOpen, "effMainsChanged(0)", in->effect, effMainsChanged, 0, 0);
        dispatch(recorder, kOpen, "effClose", in->effect, effClose);
        if (x) XDestroyWindow(x, in->window);
    }
    watching.store(false);
    watchdog.join();
    if (x) XCloseDisplay(x);
    for (pid_t child : busy) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
    recorder.report(stdout);
    return 0;
}
