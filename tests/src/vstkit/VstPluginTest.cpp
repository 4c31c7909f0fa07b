// The plug-in object through its AEffect record: creation and close, the
// process-wide singletons and the message thread across instances, rate,
// block size, oversampling and tempo announcements, the answers to the
// host's information queries, the editor calls, the UI lock on host calls,
// and an inert instance.
#include "ShellDoubles.h"

#include "platform/vstgui/runloop.h"
#include "platform/vstgui/uicontext.h"
#include "src/vstkit/Configuration.h"
#include "src/vstkit/Delegate.h"
#include "src/vstkit/GlobalEventsQueue.h"
#include "src/vstkit/MainTimer.h"
#include "support/Eventually.h"
#include "support/TempDir.h"

#include <atomic>
#include <chrono>
#include <thread>

using namespace Corvane;
using namespace ShellDoubles;

namespace {

// Keeps each announcement in order of arrival, so a test can compare whole vectors and catch a
// repeated announcement as well as a missing one. The delegates are bound to this object's
// address, so a copy would not be subscribed and the recorder has to stay where it was built.
struct HubRecorder {
    explicit HubRecorder(LocalEvents* hub) : hub(hub) {
        hub->sampleRateChanged += Poco::delegate(this, &HubRecorder::onRate);
        hub->blockSizeChanged += Poco::delegate(this, &HubRecorder::onBlock);
        hub->tempoChanged += Poco::delegate(this, &HubRecorder::onTempo);
    }
    // Covers a test that ends before its own detach(). After an explicit detach() this second call
    // returns at the null check and does not touch the hub, which may be gone by then.
    ~HubRecorder() { detach(); }
    // Before the hub goes with its plug-in.
    void detach() {
        if (!hub) return;
        // Poco finds the delegate to remove by comparing target object and method, so a freshly
        // built one equal to that used in the constructor is enough.
        hub->sampleRateChanged -= Poco::delegate(this, &HubRecorder::onRate);
        hub->blockSizeChanged -= Poco::delegate(this, &HubRecorder::onBlock);
        hub->tempoChanged -= Poco::delegate(this, &HubRecorder::onTempo);
        hub = nullptr;
    }
    // The handlers append without a lock. Tests that render on another thread join it before they
    // read these vectors.
    void onRate(const void*, const float& r) { rates.push_back(r); }
    void onBlock(const void*, const unsigned int& b) { blocks.push_back(b); }
    void onTempo(const void*, const float& t) { tempos.push_back(t); }
    LocalEvents* hub;
    std::vector<float> rates;
    std::vector<unsigned int> blocks;
    std::vector<float> tempos;
};

}  // namespace

class VstPluginTest : public ShellTest {};

TEST_F(VstPluginTest, CreationOpenRateBlockSizeAndClose) {
    auto d = description("\"isSynth\":true,\"numOutputs\":2,\"tailSize\":0");
    auto p = parameters();
    // Lives outside the plug-in, because the object itself can't be asked anything once close()
    // has destroyed it.
    bool deleted = false;
    TestPlugin* plugin = make(d.get(), p.get(), nullptr);
    plugin->deleted = &deleted;
    AEffect* e = plugin->effect();

    EXPECT_EQ(kEffectMagic, e->magic);
    EXPECT_EQ(CCONST('P', 'l', 'T', 's'), e->uniqueID);
    EXPECT_EQ(0, e->numInputs);
    EXPECT_EQ(2, e->numOutputs);
    EXPECT_TRUE(e->flags & effFlagsIsSynth);
    EXPECT_TRUE(e->flags & effFlagsProgramChunks);
    EXPECT_TRUE(e->flags & effFlagsCanReplacing);
    EXPECT_TRUE(e->flags & effFlagsNoSoundInStop) << "tail size below 2";
    EXPECT_FLOAT_EQ(44100.0f, plugin->getSampleRate()) << "the rate is set and announced at construction";
    EXPECT_EQ(kUiContextThreadId, THREAD_CHECK_ID_UI.load()) << "the UI thread is the UI context";
    EXPECT_EQ(1, VSTGUI::UIContext::userCount()) << "the message thread runs with the instance";

    // Attached after construction, so the 44100 announced there is not in the vectors and the
    // checks below can expect exactly one entry each.
    HubRecorder hub(plugin->getEvents());
    dispatch(e, effOpen);
    dispatch(e, effSetSampleRate, 0, 0, nullptr, 48000.0f);
    dispatch(e, effSetSampleRate, 0, 0, nullptr, 48000.0f);  // the current rate: nothing
    dispatch(e, effSetBlockSize, 0, 512);
    dispatch(e, effSetBlockSize, 0, 512);
    // One element, not two: the second dispatch of the same rate, and of the same block size, must
    // add nothing.
    EXPECT_EQ(std::vector<float>{48000.0f}, hub.rates);
    EXPECT_EQ(std::vector<unsigned int>{512u}, hub.blocks);
    EXPECT_EQ(512, plugin->getBlockSize());

    hub.detach();
    close(plugin);
    EXPECT_TRUE(deleted);
    EXPECT_EQ(0, VSTGUI::UIContext::userCount()) << "the last instance stops the message thread";
}

TEST_F(VstPluginTest, SingletonsLiveFromTheFirstInstanceToTheLast) {
    auto d = description();
    auto p = parameters();
    TestPlugin* first = make(d.get(), p.get(), nullptr);
    TestPlugin* second = make(d.get(), p.get(), nullptr);
    EXPECT_EQ(2u, VstInstancesTracker::instance().map().size());
    // The pointer read this way can be null, which the checks after the last close depend on. Here
    // it is kept so that it can be compared after the first instance has gone.
    GlobalEventsQueue* queue = *GlobalEventsQueue::getInstancePtr(true);
    ASSERT_NE(nullptr, queue);
    EXPECT_NE(nullptr, *MainTimer::getInstancePtr(true));

    close(first);
    // Compared with the saved pointer and not just with null, so a queue torn down and rebuilt at
    // another address would fail as well.
    EXPECT_EQ(queue, *GlobalEventsQueue::getInstancePtr(true)) << "one instance is left";
    EXPECT_EQ(1u, VstInstancesTracker::instance().map().size());
    EXPECT_EQ(1, VSTGUI::UIContext::userCount());

    close(second);
    EXPECT_EQ(nullptr, *GlobalEventsQueue::getInstancePtr(true));
    EXPECT_EQ(nullptr, *MainTimer::getInstancePtr(true));
    EXPECT_EQ(nullptr, *VstInstancesTracker::getInstancePtr(true));
    EXPECT_EQ(0u, Housekeeper::holderCount());
    EXPECT_EQ(0, VSTGUI::UIContext::userCount());

    TestPlugin* third = make(d.get(), p.get(), nullptr);
    EXPECT_NE(nullptr, *GlobalEventsQueue::getInstancePtr(true)) << "a later instance builds them again";
    EXPECT_EQ(1u, VstInstancesTracker::instance().map().size());
    close(third);
}

TEST_F(VstPluginTest, ConfigurationComesFromTheInstallFolderOrAnAlertSaysItIsMissing) {
    TestSupport::TempDir root;
    // Has to be in place before make(): the first instance is expected to have looked for its
    // configuration, and raised the alert, by the time construction is over.
    TestSupport::ScopedEnv support("CORVANE_APPLICATION_SUPPORT", root.path());
    auto d = description();
    auto p = parameters();
    {
        TestPlugin* plugin = make(d.get(), p.get(), nullptr);
        EXPECT_EQ(nullptr, plugin->getConfiguration());
        // An assertion that ends the test, since last() has nothing to give when no alert was
        // raised.
        ASSERT_EQ(1u, alerts->count());
        EXPECT_EQ("Vykor Engine", alerts->last().title);
        EXPECT_NE(std::string::npos, alerts->last().message.find("Unable to load configuration in"));
        EXPECT_NE(std::string::npos, alerts->last().message.find("Plumrose Tests/Shell Test"));
        close(plugin);
    }
    // Written only after the first instance is closed. The second one finds it, so a failed lookup
    // must not be remembered from one instance to the next.
    root.write("Plumrose Tests/Shell Test/config.properties", "answer: 42\n");
    // Drops the alert of the first instance, otherwise the zero count below could not hold.
    alerts->clear();
    TestPlugin* plugin = make(d.get(), p.get(), nullptr);
    ASSERT_NE(nullptr, plugin->getConfiguration());
    EXPECT_EQ("42", plugin->getConfiguration()->getString("answer", ""));
    EXPECT_EQ(0u, alerts->count());

    std::string directory;
    // The answer comes back through the argument, which the plug-in's handler fills in. It ends in
    // a slash, so a relative path can be appended directly, as the next check does.
    plugin->getEvents()->getInstallDirectoryRequested.notify(this, directory);
    EXPECT_EQ(root.path() + "/Plumrose Tests/Shell Test/", directory);
    EXPECT_EQ(root.path() + "/Plumrose Tests/Shell Test/presets/a.vykp", plugin->getInstallDirectory("presets/a.vykp"));
    close(plugin);
}

TEST_F(VstPluginTest, TempoAtConstructionAndDuringPlayback) {
    auto d = description();
    auto p = parameters();
    // A host tempo counts at construction only if the host says it sends time info, marks the
    // tempo valid and gives a value in range. 10 and 1000 are both out of range, and each refused
    // case falls back to 120.
    struct Case {
        bool sendsTime;
        double hostTempo;
        bool valid;
        float expected;
    } cases[] = {
        {false, 90.0, true, 120.0f},  // no time info
        {true, 10.0, true, 120.0f},   // out of range
        {true, 1000.0, true, 120.0f},
        {true, 90.0, false, 120.0f},  // not valid
        {true, 90.0, true, 90.0f},
    };
    for (const Case& c : cases) {
        // The host is set up before make(), and each case builds a new plug-in, because the tempo
        // under test is the one picked up during construction.
        host.canDo = c.sendsTime ? std::set<std::string>{"sendVstTimeInfo"} : std::set<std::string>{};
        host.tempo = c.hostTempo;
        host.tempoValid = c.valid;
        TestPlugin* plugin = make(d.get(), p.get(), nullptr);
        EXPECT_FLOAT_EQ(c.expected, plugin->getTempo()) << c.hostTempo;
        // The reciprocal must follow the tempo in the fallback cases too: 1/120 for a refused
        // tempo, 1/90 for the accepted one.
        EXPECT_FLOAT_EQ(1.0f / c.expected, plugin->getInvTempo());
        close(plugin);
    }

    // During playback the host's tempo is taken as it comes, and the hub
    // hears of it on the UI thread.
    host.canDo = {"sendVstTimeInfo"};
    // An accepted starting value, so that the later 10 is a real change and gets announced.
    host.tempo = 120.0;
    host.tempoValid = true;
    TestPlugin* plugin = make(d.get(), p.get(), nullptr);
    AEffect* e = plugin->effect();
    dispatch(e, effSetSampleRate, 0, 0, nullptr, 48000.0f);
    dispatch(e, effSetBlockSize, 0, 64);
    HubRecorder hub(plugin->getEvents());
    // The same 10 that the table above shows being refused at construction is accepted once a
    // block is rendered.
    host.tempo = 10.0;
    // Rendering on its own thread keeps the audio thread apart from the one that moves the clock.
    // The join comes before the checks, so reading the plain vector is not a race.
    std::thread audio([&] { renderBlocks(e, 1, 64); });
    audio.join();
    EXPECT_FLOAT_EQ(10.0f, plugin->getTempo());
    EXPECT_TRUE(hub.tempos.empty()) << "posted, not raised on the audio thread";
    // Moving the test clock lets the posted event be delivered. Until then the plug-in already has
    // the new tempo but the hub has not heard of it.
    clock.advance(100);
    EXPECT_EQ(std::vector<float>{10.0f}, hub.tempos);
    hub.detach();
    close(plugin);
}

TEST_F(VstPluginTest, OversamplingAnnouncesTheProcessingRateAndBlockSize) {
    auto d = description("\"numDecimators\":1");
    auto p = parameters();
    TestPlugin* plugin = make(d.get(), p.get(), nullptr);
    AEffect* e = plugin->effect();
    EXPECT_EQ(1, plugin->getNumDecimators()) << "the description's default";
    dispatch(e, effSetSampleRate, 0, 0, nullptr, 48000.0f);
    dispatch(e, effSetBlockSize, 0, 256);

    // Attached after the rate and block size are set, so the vectors hold only what the change of
    // oversampling announces.
    HubRecorder hub(plugin->getEvents());
    {
        // The setter is called with the UI context held, and the scope gives it up again before
        // the host calls that follow.
        VSTGUI::UIContext::Guard ui;
        plugin->setOversampleNumDecimators(2);
        plugin->setOversampleNumDecimators(2);  // unchanged: nothing
    }
    // Each stage doubles the rate, so two stages give a factor of 4: 48000 * 4 = 192000, and a
    // block of 256 becomes 1024.
    EXPECT_EQ(std::vector<float>{192000.0f}, hub.rates);
    EXPECT_EQ(std::vector<unsigned int>{1024u}, hub.blocks);
    EXPECT_EQ(4, plugin->getOversamplingFactor());
    EXPECT_FALSE(plugin->isClosing());

    // More stages than the decimators exist for are clamped.
    {
        VSTGUI::UIContext::Guard ui;
        plugin->setOversampleNumDecimators(9);
    }
    // 9 is cut to 4 stages, a factor of 2^4 = 16, and the announced rate is 48000 * 16 = 768000.
    EXPECT_EQ(4, plugin->getNumDecimators());
    EXPECT_EQ(16, plugin->getOversamplingFactor());
    EXPECT_FLOAT_EQ(768000.0f, hub.rates.back());

    // A rate change is announced at the processing rate.
    dispatch(e, effSetSampleRate, 0, 0, nullptr, 44100.0f);
    // 44100 * 16 = 705600. The vector has been growing since the recorder was attached, so only
    // its last entry belongs to this change.
    EXPECT_FLOAT_EQ(44100.0f * 16, hub.rates.back());
    hub.detach();
    close(plugin);
}

TEST_F(VstPluginTest, HostInformationIsCutToTheInterfaceSizes) {
    // Both strings are longer than their fields: 31 characters and a terminating zero fill the 32
    // of the effect name, 63 and a zero the 64 of the vendor string.
    const std::string longName(40, 'N');
    const std::string longVendor(70, 'V');
    auto d = description("\"name\":\"" + longName + "\",\"vendorName\":\"" + longVendor +
                         "\",\"productName\":\"Product\",\"vendorVersion\":1234,\"pluginCategory\":2,"
                         "\"tailSize\":4410,\"numOutputs\":3,\"numInputs\":2,\"hasMidiOut\":false,"
                         "\"canDo\":[\"receiveVstMidiEvent\",\"supportMiniHostExtensions\"]");
    auto p = parameters();
    TestPlugin* plugin = make(d.get(), p.get(), nullptr);
    AEffect* e = plugin->effect();

    char text[128];
    // Filled with a visible character so that a missing terminating zero shows up as trailing x's,
    // which a zeroed buffer would hide.
    std::memset(text, 'x', sizeof(text));
    EXPECT_EQ(1, dispatch(e, effGetEffectName, 0, 0, text));
    EXPECT_EQ(std::string(31, 'N'), std::string(text));
    std::memset(text, 'x', sizeof(text));
    EXPECT_EQ(1, dispatch(e, effGetVendorString, 0, 0, text));
    EXPECT_EQ(std::string(63, 'V'), std::string(text));
    // The buffer still holds the vendor string here, so the comparison passes only if a zero is
    // written after "Product".
    EXPECT_EQ(1, dispatch(e, effGetProductString, 0, 0, text));
    EXPECT_STREQ("Product", text);
    EXPECT_EQ(1234, dispatch(e, effGetVendorVersion));
    EXPECT_EQ(1234, e->version) << "hosts that show the header's version show the vendor version";
    EXPECT_EQ(kPlugCategSynth, dispatch(e, effGetPlugCategory));
    EXPECT_EQ(4410, dispatch(e, effGetTailSize));
    EXPECT_FALSE(e->flags & effFlagsNoSoundInStop);
    EXPECT_EQ(16, dispatch(e, effGetNumMidiInputChannels));
    EXPECT_EQ(0, dispatch(e, effGetNumMidiOutputChannels)) << "no MIDI out";

    // The answers follow the description's list. The last entry is a listed name without its final
    // letter, so a match on a prefix would be caught.
    struct {
        const char* text;
        VstIntPtr answer;
    } canDo[] = {{"receiveVstMidiEvent", 1}, {"supportMiniHostExtensions", 1}, {"sendVstMidiEvent", 0},
                 {"receiveVstMidiEven", 0}};
    for (const auto& c : canDo) EXPECT_EQ(c.answer, dispatch(e, effCanDo, 0, 0, const_cast<char*>(c.text))) << c.text;

    // Pins pair up into stereo pairs: the first of a pair is stereo.
    VstPinProperties pin;
    // Indexes count from 0 and labels from 1. An even index carries the stereo flag, even output
    // 2, which has no partner among three outputs. An index equal to the pin count, or a negative
    // one, must be refused.
    struct {
        VstInt32 opcode;
        int index;
        VstIntPtr exists;
        VstInt32 flags;
        const char* label;
    } pins[] = {
        {effGetOutputProperties, 0, 1, kVstPinIsActive | kVstPinIsStereo, "Out1"},
        {effGetOutputProperties, 1, 1, kVstPinIsActive, "Out2"},
        {effGetOutputProperties, 2, 1, kVstPinIsActive | kVstPinIsStereo, "Out3"},
        {effGetOutputProperties, 3, 0, 0, ""},
        {effGetOutputProperties, -1, 0, 0, ""},
        {effGetInputProperties, 1, 1, kVstPinIsActive, "In2"},
        {effGetInputProperties, 2, 0, 0, ""},
    };
    for (const auto& c : pins) {
        // Cleared for each row so that flags or a label from the previous pin can't make this one
        // pass.
        std::memset(&pin, 0, sizeof(pin));
        EXPECT_EQ(c.exists, dispatch(e, c.opcode, c.index, 0, &pin)) << c.index;
        // For a refused pin only the return value counts; the flags and label in those rows are
        // never compared.
        if (!c.exists) continue;
        EXPECT_EQ(c.flags, pin.flags) << c.index;
        EXPECT_STREQ(c.label, pin.label);
    }
    close(plugin);
}

TEST_F(VstPluginTest, ResumeAsksForMidiAndDrainsTheAudioRingUntilSuspend) {
    auto d = description("\"isSynth\":true");
    auto p = parameters();
    TestPlugin* plugin = make(d.get(), p.get(), nullptr);
    AEffect* e = plugin->effect();
    // Counts are taken relative to this one, since the timer may already be carrying other calls.
    const size_t callsBefore = MainTimer::instance().callCount();
    dispatch(e, effMainsChanged, 0, 1);
    EXPECT_EQ(2, host.wantMidiCalls.load()) << "once, and again for a synth";
    EXPECT_EQ(callsBefore + 1, MainTimer::instance().callCount());
    dispatch(e, effMainsChanged, 0, 1);  // a second resume keeps one drain
    clock.advance(100);
    EXPECT_EQ(callsBefore + 1, MainTimer::instance().callCount());

    dispatch(e, effMainsChanged, 0, 0);
    // The clock moves before the count is read, so the drain may leave the timer on a later step
    // and not within the suspend call itself.
    clock.advance(100);
    EXPECT_EQ(callsBefore, MainTimer::instance().callCount());
    close(plugin);
}

TEST_F(VstPluginTest, EditorStateIsRestoredAfterTheEditorOpensAndSavedBeforeItCloses) {
    auto d = description();
    auto p = parameters();
    TestPlugin* plugin = make(d.get(), p.get(), nullptr);
    AEffect* e = plugin->effect();
    // The window handle is only a non-null address and must not be dereferenced.
    EXPECT_EQ(0, dispatch(e, effEditOpen, 0, 0, reinterpret_cast<void*>(0x1234))) << "no editor";
    // The plug-in's own hook runs even though the open is answered with 0 for want of an editor.
    EXPECT_EQ((std::vector<std::string>{"editorOpen"}), plugin->hooks);

    plugin->hooks.clear();
    // The editor writes into the same vector as the plug-in's hooks, which makes the order between
    // the two visible. The plug-in owns the editor from here on.
    plugin->setEditor(new TestEditor(plugin, &plugin->hooks));
    EXPECT_EQ(1, dispatch(e, effEditOpen, 0, 0, reinterpret_cast<void*>(0x1234)));
    dispatch(e, effEditClose);
    // The extra parentheses keep the commas of the braced list from being read as macro arguments.
    EXPECT_EQ((std::vector<std::string>{"editorOpen", "editor.open", "afterEditorOpen", "beforeEditorClose",
                                        "editor.close"}),
              plugin->hooks);
    close(plugin);  // deletes the editor too
}

TEST_F(VstPluginTest, HostCallsForTheUiRunInTheUiContextExceptFromInsideABlock) {
    auto d = description();
    auto p = parameters();
    TestPlugin* plugin = make(d.get(), p.get(), nullptr);
    AEffect* e = plugin->effect();
    dispatch(e, effSetSampleRate, 0, 0, nullptr, 48000.0f);
    dispatch(e, effSetBlockSize, 0, 64);

    // From a host worker thread, a chunk request takes the UI lock.
    std::thread worker([&] {
        void* data = nullptr;
        dispatch(e, effGetChunk, 0, 0, &data);
    });
    worker.join();
    EXPECT_EQ(1, plugin->stateReads.load());
    EXPECT_TRUE(plugin->readInUiContext.load());

    // So does the host's audio thread between two blocks (an offline host
    // does everything on one thread).
    std::thread audio([&] {
        // The block comes first, so the thread has already rendered audio when it asks for the
        // chunk. Having been the audio thread must not exempt it from the lock once the block is
        // over.
        renderBlocks(e, 1, 64);
        void* data = nullptr;
        dispatch(e, effGetChunk, 0, 0, &data);
    });
    audio.join();
    EXPECT_EQ(2, plugin->stateReads.load());
    EXPECT_TRUE(plugin->readInUiContext.load());

    // From inside a block it never waits for the UI lock.
    struct Inside {
        AEffect* e;
        bool onCall(void*&) {
            void* data = nullptr;
            dispatch(e, effGetChunk, 0, 0, &data);
            return true;
        }
    } inside{e};
    Corvane::Delegate<Inside, void*> call(&inside, &Inside::onCall);
    // Only a pointer to the call is handed over, and both it and its target are on this stack, so
    // the block that runs it is joined before they go out of scope.
    plugin->getEvents()->fastUiToAudioCall(&call, this, nullptr);
    std::thread block([&] { renderBlocks(e, 1, 64); });
    block.join();
    // The read still takes place, so the count goes from 2 to 3; only the UI context is missing,
    // as the flag now shows for this latest read.
    EXPECT_EQ(3, plugin->stateReads.load());
    EXPECT_FALSE(plugin->readInUiContext.load());

    // Nor for an editor idle call, while the UI lock is held elsewhere and
    // time runs as in a host (the idle would step the UI loop).
    VSTGUI::RunLoop::setClock(nullptr);
    // held says the lock is taken, so the block can start; blockDone lets the holder stop waiting;
    // letGo says it is about to release the lock; doneWhileHeld keeps the verdict.
    std::atomic<bool> held{false}, blockDone{false}, letGo{false}, doneWhileHeld{false};
    std::thread holder([&] {
        VSTGUI::UIContext::Guard ui;
        held = true;
        // Until the block is done (a block that waited for the lock would
        // hold on to the hang guard).
        (void)TestSupport::eventually([&] { return blockDone.load(); });
        // Set while the guard is still in scope. A block that sees it false therefore finished
        // with the lock held, and a block stuck on the lock can only finish after it has become
        // true.
        letGo = true;
    });
    while (!held) std::this_thread::yield();
    struct Idle {
        AEffect* e;
        bool onCall(void*&) {
            dispatch(e, effEditIdle);
            return true;
        }
    } idle{e};
    Corvane::Delegate<Idle, void*> idleCall(&idle, &Idle::onCall);
    plugin->getEvents()->fastUiToAudioCall(&idleCall, this, nullptr);
    std::thread idleBlock([&] {
        renderBlocks(e, 1, 64);
        // Read before blockDone is set. The other way round the holder could wake and set letGo
        // first, and a block that never waited would look as if it had.
        doneWhileHeld = !letGo;
        blockDone = true;
    });
    idleBlock.join();
    holder.join();
    EXPECT_TRUE(doneWhileHeld) << "the block waited for the UI lock";
    close(plugin);
}

TEST_F(VstPluginTest, AnInstanceWithoutANameIsInert) {
    // Built directly and not through description(), because the point is a description that has no
    // name at all.
    auto d = std::make_unique<JsonPluginDescription>("{\"vstid\":\"PlTs\",\"numOutputs\":2}");
    auto p = parameters();
    // A unit that records its calls, so the test can tell a plug-in that never runs its root from
    // one that merely outputs silence.
    SineUnit root(&registry, "root", 1000.0, 0.5f);
    TestPlugin* plugin = make(d.get(), p.get(), &root);
    AEffect* e = plugin->effect();
    EXPECT_TRUE(plugin->isInert());
    EXPECT_EQ(nullptr, *VstInstancesTracker::getInstancePtr(true)) << "not entered in the tracker";
    EXPECT_EQ(0u, alerts->count()) << "no configuration asked for";
    dispatch(e, effOpen);
    dispatch(e, effSetSampleRate, 0, 0, nullptr, 48000.0f);
    dispatch(e, effSetBlockSize, 0, 64);
    dispatch(e, effMainsChanged, 0, 1);
    HostEvents events;
    // A note-on for key 60 at velocity 100, sent after resume, so the silence below is not just
    // for want of a note.
    events.add(0x90, 60, 100, 0);
    dispatch(e, effProcessEvents, 0, 0, events.list());
    const std::vector<float> out = renderBlocks(e, 2, 64);
    // Two blocks of 64 samples make the 128 zeros.
    EXPECT_EQ(std::vector<float>(128, 0.0f), out);
    EXPECT_TRUE(root.calls().empty());
    // Starts non-empty, so the empty name must really be written; the query is still answered with
    // 1.
    char name[64] = "x";
    EXPECT_EQ(1, dispatch(e, effGetEffectName, 0, 0, name));
    EXPECT_STREQ("", name);
    close(plugin);
}
