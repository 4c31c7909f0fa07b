// The parameters object: start-up of the plug-in, published parameters,
// host changes, displays, chunks, and the VST host callback the plug-in
// sees (answers, automation, the lock around automation).
#include "WrapperFixture.h"

#include <atomic>
#include <cstring>
#include <thread>

using namespace AaxWrapperTest;

namespace {

// Tests call instance() first, since both helpers work on the probe it sets. Checks then run in
// two directions: host calls on the instance are looked up in the probe's records, and plug-in
// calls through callHost() are looked up in the instance's requests and values.
class WrapperParametersTest : public WrapperTest {
protected:
    AEffect* effectOf() const { return probe->getAeffect(); }
    // Calls the wrapper's host callback the way the plug-in does, with the probe's own AEffect, by
    // which the wrapper finds the instance.
    VstIntPtr callHost(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr,
                       float opt = 0.0f) {
        return audioMaster(effectOf(), opcode, index, value, ptr, opt);
    }
};

}  // namespace

TEST_F(WrapperParametersTest, InitialisationOpensAndStartsThePluginInOrder) {
    // 44100 differs from the fixture's default of 48000, so a rate that was not passed on would
    // show.
    auto made = instance(0, 44100.0f);
    ASSERT_EQ(AAX_SUCCESS, made->initResult());
    std::vector<AaxProbe::DispatchCall> start;
    for (const auto& c : probe->calls)
        if (c.opcode == effOpen || c.opcode == effMainsChanged || c.opcode == effSetSampleRate ||
            c.opcode == effSetBlockSize)
            start.push_back(c);
    // The expected order is open, processing off, sample rate, block size, processing on. The rate
    // and block size must arrive while the plug-in is switched off.
    ASSERT_EQ(5u, start.size());
    EXPECT_EQ(effOpen, start[0].opcode);
    EXPECT_EQ(effMainsChanged, start[1].opcode);
    EXPECT_EQ(0, start[1].value);
    EXPECT_EQ(effSetSampleRate, start[2].opcode);
    EXPECT_EQ(44100.0f, start[2].opt);
    EXPECT_EQ(effSetBlockSize, start[3].opcode);
    EXPECT_EQ(1024, start[3].value);
    EXPECT_EQ(effMainsChanged, start[4].opcode);
    EXPECT_EQ(1, start[4].value);
}

TEST_F(WrapperParametersTest, PublishesOneParameterPerPluginParameterAndTheBypass) {
    auto made = instance();
    // The extra parentheses keep the macro from splitting its argument at the commas inside the
    // braces. IDs carry the position in four digits, and the bypass follows the plug-in's
    // parameters.
    EXPECT_EQ((std::vector<std::string>{"ctl0000", "ctl0001", "ctl0002", "MasterBypassID"}), made->parameterIDs());
    std::string name;
    made->parameters()->GetParameterName("ctl0001", &name);
    EXPECT_EQ("Resonance", name);
    made->parameters()->GetParameterName("MasterBypassID", &name);
    EXPECT_EQ("Master Bypass", name);
    // The plug-in holds floats and the host doubles, so the value is narrowed before it is
    // compared.
    EXPECT_FLOAT_EQ(0.2f, float(made->parameter("ctl0001"))) << "defaults are the plug-in's values";
    EXPECT_EQ(0.0, made->parameter("MasterBypassID"));
}

TEST_F(WrapperParametersTest, HostChangesReachSetParameterByPosition) {
    auto made = instance();
    // Start-up may have set parameters already; only the host's changes should count from here on.
    probe->parameterSets.clear();
    EXPECT_EQ(AAX_SUCCESS, made->setParameter("ctl0002", 0.25));
    ASSERT_EQ(1u, probe->parameterSets.size());
    EXPECT_EQ(2, probe->parameterSets[0].first);
    EXPECT_EQ(0.25f, probe->parameterSets[0].second);
    EXPECT_EQ(AAX_SUCCESS, made->setParameter("MasterBypassID", 1.0));
    EXPECT_EQ(1u, probe->parameterSets.size()) << "the bypass never reaches setParameter";
    int32_t changes = 0;
    made->parameters()->GetNumberOfChanges(&changes);
    // Both accepted changes count, the bypass included, although only one of them reached the
    // plug-in.
    EXPECT_EQ(2, changes);

    // Near misses: a valid ID with a digit too many, a position past the last parameter, a
    // position without its leading zeros, and a display name in place of an ID. The lookup has to
    // match the whole ID.
    for (const char* unknown : {"ctl00021", "ctl0003", "ctl2", "", "Master Bypass"}) {
        SCOPED_TRACE(unknown);
        EXPECT_EQ(AAX_ERROR_INVALID_PARAMETER_ID, made->setParameter(unknown, 0.5));
    }
    EXPECT_EQ(1u, probe->parameterSets.size());
}

TEST_F(WrapperParametersTest, DisplaysShowThePluginsCurrentTextWithinTheHostsLength) {
    auto made = instance();
    made->setParameter("ctl0000", 0.25);
    std::string text;
    // Asks for 0.75 while the parameter stands at 0.25. The plug-in can only print its current
    // value, so "0.250" comes back.
    ASSERT_EQ(AAX_SUCCESS, made->parameters()->GetParameterValueString("ctl0000", 0.75, 32, &text));
    EXPECT_EQ("0.250", text) << "the value asked for is not used";
    // A limit of 3 characters cuts "0.250" to "0.2".
    made->parameters()->GetParameterValueString("ctl0000", 0.25, 3, &text);
    EXPECT_EQ("0.2", text);
    // The bypass belongs to the wrapper, so its text does follow the value asked for, unlike the
    // plug-in's parameters.
    made->parameters()->GetParameterValueString("MasterBypassID", 0.0, 32, &text);
    EXPECT_EQ("bypass", text);
    made->parameters()->GetParameterValueString("MasterBypassID", 1.0, 32, &text);
    EXPECT_EQ("on", text);
}

TEST_F(WrapperParametersTest, ChunksByIndexAndIdentifier) {
    for (const bool programChunks : {true, false}) {
        SCOPED_TRACE(programChunks ? "program chunks" : "no program chunks");
        // Must be set before instance(), which scans and starts a new plug-in in each pass.
        AaxProbe::settings().programChunks = programChunks;
        auto made = instance();
        AAX_IEffectParameters* p = made->parameters();
        int32_t count = 0;
        p->GetNumberOfChunks(&count);
        EXPECT_EQ(programChunks ? 2 : 1, count);
        // Starts at a non-zero value, so the zero expected after the bad index must have been
        // written by the call.
        AAX_CTypeID id = 1;
        EXPECT_EQ(AAX_SUCCESS, p->GetChunkIDFromIndex(0, &id));
        EXPECT_EQ(AAX_FourCC("elck"), id);
        // The identifier is given for index 1 even when the count is 1. Without program chunks it
        // is the size, get and set calls that refuse it.
        EXPECT_EQ(AAX_SUCCESS, p->GetChunkIDFromIndex(1, &id));
        EXPECT_EQ(AAX_FourCC("PrbA"), id);
        EXPECT_EQ(AAX_ERROR_INVALID_CHUNK_INDEX, p->GetChunkIDFromIndex(2, &id));
        EXPECT_EQ(0u, id);
        if (!programChunks) {
            uint32_t size = 0;
            EXPECT_EQ(AAX_ERROR_INVALID_CHUNK_ID, p->GetChunkSize(AAX_FourCC("PrbA"), &size));
            AAX_Result r = AAX_SUCCESS;
            made->getChunk(AAX_FourCC("PrbA"), &r);
            EXPECT_EQ(AAX_ERROR_INVALID_CHUNK_ID, r);
            EXPECT_EQ(AAX_ERROR_INVALID_CHUNK_ID, made->setChunk(AAX_FourCC("PrbA"), "probe-state x"));
        }
    }
}

TEST_F(WrapperParametersTest, ThePluginChunkPassesUnchangedAndARefusalIsReported) {
    auto made = instance();
    // The length is explicit because of the zero byte inside: 23 characters plus the literal's
    // closing zero make 24. Code that treated the state as a C string would stop after 11.
    probe->state = std::string("probe-state\0with\xff bytes", 24);
    // Starts as an error, so success has to come from the call itself.
    AAX_Result r = AAX_ERROR_NULL_OBJECT;
    const std::string saved = made->getChunk(AAX_FourCC("PrbA"), &r);
    ASSERT_EQ(AAX_SUCCESS, r);
    EXPECT_EQ(probe->state, saved);
    EXPECT_EQ("Plugin Chunk", made->lastChunkName());

    // Moves the plug-in away from the saved state, otherwise the restore below would prove
    // nothing.
    probe->state = "probe-state other";
    EXPECT_EQ(AAX_SUCCESS, made->setChunk(AAX_FourCC("PrbA"), saved));
    EXPECT_EQ(saved, probe->state);

    EXPECT_EQ(AAX_ERROR_CHUNK_REFUSED, made->setChunk(AAX_FourCC("PrbA"), "garbage"));
    EXPECT_EQ(saved, probe->state) << "a refused state changes nothing";
}

TEST_F(WrapperParametersTest, AChunkThatGrewSinceItsSizeWasAskedIsNotWrittenPastTheHostsMemory) {
    auto made = instance();
    uint32_t size = 0;
    ASSERT_EQ(AAX_SUCCESS, made->parameters()->GetChunkSize(AAX_FourCC("PrbA"), &size));
    // The state grows by 9 bytes after the host has asked for the size.
    probe->state += " and more";
    std::vector<char> memory(AAX_ChunkAllocationSize(size), 0);
    auto* chunk = reinterpret_cast<AAX_SPlugInChunk*>(memory.data());
    // fSize tells the wrapper how much room the host allocated. GetChunk must compare the state
    // with it and fail before copying.
    chunk->fSize = int32_t(size);
    EXPECT_EQ(AAX_ERROR_CHUNK_TOO_LARGE, made->parameters()->GetChunk(AAX_FourCC("PrbA"), chunk));
}

TEST_F(WrapperParametersTest, ParameterValuesChunkRestoresTheValues) {
    auto made = instance();
    made->setParameter("ctl0001", 0.75);
    made->setParameter("MasterBypassID", 1.0);
    AAX_Result r = AAX_ERROR_NULL_OBJECT;
    const std::string saved = made->getChunk(AAX_FourCC("elck"), &r);
    ASSERT_EQ(AAX_SUCCESS, r);
    // Both values are changed after saving, so finding 0.75 and 1.0 again shows that the chunk
    // restored them.
    made->setParameter("ctl0001", 0.1);
    made->setParameter("MasterBypassID", 0.0);
    EXPECT_EQ(AAX_SUCCESS, made->setChunk(AAX_FourCC("elck"), saved));
    EXPECT_EQ(0.75, made->parameter("ctl0001"));
    EXPECT_EQ(1.0, made->parameter("MasterBypassID"));
    // Restoring must reach the plug-in too, not just the host's copy of the value.
    EXPECT_EQ(0.75f, probe->values[1]);
    // A damaged one changes nothing.
    EXPECT_EQ(AAX_ERROR_CHUNK_REFUSED, made->setChunk(AAX_FourCC("elck"), saved.substr(0, saved.size() - 3)));
    EXPECT_EQ(0.75, made->parameter("ctl0001"));
}

TEST_F(WrapperParametersTest, FieldDataHoldsTheObjectInItsFieldAndZerosElsewhere) {
    auto made = instance();
    // Field 8 carries the parameters object; field 5 is the private data that fills in for a
    // missing MIDI input and stays zero.
    for (const AAX_CFieldIndex index : {5, 8}) {
        unsigned char data[16];
        // A non-zero fill shows which bytes the call really cleared.
        std::memset(data, 0xab, sizeof data);
        made->parameters()->ResetFieldData(index, data, sizeof data);
        void* stored = nullptr;
        std::memcpy(&stored, data, sizeof stored);
        // The stored address is compared with the AAX_IEffectParameters pointer. A pointer to
        // another base of the same object could have a different address.
        EXPECT_EQ(index == 8 ? static_cast<void*>(made->parameters()) : nullptr, stored) << "field " << index;
        for (size_t i = sizeof stored; i < sizeof data; ++i) EXPECT_EQ(0, data[i]);
    }
}

TEST_F(WrapperParametersTest, HostCallbackAnswers) {
    auto made = instance();
    EXPECT_EQ(2048, callHost(audioMasterVersion));
    char vendor[kVstMaxVendorStrLen] = {};
    // The answer is 0 even though the buffer is filled, so the text has to be checked separately.
    EXPECT_EQ(0, callHost(audioMasterGetVendorString, 0, 0, vendor));
    EXPECT_STREQ("VST2AAX", vendor);
    struct CanDo {
        const char* text;
        VstIntPtr answer;
    };
    const CanDo cases[] = {{"sendVstEvents", 1},      {"sendVstMidiEvent", 1},    {"sendVstTimeInfo", 1},
                           {"receiveVstEvents", 1},   {"receiveVstMidiEvent", 1}, {"acceptIOChanges", 1},
                           {"reportConnectionChanges", 1}, {"isVykHost", 0},     {"sizeWindow", 0},
                           {"", 0}};
    for (const CanDo& c : cases) EXPECT_EQ(c.answer, callHost(audioMasterCanDo, 0, 0, const_cast<char*>(c.text))) << c.text;
    // A query without text is answered with 0, like an unknown capability.
    EXPECT_EQ(0, callHost(audioMasterCanDo));
    EXPECT_NE(0, callHost(audioMasterGetTime));
    EXPECT_EQ(0, callHost(audioMasterWantMidi));
    EXPECT_EQ(0, callHost(audioMasterGetCurrentProcessLevel));

    // The plug-in changes its delay first and then announces it; the new latency reaches the host
    // through the announcement.
    probe->setInitialDelay(77);
    callHost(audioMasterIOChanged);
    EXPECT_EQ(77, made->latency());

    // Without a parameters object (during the scan) the instance calls get 0.
    for (VstInt32 opcode : {VstInt32(audioMasterGetTime), VstInt32(audioMasterAutomate), VstInt32(audioMasterIOChanged)})
        EXPECT_EQ(0, audioMaster(nullptr, opcode, 0, 0, nullptr, 0.5f));
}

TEST_F(WrapperParametersTest, AutomationAndGesturesReachTheHost) {
    auto made = instance();
    made->clearRequests();
    callHost(audioMasterBeginEdit, 1);
    // 0.625 is exact in both float and double, so it can be compared without tolerance after the
    // conversion.
    callHost(audioMasterAutomate, 1, 0, nullptr, 0.625f);
    callHost(audioMasterEndEdit, 1);
    // None of these names a plug-in parameter, so none adds a request. Index 3 would be the bypass
    // in the published list, which the plug-in must not automate.
    for (VstInt32 index : {-1, 3, 100}) callHost(audioMasterAutomate, index, 0, nullptr, 0.5f);
    const auto requests = made->requests();
    ASSERT_EQ(3u, requests.size());
    EXPECT_EQ(AaxHost::Request::Touch, requests[0].kind);
    EXPECT_EQ(AaxHost::Request::SetValue, requests[1].kind);
    EXPECT_EQ("ctl0001", requests[1].id);
    EXPECT_EQ(0.625, requests[1].value);
    EXPECT_EQ(AaxHost::Request::Release, requests[2].kind);
    EXPECT_EQ(0.625, made->parameter("ctl0001"));
}

TEST_F(WrapperParametersTest, UpdateDisplaySendsEveryCurrentValue) {
    auto made = instance();
    // Written straight into the probe, so the host knows nothing of the new values until the
    // display update.
    probe->values = {0.5f, 0.625f, 0.75f};
    made->clearRequests();
    callHost(audioMasterUpdateDisplay);
    const auto requests = made->requests();
    // Three requests, one per plug-in parameter; the bypass is not sent.
    ASSERT_EQ(3u, requests.size());
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ("ctl000" + std::to_string(i), requests[i].id);
        EXPECT_EQ(double(probe->values[i]), requests[i].value);
    }
}

namespace {
// Under its own suite name, a gtest filter can run the threaded tests alone.
class ThreadsAaxAutomation : public WrapperParametersTest {};
}  // namespace

// A second thread that automates while the first one's request is with the
// host does not wait, and its call is not lost: the first passes it on once
// its own is done.
TEST_F(ThreadsAaxAutomation, ACallWhileAnotherThreadsIsWithTheHostIsPassedOnNotLost) {
    auto made = instance();
    made->clearRequests();
    AEffect* e = effectOf();
    std::atomic<int> seen{0};
    made->onRequest = [&](const AaxHost::Request&) {
        // fetch_add returns the old count, so only the first request starts the second thread. The
        // requests passed on later run through this hook too and must not start another.
        if (seen.fetch_add(1) == 0) {
            std::thread second([e] {
                audioMaster(e, audioMasterBeginEdit, 2, 0, nullptr, 0.0f);
                audioMaster(e, audioMasterAutomate, 2, 0, nullptr, 0.9f);
                audioMaster(e, audioMasterEndEdit, 2, 0, nullptr, 0.0f);
            });
            // Joined while the first thread's request is still inside the host. If the second
            // thread's calls waited for the first to finish, neither could go on and the test
            // would hang here.
            second.join();
        }
    };
    std::thread first([e] { audioMaster(e, audioMasterAutomate, 0, 0, nullptr, 0.3f); });
    first.join();
    // The hook refers to locals that are destroyed before the instance is, so it is removed first.
    made->onRequest = nullptr;
    const auto requests = made->requests();
    // One request from the first thread and three from the second, which must come after it and in
    // the order they were made.
    ASSERT_EQ(4u, requests.size());
    EXPECT_EQ("ctl0000", requests[0].id);
    EXPECT_EQ(AaxHost::Request::Touch, requests[1].kind);
    EXPECT_EQ(AaxHost::Request::SetValue, requests[2].kind);
    EXPECT_EQ(0.9f, float(requests[2].value));
    EXPECT_EQ(AaxHost::Request::Release, requests[3].kind);
    for (size_t i = 1; i < 4; ++i) EXPECT_EQ("ctl0002", requests[i].id);
    EXPECT_EQ(0.9f, float(made->parameter("ctl0002")));
}

// Two threads edit a parameter each, gesture after gesture, at the same
// time: every call reaches the host, each thread's in its own order, so
// every begin has its end and the last value is the host's.
TEST_F(ThreadsAaxAutomation, TwoThreadsAutomatingAtOnceLoseNoCall) {
    auto made = instance();
    made->clearRequests();
    AEffect* e = effectOf();
    auto* wrapper = dynamic_cast<VST2AAX_Parameters*>(made->parameters());
    ASSERT_NE(nullptr, wrapper);
    // 400 gestures of 3 calls on 2 threads make 2400 requests.
    constexpr int kGestures = 400;
    // The host takes its time now and then, so that calls meet.
    std::atomic<int> requestCount{0};
    made->onRequest = [&](const AaxHost::Request&) {
        // Requests 0, 7, 14 and so on give up the processor while the host is busy, which makes it
        // likelier that the other thread calls in meanwhile.
        if (requestCount.fetch_add(1) % 7 == 0) std::this_thread::yield();
    };
    // Both threads spin on this flag, so neither gets through its gestures before the other has
    // started.
    std::atomic<bool> go{false};
    auto edit = [&](VstInt32 index) {
        while (!go.load()) std::this_thread::yield();
        for (int g = 1; g <= kGestures; ++g) {
            audioMaster(e, audioMasterBeginEdit, index, 0, nullptr, 0.0f);
            // Values rise from 1/400 to 400/400, so a lost or swapped call shows up as a wrong
            // value, and the last one is exactly 1.
            audioMaster(e, audioMasterAutomate, index, 0, nullptr, float(g) / kGestures);
            audioMaster(e, audioMasterEndEdit, index, 0, nullptr, 0.0f);
        }
    };
    std::thread a(edit, 0), b(edit, 2);
    go = true;
    a.join();
    b.join();
    made->onRequest = nullptr;
    EXPECT_EQ(0u, wrapper->droppedAutomation.load());
    const auto requests = made->requests();
    ASSERT_EQ(size_t(2 * 3 * kGestures), requests.size());
    for (const std::string id : {"ctl0000", "ctl0002"}) {
        SCOPED_TRACE(id);
        std::vector<AaxHost::Request> own;
        // How the two threads interleave is left open. Picking out one parameter's requests
        // recovers one thread's order, as each thread edits its own parameter.
        for (const auto& r : requests)
            if (r.id == id) own.push_back(r);
        ASSERT_EQ(size_t(3 * kGestures), own.size());
        // Gesture g fills places 3g to 3g+2: for g = 1 these are 3, 4 and 5, with the value 2/400
        // in the middle. The +1 in the value is there because edit() counts from 1.
        for (int g = 0; g < kGestures; ++g) {
            EXPECT_EQ(AaxHost::Request::Touch, own[size_t(3 * g)].kind) << g;
            EXPECT_EQ(AaxHost::Request::SetValue, own[size_t(3 * g + 1)].kind) << g;
            EXPECT_EQ(float(g + 1) / kGestures, float(own[size_t(3 * g + 1)].value)) << g;
            EXPECT_EQ(AaxHost::Request::Release, own[size_t(3 * g + 2)].kind) << g;
        }
        EXPECT_EQ(1.0, made->parameter(id));
    }
}

// A plug-in thread that asks for display updates while the wrapper builds
// its parameter list finds no parameters until the list is complete, then
// every parameter (the ThreadSanitizer build watches the list).
TEST_F(ThreadsAaxAutomation, DisplayUpdatesFromAPluginThreadDuringStartUp) {
    // Set before instance(), so the probe's thread already runs while the wrapper starts up.
    AaxProbe::settings().displayThread = true;
    auto made = instance();
    ASSERT_EQ(AAX_SUCCESS, made->initResult());
    // Waits for three more updates than were counted after start-up, since a single one might have
    // begun before the list was complete.
    const int seen = probe->displayUpdates.load();
    while (probe->displayUpdates.load() < seen + 3) std::this_thread::yield();
    bool sawAll = false;
    // "ctl0002" is the last plug-in parameter, so a request for it shows that an update got to the
    // end of the list.
    for (const auto& r : made->requests()) sawAll = sawAll || r.id == "ctl0002";
    EXPECT_TRUE(sawAll);
    // The bypass must stay out of display updates, even those that ran during start-up.
    for (const auto& r : made->requests()) EXPECT_NE("MasterBypassID", r.id);
}
