// The engine's event hub: order of delivery, priorities, muting, changes of
// the handler list during a delivery, queries and failing handlers.

#include "src/products/vykEngine/PluginEvents.h"

#include "src/vstkit/GlobalEventsQueue.h"
#include "support/UiThreadFixture.h"

#include <gtest/gtest.h>

#include <Poco/Delegate.h>
#include <Poco/PriorityDelegate.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using Vyk::PluginEvents;

namespace {

// Handlers that write their name into a shared log, with hooks that change
// the hub while a delivery runs.
struct Listener {
    // The log is held by reference. Listeners that share one interleave their entries, so its
    // order is the order of delivery across all of them, and it has to outlive them.
    Listener(std::vector<std::string>& log, std::string name) : log(log), name(std::move(name)) {}

    // The entry is written before the action runs, so whatever a nested raise logs comes after it,
    // and an action can read its own entry with log.back().
    void onRemove(const void*, const std::string& uid) {
        log.push_back(name + ":" + uid);
        if (action) action();
    }
    void onText(const void*, const std::string& text) { log.push_back(name + ":" + text); }
    // Logs first and throws second, so the log shows that the handler was reached.
    void onThrow(const void*, const std::string&) {
        log.push_back(name);
        throw std::runtime_error("handler failed");
    }
    // The argument is a reference to the raiser's own pointer; assigning to it is how a query is
    // answered.
    void onProject(const void*, Vyk::VykProject*& project) { project = answer; }
    void onContent(const void* sender, void*& argument) {
        log.push_back(name);
        senders.push_back(sender);
        arguments.push_back(argument);
    }

    std::vector<std::string>& log;
    std::string name;
    std::function<void()> action;
    Vyk::VykProject* answer = nullptr;
    std::vector<const void*> senders;
    std::vector<void*> arguments;
};

// Builds a new delegate on each call. Delegates compare by object and method, not by identity, so
// the same expression serves to subscribe with += and to unsubscribe with -=.
auto removeHandler(Listener& l, int priority) { return Poco::priorityDelegate(&l, &Listener::onRemove, priority); }

}  // namespace

TEST(PluginEvents, PriorityHandlersRunLowestFirstEqualOnesInSubscriptionOrder) {
    PluginEvents hub(nullptr);
    std::vector<std::string> log;
    Listener instrument(log, "instrument"), layer(log, "layer"), moduleA(log, "moduleA"), moduleB(log, "moduleB"),
        modulator(log, "modulator");
    hub.removePluginRequested += removeHandler(instrument, 200);
    hub.removePluginRequested += removeHandler(moduleA, 20);
    // The layer is subscribed between the two modules of priority 20, so these come out side by
    // side only through sorting, and moduleA stays ahead of moduleB because it was subscribed
    // first.
    hub.removePluginRequested += removeHandler(layer, 100);
    hub.removePluginRequested += removeHandler(moduleB, 20);
    hub.removePluginRequested += removeHandler(modulator, 10);  // subscribed last, runs first

    hub.removePluginRequested.notify(nullptr, std::string("osc1"));
    EXPECT_EQ(log, (std::vector<std::string>{"modulator:osc1", "moduleA:osc1", "moduleB:osc1", "layer:osc1",
                                             "instrument:osc1"}));
}

TEST(PluginEvents, PlainHandlersRunInSubscriptionOrderAndTwiceWhenSubscribedTwice) {
    PluginEvents hub(nullptr);
    std::vector<std::string> log;
    Listener a(log, "a"), b(log, "b");
    hub.midiPadLearnedNoteChanged += Poco::delegate(&b, &Listener::onText);
    hub.midiPadLearnedNoteChanged += Poco::delegate(&a, &Listener::onText);
    // The second subscription of b neither replaces the first nor joins it: two listeners give
    // three entries, with a still in the middle.
    hub.midiPadLearnedNoteChanged += Poco::delegate(&b, &Listener::onText);
    hub.midiPadLearnedNoteChanged.notify(nullptr, std::string("Pad 1"));
    EXPECT_EQ(log, (std::vector<std::string>{"b:Pad 1", "a:Pad 1", "b:Pad 1"}));
}

TEST(PluginEvents, AMutedEventDropsItsRaisesAndDoesNotReplayThem) {
    PluginEvents hub(nullptr);
    std::vector<std::string> log;
    Listener l(log, "l");
    hub.instrumentStateLoaded += Poco::delegate(&l, &Listener::onContent);
    // The event passes its void* by reference, so the raise needs a named variable and can't take
    // a literal nullptr.
    void* nothing = nullptr;

    hub.instrumentStateLoaded.disable();
    hub.instrumentStateLoaded.notify(&hub, nothing);
    hub.instrumentStateLoaded.notify(&hub, nothing);
    EXPECT_TRUE(log.empty());

    hub.instrumentStateLoaded.enable();
    // Two raises were dropped above. Had enable() kept them, they would show here, or as a count
    // of 3 instead of 1 after the next raise.
    EXPECT_TRUE(log.empty());
    hub.instrumentStateLoaded.notify(&hub, nothing);
    EXPECT_EQ(log.size(), 1u);
    EXPECT_EQ(l.senders.front(), &hub);
    EXPECT_EQ(l.arguments.front(), nullptr);

    // Priority events mute the same way.
    Listener r(log, "r");
    hub.removePluginRequested += removeHandler(r, 0);
    hub.removePluginRequested.disable();
    hub.removePluginRequested.notify(nullptr, std::string("x"));
    // The one entry is still the earlier one of l; the muted raise added none for r.
    EXPECT_EQ(log.size(), 1u);
}

TEST(PluginEvents, HandlerListChangesDuringADeliveryCountFromTheNextOne) {
    PluginEvents hub(nullptr);
    std::vector<std::string> log;
    Listener first(log, "first"), removed(log, "removed"), added(log, "added"), self(log, "self");

    hub.removePluginRequested += removeHandler(first, 10);
    hub.removePluginRequested += removeHandler(self, 15);
    hub.removePluginRequested += removeHandler(removed, 20);
    // During the first raise the list starts as first (10), self (15), removed (20). The action
    // takes out a handler whose turn is still to come, and that one is skipped at once, while the
    // handler added at 30 has to wait for the next raise.
    first.action = [&] {
        hub.removePluginRequested -= removeHandler(removed, 20);
        hub.removePluginRequested += removeHandler(added, 30);
    };
    // A handler may also unsubscribe itself while it runs: self still logs u1 and is gone for u2.
    self.action = [&] { hub.removePluginRequested -= removeHandler(self, 15); };

    hub.removePluginRequested.notify(nullptr, std::string("u1"));
    EXPECT_EQ(log, (std::vector<std::string>{"first:u1", "self:u1"}));

    log.clear();
    // Without this, first would subscribe added once more during the second raise.
    first.action = nullptr;
    hub.removePluginRequested.notify(nullptr, std::string("u2"));
    EXPECT_EQ(log, (std::vector<std::string>{"first:u2", "added:u2"}));
}

TEST(PluginEvents, AHandlerMayRaiseTheSameEventNested) {
    PluginEvents hub(nullptr);
    std::vector<std::string> log;
    Listener module(log, "module"), layer(log, "layer");
    hub.removePluginRequested += removeHandler(module, 20);
    hub.removePluginRequested += removeHandler(layer, 100);
    // The module asks for the removal of its feedback module while it goes.
    module.action = [&] {
        // The check ends the recursion. For the outer raise the last entry is "module:osc", so the
        // nested raise goes out; inside it the last entry is "module:feedback" and nothing more is
        // raised.
        if (log.back() == "module:osc") hub.removePluginRequested.notify(nullptr, std::string("feedback"));
    };
    hub.removePluginRequested.notify(nullptr, std::string("osc"));
    // The nested delivery runs through all handlers before the outer one moves on, which is why
    // the layer hears of the feedback module before it hears of the oscillator.
    EXPECT_EQ(log, (std::vector<std::string>{"module:osc", "module:feedback", "layer:feedback", "layer:osc"}));
}

TEST(PluginEvents, AThrowingHandlerEndsTheDeliveryAndReachesTheRaiser) {
    PluginEvents hub(nullptr);
    std::vector<std::string> log;
    Listener a(log, "a"), thrower(log, "thrower"), b(log, "b");
    hub.recallInstrumentInQuickSlot += Poco::delegate(&a, &Listener::onText);
    hub.recallInstrumentInQuickSlot += Poco::delegate(&thrower, &Listener::onThrow);
    hub.recallInstrumentInQuickSlot += Poco::delegate(&b, &Listener::onText);
    // Delivery is a direct call on the raiser's thread, so the exception leaves through notify(),
    // and b, subscribed after the thrower, is never reached.
    EXPECT_THROW(hub.recallInstrumentInQuickSlot.notify(nullptr, std::string("slot")), std::runtime_error);
    EXPECT_EQ(log, (std::vector<std::string>{"a:slot", "thrower"}));
}

TEST(PluginEvents, QueriesKeepTheRaisersValueWithoutAnAnswer) {
    PluginEvents hub(nullptr);
    std::vector<std::string> log;

    Vyk::VykProject* project = nullptr;
    hub.queryCurrentProject.notify(nullptr, project);
    EXPECT_EQ(project, nullptr);

    Listener answering(log, "p");
    // The address is only compared, never dereferenced; the cast just supplies a pointer that is
    // not null and can be recognised.
    answering.answer = reinterpret_cast<Vyk::VykProject*>(&answering);
    hub.queryCurrentProject += Poco::delegate(&answering, &Listener::onProject);
    hub.queryCurrentProject.notify(nullptr, project);
    EXPECT_EQ(project, answering.answer);

    std::string pad;
    // The query object is a temporary, so an answer can only come back through the pointer to pad
    // inside it. With no handler subscribed, pad stays as it was.
    hub.queryPadByNote.notify(nullptr, PluginEvents::PadByNoteQuery(60, &pad));
    EXPECT_EQ(pad, "");
}

namespace {

// Notes for each delivery whether it ran on the UI thread, so the test can tell a posted raise
// from one handled on the worker.
struct UiListener {
    void onSolo(const void* sender, const PluginEvents::LayerSolo& solo) {
        onUiThread.push_back(Corvane::UiThreadRunnableChecker()());
        senders.push_back(sender);
        soloed.push_back(solo.get<1>());
    }
    // Records the script before overwriting it, so the list holds what was delivered. The
    // parameter is a non-const reference, so "result" goes into the string the event was raised
    // with.
    void onScript(const void*, std::string& script) {
        onUiThread.push_back(Corvane::UiThreadRunnableChecker()());
        scripts.push_back(script);
        script = "result";
    }
    std::vector<bool> onUiThread;
    std::vector<const void*> senders;
    std::vector<bool> soloed;
    std::vector<std::string> scripts;
};

}  // namespace

class PluginEventsOnTheUiThread : public TestSupport::UiThreadTest {};

// Raises made off the UI thread are posted with a copy of their argument and
// delivered there at the next tick of the UI timer.
TEST_F(PluginEventsOnTheUiThread, PostedRaisesArriveAtTheNextTick) {
    PluginEvents hub(nullptr);
    UiListener listener;
    hub.layerSoloChanged += Poco::delegate(&listener, &UiListener::onSolo);
    hub.executeJavascript += Poco::delegate(&listener, &UiListener::onScript);
    Corvane::GlobalEventsQueue& queue = Corvane::GlobalEventsQueue::instance();

    std::thread worker([&] {
        std::string script = "plugin.whenParameterChanged(3,0.500000)";
        queue.notifyEvent(hub.layerSoloChanged, &hub, PluginEvents::LayerSolo(nullptr, true));
        queue.notifyEvent(hub.executeJavascript, &hub, script);
        script.clear();  // the posted raise holds its own copy
    });
    // After the join both raises are known to have been made, so an empty list means that they are
    // waiting, not that the worker was slow.
    worker.join();
    EXPECT_TRUE(listener.onUiThread.empty());

    // Moving the fixture's clock on lets the UI timer tick, which delivers both posted raises in
    // this call.
    clock.advance(100);
    EXPECT_EQ(listener.onUiThread, (std::vector<bool>{true, true}));
    // Only onSolo records a sender, hence one entry for two deliveries.
    EXPECT_EQ(listener.senders, std::vector<const void*>{&hub});
    EXPECT_EQ(listener.soloed, std::vector<bool>{true});
    EXPECT_EQ(listener.scripts, std::vector<std::string>{"plugin.whenParameterChanged(3,0.500000)"});

    // On the UI thread the raise is direct.
    queue.notifyEvent(hub.layerSoloChanged, &hub, PluginEvents::LayerSolo(nullptr, false));
    EXPECT_EQ(listener.soloed, (std::vector<bool>{true, false}));

    // The listener is declared after the hub and is destroyed first, so its delegates are taken
    // out while it still exists.
    hub.layerSoloChanged -= Poco::delegate(&listener, &UiListener::onSolo);
    hub.executeJavascript -= Poco::delegate(&listener, &UiListener::onScript);
}
