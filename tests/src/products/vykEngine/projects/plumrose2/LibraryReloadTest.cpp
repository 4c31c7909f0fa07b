// Hosts that rescan plug-ins load the library, make an instance, close it
// and unload the library, many times over. Each round must give back all
// the memory it took: what the library keeps for the whole process (the run
// loop, the UI lock, the script binding's tables, the modulation link pool,
// the stand-in descriptions, the singletons, the reverb's FFT plans) goes
// when it is unloaded.
//
// What such a scan finds: the library asked who it is, before its open and
// after, with its content and with no content reachable. Either way the
// answers are those of the shipped "pluginDescription.json", and the vendor
// version is the project's (project() in CMakeLists.txt): hosts keep what a
// scan found, and a scan may come before the content is installed. Without
// content the instance plays nothing.

#include "platform/vst2/aeffectx.h"

#include "support/OwnXServer.h"
#include "support/Process.h"
#include "support/Sanitizers.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <picojson.h>

#include <dlfcn.h>
#include <malloc.h>

#include <cstddef>
#include <cstdio>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

// The sanitizers' count of the bytes in use, present in a sanitizer build.
extern "C" size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));

namespace {

// Whether the host renders offline: its block waits for the content a
// preset's load leaves to the loading threads (the reverb's impulses), so
// that every round plays the same whole preset whatever the scheduler does.
bool offlineRounds = false;

VstIntPtr VSTCALLBACK reloadHost(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
    switch (opcode) {
        case audioMasterGetCurrentProcessLevel:
            return offlineRounds ? kVstProcessLevelOffline : 0;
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
    constexpr int kRounds = 90;
    bool ok = true;
    const double withInstance = lostPerRound(kRounds, true, ok);
    const double loadOnly = lostPerRound(kRounds, false, ok);
    ASSERT_TRUE(ok) << "a round failed";
    // What a round with an instance loses beyond a round that only loads the
    // library is the instance's doing; losing what the library keeps for the
    // process costs kilobytes per round. The C library's allocator counts
    // what its own caches keep too (up to some hundred bytes per round with
    // an instance's threads, though a leak checker finds nothing lost),
    // hence the slack. Those caches grow by a bounded amount, so the more
    // rounds, the less of it each round carries: measured per round, 600 to
    // 1,080 bytes over 30 rounds (the slack was crossed about once in six
    // runs), 470 to 590 over 90, while a loss of the instance's own grows
    // with every round.
    EXPECT_LT(withInstance - loadOnly, 1024.0)
        << "bytes lost per load and unload: " << withInstance << " with an instance, " << loadOnly
        << " loading only";
}

TEST_F(LibraryReload, UnloadingAfterTheReverbPlayedLosesNoMemory) {
    // The impulses the reverb preset names, made as the build makes them.
    const TestSupport::ProcessResult gen = TestSupport::runProcess(
        {TestSupport::binaryDir() + "/bin/sample-gen", dir.file("Ostreline/Plumrose 2/Plumrose 2.vykz")});
    ASSERT_EQ(0, gen.exitCode) << gen.err;
    const std::string presets = TestSupport::sourceDir() + "/content/Ostreline/Plumrose 2/Plumrose 2.vykz/presets/";
    const std::string reverb = TestSupport::readFile(presets + "Small Room Pad.vykp");
    const std::string plain = TestSupport::readFile(presets + "Poly Pad.vykp");
    offlineRounds = true;
    struct Realtime {
        ~Realtime() { offlineRounds = false; }
    } realtimeAfter;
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

// Everything a scan reads of an instance.
struct Identity {
    VstInt32 uniqueId = 0;
    VstInt32 version = 0;
    bool synth = false;
    bool editor = false;
    VstInt32 inputs = -1;
    VstInt32 outputs = -1;
    std::string name, vendor, product;
    VstIntPtr vendorVersion = 0;
    VstIntPtr category = 0;
    int editorWidth = 0;
    int editorHeight = 0;

    bool operator==(const Identity& o) const {
        return uniqueId == o.uniqueId && version == o.version && synth == o.synth && editor == o.editor &&
               inputs == o.inputs && outputs == o.outputs && name == o.name && vendor == o.vendor &&
               product == o.product && vendorVersion == o.vendorVersion && category == o.category &&
               editorWidth == o.editorWidth && editorHeight == o.editorHeight;
    }
};

std::ostream& operator<<(std::ostream& out, const Identity& i) {
    return out << "id " << i.uniqueId << ", version " << i.version << ", synth " << i.synth << ", editor "
               << i.editor << " " << i.editorWidth << "x" << i.editorHeight << ", " << i.inputs << " in, "
               << i.outputs << " out, \"" << i.name << "\" by \"" << i.vendor << "\" (\"" << i.product
               << "\"), vendor version " << i.vendorVersion << ", category " << i.category;
}

std::string text(AEffect* e, VstInt32 opcode) {
    char buffer[kVstMaxVendorStrLen + 1] = {};
    e->dispatcher(e, opcode, 0, 0, buffer, 0.0f);
    return buffer;
}

Identity identityOf(AEffect* e) {
    Identity i;
    i.uniqueId = e->uniqueID;
    i.version = e->version;
    i.synth = (e->flags & effFlagsIsSynth) != 0;
    i.editor = (e->flags & effFlagsHasEditor) != 0;
    i.inputs = e->numInputs;
    i.outputs = e->numOutputs;
    i.name = text(e, effGetEffectName);
    i.vendor = text(e, effGetVendorString);
    i.product = text(e, effGetProductString);
    i.vendorVersion = e->dispatcher(e, effGetVendorVersion, 0, 0, nullptr, 0.0f);
    i.category = e->dispatcher(e, effGetPlugCategory, 0, 0, nullptr, 0.0f);
    ERect* rect = nullptr;
    if (e->dispatcher(e, effEditGetRect, 0, 0, &rect, 0.0f) && rect) {
        i.editorWidth = rect->right - rect->left;
        i.editorHeight = rect->bottom - rect->top;
    }
    return i;
}

// The project's version as VST 2.4 plug-ins tell theirs: major × 1000 +
// minor × 100 + patch × 10 + tweak.
VstIntPtr projectVendorVersion() {
    int parts[4] = {0, 0, 0, 0};
    std::istringstream version(PLUMROSE_PROJECT_VERSION);
    std::string part;
    for (int& p : parts)
        if (std::getline(version, part, '.')) p = std::stoi(part);
    return parts[0] * 1000 + parts[1] * 100 + parts[2] * 10 + parts[3];
}

// The identity the shipped description gives, read here from the file, and
// the project's version.
Identity shippedIdentity() {
    const std::string path =
        TestSupport::sourceDir() + "/content/Ostreline/Plumrose 2/Plumrose 2.vykz/pluginDescription.json";
    picojson::value v;
    const std::string error = picojson::parse(v, TestSupport::readFile(path));
    if (!error.empty() || !v.is<picojson::object>()) throw std::runtime_error(path + ": " + error);
    const auto str = [&](const char* key) { return v.get(key).get<std::string>(); };
    const auto num = [&](const char* key) { return static_cast<int>(v.get(key).get<int64_t>()); };
    Identity i;
    const std::string id = str("vstid");
    i.uniqueId = CCONST(id[0], id[1], id[2], id[3]);
    i.version = static_cast<VstInt32>(projectVendorVersion());  // the header's version is the vendor version
    i.synth = v.get("isSynth").get<bool>();
    i.editor = true;
    i.inputs = num("numInputs");
    i.outputs = num("numOutputs");
    i.name = str("name");
    i.vendor = str("vendorName");
    i.product = str("productName");
    i.vendorVersion = projectVendorVersion();
    i.category = num("pluginCategory");
    i.editorWidth = num("editorWidth");
    i.editorHeight = num("editorHeight");
    return i;
}

class PluginIdentity : public ::testing::Test {
protected:
    // Loads the library, makes an instance, reads who it is, opens it, reads
    // again and renders a note's first blocks into `rendered`, then closes
    // it and unloads the library.
    std::vector<Identity> scan(std::vector<float>& rendered) {
        std::vector<Identity> seen;
        const std::string path = TestSupport::binaryDir() + "/plugins/Plumrose2.so";
        void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        EXPECT_NE(nullptr, library) << dlerror();
        if (!library) return seen;
        using Entry = AEffect* (*)(audioMasterCallback);
        auto entry = reinterpret_cast<Entry>(dlsym(library, "VSTPluginMain"));
        AEffect* e = entry ? entry(&reloadHost) : nullptr;
        EXPECT_NE(nullptr, e);
        if (e) {
            seen.push_back(identityOf(e));
            e->dispatcher(e, effOpen, 0, 0, nullptr, 0.0f);
            seen.push_back(identityOf(e));
            e->dispatcher(e, effSetSampleRate, 0, 0, nullptr, 48000.0f);
            e->dispatcher(e, effSetBlockSize, 0, 256, nullptr, 0.0f);
            e->dispatcher(e, effMainsChanged, 0, 1, nullptr, 0.0f);
            VstMidiEvent note{};
            note.type = kVstMidiType;
            note.byteSize = sizeof note;
            note.midiData[0] = char(0x90);
            note.midiData[1] = 69;
            note.midiData[2] = 110;
            VstEvents events{};
            events.numEvents = 1;
            events.events[0] = reinterpret_cast<VstEvent*>(&note);
            e->dispatcher(e, effProcessEvents, 0, 0, &events, 0.0f);
            for (int block = 0; block < 8; ++block) {
                float left[256], right[256];
                float* outputs[2] = {left, right};
                e->processReplacing(e, nullptr, outputs, 256);
                rendered.insert(rendered.end(), left, left + 256);
            }
            e->dispatcher(e, effMainsChanged, 0, 0, nullptr, 0.0f);
            e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f);
        }
        dlclose(library);
        return seen;
    }

    TestSupport::TempDir dir;
    TestSupport::ScopedEnv env{"CORVANE_APPLICATION_SUPPORT", dir.path()};
};

TEST_F(PluginIdentity, AHostSeesTheShippedIdentityWithOrWithoutTheContent) {
    const Identity shipped = shippedIdentity();
    ASSERT_GE(shipped.vendorVersion, 1000) << "the project's version " << PLUMROSE_PROJECT_VERSION;
    ASSERT_TRUE(shipped.synth);

    // Nothing in the Application Support folder: no content reachable.
    std::vector<float> rendered;
    for (const Identity& seen : scan(rendered)) EXPECT_EQ(shipped, seen) << "without content";
    ASSERT_EQ(8u * 256u, rendered.size());
    for (float sample : rendered) ASSERT_EQ(0.0f, sample) << "without content the instance plays nothing";

    TestSupport::copyTree(TestSupport::binaryDir() + "/content", dir.path());
    rendered.clear();
    for (const Identity& seen : scan(rendered)) EXPECT_EQ(shipped, seen) << "with the content";
}

// A host that links no drawing library of its own, as most hosts: the
// plug-in's font and drawing libraries are loaded and unloaded with it. Each
// of 200 rounds opens the editor once; the library must load, open its
// editor and go again every time (no font type registered twice, no
// deadlock), and leave no thread behind. What memory the rounds keep is
// printed.
TEST(SlowLibraryReload, TheEditorOpensAfterEveryReloadAndNoThreadStays) {
    TestSupport::OwnXServer server("1280x1024x24");
    if (server.name.empty()) GTEST_SKIP() << "no X server could be started";
    TestSupport::TempDir dir;
    TestSupport::copyTree(TestSupport::sourceDir() + "/content", dir.path());
    // Under ThreadSanitizer a round takes about a second: ten rounds load,
    // open and unload there, and the sanitizer's runtime keeps a thread of
    // its own in the host, so the count of threads left tells nothing.
    const TestSupport::ProcessResult result =
        TestSupport::runProcess({TestSupport::binaryDir() + "/bin/reload-host", TestSupport::pluginPath("Plumrose2"),
                                 PLUMROSE_TEST_TSAN ? "10" : "200"},
                                {{"DISPLAY", server.name},
                                 {"CORVANE_APPLICATION_SUPPORT", dir.path()},
                                 {"CORVANE_TEST_QUIET", "1"}});
    ASSERT_EQ(0, result.exitCode) << result.err;
    if (!PLUMROSE_TEST_TSAN) {
        EXPECT_NE(std::string::npos, result.out.find("threads 1\n")) << result.out;
    }
    // Kept for the lead's record: what the rounds keep, per round.
    std::printf("%s", result.out.c_str());
}

}  // namespace
