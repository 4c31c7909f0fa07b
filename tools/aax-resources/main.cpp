// aax-resources OUTPUT_FOLDER [--settle S]
//
// Makes an instance of the product as the AAX wrapper does, opens and
// starts it, has it load its initial preset at once (the plug-in would load
// it on its UI timer a moment later; a state without content asks for it
// now, whatever the machine's load), waits the settle time (default 1.5 s)
// for anything else it does on its UI timer, then writes "PageTable.xml"
// and one ".tfx" file per program into OUTPUT_FOLDER (which must exist).
// Exit status 0 on success, 1 with a one-line message otherwise.
#include "AaxWrapper/VST2AAX.h"

#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

int usage(const char* message) {
    std::fprintf(stderr, "aax-resources: %s\nusage: aax-resources OUTPUT_FOLDER [--settle S]\n", message);
    return 1;
}

VstIntPtr dispatch(AEffect* e, VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr,
                   float opt = 0.0f) {
    return e->dispatcher(e, opcode, index, value, ptr, opt);
}

}  // namespace

int main(int argc, char** argv) {
    std::string folder;
    double settle = 1.5;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--settle") {
            if (i + 1 >= argc) return usage("--settle needs a value");
            char* end = nullptr;
            settle = std::strtod(argv[++i], &end);
            if (!end || *end || !(settle >= 0.0 && settle <= 600.0)) return usage("--settle takes 0 to 600 seconds");
        } else if (!arg.empty() && arg[0] == '-') {
            return usage(("unknown option " + arg).c_str());
        } else if (folder.empty()) {
            folder = arg;
        } else {
            return usage("one output folder only");
        }
    }
    if (folder.empty()) return usage("no output folder");
    if (chdir(folder.c_str()) != 0) {
        std::fprintf(stderr, "aax-resources: cannot use %s: %s\n", folder.c_str(), std::strerror(errno));
        return 1;
    }

    AEffect* effect = getNewAEffect(&audioMaster);
    if (!effect) {
        std::fprintf(stderr, "aax-resources: the plug-in gave no instance\n");
        return 1;
    }
    dispatch(effect, effOpen);
    dispatch(effect, effSetSampleRate, 0, 0, nullptr, 48000.0f);
    dispatch(effect, effSetBlockSize, 0, kVST2AAX_BlockSize);
    dispatch(effect, effMainsChanged, 0, 1);
    char noState[] = "{}";
    dispatch(effect, effSetChunk, 0, VstIntPtr(sizeof noState - 1), noState);
    std::this_thread::sleep_for(std::chrono::duration<double>(settle));

    std::string error;
    const bool written = build_pagetable(effect, &error) && convert_presets(effect, &error);
    dispatch(effect, effMainsChanged, 0, 0);
    dispatch(effect, effClose);
    if (!written) {
        std::fprintf(stderr, "aax-resources: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
