// Hosts that rescan plug-ins load the library, make an instance, close it
// and unload the library, many times over. Each round must give back all
// the memory it took: what the library keeps for the whole process (the run
// loop, the UI lock, the script binding's tables, the modulation link pool,
// the stand-in descriptions, the singletons, the reverb's FFT plans) goes
// when it is unloaded.

#include "platform/vst2/aeffectx.h"

#include "support/TempDir.h"

#include <Poco/Process.h>
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <malloc.h>

#include <cstddef>
#include <string>

// The sanitizers' count of the bytes in use, present in a sanitizer build.
extern "C" size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));

namespace {

VstIntPtr VSTCALLBACK reloadHost(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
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

size_t bytesInUse() {
    if (__sanitizer_get_current_allocated_bytes) return __sanitizer_get_current_allocated_bytes();
    return mallinfo2().uordblks;
}

// Every thread allocates from the main arena: a new arena (a thread of the
// library's starts each round) would count its own header as memory in use.
struct OneArena {
    OneArena() { mallopt(M_ARENA_MAX, 1); }
};

class LibraryReload : public ::testing::Test {
protected:
    OneArena oneArena;

    void SetUp() override { TestSupport::copyTree(TestSupport::sourceDir() + "/content", dir.path()); }

    // Loads the library, makes an instance and opens it (and hands it
    // `chunk` when there is one), renders a block, closes it and unloads the
    // library (with withInstance false: loads and unloads it only). False
    // when a step failed.
    bool round(bool withInstance = true, const std::string* chunk = nullptr) {
        const std::string path = TestSupport::binaryDir() + "/plugins/Plumrose2.so";
        void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!library) return false;
        using Entry = AEffect* (*)(audioMasterCallback);
        auto entry = reinterpret_cast<Entry>(dlsym(library, "VSTPluginMain"));
        AEffect* e = entry && withInstance ? entry(&reloadHost) : nullptr;
        if (e) {
            e->dispatcher(e, effOpen, 0, 0, nullptr, 0.0f);
            e->dispatcher(e, effSetSampleRate, 0, 0, nullptr, 48000.0f);
            e->dispatcher(e, effSetBlockSize, 0, 256, nullptr, 0.0f);
            if (chunk) {
                std::string copy = *chunk;
                if (e->dispatcher(e, effSetChunk, 0, VstIntPtr(copy.size()), &copy[0], 0.0f) != 0) e = nullptr;
            }
        }
        if (e) {
            e->dispatcher(e, effMainsChanged, 0, 1, nullptr, 0.0f);
            float left[256], right[256];
            float* outputs[2] = {left, right};
            e->processReplacing(e, nullptr, outputs, 256);
            e->dispatcher(e, effMainsChanged, 0, 0, nullptr, 0.0f);
            e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f);
        }
        const bool unloaded = dlclose(library) == 0 && !dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
        return (e || !withInstance) && unloaded;
    }

    // The bytes in use that `rounds` rounds added, per round; `ok` false
    // when a round failed.
    double lostPerRound(int rounds, bool withInstance, bool& ok, const std::string* chunk = nullptr) {
        const size_t before = bytesInUse();
        for (int i = 0; i < rounds && ok; ++i) ok = round(withInstance, chunk);
        return (double(bytesInUse()) - double(before)) / rounds;
    }

    TestSupport::TempDir dir;
    TestSupport::ScopedEnv env{"CORVANE_APPLICATION_SUPPORT", dir.path()};
};

TEST_F(LibraryReload, LoadingAndUnloadingTheLibraryLosesNoMemory) {
    // The first rounds fill the caches of the system libraries for good.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(round()) << "round " << i;
    constexpr int kRounds = 30;
    bool ok = true;
    const double withInstance = lostPerRound(kRounds, true, ok);
    const double loadOnly = lostPerRound(kRounds, false, ok);
    ASSERT_TRUE(ok) << "a round failed";
    // What a round with an instance loses beyond a round that only loads the
    // library is the instance's doing; losing what the library keeps for the
    // process costs kilobytes per round. The C library's allocator counts
    // what its own caches keep too (up to some hundred bytes per round with
    // an instance's threads, though a leak checker finds nothing lost),
    // hence the slack.
    EXPECT_LT(withInstance - loadOnly, 1024.0)
        << "bytes lost per load and unload: " << withInstance << " with an instance, " << loadOnly
        << " loading only";
}

TEST_F(LibraryReload, UnloadingAfterTheReverbPlayedLosesNoMemory) {
    // The impulses the reverb preset names, made as the build makes them.
    Poco::ProcessHandle gen = Poco::Process::launch(TestSupport::binaryDir() + "/bin/sample-gen",
                                                    Poco::Process::Args{dir.file("Ostreline/Plumrose 2/Plumrose 2.vykz")});
    ASSERT_EQ(gen.wait(), 0);
    const std::string presets = TestSupport::sourceDir() + "/content/Ostreline/Plumrose 2/Plumrose 2.vykz/presets/";
    const std::string reverb = TestSupport::readFile(presets + "Small Room Pad.vykp");
    const std::string plain = TestSupport::readFile(presets + "Poly Pad.vykp");
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(round(true, &reverb)) << "round " << i;
    constexpr int kRounds = 4;
    bool ok = true;
    const double withReverb = lostPerRound(kRounds, true, ok, &reverb);
    const double withoutReverb = lostPerRound(kRounds, true, ok, &plain);
    ASSERT_TRUE(ok) << "a round failed";
    // The reverb's FFT plans alone are hundreds of kilobytes; loading a
    // preset leaves the allocator's caches a kilobyte or two either way.
    EXPECT_LT(withReverb - withoutReverb, 16384.0)
        << "bytes lost per load and unload: " << withReverb << " after the reverb played, " << withoutReverb
        << " after a preset without it";
}

}  // namespace
