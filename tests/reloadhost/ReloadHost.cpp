// reload-host: a host that loads a plug-in library again and again, as hosts
// that rescan their plug-ins do. Each round loads the library, makes an
// instance, opens it, renders a block, opens its editor in a window of the
// host's own, lets it draw, closes everything and unloads the library.
//
//     reload-host PLUGIN.so ROUNDS
//
// The host itself links no drawing or text library (only X11, for its
// window), so whatever the plug-in brings along is loaded and unloaded with
// it each round. At the end it prints
//
//     threads N             threads of the process, the library unloaded
//     bytes-per-round B     memory in use that each round after the first
//                           three kept, on average
//
// and exits 0; a round that fails exits 1 with a message, a round that
// takes longer than a minute (a deadlock) exits 3.
#include "platform/vst2/aeffectx.h"

#include <X11/Xlib.h>

#include <dirent.h>
#include <dlfcn.h>
#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int currentRound = 0;

void stalled(int) {
    char text[64];
    const int n = std::snprintf(text, sizeof text, "round %d stalls\n", currentRound);
    if (n > 0)
        (void)!write(2, text, std::size_t(n));
    _exit(3);
}

VstIntPtr VSTCALLBACK hostCallback(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
    switch (opcode) {
        case audioMasterVersion:
            return 2400;
        case audioMasterGetSampleRate:
            return 48000;
        case audioMasterGetBlockSize:
            return 256;
        default:
            return 0;
    }
}

int threadCount() {
    int count = 0;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(tasks))
            if (entry->d_name[0] != '.')
                ++count;
        closedir(tasks);
    }
    return count;
}

VstIntPtr dispatch(AEffect* e, VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr,
                   float opt = 0.f) {
    return e->dispatcher(e, opcode, index, value, ptr, opt);
}

bool round(const char* path, Display* x) {
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
        return false;
    }
    using Entry = AEffect* (*)(audioMasterCallback);
    auto entry = reinterpret_cast<Entry>(dlsym(library, "VSTPluginMain"));
    AEffect* e = entry ? entry(&hostCallback) : nullptr;
    if (!e) {
        std::fprintf(stderr, "no instance\n");
        return false;
    }
    dispatch(e, effOpen);
    dispatch(e, effSetSampleRate, 0, 0, nullptr, 48000.f);
    dispatch(e, effSetBlockSize, 0, 256);
    dispatch(e, effMainsChanged, 0, 1);
    float left[256], right[256];
    float* outputs[2] = {left, right};
    e->processReplacing(e, nullptr, outputs, 256);

    ERect* rect = nullptr;
    dispatch(e, effEditGetRect, 0, 0, &rect);
    const unsigned width = rect ? unsigned(rect->right - rect->left) : 400;
    const unsigned height = rect ? unsigned(rect->bottom - rect->top) : 300;
    const Window window = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, width, height, 0, 0, 0);
    XMapWindow(x, window);
    XSync(x, False);
    const bool opened = dispatch(e, effEditOpen, 0, 0, reinterpret_cast<void*>(window)) != 0;
    for (int i = 0; i < 5; ++i) {
        dispatch(e, effEditIdle);
        usleep(20000);
    }
    dispatch(e, effEditClose);
    XDestroyWindow(x, window);
    XSync(x, False);

    dispatch(e, effMainsChanged, 0, 0);
    dispatch(e, effClose);
    if (dlclose(library) != 0 || dlopen(path, RTLD_NOW | RTLD_NOLOAD)) {
        std::fprintf(stderr, "the library stays loaded\n");
        return false;
    }
    if (!opened)
        std::fprintf(stderr, "the editor did not open\n");
    return opened;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: reload-host PLUGIN.so ROUNDS\n");
        return 2;
    }
    const int rounds = std::atoi(argv[2]);
    Display* x = XOpenDisplay(nullptr);
    if (!x) {
        std::fprintf(stderr, "no X display\n");
        return 1;
    }
    // Every thread allocates from the main arena: a new arena (a thread of
    // the library's starts each round) would count its own header as
    // memory in use.
    mallopt(M_ARENA_MAX, 1);
    signal(SIGALRM, stalled);
    constexpr int kWarmUp = 3;
    size_t before = 0;
    for (currentRound = 0; currentRound < rounds; ++currentRound) {
        if (currentRound == kWarmUp)
            before = mallinfo2().uordblks;
        alarm(60);
        if (!round(argv[1], x)) {
            std::fprintf(stderr, "round %d failed\n", currentRound);
            return 1;
        }
    }
    alarm(0);
    const double kept =
        rounds > kWarmUp ? (double(mallinfo2().uordblks) - double(before)) / (rounds - kWarmUp) : 0.0;
    std::printf("threads %d\nbytes-per-round %.0f\n", threadCount(), kept);
    XCloseDisplay(x);
    return 0;
}
