// Host parameters, programs and the state chunk of the plug-in object,
// through its AEffect record: automation from each thread, control requests,
// edit gestures, texts cut to what the host's buffers hold, the chunk round
// trip (at once on the host's UI thread, at the next tick from a worker),
// the AAX reuse, program files, and the display helpers.
#include "ShellDoubles.h"
#include "patterns/CaughtFailure.h"
#include "src/vstkit/Delegate.h"
#include "src/vstkit/GlobalEventsQueue.h"

#include "support/SystemLogCapture.h"
#include "support/TempDir.h"
#include "xplatform/CrossPlatform.h"

#include <Poco/File.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

using namespace Corvane;
using namespace ShellDoubles;

namespace {

// Records what the hub announces as parameter requests: who sent it, the index, the value, and
// whether it arrived on the UI thread. It subscribes for its own lifetime, so it has to be
// destroyed before the plug-in that owns the hub, as a local of a test body is.
struct ParameterListener {
    explicit ParameterListener(LocalEvents* hub) : hub(hub) {
        hub->setParameterRequested += Poco::delegate(this, &ParameterListener::onSetParameterRequested);
    }
    ~ParameterListener() {
        // Poco finds the delegate to remove by comparing target object and method, so this pair
        // must be the same as in the constructor.
        hub->setParameterRequested -= Poco::delegate(this, &ParameterListener::onSetParameterRequested);
    }
    void onSetParameterRequested(const void* sender, const LocalEvents::ParameterChange& c) {
        heard.push_back({sender, c.get<0>(), c.get<1>(), VSTGUI::UIContext::isCurrentThread()});
    }
    struct Heard {
        const void* sender;
        int index;
        float value;
        bool onUi;
    };
    LocalEvents* hub;
    std::vector<Heard> heard;
};

// Two parameters; the second may not be automated.
const char* const kTable =
    "[{\"n\":\"Cutoff Frequency Of The Main Filter\",\"sn\":\"Cut\"},{\"n\":\"Locked\",\"cba\":false}]";

// Fixture with a resumed plug-in at 48 kHz and 64-frame blocks, whose root is a recording unit. A
// test may detach or exchange the root, but it should put this one back before it ends, since
// TearDown closes the plug-in after releasing the root.
class VstPluginParametersTest : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        d = description();
        p = parameters(kTable);
        root = std::make_unique<TestUnits::RecordingUnit>(&registry, "root");
        plugin = make(d.get(), p.get(), nullptr);
        e = plugin->effect();
        dispatch(e, effSetSampleRate, 0, 0, nullptr, 48000.0f);
        dispatch(e, effSetBlockSize, 0, 64);
        {
            VSTGUI::UIContext::Guard ui;
            // The root is started under the UI lock before it is installed, and the plug-in is
            // resumed last.
            root->start(plugin->getEvents());
        }
        plugin->setRootPlugin(root.get());
        dispatch(e, effMainsChanged, 0, 1);
    }
    void TearDown() override {
        if (plugin) {
            // The plug-in lets go of the root first, because the unit is destroyed before the
            // plug-in is closed. The lock taken next covers both of those steps.
            plugin->setRootPlugin(nullptr);
            VSTGUI::UIContext::Guard ui;
            root.reset();
            close(plugin);
        }
        ShellTest::TearDown();
    }

    std::unique_ptr<JsonPluginDescription> d;
    std::unique_ptr<JsonParametersDescription> p;
    std::unique_ptr<TestUnits::RecordingUnit> root;
    TestPlugin* plugin = nullptr;
    AEffect* e = nullptr;
};

}  // namespace

TEST_F(VstPluginParametersTest, TheHostsEntryPassesOnlyParametersItMayAutomate) {
    ParameterListener listener(plugin->getEvents());
    e->setParameter(e, 0, 0.7f);  // a host thread that is not the UI thread
    e->setParameter(e, 1, 0.3f);
    EXPECT_FLOAT_EQ(0.7f, root->getParameter(0)) << "applied at once, on the calling thread";
    EXPECT_FLOAT_EQ(0.0f, root->getParameter(1)) << "not automatable: never passed";
    EXPECT_FLOAT_EQ(0.7f, e->getParameter(e, 0));
    EXPECT_TRUE(listener.heard.empty());

    // The editor's side is told at a tick of the UI thread, which the test brings about by moving
    // its clock. Until then the new value is known to the root alone.
    clock.advance(100);
    ASSERT_EQ(1u, listener.heard.size());
    // The plug-in names itself as the sender. That tells its own announcement apart from a
    // control's request, which would be applied and passed to the host.
    EXPECT_EQ(plugin, listener.heard[0].sender);
    EXPECT_EQ(0, listener.heard[0].index);
    EXPECT_FLOAT_EQ(0.7f, listener.heard[0].value);
    EXPECT_TRUE(listener.heard[0].onUi);
    EXPECT_TRUE(host.automations().empty()) << "the plug-in's own notification is not sent back to the host";
    EXPECT_EQ(0, dispatch(e, effCanBeAutomated, 1));
    EXPECT_EQ(1, dispatch(e, effCanBeAutomated, 0));
}

TEST_F(VstPluginParametersTest, OnTheUiThreadTheChangeIsAnnouncedAtOnce) {
    ParameterListener listener(plugin->getEvents());
    // Changes already recorded during set-up are counted first. The announcement goes over the
    // same hub as a control's request, so if the plug-in took its own notice for a request, the
    // value would be applied a second time.
    const size_t appliedBefore = root->applied.size();
    {
        VSTGUI::UIContext::Guard ui;
        plugin->setParameter(0, 0.4f);
    }
    ASSERT_EQ(1u, listener.heard.size());
    EXPECT_FLOAT_EQ(0.4f, listener.heard[0].value);
    EXPECT_FLOAT_EQ(0.4f, root->getParameter(0));
    EXPECT_EQ(appliedBefore + 1, root->applied.size()) << "applied once";
}

TEST_F(VstPluginParametersTest, FromTheAudioThreadTheEditorHearsTheValueCurrentAtTheDrain) {
    ParameterListener listener(plugin->getEvents());
    std::thread audio([&] {
        renderBlocks(e, 1, 64);  // makes this thread the audio thread
        e->setParameter(e, 0, 0.2f);
    });
    audio.join();
    EXPECT_FLOAT_EQ(0.2f, root->getParameter(0));
    // The root is changed directly, past the plug-in, so this raises no notice of its own. The one
    // heard later stems from the 0.2 set on the audio thread, but it carries 0.9, because the
    // value is read when the notice is delivered.
    root->setParameter(0, 0.9f);  // moved again before the UI drains the ring
    EXPECT_TRUE(listener.heard.empty());
    clock.advance(100);
    ASSERT_EQ(1u, listener.heard.size());
    EXPECT_FLOAT_EQ(0.9f, listener.heard[0].value);
    EXPECT_EQ(plugin, listener.heard[0].sender);
}

// A host thread that sets a parameter thousands of times while the UI
// thread does not run leaves one notice: nothing goes into the UI-thread
// queue, no call waits, and the editor hears the last value once.
TEST_F(VstPluginParametersTest, ManyChangesWhileTheUiThreadIsHeldAreOneNoticeWithTheLastValue) {
    ParameterListener listener(plugin->getEvents());
    GlobalEventsQueue& queue = GlobalEventsQueue::instance();
    std::thread worker([&] {
        // The last round has k = 20000, and 20000 % 1000 is 0, so the value that the editor must
        // hear is 0.0 and not the 0.999 set one round earlier.
        for (int k = 0; k <= 20000; ++k) e->setParameter(e, 0, float(k % 1000) / 1000.0f);
    });
    worker.join();
    EXPECT_TRUE(queue.isEmpty());
    EXPECT_TRUE(listener.heard.empty());
    clock.advance(100);
    ASSERT_EQ(1u, listener.heard.size());
    EXPECT_EQ(0, listener.heard[0].index);
    EXPECT_FLOAT_EQ(0.0f, listener.heard[0].value);
    EXPECT_TRUE(listener.heard[0].onUi);
    // A second tick brings nothing more, so the pending mark was cleared when the notice was
    // delivered.
    clock.advance(100);
    EXPECT_EQ(1u, listener.heard.size()) << "delivered once";
}

namespace {

// A unit whose parameter changes fail.
class ThrowingParameterUnit : public TestUnits::RecordingUnit {
public:
    using RecordingUnit::RecordingUnit;
    void setParameter(int, float) override { throw std::runtime_error("no such value"); }
};

}  // namespace

TEST_F(VstPluginParametersTest, AFailingParameterChangeIsReportedAndTheHostsCallReturns) {
    ThrowingParameterUnit failing(&registry, "failing");
    plugin->setRootPlugin(&failing);
    // The count of failures is shared by the whole process, so what earlier tests left behind is
    // flushed before this one counts.
    flushAudioThreadFailures();

    // On a thread that is not the audio thread the exception is caught at the host's entry and
    // written to the system log at once, with the text it carried.
    const std::string hostThread = TestSupport::systemLogWhile([&] { e->setParameter(e, 0, 0.5f); });
    EXPECT_NE(hostThread.find("A host's parameter change failed: no such value"), std::string::npos) << hostThread;

    std::thread audio([&] {
        renderBlocks(e, 1, 64);  // makes this thread the audio thread
        e->setParameter(e, 0, 0.5f);
    });
    const std::string audioThread = TestSupport::systemLogWhile([&] { audio.join(); });
    EXPECT_EQ(audioThread, "") << "the audio thread only counts";
    // One failure is waiting. Its log line is written by the flush below, on the calling thread,
    // so that the audio thread does no logging itself.
    EXPECT_EQ(pendingAudioThreadFailures(), 1u);
    const std::string flushed = TestSupport::systemLogWhile([] { flushAudioThreadFailures(); });
    EXPECT_NE(flushed.find("the last: A host's parameter change"), std::string::npos) << flushed;

    // The failing unit is a local of this test, so the fixture's root goes back in before the
    // local is destroyed.
    plugin->setRootPlugin(root.get());
}

TEST_F(VstPluginParametersTest, AControlsRequestIsAppliedAndPassedToTheHost) {
    // Its address serves as the sender of the requests, so the plug-in sees a sender other than
    // itself and treats them as coming from a control.
    int control = 0;
    const size_t appliedBefore = root->applied.size();
    {
        VSTGUI::UIContext::Guard ui;
        plugin->getEvents()->setParameterRequested.notify(&control, LocalEvents::ParameterChange(0, 0.6f));
        plugin->getEvents()->setParameterRequested.notify(&control, LocalEvents::ParameterChange(1, 0.5f));
        EXPECT_FLOAT_EQ(0.6f, root->getParameter(0));
        EXPECT_FLOAT_EQ(0.5f, root->getParameter(1)) << "a control may set what the host may not automate";
        EXPECT_TRUE(host.automations().empty()) << "no call to the host while the UI lock is held";
    }
    // The call to the host is held back until the guard above is gone. Calling it with the UI lock
    // held could deadlock if the host waits for that lock on another thread.
    const auto automations = host.automations();
    ASSERT_EQ(1u, automations.size()) << "the host hears only of automatable parameters";
    EXPECT_EQ(0, automations[0].index);
    EXPECT_FLOAT_EQ(0.6f, automations[0].value);

    {
        VSTGUI::UIContext::Guard ui;
        // Setting and passing on in one call: the root has the value at once, and the host gets
        // its second automation when the guard ends.
        plugin->setParameterAutomated(0, 0.25f);
        EXPECT_FLOAT_EQ(0.25f, root->getParameter(0));
        // An index beyond the root plug-in's parameters changes nothing.
        plugin->getEvents()->setParameterRequested.notify(&control, LocalEvents::ParameterChange(5, 0.5f));
    }
    EXPECT_EQ(2u, host.automations().size());
    // The three changes are 0.6, 0.5 and 0.25. The request for index 5 added none.
    EXPECT_EQ(appliedBefore + 3, root->applied.size());
}

TEST_F(VstPluginParametersTest, ChangesAreIgnoredWithoutARootPluginAndWhileClosing) {
    ParameterListener listener(plugin->getEvents());
    VSTGUI::UIContext::Guard ui;
    const size_t appliedBefore = root->applied.size();
    plugin->setRootPlugin(nullptr);
    plugin->setParameter(0, 0.5f);
    EXPECT_EQ(0.0f, plugin->getParameter(0));
    plugin->setRootPlugin(root.get());
    // Marks the plug-in as closing. From here on a change is dropped even though the root is
    // installed again.
    plugin->beforeDelete();
    plugin->setParameter(0, 0.5f);
    int control = 0;
    plugin->getEvents()->setParameterRequested.notify(&control, LocalEvents::ParameterChange(0, 0.5f));
    EXPECT_FLOAT_EQ(0.0f, root->getParameter(0));
    // The listener sits on the same hub as the control, so it hears that request whatever the
    // plug-in does with it. Both setParameter calls were ignored without an announcement.
    EXPECT_EQ(1u, listener.heard.size()) << "only the control's own raise";
    EXPECT_EQ(appliedBefore, root->applied.size());
}

TEST_F(VstPluginParametersTest, EditGesturesReachTheHostForAutomatableParametersOnly) {
    struct Case {
        int index;
        // Whether the host is expected to be called. The table has two parameters, so -1 and 2 lie
        // just outside it, and index 1 may not be automated. In these cases the plug-in answers
        // true by itself.
        bool called;
    } cases[] = {{-1, false}, {0, true}, {1, false}, {2, false}};
    for (const Case& c : cases) {
        host.beginEdits.clear();
        host.endEdits.clear();
        EXPECT_TRUE(plugin->beginEdit(c.index)) << c.index;
        EXPECT_TRUE(plugin->endEdit(c.index)) << c.index;
        EXPECT_EQ(c.called ? 1u : 0u, host.beginEdits.size()) << c.index;
        EXPECT_EQ(c.called ? 1u : 0u, host.endEdits.size()) << c.index;
    }
    // For an automatable parameter the result is the host's own, so an answer of 0 comes back as
    // false.
    host.editAnswer = 0;
    EXPECT_FALSE(plugin->beginEdit(0)) << "the host's answer";
}

TEST_F(VstPluginParametersTest, TextsAreCutToWhatTheHostsBuffersHold) {
    char text[256];
    // The buffer is filled with a letter before a call, so that a missing terminator or a write
    // past the allowed length shows up in what follows.
    std::memset(text, 'x', sizeof(text));
    dispatch(e, effGetParamName, 0, 0, text);
    EXPECT_EQ(std::string("Cut"), text) << "the short name";
    std::memset(text, 'x', sizeof(text));
    dispatch(e, effGetParamName, 1, 0, text);
    EXPECT_EQ(std::string("Locked"), text) << "without a short name, the name";
    EXPECT_EQ(text[kVstMaxParamStrLen], 'x') << "nothing past the interface's size";
    dispatch(e, effGetParamName, 7, 0, text);
    EXPECT_STREQ("", text) << "beyond the table";
    std::memset(text, 'x', sizeof(text));
    dispatch(e, effGetParamLabel, 0, 0, text);
    EXPECT_STREQ("", text);
    // 0.456 stands for 45.6 of 100 and is shown as 045: three digits, with the fraction cut off
    // and not rounded up to 046.
    root->setParameter(0, 0.456f);
    dispatch(e, effGetParamDisplay, 0, 0, text);
    EXPECT_STREQ("045", text);

    VstParameterProperties properties;
    EXPECT_EQ(1, dispatch(e, effGetParameterProperties, 0, 0, &properties));
    EXPECT_STREQ("Cutoff Frequency Of The Main Filter", properties.label) << "64 bytes";
    EXPECT_STREQ("Cut", properties.shortLabel);
    EXPECT_EQ(0, dispatch(e, effGetParameterProperties, 9, 0, &properties));

    // Program names: 24 bytes, always terminated.
    char longName[] = "A Program Name Longer Than The Host Allows";
    dispatch(e, effSetProgramName, 0, 0, longName);
    EXPECT_EQ(std::string("A Program Name Longer T"), root->getProgramName()) << "cut on the way in";
    // Set on the root directly, past the cut made on the way in, so that the two reads below show
    // the cut on the way out. 24 bytes hold 23 characters and the terminator, which ends the name
    // after the T of The.
    root->setProgramName("A Program Name Longer Than The Host Allows");
    std::memset(text, 'x', sizeof(text));
    dispatch(e, effGetProgramName, 0, 0, text);
    EXPECT_EQ(std::string("A Program Name Longer T"), text);
    std::memset(text, 'x', sizeof(text));
    EXPECT_EQ(1, dispatch(e, effGetProgramNameIndexed, 0, 0, text));
    EXPECT_EQ(std::string("A Program Name Longer T"), text);
    // There is one program, so index 1 is refused with 0.
    EXPECT_EQ(0, dispatch(e, effGetProgramNameIndexed, 1, 0, text));

    plugin->setRootPlugin(nullptr);
    dispatch(e, effGetProgramName, 0, 0, text);
    EXPECT_STREQ("Default", text);
    plugin->setRootPlugin(root.get());
}

// ---- State chunk ----------------------------------------------------------------------

TEST_F(VstPluginParametersTest, ChunkRoundTripOnTheHostsUiThread) {
    root->setParameter(0, 0.125f);
    root->setProgramName("Bright");
    void* data = nullptr;
    const VstIntPtr size = dispatch(e, effGetChunk, 0, 0, &data);
    // The text must be longer than 2 characters, because a chunk that short loads the default
    // program instead of a state.
    ASSERT_GT(size, 2);
    // The chunk is copied at once, since the pointer refers to the plug-in's own text, which a
    // later request may replace.
    const std::string chunk(static_cast<const char*>(data), static_cast<size_t>(size));
    EXPECT_EQ(root->getState(), chunk) << "the root plug-in's state text, nothing around it";
    EXPECT_NE('\0', chunk.back());

    // Both the value and the name are changed, so the load has to bring back both to pass.
    root->setParameter(0, 0.9f);
    root->setProgramName("Dark");
    std::string copy = chunk;
    EXPECT_EQ(0, dispatch(e, effSetChunk, 0, static_cast<VstIntPtr>(copy.size()), &copy[0]))
        << "loaded at once; the answer is 0";
    EXPECT_FLOAT_EQ(0.125f, root->getParameter(0));
    EXPECT_EQ("Bright", root->getProgramName());

    // A chunk the state reader refuses leaves the state as it was.
    std::string broken = "{\"uid\":\"root\",\"parameters\":[0.5,";
    EXPECT_EQ(-1, dispatch(e, effSetChunk, 0, static_cast<VstIntPtr>(broken.size()), &broken[0]))
        << "the refusal is reported";
    EXPECT_FLOAT_EQ(0.125f, root->getParameter(0));
    EXPECT_EQ(1u, root->parseErrors.size());
}

TEST_F(VstPluginParametersTest, WithoutStateTheHostGetsTheDefaultChunkWhichLoadsTheDefaultProgram) {
    const std::string expected = "{\"isDummy\":true, \"unused\":\"----------------------------------------\"}";
    ASSERT_EQ(69u, expected.size());
    plugin->setRootPlugin(nullptr);
    void* data = nullptr;
    const VstIntPtr size = dispatch(e, effGetChunk, 0, 0, &data);
    EXPECT_EQ(expected, std::string(static_cast<const char*>(data), static_cast<size_t>(size)));

    std::string back = expected;
    // The text that stands for a missing state is recognised when it comes back, so it asks for
    // the default program and is not read as a state.
    dispatch(e, effSetChunk, 0, static_cast<VstIntPtr>(back.size()), &back[0]);
    EXPECT_EQ(1, plugin->defaultProgramLoads);
    std::string emptyObject = "{}";
    dispatch(e, effSetChunk, 0, 2, &emptyObject[0]);
    EXPECT_EQ(2, plugin->defaultProgramLoads) << "a text of at most 2 characters";
    plugin->setRootPlugin(root.get());
}

TEST_F(VstPluginParametersTest, AChunkFromAHostThreadLoadsAtOnceAndFromInsideABlockAtTheNextTick) {
    root->setParameter(0, 0.1f);
    const std::string first = root->getState();
    root->setParameter(0, 0.2f);
    const std::string second = root->getState();
    // 0.5 differs from both saved states, 0.1 and 0.2, so the value read later tells which state
    // was loaded, if any.
    root->setParameter(0, 0.5f);

    // A host worker thread (or the host's audio thread between blocks) gets
    // the state at once, under the UI lock.
    std::thread worker([&] {
        std::string a = first;
        dispatch(e, effSetChunk, 0, static_cast<VstIntPtr>(a.size()), &a[0]);
    });
    worker.join();
    EXPECT_FLOAT_EQ(0.1f, root->getParameter(0)) << "loaded before the call returned";

    // From inside a block the state is stored for the UI thread; the last
    // one given wins, loaded once.
    struct Inside {
        AEffect* e;
        std::string a, b;
        VstIntPtr answers[2] = {};
        bool onCall(void*&) {
            answers[0] = dispatch(e, effSetChunk, 0, static_cast<VstIntPtr>(a.size()), &a[0]);
            answers[1] = dispatch(e, effSetChunk, 0, static_cast<VstIntPtr>(b.size()), &b[0]);
            return true;
        }
    } inside{e, first, second};
    // The worker's load left 0.1, so the value is set back to 0.5 to make any early load visible.
    root->setParameter(0, 0.5f);
    Corvane::Delegate<Inside, void*> call(&inside, &Inside::onCall);
    plugin->getEvents()->fastUiToAudioCall(&call, this, nullptr);
    std::thread audio([&] { renderBlocks(e, 1, 64); });
    audio.join();
    EXPECT_EQ(1, inside.answers[0]) << "stored for the UI thread";
    EXPECT_EQ(1, inside.answers[1]);
    EXPECT_FLOAT_EQ(0.5f, root->getParameter(0)) << "nothing loaded yet";
    const size_t appliedBefore = root->applied.size();

    clock.advance(100);
    EXPECT_FLOAT_EQ(0.2f, root->getParameter(0)) << "the second chunk";
    EXPECT_EQ(appliedBefore + 2, root->applied.size()) << "one load (two parameters), not two";

    // A state given from a host thread after one stored from inside a block
    // is the later one: the stored one is not loaded over it at the tick.
    inside.b = first;
    plugin->getEvents()->fastUiToAudioCall(&call, this, nullptr);
    std::thread again([&] { renderBlocks(e, 1, 64); });
    again.join();
    std::thread later([&] {
        std::string b = second;
        dispatch(e, effSetChunk, 0, static_cast<VstIntPtr>(b.size()), &b[0]);
    });
    later.join();
    clock.advance(100);
    EXPECT_FLOAT_EQ(0.2f, root->getParameter(0)) << "the later state stays";
}

TEST_F(VstPluginParametersTest, AChunkWhileClosingIsDropped) {
    const std::string before = root->getState();
    root->setParameter(0, 0.8f);
    std::string chunk = root->getState();
    root->setParameter(0, 0.3f);
    VSTGUI::UIContext::Guard ui;
    plugin->beforeDelete();
    // A chunk dropped while closing answers 0, the same as a loaded one, so the unchanged value
    // below is what shows that nothing was read.
    EXPECT_EQ(0, plugin->setChunk(&chunk[0], static_cast<VstInt32>(chunk.size())));
    EXPECT_FLOAT_EQ(0.3f, root->getParameter(0));
}

TEST_F(VstPluginParametersTest, UnderAaxRequestsWithin10MsReuseTheText) {
    // A plug-in object built for a host that names itself the AAX wrapper.
    plugin->setRootPlugin(nullptr);
    // The name is set before the plug-in object is made, because the check for this host is
    // expected to hold from its construction. The root was detached above since the new object now
    // uses it.
    host.vendor = "VST2AAX";
    TestPlugin* aax = make(d.get(), p.get(), root.get());
    EXPECT_TRUE(aax->isAax());
    AEffect* a = aax->effect();

    // Time moves only with the test's clock: each request follows the one
    // before by 9 ms, within the window however loaded the machine is.
    void* first = nullptr;
    void* second = nullptr;
    void* third = nullptr;
    const VstIntPtr size = dispatch(a, effGetChunk, 0, 0, &first);
    // The state changes, yet the next two requests return the old text at the same address. Each
    // request opens the window anew: the third comes 18 ms after the first but 9 ms after the
    // second, so it is still within it.
    root->setParameter(0, 0.75f);
    clock.skip(9);
    dispatch(a, effGetChunk, 0, 0, &second);
    clock.skip(9);
    dispatch(a, effGetChunk, 0, 0, &third);
    EXPECT_EQ(1, aax->stateReads.load()) << "the state was read once";
    EXPECT_EQ(first, second);
    EXPECT_EQ(first, third);
    // The text stays valid until the next request only: keep a copy.
    const std::string reused(static_cast<char*>(first), size_t(size));
    // 10 ms after the last request the window has closed.
    clock.skip(10);
    void* later = nullptr;
    const VstIntPtr laterSize = dispatch(a, effGetChunk, 0, 0, &later);
    EXPECT_EQ(2, aax->stateReads.load());
    EXPECT_NE(reused, std::string(static_cast<char*>(later), size_t(laterSize)));
    close(aax);

    // Any other host gets the state read at every request.
    plugin->setRootPlugin(root.get());
    // Two requests with no time between them cause two reads, so the reuse depends on the host and
    // not on the clock alone.
    dispatch(e, effGetChunk, 0, 0, &first);
    dispatch(e, effGetChunk, 0, 0, &first);
    EXPECT_EQ(2, plugin->stateReads.load());
}

TEST_F(VstPluginParametersTest, ProgramFilesThroughTheHub) {
    TestSupport::TempDir dir;
    root->setParameter(0, 0.375f);
    VSTGUI::UIContext::Guard ui;
    plugin->getEvents()->saveProgramRequested.notify(this, dir.file("a.vykp"));
    // The file holds the same text as the state chunk, with nothing added. Saving asked for the
    // state once, which the count below confirms.
    EXPECT_EQ(root->getState(), TestSupport::readFile(dir.file("a.vykp")));
    EXPECT_EQ(1, plugin->stateReads.load()) << "beforeSaveProgram";

    root->setParameter(0, 0.9f);
    plugin->getEvents()->loadProgramRequested.notify(this, dir.file("a.vykp"));
    EXPECT_FLOAT_EQ(0.375f, root->getParameter(0));

    // A broken file or a missing one changes nothing.
    dir.write("broken.vykp", "{\"uid\":");
    // The value is moved away from the saved 0.375, so a failed load that had reset or reloaded
    // the state would show.
    root->setParameter(0, 0.6f);
    EXPECT_FALSE(plugin->loadProgram(Poco::File(dir.file("broken.vykp"))));
    EXPECT_FALSE(plugin->loadProgram(Poco::File(dir.file("missing.vykp"))));
    EXPECT_FLOAT_EQ(0.6f, root->getParameter(0));
    EXPECT_FALSE(plugin->saveProgram(Poco::File(dir.file("no/such/folder/x.vykp"))));

    plugin->setRootPlugin(nullptr);
    // Without a root there is no state to write, so saving reports failure.
    EXPECT_FALSE(plugin->saveProgram(Poco::File(dir.file("b.vykp"))));
    plugin->setRootPlugin(root.get());
}

// ---- Display helpers ------------------------------------------------------------------

TEST(VstPluginDisplay, HelpersFormatPlainValues) {
    // Each row gives a helper, a plain value and its text. The first group scales by 100 and cuts
    // the fraction: 0.004 becomes 0 and so reads OFF, and 0.75 on the scale centred at one half is
    // 75 - 50 = +25. A pan of 0.25 is 75 parts left to 25 right. Times below a second turn to
    // milliseconds, and frequencies from 1000 up to kilohertz.
    struct Case {
        void (*helper)(float, char*);
        float value;
        const char* text;
    } cases[] = {
        {VstPlugin::getDisplay100, 0.456f, "045"},
        {VstPlugin::getDisplay100, 1.0f, "100"},
        {VstPlugin::getDisplay50, 0.5f, "+0"},
        {VstPlugin::getDisplay50, 0.0f, "-50"},
        {VstPlugin::getDisplay50, 0.75f, "+25"},
        {VstPlugin::getDisplay100Off, 0.004f, "OFF"},
        {VstPlugin::getDisplay100Off, 0.5f, "050"},
        {VstPlugin::getDisplay50Off, 0.5f, "OFF"},
        {VstPlugin::getDisplay50Off, 0.9f, "+40"},
        {VstPlugin::getDisplayOnOff, 0.49f, "OFF"},
        {VstPlugin::getDisplayOnOff, 0.5f, "ON"},
        {VstPlugin::getDisplayPan, 0.0f, "L"},
        {VstPlugin::getDisplayPan, 0.5f, "C"},
        {VstPlugin::getDisplayPan, 1.0f, "R"},
        {VstPlugin::getDisplayPan, 0.25f, "75:25"},
        {VstPlugin::getDisplayTimeSeconds, 0.012f, "12.00 ms"},
        {VstPlugin::getDisplayTimeSeconds, 1.5f, "1.50 s"},
        {VstPlugin::getDisplayFrequencyHz, 440.0f, "440.00 Hz"},
        {VstPlugin::getDisplayFrequencyHz, 1500.0f, "1.50 kHz"},
        {VstPlugin::getDisplayGainDb, -6.02f, "-6.0 dB"},
        {VstPlugin::getDisplayFloat, 0.333f, "0.33"},
    };
    for (const Case& c : cases) {
        char text[VstPlugin::kDisplayTextSize];
        c.helper(c.value, text);
        EXPECT_STREQ(c.text, text) << c.value;
    }
    // The template wraps a helper that writes into a buffer as a function returning a string. 0.25
    // s is below one second and so is shown as 250 ms.
    EXPECT_EQ("440.00 Hz", VstPlugin::parameterDisplay<VstPlugin::getDisplayFrequencyHz>(440.0f));
    EXPECT_EQ("250.00 ms", VstPlugin::parameterDisplay<VstPlugin::getDisplayTimeSeconds>(0.25f));
}
