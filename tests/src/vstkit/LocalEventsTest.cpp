// The per-instance event hub: synchronous delivery, requests and their
// notifications, queries, the road to the UI thread, and the direct-or-ring
// calls between the audio and UI threads.
#include "patterns/CaughtFailure.h"
#include "patterns/EventRunnableAdaptor.h"
#include "src/vstkit/Delegate.h"
#include "src/vstkit/GlobalEventsQueue.h"
#include "src/vstkit/LocalEvents.h"
#include "src/vstkit/Observable.h"
#include "src/vstkit/SampleRateObserver.h"
#include "support/SystemLogCapture.h"
#include "support/UiThreadFixture.h"

#include <Poco/Delegate.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace Corvane;

namespace {

using ParameterChange = LocalEvents::ParameterChange;

// Plays the plug-in object: applies parameter requests, notifies after a
// host change, ignores its own raises.
struct FakePlugin {
    // Must outlive this object, because the destructor goes back to it to unsubscribe.
    LocalEvents* hub;
    std::vector<ParameterChange> applied;
    explicit FakePlugin(LocalEvents* h) : hub(h) {
        hub->setParameterRequested += Poco::delegate(this, &FakePlugin::onSetParameterRequested);
    }
    // Poco finds the delegate to remove by comparing target and method, so a newly built one
    // matches the one added in the constructor. Without this step the hub would go on calling a
    // destroyed object.
    ~FakePlugin() { hub->setParameterRequested -= Poco::delegate(this, &FakePlugin::onSetParameterRequested); }
    void onSetParameterRequested(const void* sender, const ParameterChange& change) {
        // The hub delivers a raise to the raiser too, so the sender's address is what separates a
        // request from this object's own notification. Without the check, hostChanged() would end
        // up in applied.
        if (sender == this)
            return;
        applied.push_back(change);
    }
    void hostChanged(int index, float value) { hub->setParameterRequested.notify(this, ParameterChange(index, value)); }
};

// Plays a control of the editor bound to parameters.
struct FakeEditor {
    std::vector<ParameterChange> seen;
    // Filled in step with seen: entry i tells whether change i arrived on the UI thread.
    std::vector<bool> onUiThread;
    void onSetParameterRequested(const void*, const ParameterChange& change) {
        seen.push_back(change);
        onUiThread.push_back(UiThreadRunnableChecker()());
    }
};

class LocalEventsTest : public TestSupport::UiThreadTest {
protected:
    // googletest builds a new fixture for each test, so no listener carries over. The hub also
    // outlives the locals of a test body, which is why listeners declared there have to
    // unsubscribe before the body ends.
    LocalEvents hub{nullptr};
};

}  // namespace

TEST_F(LocalEventsTest, AControlsRequestIsAppliedOnceAndThePluginIgnoresItsOwnNotification) {
    FakePlugin plugin(&hub);
    FakeEditor editor;
    hub.setParameterRequested += Poco::delegate(&editor, &FakeEditor::onSetParameterRequested);

    // Its address serves as the sender and its value is never read. Being different from &plugin
    // is what gets the request applied.
    int control = 0;
    hub.setParameterRequested.notify(&control, ParameterChange(3, 0.25f));
    ASSERT_EQ(1u, plugin.applied.size());
    EXPECT_EQ(3, plugin.applied[0].get<0>());
    EXPECT_FLOAT_EQ(0.25f, plugin.applied[0].get<1>());

    // The sender is now the plugin itself, so applied stays at one entry while the editor hears a
    // second change, index 4 after index 3.
    plugin.hostChanged(4, 0.5f);
    EXPECT_EQ(1u, plugin.applied.size()) << "its own raise is not applied again";
    ASSERT_EQ(2u, editor.seen.size()) << "listeners hear requests and notifications in order";
    EXPECT_EQ(4, editor.seen[1].get<0>());
    // FakeEditor has no destructor to do this, unlike FakePlugin, and it is destroyed before the
    // hub.
    hub.setParameterRequested -= Poco::delegate(&editor, &FakeEditor::onSetParameterRequested);
}

TEST_F(LocalEventsTest, QueriesAreAnsweredThroughTheArgument) {
    struct Owner {
        // The argument is a non-const reference to the caller's string. As delivery is
        // synchronous, the answer is in place when notify() returns.
        void onGetInstallDirectoryRequested(const void*, std::string& dir) { dir = "/install/dir/"; }
    } owner;
    struct Editor {
        void onSaveEditorState(const void*, picojson::value& state) {
            picojson::object o;
            o["zoom"] = picojson::value(int64_t(2));
            state = picojson::value(o);
        }
    } editor;
    hub.getInstallDirectoryRequested += Poco::delegate(&owner, &Owner::onGetInstallDirectoryRequested);
    hub.saveEditorState += Poco::delegate(&editor, &Editor::onSaveEditorState);

    std::string dir;
    hub.getInstallDirectoryRequested.notify(this, dir);
    EXPECT_EQ("/install/dir/", dir);
    picojson::value state;
    hub.saveEditorState.notify(this, state);
    // An assertion that ends the test here, since the next line may ask for an object only if the
    // value holds one.
    ASSERT_TRUE(state.is<picojson::object>());
    EXPECT_EQ(1u, state.get<picojson::object>().count("zoom"));
}

TEST_F(LocalEventsTest, DeliveryIsSynchronousAndListenerChangesCountFromTheNextRaise) {
    std::vector<std::string> calls;
    struct L {
        std::vector<std::string>* calls;
        std::string name;
        LocalEvents* hub;
        // Subscribed from inside the first callback, then cleared so that later raises do not add
        // it again.
        L* toAdd = nullptr;
        void onTempoChanged(const void*, const float&) {
            calls->push_back(name);
            if (toAdd) {
                hub->tempoChanged += Poco::delegate(toAdd, &L::onTempoChanged);
                toAdd = nullptr;
            }
        }
    };
    L late{&calls, "late", &hub};
    L first{&calls, "first", &hub, &late};
    hub.tempoChanged += Poco::delegate(&first, &L::onTempoChanged);

    hub.tempoChanged.notify(this, 120.f);
    // The first raise already subscribed "late" while it was being delivered, yet "late" is not
    // called for it. The second raise reaches both, in order of subscription.
    EXPECT_EQ((std::vector<std::string>{"first"}), calls);
    hub.tempoChanged.notify(this, 121.f);
    EXPECT_EQ((std::vector<std::string>{"first", "first", "late"}), calls);

    // The subscriptions survive disabling: the 122 raise leaves the count at 3, and after enable()
    // the 123 raise reaches both listeners again, making 5.
    hub.tempoChanged.disable();
    hub.tempoChanged.notify(this, 122.f);
    EXPECT_EQ(3u, calls.size()) << "a disabled event drops its raises";
    hub.tempoChanged.enable();
    hub.tempoChanged.notify(this, 123.f);
    EXPECT_EQ(5u, calls.size());
    hub.tempoChanged -= Poco::delegate(&first, &L::onTempoChanged);
    hub.tempoChanged -= Poco::delegate(&late, &L::onTempoChanged);
}

TEST_F(LocalEventsTest, ARaiseFromAWorkerReachesTheUiThreadAtTheNextDrainWithItsArgument) {
    FakeEditor editor;
    hub.setParameterRequested += Poco::delegate(&editor, &FakeEditor::onSetParameterRequested);
    struct Keys {
        std::vector<int> notes;
        // Keeps just the first of the three bytes, so the message (60, 100, 255) is recorded as
        // 60.
        void onAddNoteOnRequested(const void*, const LocalEvents::MidiBytes& m) { notes.push_back(m.get<0>()); }
    } keys;
    hub.addNoteOnRequested += Poco::delegate(&keys, &Keys::onAddNoteOnRequested);
    GlobalEventsQueue& queue = GlobalEventsQueue::instance();

    std::thread([&] {
        ParameterChange change(7, 0.75f);
        // The queue takes its own copy of the argument. The worker overwrites its local with 0
        // straight afterwards, and the listener must still receive 0.75.
        queue.notifyEvent(hub.setParameterRequested, this, change, false);
        change.set<1>(0.f);  // later changes do not travel
        // The hand-written form other raisers use.
        queue.callRunnableAsync(new EventRunnableAdaptor<const LocalEvents::MidiBytes>(
            &hub.addNoteOnRequested, this, LocalEvents::MidiBytes(60, 100, 255)));
    }).join();
    // The worker has been joined, so both raises are already posted. Empty lists here show that
    // posting alone calls nobody.
    EXPECT_TRUE(editor.seen.empty());
    EXPECT_TRUE(keys.notes.empty());

    // Moving the fixture's clock on lets the queue drain on the test's own thread, which is why
    // the listener then sees itself on the UI thread.
    clock.advance(100);
    ASSERT_EQ(1u, editor.seen.size());
    EXPECT_EQ(7, editor.seen[0].get<0>());
    EXPECT_FLOAT_EQ(0.75f, editor.seen[0].get<1>());
    EXPECT_TRUE(editor.onUiThread[0]);
    EXPECT_EQ((std::vector<int>{60}), keys.notes);
    hub.setParameterRequested -= Poco::delegate(&editor, &FakeEditor::onSetParameterRequested);
    hub.addNoteOnRequested -= Poco::delegate(&keys, &Keys::onAddNoteOnRequested);
}

namespace {

// A receiver of ring calls that records which thread called it.
struct RingTarget {
    std::vector<int> values;
    // Parallel to values: entry i of each describes the thread that delivered value i.
    std::vector<bool> onUi, onAudio;
    // The argument carries the address of an int that is read at delivery, so for a queued call
    // that int must stay alive until the ring is drained.
    bool onCall(void*& argument) {
        values.push_back(*static_cast<int*>(argument));
        onUi.push_back(UiThreadRunnableChecker()());
        onAudio.push_back(AudioThreadRunnableChecker()());
        return true;
    }
};

// Runs f on a thread that has recorded itself as the audio thread.
template <class F>
void onAudioThread(F f) {
    // Joining before return keeps the caller's by-reference captures valid and makes the results
    // of f visible to the checks that follow.
    std::thread([&] {
        THREAD_CHECK_ID_AUDIO.store(currentThreadId());
        f();
    }).join();
}

}  // namespace

TEST_F(LocalEventsTest, ThreadIdentitiesPickTheDirectCallOrTheRing) {
    AudioToUiQueue audioToUi(10240);
    UiToAudioQueue uiToAudio(256);
    // The hub is given bare pointers to two locals, so they are taken back at the end of the test,
    // before the rings are destroyed.
    hub.setCrossThreadQueues(&audioToUi, &uiToAudio);
    RingTarget target;
    Delegate<RingTarget, void*> delegate(&target, &RingTarget::onCall);
    int values[] = {1, 2, 3, 4};

    hub.fastAudioToUICall(&delegate, nullptr, &values[0]);  // UI thread: at once
    EXPECT_EQ((std::vector<int>{1}), target.values);
    onAudioThread([&] { hub.fastAudioToUICall(&delegate, nullptr, &values[1]); });
    EXPECT_EQ(1u, target.values.size()) << "queued in the audio-to-UI ring";
    // Run by the test's thread, which counts as the UI thread, so the call queued by the audio
    // thread is delivered there and onUi[1] is true.
    audioToUi.processQueue();  // the UI timer's drain
    EXPECT_EQ((std::vector<int>{1, 2}), target.values);
    EXPECT_TRUE(target.onUi[1]);

    hub.fastUiToAudioCall(&delegate, nullptr, &values[2]);  // UI thread: queued
    EXPECT_EQ(2u, target.values.size());
    // Draining first keeps the order: the queued 3 is delivered before the direct 4. Both run on
    // this thread, so onAudio holds true at indexes 2 and 3.
    onAudioThread([&] {
        uiToAudio.processQueue();  // the start of a block
        hub.fastUiToAudioCall(&delegate, nullptr, &values[3]);  // audio thread: at once
    });
    EXPECT_EQ((std::vector<int>{1, 2, 3, 4}), target.values);
    EXPECT_TRUE(target.onAudio[2]);
    EXPECT_TRUE(target.onAudio[3]);
    hub.setCrossThreadQueues(nullptr, nullptr);
}

TEST_F(LocalEventsTest, ADirectCallThatFailsIsReportedAndCountsAsMade) {
    struct Failing {
        bool onCall(void*&) { throw std::runtime_error("no view"); }
    } failing;
    Delegate<Failing, void*> delegate(&failing, &Failing::onCall);
    int value = 0;
    // Drops failures left by earlier code, so that the count of 1 checked below can come only from
    // this test.
    flushAudioThreadFailures();

    bool made = false;
    const std::string log =
        TestSupport::systemLogWhile([&] { made = hub.fastAudioToUICall(&delegate, nullptr, &value); });
    EXPECT_TRUE(made) << "the UI thread, no ring: called at once";
    EXPECT_NE(log.find("A direct event call failed: no view"), std::string::npos) << log;

    // The same exception takes another path here: the call still reports true, but the failure is
    // held as a pending count, read after the thread has been joined.
    onAudioThread([&] { made = hub.fastUiToAudioCall(&delegate, nullptr, &value); });
    EXPECT_TRUE(made);
    EXPECT_EQ(1u, pendingAudioThreadFailures()) << "counted on the audio thread, not logged there";
    flushAudioThreadFailures();
}

TEST_F(LocalEventsTest, WithNoIdentityRecordedEveryCallTakesTheQueuedRoad) {
    // With the UI identity cleared, the test's thread no longer qualifies for a direct call in
    // either direction, so both calls below go into their rings.
    THREAD_CHECK_ID_UI.store(ThreadId(0));
    AudioToUiQueue audioToUi(16);
    UiToAudioQueue uiToAudio(16);
    hub.setCrossThreadQueues(&audioToUi, &uiToAudio);
    RingTarget target;
    Delegate<RingTarget, void*> delegate(&target, &RingTarget::onCall);
    int value = 5;
    hub.fastAudioToUICall(&delegate, nullptr, &value);
    hub.fastUiToAudioCall(&delegate, nullptr, &value);
    EXPECT_TRUE(target.values.empty());
    EXPECT_FALSE(audioToUi.isEmpty());
    EXPECT_FALSE(uiToAudio.isEmpty());

    FakeEditor editor;
    hub.setParameterRequested += Poco::delegate(&editor, &FakeEditor::onSetParameterRequested);
    // Raised from the same thread that would normally deliver at once. Without a recorded identity
    // the queue cannot tell that, so it posts.
    GlobalEventsQueue::instance().notifyEvent(hub.setParameterRequested, this, ParameterChange(1, 1.f));
    EXPECT_TRUE(editor.seen.empty()) << "posted, not raised";
    hub.setParameterRequested -= Poco::delegate(&editor, &FakeEditor::onSetParameterRequested);
    hub.setCrossThreadQueues(nullptr, nullptr);
}

TEST_F(LocalEventsTest, ASampleRateObserverFollowsTheHubUntilItGoes) {
    struct Follower : SampleRateObserver {
        using SampleRateObserver::SampleRateObserver;
        std::vector<std::pair<float, float>> changes;
        void onSampleRateChanged(float oldRate, float newRate) override { changes.emplace_back(oldRate, newRate); }
    };
    // Held by pointer so that the test can destroy it while the hub lives on.
    auto follower = std::make_unique<Follower>(&hub);
    // No rate has been raised yet, so this is the observer's starting value, and it becomes the
    // old rate of the first change.
    EXPECT_FLOAT_EQ(44100.f, follower->getSampleRate());
    hub.sampleRateChanged.notify(this, 48000.f);
    hub.sampleRateChanged.notify(this, 96000.f);
    EXPECT_FLOAT_EQ(96000.f, follower->getSampleRate());
    ASSERT_EQ(2u, follower->changes.size());
    // The old rate is the one held before each raise: the recorded pairs are (44100, 48000) and
    // (48000, 96000).
    EXPECT_FLOAT_EQ(44100.f, follower->changes[0].first);
    EXPECT_FLOAT_EQ(48000.f, follower->changes[1].first);
    // Destroying the observer takes its subscription off the hub, which hasDelegates() confirms
    // below.
    follower.reset();
    hub.sampleRateChanged.notify(this, 44100.f);  // no listener left
    EXPECT_FALSE(hub.sampleRateChanged.hasDelegates());
}

TEST(ObservableTest, ObserversAreToldInOrderAndMayLeaveWhileTold) {
    struct Obs : Observer<int> {
        // Shared by both observers, so one list shows the order across them.
        std::vector<std::string>* log;
        std::string name;
        bool leave = false;
        Obs(std::vector<std::string>* l, std::string n) : log(l), name(std::move(n)) {}
        void observableChanged(Observable<int>* source, const int* value) override {
            log->push_back(name + "=" + std::to_string(*value));
            // Removes itself in the middle of notifyObservers(). The observer after it must still
            // be told about the same value.
            if (leave)
                source->removeObserver(this);
        }
        void observableDeleted(Observable<int>*) override { log->push_back(name + " gone"); }
    };
    std::vector<std::string> log;
    // Declared outside the block so that they outlive the observable, whose end is reported to
    // whoever is still registered.
    Obs a(&log, "a"), b(&log, "b");
    a.leave = true;
    {
        Observable<int> voices(0);
        voices.addObserver(&a);
        voices.addObserver(&b);
        voices.setObservedValue(3);
        voices.notifyObservers();
        voices.setObservedValue(4);
        voices.notifyObservers();
    }
    // Observer a leaves on hearing 3, b still hears 3 in that same round, and afterwards b alone
    // hears 4 and the deletion.
    EXPECT_EQ((std::vector<std::string>{"a=3", "b=3", "b=4", "b gone"}), log);
}
